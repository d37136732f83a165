"""The inertial model's run from Python: what it writes, and every bad input refused before
`output` is touched. Its physics is checked by the tests that start with test_inertial_."""

import json
import shutil
import subprocess

import numpy as np
import pytest
from conftest import SANITIZED, run_python
from tools_support import make_case, write_asc

import inundra

PLACED = "xllcorner 100\nyllcorner 200\ncellsize 10\nNODATA_value -9999\n"
BED = [[1.0, 1.0, 1.0, 1.0], [1.0, -9999.0, 1.0, 1.0], [1.0, 1.0, 1.0, 1.0]]
BASE = {"model": "inertial", "duration_s": 2.5, "manning": 0.03}


def inertial_case(tmp_path, config, grids=None):
    case = make_case(tmp_path / "case", config={**BASE, **config})
    write_asc(case / "dem.asc", BED, PLACED)
    for name, (values, placement) in (grids or {}).items():
        write_asc(case / name, values, placement)
    return case


def test_outputs_are_named_by_simulated_time_with_the_mass_balance(tmp_path):
    case = inertial_case(
        tmp_path,
        {
            "output_interval_s": 1,
            "output_format": "flt",
            "sources": [{"x": 115, "y": 225, "discharge_m3s": 0.5}],
        },
    )
    assert inundra.run(str(case)) == 0
    names = sorted(path.name for path in (case / "output").iterdir())
    assert names == [
        "h_1s.flt", "h_1s.hdr", "h_2s.flt", "h_2s.hdr", "h_final.flt", "h_final.hdr",
        "mass_balance.csv",
    ]  # fmt: skip
    final = np.fromfile(case / "output" / "h_final.flt", dtype="<f4").reshape(3, 4)
    assert final[1, 1] == -9999.0  # outside the domain: the header's NODATA value
    lines = (case / "output" / "mass_balance.csv").read_text().splitlines()
    assert lines[0] == (
        "time_s,dt_s,stored_m3,sources_in_m3,rain_in_m3,boundary_in_m3,boundary_out_m3,error_m3"
    )
    assert [line.split(",")[0] for line in lines[1:]] == ["1", "2", "2.5"]
    # 0.5 m3/s for 2.5 s, all of it stored.
    stored, sources = (float(v) for v in lines[-1].split(",")[2:4])
    assert sources == pytest.approx(1.25, rel=1e-6)
    assert stored == pytest.approx(1.25, rel=1e-6)


GRID = [[0.03] * 4] * 3
OTHER_PLACE = "xllcorner 0\nyllcorner 200\ncellsize 10\nNODATA_value -9999\n"


@pytest.mark.parametrize(
    ("config", "grids", "names"),
    [
        ({"duration_s": -1}, None, ("config.json", "duration_s")),
        ({"num_steps": 5}, None, ("config.json", "num_steps")),
        ({"manning": "n.asc"}, None, ("config.json", "manning", "n.asc")),
        ({"manning": "n.asc"}, {"n.asc": (GRID, OTHER_PLACE)}, ("n.asc", "manning")),
        ({"initial_depth": "h.asc"}, {"h.asc": ([[-1.0] * 4] * 3, PLACED)}, ("h.asc",)),
        ({"sources": [{"x": 0, "y": 0, "discharge_m3s": 1}]}, None, ("config.json", "sources[0]")),
        ({"sources": [{"x": 115, "y": 215, "discharge_m3s": 1}]}, None, ("sources[0]", "NODATA")),
        ({"boundaries": {"west": "leaky"}}, None, ("config.json", "boundaries.west")),
        # Finite, but beyond what the float32 steps take without turning every cell to NaN.
        ({"manning": 1e20}, None, ("config.json", "manning")),
        ({"rain_mm_per_hour": 1e40}, None, ("config.json", "rain_mm_per_hour")),
        ({"initial_depth": "h.asc"}, {"h.asc": ([[3e38] * 4] * 3, PLACED)}, ("h.asc", "cell 0")),
        ({}, {"dem.asc": ([[3e38, -3e38] * 2] * 3, PLACED)}, ("dem.asc", "cell 0")),
        ({"gauges": [{"name": "time_s", "row": 0, "col": 0}]}, None, ("config.json", "time_s")),
        ({"gauges": [{"name": "a", "x": 115, "y": 215}]}, None, ('gauge "a"', "NODATA")),
    ],
)
def test_bad_inputs_are_value_errors_before_output_is_touched(tmp_path, config, grids, names):
    case = inertial_case(tmp_path, config, grids)
    (case / "output").mkdir()
    (case / "output" / "kept.txt").write_text("the last run's")
    with pytest.raises(ValueError) as raised:
        inundra.run(str(case))
    for name in names:
        assert name in str(raised.value)
    assert (case / "output" / "kept.txt").read_text() == "the last run's"


def test_a_geographic_dem_is_refused(tmp_path):
    case = inertial_case(tmp_path, {})
    (case / "dem.prj").write_text('GEOGCS["WGS 84",DATUM["WGS_1984"]]')
    with pytest.raises(ValueError, match="dem.prj: a geographic coordinate system"):
        inundra.run(str(case))
    assert not (case / "output").exists()


@pytest.mark.skipif(shutil.which("gdalsrsinfo") is None, reason="GDAL's gdalsrsinfo is missing")
@pytest.mark.parametrize("form", ["wkt1", "wkt2", "wkt_esri", "projjson"])
@pytest.mark.parametrize(("system", "geographic"), [("EPSG:4326", True), ("EPSG:32633", False)])
def test_a_dem_prj_as_gdal_writes_it_is_refused_when_geographic(tmp_path, form, system, geographic):
    done = subprocess.run(
        ["gdalsrsinfo", "-o", form, system], capture_output=True, text=True, timeout=60
    )
    assert done.returncode == 0, done.stderr
    case = inertial_case(tmp_path, {})
    (case / "dem.prj").write_text(done.stdout)
    if geographic:
        with pytest.raises(ValueError, match="dem.prj: a geographic coordinate system"):
            inundra.run(str(case))
        assert not (case / "output").exists()
    else:
        assert inundra.run(str(case)) == 0


def test_config_keys_of_the_inertial_model_are_refused_by_the_diffusion_model(tmp_path):
    case = make_case(tmp_path / "case", config=json.dumps({"num_steps": 2, "theta": 0.5}))
    with pytest.raises(ValueError, match="theta is a key of the inertial model"):
        inundra.run(str(case))


@pytest.mark.skipif(shutil.which("gdalinfo") is None, reason="GDAL's gdalinfo is not installed")
@pytest.mark.parametrize(
    ("nodata", "written"),
    [
        # Six digits give another float for these: written -1e+07 and -3.40282e+38.
        ("-9999999", "-9999"),
        ("-3.4028234663852886e+38", "-9999"),
        ("-10000000", "-1e+07"),
        ("-32768.0", "-32768"),
        ("5", "-9999"),  # a depth could take it
    ],
)
def test_cells_outside_the_domain_are_the_nodata_the_header_declares(tmp_path, nodata, written):
    case = inertial_case(tmp_path, {"keep_georeference": True})
    dem = (case / "dem.asc").read_text().replace("-9999.0", nodata)
    dem = dem.replace("NODATA_value -9999\n", f"NODATA_value {nodata}\n")
    (case / "dem.asc").write_text(dem)
    assert inundra.run(str(case)) == 0
    output = case / "output" / "h_final.asc"
    lines = output.read_text().splitlines()
    assert lines[5] == f"NODATA_value {written}"
    assert lines[7].split()[1] == written  # the DEM's NODATA cell
    done = subprocess.run(
        ["gdalinfo", "-json", "-mm", str(output)], capture_output=True, text=True, timeout=60
    )
    assert done.returncode == 0, done.stderr
    band = json.loads(done.stdout)["bands"][0]
    assert band["noDataValue"] == float(np.float32(written))
    # Every cell GDAL takes for a value is a depth.
    assert band["computedMin"] >= 0


@pytest.mark.skipif(
    shutil.which("gdalwarp") is None or shutil.which("gdal_translate") is None,
    reason="GDAL's gdalwarp and gdal_translate are not installed",
)
def test_a_dem_from_a_float_geotiff_with_nan_nodata_runs(tmp_path):
    case = inertial_case(tmp_path, {"initial_depth": "h.asc"}, {"h.asc": (GRID, PLACED)})
    for name in ["dem", "h"]:
        # A float GeoTIFF whose NODATA is NaN, as GIS tools make them, back to an ASCII grid.
        (case / f"{name}.asc").rename(case / f"{name}_9999.asc")
        for command in [
            ["gdalwarp", "-q", "-srcnodata", "-9999", "-dstnodata", "nan", "-ot", "Float32"],
            ["gdal_translate", "-q", "-of", "AAIGrid"],
        ]:
            source = f"{name}_9999.asc" if command[0] == "gdalwarp" else f"{name}.tif"
            target = f"{name}.tif" if command[0] == "gdalwarp" else f"{name}.asc"
            done = subprocess.run(
                [*command, source, target], cwd=case, capture_output=True, text=True, timeout=60
            )
            assert done.returncode == 0, done.stderr
    assert "NODATA_value  nan" in (case / "dem.asc").read_text()
    assert inundra.run(str(case)) == 0
    rows = (case / "output" / "h_final.asc").read_text().splitlines()[6:]
    assert rows[1].split()[1] == "-9999"  # the DEM's NODATA cell, outside the domain


def test_a_dem_claiming_more_cells_than_its_bytes_hold_is_refused_without_their_memory(tmp_path):
    case = inertial_case(tmp_path, {})
    (case / "dem.asc").write_text("ncols 40000\nnrows 40000\ncellsize 10\n1 2 3\n")
    # Under a limit on memory well below the 6.4 GB the header claims.
    code = (
        "import resource, sys, inundra\n"
        "if not int(sys.argv[2]):\n"
        "    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))\n"
        "try:\n"
        "    inundra.run(sys.argv[1])\n"
        "except Exception as error:\n"
        "    print(f'{type(error).__name__}: {error}')\n"
    )
    done = run_python(code, case, int(SANITIZED))
    assert "ValueError: " in done.stdout, done.stdout + done.stderr
    assert "dem.asc: 3 cells, not the ncols x nrows = 1600000000 the header gives" in done.stdout
