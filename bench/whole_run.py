"""A whole run of inundra against the same model in NumPy (np.savetxt for its files).

Both read the case, take the steps, write the snapshots and the final grid; the files must
be identical. Prints one Markdown table row.
"""

import json
import pathlib
import shutil
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))

import numpy_model  # noqa: E402
from outputs import same_files  # noqa: E402

import inundra  # noqa: E402


def make_case(folder, size, steps):
    folder.mkdir(parents=True)
    (folder / "config.json").write_text(json.dumps({"num_steps": steps}))
    with open(folder / "dem.asc", "w") as dem:
        dem.write(
            f"ncols {size}\nnrows {size}\nxllcorner 0\nyllcorner 0\ncellsize 1.0\n"
            "NODATA_value -9999\n"
        )
        row = " ".join(["1.5"] * size) + "\n"
        dem.writelines(row for _ in range(size))
    (folder / "\u8f93\u5165").mkdir()
    (folder / "\u8f93\u5165" / "device_setup.dat").write_text("0\n")


def numpy_whole_run(case, size, steps):
    # what a user would write: read the grid, step, save with savetxt
    with open(case / "dem.asc") as dem:
        ncols = int(dem.readline().split()[1])
        nrows = int(dem.readline().split()[1])
    numpy_model.np.loadtxt(case / "dem.asc", skiprows=6, dtype=numpy_model.np.float32)
    numpy_model.run_case(case, ncols, nrows, steps)


def main():
    size = int(sys.argv[1]) if len(sys.argv) > 1 else 2048
    steps = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    root = pathlib.Path(tempfile.mkdtemp(prefix="inundra-bench-"))
    try:
        ours, theirs = root / "inundra", root / "numpy"
        make_case(ours, size, steps)
        make_case(theirs, size, steps)
        start = time.perf_counter()
        inundra.run(str(ours))
        inundra_seconds = time.perf_counter() - start
        start = time.perf_counter()
        numpy_whole_run(theirs, size, steps)
        numpy_seconds = time.perf_counter() - start
        names, same = same_files(ours / "output", theirs / "output")
        print(
            f"| whole run {size}x{size}, {steps} steps, {len(names)} files"
            f"{'' if same else ' (FILES DIFFER)'} | {inundra_seconds:.2f} s | "
            f"{numpy_seconds:.2f} s (NumPy) | {numpy_seconds / inundra_seconds:.1f} | >= 20 |"
        )
        return 0 if same else 1
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    sys.exit(main())
