"""The `inundra` engine of xarray, open_runs, and the CF attributes that keep a saved run on
its place in GDAL and rioxarray."""

import json
import re
import shutil
import subprocess

import numpy as np
import pytest
from tools_support import UTM_33N_PRJ, make_case, write_asc

import inundra_tools

xr = pytest.importorskip("xarray", reason="xarray is not installed (inundra[xarray])")

PLACED = "xllcorner 500000\nyllcorner 4600000\ncellsize 2.5\nNODATA_value -9999\n"
WGS_84 = (
    'GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],'
    'PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]]'
)
GEOGRAPHIC = "xllcorner 10.5\nyllcorner 45.25\ncellsize 0.125\nNODATA_value -9999\n"


def fake_run(case, labels=("0", "final"), config=None, ncols=4, placement=PLACED, prj=None):
    """case/config.json and case/output with a grid per label whose cells say which it is."""
    (case / "output").mkdir(parents=True)
    (case / "config.json").write_text(json.dumps(config or {"num_steps": 10}))
    for number, label in enumerate(labels):
        values = number + np.arange(3 * ncols, dtype=np.float32).reshape(3, ncols) / 100
        write_asc(case / "output" / f"h_{label}.asc", values, placement)
        if prj is not None:
            (case / "output" / f"h_{label}.prj").write_text(prj)
    return case


def test_the_engine_is_listed_and_opens_a_case_as_open_run_does(tmp_path):
    case = fake_run(tmp_path / "case", prj=UTM_33N_PRJ)
    assert "inundra" in xr.backends.list_engines()
    expected = inundra_tools.open_run(case)
    assert xr.open_dataset(case, engine="inundra").identical(expected)
    assert xr.open_dataset(case).identical(expected)  # a case folder needs no engine named


@pytest.mark.parametrize("dropped", ["depth", ["file"], ("spatial_ref", "file")])
def test_drop_variables_is_honoured(dropped, tmp_path):
    case = fake_run(tmp_path / "case", prj=UTM_33N_PRJ)
    opened = xr.open_dataset(case, engine="inundra", drop_variables=dropped)
    for name in [dropped] if isinstance(dropped, str) else dropped:
        assert name not in opened.variables
    assert {"x", "y", "step"} <= set(opened.coords)


def test_chunks_give_one_lazy_dask_chunk_per_grid(tmp_path):
    pytest.importorskip("dask")
    case = fake_run(tmp_path / "case", labels=("0", "500", "final"), config={"num_steps": 100})
    opened = xr.open_dataset(case, engine="inundra", chunks={})
    assert opened.depth.chunks == ((1, 1, 1), (3,), (4,))
    (case / "output" / "h_final.asc").unlink()  # not read yet: the other grids still are
    assert (
        opened.depth.isel(step=1).values.tobytes()
        == (1 + np.arange(12, dtype=np.float32).reshape(3, 4) / 100).tobytes()
    )


def test_open_runs_stacks_runs_along_case(tmp_path):
    cases = [fake_run(tmp_path / name, prj=UTM_33N_PRJ) for name in ("a", "b")]
    (cases[1] / "output" / "h_final.asc").unlink()
    write_asc(cases[1] / "output" / "h_final.asc", np.full((3, 4), 9.0), PLACED)
    stacked = inundra_tools.open_runs(cases)
    assert stacked.depth.dims == ("case", "step", "y", "x")
    assert stacked.case.values.tolist() == [str(case) for case in cases]
    for slot, case in enumerate(cases):
        alone = inundra_tools.open_run(case)
        assert stacked.depth[slot].values.tobytes() == alone.depth.values.tobytes()
    assert stacked.spatial_ref.attrs["crs_wkt"] == UTM_33N_PRJ


@pytest.mark.parametrize(
    "other, differs",
    [
        ({"ncols": 5}, "x"),
        ({"placement": PLACED.replace("500000", "500001")}, "x"),
        ({"labels": ("0", "500", "final"), "config": {"num_steps": 100}}, "step"),
        ({"prj": WGS_84}, "projection"),
    ],
    ids=["size", "placement", "steps", "projection"],
)
def test_open_runs_refuses_runs_that_differ(other, differs, tmp_path):
    first = fake_run(tmp_path / "a", prj=UTM_33N_PRJ)
    second = fake_run(tmp_path / "b", **{"prj": UTM_33N_PRJ, **other})
    with pytest.raises(
        ValueError, match=f"^{re.escape(str(second))}: its run has (an)?other {differs}"
    ):
        inundra_tools.open_runs([first, second])


@pytest.mark.parametrize(
    "second", ["{case}/", "{case}/../a", "link"], ids=["slash", "dots", "link"]
)
def test_open_runs_refuses_one_case_named_twice(second, tmp_path):
    case = fake_run(tmp_path / "a")
    (tmp_path / "link").symlink_to(case)
    again = str(tmp_path / "link") if second == "link" else second.format(case=case)
    with pytest.raises(ValueError, match=f"^{re.escape(again)} names the same case folder as "):
        inundra_tools.open_runs([case, again])


@pytest.mark.parametrize(
    "placement, prj, x_attrs, y_attrs",
    [
        (
            PLACED,
            UTM_33N_PRJ,
            {"standard_name": "projection_x_coordinate", "units": "m", "axis": "X"},
            {"standard_name": "projection_y_coordinate", "units": "m", "axis": "Y"},
        ),
        (
            GEOGRAPHIC,
            WGS_84,
            {"standard_name": "longitude", "units": "degrees_east", "axis": "X"},
            {"standard_name": "latitude", "units": "degrees_north", "axis": "Y"},
        ),
        (
            PLACED,
            None,
            {"standard_name": "projection_x_coordinate", "units": "m", "axis": "X"},
            {"standard_name": "projection_y_coordinate", "units": "m", "axis": "Y"},
        ),
    ],
    ids=["projected", "geographic", "no-projection"],
)
def test_cf_attributes(placement, prj, x_attrs, y_attrs, tmp_path):
    run = inundra_tools.open_run(fake_run(tmp_path / "case", placement=placement, prj=prj))
    assert x_attrs.items() <= run.x.attrs.items() and y_attrs.items() <= run.y.attrs.items()
    assert {"units": "m", "long_name": "water depth"}.items() <= run.depth.attrs.items()
    assert run.step.attrs["units"] == "1" and "num_steps" in run.step.attrs["comment"]
    if prj is not None:
        assert run.depth.attrs["grid_mapping"] == "spatial_ref"
        top = 4600007.5 if placement == PLACED else 45.625
        size = 2.5 if placement == PLACED else 0.125
        west = 500000.0 if placement == PLACED else 10.5
        assert (
            run.spatial_ref.attrs["GeoTransform"] == f"{west!r} {size!r} 0.0 {top!r} 0.0 {-size!r}"
        )


def gdal_place(path):
    """The geotransform and CRS (as WKT) GDAL reads for a raster."""
    shown = subprocess.run(
        ["gdalinfo", "-json", str(path)], capture_output=True, text=True, check=True, timeout=60
    )
    info = json.loads(shown.stdout)
    return info["geoTransform"], info["coordinateSystem"]["wkt"]


@pytest.fixture
def georeferenced_run(tmp_path):
    """A real run that kept the DEM's georeference and projection."""
    inundra = pytest.importorskip("inundra")
    if shutil.which("gdalinfo") is None:
        pytest.skip("gdalinfo is not installed (scripts/setup --tests installs gdal-bin)")
    dem = "ncols 6\nnrows 5\n" + PLACED + "1.5 " * 30 + "\n"
    config = {"num_steps": 60, "keep_georeference": True}
    case = make_case(tmp_path / "case", config=config, dem_text=dem)
    (case / "dem.prj").write_text(UTM_33N_PRJ)
    assert inundra.run(str(case)) == 0
    return case


def test_a_saved_netcdf_lies_where_the_asc_lies_and_reads_back_bit_for_bit(georeferenced_run):
    pytest.importorskip("netCDF4")
    run = inundra_tools.open_run(georeferenced_run)
    saved = georeferenced_run / "run.nc"
    run.to_netcdf(saved)
    assert gdal_place(f"NETCDF:{saved}:depth") == gdal_place(
        georeferenced_run / "output" / "h_final.asc"
    )
    with xr.open_dataset(saved) as back:
        assert back.depth.values.tobytes() == run.depth.values.tobytes()
        for name in ("x", "y", "step"):
            assert back[name].values.tobytes() == run[name].values.tobytes()
        assert back.file.values.tolist() == run.file.values.tolist()
        assert back.spatial_ref.attrs["crs_wkt"] == UTM_33N_PRJ


def test_a_geotiff_from_rioxarray_lies_where_the_asc_lies(georeferenced_run):
    pytest.importorskip("rioxarray")
    pyproj = pytest.importorskip("pyproj")
    run = inundra_tools.open_run(georeferenced_run)
    tiff = georeferenced_run / "final.tif"
    run.depth.sel(step=60).rio.to_raster(tiff)
    transform, wkt = gdal_place(tiff)
    asc_transform, asc_wkt = gdal_place(georeferenced_run / "output" / "h_final.asc")
    assert transform == asc_transform
    # rioxarray names the CRS by its EPSG code; the .prj spells it in ESRI's words.
    assert pyproj.CRS(wkt) == pyproj.CRS(asc_wkt)
