"""A whole run against the file traffic it cannot avoid, measured in the same run.

The floor is reading dem.asc once (cat > /dev/null) plus writing the bytes the run wrote
(cp -r of its output folder, on the same file system). Both are timed in wall time and in
CPU time (user and system, of the processes started). Prints one Markdown table row for
each; the run's files are checked (names, the first snapshot's values around the seed)
before anything is reported.
    io_floor.py [SIZE [STEPS [FOLDER]]] [--format asc|flt]
"""

import argparse
import json
import os
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import inundra  # noqa: F401  (fails here, not in a child, when the module is missing)

# The goal of each output format: the ASCII grids cost their formatting too.
GOALS = {"asc": 1.5, "flt": 1.2}


def make_case(folder, size, steps, output_format):
    folder.mkdir(parents=True)
    config = {"num_steps": steps}
    if output_format != "asc":
        config["output_format"] = output_format
    (folder / "config.json").write_text(json.dumps(config))
    rng = random.Random(size)
    # Real elevations: a few hundred distinct values with decimals, as a DEM holds them.
    texts = [f"{rng.uniform(80, 900):.3f}" for _ in range(997)]
    with open(folder / "dem.asc", "w") as dem:
        dem.write(
            f"ncols {size}\nnrows {size}\nxllcorner 0\nyllcorner 0\ncellsize 1.0\n"
            "NODATA_value -9999\n"
        )
        for j in range(size):
            start = (j * 31) % 997
            row = (texts[start:] + texts[:start]) * (size // 997 + 1)
            dem.write(" ".join(row[:size]) + "\n")


def best_of(times, action):
    """The least disturbed of `times` runs: (wall seconds, CPU seconds of the children)."""
    runs = [_timed(action) for _ in range(times)]
    return min(wall for wall, _ in runs), min(cpu for _, cpu in runs)


def _timed(action):
    before = os.times()
    start = time.perf_counter()
    action()
    wall = time.perf_counter() - start
    after = os.times()
    return wall, (
        after.children_user - before.children_user + after.children_system - before.children_system
    )


def check_output(case, size, steps, output_format):
    output = case / "output"
    names = sorted(p.name for p in output.iterdir())
    stems = [f"h_{500 * k}" for k in range((steps - 1) // 50 + 1)] + ["h_final"]
    suffixes = ["asc"] if output_format == "asc" else ["flt", "hdr"]
    assert names == sorted(f"{stem}.{suffix}" for stem in stems for suffix in suffixes), names
    seed_row, seed_col = divmod((size // 2) * size + size // 2, size)
    if output_format == "asc":
        first = (output / "h_0.asc").read_text().splitlines()
        assert first[:2] == [f"ncols {size}", f"nrows {size}"]
        row = first[6 + seed_row].split()
    else:
        assert (output / "h_0.hdr").read_text().splitlines()[:2] == [
            f"ncols {size}",
            f"nrows {size}",
        ]
        assert (output / "h_0.flt").stat().st_size == 4 * size * size
        with open(output / "h_0.flt", "rb") as cells:
            cells.seek(4 * seed_row * size)
            row = [f"{v:g}" for (v,) in struct.iter_unpack("<f", cells.read(4 * size))]
    assert row[seed_col] == "9.6" and row[seed_col + 1] == "0.1", row[seed_col - 1 : seed_col + 2]
    return sum((output / n).stat().st_size for n in names), len(names)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("size", type=int, nargs="?", default=4096)
    parser.add_argument("steps", type=int, nargs="?", default=1000)
    parser.add_argument("folder", nargs="?", help="where the case goes (a temporary folder)")
    parser.add_argument("--format", choices=sorted(GOALS), default="asc")
    arguments = parser.parse_args()
    size, steps, output_format = arguments.size, arguments.steps, arguments.format
    root = pathlib.Path(tempfile.mkdtemp(prefix="inundra-bench-", dir=arguments.folder))
    try:
        case = root / "case"
        make_case(case, size, steps, output_format)
        devnull = open("/dev/null", "w")

        def run():
            subprocess.run(
                [sys.executable, "-c", "import inundra, sys; inundra.run(sys.argv[1])", str(case)],
                check=True,
                stdout=devnull,
                stdin=subprocess.DEVNULL,
            )

        run_wall, run_cpu = best_of(3, run)
        written, files = check_output(case, size, steps, output_format)
        read_wall, read_cpu = best_of(
            3, lambda: subprocess.run(["cat", str(case / "dem.asc")], stdout=devnull, check=True)
        )

        def copy():
            # The removal of the last copy counts, as the run's emptying of `output` does.
            subprocess.run(["rm", "-rf", str(root / "copy")], check=True)
            subprocess.run(["cp", "-r", str(case / "output"), str(root / "copy")], check=True)

        write_wall, write_cpu = best_of(3, copy)
        grids = f"{files} files" if output_format == "asc" else f"{files // 2} .flt and .hdr"
        what = f"whole run {size}x{size}, {steps} steps, {grids}, {written / 2**20:.0f} MiB written"
        for kind, ours, read, write in (
            ("wall", run_wall, read_wall, write_wall),
            ("CPU", run_cpu, read_cpu, write_cpu),
        ):
            floor = read + write
            print(
                f"| {what}, {kind} time | {ours:.2f} s | {floor:.2f} s (cat dem.asc "
                f"{read:.2f} s + rm and cp -r output {write:.2f} s) | "
                f"{ours / floor:.2f} x the floor | <= {GOALS[output_format]} x |"
            )
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    sys.exit(main())
