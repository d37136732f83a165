"""A DEM symmetric about both axes with a source at its centre: the inertial model's depths are
symmetric about both axes to the bit, at every output, on one thread and on several; on a
square DEM symmetric about its diagonals too, the faces of x and of y give the same bits."""

import os

import numpy as np
import pytest
from conftest import run_python
from inertial_cases import depth_at, inertial_case

CELLSIZE = 4.0
RUN = """
import sys, inundra
inundra.run(sys.argv[1])
"""


def symmetric_bed(nrows, ncols):
    """Bumps and a hollow, even in both distances from the centre cell; holes outside the
    domain placed the same in all four quarters. On a square grid, the same under swapping
    rows and columns."""
    rows, columns = np.mgrid[0:nrows, 0:ncols]
    north, east = np.abs(rows - nrows // 2), np.abs(columns - ncols // 2)
    if nrows == ncols:
        bed = 0.04 * (east + north) + 0.2 * ((north * east) % 5 == 1)
        bed[((north == 3) & (east == 4)) | ((north == 4) & (east == 3))] = np.nan
        return bed
    bed = 0.05 * east + 0.03 * north + 0.2 * ((north * 3 + east * 5) % 7 == 0)
    bed[(north == 3) & (east == 4)] = np.nan
    return bed


def mirrored(depth):
    return depth[::-1, :], depth[:, ::-1]


@pytest.mark.parametrize("threads", ["1", "4"])
@pytest.mark.parametrize(
    "shape, boundaries",
    [
        ((21, 31), {}),
        ((25, 25), {side: "open" for side in ("west", "east", "north", "south")}),
        ((15, 41), {side: {"depth_m": 0.05} for side in ("west", "east", "north", "south")}),
    ],
    ids=["closed", "open", "fixed-depth"],
)
def test_depths_are_symmetric_to_the_bit(shape, boundaries, threads, tmp_path):
    nrows, ncols = shape
    centre = ((ncols // 2 + 0.5) * CELLSIZE, (nrows - nrows // 2 - 0.5) * CELLSIZE)
    config = {
        "duration_s": 240.0,
        "output_interval_s": 60.0,
        "manning": 0.02,
        "rain_mm_per_hour": 50.0,
        "sources": [{"x": centre[0], "y": centre[1], "discharge_m3s": [[0, 0.0], [60, 2.0]]}],
        "boundaries": boundaries,
    }
    case = inertial_case(tmp_path / "case", symmetric_bed(nrows, ncols), config, CELLSIZE)
    done = run_python(RUN, case, env={**os.environ, "INUNDRA_NUM_THREADS": threads})
    assert done.returncode == 0, done.stderr
    for name in ["h_60s", "h_120s", "h_180s", "h_final"]:
        depth = depth_at(case, name)
        assert depth[nrows // 2, ncols // 2] > 0.05, name  # the source's water spread
        for image in [*mirrored(depth), *([depth.T] if nrows == ncols else [])]:
            assert np.array_equal(depth, image, equal_nan=True), name
