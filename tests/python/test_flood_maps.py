"""Flood maps and gauges, checked against the every-step snapshots of the same run."""

import json

import numpy as np
import pytest
from conftest import make_case, run_in_subprocess
from test_inertial_flood_maps import as_written

import inundra
from inundra_tools import read_gauges, read_grid

THRESHOLD = 0.01


def snapshots(output, num_steps):
    """The depths after steps 1 to num_steps, from the snapshots of interval 1."""
    return np.stack([read_grid(output / f"h_{10 * i}.flt") for i in range(num_steps)])


def expected_maps(depths, threshold):
    wet = depths > np.float32(threshold)
    ever_wet = wet.any(axis=0)
    deepest = np.maximum(depths.max(axis=0), np.float32(0))
    first_deepest = (depths == deepest).argmax(axis=0) + 1
    none = np.float32(-9999)
    return {
        "max_depth": deepest,
        "max_depth_step": np.where(ever_wet, first_deepest, none).astype(np.float32),
        "arrival_step": np.where(ever_wet, wet.argmax(axis=0) + 1, none).astype(np.float32),
        "wet_steps": np.where(ever_wet, wet.sum(axis=0), none).astype(np.float32),
    }


def bits(values):
    return np.asarray(values, dtype=np.float32).view(np.uint32)


GAUGES = [
    {"name": "seed", "row": "seed_row", "col": "seed_col"},
    {"name": "corner", "row": 0, "col": 0},
    {"name": "last", "row": "last_row", "col": "last_col"},
]


@pytest.mark.parametrize(
    "ncols, nrows, num_steps, threads",
    [
        (181, 181, 40, "1"),  # several steps a pass (several bands: step_record_test.cpp)
        (181, 181, 40, "3"),
        (600, 60, 25, "2"),  # wide: fewer steps a pass
        (1, 9, 30, "1"),  # one column
        (7, 1, 30, "1"),  # one row
        (3, 3, 60, "2"),  # water leaves across every edge
    ],
)
def test_maps_and_gauges_equal_the_every_step_snapshots(
    ncols, nrows, num_steps, threads, tmp_path, monkeypatch
):
    monkeypatch.setenv("INUNDRA_NUM_THREADS", threads)
    seed = (ncols // 2) * nrows + nrows // 2
    places = {
        "seed_row": seed // ncols,
        "seed_col": seed % ncols,
        "last_row": nrows - 1,
        "last_col": ncols - 1,
    }
    gauges = [{k: places.get(v, v) for k, v in gauge.items()} for gauge in GAUGES]
    config = {
        "num_steps": num_steps,
        "snapshot_interval": 1,
        "output_format": "flt",
        "flood_maps": {"threshold_m": THRESHOLD},
        "gauges": gauges,
    }
    case = make_case(tmp_path / "case", ncols, nrows, config)
    assert inundra.run(str(case)) == 0
    output = case / "output"
    depths = snapshots(output, num_steps)
    for name, expected in expected_maps(depths, THRESHOLD).items():
        np.testing.assert_array_equal(bits(read_grid(output / f"{name}.flt")), bits(expected), name)
    table = read_gauges(case)
    assert list(table.index) == list(range(1, num_steps + 1))
    assert list(table.columns) == ["seed", "corner", "last"]
    for gauge in gauges:
        column = table[gauge["name"]].to_numpy()
        assert column.dtype == np.float32
        np.testing.assert_array_equal(bits(column), bits(depths[:, gauge["row"], gauge["col"]]))


@pytest.mark.parametrize(
    "ncols, nrows, num_steps, snapshot_interval, output_format, threshold, gauge_interval, threads",
    [
        # With a snapshot every step the backend takes one step at a time; these runs take
        # passes of several steps, batches that end inside a pass and a last pass of one step.
        (1, 40, 25, 0, "flt", 0, 1, "8"),  # one column, many threads on few cells
        (37, 1, 13, 5, "asc", 9.6, 5, "3"),  # one row; the seed's depth after step 1: not above
        (9, 9, 145, 7, "flt", 1e-45, 3, "5"),  # the least positive float32
        (150, 150, 97, 0, "flt", 0.01, 7, "8"),  # bands on several workers
        (150, 150, 49, 11, "asc", 1e30, 1, "2"),  # never wet
    ],
)
def test_maps_of_runs_in_passes_equal_a_run_of_every_step_snapshots(
    ncols,
    nrows,
    num_steps,
    snapshot_interval,
    output_format,
    threshold,
    gauge_interval,
    threads,
    tmp_path,
    monkeypatch,
):
    monkeypatch.setenv("INUNDRA_NUM_THREADS", threads)
    every_step = {"num_steps": num_steps, "snapshot_interval": 1, "output_format": "flt"}
    reference = make_case(tmp_path / "every_step", ncols, nrows, every_step)
    assert inundra.run(str(reference)) == 0
    depths = snapshots(reference / "output", num_steps)
    config = {
        "num_steps": num_steps,
        "snapshot_interval": snapshot_interval,
        "output_format": output_format,
    }
    plain = make_case(tmp_path / "plain", ncols, nrows, config)
    assert inundra.run(str(plain)) == 0
    gauges = [
        {"name": "corner", "row": 0, "col": 0},
        {"name": "last", "row": nrows - 1, "col": ncols - 1},
    ]
    config.update(
        flood_maps={"threshold_m": threshold}, gauges=gauges, gauge_interval=gauge_interval
    )
    case = make_case(tmp_path / "case", ncols, nrows, config)
    assert inundra.run(str(case)) == 0
    output = case / "output"
    for name, expected in expected_maps(depths, threshold).items():
        written = read_grid(output / f"{name}.{output_format}")
        np.testing.assert_array_equal(
            bits(written), bits(as_written(expected, output_format)), name
        )
    # The maps and gauges leave every byte of the depth grids as a run without them writes.
    grids = sorted(p.name for p in (plain / "output").iterdir())
    assert grids == sorted(p.name for p in output.iterdir() if p.name.startswith("h_"))
    for grid in grids:
        assert (output / grid).read_bytes() == (plain / "output" / grid).read_bytes(), grid
    final = read_grid(output / f"h_final.{output_format}")
    np.testing.assert_array_equal(bits(final), bits(as_written(depths[-1], output_format)))
    table = read_gauges(case)
    rows = range(0, num_steps, gauge_interval)
    assert list(table.index) == [i + 1 for i in rows]
    for gauge in gauges:
        np.testing.assert_array_equal(
            bits(table[gauge["name"]]), bits(depths[list(rows), gauge["row"], gauge["col"]])
        )


def test_gauges_every_k_steps_in_map_coordinates_and_maps_in_asc(tmp_path):
    dem = (
        "ncols 5\nnrows 4\nxllcorner 100\nyllcorner 200\ncellsize 2\nNODATA_value -9999\n"
        + "1 1 1 1 1\n" * 4
    )
    config = {
        "num_steps": 10,
        "gauge_interval": 3,
        "keep_georeference": True,
        "flood_maps": {"threshold_m": 0},
        # The seed cell of 5 x 4 is index 10: row 2, column 0, whose centre is (101, 203).
        "gauges": [
            {"name": "seed", "x": 101.0, "y": 203.0},
            {"name": "edge", "x": 100, "y": 207.9},
        ],
    }
    case = make_case(tmp_path / "case", config=config, dem_text=dem)
    assert inundra.run(str(case)) == 0
    text = (case / "output" / "gauges.csv").read_text()
    assert text.splitlines()[:2] == ["step,seed,edge", "1,9.6,0"]
    assert list(read_gauges(case).index) == [1, 4, 7, 10]
    header = (case / "output" / "arrival_step.asc").read_text().splitlines()[:6]
    assert header[2:] == ["xllcorner 100", "yllcorner 200", "cellsize 2", "NODATA_value -9999"]
    arrival = read_grid(case / "output" / "arrival_step.asc")
    # Water spreads a cell a step; with a threshold of 0 it arrives as it reaches a cell.
    assert arrival[2, 0] == 1 and arrival[2, 1] == 1 and arrival[0, 0] == 2 and arrival[2, 4] == 4


@pytest.mark.parametrize(
    "name", ["\u00fc\u6f22", " ", "a b", "next\u2028line", "para\u2029graph", "nel\x85"]
)
def test_read_gauges_gives_each_name_the_run_takes(name, tmp_path):
    # The run ends its lines in "\n" alone; other characters that end a line in Python's
    # splitlines used to split a name's heading in two.
    config = {"num_steps": 2, "gauges": [{"name": name, "row": 0, "col": 0}]}
    case = make_case(tmp_path / "case", config=config)
    assert inundra.run(str(case)) == 0
    assert list(read_gauges(case).columns) == [name]


@pytest.mark.parametrize("interval", [3, 2**52, 2**63 - 1])
def test_a_gauge_interval_beyond_the_run_keeps_its_first_step(interval, tmp_path):
    # Batches of 4096 rows of the interval's steps: beyond 2^51 steps that count overflowed,
    # and the run never ended.
    config = {
        "num_steps": 3,
        "gauge_interval": interval,
        "gauges": [{"name": "a", "row": 0, "col": 0}],
    }
    case = make_case(tmp_path / "case", config=config)
    done = run_in_subprocess(case)
    assert done.stdout.splitlines()[-1] == "returned 0", done.stderr
    assert list(read_gauges(case).index) == [1]


def test_read_gauges_takes_a_diffusion_gauge_named_time_s_as_a_gauge(tmp_path):
    # Only the inertial model's table has a time column; this one used to be read as it, in
    # float64, so its depths were the doubles nearest their texts, not the run's float32s.
    config = {"num_steps": 2, "gauges": [{"name": "time_s", "row": 2, "col": 2}]}
    case = make_case(tmp_path / "case", config=config)
    assert inundra.run(str(case)) == 0
    column = read_gauges(case)["time_s"]
    assert column.dtype == np.float32
    assert column.iloc[0] == np.float32(9.6)


def test_open_run_gives_the_maps(tmp_path):
    pytest.importorskip("xarray")
    from inundra_tools import open_run

    config = {"num_steps": 5, "flood_maps": {"threshold_m": 0.5}}
    case = make_case(tmp_path / "case", 5, 5, config)
    assert inundra.run(str(case)) == 0
    run = open_run(case)
    assert float(run["max_depth"][2, 2]) == pytest.approx(9.6, abs=1e-5)
    assert float(run["arrival"][2, 2]) == 1
    assert np.isnan(run["arrival"][0, 0])
    assert float(run["wet_steps"][2, 2]) == 5


GOOD_DEM = (
    "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1\n1 1 -1\n1 1 1\n"
)


@pytest.mark.parametrize(
    "keys, problem",
    [
        ({"flood_maps": 0.01}, "flood_maps must be an object"),
        ({"flood_maps": {}}, "flood_maps needs threshold_m"),
        ({"flood_maps": {"threshold_m": -1}}, "threshold_m must be a depth"),
        ({"flood_maps": {"threshold_m": "0.1"}}, "threshold_m must be a depth"),
        ({"flood_maps": {"threshold_m": 0.1, "depth": 1}}, 'flood_maps has no key "depth"'),
        ({"gauges": {"name": "a"}}, "gauges must be a list"),
        ({"gauges": [3]}, "gauges[0] must be an object"),
        ({"gauges": [{"row": 0, "col": 0}]}, "gauges[0] needs a name"),
        ({"gauges": [{"name": "", "row": 0, "col": 0}]}, "must not be empty"),
        ({"gauges": [{"name": "a,b", "row": 0, "col": 0}]}, "no comma"),
        ({"gauges": [{"name": "step", "row": 0, "col": 0}]}, "names the step column"),
        ({"gauges": [{"name": "a", "row": 0}]}, 'gauge "a" needs either x and y'),
        ({"gauges": [{"name": "a", "x": 0, "y": 0, "row": 0, "col": 0}]}, "needs either"),
        ({"gauges": [{"name": "a", "row": -1, "col": 0}]}, "row must be a whole number"),
        ({"gauges": [{"name": "a", "row": 0, "col": 0, "z": 1}]}, 'gauge "a" has no key "z"'),
        (
            {"gauges": [{"name": "a", "row": 0, "col": 0}, {"name": "a", "row": 1, "col": 1}]},
            'gauge "a" is named twice',
        ),
        (
            {"gauges": [{"name": "far", "row": 2, "col": 0}]},
            'gauge "far" at row 2, col 0 lies outside',
        ),
        (
            {"gauges": [{"name": "far", "x": 3.0, "y": 0.5}]},
            'gauge "far" at x 3, y 0.5 lies outside',
        ),
        ({"gauges": [{"name": "hole", "row": 0, "col": 2}]}, 'gauge "hole" lies on a NODATA cell'),
        ({"gauges": [{"name": "hole", "x": 2.5, "y": 1.5}]}, 'gauge "hole" lies on a NODATA cell'),
        ({"gauge_interval": 0}, "gauge_interval must be a whole number"),
    ],
)
def test_bad_keys_fail_before_output_is_touched(keys, problem, tmp_path):
    case = make_case(tmp_path / "case", config={"num_steps": 2, **keys}, dem_text=GOOD_DEM)
    (case / "output").mkdir()
    (case / "output" / "earlier.txt").write_text("kept")
    with pytest.raises(ValueError) as raised:
        inundra.run(str(case))
    assert str(raised.value).startswith(str(case / "config.json") + ": ")
    assert problem in str(raised.value)
    assert [p.name for p in (case / "output").iterdir()] == ["earlier.txt"]


def test_a_gauge_by_x_and_y_needs_a_dem_header_that_places_the_grid(tmp_path):
    config = {"gauges": [{"name": "nowhere", "x": 1, "y": 1}]}
    case = make_case(tmp_path / "case", config=config, dem_text="ncols 2\nnrows 1\n1 1\n")
    with pytest.raises(ValueError, match='gauge "nowhere" is placed by x and y, but .*dem.asc'):
        inundra.run(str(case))
    assert not (case / "output").exists()


def test_a_run_without_the_keys_writes_no_maps_or_gauges(case):
    assert inundra.run(str(case)) == 0
    names = {p.name for p in (case / "output").iterdir()}
    assert names == {"h_0.asc", "h_final.asc"}
    assert json.loads((case / "config.json").read_text()) == {"num_steps": 3}
