"""inundra_tools.read_grid of an ASCII grid against GDAL's AAIGrid reader (rasterio) on the
same file.

    python bench/asc_read.py [NCOLS NROWS]     default 3000 2000

Writes an ASCII grid as a run writes one (a row per line, each cell the shortest decimal of
its float32), reads it once to warm the page cache, then times, best of five in alternation,
rasterio.open(path).read(1) (the baseline) and read_grid(path); checks that both hold the same
values, then prints a Markdown table row.
"""

import pathlib
import sys
import tempfile

import numpy as np
import rasterio
from open_run import ROUNDS, timed  # bench/open_run.py, beside this file

import inundra_tools


def write_grid(path, ncols, nrows):
    depth = np.random.default_rng(1).random((nrows, ncols), dtype=np.float32) * 3
    header = (
        f"ncols {ncols}\nnrows {nrows}\nxllcorner 500000\nyllcorner 4600000\n"
        "cellsize 10\nNODATA_value -9999\n"
    )
    with open(path, "w") as grid:
        grid.write(header)
        for row in depth:
            grid.write(" ".join(row.astype(str)) + "\n")


def with_gdal(path):
    with rasterio.open(path) as grid:
        return grid.read(1)


def main():
    if len(sys.argv) not in (1, 3):
        sys.exit("usage: python bench/asc_read.py [NCOLS NROWS]")
    ncols, nrows = (int(arg) for arg in sys.argv[1:]) if len(sys.argv) == 3 else (3000, 2000)
    with tempfile.TemporaryDirectory(prefix="inundra-bench-") as scratch:
        path = pathlib.Path(scratch) / "h_final.asc"
        write_grid(path, ncols, nrows)
        megabytes = path.stat().st_size / 1e6
        path.read_bytes()  # into the page cache
        readers = {
            "gdal": lambda: with_gdal(path),
            "read_grid": lambda: inundra_tools.read_grid(path),
        }
        timings = {name: [] for name in readers}
        for _ in range(ROUNDS):
            for name, read in readers.items():
                seconds, result = timed(read)
                timings[name].append(seconds)
                del result
        if not np.array_equal(readers["read_grid"](), readers["gdal"]()):
            raise SystemExit("read_grid: the values differ from GDAL's")
    base, seconds = min(timings["gdal"]), min(timings["read_grid"])
    print(
        f"| read_grid of an .asc of {ncols} x {nrows}, {megabytes:.0f} MB in the page cache "
        f"| {seconds:.3f} s | {base:.3f} s (GDAL's AAIGrid reader through rasterio) "
        f"| {seconds / base:.2f} x | <= 1 x |"
    )


if __name__ == "__main__":
    main()
