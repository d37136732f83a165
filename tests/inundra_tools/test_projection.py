"""The .prj rule against the module: a run with keep_georeference copies dem.prj beside its
grids exactly when inundra check says it will, and open_run gives the grids a CRS exactly then."""

import json
import warnings

import pytest
from tools_support import UTM_33N_PRJ, make_case

import inundra_tools
from inundra_tools.case_check import check_case
from inundra_tools.projection import coordinate_system_kind

PROJJSON = json.dumps({"type": "GeographicCRS", "name": "x"})
# dem.prj's bytes, and whether the module takes them for a coordinate system.
PROJECTIONS = [
    (UTM_33N_PRJ.encode(), True),
    (b"\xef\xbb\xbf \r\n" + UTM_33N_PRJ.encode(), True),  # a byte order mark, white space
    (b"projcs (" + UTM_33N_PRJ.encode()[7:], True),  # any case, either bracket
    (b"PROJCS\x0c" + UTM_33N_PRJ.encode()[6:], False),  # a control character
    (b"PROJCSX" + UTM_33N_PRJ.encode()[6:], False),
    (b"hello", False),
    (b"", False),
    (PROJJSON.encode(), True),
    (b' {"type": "ProjectedCRS"}\n', True),
    (b'{"type": "ProjectedCRS"} trailing', False),  # a whole JSON text, nothing after it
    (b'{"type": "ProjectedCRS", "x": NaN}', False),
    (b'{"type": "ProjectedCRS", "x": "\\ud800"}', False),
    (b'{"type": "Datum"}', False),
    (b'{"type": "ProjectedCRS", "x": ' + b"[" * 5000 + b"]" * 5000 + b"}", True),
]


@pytest.mark.parametrize("text, copied", PROJECTIONS, ids=[f"{i}" for i in range(len(PROJECTIONS))])
def test_a_projection_is_taken_as_the_module_takes_it(text, copied, tmp_path, capfd):
    inundra = pytest.importorskip("inundra")
    case = make_case(
        tmp_path / "case", ncols=2, nrows=2, config={"num_steps": 1, "keep_georeference": True}
    )
    (case / "dem.prj").write_bytes(text)
    assert inundra.run(str(case)) == 0
    capfd.readouterr()
    assert (case / "output" / "h_final.prj").exists() is copied
    assert (coordinate_system_kind(text) is not None) is copied
    codes = [problem.code for problem in check_case(case)]
    assert codes == ([] if copied else ["projection-not-copied"])
    pytest.importorskip("xarray", reason="xarray is not installed (inundra[xarray])")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a PROJJSON of no real CRS cannot become WKT
        run = inundra_tools.open_run(case)
    if not copied or coordinate_system_kind(text) == "wkt":
        assert ("spatial_ref" in run.coords) is copied


def test_a_projjson_crs_becomes_wkt_for_crs_wkt(tmp_path, capfd):
    inundra = pytest.importorskip("inundra")
    pyproj = pytest.importorskip("pyproj")
    pytest.importorskip("xarray", reason="xarray is not installed (inundra[xarray])")
    case = make_case(
        tmp_path / "case", ncols=2, nrows=2, config={"num_steps": 1, "keep_georeference": True}
    )
    utm = pyproj.CRS.from_wkt(UTM_33N_PRJ)
    (case / "dem.prj").write_text(utm.to_json())
    assert inundra.run(str(case)) == 0
    capfd.readouterr()
    wkt = inundra_tools.open_run(case).spatial_ref.attrs["crs_wkt"]
    assert pyproj.CRS.from_wkt(wkt) == utm
