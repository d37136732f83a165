"""An inertial run with flood maps, and one with gauges, against the same run without: the
extra time of recording every step of the inertial model. Each run's h_final must equal the
plain run's. Prints two Markdown table rows (no goal is set for this model). The runs take
turns, so that a load that comes and goes falls on each alike; each figure is the best of its
runs."""

import pathlib
import shutil
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))

from inertial_cases import inertial_case  # noqa: E402

import inundra  # noqa: E402

ROUNDS = 5
CELLSIZE = 10.0


def timed(case):
    start = time.perf_counter()
    inundra.run(str(case))
    return time.perf_counter() - start


def main():
    size = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    duration = float(sys.argv[2]) if len(sys.argv) > 2 else 3600
    # A cone-shaped valley filled from a source at its low point: a wet box that grows to most
    # of the grid.
    centre = size // 3
    bed = np.fromfunction(lambda j, i: 0.001 * np.hypot(i - centre, j - centre), (size, size))
    source = [{"x": (centre + 0.5) * CELLSIZE, "y": (size - centre - 0.5) * CELLSIZE,
               "discharge_m3s": 500}]  # fmt: skip
    gauges = [
        {"name": name, "row": row, "col": col}
        for name, row, col in (("source", centre, centre), ("near", centre + 5, centre),
                               ("corner", 0, 0))
    ]  # fmt: skip
    base = {"duration_s": duration, "manning": 0.03, "sources": source}
    kinds = {
        "plain": base,
        "maps": {**base, "flood_maps": {"threshold_m": 0.01}},
        "gauges": {**base, "gauges": gauges},
    }
    root = pathlib.Path(tempfile.mkdtemp(prefix="inundra-bench-"))
    try:
        seconds = dict.fromkeys(kinds, float("inf"))
        for kind, config in kinds.items():
            inertial_case(root / kind, bed, config, CELLSIZE)
        for _ in range(ROUNDS):
            for kind in kinds:
                seconds[kind] = min(seconds[kind], timed(root / kind))
        finals = {kind: (root / kind / "output" / "h_final.asc").read_bytes() for kind in kinds}
        same = finals["maps"] == finals["plain"] == finals["gauges"]
        for kind in ("maps", "gauges"):
            print(
                f"| inertial {size}x{size}, {duration:g} s, with {kind}"
                f"{'' if same else ' (FINAL GRIDS DIFFER)'} | {seconds[kind]:.2f} s | "
                f"{seconds['plain']:.2f} s (without) | {seconds[kind] / seconds['plain']:.2f} | "
                "none set |"
            )
        return 0 if same else 1
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    sys.exit(main())
