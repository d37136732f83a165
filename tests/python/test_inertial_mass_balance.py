"""The inertial model's mass balance: what is stored is what came in less what left, and what
came in is the integral of the sources and the rain given in config.json.

Tolerance: every step rounds each wet cell's float32 depth a few times (the four face fluxes,
rain and sources added; the flux through a face leaves one cell exactly as it enters the
other), each time by at most 2^-24 of the depth. So the volume can drift by at most
ROUNDINGS_PER_STEP * 2^-24 of the stored volume per step; doubles sum the volumes, nothing
else rounds at that size. The step count is bounded from the last step: in a basin that only
fills the deepest water only deepens, so no step is shorter than the papers' step for the
deepest water at the end (taken half as deep again, for waves on the way).
"""

import math

import numpy as np
import pytest
from inertial_cases import balance_at_end, depth_at, inertial_case, run_case, stable_step

import inundra_tools

FLOAT32_STEP = 2.0**-24
ROUNDINGS_PER_STEP = 6
CELLSIZE = 5.0
HOUR = 3600.0
ALPHA = 0.7  # the default


def bowl(nrows=16, ncols=20):
    """A bowl sloping to its middle, with two cells outside the domain."""
    rows, columns = np.mgrid[0:nrows, 0:ncols]
    bed = 0.02 * (np.abs(rows - nrows / 2) + np.abs(columns - ncols / 2))
    bed[0, 0] = bed[9, 4] = np.nan
    return bed


def most_steps(duration, deepest):
    shortest = stable_step(ALPHA, CELLSIZE, 1.5 * deepest)
    return math.ceil(duration / shortest) + 10  # and the steps cut short at the outputs


def drift_bound(stored, duration, deepest):
    return ROUNDINGS_PER_STEP * most_steps(duration, deepest) * FLOAT32_STEP * stored


def piecewise_integral(points, t):
    """The integral from 0 to t of the piecewise linear series `points`, held constant before
    the first and after the last point."""
    times = [0.0, *[p[0] for p in points if 0 < p[0] < t], t]
    values = np.interp(times, [p[0] for p in points], [p[1] for p in points])
    return float(np.sum(np.diff(times) * (values[1:] + values[:-1]) / 2))


# What came in is each series' integral, added step by step as float32 depths: within a
# rounding of 2^-24 a step.
SOURCES = [
    {"x": 52.5, "y": 42.5, "discharge_m3s": 0.2},  # row 7, column 10
    {"x": 22.5, "y": 12.5, "discharge_m3s": [[0, 0.0], [300, 0.4], [450, 0.1]]},
]
RAIN = [[0, 36.0], [200, 72.0]]


@pytest.mark.parametrize(
    "sources, rain",
    [(SOURCES, 0.0), ([], 36.0), ([], RAIN), (SOURCES, RAIN)],
    ids=["sources", "rain", "rain-series", "both"],
)
def test_a_closed_basin_stores_what_came_in(sources, rain, tmp_path):
    bed = bowl()
    duration = 600.0
    config = {
        "duration_s": duration,
        "output_interval_s": 150.0,
        "manning": 0.03,
        "sources": sources,
        "rain_mm_per_hour": rain,
    }
    case = run_case(inertial_case(tmp_path / "case", bed, config, CELLSIZE))
    balance = inundra_tools.read_mass_balance(case)
    deepest = float(np.nanmax(depth_at(case)))
    # A row per output time, then the end's, though the last output falls on it.
    assert balance.time_s.tolist() == [150.0, 300.0, 450.0, 600.0, 600.0]
    area = np.count_nonzero(~np.isnan(bed)) * CELLSIZE**2
    rain_points = rain if isinstance(rain, list) else [[0, rain]]
    for row in balance.to_dict("records"):
        t = row["time_s"]
        came_in = row["sources_in_m3"] + row["rain_in_m3"]
        assert row["boundary_in_m3"] == 0 and row["boundary_out_m3"] == 0
        assert abs(row["stored_m3"] - came_in) <= drift_bound(row["stored_m3"], t, deepest)
        assert row["error_m3"] == pytest.approx(row["stored_m3"] - came_in, abs=1e-9 * came_in)
        rounding = most_steps(t, deepest) * FLOAT32_STEP
        expected_sources = sum(piecewise_integral(series(s), t) for s in sources)
        assert row["sources_in_m3"] == pytest.approx(expected_sources, rel=rounding, abs=1e-12)
        expected_rain = piecewise_integral(rain_points, t) / 1000 / HOUR * area
        assert row["rain_in_m3"] == pytest.approx(expected_rain, rel=rounding, abs=1e-12)
    # The water went where the bed is lowest: the middle holds the deepest.
    depth = np.nan_to_num(depth_at(case))
    assert np.unravel_index(np.argmax(depth), depth.shape) in {(8, 10), (8, 9), (7, 10), (7, 9)}


def series(source):
    value = source["discharge_m3s"]
    return value if isinstance(value, list) else [[0, value]]


def test_a_free_outflow_edge_counts_what_left(tmp_path):
    # A plane tilted down to the east, its upper half under a metre of water, the east edge open.
    rows, columns = np.mgrid[0:10, 0:30]
    bed = 0.01 * (30 - columns).astype(float)
    initial = np.where(columns < 15, 1.0, 0.0)
    config = {"duration_s": 900.0, "manning": 0.03, "boundaries": {"east": "open"}}
    case = run_case(inertial_case(tmp_path / "case", bed, config, CELLSIZE, initial))
    end = balance_at_end(case)
    initial_volume = float(initial.sum()) * CELLSIZE**2
    # The front reaches the edge within the first minute: most of the lake has left.
    assert end["boundary_out_m3"] > initial_volume / 2
    assert end["boundary_in_m3"] == end["sources_in_m3"] == end["rain_in_m3"] == 0
    left = initial_volume - end["boundary_out_m3"]
    # The lake only drains, so no step is shorter than the first.
    assert abs(end["stored_m3"] - left) <= drift_bound(initial_volume, 900.0, 1.0 / 1.5)
    assert end["error_m3"] == pytest.approx(end["stored_m3"] - left, abs=1e-9 * initial_volume)


def test_a_fixed_depth_edge_counts_what_came_through_it(tmp_path):
    bed = np.zeros((6, 40))
    config = {"duration_s": 300.0, "manning": 0.02, "boundaries": {"west": {"depth_m": 0.5}}}
    case = run_case(inertial_case(tmp_path / "case", bed, config, CELLSIZE))
    end = balance_at_end(case)
    # The first surge overshoots the edge's depth and some water flows back out: both counted.
    net = end["boundary_in_m3"] - end["boundary_out_m3"]
    assert end["boundary_in_m3"] > end["boundary_out_m3"] >= 0
    assert abs(end["stored_m3"] - net) <= drift_bound(end["stored_m3"], 300.0, 0.5)
