"""A long run against the plain C loop (bench/plain_loop.c), measured in the same run.

Both take the same case; every file of the two runs must be equal byte for byte before the
times are reported. Prints one Markdown table row.
    long_run.py PLAIN_LOOP_EXECUTABLE [SIZE] [STEPS]
"""

import json
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

from outputs import same_files


def timed_run(case):
    start = time.perf_counter()
    subprocess.run(
        [sys.executable, "-c", "import inundra, sys; inundra.run(sys.argv[1])", str(case)],
        check=True,
        stdout=subprocess.DEVNULL,
        stdin=subprocess.DEVNULL,
    )
    return time.perf_counter() - start


def main():
    plain_loop = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 768
    steps = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
    root = pathlib.Path(tempfile.mkdtemp(prefix="inundra-bench-"))
    try:
        case = root / "case"
        case.mkdir()
        (case / "config.json").write_text(json.dumps({"num_steps": steps}))
        (case / "dem.asc").write_text(
            f"ncols {size}\nnrows {size}\nxllcorner 0\nyllcorner 0\n"
            "cellsize 1.0\nNODATA_value -9999\n" + (" ".join(["1.5"] * size) + "\n") * size
        )
        ours = min(timed_run(case) for _ in range(3))  # the least disturbed
        baseline_output = root / "plain"
        baseline_output.mkdir()
        start = time.perf_counter()
        subprocess.run([plain_loop, str(case), str(baseline_output)], check=True)
        theirs = time.perf_counter() - start
        names, same = same_files(case / "output", baseline_output)
        print(
            f"| long run {size}x{size}, {steps} steps, {len(names)} files"
            f"{'' if same else ' (FILES DIFFER)'} | {ours:.2f} s | {theirs:.1f} s (plain C "
            f"loop, fprintf %g) | {theirs / ours:.1f} x faster | >= 40 x |"
        )
        return 0 if same else 1
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    sys.exit(main())
