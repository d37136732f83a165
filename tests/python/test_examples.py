"""The example scripts, run as a user would run them."""

import contextlib
import importlib.util
import json
import math
import os
import pathlib
import re
import socket
import struct
import subprocess
import sys

import pytest
from conftest import UTM_33N_PRJ, make_case
from tools_support import check_mixed_outputs, local_dask_client, mixed_cases

import inundra
import inundra_tools

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


# A result line: status, case, seconds, what came of it.
RESULT_LINE = re.compile(r"(ok    |FAILED) (.+) \((\d+\.\d\d) s\): (.*)")


def run_script(name, *args, timeout=120):
    return subprocess.run(
        [sys.executable, str(EXAMPLES / name), *map(str, args)],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def load_example(name):
    spec = importlib.util.spec_from_file_location(name, EXAMPLES / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def png_size(path):
    data = pathlib.Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def needs_plot_extra():
    for name in ["matplotlib", "xarray"]:
        pytest.importorskip(name, reason=f"{name} is not installed (pip install '.[plot]')")


WGS_84_PRJ = (
    'GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,'
    '298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]]'
)


def blank_margins(path):
    """Pixels of plain white at the top, bottom, left and right of a PNG."""
    import matplotlib.image
    import numpy as np

    inked = (matplotlib.image.imread(path)[..., :3] < 0.99).any(axis=2)
    rows, columns = np.flatnonzero(inked.any(axis=1)), np.flatnonzero(inked.any(axis=0))
    return (rows[0], inked.shape[0] - 1 - rows[-1], columns[0], inked.shape[1] - 1 - columns[-1])


# 30 x 20 m cells whose lower-left centre lies at (500015, 4600010): maps 270 m wide and
# 140 m high, on a slope for the hillshade.
SLOPED_DEM = "ncols 9\nnrows 7\nxllcenter 500015\nyllcenter 4600010\ndx 30\ndy 20\n" + "".join(
    " ".join(str(float(col + row)) for col in range(9)) + "\n" for row in range(7)
)


def run_sloped_case(folder, **config):
    """The sloped DEM's case with a UTM projection, run for 160 steps: h_0 ... h_1500."""
    case = make_case(folder, config={"num_steps": 160, **config}, dem_text=SLOPED_DEM)
    (case / "dem.prj").write_text(UTM_33N_PRJ)
    assert inundra.run(str(case)) == 0
    return case


@pytest.mark.parametrize("output_format", ["asc", "flt"])
def test_plot_snapshots_draws_a_png_without_blank_margins(output_format, tmp_path):
    needs_plot_extra()
    # The default leaves out the snapshot after a single step and spreads three over the
    # rest, then final. The grids keep the DEM's georeference.
    case = run_sloped_case(tmp_path / "case", keep_georeference=True, output_format=output_format)
    out = tmp_path / "depth.png"
    shown = run_script("plot_snapshots.py", case, "--hillshade", "--out", out)
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout == f"wrote {out} (h_500, h_1000, h_1500, h_final)\n"
    width, height = png_size(out)
    assert width > 3 * height  # four wide maps in a row
    # The old fixed-size figure left a fifth of its height blank above and below the maps.
    assert max(blank_margins(out)) <= 12


@pytest.mark.parametrize(
    "config, extent",
    [
        ({}, (-0.5, 8.5, 6.5, -0.5)),
        ({"keep_georeference": True}, (500000.0, 500270.0, 4600000.0, 4600140.0)),
    ],
    ids=["fixed-header", "georeference"],
)
def test_plot_snapshots_draws_a_flt_run_as_the_asc_run(config, extent, tmp_path):
    needs_plot_extra()
    import matplotlib.pyplot as plt
    import numpy as np

    plot_snapshots = load_example("plot_snapshots")
    names, pixels = {}, {}
    for kind in ["asc", "flt"]:
        case = run_sloped_case(tmp_path / kind, output_format=kind, **config)
        figure = plot_snapshots.draw(case, inundra_tools.open_run(case), draw_hillshade=True)
        try:
            maps = [ax for ax in figure.axes if ax.get_images()]
            assert [tuple(ax.get_images()[-1].get_extent()) for ax in maps] == [extent] * 5
            names[kind] = [ax.get_title(loc="right") for ax in maps]
            for ax in maps:
                ax.set_title("", loc="right")  # the file names, the one thing that differs
            figure.canvas.draw()
            pixels[kind] = np.asarray(figure.canvas.buffer_rgba()).copy()
        finally:
            plt.close(figure)
    assert names == {
        kind: [f"h_{label}.{kind}" for label in ["0", "500", "1000", "1500", "final"]]
        for kind in ["asc", "flt"]
    }
    assert pixels["flt"].shape == pixels["asc"].shape
    assert (pixels["flt"] != pixels["asc"]).any(axis=2).sum() == 0


def write_snapshots(output, header, values, labels):
    output.mkdir(parents=True)
    rows = "".join(" ".join(repr(v) for v in row) + "\n" for row in values)
    for label in labels:
        (output / f"h_{label}.asc").write_text(
            f"ncols {len(values[0])}\nnrows {len(values)}\n{header}{rows}"
        )


NOT_DRAWN = None  # a cell left transparent in the table below

# Zero, the smallest subnormal, just under and at the default lower limit of 1 mm, deep water,
# and (where the header has one) the NODATA value.
DEPTH_CELLS = [[0.0, 1e-45, 9.99e-4, 1e-3], [0.25, 10.0, "nodata", 2e-3]]


@pytest.mark.parametrize(
    "header, prj, extent, x_label, y_label",
    [
        (
            "xllcorner 0\nyllcorner 0\ncellsize 1.0\nNODATA_value -9999\n",
            None,
            (-0.5, 3.5, 1.5, -0.5),
            "column",
            "row",
        ),
        (
            "xllcorner 0\nyllcorner 0\ncellsize 1.0\nNODATA_value -9999\n",
            UTM_33N_PRJ,
            (0.0, 4.0, 0.0, 2.0),
            "easting (m)",
            "northing (m)",
        ),
        (
            "XLLCORNER 500000\nYLLCORNER 4600000\nCELLSIZE 30\nNODATA_VALUE -32768\n",
            None,
            (500000.0, 500120.0, 4600000.0, 4600060.0),
            "x (map units)",
            "y (map units)",
        ),
        (
            "xllcenter 412360.5\nyllcenter 5123471.25\ndx 30\ndy 25\n",
            UTM_33N_PRJ,
            (412345.5, 412465.5, 5123458.75, 5123508.75),
            "easting (m)",
            "northing (m)",
        ),
        (
            "xllcorner 10.5\nyllcorner 45.25\ncellsize 0.25\nnodata_value 1e30\n",
            WGS_84_PRJ,
            (10.5, 11.5, 45.25, 45.75),
            "longitude (°)",
            "latitude (°)",
        ),
        (
            "XLLCORNER 500000\nYLLCORNER 4600000\nCELLSIZE 30\nNODATA_value nan\n",
            None,
            (500000.0, 500120.0, 4600000.0, 4600060.0),
            "x (map units)",
            "y (map units)",
        ),
    ],
    ids=[
        "fixed-header",
        "fixed-header-with-prj",
        "corner-upper-case",
        "centres-dx-dy-five-lines",
        "geographic",
        "nodata-nan",
    ],
)
def test_plot_snapshots_maps(header, prj, extent, x_label, y_label, tmp_path):
    needs_plot_extra()
    import matplotlib.pyplot as plt
    import numpy as np

    plot_snapshots = load_example("plot_snapshots")
    nodata = next(
        (
            float(line.split()[1])
            for line in header.splitlines()
            if line.lower().startswith("nodata_value")
        ),
        None,
    )
    values = [
        [(nodata if nodata is not None else 7.0) if v == "nodata" else v for v in row]
        for row in DEPTH_CELLS
    ]
    labels = ["0", "500", "final"]
    # As a run leaves them: config.json first, then the grids (open_run refuses a newer one).
    (tmp_path / "config.json").write_text(json.dumps({"num_steps": 120}))
    write_snapshots(tmp_path / "output", header, values, labels)
    if prj is not None:
        for label in labels:
            (tmp_path / "output" / f"h_{label}.prj").write_text(prj)
    drawn = np.array([[v >= 1e-3 and v != nodata for v in row] for row in values])

    figure = plot_snapshots.draw(tmp_path, inundra_tools.open_run(tmp_path))
    try:
        maps = [ax for ax in figure.axes if ax.get_images()]
        assert [ax.get_title(loc="left") for ax in maps] == [
            "after 1 step",
            "after 51 steps",
            "after 120 steps",
        ]
        assert [ax.get_title(loc="right") for ax in maps] == ["h_0.asc", "h_500.asc", "h_final.asc"]
        assert [ax.get_xlabel() for ax in maps] == [x_label] * 3
        assert maps[0].get_ylabel() == y_label
        for ax in maps:
            depth = ax.get_images()[-1]
            assert tuple(depth.get_extent()) == extent
            opaque = depth.to_rgba(depth.get_array())[..., 3] == 1.0
            transparent = depth.to_rgba(depth.get_array())[..., 3] == 0.0
            assert (opaque == drawn).all() and (transparent == ~drawn).all()
        assert [ax.get_ylabel() for ax in figure.axes if not ax.get_images()] == ["depth (m)"]
    finally:
        plt.close(figure)


@pytest.mark.parametrize(
    "prj, labels",
    [
        (None, ("x (map units)", "y (map units)")),
        ("", ("x (map units)", "y (map units)")),
        (UTM_33N_PRJ, ("easting (m)", "northing (m)")),
        (
            'PROJCS["NAD83 / Texas Central (ftUS)",'
            'GEOGCS["NAD83",UNIT["degree",0.0174532925199433]],'
            'PROJECTION["Lambert_Conformal_Conic_2SP"],UNIT["US survey foot",0.304800609601219],'
            'AXIS["Easting",EAST],AXIS["Northing",NORTH]]',
            ("easting (US survey foot)", "northing (US survey foot)"),
        ),
        (
            'PROJCRS["ETRS89 / UTM zone 32N",'
            'BASEGEOGCRS["ETRS89",ANGLEUNIT["degree",0.0174532925]],'
            'CONVERSION["UTM zone 32N",METHOD["Transverse Mercator"]],CS[Cartesian,2],'
            'AXIS["(E)",east],AXIS["(N)",north],LENGTHUNIT["metre",1]]',
            ("easting (m)", "northing (m)"),
        ),
        (WGS_84_PRJ, ("longitude (°)", "latitude (°)")),
        ('  geogcs["WGS 84"]', ("longitude (°)", "latitude (°)")),
        ("Projection UTM\nZone 33\nUnits METERS\n", ("x (map units)", "y (map units)")),
    ],
    ids=[
        "none",
        "empty",
        "utm-meter",
        "us-feet",
        "wkt2-metre",
        "geographic",
        "geographic-lower-case",
        "old-esri-text",
    ],
)
def test_axis_labels_from_a_prj(prj, labels):
    pytest.importorskip("numpy")
    assert load_example("plot_snapshots").axis_labels(prj) == labels


# The step counts of a run in the order open_run gives them, whether the last is h_final, and
# what the default shows.
@pytest.mark.parametrize(
    "steps, has_final, chosen",
    [
        ([1, 51, 101, 120], True, [51, 101, 120]),
        ([1, 51, 101, 151, 160], True, [51, 101, 151, 160]),
        ([1 + 50 * i for i in range(20)] + [1000], True, [51, 501, 951, 1000]),
        ([1, 30], True, [30]),
        ([1], True, [1]),
        ([1, 51, 101], True, [51, 101]),  # num_steps 101: open_run keeps h_final, not h_1000
        ([1], False, [1]),
        ([1, 51], False, [51]),
    ],
    ids=[
        "example",
        "four-numbered",
        "many",
        "short-run",
        "one-step",
        "final-repeats-last",
        "only-the-first",
        "no-final",
    ],
)
def test_default_snapshots(steps, has_final, chosen):
    pytest.importorskip("numpy")
    assert load_example("plot_snapshots").choose_steps(steps, has_final, None) == chosen


# --steps as typed, for a run of 120 steps with snapshots after 1, 51 and 101 steps; a
# string is the message for steps the run has no grid of.
@pytest.mark.parametrize(
    "wanted, has_final, chosen",
    [
        (["51", "final"], True, [51, 120]),
        (["final", "0101", "1"], True, [120, 101, 1]),
        (["120"], True, [120]),  # h_final's count names it too
        (["50", "final"], True, "no snapshot after 50 steps; there are: 1, 51, 101, final"),
        (["final"], False, "no snapshot after final steps; there are: 1, 51, 101, 120"),
    ],
    ids=["step-and-final", "any-order", "final-by-count", "not-a-snapshot", "no-final"],
)
def test_asked_snapshots(wanted, has_final, chosen):
    pytest.importorskip("numpy")
    choose_steps = load_example("plot_snapshots").choose_steps
    if isinstance(chosen, str):
        with pytest.raises(SystemExit, match=f"^{re.escape(chosen)}$"):
            choose_steps([1, 51, 101, 120], has_final, wanted)
    else:
        assert choose_steps([1, 51, 101, 120], has_final, wanted) == chosen


# Planes of slope 45 degrees (gradient 1) under the default light from the north-west, 45
# degrees up: the shade is the cosine of the angle between the light and the plane's normal.
# Row numbers grow southward, as in the grid files.
@pytest.mark.parametrize(
    "height, shade",
    [
        (lambda row, col: 0 * col, math.sqrt(0.5)),
        (lambda row, col: col, 0.5 + 0.5 * math.sqrt(0.5)),
        (lambda row, col: -col, 0.5 - 0.5 * math.sqrt(0.5)),
        (lambda row, col: -row, 0.5 - 0.5 * math.sqrt(0.5)),
        (lambda row, col: (row + col) * math.sqrt(0.5), 1.0),
        (lambda row, col: -(row + col) * math.sqrt(0.5), 0.0),
    ],
    ids=["flat", "rising-east", "rising-west", "rising-north", "facing-the-light", "facing-away"],
)
def test_hillshade_of_planes(height, shade):
    np = pytest.importorskip("numpy")
    rows, cols = np.mgrid[0:4, 0:5].astype(float)
    drawn = load_example("plot_snapshots").hillshade(height(rows * 2.0, cols * 2.0), 2.0, 2.0)
    assert np.allclose(drawn, shade, atol=1e-12)


def test_run_cases_runs_each_case_and_reports_the_failure(tmp_path):
    mixed = mixed_cases(tmp_path)
    (tmp_path / "not-a-case").mkdir()
    shown = run_script("run_cases.py", tmp_path, "--jobs", 2)
    assert shown.returncode == 1, shown.stderr
    results = [
        RESULT_LINE.sub(r"\1 \2: \4", line)
        for line in shown.stdout.splitlines()
        if line.startswith(("ok ", "FAILED "))
    ]
    assert sorted(results) == sorted(
        f"FAILED {case}: {error}" if error else f"ok     {case}: returned 0"
        for case, _, _, error in mixed
    )
    lines = shown.stdout.splitlines()
    assert lines[-1] == "2 of 3 cases succeeded, 1 failed"
    # Only a failed case's transcript is shown, each line whole under the result line; bad
    # inputs stop a run right after its first line.
    failed_at = next(i for i, line in enumerate(lines) if line.startswith("FAILED "))
    assert lines[failed_at + 1 : failed_at + 2] == [
        f"    | Running inundra simulation in: {tmp_path / 'no-cells'}",
    ]
    assert len(lines) == 3 + 1 + 1
    check_mixed_outputs(mixed)
    assert not (tmp_path / "not-a-case" / "output").exists()


def test_run_cases_exits_zero_when_every_case_runs(tmp_path):
    for name in ["a", "b"]:
        make_case(tmp_path / name)
    shown = run_script("run_cases.py", tmp_path)
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.splitlines()[-1] == "2 of 2 cases succeeded, 0 failed"


def needs_dask():
    return pytest.importorskip("distributed", reason="Dask is not installed (pip install .[dask])")


# Starting worker processes and running cases on a shared, loaded machine can take a while;
# these limits only keep a hung cluster from hanging the test run.
DASK_SECONDS = 300


@pytest.fixture(scope="module")
def dask_client():
    needs_dask()
    with local_dask_client(DASK_SECONDS) as client:
        yield client


def dask_cases(parent):
    """Two cases that run and one that fails, with their expected snapshots or error."""
    return {
        make_case(parent / "small", ncols=3, nrows=2, config={"num_steps": 3}): [
            "h_0.asc",
            "h_final.asc",
        ],
        make_case(parent / "longer", ncols=4, nrows=6, config={"num_steps": 60}): [
            "h_0.asc",
            "h_500.asc",
            "h_final.asc",
        ],
        make_case(parent / "no-cells", dem_text="ncols 0\nnrows 7\n"): (
            f"ValueError: {parent / 'no-cells' / 'dem.asc'}: "
            "the grid has no cells (ncols 0, nrows 7)"
        ),
    }


@contextlib.contextmanager
def port_held(port):
    """Holds a loopback TCP port while the block runs (if something else holds it, so much the
    better)."""
    with socket.socket() as sock:
        try:
            sock.bind(("127.0.0.1", port))
            sock.listen()
        except OSError:
            pass
        yield


def assert_transcript_is_its_own(transcript, case, others, failed):
    """Whole lines of this case's run only: none of another case's, none split."""
    lines = transcript.splitlines()
    assert lines[0] == f"Running inundra simulation in: {case}"
    assert sum(line.startswith("Running inundra") for line in lines) == 1
    assert not any(str(other) in line for line in lines for other in others)
    assert lines[-1] == (
        f"Running inundra simulation in: {case}" if failed else "Simulation completed."
    )


@pytest.mark.parametrize("cluster", ["local-cluster", "existing-scheduler"])
def test_run_dask_reports_each_case_with_its_own_console(cluster, request, tmp_path):
    needs_dask()
    expected = dask_cases(tmp_path)
    (tmp_path / "not-a-case").mkdir()
    with contextlib.ExitStack() as held:
        if cluster == "local-cluster":
            where = ["--workers", 2]
            # The cluster the script starts must not need the port a dashboard elsewhere holds.
            held.enter_context(port_held(8787))
        else:
            where = ["--scheduler", request.getfixturevalue("dask_client").scheduler.address]
        shown = run_script("run_dask.py", tmp_path, *where, "--verbose", timeout=2 * DASK_SECONDS)
    assert shown.returncode == 1, shown.stderr
    assert "8787" not in shown.stderr

    # A result line per case, its transcript indented below it, then the summary.
    lines = shown.stdout.splitlines()
    assert lines[-1] == "2 of 3 cases succeeded, 1 failed"
    reported = {}
    last_case = None
    for line in lines[:-1]:
        if line.startswith("    | "):
            reported[last_case]["transcript"].append(line[6:])
            continue
        status, case, seconds, message = RESULT_LINE.fullmatch(line).groups()
        assert case not in reported
        last_case = case
        reported[case] = {
            "ok": status == "ok    ",
            "seconds": float(seconds),
            "message": message,
            "transcript": [],
        }
    assert sorted(reported) == sorted(str(case) for case in expected)
    for case, outcome in expected.items():
        shown_case = reported[str(case)]
        failed = isinstance(outcome, str)
        assert shown_case["ok"] is not failed
        assert shown_case["message"] == (outcome if failed else "returned 0")
        assert_transcript_is_its_own(
            "\n".join(shown_case["transcript"]),
            case,
            [other for other in expected if other != case],
            failed,
        )
        if not failed:
            assert sorted(p.name for p in (case / "output").iterdir()) == outcome
    assert not (tmp_path / "not-a-case" / "output").exists()


def test_run_dask_maps_again_after_a_config_changes(dask_client, tmp_path, monkeypatch):
    from inundra_tools.dask import submit_cases

    expected = dask_cases(tmp_path / "cases")
    # Relative folders, from a working folder that the workers, started before, do not have.
    monkeypatch.chdir(tmp_path)
    cases = [case.relative_to(tmp_path) for case in expected]
    first = submit_cases(dask_client, cases)
    results = [future.result(timeout=DASK_SECONDS) for future in first]
    assert [result["case"] for result in results] == [str(case) for case in expected]
    for result, (case, outcome) in zip(results, expected.items(), strict=True):
        failed = isinstance(outcome, str)
        assert (result["result"], result["error"]) == ((None, outcome) if failed else (0, None))
        assert isinstance(result["seconds"], float) and result["seconds"] > 0
        assert_transcript_is_its_own(
            result["transcript"], case, [other for other in expected if other != case], failed
        )
        if not failed:
            assert sorted(p.name for p in (case / "output").iterdir()) == outcome

    # The first futures are still held: with pure=True the same arguments would name the same
    # tasks, and their old results would come back without a run.
    small = tmp_path / "cases" / "small"
    (small / "config.json").write_text(json.dumps({"num_steps": 60}))
    again = submit_cases(dask_client, cases)
    assert not {future.key for future in first} & {future.key for future in again}
    [rerun, *_] = [future.result(timeout=DASK_SECONDS) for future in again]
    assert (rerun["case"], rerun["result"], rerun["error"]) == (str(small), 0, None)
    assert sorted(p.name for p in (small / "output").iterdir()) == [
        "h_0.asc",
        "h_500.asc",
        "h_final.asc",
    ]


def test_slurm_array_task_runs_its_own_case(tmp_path):
    for name in ["a", "b", "c"]:
        make_case(tmp_path / name, config={"num_steps": 3})
    (tmp_path / "not-a-case").mkdir()
    shown = subprocess.run(
        ["bash", str(EXAMPLES / "slurm_array.sh"), str(tmp_path)],
        # The job's environment is the submitter's: this interpreter's, its `inundra` first.
        env={
            **os.environ,
            "PATH": f"{pathlib.Path(sys.executable).parent}{os.pathsep}{os.environ['PATH']}",
            "SLURM_ARRAY_TASK_ID": "1",
        },
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.splitlines()[-1] == "1 of 1 cases succeeded, 0 failed"
    assert [p.parent.name for p in tmp_path.glob("*/output")] == ["b"]


def test_the_valley_example_runs_and_draws_by_time(tmp_path):
    # The inertial example as the docs run it: a river hydrograph and rain, the east edge open.
    needs_plot_extra()
    import shutil

    case = tmp_path / "valley"
    shutil.copytree(EXAMPLES / "valley", case)
    ran = run_script("run_example.py", case)
    assert ran.returncode == 0, ran.stderr
    balance = inundra_tools.read_mass_balance(case)
    end = balance.iloc[-1]
    assert end.sources_in_m3 == pytest.approx(138_000, rel=1e-6)  # the hydrograph's integral
    assert 0 < end.boundary_out_m3 < end.sources_in_m3 + end.rain_in_m3
    assert abs(end.error_m3) < 1e-5 * end.stored_m3
    out = tmp_path / "valley.png"
    shown = run_script(
        "plot_snapshots.py", case, "--hillshade", "--times", "1800", "final", "--out", out
    )
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout == f"wrote {out} (h_1800s, h_final)\n"
    refused = run_script("plot_snapshots.py", case, "--steps", "51")
    assert refused.returncode == 2
    assert "an inertial run's grids are chosen by their time: use --times" in refused.stderr


@pytest.mark.parametrize(
    "wanted, chosen",
    [
        (None, [0.5, 1800.0, 2700.0, 3600.0]),  # three spread over the four, then final
        (["0.5", "final"], [0.5, 3600.0]),
        (["1000"], "no snapshot after 1000 seconds; there are: 0.5, 900.0, 1800.0, 2700.0, final"),
    ],
    ids=["default", "time-and-final", "not-a-time"],
)
def test_times_chosen_for_an_inertial_run(wanted, chosen):
    pytest.importorskip("numpy")
    choose = load_example("plot_snapshots").choose_steps
    times = [0.5, 900.0, 1800.0, 2700.0, 3600.0]
    if isinstance(chosen, str):
        with pytest.raises(SystemExit, match=f"^{re.escape(chosen)}$"):
            choose(times, True, wanted, float, "seconds")
    else:
        assert choose(times, True, wanted, float, "seconds") == chosen


@pytest.mark.parametrize("output_format", ["asc", "flt"])
def test_plot_flood_maps_draws_depth_and_arrival(output_format, tmp_path):
    needs_plot_extra()
    case = run_sloped_case(
        tmp_path / "case",
        keep_georeference=True,
        output_format=output_format,
        flood_maps={"threshold_m": 0.001},
    )
    out = tmp_path / "maps.png"
    shown = run_script("plot_flood_maps.py", case, "--out", out)
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout == f"wrote {out}\n"
    width, height = png_size(out)
    assert width > height  # two maps side by side
