"""inundra_tools.open_run: a run's grids as an xarray Dataset (the tests that need xarray skip
without it, but for the one about its absence)."""

import json
import os
import re

import numpy as np
import pytest
from tools_support import UTM_33N_PRJ, make_case, run_python, write_asc, write_flt

import inundra_tools

WRITERS = {"asc": write_asc, "flt": write_flt}


def needs_xarray():
    return pytest.importorskip("xarray", reason="xarray is not installed (inundra[xarray])")


def grid_of(number, nrows=3, ncols=4):
    """A grid whose cells tell which file and which cell they are."""
    return number + np.arange(nrows * ncols, dtype=np.float32).reshape(nrows, ncols) / 100


def write_run(case, kind, labels, config=None, placement=None, prj=None):
    """case/output holding grid_of(i) as h_<labels[i]>.<kind>, and case/config.json."""
    output = case / "output"
    output.mkdir(parents=True)
    if config is not None:
        (case / "config.json").write_text(json.dumps(config))
    for number, label in enumerate(labels):
        extra = {} if placement is None else {"placement": placement}
        WRITERS[kind](output / f"h_{label}.{kind}", grid_of(number), **extra)
        if prj is not None:
            (output / f"h_{label}.prj").write_text(prj)
    return case


@pytest.mark.parametrize(
    "config, labels, steps, kept",
    [
        ({"num_steps": 100}, ["0", "500", "final"], [1, 51, 100], [0, 1, 2]),
        ({}, ["0", "500", "final"], [1, 51, 100], [0, 1, 2]),  # num_steps 100 when missing
        ({"num_steps": 120.9}, ["0", "500", "1000", "final"], [1, 51, 101, 120], [0, 1, 2, 3]),
        # The snapshot after 51 steps is also the final depth: h_final alone stays.
        ({"num_steps": 51}, ["0", "500", "final"], [1, 51], [0, 2]),
        ({"num_steps": 1}, ["0", "final"], [1], [1]),
        ({"num_steps": 0}, ["final"], [0], [0]),
        ({"num_steps": -5}, ["final"], [0], [0]),
        # A snapshot every 7 steps: h_0, h_70, h_140 hold 1, 8, 15 steps.
        (
            {"num_steps": 20, "snapshot_interval": 7},
            ["0", "70", "140", "final"],
            [1, 8, 15, 20],
            [0, 1, 2, 3],
        ),
        (None, ["0", "500"], [1, 51], [0, 1]),  # no h_final: no config needed
    ],
    ids=[
        "hundred",
        "default",
        "fraction",
        "final-repeats-last",
        "one-step",
        "no-steps",
        "negative",
        "interval-7",
        "interrupted",
    ],
)
@pytest.mark.parametrize("kind", ["asc", "flt"])
def test_steps_and_depths(kind, config, labels, steps, kept, tmp_path):
    needs_xarray()
    case = write_run(tmp_path / "case", kind, labels, config)
    run = inundra_tools.open_run(case)
    assert run.depth.dims == ("step", "y", "x")
    assert run.depth.dtype == np.float32
    assert run.step.values.tolist() == steps
    assert run.file.values.tolist() == [f"h_{labels[i]}.{kind}" for i in kept]
    for slot, number in enumerate(kept):
        assert run.depth.values[slot].tobytes() == grid_of(number).tobytes()


@pytest.mark.parametrize("kind", ["asc", "flt"])
def test_windows_read_what_the_grids_hold(kind, tmp_path):
    needs_xarray()
    case = write_run(tmp_path / "case", kind, ["0", "500", "1000", "final"], {"num_steps": 150})
    whole = np.stack([grid_of(number) for number in range(4)])
    run = inundra_tools.open_run(str(case).encode())
    windows = [
        (run.depth[1, 1:3, ::2], whole[1, 1:3, ::2]),
        (run.depth[:, 0, -1], whole[:, 0, -1]),
        (run.depth.isel(step=[3, 0], x=[2, 0]), whole[[3, 0]][:, :, [2, 0]]),
        (run.depth.sel(step=slice(51, 101)), whole[1:3]),
        (run.depth[2, ::-1, ::-1], whole[2, ::-1, ::-1]),
        (run.depth, whole),
    ]
    for window, expected in windows:
        assert window.values.tobytes() == expected.tobytes()


@pytest.mark.parametrize(
    "placement, x, y",
    [
        (
            "xllcorner 500000\nyllcorner 4600000\ncellsize 10\nNODATA_value -9999\n",
            [500005.0, 500015.0, 500025.0, 500035.0],
            [4600025.0, 4600015.0, 4600005.0],
        ),
        (
            "XLLCENTER 412360.5\nYLLCENTER 5123471.25\nDX 30\nDY 25\n",
            [412360.5, 412390.5, 412420.5, 412450.5],
            [5123521.25, 5123496.25, 5123471.25],
        ),
    ],
    ids=["corner-cellsize", "centres-dx-dy"],
)
@pytest.mark.parametrize("prj", [None, UTM_33N_PRJ + "\n"], ids=["no-prj", "prj"])
def test_coordinates_and_projection(placement, x, y, prj, tmp_path):
    needs_xarray()
    case = write_run(tmp_path / "case", "flt", ["0", "final"], {"num_steps": 10}, placement, prj)
    run = inundra_tools.open_run(case)
    assert run.x.values.tolist() == x
    assert run.y.values.tolist() == y
    if prj is None:
        assert "spatial_ref" not in run.coords and "grid_mapping" not in run.depth.attrs
    else:
        wkt = {"crs_wkt": UTM_33N_PRJ, "spatial_ref": UTM_33N_PRJ}
        assert wkt.items() <= run.spatial_ref.attrs.items()
        assert run.depth.attrs["grid_mapping"] == "spatial_ref"
        assert "spatial_ref" in run.depth.coords


@pytest.mark.parametrize(
    "setup, problem",
    [
        (
            lambda case: None,
            "{case}/output: holds no h_<label> or h_final grid; run the case first",
        ),
        (
            lambda case: write_asc(case / "output" / "h_0.asc", grid_of(0)),
            "{case}/output: holds both h_0.asc and h_0.flt; run the case again or remove one",
        ),
        (
            lambda case: (case / "config.json").write_text('{"num_steps": 40}'),
            (
                "{case}/config.json: num_steps 40, but {case}/output/h_500.flt was written "
                "after 51 steps: "
                "config.json changed since the run; run the case again"
            ),
        ),
        (
            lambda case: (case / "config.json").write_text('{"num_steps": "many"}'),
            "{case}/config.json: num_steps: type must be number, but is string",
        ),
        (
            lambda case: (case / "config.json").unlink(),
            "{case}/config.json: No such file or directory",
        ),
        (
            lambda case: write_flt(case / "output" / "h_500.flt", grid_of(0, ncols=5)),
            "{case}/output/h_500.hdr: describes other cells than {case}/output/h_0.hdr",
        ),
        (
            lambda case: (case / "output" / "h_final.flt").write_bytes(b"\0" * 20),
            (
                "{case}/output/h_final.flt: 20 bytes, but ncols 4 x nrows 3 float32 cells "
                "({case}/output/h_final.hdr) take 48"
            ),
        ),
    ],
    ids=[
        "no-grids",
        "two-formats",
        "config-changed",
        "bad-config",
        "no-config",
        "other-cells",
        "size",
    ],
)
def test_refusals_name_the_file_and_the_problem(setup, problem, tmp_path):
    needs_xarray()
    case = tmp_path / "case"
    if "no h_" in problem:
        (case / "output").mkdir(parents=True)
    else:
        write_run(case, "flt", ["0", "500", "final"], {"num_steps": 100})
    setup(case)
    with pytest.raises(ValueError, match=f"^{re.escape(problem.format(case=case))}$"):
        inundra_tools.open_run(case)


def test_a_config_changed_after_the_run_is_refused(tmp_path):
    needs_xarray()
    case = write_run(tmp_path / "case", "flt", ["0", "500", "1000", "final"], {"num_steps": 120})
    assert inundra_tools.open_run(case).step.values.tolist() == [1, 51, 101, 120]
    config = case / "config.json"
    config.write_text(json.dumps({"num_steps": 5000}))
    written = (case / "output" / "h_final.flt").stat().st_mtime_ns
    os.utime(config, ns=(written + 1, written + 1))
    problem = (
        f"{config}: modified after the run wrote {case}/output/h_final.flt, so its num_steps "
        "may not be the run's; run the case again (or, if only its time changed, touch the grids)"
    )
    with pytest.raises(inundra_tools.GridFileError, match=f"^{re.escape(problem)}$"):
        inundra_tools.open_run(case)
    os.utime(config, ns=(written, written))  # as old as the last grid: read as the run's
    assert inundra_tools.open_run(case).step.values.tolist() == [1, 51, 101, 5000]


@pytest.mark.parametrize("missing", ["hdr", "flt"])
def test_a_flt_or_hdr_without_the_other_is_refused_naming_both(missing, tmp_path):
    needs_xarray()
    case = write_run(tmp_path / "case", "flt", ["0", "final"], {"num_steps": 10})
    flt = case / "output" / "h_final.flt"
    hdr = flt.with_suffix(".hdr")
    (hdr if missing == "hdr" else flt).unlink()
    problem = (
        f"its header {hdr} is missing" if missing == "hdr" else f"missing beside its header {hdr}"
    )
    with pytest.raises(inundra_tools.GridFileError, match=f"^{re.escape(f'{flt}: {problem}')}$"):
        inundra_tools.open_run(case)


# Each of a run's files that open_run reads, put there as what it must not read: a FIFO no one
# writes to, a link to /dev/zero or to a file outside the case, a folder, a file too large.
PROBES = {
    "fifo": lambda path: os.mkfifo(path),
    "dev-zero": lambda path: path.symlink_to("/dev/zero"),
    "folder": lambda path: path.mkdir(),
    "secret": lambda path: path.symlink_to(path.parents[2] / "secret"),
    "large": lambda path: path.write_bytes(b" " * (1 << 20) + b"{}"),
}


@pytest.mark.parametrize(
    "name, probe, outcome",
    [
        ("output/h_final.hdr", "fifo", "GridFileError: {path}: not a regular file"),
        ("output/h_final.hdr", "dev-zero", "GridFileError: {path}: not a regular file"),
        ("config.json", "fifo", "GridFileError: {path}: not a regular file"),
        ("config.json", "dev-zero", "GridFileError: {path}: not a regular file"),
        (
            "config.json",
            "large",
            "GridFileError: {path}: larger than 1048576 bytes; is this a case configuration?",
        ),
        ("output/h_final.flt", "fifo", "GridFileError: {path}: not a regular file"),
        ("output/h_final.flt", "folder", "GridFileError: {path}: Is a directory"),
        (
            "output/h_final.prj",
            "fifo",
            "no crs: {path}: not a regular file: the grids get no coordinate system",
        ),
        (
            "output/h_final.prj",
            "dev-zero",
            "no crs: {path}: not a regular file: the grids get no coordinate system",
        ),
        (
            "output/h_final.prj",
            "secret",
            "no crs: {path}: holds no coordinate system in WKT (such as PROJCS[...]): the grids "
            "get none",
        ),
    ],
    ids=[
        "hdr-fifo",
        "hdr-dev-zero",
        "config-fifo",
        "config-dev-zero",
        "config-large",
        "flt-fifo",
        "flt-folder",
        "prj-fifo",
        "prj-dev-zero",
        "prj-secret",
    ],
)
def test_files_that_are_not_what_their_names_say_are_not_read(name, probe, outcome, tmp_path):
    needs_xarray()
    (tmp_path / "secret").write_text("root:*:20228:0:99999:7:::\n")
    case = write_run(tmp_path / "case", "flt", ["0", "final"], {"num_steps": 10})
    path = case / name
    if path.exists():
        path.unlink()
    PROBES[probe](path)
    # In a process of its own, with bounded memory and time: unbounded reads filled memory
    # from /dev/zero, and a FIFO held the read for good.
    code = (
        "import sys, warnings, inundra_tools\n"
        "try:\n"
        "    with warnings.catch_warnings(record=True) as said:\n"
        "        warnings.simplefilter('always')\n"
        "        run = inundra_tools.open_run(sys.argv[1])\n"
        "except ValueError as error:\n"
        "    print(f'{type(error).__name__}: {error}')\n"
        "else:\n"
        "    crs = 'crs' if 'spatial_ref' in run.coords else 'no crs'\n"
        "    print(crs + ': ' + '; '.join(str(warning.message) for warning in said))\n"
    )
    shown = run_python(code, case, memory_limit=2 << 30)
    assert shown.stdout == outcome.format(path=path) + "\n", shown.stderr


@pytest.mark.parametrize("nodata", ["-9999", "nan", "-inf", "inf"])
@pytest.mark.parametrize("kind", ["asc", "flt"])
def test_the_nodata_of_the_modules_outputs_is_read_and_carried_as_fill_value(
    kind, nodata, tmp_path
):
    # GDAL writes NODATA_value nan in an ASCII grid; the module keeps it in its outputs.
    needs_xarray()
    inundra = pytest.importorskip("inundra")
    dem = f"ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value {nodata}\n"
    config = {"num_steps": 3, "keep_georeference": True, "output_format": kind}
    case = make_case(tmp_path / "case", config=config, dem_text=dem + "1.5 " * 12 + "\n")
    assert inundra.run(str(case)) == 0
    expected = np.float32(float(nodata))
    run = inundra_tools.open_run(case)
    fill = run.depth.attrs["_FillValue"]
    assert fill.dtype == np.float32 and fill.tobytes() == expected.tobytes()
    assert inundra_tools.read_grid(case / "output" / f"h_final.{kind}").shape == (3, 4)


def test_a_grid_that_changed_after_open_run_is_not_mixed_in(tmp_path):
    needs_xarray()
    case = write_run(tmp_path / "case", "flt", ["0", "final"], {"num_steps": 10})
    run = inundra_tools.open_run(case)
    first = run.depth[0].values  # read; the other grid not yet
    (case / "output" / "h_final.flt").unlink()  # a new run replaces the files
    write_flt(case / "output" / "h_final.flt", grid_of(7))
    with pytest.raises(
        inundra_tools.GridFileError,
        match=re.escape(f"{case}/output/h_final.flt: changed since open_run found it"),
    ):
        run.depth[1].load()
    assert first.tobytes() == grid_of(0).tobytes()


@pytest.mark.parametrize("kind", ["asc", "flt"])
def test_a_real_run_with_its_georeference(kind, tmp_path):
    needs_xarray()
    inundra = pytest.importorskip("inundra")
    dem = (
        "ncols 9\nnrows 7\nxllcenter 500015\nyllcenter 4600010\ndx 30\ndy 20\n" + "1.5 " * 63 + "\n"
    )
    config = {"num_steps": 60, "keep_georeference": True, "output_format": kind}
    case = make_case(tmp_path / "case", config=config, dem_text=dem)
    (case / "dem.prj").write_text(UTM_33N_PRJ)
    assert inundra.run(str(case)) == 0
    run = inundra_tools.open_run(case)
    assert run.step.values.tolist() == [1, 51, 60]
    assert run.x.values.tolist() == [500015.0 + 30 * i for i in range(9)]
    assert run.y.values.tolist() == [4600010.0 + 20 * j for j in range(6, -1, -1)]
    assert run.spatial_ref.attrs["crs_wkt"] == UTM_33N_PRJ
    for slot, label in enumerate(["0", "500", "final"]):
        expected = inundra_tools.read_grid(case / "output" / f"h_{label}.{kind}")
        assert run.depth.values[slot].tobytes() == expected.tobytes()
    # All the water that has not left the grid, around the seed cell (row 3, column 4).
    assert 0 < float(run.depth.sel(step=60).sum()) <= 10
    assert np.argmax(run.depth.sel(step=60).values) == 3 * 9 + 4


def test_without_xarray_the_package_imports_and_open_run_says_what_to_install(tmp_path):
    code = (
        "import sys\n"
        "sys.modules['xarray'] = None  # as if it were not installed\n"
        "import inundra_tools\n"
        "try:\n"
        "    inundra_tools.open_run(sys.argv[1])\n"
        "except ImportError as error:\n"
        "    print(error)\n"
    )
    shown = run_python(code, tmp_path)
    assert shown.stdout == "open_run needs xarray: pip install 'inundra[xarray]'\n", shown.stderr
