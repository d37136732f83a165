"""inundra_tools.read_grid: ASCII and float grids, their headers, and what it refuses."""

import json
import pathlib
import re
import shutil
import subprocess

import numpy as np
import pytest
from tools_support import make_case, run_python, write_asc, write_flt

import inundra_tools
from inundra_tools.grids import read_asc_header, read_flt_header, read_header

# Values whose float32 bits a text round trip must keep: zero, a subnormal, the seed depth,
# a negative and values of many digits.
VALUES = np.array([[0.0, 1e-45, 10.0], [-2.5, 0.1, 3.4028235e38]], dtype=np.float32)


@pytest.mark.parametrize(
    "layout",
    [
        "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1.0\nNODATA_value -9999\n",
        "NROWS 2\nNCOLS 3\nXLLCENTER 0.5\nYLLCENTER 0.5\nDX 2\nDY 3\n",  # upper case, no NODATA
        "nrows 2\nncols 3\n\nxllcorner 0\nyllcorner 0\ncellsize 1\n",  # a blank line inside
        "ncols 3\r\nnrows 2\r\nxllcorner 0\r\nyllcorner 0\r\ncellsize 1\r\nnodata_value 0\r\n",
    ],
    ids=["fixed-header", "upper-case-centres-dx-dy", "blank-line", "crlf"],
)
def test_asc_header_layouts(layout, tmp_path):
    end = "\r\n" if "\r\n" in layout else "\n"
    rows = end.join(" ".join(repr(float(v)) for v in row) for row in VALUES) + end
    path = tmp_path / "grid.asc"
    path.write_bytes((layout + rows).encode())
    grid = inundra_tools.read_grid(path)
    assert grid.dtype == np.float32 and grid.shape == (2, 3)
    assert grid.tobytes() == VALUES.tobytes()


@pytest.mark.parametrize(
    "layout",
    [
        "{0} {1} {2}\n{3} {4} {5}\n",  # a row a line, as runs and GDAL write them
        " {0} {1} {2}\n {3} {4} {5}\n",  # GDAL's leading blank
        "{0}\t{1} {2} \n\n{3}  {4} {5}",  # tabs, trailing blanks, a blank line, no last end
        "{0} {1}\n{2} {3}\n{4} {5}\n",  # rows wrapped at another width
        "{0} {1} {2} {3} {4} {5}\n",  # all on one line
    ],
    ids=["row-a-line", "leading-blank", "blanks", "wrapped", "one-line"],
)
def test_asc_value_layouts(layout, tmp_path):
    path = tmp_path / "grid.asc"
    values = [repr(float(v)) for v in VALUES.ravel()]
    path.write_text("ncols 3\nnrows 2\ncellsize 1\n" + layout.format(*values))
    assert inundra_tools.read_grid(path).tobytes() == VALUES.tobytes()


def test_asc_values_of_a_real_run_read_as_the_text_says(tmp_path):
    inundra = pytest.importorskip("inundra")
    case = make_case(tmp_path / "case", ncols=7, nrows=4, config={"num_steps": 60})
    assert inundra.run(str(case)) == 0
    for name in ["h_0.asc", "h_500.asc", "h_final.asc"]:
        path = case / "output" / name
        words = path.read_text().split()
        expected = np.array([float(word) for word in words[12:]], dtype=np.float32)
        grid = inundra_tools.read_grid(str(path))
        assert grid.shape == (4, 7)
        assert grid.tobytes() == expected.reshape(4, 7).tobytes()


@pytest.mark.parametrize("byteorder", ["LSBFIRST", "lsbfirst", "I", "MSBFIRST", "M", None])
def test_flt_in_either_byte_order(byteorder, tmp_path):
    path = write_flt(tmp_path / "h_0.flt", VALUES, byteorder=byteorder)
    grid = inundra_tools.read_grid(path)
    assert grid.dtype == np.float32 and grid.dtype.isnative and grid.shape == (2, 3)
    assert grid.tobytes() == VALUES.tobytes()


def test_writing_to_a_flt_array_leaves_the_file(tmp_path):
    path = write_flt(tmp_path / "h_0.flt", VALUES)
    before = path.read_bytes()
    grid = inundra_tools.read_grid(str(path).encode())
    grid[0, 0] = 99.0
    assert path.read_bytes() == before
    assert inundra_tools.read_grid(path)[0, 0] == 0.0


def test_a_flt_array_keeps_its_values_whatever_happens_to_the_file(tmp_path):
    # In a process of its own: an array mapped from the file died with SIGBUS once it shrank.
    path = write_flt(tmp_path / "h_final.flt", np.full((100, 100), 0.001))
    code = (
        "import os, sys, numpy, inundra_tools\n"
        "grid = inundra_tools.read_grid(sys.argv[1])\n"
        "with open(sys.argv[1], 'r+b') as rewritten:\n"
        "    numpy.full(grid.shape, 400, dtype=numpy.float32).tofile(rewritten)\n"
        "after_rewrite = float(grid.sum(dtype=numpy.float64))\n"
        "os.truncate(sys.argv[1], 0)\n"
        "print(after_rewrite, float(grid.sum(dtype=numpy.float64)))\n"
    )
    shown = run_python(code, path)
    assert shown.returncode == 0, shown.stderr
    expected = float(np.float32(0.001)) * 10000
    assert [round(float(word), 6) for word in shown.stdout.split()] == [round(expected, 6)] * 2


@pytest.mark.parametrize(
    "placement, x, y",
    [
        ("xllcorner 100\nyllcorner 200\ncellsize 10\n", [105.0, 115.0, 125.0], [215.0, 205.0]),
        ("XllCenter 100\nYllCenter 200\nCellSize 10\n", [100.0, 110.0, 120.0], [210.0, 200.0]),
        ("xllcorner -3\nyllcenter 7\ndx 2\ndy 0.5\n", [-2.0, 0.0, 2.0], [7.5, 7.0]),
    ],
    ids=["corner", "centre-mixed-case", "corner-x-centre-y-dx-dy"],
)
@pytest.mark.parametrize("kind", ["asc", "flt"])
def test_cell_centres_from_the_header(placement, x, y, kind, tmp_path):
    if kind == "asc":
        header = read_asc_header(str(write_asc(tmp_path / "g.asc", VALUES, placement)))
    else:
        write_flt(tmp_path / "g.flt", VALUES, placement)
        header = read_flt_header(str(tmp_path / "g.hdr"))
    assert header.x_centres().tolist() == x
    assert header.y_centres().tolist() == y


ASC_BAD = [
    ("nrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3\n4 5 6\n", "the header has no ncols"),
    ("ncols 3\nnrows 0\ncellsize 1\n", "nrows '0' is not a whole number above 0"),
    ("ncols 3.5\nnrows 2\ncellsize 1\n", "ncols '3.5' is not a whole number above 0"),
    ("ncols 3\nnrows 2\nncols 3\n", "the header has ncols twice"),
    (
        "ncols 3\nnrows 2\ncellsize 1 2\n",
        "header line 'cellsize 1 2' is not a keyword and one value",
    ),
    ("ncols 3\nnrows 2\ncellsize -1\n1 2 3 4 5 6\n", "cellsize -1 is not above 0"),
    ("ncols 3\nnrows 2\ncellsize nan\n", "cellsize 'nan' is not a number"),
    (
        "ncols 3\nnrows 2\nNODATA_value 1e400\n1 2 3\n4 5 6\n",
        "nodata_value '1e400' is not a number",
    ),
    (
        "ncols 3\nnrows " + "7" * 5000 + "\n1 2 3\n4 5 6\n",
        "nrows '" + "7" * 40 + "...' is beyond 2147483647",
    ),
    ("ncols 3\nnrows 2\nxllcorner 0\nxllcenter 0\n", "the header has both xllcorner and xllcenter"),
    ("ncols 3\nnrows 2\ndx 1\n1 2 3 4 5 6\n", "the header has one of dx and dy without the other"),
    ("ncols 3\nnrows 2\ncellsize 1\n1 2 3\n4 5\n", "only 5 values for ncols 3 x nrows 2 = 6 cells"),
    (
        "ncols 3\nnrows 2\ncellsize 1\n1 2 3\n4 5 6 7\n",
        "more: 7 values for ncols 3 x nrows 2 = 6 cells",
    ),
    ("ncols 3\nnrows 2\ncellsize 1\n", "only 0 values for ncols 3 x nrows 2 = 6 cells"),
    (
        "ncols 3\nnrows 2\ncellsize 1\n1 2 3\n4 x5 6\n",
        "value 5 (row 2, column 2) 'x5' is not a number",
    ),
    (
        "ncols 3\nnrows 2\ncellsize 1\n1 2 3\n4 5 6_0\n",
        "value 6 (row 2, column 3) '6_0' is not a number",
    ),
]


@pytest.mark.parametrize(
    "text, problem",
    ASC_BAD,
    ids=[
        "no-ncols",
        "no-rows",
        "fraction",
        "twice",
        "two-values",
        "negative-cellsize",
        "nan",
        "nodata-beyond-a-double",
        "5000-digits",
        "corner-and-centre",
        "dx-alone",
        "too-few",
        "too-many",
        "no-values",
        "word",
        "underscore",
    ],
)
def test_asc_refusals_name_the_file_and_the_problem(text, problem, tmp_path):
    path = tmp_path / "grid.asc"
    path.write_text(text)
    with pytest.raises(inundra_tools.GridFileError, match=f"^{re.escape(f'{path}: {problem}')}$"):
        inundra_tools.read_grid(path)


FLT_BAD = [
    (
        "ncols 3\nnrows 2\ncellsize 1\nbyteorder VAX\n",
        "hdr",
        "byteorder 'VAX' is neither LSBFIRST nor MSBFIRST",
    ),
    (
        "ncols 3\nnrows 2\ncellsize 1\nnbits 16\n",
        "hdr",
        "nbits '16': only one band of 32-bit floats is read",
    ),
    (
        "ncols 3\nnrows 2\ncellsize 1\npixeltype signedint\n",
        "hdr",
        "pixeltype 'signedint': only one band of 32-bit floats is read",
    ),
    ("ncols 3\nnrows 2\ncellsize 1\nskipbytes 8\n", "hdr", "unknown header keyword 'skipbytes'"),
    (
        "ncols 3\nnrows 2\nbyteorder LSBFIRST\nBYTEORDER MSBFIRST\n",
        "hdr",
        "the header has byteorder twice",
    ),
    (
        "ncols 3\nnrows 2\nbyteorder\n",
        "hdr",
        "header line 'byteorder' is not a keyword and one value",
    ),
    ("nrows 2\ncellsize 1\n", "hdr", "the header has no ncols"),
    ("ncols 3\nnrows 2\ndx 1\ndy 1\nXDIM 1\nydim 1\n", "hdr", "the header has both dx and xdim"),
    (
        "ncols 4\nnrows 2\ncellsize 1\n",
        "flt",
        "24 bytes, but ncols 4 x nrows 2 float32 cells ({hdr}) take 32",
    ),
    (
        "ncols 2\nnrows 2\ncellsize 1\n",
        "flt",
        "24 bytes, but ncols 2 x nrows 2 float32 cells ({hdr}) take 16",
    ),
]


@pytest.mark.parametrize(
    "header, named, problem",
    FLT_BAD,
    ids=[
        "byteorder",
        "nbits",
        "pixeltype",
        "unknown-keyword",
        "byteorder-twice",
        "no-value",
        "no-ncols",
        "dx-and-xdim",
        "too-short",
        "too-long",
    ],
)
def test_flt_refusals_name_the_file_and_the_problem(header, named, problem, tmp_path):
    path = write_flt(tmp_path / "h_0.flt", VALUES)
    hdr = path.with_suffix(".hdr")
    hdr.write_text(header)
    named_path = hdr if named == "hdr" else path
    message = f"{named_path}: {problem.format(hdr=hdr)}"
    with pytest.raises(inundra_tools.GridFileError, match=f"^{re.escape(message)}$"):
        inundra_tools.read_grid(path)


@pytest.mark.parametrize("missing", ["hdr", "flt"])
def test_a_flt_or_hdr_without_the_other_names_both(missing, tmp_path):
    path = write_flt(tmp_path / "h_0.flt", VALUES)
    hdr = path.with_suffix(".hdr")
    (hdr if missing == "hdr" else path).unlink()
    problem = (
        f"its header {hdr} is missing" if missing == "hdr" else f"missing beside its header {hdr}"
    )
    with pytest.raises(inundra_tools.GridFileError, match=f"^{re.escape(f'{path}: {problem}')}$"):
        inundra_tools.read_grid(path)


def test_a_grid_file_missing_or_of_another_kind(tmp_path):
    for path in (tmp_path / "h_0.flt", tmp_path / "h_0.asc"):
        with pytest.raises(FileNotFoundError, match=re.escape(str(path))):
            inundra_tools.read_grid(path)
    other = pathlib.Path(tmp_path / "h_0.tif")
    other.write_bytes(b"II*\0")
    with pytest.raises(inundra_tools.GridFileError, match=re.escape(f"{other}: not a grid file")):
        inundra_tools.read_grid(other)


def test_an_asc_header_that_does_not_end_within_64_kib_is_refused(tmp_path):
    # As the module reads a DEM's: the header alone is read, in bounded memory.
    path = tmp_path / "h_0.asc"
    path.write_bytes(b"ncols 3\nnrows 2\nxllcorner " + b"0" * (1 << 20))
    problem = (
        f"{path}: the header does not end within the first 65536 bytes; is this an ASCII grid file?"
    )
    with pytest.raises(inundra_tools.GridFileError, match=f"^{re.escape(problem)}$"):
        read_header(path)


@pytest.mark.parametrize(
    "dimensions",
    ["ncols 200000000\nnrows 1", "ncols 2000000000\nnrows 2000000000", "ncols 3\nnrows 2"],
    ids=["200-million", "4e18-cells", "6-cells"],
)
def test_a_tiny_asc_claiming_a_huge_grid_is_refused_before_anything_is_made(dimensions, tmp_path):
    # 80 bytes or so: the coordinates of such a grid alone took 3.1 GB before it was refused.
    case = tmp_path / "case"
    (case / "output").mkdir(parents=True)
    path = case / "output" / "h_0.asc"
    path.write_text(f"{dimensions}\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3 4 5\n")
    ncols, nrows = (int(line.split()[1]) for line in dimensions.splitlines())
    problem = (
        f"{path}: 10 bytes after the header cannot hold ncols {ncols} x nrows {nrows} = "
        f"{ncols * nrows} values"
    )
    with pytest.raises(inundra_tools.GridFileError, match=f"^{re.escape(problem)}$"):
        read_header(path)
    pytest.importorskip("xarray")
    with pytest.raises(inundra_tools.GridFileError, match=f"^{re.escape(problem)}$"):
        inundra_tools.open_run(case)


@pytest.mark.skipif(shutil.which("gdal_translate") is None, reason="GDAL's tools missing")
@pytest.mark.parametrize(
    ("placement", "byteorder"),
    [
        ("xllcorner 500000\nyllcorner 4600000\ncellsize 30\nNODATA_value -9999\n", "LSBFIRST"),
        ("XLLCENTER 100.5\nYLLCENTER 200\nCELLSIZE 2\n", "MSBFIRST"),
        ("xllcorner -3\nyllcorner 7\nxdim 2\nYDIM 0.5\n", "LSBFIRST"),
    ],
    ids=["corner-lsb", "centre-msb", "xdim-ydim"],
)
def test_flt_reads_as_gdal_reads_it(placement, byteorder, tmp_path):
    values = np.random.default_rng(3).random((5, 7), dtype=np.float32) * 10
    path = write_flt(tmp_path / "h_0.flt", values, placement, byteorder)
    # GDAL's ASCII grid keeps every float32's bits (it writes up to 20 digits).
    copy = tmp_path / "gdal.asc"
    subprocess.run(["gdal_translate", "-q", "-of", "AAIGrid", str(path), str(copy)], check=True)
    assert inundra_tools.read_grid(path).tobytes() == inundra_tools.read_grid(copy).tobytes()
    shown = subprocess.run(
        ["gdalinfo", "-json", str(path)], check=True, capture_output=True, text=True
    )
    left, dx, _, top, _, dy = json.loads(shown.stdout)["geoTransform"]
    header = read_flt_header(str(path.with_suffix(".hdr")))
    assert header.x_centres().tolist() == [left + (i + 0.5) * dx for i in range(7)]
    assert header.y_centres().tolist() == [top + (j + 0.5) * dy for j in range(5)]
