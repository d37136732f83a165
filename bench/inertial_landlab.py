"""The inertial model against Landlab's OverlandFlow on the same floods, and against a copy of
the bytes a step must move, all measured in this run. Prints Markdown table rows.

Cases, on SIZE x SIZE cells of 10 m, n = 0.03, alpha 0.7, theta 1, closed edges (theta 1, as
the deep lake is unstable with theta 0.7 at alpha 0.7: tests/python/test_inertial_stability.py):
- wet: a flat bed under 1 m of water with a 1 cm bump in one corner; waves run everywhere,
  every cell is wet every step, and the deepest water stays between 1 and 1.01 m, so the
  step count of this model is known from its step formula to half a percent (Landlab's, its
  own, is counted);
- flood: a dry plane fed by a source at its centre that wets about a tenth of it. Landlab
  runs it with steep_slopes=True, which its documentation offers for unstable runs: without it
  the source's cell goes tens of metres below zero.

inundra runs whole (reading the case, writing h_final as .flt); Landlab's figure is its steps
alone, on one OpenMP thread (tests/python/landlab_overland.py). The bandwidth bound: a step
must read the depth, bed, n and both discharges of a cell and write its depth and both
discharges, 20 + 12 bytes; NumPy on one core copies 16 bytes a cell from one array to another,
the same 32 bytes of traffic, as many times as the run takes steps; inundra's rate is of its
steps alone, the time of a run of one step taken off.
    inertial_landlab.py SIZE [--threads N]
"""

import argparse
import math
import os
import pathlib
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))

from inertial_cases import G, inertial_case  # noqa: E402
from landlab_overland import overland_flow  # noqa: E402

import inundra  # noqa: E402

CELLSIZE, MANNING, ALPHA, THETA = 10.0, 0.03, 0.7, 1.0
MOVED_BYTES = 20 + 12  # read, written
WET_DEPTH, BUMP = 1.0, 0.01
GOALS = {"wet": 10, "flood": 100}


def wet_case(size):
    bed = np.zeros((size, size))
    depth = np.full((size, size), WET_DEPTH)
    depth[: size // 10, : size // 10] += BUMP
    return {"bed": bed, "depth": depth, "sources": [], "duration": 300.0, "steep_slopes": False}


def flood_case(size):
    # A tenth of the plane about 10 cm deep by the end: the volume, over the duration, which
    # grows with the grid so that the front can reach that far.
    duration = 6.0 * size
    discharge = 0.1 * size * size * CELLSIZE**2 * 0.1 / duration
    return {
        "bed": np.zeros((size, size)),
        "depth": None,
        "sources": [(size // 2, size // 2, discharge)],
        "duration": duration,
        "steep_slopes": True,
    }


def steps_of_the_wet_case(duration):
    """The step count for deepest water between WET_DEPTH and WET_DEPTH + BUMP."""
    longest = ALPHA * CELLSIZE / math.sqrt(G * WET_DEPTH)
    shortest = ALPHA * CELLSIZE / math.sqrt(G * (WET_DEPTH + BUMP))
    return (duration / longest + duration / shortest) / 2


def run_ours(folder, size, case):
    sources = [
        {"x": (column + 0.5) * CELLSIZE, "y": (size - row - 0.5) * CELLSIZE, "discharge_m3s": q}
        for row, column, q in case["sources"]
    ]
    config = {
        "duration_s": case["duration"],
        "manning": MANNING,
        "alpha": ALPHA,
        "theta": THETA,
        "sources": sources,
        "output_format": "flt",
    }
    inertial_case(folder, case["bed"], config, CELLSIZE, case["depth"])
    start = time.perf_counter()
    inundra.run(str(folder))
    seconds = time.perf_counter() - start
    depth = np.fromfile(folder / "output" / "h_final.flt", dtype="<f4").reshape(size, size)
    return seconds, depth


def copy_seconds(size, steps):
    """Seconds to copy the bytes `steps` steps of SIZE x SIZE cells must move."""
    source = np.ones(size * size * MOVED_BYTES // 8, dtype=np.float32)
    target = np.empty_like(source)
    best = math.inf
    for _ in range(3):
        start = time.perf_counter()
        for _ in range(max(round(steps), 1)):
            np.copyto(target, source)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("size", type=int)
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()
    size = args.size
    # Read when the module starts its workers, at the first run.
    os.environ["INUNDRA_NUM_THREADS"] = str(args.threads)
    with tempfile.TemporaryDirectory(prefix="inundra-bench-") as root:
        for name, make in [("wet", wet_case), ("flood", flood_case)]:
            case = make(size)
            ours = min(
                (run_ours(pathlib.Path(root) / f"{name}{i}", size, case) for i in range(3)),
                key=lambda result: result[0],
            )
            theirs, steps, landlab_seconds = overland_flow(
                case["bed"],
                CELLSIZE,
                MANNING,
                0.0,
                ALPHA,
                THETA,
                case["duration"],
                depth=case["depth"],
                sources=case["sources"],
                steep_slopes=case["steep_slopes"],
                folder=root,
            )
            wet_share = np.count_nonzero(ours[1] > 0.01) / ours[1].size
            landlab_share = np.count_nonzero(theirs > 0.01) / theirs.size
            label = (
                f"inertial {name} {size}x{size}, {args.threads} thread"
                f"{'' if args.threads == 1 else 's'} (wet {wet_share:.0%}; Landlab "
                f"{landlab_share:.0%}, {steps} steps)"
            )
            ratio = landlab_seconds / ours[0]
            print(
                f"| {label} | {ours[0]:.3f} s | {landlab_seconds:.3f} s (Landlab) | "
                f"{ratio:.1f} | >= {GOALS[name]} |"
            )
            if name == "wet":
                # The steps alone: less a run of one step, which reads and writes the same.
                one_step = {**case, "duration": 1e-3}
                fixed = min(
                    run_ours(pathlib.Path(root) / f"one{i}", size, one_step)[0] for i in range(3)
                )
                our_steps = steps_of_the_wet_case(case["duration"])
                rate = size * size * our_steps / (ours[0] - fixed)
                bound = size * size * our_steps / copy_seconds(size, our_steps)
                print(
                    f"| inertial wet {size}x{size}: cell-updates per second, against a copy of "
                    f"its {MOVED_BYTES} bytes a cell | {rate / 1e6:.0f} M/s | "
                    f"{bound / 1e6:.0f} M/s (copy) | {rate / bound:.2f} | near 1 |"
                )
    return 0


if __name__ == "__main__":
    sys.exit(main())
