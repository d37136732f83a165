"""The default thread count against each fixed count, the OpenMP peer and the memory bound.

Each row is one case; every figure is its time as a ratio to the default's, measured in the
same run (best of `repeats`, the settings taking turns within each round), and every run's files
are checked against the default's byte for byte. Prints a Markdown table. Every run starts
alike: the last run's files removed and flushed to the disk first, for a row of interval 7
writes gigabytes, and a run that empties `output` or follows another's writeback pays for it.
Rows that take under a second are timed more often.
    many_cores.py PEER COPY_BOUND [REPEATS]      (under taskset -c 0-(N-1) for N CPUs)
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

from outputs import same_files

# ncols, nrows, num_steps, snapshot_interval, output_format
ROWS = [
    (768, 768, 20000, 0, "asc"),
    (768, 768, 20000, 50, "asc"),
    (2048, 2048, 2000, 0, "asc"),
    (2048, 2048, 2000, 50, "asc"),
    (2048, 2048, 2000, 50, "flt"),
    (4096, 4096, 1000, 0, "asc"),
    (1500, 1000, 40000, 0, "flt"),
    (1500, 1000, 3000, 7, "flt"),
]


def usable_cpus():
    return len(os.sched_getaffinity(0))


def thread_counts(cpus):
    counts = [1]
    while counts[-1] * 2 < cpus:
        counts.append(counts[-1] * 2)
    return counts + ([cpus] if cpus > 1 else [])


def timed_once(command, env, before=None):
    if before:
        before()
    os.sync()
    start = time.perf_counter()
    subprocess.run(
        command, check=True, env=env, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL
    )
    return time.perf_counter() - start


def timed(command, env, repeats, before=None):
    return min(timed_once(command, env, before) for _ in range(repeats))


def settings(threads):
    env = {
        k: v for k, v in os.environ.items() if k not in ("INUNDRA_NUM_THREADS", "OMP_NUM_THREADS")
    }
    if threads:
        env["INUNDRA_NUM_THREADS"] = env["OMP_NUM_THREADS"] = str(threads)
    return env


def measure_row(root, row, peer, copy_bound, repeats):
    ncols, nrows, steps, interval, fmt = row
    case = root / "case"
    shutil.rmtree(case, ignore_errors=True)
    case.mkdir()
    (case / "dem.asc").write_text(
        f"ncols {ncols}\nnrows {nrows}\nxllcorner 0\nyllcorner 0\ncellsize 1.0\n"
        "NODATA_value -9999\n" + (" ".join(["1.5"] * ncols) + "\n") * nrows
    )
    config = {"num_steps": steps, "snapshot_interval": interval, "output_format": fmt}
    (case / "config.json").write_text(json.dumps(config))
    run = [sys.executable, "-c", "import inundra, sys; inundra.run(sys.argv[1])", str(case)]

    def empty_output():
        shutil.rmtree(case / "output", ignore_errors=True)

    default = timed_once(run, settings(None), empty_output)
    reference = root / "reference"
    shutil.rmtree(reference, ignore_errors=True)
    shutil.copytree(case / "output", reference)
    same = True
    counts = thread_counts(usable_cpus())
    fixed = {threads: 1e30 for threads in counts}
    repeats = max(repeats, min(6, round(2 / default)))
    for turn in range(repeats):
        for threads in counts if turn % 2 == 0 else counts[::-1]:
            fixed[threads] = min(fixed[threads], timed_once(run, settings(threads), empty_output))
            same = same and same_files(case / "output", reference)[1]
        if turn > 0:
            default = min(default, timed_once(run, settings(None), empty_output))
    peer_output = root / "peer"

    def empty_peer_output():
        shutil.rmtree(peer_output, ignore_errors=True)
        peer_output.mkdir()

    theirs = timed(
        [peer, str(case), str(peer_output)], settings(usable_cpus()), 1, empty_peer_output
    )
    same = same and same_files(peer_output, reference)[1]
    bound = float(
        subprocess.run(
            [copy_bound, str(ncols), str(nrows), str(steps)],
            check=True,
            env=settings(usable_cpus()),
            capture_output=True,
            text=True,
        ).stdout.split()[0]
    )
    shutil.rmtree(peer_output)
    label = f"{ncols}x{nrows} x {steps}, interval {interval}" + (f", {fmt}" if interval else "")
    cells = ncols * nrows * steps / default / 1e9
    best = min(fixed.values())
    cols = " | ".join(f"{t / default:.2f}" for t in fixed.values())
    print(
        f"| {label}{'' if same else ' (FILES DIFFER)'} | {default:.2f} s ({cells:.1f} G/s) | "
        f"{cols} | {theirs / default:.2f} | {bound / default:.2f} | "
        f"{default / best:.2f} |",
        flush=True,
    )
    return same


def main():
    peer, copy_bound = sys.argv[1], sys.argv[2]
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    counts = thread_counts(usable_cpus())
    print(
        f"Times as ratios to the default's; {usable_cpus()} usable CPUs; the peer on all of "
        "them; the bound copies a grid's bytes once a step.\n"
    )
    print(
        "| case | default | "
        + " | ".join(f"{t} thr" for t in counts)
        + " | OpenMP peer | copy bound | default / best fixed |"
    )
    print("|---|---|" + "---|" * len(counts) + "---|---|---|")
    root = pathlib.Path(tempfile.mkdtemp(prefix="inundra-bench-"))
    try:
        rows = [
            r
            for r in ROWS
            if not os.environ.get("ROWS") or str(ROWS.index(r)) in os.environ["ROWS"].split(",")
        ]
        return 0 if all([measure_row(root, r, peer, copy_bound, repeats) for r in rows]) else 1
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    sys.exit(main())
