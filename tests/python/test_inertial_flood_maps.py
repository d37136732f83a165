"""The inertial model's flood maps and gauges, checked against the depths after every step that
gauges on every cell give, and those gauges against the run's depth grids."""

import json

import numpy as np
import pytest
from conftest import SANITIZED, run_python
from inertial_cases import NODATA, inertial_case, run_case
from test_faults import SWEEP_SCRIPT

from inundra_tools import open_run, read_gauges, read_grid

NO_TIME = np.float32(-9999)


def every_step(case, cells):
    """The end time of every step (float64) and the depths after it at `cells` (float32,
    steps x cells), from gauges.csv."""
    table = read_gauges(case)
    assert list(table.index) == list(range(1, len(table) + 1))
    assert table["time_s"].dtype == np.float64
    depths = np.stack([table[name(row, col)].to_numpy() for row, col in cells], axis=1)
    return table["time_s"].to_numpy(), depths


def expected_maps(times, depths, threshold):
    """The maps from every step's depths, as the documentation defines them."""
    seconds = times - np.concatenate([[0.0], times[:-1]])  # as the run keeps time
    wet = depths > np.float32(threshold)
    ever_wet = wet.any(axis=0)
    deepest = np.maximum(depths.max(axis=0), np.float32(0))
    wet_seconds = np.zeros(depths.shape[1])
    for step in range(len(times)):  # summed in step order, one double at a time
        wet_seconds = wet_seconds + np.where(wet[step], seconds[step], 0.0)
    return {
        "max_depth": deepest,
        "max_depth_time": np.where(
            ever_wet, times[(depths == deepest).argmax(axis=0)].astype(np.float32), NO_TIME
        ),
        "arrival_time": np.where(ever_wet, times[wet.argmax(axis=0)].astype(np.float32), NO_TIME),
        "wet_seconds": np.where(ever_wet, wet_seconds.astype(np.float32), NO_TIME),
    }


def name(row, col):
    return f"r{row}c{col}"


def bits(values):
    return np.asarray(values, dtype=np.float32).view(np.uint32)


def as_written(values, output_format):
    """The float32s as a grid of the format reads back: .asc writes six significant digits."""
    values = np.asarray(values, dtype=np.float32)
    if output_format == "flt":
        return values
    texts = [f"{float(v):g}" for v in values.ravel()]
    return np.array(texts, dtype=np.float32).reshape(values.shape)


def mound(ncols, nrows):
    """A tilted bed with a mound of water at its west end."""
    bed = np.fromfunction(lambda j, i: 0.02 * i + 0.01 * j, (nrows, ncols))
    depth = np.where(np.arange(ncols)[None, :] < max(1, ncols // 4), 0.5, 0.0) * np.ones_like(bed)
    return bed, depth


def holes_and_a_source(ncols, nrows):
    """NODATA cells, a source at the centre and a dry bed."""
    bed = np.fromfunction(lambda j, i: 0.05 * abs(i - ncols // 2) + 0.03 * j, (nrows, ncols))
    bed[0, 0] = bed[2, 5] = bed[nrows - 1, 3] = np.nan
    return bed, None


SOURCE = {"sources": [{"x": 4.5, "y": 3.5, "discharge_m3s": [[0, 0.8], [6, 0.1]]}]}
CASES = {
    "9x7 mound": (mound(9, 7), {"boundaries": {"east": "open"}}),
    "1x12 inflow": (
        (np.zeros((1, 12)), None),
        {"boundaries": {"west": {"level_m": [[0, 0], [4, 0.3]]}}},
    ),
    "8x6 holes, a source, rain": (
        holes_and_a_source(8, 6),
        {**SOURCE, "rain_mm_per_hour": [[0, 40], [3, 0]], "boundaries": {"south": "open"}},
    ),
}


@pytest.mark.parametrize("output_format", ["asc", "flt"])
@pytest.mark.parametrize("threads", ["1", "3"])
@pytest.mark.parametrize("case_name", list(CASES))
def test_maps_equal_what_the_depths_after_every_step_give(
    case_name, threads, output_format, tmp_path, monkeypatch
):
    monkeypatch.setenv("INUNDRA_NUM_THREADS", threads)
    (bed, initial), keys = CASES[case_name]
    nrows, ncols = bed.shape
    cells = [(j, i) for j in range(nrows) for i in range(ncols) if not np.isnan(bed[j, i])]
    threshold = 0.002
    config = {
        "duration_s": 8,
        "output_interval_s": 2,
        "manning": 0.03,
        "output_format": output_format,
        "flood_maps": {"threshold_m": threshold},
        "gauges": [{"name": name(j, i), "row": j, "col": i} for j, i in cells],
        **keys,
    }
    case = run_case(inertial_case(tmp_path / "case", bed, config, initial_depth=initial))
    times, depths = every_step(case, cells)
    assert times[-1] == 8.0
    # The gauges hold the run's depths: those of its grids at the output times.
    for t in (2.0, 4.0, 6.0):
        grid = read_grid(case / "output" / f"h_{t:g}s.{output_format}")
        row = np.flatnonzero(times == t)
        assert len(row) == 1, t
        np.testing.assert_array_equal(
            bits(as_written(depths[row[0]], output_format)), bits([grid[c] for c in cells])
        )
    grid = read_grid(case / "output" / f"h_final.{output_format}")
    np.testing.assert_array_equal(
        bits(as_written(depths[-1], output_format)), bits([grid[c] for c in cells])
    )

    for map_name, expected in expected_maps(times, depths, threshold).items():
        written = read_grid(case / "output" / f"{map_name}.{output_format}")
        np.testing.assert_array_equal(
            bits([written[c] for c in cells]), bits(as_written(expected, output_format)), map_name
        )
        outside = written[np.isnan(bed)]
        np.testing.assert_array_equal(outside, np.full(outside.shape, NODATA, np.float32))


@pytest.mark.parametrize("threads", ["1", "2", "5"])
def test_a_growing_flood_on_several_threads_keeps_the_maps_of_its_gauges(
    threads, tmp_path, monkeypatch
):
    monkeypatch.setenv("INUNDRA_NUM_THREADS", threads)
    # Its wet box grows to some 20,000 cells: bands of 15 rows on up to five threads.
    nrows, ncols = 150, 200
    bed = np.fromfunction(lambda j, i: 0.001 * np.hypot(i - 60, j - 75), (nrows, ncols))
    rng = np.random.default_rng(30)
    sample = zip(rng.integers(0, nrows, 80), rng.integers(0, ncols, 80), strict=True)
    cells = sorted({(int(j), int(i)) for j, i in sample})
    # The source's cell and its neighbours (one band's rows with a source), band edges, corners.
    cells += [(74, 60), (74, 61), (75, 60), (73, 60), (60, 60), (59, 60), (0, 0), (149, 199)]
    config = {
        "duration_s": 1800,
        "manning": 0.03,
        "sources": [{"x": 605, "y": 755, "discharge_m3s": 300}],
        "flood_maps": {"threshold_m": 0.01},
        "gauges": [{"name": name(j, i), "row": j, "col": i} for j, i in cells],
        "boundaries": {"north": "open"},
        "output_format": "flt",
    }
    case = run_case(inertial_case(tmp_path / "case", bed, config, cellsize=10.0))
    times, depths = every_step(case, cells)
    final = read_grid(case / "output" / "h_final.flt")
    np.testing.assert_array_equal(bits(depths[-1]), bits([final[c] for c in cells]))
    assert 0.3 < (final > 0.01).mean() < 0.9  # a flood that spread, but not everywhere
    for map_name, expected in expected_maps(times, depths, 0.01).items():
        written = read_grid(case / "output" / f"{map_name}.flt")
        np.testing.assert_array_equal(bits([written[c] for c in cells]), bits(expected), map_name)


def test_gauges_every_k_steps_and_the_maps_in_open_run(tmp_path):
    bed, initial = mound(9, 7)
    config = {
        "duration_s": 3,
        "manning": 0.03,
        "flood_maps": {"threshold_m": 0.01},
        "gauges": [{"name": "west", "x": 0.5, "y": 3.5}, {"name": "east", "row": 3, "col": 8}],
        "gauge_interval": 3,
        "keep_georeference": True,
    }
    case = run_case(inertial_case(tmp_path / "case", bed, config, initial_depth=initial))
    table = read_gauges(case)
    assert list(table.columns) == ["time_s", "west", "east"]
    assert list(table.index) == list(range(1, table.index[-1] + 1, 3))
    lines = (case / "output" / "gauges.csv").read_text().splitlines()
    assert lines[0] == "step,time_s,west,east"
    # Each time as the shortest text that reads back as the run's double.
    assert [line.split(",")[1] for line in lines[1:]] == [repr(t) for t in table["time_s"]]

    run = open_run(case)
    assert set(run.data_vars) == {"depth", "max_depth", "max_depth_time", "arrival", "wet_seconds"}
    for variable in ("max_depth_time", "arrival", "wet_seconds"):
        assert run[variable].attrs["units"] == "s"
    # Six significant digits in .asc.
    assert float(run["arrival"][3, 0]) == pytest.approx(float(table["time_s"].iloc[0]), rel=1e-5)
    assert np.isnan(run["arrival"][0, 8])  # never reached
    assert float(run["wet_seconds"][3, 0]) <= 3.0
    header = (case / "output" / "arrival_time.asc").read_text().splitlines()[:6]
    assert header[-1] == "NODATA_value -9999"


@pytest.mark.parametrize(
    ("keys", "words"),
    [
        ({"gauges": [{"name": "time_s", "row": 0, "col": 0}]}, '"time_s" names the time column'),
        ({"gauges": [{"name": "hole", "row": 2, "col": 5}]}, 'gauge "hole" lies on a NODATA cell'),
        ({"gauges": [{"name": "far", "row": 6, "col": 0}]}, 'gauge "far" at row 6, col 0 lies'),
        ({"flood_maps": {"threshold_m": -0.5}}, "flood_maps: threshold_m must be"),
        ({"gauge_interval": 0}, "gauge_interval must be"),
    ],
)
def test_bad_keys_fail_before_output_is_touched(keys, words, tmp_path):
    import inundra

    bed, _ = holes_and_a_source(8, 6)
    case = inertial_case(tmp_path / "case", bed, {"duration_s": 1, "manning": 0.03, **keys})
    (case / "output").mkdir()
    (case / "output" / "kept.txt").write_text("the last run's")
    with pytest.raises(ValueError, match="config.json") as raised:
        inundra.run(str(case))
    assert words in str(raised.value)
    assert (case / "output" / "kept.txt").read_text() == "the last run's"


def test_a_gauge_on_a_nan_cell_under_a_nan_nodata_value_is_refused(tmp_path):
    import inundra

    case = inertial_case(tmp_path / "case", np.zeros((3, 4)), {"duration_s": 1, "manning": 0.03})
    text = (case / "dem.asc").read_text().replace("-9999.0", "nan")
    lines = text.splitlines()
    lines[7] = "0 nan 0 0"
    (case / "dem.asc").write_text("\n".join(lines) + "\n")
    config = (case / "config.json").read_text()
    (case / "config.json").write_text(
        config[:-1] + ', "gauges": [{"name": "g", "row": 1, "col": 1}]}'
    )
    with pytest.raises(ValueError, match='gauge "g" lies on a NODATA cell'):
        inundra.run(str(case))
    assert not (case / "output").exists()


def test_no_keys_no_maps_or_gauges(tmp_path):
    bed, initial = mound(9, 7)
    case = run_case(
        inertial_case(
            tmp_path / "case", bed, {"duration_s": 1, "manning": 0.03}, initial_depth=initial
        )
    )
    assert sorted(path.name for path in (case / "output").iterdir()) == [
        "h_final.asc",
        "mass_balance.csv",
    ]


@pytest.mark.skipif(SANITIZED, reason="an address-space limit breaks AddressSanitizer itself")
@pytest.mark.parametrize(
    "model_keys",
    [
        {"model": "inertial", "duration_s": 1, "manning": 0.03},
        {"num_steps": 1},
    ],
    ids=["inertial", "diffusion"],
)
def test_a_gauge_table_that_does_not_fit_is_a_memory_error_naming_it(model_keys, tmp_path):
    # 30,000 gauges fit in config.json; their table of 4096 rows takes 491,520,000 bytes.
    gauges = [{"name": f"{k:x}", "row": k // 200, "col": k % 200} for k in range(30000)]
    case = inertial_case(tmp_path / "case", np.zeros((200, 200)), {})
    config = {**model_keys, "gauges": gauges}
    (case / "config.json").write_text(json.dumps(config, separators=(",", ":")))
    shown = run_python(SWEEP_SCRIPT, case, 300)  # MiB
    assert shown.stdout.splitlines()[-1] == (
        "MemoryError not enough memory for the gauges' table: 491520000 bytes "
        "(4096 rows of 30000 gauges)"
    ), shown.stderr
    assert not (case / "output").exists()
