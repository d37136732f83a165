"""The inertial model keeps a lake at rest: an uneven bed with holes outside the domain and dry
islands, filled to one level, holds every depth to the bit for at least 10,000 steps."""

import os

import numpy as np
import pytest
from conftest import run_python
from inertial_cases import NODATA, inertial_case, stable_step

LEVEL = 8.0
CELLSIZE = 10.0
ALPHA = 0.7
STEPS = 10_000


def uneven_bed():
    """A 9 x 13 bed in eighths of a metre, so that LEVEL - bed and bed + depth are exact in
    float32 and no water surface differs from LEVEL by a rounding: any flow is the model's."""
    rows, columns = np.mgrid[0:9, 0:13]
    bed = ((rows * 7 + columns * 3) % 41) / 8.0  # 0 to 5 m
    bed[2, 3] = bed[6, 9] = LEVEL + 2.0  # islands above the level
    bed[4, 5:7] = LEVEL  # cells whose bed is the level: wet faces of depth 0 beside them
    bed[0, 0] = bed[5, 2] = bed[8, 12] = np.nan  # outside the domain, at a corner and inside
    bed[3, 0] = bed[7, 4] = np.nan
    return bed


def lake_depth(bed):
    depth = np.where(bed < LEVEL, LEVEL - bed, 0.0)
    return np.where(np.isnan(bed), np.nan, depth)


# In a process of its own, which reads INUNDRA_NUM_THREADS when it starts its workers.
RUN = """
import sys, inundra
inundra.run(sys.argv[1])
"""


@pytest.mark.parametrize("threads", ["1", "3"])
@pytest.mark.parametrize(
    "boundaries",
    [{}, {side: {"level_m": LEVEL} for side in ("west", "east", "north", "south")}],
    ids=["closed", "level-at-the-lake"],
)
def test_a_lake_at_rest_stays_at_rest_to_the_bit(boundaries, threads, tmp_path):
    bed = uneven_bed()
    depth = lake_depth(bed)
    step = stable_step(ALPHA, CELLSIZE, np.nanmax(depth))
    config = {
        "duration_s": float(step * (STEPS + 1)),
        "output_interval_s": float(step * STEPS / 4),
        "manning": 0.03,
        "alpha": ALPHA,
        "boundaries": boundaries,
    }
    case = inertial_case(tmp_path / "case", bed, config, CELLSIZE, initial_depth=depth)
    environment = {**os.environ, "INUNDRA_NUM_THREADS": threads}
    done = run_python(RUN, case, env=environment)
    assert done.returncode == 0, done.stderr

    import inundra_tools

    expected = np.where(np.isnan(depth), NODATA, depth).astype(np.float32)
    run = inundra_tools.open_run(case)
    assert len(run.time) == 5  # four outputs, then h_final
    for slot in range(len(run.time)):
        assert run.depth.values[slot].tobytes() == expected.tobytes(), run.file.values[slot]
    balance = inundra_tools.read_mass_balance(case)
    # No step longer than the papers' for the deepest water: duration_s holds > 10,000 of them.
    assert (balance.dt_s <= step * (1 + 1e-6)).all()
    stored = float(np.nansum(depth)) * CELLSIZE**2
    assert balance.stored_m3.tolist() == [stored] * len(balance)
    flows = ["sources_in_m3", "rain_in_m3", "boundary_in_m3", "boundary_out_m3", "error_m3"]
    assert balance[flows].to_numpy().tolist() == [[0.0] * 5] * len(balance)
