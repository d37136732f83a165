"""inundra_tools.check_case and `inundra check`: every row of the table is both checked and run
by the real module, so that the check's errors are exactly the cases the module refuses and its
warnings include every warning the module prints."""

import json
import os
import subprocess
import sys

import pytest
from tools_support import UTM_33N_PRJ, make_case, run_command

from inundra_tools import config_check
from inundra_tools.case_check import check_case

PLAIN_DEM = (
    "ncols 5\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n"
    + "1 1 1 1 1\n" * 5
)


def dem(header_lines):
    """A 5 x 5 DEM with ncols, nrows and then `header_lines`."""
    return "ncols 5\nnrows 5\n" + header_lines + "1 1 1 1 1\n" * 5


GEO = {"keep_georeference": True}
# The warnings the module prints itself; the others (truncated steps, no projection) are the
# check's own: the module runs those cases without a word.
MODULE_WARNINGS = {"unknown-key", "projection-not-copied"}

INERTIAL = {"model": "inertial", "duration_s": 1, "manning": 0.03}
CORNER = "xllcorner 0\nyllcorner 0\n"
GRID = "n.asc"  # a grid file a row's config names; GRID_FILES gives its text
GEOGRAPHIC_PRJ = 'GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]]]'
HOLE_DEM = PLAIN_DEM.replace("1 1 1 1 1\n", "1 -9999 1 1 1\n", 1)  # col 1 of the north row
SCHEDULES = {
    "sources": [{"x": 2.5, "y": 2.5, "discharge_m3s": [[0, 0], [10, 1]]}],
    "rain_mm_per_hour": [[0, 1], [5, 0]],
    "boundaries": {"west": "open", "east": {"level_m": 1.5}, "north": {"depth_m": [[0, 0.1]]}},
    "output_interval_s": 0.5,
    "alpha": 1,
    "theta": 0.5,
}
DROP = object()


def over_inertial(keys):
    """INERTIAL with `keys` given, those of DROP left out."""
    return {key: value for key, value in {**INERTIAL, **keys}.items() if value is not DROP}


# name, keys over INERTIAL, dem.asc, dem.prj, the codes expected
INERTIAL_CASES = [
    ("plain", {}, PLAIN_DEM, None, []),
    ("schedules, sources, boundaries", SCHEDULES, PLAIN_DEM, None, []),
    (
        "bad values",
        {"duration_s": -5, "manning": "../x", "theta": 0.1, "sources": 5},
        PLAIN_DEM,
        None,
        ["wrong-value"] * 4,
    ),
    (
        "no duration, no manning",
        {"duration_s": DROP, "manning": DROP},
        PLAIN_DEM,
        None,
        ["missing-key"] * 2,
    ),
    (
        "times not increasing",
        {"rain_mm_per_hour": [[5, 1], [5, 2]]},
        PLAIN_DEM,
        None,
        ["wrong-value"],
    ),
    (
        "negative discharge",
        {"sources": [{"x": 1, "y": 1, "discharge_m3s": -1}]},
        PLAIN_DEM,
        None,
        ["wrong-value"],
    ),
    ("source without discharge", {"sources": [{"x": 1, "y": 1}]}, PLAIN_DEM, None, ["wrong-value"]),
    (
        "source with z",
        {"sources": [{"x": 1, "y": 1, "discharge_m3s": 1, "z": 0}]},
        PLAIN_DEM,
        None,
        ["wrong-value"],
    ),
    ("no such edge", {"boundaries": {"up": "open"}}, PLAIN_DEM, None, ["wrong-value"]),
    ("edge a wall", {"boundaries": {"west": "wall"}}, PLAIN_DEM, None, ["wrong-value"]),
    (
        "negative edge depth",
        {"boundaries": {"west": {"depth_m": -1}}},
        PLAIN_DEM,
        None,
        ["wrong-value"],
    ),
    ("alpha 2", {"alpha": 2}, PLAIN_DEM, None, ["wrong-value"]),
    ("alpha 0", {"alpha": 0}, PLAIN_DEM, None, ["wrong-value"]),
    ("interval true", {"output_interval_s": True}, PLAIN_DEM, None, ["wrong-value"]),
    (
        "a million grids",
        {"duration_s": 1e6, "output_interval_s": 0.5},
        PLAIN_DEM,
        None,
        ["wrong-value"],
    ),
    ("initial depth a path", {"initial_depth": "a/n.asc"}, PLAIN_DEM, None, ["wrong-value"]),
    (
        "nan cell",
        {},
        PLAIN_DEM.replace("1 1 1 1 1\n", "1 nan 1 1 1\n", 1),
        None,
        ["inertial-input"],
    ),
    ("too few cells", {}, PLAIN_DEM[:-4], None, ["inertial-input"]),
    ("too many cells", {}, PLAIN_DEM + "1\n", None, ["inertial-input"]),
    (
        "cell beyond float32",
        {},
        PLAIN_DEM.replace("1 1 1 1 1\n", "1 4e38 1 1 1\n", 1),
        None,
        ["inertial-input"],
    ),
    (
        "cell below the smallest double",
        {},
        PLAIN_DEM.replace("1 1 1 1 1\n", "1 1e-400 1 1 1\n", 1),
        None,
        ["inertial-input"],
    ),
    (
        "plain, subnormal and exponent cells",
        {},
        PLAIN_DEM.replace("1 1 1 1 1\n", "0.0 1e-40 -0 .5 5.E+1\n", 1),
        None,
        [],
    ),
    (
        "signed and subnormal cells",
        {},
        PLAIN_DEM.replace("1 1 1 1 1\n", "+1 1e-40 -0 .5 5.\n", 1),
        None,
        [],
    ),
    ("positional header", {}, "a 5\nb 5\n" + "1 1 1 1 1\n" * 5, None, ["inertial-input"]),
    ("dx not dy", {}, dem(CORNER + "dx 1\ndy 2\n"), None, ["inertial-input"]),
    ("dx is dy", {}, dem(CORNER + "dx 2\ndy 2\n"), None, []),
    ("no cellsize", {}, dem(CORNER), None, ["inertial-input"]),
    ("nan corner", {}, dem("xllcorner nan\nyllcorner 0\ncellsize 1\n"), None, ["inertial-input"]),
    ("nan nodata", {}, PLAIN_DEM.replace("-9999", "nan"), None, []),
    ("nan cells under a nan nodata", {}, HOLE_DEM.replace("-9999", "nan"), None, []),
    (
        "source on a nan NODATA cell",
        {"sources": [{"x": 1.5, "y": 4.5, "discharge_m3s": 1}]},
        HOLE_DEM.replace("-9999", "nan"),
        None,
        ["inertial-input"],
    ),
    (
        "elevation past 1e5",
        {},
        PLAIN_DEM.replace("1 1 1 1 1\n", "1 200000 1 1 1\n", 1),
        None,
        ["inertial-input"],
    ),
    ("elevation past 1e5 on NODATA", {}, HOLE_DEM.replace("-9999", "-200000"), None, []),
    ("manning 2", {"manning": 2}, PLAIN_DEM, None, ["wrong-value"]),
    ("rain 20000", {"rain_mm_per_hour": 20000}, PLAIN_DEM, None, ["wrong-value"]),
    (
        "discharge 1e8",
        {"sources": [{"x": 1, "y": 1, "discharge_m3s": [[0, 1e8]]}]},
        PLAIN_DEM,
        None,
        ["wrong-value"],
    ),
    ("level 2e5", {"boundaries": {"west": {"level_m": -2e5}}}, PLAIN_DEM, None, ["wrong-value"]),
    (
        "edge depth 3e4",
        {"boundaries": {"west": {"depth_m": 3e4}}},
        PLAIN_DEM,
        None,
        ["wrong-value"],
    ),
    ("manning grid of 2", {"manning": "rough.asc"}, PLAIN_DEM, None, ["inertial-input"]),
    ("initial depth 30000", {"initial_depth": "deep.asc"}, PLAIN_DEM, None, ["inertial-input"]),
    ("geographic", {}, PLAIN_DEM, GEOGRAPHIC_PRJ, ["inertial-input"]),
    ("geographic PROJJSON", {}, PLAIN_DEM, '{"type": "GeographicCRS"}', ["inertial-input"]),
    (
        "geographic, spaced",
        {},
        PLAIN_DEM,
        GEOGRAPHIC_PRJ.replace("GEOGCS[", "geogcs ["),
        ["inertial-input"],
    ),
    (
        "bound geographic",
        {},
        PLAIN_DEM,
        f"BOUNDCRS[SOURCECRS[{GEOGRAPHIC_PRJ}]]",
        ["inertial-input"],
    ),
    (
        "compound geographic",
        {},
        PLAIN_DEM,
        f'COMPD_CS["a ""b""", {GEOGRAPHIC_PRJ}]',
        ["inertial-input"],
    ),
    (
        "projected PROJJSON, base first",
        {},
        PLAIN_DEM,
        '{"base_crs": {"type": "GeographicCRS"}, "type": "ProjectedCRS"}',
        [],
    ),
    ("projected", {}, PLAIN_DEM, UTM_33N_PRJ, []),
    ("manning grid", {"manning": GRID}, PLAIN_DEM, None, []),
    ("manning grid missing", {"manning": "none.asc"}, PLAIN_DEM, None, ["inertial-input"]),
    ("initial depth grid", {"initial_depth": GRID}, PLAIN_DEM, None, []),
    ("manning grid of 0", {"manning": "zero.asc"}, PLAIN_DEM, None, ["inertial-input"]),
    ("manning grid off the DEM's", {"manning": "coarse.asc"}, PLAIN_DEM, None, ["inertial-input"]),
    ("initial depth below 0", {"initial_depth": "below.asc"}, PLAIN_DEM, None, ["inertial-input"]),
    ("grid NODATA in the domain", {"manning": "holes.asc"}, PLAIN_DEM, None, ["inertial-input"]),
    ("grid NODATA outside it", {"manning": "holes.asc"}, HOLE_DEM, None, []),
    (
        "source outside",
        {"sources": [{"x": 5, "y": 2, "discharge_m3s": 1}]},
        PLAIN_DEM,
        None,
        ["inertial-input"],
    ),
    (
        "source on NODATA",
        {"sources": [{"x": 1.5, "y": 4.5, "discharge_m3s": 1}]},
        HOLE_DEM,
        None,
        ["inertial-input"],
    ),
    (
        "source on a centre's corner",
        {"sources": [{"x": 0, "y": 0, "discharge_m3s": 1}]},
        dem("xllcenter 0.5\nyllcenter 0.5\ncellsize 1\n"),
        None,
        [],
    ),
    (
        "source, no corner",
        {"sources": [{"x": 1, "y": 1, "discharge_m3s": 1}]},
        dem("cellsize 1\n"),
        None,
        ["inertial-input"],
    ),
]
GRID_HEADER = PLAIN_DEM[: PLAIN_DEM.index("1 1")]
GRID_FILES = {
    GRID: GRID_HEADER + "0.03 0.03 0.03 0.03 0.03\n" * 5,
    "zero.asc": GRID_HEADER + "0.03 0 0.03 0.03 0.03\n" + "0.03 0.03 0.03 0.03 0.03\n" * 4,
    "coarse.asc": GRID_HEADER.replace("cellsize 1", "cellsize 2")
    + "0.03 0.03 0.03 0.03 0.03\n" * 5,
    "below.asc": GRID_HEADER + "0 0 0 0 -1\n" * 5,
    "holes.asc": GRID_HEADER + "1 -9999 1 1 1\n" + "1 1 1 1 1\n" * 4,
    "rough.asc": GRID_HEADER + "0.03 2 0.03 0.03 0.03\n" + "0.03 0.03 0.03 0.03 0.03\n" * 4,
    "deep.asc": GRID_HEADER + "0 0 30000 0 0\n" * 5,
}

# id, config.json (a dict or its text), dem.asc (text or bytes), dem.prj, the codes expected
CASES = [
    ("plain", {"num_steps": 3}, PLAIN_DEM, None, []),
    ("empty object", {}, PLAIN_DEM, None, []),
    (
        "typos",
        {"num_step": 5, "snapshot_intervall": 2},
        PLAIN_DEM,
        None,
        ["unknown-key", "unknown-key"],
    ),
    ("model key", {"model": "diffusion", "num_steps": 2}, PLAIN_DEM, None, []),
    ("fraction of steps", {"num_steps": 2.5}, PLAIN_DEM, None, ["truncated-steps"]),
    ("whole float steps", {"num_steps": 2.0}, PLAIN_DEM, None, []),
    ("negative fraction", {"num_steps": -0.5}, PLAIN_DEM, None, ["truncated-steps", "no-steps"]),
    ("boolean steps", {"num_steps": True}, PLAIN_DEM, None, ["steps-from-boolean"]),
    ("string steps", {"num_steps": "5"}, PLAIN_DEM, None, ["wrong-type"]),
    ("null steps", {"num_steps": None}, PLAIN_DEM, None, ["wrong-type"]),
    ("steps past 32 bits", {"num_steps": 2147483648}, PLAIN_DEM, None, ["out-of-range"]),
    ("float steps past 32 bits", {"num_steps": 3e9}, PLAIN_DEM, None, ["out-of-range"]),
    ("lowest steps", {"num_steps": -2147483648}, PLAIN_DEM, None, ["no-steps"]),
    ("georeference yes", {"keep_georeference": "yes"}, PLAIN_DEM, None, ["wrong-type"]),
    ("georeference 1", {"keep_georeference": 1}, PLAIN_DEM, None, ["wrong-type"]),
    ("format tif", {"output_format": "tif"}, PLAIN_DEM, None, ["wrong-value"]),
    ("format null", {"output_format": None}, PLAIN_DEM, None, ["wrong-value"]),
    ("format flt", {"output_format": "flt", "num_steps": 1}, PLAIN_DEM, None, []),
    ("interval -1", {"snapshot_interval": -1}, PLAIN_DEM, None, ["wrong-value"]),
    ("interval 2.5", {"snapshot_interval": 2.5}, PLAIN_DEM, None, ["wrong-value"]),
    ("interval true", {"snapshot_interval": True}, PLAIN_DEM, None, ["wrong-value"]),
    ("interval 10.0", {"snapshot_interval": 10.0}, PLAIN_DEM, None, []),
    ("interval 1e300", {"num_steps": 2, "snapshot_interval": 1e300}, PLAIN_DEM, None, []),
    ("flood maps", {"num_steps": 2, "flood_maps": {"threshold_m": 0.01}}, PLAIN_DEM, None, []),
    ("flood maps 0.01", {"flood_maps": 0.01}, PLAIN_DEM, None, ["wrong-type"]),
    ("threshold -1", {"flood_maps": {"threshold_m": -1}}, PLAIN_DEM, None, ["wrong-value"]),
    ("no threshold", {"flood_maps": {"depth": 1}}, PLAIN_DEM, None, ["wrong-value"]),
    (
        "a gauge",
        {"num_steps": 2, "gauges": [{"name": "a", "row": 1, "col": 2}]},
        PLAIN_DEM,
        None,
        [],
    ),
    ("gauges not a list", {"gauges": {"name": "a"}}, PLAIN_DEM, None, ["wrong-type"]),
    (
        "a gauge twice",
        {"gauges": [{"name": "a", "row": 1, "col": 2}, {"name": "a", "x": 1, "y": 1}]},
        PLAIN_DEM,
        None,
        ["wrong-value"],
    ),
    ("a gauge nowhere", {"gauges": [{"name": "a"}]}, PLAIN_DEM, None, ["wrong-value"]),
    (
        "a gauge named step",
        {"gauges": [{"name": "step", "row": 0, "col": 0}]},
        PLAIN_DEM,
        None,
        ["wrong-value"],
    ),
    (
        "a gauge named time_s",  # only the inertial model's gauges.csv has that column
        {"num_steps": 1, "gauges": [{"name": "time_s", "row": 0, "col": 0}]},
        PLAIN_DEM,
        None,
        [],
    ),
    ("gauge interval 0", {"gauge_interval": 0}, PLAIN_DEM, None, ["wrong-value"]),
    # The largest the module takes: a 64-bit count, and a float below 9e18.
    ("gauge interval 2^63 - 1", {"gauge_interval": 2**63 - 1}, PLAIN_DEM, None, []),
    ("gauge interval 2^63", {"gauge_interval": 2**63}, PLAIN_DEM, None, ["wrong-value"]),
    ("gauge interval 9.2e18", {"gauge_interval": 9.2e18}, PLAIN_DEM, None, ["wrong-value"]),
    *(
        (f"gauge {name}", {"num_steps": 1, "gauges": [{"name": "a", **at}]}, dem_text, None, codes)
        for name, at, dem_text, codes in [
            ("past the last row", {"row": 5, "col": 0}, PLAIN_DEM, ["gauge-outside"]),
            ("east of the grid", {"x": 5, "y": 1}, PLAIN_DEM, ["gauge-outside"]),
            ("by x, no corner", {"x": 1, "y": 1}, dem("cellsize 1\n"), ["gauge-outside"]),
            (
                "by x at centres",
                {"x": 0, "y": 0},
                dem("xllcenter 0.5\nyllcenter 0.5\ndx 1\ndy 2\n"),
                [],
            ),
            ("on NODATA", {"row": 0, "col": 1}, HOLE_DEM, ["gauge-on-nodata"]),
            ("on NODATA by x", {"x": 1.5, "y": 4.5}, HOLE_DEM, ["gauge-on-nodata"]),
            ("beside NODATA", {"row": 0, "col": 2}, HOLE_DEM, []),
        ]
    ),
    *(
        (
            f"inertial {name}",
            {"model": "inertial", "duration_s": 1, "manning": 0.03, **keys},
            dem_text,
            None,
            codes,
        )
        for name, keys, dem_text, codes in [
            ("flood maps", {"flood_maps": {"threshold_m": 0.01}}, PLAIN_DEM, []),
            ("threshold -1", {"flood_maps": {"threshold_m": -1}}, PLAIN_DEM, ["wrong-value"]),
            (
                "a gauge each 2 steps",
                {"gauges": [{"name": "a", "row": 1, "col": 2}], "gauge_interval": 2},
                PLAIN_DEM,
                [],
            ),
            ("gauge interval 0", {"gauge_interval": 0}, PLAIN_DEM, ["wrong-value"]),
            ("gauge interval 1e19", {"gauge_interval": 1e19}, PLAIN_DEM, ["wrong-value"]),
            (
                "gauge named time_s",
                {"gauges": [{"name": "time_s", "x": 1, "y": 1}]},
                PLAIN_DEM,
                ["wrong-value"],
            ),
            (
                "gauge past the last row",
                {"gauges": [{"name": "a", "row": 5, "col": 0}]},
                PLAIN_DEM,
                ["gauge-outside"],
            ),
            (
                "gauge on NODATA",
                {"gauges": [{"name": "a", "row": 0, "col": 1}]},
                HOLE_DEM,
                ["gauge-on-nodata"],
            ),
            (
                "gauge on a nan NODATA cell",
                {"gauges": [{"name": "a", "x": 1.5, "y": 4.5}]},
                HOLE_DEM.replace("-9999", "nan"),
                ["gauge-on-nodata"],
            ),
        ]
    ),
    *(
        (f"inertial {name}", over_inertial(keys), dem_text, projection, codes)
        for name, keys, dem_text, projection, codes in INERTIAL_CASES
    ),
    ("an array", "[1, 2]", PLAIN_DEM, None, ["not-an-object"]),
    ("empty file", "", PLAIN_DEM, None, ["unreadable-config"]),
    ("text after the value", '{"num_steps": 2} and more', PLAIN_DEM, None, []),
    ("byte order mark", '\ufeff {"num_steps": 2}', PLAIN_DEM, None, []),
    ("NaN", '{"num_steps": NaN}', PLAIN_DEM, None, ["unreadable-config"]),
    ("number too large", '{"num_steps": 1e400}', PLAIN_DEM, None, ["unreadable-config"]),
    ("lone surrogate", '{"k\\ud800": 1}', PLAIN_DEM, None, ["unreadable-config"]),
    ("no cells", {}, dem("xllcorner 0\n").replace("ncols 5", "ncols 0"), None, ["no-cells"]),
    ("a TIFF", {}, b"II*\x00" + bytes(200), None, ["dem-not-ascii"]),
    ("positional header", {}, "a 5\nb 5\n" + "1 1 1 1 1\n" * 5, None, []),
    ("cells past 32 bits", {}, "ncols 65536\nnrows 65536\n", None, ["dem-dimensions"]),
    ("georeference, projection", GEO, PLAIN_DEM, UTM_33N_PRJ, []),
    ("georeference, no projection", GEO, PLAIN_DEM, None, ["no-projection"]),
    ("georeference, junk projection", GEO, PLAIN_DEM, "hello", ["projection-not-copied"]),
    ("PROJJSON", GEO, PLAIN_DEM, '{"type": "ProjectedCRS"}', []),
    (
        "no cellsize",
        GEO,
        dem("xllcorner 0\nyllcorner 0\n"),
        UTM_33N_PRJ,
        ["georeference-missing"],
    ),
    (
        "cellsize 0",
        GEO,
        dem("xllcorner 0\nyllcorner 0\ncellsize 0\n"),
        UTM_33N_PRJ,
        ["georeference-number"],
    ),
    (
        "corner too large",
        GEO,
        dem("xllcorner 1e400\nyllcorner 0\ncellsize 1\n"),
        UTM_33N_PRJ,
        ["georeference-number"],
    ),
    (
        "tiny corner, NaN nodata, centres, dx",
        GEO,
        dem("xllcenter +1e-400\nyllcenter -0\ndx 2\ndy 1.5\nnodata_value nan\n"),
        UTM_33N_PRJ,
        [],
    ),
    ("positional, georeference", GEO, "a 5\nb 5\n", UTM_33N_PRJ, ["georeference-missing"]),
    (
        "corner with centre",
        GEO,
        dem("xllcorner 0\nYllCenter 0\ncellsize 1\n"),
        UTM_33N_PRJ,
        ["georeference-mixed"],
    ),
    (
        "both x corner and centre",
        GEO,
        dem("xllcorner 0\nxllcenter 0\nyllcorner 0\ncellsize 1\n"),
        UTM_33N_PRJ,
        ["georeference-mixed"],
    ),
    ("corner with centre, no georeference", {}, dem("xllcorner 0\nyllcenter 0\n"), None, []),
]
IDS = [row[0] for row in CASES]
# The module now runs these; the check still refuses them until it reads them as the module does.
INDICES = list(range(len(CASES)))

MODULE_RUNS = r"""
import os, sys, inundra
for case in sys.argv[1:]:
    os.write(2, b"\n@@case\n")
    try:
        inundra.run(case)
        os.write(2, b"@@ok\n")
    except Exception as error:
        os.write(2, f"@@raised {type(error).__name__}: {error}\n".encode())
"""


def write_case(folder, config, dem_contents, projection):
    text = config if isinstance(config, str) else json.dumps(config)
    make_case(folder, config=text)
    for name, grid in GRID_FILES.items():
        (folder / name).write_text(grid)
    dem_path = folder / "dem.asc"
    if isinstance(dem_contents, bytes):
        dem_path.write_bytes(dem_contents)
    else:
        dem_path.write_text(dem_contents)
    if projection is not None:
        (folder / "dem.prj").write_text(projection)
    return folder


@pytest.fixture(scope="module")
def module_outcomes(tmp_path_factory):
    """Every row's case, run by the real module in one process: whether it raised, and the
    warning lines it printed."""
    pytest.importorskip("inundra")
    root = tmp_path_factory.mktemp("agreement")
    folders = [write_case(root / f"case{i}", *row[1:4]) for i, row in enumerate(CASES)]
    ran = subprocess.run(
        [sys.executable, "-c", MODULE_RUNS, *map(str, folders)],
        capture_output=True,
        text=True,
        stdin=subprocess.DEVNULL,
        timeout=120,
        check=True,
    )
    outcomes = {}
    for folder, part in zip(folders, ran.stderr.split("\n@@case\n")[1:], strict=True):
        lines = part.splitlines()
        warnings = [line for line in lines if line.startswith("Warning: ")]
        outcomes[folder.name] = (lines[-1].startswith("@@raised"), warnings, lines[-1])
    return root, outcomes


@pytest.mark.parametrize("index", INDICES, ids=IDS)
def test_check_finds_what_the_module_meets(index, module_outcomes):
    root, outcomes = module_outcomes
    folder = root / f"case{index}"
    problems = check_case(folder)
    assert [problem.code for problem in problems] == CASES[index][4]
    raised, module_warnings, last_line = outcomes[folder.name]
    assert raised == any(problem.severity == "error" for problem in problems), last_line
    if not raised:
        echoed = [problem for problem in problems if problem.code in MODULE_WARNINGS]
        assert len(echoed) == len(module_warnings), module_warnings
    elif CASES[index][0].startswith(("inertial ", "gauge ")):
        # The module's words, up to the value it quotes (which it writes as its JSON library).
        # A grid file's errors name it as "n.asc (manning in config.json): ...".
        said = [
            f"{problem.path}: {problem.message}".replace(": (", " (", 1).split(", not ")[0]
            for problem in problems
        ]
        assert any(words in last_line for words in said), (said, last_line)


def test_a_dem_beside_dem_asc_is_named_with_how_to_convert_it(tmp_path):
    case = make_case(tmp_path / "case")
    os.replace(case / "dem.asc", case / "dem.tif")
    [problem] = check_case(case)
    assert problem.code == "no-dem"
    assert "gdal_translate -of AAIGrid dem.tif dem.asc" in problem.message


def test_an_unknown_key_is_named_with_the_nearest_known_one(tmp_path):
    case = make_case(tmp_path / "case", config={"snapshot_intervall": 2, "zzz": 1})
    nearest, none = check_case(case)
    assert 'unknown key "snapshot_intervall" is ignored; did you mean "snapshot_interval"?' in (
        nearest.message
    )
    assert "did you mean" not in none.message


def test_control_characters_print_escaped(tmp_path):
    case = make_case(tmp_path / "a\x1b[2J", config='{"b\\u001b[2J": 1}')
    [problem] = check_case(case)
    assert "\x1b" not in str(problem)
    assert "/a\\x1b[2J/config.json" in str(problem) and '"b\\u001b[2J"' in str(problem)


@pytest.mark.parametrize(
    "config, strict, status",
    [
        ({"num_steps": 2}, False, 0),
        ({"num_step": 2}, False, 0),
        ({"num_step": 2}, True, 1),
        ({"num_steps": "2"}, False, 1),
    ],
    ids=["clean", "warning", "warning, strict", "error"],
)
def test_check_command_exits_by_what_it_found(tmp_path, config, strict, status):
    case = make_case(tmp_path / "case", config=config)
    checked = run_command("check", *(["--strict"] if strict else []), str(case))
    assert checked.returncode == status, checked.stdout
    assert not (case / "output").exists()
    last = checked.stdout.decode().splitlines()[-1]
    assert last.startswith(f"{1 - status} of 1 cases passed the check")


def test_run_strict_runs_no_case_when_one_fails_the_check(tmp_path):
    good = make_case(tmp_path / "good")
    typo = make_case(tmp_path / "typo", config={"num_step": 5000, "snapshot_intervall": 250})
    refused = run_command("run", "--strict", str(good), str(typo))
    assert refused.returncode == 1
    assert b'did you mean "num_steps"?' in refused.stdout and b"no case was run" in refused.stdout
    assert not (good / "output").exists() and not (typo / "output").exists()
    (typo / "config.json").write_text('{"num_steps": 5}')
    ran = run_command("run", "--strict", str(good), str(typo))
    assert ran.returncode == 0, ran.stdout
    assert ran.stdout.decode().splitlines()[-1] == "2 of 2 cases succeeded, 0 failed"


def test_run_shows_a_case_s_warnings_on_its_line(tmp_path):
    pytest.importorskip("inundra")
    typo = make_case(tmp_path / "typo", config={"num_steps": 1, "a\u00e9": 1})
    ran = run_command("run", str(typo))
    assert ran.returncode == 0
    [line] = [text for text in ran.stdout.decode().splitlines() if text.startswith("ok")]
    assert line.endswith(
        f'returned 0; Warning: {typo}/config.json: unknown key "a\u00e9" is ignored (known '
        "keys: num_steps, keep_georeference, output_format, snapshot_interval, flood_maps, "
        "gauges, gauge_interval)"
    )


@pytest.mark.parametrize(
    "config, codes",
    [
        ({"model": "second", "duration_s": 60}, []),
        ({"model": "second", "num_steps": 3}, ["key-of-another-model"]),
        ({"duration_s": 60}, ["key-of-another-model"]),
        ({"model": "third"}, ["wrong-value"]),
        ({"model": "diffusion", "duration": 60}, ["unknown-key"]),
    ],
    ids=["its-own-key", "another-models-key", "default-model", "unknown-model", "typo"],
)
def test_a_second_model_is_one_row_of_the_key_table(config, codes, tmp_path, monkeypatch):
    def positive(name, value):
        return [] if value > 0 else [("error", "wrong-value", f"{name} must be above 0")]

    second = (config_check.KeyRule("duration_s", positive),)
    monkeypatch.setitem(config_check.MODEL_KEYS, "second", second)
    problems = check_case(make_case(tmp_path / "case", config=config))
    assert [problem.code for problem in problems] == codes
    if codes == ["unknown-key"]:
        assert "(known keys: model, num_steps, keep_georeference, output_format" in (
            problems[0].message
        )
