"""The inertial model beside Landlab's OverlandFlow on the same DEM, n, rain, alpha and theta,
all edges closed (Landlab run as a black box, tests/python/landlab_overland.py).

They solve the same equations on the same cells and here agree to a percent of the deepest
water. What keeps them from agreeing to the bit:
- Landlab lays a film of h_init = 1e-5 m on every cell to start, and lets a cell's depth go a
  little below zero (to -1.4 mm on the valley's ridges) where this model stops a cell from
  giving more than it holds: the wetted extents, cells deeper than WET (far above both), differ
  at those edges of the sheet of rain;
- Landlab takes time steps of its own choosing (g = 9.81 is given to it): 173 over the
  valley's half hour, 10.4 s on average, where alpha dx / sqrt(g h_max) gives 5 s for the
  end's deepest water (0.22 m), so the two drift apart by a share of the depth as schemes first
  order in time do; float32 (ours) against float64 (Landlab's) rounding is far below that;
- this model carries nothing through a face 0.1 mm deep or less.
So the wetted extents overlap to EXTENT of their union, and the depths agree to DEPTH_RMS of
the deepest water in root mean square and DEPTH_LARGEST at any cell.
"""

import numpy as np
import pytest
from inertial_cases import depth_at, inertial_case, run_case
from landlab_overland import overland_flow

pytest.importorskip("landlab", reason="landlab is not installed (requirements-dev.txt)")

WET = 0.005
EXTENT = 0.95
DEPTH_RMS = 0.01
DEPTH_LARGEST = 0.03


def valley(nrows=40, ncols=60):
    """A V-shaped valley falling gently to the south."""
    rows, columns = np.mgrid[0:nrows, 0:ncols]
    return 0.002 * (nrows - rows) + 0.05 * np.abs(columns - ncols / 2 + 0.5)


def lake_on_a_slope(nrows=30, ncols=30):
    """A plane falling 1 mm a cell to the east, half a metre of water on its six west columns."""
    columns = np.mgrid[0:nrows, 0:ncols][1]
    return 0.001 * (ncols - columns), np.where(columns < 6, 0.5, 0.0)


def lake_on_a_plane(nrows=30, ncols=30):
    """A flat plane with a square of 30 cm of water in its middle, spreading every way."""
    rows, columns = np.mgrid[0:nrows, 0:ncols]
    square = (np.abs(rows - nrows / 2 + 0.5) < 5) & (np.abs(columns - ncols / 2 + 0.5) < 5)
    return np.zeros((nrows, ncols)), np.where(square, 0.3, 0.0)


CASES = {
    "rain-on-a-valley": dict(bed=valley(), depth=None, rain=50.0, manning=0.03, end=1800.0),
    "lake-on-a-slope": dict(
        bed=lake_on_a_slope()[0], depth=lake_on_a_slope()[1], rain=0.0, manning=0.05, end=600.0
    ),
    "lake-on-a-plane": dict(
        bed=lake_on_a_plane()[0], depth=lake_on_a_plane()[1], rain=0.0, manning=0.05, end=60.0
    ),
}
# The corner cells of the spreading square give more than they hold in its second step, while
# their inner neighbours give them more back: Landlab (and the papers' scheme, which has no
# limiter) keep such a cell above zero, this model scales its outflow down to what it holds.
LIMITER = pytest.mark.xfail(
    strict=True,
    reason="the engine limits a cell's outflow to its depth before its inflow is counted",
)


@pytest.mark.parametrize(
    "name, theta",
    [
        ("rain-on-a-valley", 0.7),
        ("rain-on-a-valley", 1.0),
        ("lake-on-a-slope", 0.7),
        ("lake-on-a-slope", 1.0),
        pytest.param("lake-on-a-plane", 0.7, marks=LIMITER),
        ("lake-on-a-plane", 1.0),
    ],
)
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
        case["bed"],
        cellsize,
        case["manning"],
        case["rain"],
        alpha,
        theta,
        case["end"],
        depth=case["depth"],
        folder=tmp_path,
    )
    ours_wet, theirs_wet = ours > WET, theirs > WET
    overlap = np.count_nonzero(ours_wet & theirs_wet) / np.count_nonzero(ours_wet | theirs_wet)
    assert overlap >= EXTENT
    deepest = theirs.max()
    difference = ours - theirs
    assert np.sqrt(np.mean(difference**2)) <= DEPTH_RMS * deepest
    assert np.abs(difference).max() <= DEPTH_LARGEST * deepest
