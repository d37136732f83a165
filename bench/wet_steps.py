"""Steps alone on the largest wet regions the model makes, under taskset on 1, 2, 4, ... CPUs.

A run from the seed wets a box that grows about as the square root of its steps (depths
underflow to +0.0 a few hundred cells out): 2,000 steps wet 199 x 199 cells, 60,000 steps
945 x 945 and 200,000 steps 1697 x 1697. The module makes those states once, on all CPUs;
build/bench/wet_steps then times the next steps from each, against a copy of the wet box's
bytes once a step on as many threads, and checks that every count gives the same depths.
    wet_steps.py WET_STEPS
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

# ncols, nrows, steps to the state, steps timed from it
STATES = [(2048, 2048, 60000, 2000), (4096, 4096, 200000, 400)]


def state(root, ncols, nrows, steps):
    case = root / f"{ncols}x{nrows}"
    case.mkdir()
    (case / "dem.asc").write_text(
        f"ncols {ncols}\nnrows {nrows}\nxllcorner 0\nyllcorner 0\ncellsize 1.0\n"
        "NODATA_value -9999\n" + (" ".join(["1.5"] * ncols) + "\n") * nrows
    )
    config = {"num_steps": steps, "snapshot_interval": 0, "output_format": "flt"}
    (case / "config.json").write_text(json.dumps(config))
    subprocess.run(
        [sys.executable, "-c", "import inundra, sys; inundra.run(sys.argv[1])", str(case)],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    return case / "output" / "h_final.flt"


def main():
    program = sys.argv[1]
    cpus = sorted(os.sched_getaffinity(0))
    counts = [1]
    while counts[-1] * 2 < len(cpus):
        counts.append(counts[-1] * 2)
    counts += [len(cpus)] if len(cpus) > 1 else []
    print("| state | CPUs | threads | wet box | steps | G cell-updates/s | copy bound | ratio |")
    print("|---|---|---|---|---|---|---|---|")
    root = pathlib.Path(tempfile.mkdtemp(prefix="inundra-wet-"))
    same = True
    try:
        for ncols, nrows, steps, timed_steps in STATES:
            depths = state(root, ncols, nrows, steps)
            sums = set()
            for count in counts:
                env = {k: v for k, v in os.environ.items() if not k.endswith("NUM_THREADS")}
                line = subprocess.run(
                    ["taskset", "-c", ",".join(map(str, cpus[:count])), program, str(depths)]
                    + [str(ncols), str(nrows), str(timed_steps)],
                    check=True,
                    env=env,
                    capture_output=True,
                    text=True,
                ).stdout
                threads, box, seconds, rate, bound, ratio, total = line.strip(" |\n").split(" | ")
                sums.add(total)
                print(
                    f"| {ncols}x{nrows} after {steps} | {count} | {threads} | {box} | "
                    f"{timed_steps} in {seconds} | {rate} | {bound} | {ratio} |",
                    flush=True,
                )
            same = same and len(sums) == 1
    finally:
        shutil.rmtree(root)
    if not same:
        print("DEPTHS DIFFER between thread counts")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
