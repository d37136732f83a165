"""inundra_tools.make_case and `inundra case new`: a case from a raster that GDAL itself makes
in the test, its values, georeference and NODATA kept exactly."""

import json
import shutil
import subprocess

import numpy as np
import pytest
from tools_support import run_command

import inundra_tools

rasterio = pytest.importorskip("rasterio", reason="rasterio is not installed (inundra[gis])")
if shutil.which("gdal_create") is None:
    pytest.skip("GDAL's tools are not installed (scripts/setup --tests)", allow_module_level=True)

UTM = ["-a_srs", "EPSG:32633"]
# Values a float32 holds exactly that no short decimal writes: each must come back the same.
AWKWARD = "0.1 1e-07 -3.4028235e+38 123456.79\n1.4e-45 -9999 2.5 0.3333333\n"


def gdal(*command, cwd):
    subprocess.run(command, cwd=cwd, check=True, capture_output=True, timeout=60)


def created(folder, *options):
    """A GeoTIFF of 5 x 4 cells, 30 m wide and 20 m high, from (500000, 4600080) down."""
    gdal(
        "gdal_create",
        "-outsize", "5", "4",
        "-a_ullr", "500000", "4600080", "500150", "4600000",
        *options,
        "dem.tif",
        cwd=folder,
    )  # fmt: skip
    return folder / "dem.tif"


def translated(folder, *options):
    """A GeoTIFF that gdal_translate made of AWKWARD's cells (an ASCII grid of 2.5 m cells)."""
    (folder / "source.asc").write_text(
        "ncols 4\nnrows 2\nxllcorner 412345.5\nyllcorner 5123456.25\ncellsize 2.5\n"
        "NODATA_value -9999\n" + AWKWARD
    )
    gdal("gdal_translate", *options, *UTM, "source.asc", "dem.tif", cwd=folder)
    return folder / "dem.tif"


def cells(path, data_type):
    with (
        rasterio.open(path, DATATYPE=data_type)
        if path.suffix == ".asc"
        else rasterio.open(path) as raster
    ):
        return raster.read(1), raster.transform, raster.nodata, raster.crs


@pytest.mark.parametrize(
    "make, data_type",
    [
        (lambda folder: created(folder, "-ot", "Float32", "-burn", "7.25", *UTM), "Float32"),
        (
            lambda folder: created(folder, "-ot", "Int16", "-burn", "7", "-a_nodata", "-32768"),
            "Int32",
        ),
        (lambda folder: created(folder, "-ot", "Float64", "-burn", "0.1", *UTM), "Float64"),
        (lambda folder: translated(folder, "-ot", "Float32"), "Float32"),
        (lambda folder: translated(folder, "-ot", "Float64"), "Float64"),
    ],
    ids=["float32", "int16-nodata-no-crs", "float64", "awkward-float32", "awkward-float64"],
)
def test_the_case_keeps_values_georeference_and_nodata(make, data_type, tmp_path):
    tiff = make(tmp_path)
    case = inundra_tools.make_case(tmp_path / "case", tiff, num_steps=20)
    values, transform, nodata, crs = cells(tiff, None)
    kept, kept_transform, kept_nodata, kept_crs = cells(case / "dem.asc", data_type)
    assert np.array_equal(kept.astype(np.float64), values.astype(np.float64))
    assert kept_transform == transform and kept_nodata == nodata
    assert kept_crs == crs
    assert (case / "dem.prj").exists() == (crs is not None)
    assert json.loads((case / "config.json").read_text()) == {
        "keep_georeference": True,
        "num_steps": 20,
    }


def test_a_made_case_runs_and_its_results_lie_on_the_raster(tmp_path):
    inundra = pytest.importorskip("inundra")
    pytest.importorskip("xarray")
    tiff = created(tmp_path, "-ot", "Float32", "-burn", "1.5", *UTM)
    case = inundra_tools.make_case(tmp_path / "case", tiff, num_steps=3)
    assert inundra.run(str(case)) == 0
    run = inundra_tools.open_run(case)
    assert run.x.values.tolist() == [500015.0 + 30 * i for i in range(5)]
    assert run.y.values.tolist() == [4600070.0 - 20 * j for j in range(4)]
    assert rasterio.crs.CRS.from_wkt(run.spatial_ref.attrs["crs_wkt"]) == "EPSG:32633"


@pytest.mark.parametrize(
    "make, config, problem",
    [
        (
            lambda folder: created(folder, "-bands", "2", "-burn", "1"),
            {},
            r"dem\.tif: has 2 bands; a DEM is one band",
        ),
        (lambda folder: rotated(folder), {}, r"dem\.tif: is rotated or sheared"),
        (
            lambda folder: created(folder, "-burn", "1"),
            {"num_step": 5},
            r'unknown key "num_step" is ignored; did you mean "num_steps"\?',
        ),
        (
            lambda folder: created(folder, "-burn", "1"),
            {"output_format": "tif"},
            r'output_format must be "asc" or "flt", not "tif"',
        ),
    ],
    ids=["two-bands", "rotated", "unknown-key", "bad-value"],
)
def test_what_cannot_make_a_case_is_refused(make, config, problem, tmp_path):
    tiff = make(tmp_path)
    with pytest.raises(ValueError, match=problem):
        inundra_tools.make_case(tmp_path / "case", tiff, **config)
    assert not (tmp_path / "case" / "dem.asc").exists()


def rotated(folder):
    """A GeoTIFF whose geotransform turns its rows (a VRT's, translated by GDAL)."""
    tiff = created(folder, "-burn", "1")
    (folder / "rotated.vrt").write_text(
        '<VRTDataset rasterXSize="5" rasterYSize="4">'
        "<GeoTransform>500000, 30, 5, 4600080, 5, -20</GeoTransform>"
        '<VRTRasterBand dataType="Byte" band="1"><SimpleSource>'
        f"<SourceFilename>{tiff}</SourceFilename><SourceBand>1</SourceBand>"
        "</SimpleSource></VRTRasterBand></VRTDataset>"
    )
    gdal("gdal_translate", "rotated.vrt", "turned.tif", cwd=folder)
    tiff.unlink()
    (folder / "turned.tif").rename(tiff)
    return tiff


def test_no_file_of_the_user_is_replaced(tmp_path):
    tiff = created(tmp_path, "-burn", "1")
    (tmp_path / "case").mkdir()
    (tmp_path / "case" / "config.json").write_text("mine")
    with pytest.raises(FileExistsError, match=r"case/config\.json: is there already"):
        inundra_tools.make_case(tmp_path / "case", tiff)
    assert (tmp_path / "case" / "config.json").read_text() == "mine"
    assert not (tmp_path / "case" / "dem.asc").exists()


def test_case_new_takes_config_keys_as_options(tmp_path):
    tiff = created(tmp_path, "-ot", "Float32", "-burn", "2", *UTM)
    made = run_command(
        "case", "new", str(tmp_path / "case"), "--dem", str(tiff),
        "--num_steps", "40", "--output-format", "flt", "--keep_georeference=false",
    )  # fmt: skip
    assert made.returncode == 0, made.stderr
    config = json.loads((tmp_path / "case" / "config.json").read_text())
    assert config == {"keep_georeference": False, "num_steps": 40, "output_format": "flt"}
    refused = run_command("case", "new", str(tmp_path / "other"), "--dem", str(tmp_path / "no.tif"))
    assert refused.returncode == 1 and b"GDAL cannot open it" in refused.stderr
