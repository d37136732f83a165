"""open_run and read_mass_balance on an inertial run's output folder, made here by hand: grids
named by simulated time, h_final at duration_s, mass_balance.csv."""

import json
import re

import numpy as np
import pytest
from tools_support import write_asc, write_flt

import inundra_tools

WRITERS = {"asc": write_asc, "flt": write_flt}
BALANCE_HEADER = (
    "time_s,dt_s,stored_m3,sources_in_m3,rain_in_m3,boundary_in_m3,boundary_out_m3,error_m3"
)


def needs_xarray():
    return pytest.importorskip("xarray", reason="xarray is not installed (inundra[xarray])")


def grid_of(number):
    return number + np.arange(12, dtype=np.float32).reshape(3, 4) / 100


def write_timed_run(case, kind, names, config):
    """case/output holding grid_of(i) as <names[i]>.<kind>, and case/config.json."""
    output = case / "output"
    output.mkdir(parents=True)
    (case / "config.json").write_text(json.dumps(config))
    for number, name in enumerate(names):
        WRITERS[kind](output / f"{name}.{kind}", grid_of(number))
    return case


INERTIAL = {"model": "inertial", "manning": 0.03}


@pytest.mark.parametrize(
    "config, names, times, kept",
    [
        (
            {**INERTIAL, "duration_s": 3600, "output_interval_s": 1000},
            ["h_1000s", "h_2000s", "h_3000s", "h_final"],
            [1000.0, 2000.0, 3000.0, 3600.0],
            [0, 1, 2, 3],
        ),
        # The last output falls on the duration: h_final alone holds that time.
        (
            {**INERTIAL, "duration_s": 1.5, "output_interval_s": 0.5},
            ["h_0.5s", "h_1s", "h_1.5s", "h_final"],
            [0.5, 1.0, 1.5],
            [0, 1, 3],
        ),
        # 0.1 * 3 is 0.30000000000000004 as a double, and so is the name the run gave it.
        (
            {**INERTIAL, "duration_s": 0.35, "output_interval_s": 0.1},
            ["h_0.1s", "h_0.2s", "h_0.30000000000000004s", "h_final"],
            [0.1, 0.2, 0.1 * 3, 0.35],
            [0, 1, 2, 3],
        ),
        # output_interval_s 0: h_final alone, known as inertial by config.json.
        ({**INERTIAL, "duration_s": 7200}, ["h_final"], [7200.0], [0]),
        # Stopped before the end: no h_final, and config.json is not needed.
        ({}, ["h_60s", "h_120s"], [60.0, 120.0], [0, 1]),
    ],
    ids=["hours", "last-is-final", "double-times", "final-only", "interrupted"],
)
@pytest.mark.parametrize("kind", ["asc", "flt"])
def test_times_and_depths(kind, config, names, times, kept, tmp_path):
    needs_xarray()
    case = write_timed_run(tmp_path / "case", kind, names, config)
    run = inundra_tools.open_run(case)
    assert run.depth.dims == ("time", "y", "x")
    assert "step" not in run.coords
    assert run.time.dtype == np.float64 and run.time.attrs["units"] == "s"
    assert run.time.values.tolist() == times
    assert run.file.values.tolist() == [f"{names[i]}.{kind}" for i in kept]
    for slot, number in enumerate(kept):
        assert run.depth.values[slot].tobytes() == grid_of(number).tobytes()
    assert run.depth.sel(time=times[-1]).values.tobytes() == grid_of(kept[-1]).tobytes()


def test_names_that_no_run_writes_are_left_out(tmp_path):
    needs_xarray()
    # Trailing zeros, a leading zero, a sign: not the shortest fixed-point text of a double.
    names = ["h_10s", "h_10.0s", "h_010s", "h_+5s", "h_1e3s", "h_final"]
    case = write_timed_run(tmp_path / "case", "asc", names, {**INERTIAL, "duration_s": 20})
    assert inundra_tools.open_run(case).file.values.tolist() == ["h_10s.asc", "h_final.asc"]


@pytest.mark.parametrize(
    "names, config, problem",
    [
        (
            ["h_5s", "h_final"],
            {**INERTIAL, "duration_s": 4},
            "{case}/config.json: duration_s 4.0, but {case}/output/h_5s.asc was written at "
            "5.0 s: config.json changed since the run; run the case again",
        ),
        (
            ["h_5s", "h_final"],
            {**INERTIAL},
            "{case}/config.json: duration_s is required for the inertial model",
        ),
        (
            ["h_5s", "h_final"],
            {**INERTIAL, "duration_s": True},
            "{case}/config.json: duration_s must be a number above 0, not true",
        ),
        (
            ["h_5s", "h_500", "h_final"],
            {**INERTIAL, "duration_s": 10},
            "{case}/output: holds grids of both models (h_500.asc and h_5s.asc); "
            "run the case again",
        ),
        (
            ["h_5s", "h_5.00000000000000000001s", "h_10s", "h_final"],
            {**INERTIAL, "duration_s": 10},
            "{case}/output/h_5.00000000000000000001s.asc and {case}/output/h_5s.asc are both "
            "the depth at 5.0 s; a run writes one grid a time: remove the one it did not write",
        ),
    ],
    ids=["config-changed", "no-duration", "duration-not-number", "both-models", "one-time-twice"],
)
def test_refusals_name_the_file_and_the_problem(names, config, problem, tmp_path):
    needs_xarray()
    case = write_timed_run(tmp_path / "case", "asc", names, config)
    with pytest.raises(ValueError, match=f"^{re.escape(problem.format(case=case))}$"):
        inundra_tools.open_run(case)


def test_one_time_in_two_formats_is_refused(tmp_path):
    needs_xarray()
    case = write_timed_run(tmp_path / "case", "asc", ["h_5s"], {**INERTIAL, "duration_s": 9})
    write_flt(case / "output" / "h_5s.flt", grid_of(1))
    with pytest.raises(ValueError, match="holds both h_5s.asc and h_5s.flt"):
        inundra_tools.open_run(case)


def test_the_mass_balance_reads_back_each_double(tmp_path):
    pytest.importorskip("pandas", reason="pandas is not installed (inundra[xarray])")
    rows = [
        [600.0, 0.1 + 0.2, 12.5, 1200.0, 3.0e-7, 0.0, 0.0, -5e-324],
        [1234.5, 2.0000000000000004, 1e22, 2400.0, 6.0e-7, 1.5, 0.25, 1.7976931348623157e308],
    ]
    output = tmp_path / "case" / "output"
    output.mkdir(parents=True)
    text = "".join(",".join(repr(v) for v in row) + "\n" for row in rows)
    (output / "mass_balance.csv").write_text(BALANCE_HEADER + "\n" + text)
    balance = inundra_tools.read_mass_balance(tmp_path / "case")
    assert list(balance.columns) == BALANCE_HEADER.split(",")
    assert all(dtype == np.float64 for dtype in balance.dtypes)
    assert balance.values.tolist() == rows


@pytest.mark.parametrize(
    "text, problem",
    [
        (None, "cannot read the mass balance: [Errno 2] No such file or directory"),
        ("time_s,dt_s\n1,2\n", "line 1 is 'time_s,dt_s', not the header"),
        (BALANCE_HEADER + "\n1,2,3\n", "line 2 ('1,2,3'): 3 fields, not 8"),
        (BALANCE_HEADER + "\n1,2,3,4,5,6,7,x\n", "line 2 ('1,2,3,4,5,6,7,x'): could not"),
    ],
    ids=["missing", "header", "short-row", "not-a-number"],
)
def test_a_bad_mass_balance_names_the_file_and_the_line(text, problem, tmp_path):
    pytest.importorskip("pandas", reason="pandas is not installed (inundra[xarray])")
    output = tmp_path / "case" / "output"
    output.mkdir(parents=True)
    path = output / "mass_balance.csv"
    if text is not None:
        path.write_text(text)
    with pytest.raises(ValueError, match=f"^{re.escape(f'{path}: {problem}')}"):
        inundra_tools.read_mass_balance(tmp_path / "case")


def test_open_runs_stacks_inertial_runs_along_case_and_refuses_a_mix(tmp_path):
    needs_xarray()
    config = {**INERTIAL, "duration_s": 20}
    cases = [
        write_timed_run(tmp_path / name, "flt", ["h_10s", "h_final"], config) for name in ("a", "b")
    ]
    stacked = inundra_tools.open_runs(cases, chunks={})
    assert stacked.depth.dims == ("case", "time", "y", "x")
    assert stacked.time.values.tolist() == [10.0, 20.0]
    assert stacked.depth.chunks[1] == (1, 1)  # one grid a chunk, along time
    assert (
        stacked.depth[1].values.tobytes() == inundra_tools.open_run(cases[1]).depth.values.tobytes()
    )
    stepped = tmp_path / "stepped" / "output"
    stepped.mkdir(parents=True)
    (stepped.parent / "config.json").write_text(json.dumps({"num_steps": 10}))
    write_flt(stepped / "h_final.flt", grid_of(0))
    with pytest.raises(ValueError, match="its run has other time values"):
        inundra_tools.open_runs([cases[0], stepped.parent])
