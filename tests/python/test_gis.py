"""DEM headers as GIS tools write them, and output grids that keep the DEM's georeference."""

import json
import shutil
import subprocess

import numpy as np
import pytest
from conftest import UTM_33N_PRJ, make_case

import inundra

NCOLS, NROWS = 5, 4  # unequal, so swapped dimensions show
FIXED_HEADER = [
    f"ncols {NCOLS}",
    f"nrows {NROWS}",
    "xllcorner 0",
    "yllcorner 0",
    "cellsize 1.0",
    "NODATA_value -9999",
]
HEADER_KEYWORDS = {
    "ncols",
    "nrows",
    "xllcorner",
    "yllcorner",
    "xllcenter",
    "yllcenter",
    "cellsize",
    "dx",
    "dy",
    "nodata_value",
}

needs_gdal = pytest.mark.skipif(
    shutil.which("gdal_translate") is None or shutil.which("gdalinfo") is None,
    reason="GDAL's command-line tools are not installed (Debian package gdal-bin)",
)


def dem_text(header, value="1.5"):
    """`header` lines followed by the data rows it still lacks (a header may hold some)."""
    lines = header.splitlines()
    rows_given = sum(1 for line in lines if line.split()[0].lower() not in HEADER_KEYWORDS)
    row = " ".join([value] * NCOLS)
    return header + "".join(row + "\n" for _ in range(NROWS - rows_given))


def grid_shape_and_rows(path):
    """ncols, nrows from the header of an output grid, and its data rows as lists of floats."""
    lines = path.read_text().splitlines()
    header = dict(line.split() for line in lines[:6])
    rows = [[float(token) for token in line.split()] for line in lines[6:]]
    return int(header["ncols"]), int(header["nrows"]), rows


HAND_WRITTEN_HEADERS = [
    pytest.param(
        "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n",
        id="lower-case",
    ),
    pytest.param(
        "NCOLS 5\nNROWS 4\nXLLCORNER 0\nYLLCORNER 0\nCELLSIZE 1\nNODATA_VALUE -9999\n",
        id="upper-case",
    ),
    pytest.param(
        "nCols 5\nNRows 4\nXllCorner 0\nyllCORNER 0\nCellSize 1\nNoData_Value -9999\n",
        id="mixed-case",
    ),
    pytest.param(
        "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\n", id="five-lines-without-nodata"
    ),
    pytest.param(
        "NCOLS 5\nNROWS 4\nXLLCORNER 0\nYLLCORNER 0\nCELLSIZE 1\n", id="five-lines-upper-case"
    ),
    pytest.param(
        "ncols 5\nnrows 4\nxllcenter 0.5\nyllcenter 0.5\ncellsize 1\nNODATA_value -9999\n",
        id="cell-centres",
    ),
    pytest.param(
        "NROWS 4\nNCOLS 5\nXLLCORNER 0\nYLLCORNER 0\nCELLSIZE 1\nNODATA_VALUE -9999\n",
        id="nrows-before-ncols",
    ),
    pytest.param(
        "ncols\t5\r\nnrows\t4\r\nxllcorner\t0\r\nyllcorner\t0\r\ncellsize\t1\r\n",
        id="tabs-crlf-five-lines",
    ),
]

GDAL_SOURCE_ASC = (
    "NCOLS 5\nNROWS 4\nXLLCENTER 412360.5\nYLLCENTER 5123471.25\nCELLSIZE 30\n"
    "NODATA_VALUE -32768\n" + "1 2 3 -32768 5\n" * 4
)


def gdal_create(data_type="Float32", burn="7.5", bottom="4600000"):
    """gdal_create's command for a grid of one value from (500000, 4600120) at the top left
    to (500150, `bottom`): 30 m wide cells, 30 m high with the default bottom."""
    command = ["gdal_create", "-ot", data_type, "-burn", burn, "-a_ullr", "500000", "4600120"]
    return [*command, "500150", bottom]


GDAL_WRITTEN = [
    (
        "float32",
        gdal_create(),
        [],
        "ncols        5\n"
        "nrows        4\n"
        "xllcorner    500000.000000000000\n"
        "yllcorner    4600000.000000000000\n"
        "cellsize     30.000000000000\n"
        " 7.5 7.5 7.5 7.5 7.5\n",
    ),
    (
        "float32-nodata",
        gdal_create(),
        ["-a_nodata", "-32768"],
        "ncols        5\n"
        "nrows        4\n"
        "xllcorner    500000.000000000000\n"
        "yllcorner    4600000.000000000000\n"
        "cellsize     30.000000000000\n"
        "NODATA_value  -32768\n",
    ),
    (
        "int16-nodata",
        gdal_create("Int16", "7"),
        ["-a_nodata", "-32768"],
        "ncols        5\n"
        "nrows        4\n"
        "xllcorner    500000.000000000000\n"
        "yllcorner    4600000.000000000000\n"
        "cellsize     30.000000000000\n"
        "NODATA_value -32768\n",
    ),
    (
        "non-square-cells",
        gdal_create(bottom="4600020"),  # 25 m high cells
        [],
        "ncols        5\n"
        "nrows        4\n"
        "xllcorner    500000.000000000000\n"
        "yllcorner    4600020.000000000000\n"
        "dx           30.000000000000\n"
        "dy           25.000000000000\n",
    ),
    (
        "from-asc-with-centres",
        GDAL_SOURCE_ASC,
        ["-a_srs", "EPSG:32633"],
        "ncols        5\n"
        "nrows        4\n"
        "xllcorner    412345.500000000000\n"
        "yllcorner    5123456.250000000000\n"
        "cellsize     30.000000000000\n"
        "NODATA_value -32768\n",
    ),
]


def check_output_dimensions(case):
    names = sorted(p.name for p in (case / "output").iterdir())
    assert names == ["h_0.asc", "h_final.asc"]
    for name in names:
        ncols, nrows, rows = grid_shape_and_rows(case / "output" / name)
        assert (ncols, nrows) == (NCOLS, NROWS)
        assert [len(row) for row in rows] == [NCOLS] * NROWS


@pytest.mark.parametrize(
    "header",
    HAND_WRITTEN_HEADERS
    + [pytest.param(first_lines, id="gdal-" + name) for name, _, _, first_lines in GDAL_WRITTEN],
)
def test_dem_header_forms_give_the_dems_dimensions(header, tmp_path):
    case = make_case(tmp_path / "case", dem_text=dem_text(header))
    assert inundra.run(str(case)) == 0
    check_output_dimensions(case)


def run_tool(*args, cwd):
    done = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


@needs_gdal
@pytest.mark.parametrize(
    "source, translate_args, first_lines",
    [pytest.param(*row[1:], id=row[0]) for row in GDAL_WRITTEN],
)
def test_gdal_aaigrid_writes_the_recorded_header_and_the_run_reads_it(
    source, translate_args, first_lines, tmp_path
):
    if isinstance(source, str):
        (tmp_path / "source.asc").write_text(source)
        source_name = "source.asc"
    else:
        run_tool(
            *source,
            "-q",
            "-of",
            "GTiff",
            "-outsize",
            str(NCOLS),
            str(NROWS),
            "-bands",
            "1",
            "-a_srs",
            "EPSG:32633",
            "source.tif",
            cwd=tmp_path,
        )
        source_name = "source.tif"
    case = make_case(tmp_path / "case")
    (case / "dem.asc").unlink()
    run_tool(
        "gdal_translate",
        "-q",
        "-of",
        "AAIGrid",
        *translate_args,
        str(tmp_path / source_name),
        str(case / "dem.asc"),
        cwd=tmp_path,
    )
    written = (case / "dem.asc").read_text()
    assert "".join(written.splitlines(keepends=True)[:6]) == first_lines
    assert (case / "dem.prj").is_file()
    assert inundra.run(str(case)) == 0
    check_output_dimensions(case)


# Both place the grid's north-west corner at (412345.5, 5123576.25): exact in binary, so any
# output that loses digits of the origin shows as a different geoTransform.
GEOREFERENCED_HEADERS = [
    pytest.param(
        "ncols 5\nnrows 4\nxllcorner 412345.5\nyllcorner 5123456.25\ncellsize 30\n"
        "NODATA_value -32768\n",
        id="corner",
    ),
    pytest.param(
        "ncols 5\nnrows 4\nxllcenter 412360.5\nyllcenter 5123471.25\ncellsize 30\n"
        "NODATA_value -32768\n",
        id="centre",
    ),
]
GEO_TRANSFORM = [412345.5, 30.0, 0.0, 5123576.25, 0.0, -30.0]
ELEVATIONS = "101.5 102 -32768 104 105\n99 98.25 97 96 95\n90 -32768 88 87 86.5\n80 81 82 83 84\n"


def georeferenced_case(folder, header, config):
    case = make_case(folder, config=config, dem_text=header + ELEVATIONS)
    (case / "dem.prj").write_bytes(UTM_33N_PRJ.encode())
    return case


def gdalinfo(path):
    return json.loads(run_tool("gdalinfo", "-json", str(path), cwd=path.parent))


@needs_gdal
@pytest.mark.parametrize("header", GEOREFERENCED_HEADERS)
def test_kept_georeference_matches_the_dems_in_every_output_grid(header, tmp_path):
    case = georeferenced_case(
        tmp_path / "kept", header, {"num_steps": 3, "keep_georeference": True}
    )
    plain = georeferenced_case(tmp_path / "plain", header, {"num_steps": 3})
    dem = gdalinfo(case / "dem.asc")
    assert dem["geoTransform"] == GEO_TRANSFORM
    assert "UTM zone 33N" in dem["coordinateSystem"]["wkt"]

    assert inundra.run(str(case)) == 0
    assert inundra.run(str(plain)) == 0
    output = case / "output"
    assert sorted(p.name for p in output.iterdir()) == [
        "h_0.asc",
        "h_0.prj",
        "h_final.asc",
        "h_final.prj",
    ]
    for name in ["h_0", "h_final"]:
        grid = gdalinfo(output / f"{name}.asc")
        assert grid["size"] == [NCOLS, NROWS]
        assert grid["geoTransform"] == dem["geoTransform"]
        assert grid["coordinateSystem"]["wkt"] == dem["coordinateSystem"]["wkt"]
        assert (output / f"{name}.prj").read_bytes() == UTM_33N_PRJ.encode()
        # The georeference changes the header, never the depths.
        assert (
            grid_shape_and_rows(output / f"{name}.asc")[2]
            == grid_shape_and_rows(plain / "output" / f"{name}.asc")[2]
        )


@pytest.mark.parametrize(
    "config",
    [
        {"num_steps": 3},
        {"num_steps": 3, "keep_georeference": False},
    ],
    ids=["key-missing", "false"],
)
def test_without_keep_georeference_the_header_stays_fixed(config, tmp_path):
    case = georeferenced_case(tmp_path / "case", GEOREFERENCED_HEADERS[0].values[0], config)
    assert inundra.run(str(case)) == 0
    names = sorted(p.name for p in (case / "output").iterdir())
    assert names == ["h_0.asc", "h_final.asc"]
    for name in names:
        assert (case / "output" / name).read_text().splitlines()[:6] == FIXED_HEADER


@pytest.mark.parametrize(
    "value",
    ["yes", "true", 1, 0, None, [True]],
    ids=["yes", "true-string", "one", "zero", "null", "list"],
)
def test_keep_georeference_that_is_not_a_boolean_is_refused(value, tmp_path):
    case = georeferenced_case(
        tmp_path / "case",
        GEOREFERENCED_HEADERS[0].values[0],
        {"num_steps": 3, "keep_georeference": value},
    )
    with pytest.raises(Exception) as raised:
        inundra.run(str(case))
    message = str(raised.value)
    assert "config.json" in message and "keep_georeference" in message


@pytest.mark.parametrize(
    "georeference_lines, output_format",
    [
        ("", "asc"),
        # GDAL placed the .asc of this one at (0, 0) and its .flt at (99.9995, 200).
        ("XLLCENTER 100\nYLLCORNER 200\ncellsize 0.001\n", "flt"),
        ("xllcorner 100\nyllcenter 200\ncellsize 0.001\n", "asc"),
    ],
)
def test_keep_georeference_needs_a_dem_that_has_one(tmp_path, georeference_lines, output_format):
    case = make_case(
        tmp_path / "case",
        config={"num_steps": 3, "keep_georeference": True, "output_format": output_format},
        dem_text="ncols 5\nnrows 4\n" + georeference_lines + ELEVATIONS,
    )
    (case / "output").mkdir()
    (case / "output" / "h_final.asc").write_text("the last good result")
    with pytest.raises(ValueError) as raised:
        inundra.run(str(case))
    assert str(raised.value).startswith(f"{case}/dem.asc: keep_georeference needs")
    assert (case / "output" / "h_final.asc").read_text() == "the last good result"


@pytest.mark.parametrize(
    "dem_nodata, written",
    [
        ("0", "-9999"),
        ("5.5", "-9999"),
        ("10", "-9999"),
        ("-32768", "-32768"),
        ("11", "11"),
        ("1e-400", "-9999"),  # too small for a double: the 0 GIS tools read (it used to be refused)
    ],
)
def test_kept_nodata_is_never_a_value_a_depth_can_take(tmp_path, dem_nodata, written):
    # NODATA_value 0 made every dry cell "no data" in a GIS: any value from 0 to 10 can be a
    # depth, and is written as -9999 instead; the corner and cell size stay the DEM's.
    header = (
        "ncols 5\nnrows 4\nxllcorner 412345.5\nyllcorner 5123456.25\ncellsize 30\n"
        f"NODATA_value {dem_nodata}\n"
    )
    case = georeferenced_case(
        tmp_path / "case", header, {"num_steps": 3, "keep_georeference": True}
    )
    assert inundra.run(str(case)) == 0
    for name in ["h_0.asc", "h_final.asc"]:
        assert (case / "output" / name).read_text().splitlines()[2:6] == [
            "xllcorner 412345.5",
            "yllcorner 5123456.25",
            "cellsize 30",
            f"NODATA_value {written}",
        ]
    if shutil.which("gdalinfo"):
        band = gdalinfo(case / "output" / "h_final.asc")["bands"][0]
        assert band["noDataValue"] == float(written)
        assert gdalinfo(case / "output" / "h_final.asc")["geoTransform"] == GEO_TRANSFORM


# Binary grids: the corner and centre forms above, a centre that GDAL places a bit apart in a
# .hdr and in an ASCII grid, and dx/dy, which a .hdr spells xdim/ydim.
BINARY_HEADERS = GEOREFERENCED_HEADERS + [
    pytest.param(
        "ncols 5\nnrows 4\nxllcenter 412360.5\nyllcenter 5123471.3\ncellsize 25.3\n"
        "NODATA_value -32768\n",
        id="centre-placed-apart",
    ),
    pytest.param(
        "NCOLS 5\nNROWS 4\nXLLCENTER 412360.5\nYLLCENTER 5123471.3\nDX 30.1\nDY 25.3\n",
        id="centre-dx-dy-no-nodata",
    ),
    pytest.param(
        "ncols 5\nnrows 4\nxllcorner 500000\nyllcorner 4600020\ndx 30\ndy 25\nNODATA_value 0\n",
        id="corner-dx-dy-nodata-a-depth",
    ),
]


def gdal_copy_of_the_cells(path, folder):
    """The cells as GDAL reads them, written back raw (float32, native order) by GDAL itself."""
    copy = folder / (path.stem + ".raw")
    run_tool("gdal_translate", "-q", "-of", "ENVI", str(path), str(copy), cwd=folder)
    return copy.read_bytes()


@needs_gdal
@pytest.mark.parametrize("header", BINARY_HEADERS)
def test_binary_grids_lie_where_the_ascii_grids_lie_and_gdal_reads_their_bits(header, tmp_path):
    config = {"num_steps": 3, "keep_georeference": True}
    binary = georeferenced_case(tmp_path / "flt", header, {**config, "output_format": "flt"})
    text = georeferenced_case(tmp_path / "asc", header, config)
    assert inundra.run(str(binary)) == 0
    assert inundra.run(str(text)) == 0
    output = binary / "output"
    assert sorted(p.name for p in output.iterdir()) == [
        "h_0.flt",
        "h_0.hdr",
        "h_0.prj",
        "h_final.flt",
        "h_final.hdr",
        "h_final.prj",
    ]
    copies = tmp_path / "copies"
    copies.mkdir()
    for name in ["h_0", "h_final"]:
        grid = gdalinfo(output / f"{name}.flt")
        ascii_grid = gdalinfo(text / "output" / f"{name}.asc")
        assert grid["driverShortName"] == "EHdr"
        assert grid["size"] == [NCOLS, NROWS]
        assert grid["geoTransform"] == ascii_grid["geoTransform"]
        assert grid["coordinateSystem"]["wkt"] == ascii_grid["coordinateSystem"]["wkt"]
        band = grid["bands"][0]
        assert band["type"] == "Float32"
        assert band.get("noDataValue") == ascii_grid["bands"][0].get("noDataValue")
        cells = (output / f"{name}.flt").read_bytes()
        assert gdal_copy_of_the_cells(output / f"{name}.flt", copies) == cells
        # The same depths as the ASCII grid, which holds them to six digits.
        depths = np.frombuffer(cells, dtype="<f4").reshape(NROWS, NCOLS)
        rows = [line.split() for line in (text / "output" / f"{name}.asc").read_text().splitlines()]
        values = [[float(v) for v in row] for row in rows if row[0].lower() not in HEADER_KEYWORDS]
        np.testing.assert_allclose(depths, values, rtol=5e-6, atol=0)


@needs_gdal
def test_binary_grids_without_the_dems_georeference_lie_at_the_origin(tmp_path):
    case = georeferenced_case(
        tmp_path / "case",
        GEOREFERENCED_HEADERS[0].values[0],
        {"num_steps": 3, "output_format": "flt"},
    )
    assert inundra.run(str(case)) == 0
    assert sorted(p.name for p in (case / "output").iterdir()) == [
        "h_0.flt",
        "h_0.hdr",
        "h_final.flt",
        "h_final.hdr",
    ]
    grid = gdalinfo(case / "output" / "h_final.flt")
    assert grid["geoTransform"] == [0.0, 1.0, 0.0, float(NROWS), 0.0, -1.0]
    assert grid["bands"][0]["noDataValue"] == -9999.0
    assert "coordinateSystem" not in grid or not grid["coordinateSystem"].get("wkt")


@pytest.mark.parametrize(
    "value", ["tif", "FLT", 3, None, ["flt"]], ids=["tif", "upper-case", "number", "null", "list"]
)
def test_an_output_format_other_than_asc_or_flt_is_refused(value, tmp_path):
    case = make_case(tmp_path / "case", config={"num_steps": 3, "output_format": value})
    with pytest.raises(ValueError) as raised:
        inundra.run(str(case))
    assert str(raised.value).startswith(
        f'{case}/config.json: output_format must be "asc" or "flt", not '
    )
    assert not (case / "output").exists()
