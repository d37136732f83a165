"""The inertial model beside Landlab's OverlandFlow on the same DEM, n, rain, alpha and theta,
all edges closed (Landlab run as a black box, tests/python/landlab_overland.py).

They solve the same equations on the same cells, but differ in ways that keep the depths from
agreeing to the bit:
- Landlab lays a film of h_init = 1e-5 m on every cell to start, and lets depths go a little
  below zero where we stop a cell from giving more than it holds: we compare cells wetter than
  WET, far above both;
- the time steps differ: Landlab takes its own adaptive step, we take alpha dx / sqrt(g h_max)
  over the possibly wet cells, shortened to land on the outputs; both are first order in time,
  so the two drift apart by a small share of the depth where the flow is fastest;
- at a wetting front a face's flow depth is where the schemes differ most (ours carries nothing
  through a face thinner than 0.1 mm): the fronts may stand a cell apart.
So the wetted extents must overlap but for the fronts (EXTENT of the union), and the depths
agree to DEPTH_RMS of the deepest water in root mean square, DEPTH_LARGEST at any cell.
"""

import numpy as np
import pytest
from inertial_cases import depth_at, inertial_case, run_case
from landlab_overland import overland_flow

pytest.importorskip("landlab", reason="landlab is not installed (requirements-dev.txt)")

WET = 0.005
EXTENT = 0.9
DEPTH_RMS = 0.05
DEPTH_LARGEST = 0.25


def valley(nrows=40, ncols=60):
    """A V-shaped valley falling gently to the south."""
    rows, columns = np.mgrid[0:nrows, 0:ncols]
    return 0.002 * (nrows - rows) + 0.05 * np.abs(columns - ncols / 2 + 0.5)


def plane_with_a_lake(nrows=30, ncols=30):
    """A flat plane whose north-west corner holds a block of water a metre deep."""
    rows, columns = np.mgrid[0:nrows, 0:ncols]
    return np.zeros((nrows, ncols)), np.where((rows < 10) & (columns < 10), 1.0, 0.0)


CASES = {
    "rain-on-a-valley": dict(bed=valley(), depth=None, rain=50.0, manning=0.03, end=1800.0),
    "lake-released": dict(
        bed=plane_with_a_lake()[0], depth=plane_with_a_lake()[1], rain=0.0, manning=0.02, end=120.0
    ),
}


@pytest.mark.parametrize("theta", [0.7, 1.0])
@pytest.mark.parametrize("name", CASES)
def test_the_same_flood_as_landlab(name, theta, tmp_path):
    case = CASES[name]
    cellsize, alpha = 10.0, 0.7
    config = {
        "duration_s": case["end"],
        "manning": case["manning"],
        "rain_mm_per_hour": case["rain"],
        "alpha": alpha,
        "theta": theta,
    }
    folder = inertial_case(tmp_path / "case", case["bed"], config, cellsize, case["depth"])
    ours = depth_at(run_case(folder)).astype(np.float64)
    theirs, _, _ = overland_flow(
        case["bed"], cellsize, case["manning"], case["rain"], alpha, theta, case["end"],
        depth=case["depth"], folder=tmp_path,
    )
    ours_wet, theirs_wet = ours > WET, theirs > WET
    overlap = np.count_nonzero(ours_wet & theirs_wet) / np.count_nonzero(ours_wet | theirs_wet)
    assert overlap >= EXTENT
    deepest = theirs.max()
    difference = ours - theirs
    assert np.sqrt(np.mean(difference**2)) <= DEPTH_RMS * deepest
    assert np.abs(difference).max() <= DEPTH_LARGEST * deepest
