"""inundra_tools.open_run reading a run's float grids against numpy.fromfile of the same files.

    python bench/open_run.py [NCOLS NROWS GRIDS]     default 3000 2000 101

Writes a case whose output holds GRIDS - 1 snapshots and h_final as .flt files with their
.hdr (the bytes a run writes with "output_format": "flt"), reads them once to warm the page
cache, then times, best of five in alternation: numpy.fromfile of every file (the baseline),
open_run(case) with all depths loaded, read_grid of every file, and those stacked with
numpy.stack.
Checks that all three hold the same values, then prints Markdown table rows.
"""

import json
import pathlib
import sys
import tempfile
import time

import numpy as np

import inundra_tools

SNAPSHOT_PERIOD = 50
ROUNDS = 5


def write_case(case, ncols, nrows, grids):
    """A run's output of `grids` float grids: snapshots every 50 steps, then h_final."""
    output = case / "output"
    output.mkdir(parents=True)
    num_steps = (grids - 1) * SNAPSHOT_PERIOD
    (case / "config.json").write_text(json.dumps({"num_steps": num_steps}))
    header = (
        f"ncols {ncols}\nnrows {nrows}\nxllcorner 500000\nyllcorner 4600000\n"
        "cellsize 10\nNODATA_value -9999\nbyteorder LSBFIRST\n"
    )
    depth = np.random.default_rng(1).random((nrows, ncols), dtype=np.float32)
    names = [f"h_{10 * step}" for step in range(0, num_steps, SNAPSHOT_PERIOD)] + ["h_final"]
    paths = []
    for index, name in enumerate(names):
        depth[0, 0] = index  # every grid differs
        depth.astype("<f4").tofile(output / f"{name}.flt")
        (output / f"{name}.hdr").write_text(header)
        paths.append(output / f"{name}.flt")
    return paths


def fromfile_all(paths):
    return [np.fromfile(path, dtype="<f4") for path in paths]


def open_run_loaded(case):
    return inundra_tools.open_run(case).depth.values


def read_grids(paths):
    return [inundra_tools.read_grid(path) for path in paths]


def stacked_grids(paths):
    return np.stack(read_grids(paths))


def timed(read):
    started = time.perf_counter()
    result = read()
    return time.perf_counter() - started, result


def main():
    if len(sys.argv) not in (1, 4):
        sys.exit("usage: python bench/open_run.py [NCOLS NROWS GRIDS]")
    ncols, nrows, grids = (
        (int(arg) for arg in sys.argv[1:]) if len(sys.argv) == 4 else (3000, 2000, 101)
    )
    with tempfile.TemporaryDirectory(prefix="inundra-bench-") as scratch:
        case = pathlib.Path(scratch) / "case"
        paths = write_case(case, ncols, nrows, grids)
        gigabytes = sum(path.stat().st_size for path in paths) / 1e9
        for path in paths:  # into the page cache
            path.read_bytes()
        readers = {
            "fromfile": lambda: fromfile_all(paths),
            "open_run": lambda: open_run_loaded(case),
            "read_grid": lambda: read_grids(paths),
            "stack": lambda: stacked_grids(paths),
        }
        timings = {name: [] for name in readers}
        for _ in range(ROUNDS):
            for name, read in readers.items():
                seconds, result = timed(read)
                timings[name].append(seconds)
                del result  # one copy of the grids in memory at a time
        baseline = fromfile_all(paths)
        for name in ("open_run", "read_grid", "stack"):
            read = readers[name]()
            for index, values in enumerate(baseline):
                if not np.array_equal(read[index], values.reshape(nrows, ncols)):
                    raise SystemExit(f"{name}: grid {index} differs from numpy.fromfile's")
            del read
    base = min(timings["fromfile"])
    what = f"{grids} flt grids of {ncols} x {nrows}, {gigabytes:.2f} GB in the page cache"
    for name, label in (
        ("open_run", "open_run(case).depth.values"),
        ("read_grid", "read_grid of each"),
        ("stack", "numpy.stack of read_grid"),
    ):
        seconds = min(timings[name])
        goal = "<= 2 x" if name in ("open_run", "read_grid") else ""
        print(
            f"| {label}, {what} | {seconds:.3f} s | {base:.3f} s (numpy.fromfile of each) "
            f"| {seconds / base:.2f} x | {goal} |"
        )


if __name__ == "__main__":
    main()
