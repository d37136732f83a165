"""The DEM's projection file beside the output grids: copied when it is a coordinate system in a
regular file of a few kilobytes; anything else (a FIFO, a device, a link to a secret, a huge
file) is named in a warning on standard error and the run goes on without it."""

import os
import shutil
import subprocess

import pytest
from conftest import SANITIZED, UTM_33N_PRJ, make_case, run_python

import inundra

CONFIG = {"num_steps": 3, "keep_georeference": True}
DEM = (
    "ncols 5\nnrows 4\nxllcorner 412345.5\nyllcorner 5123456.25\ncellsize 30\n"
    "NODATA_value -32768\n" + "1 2 3 4 5\n" * 4
)
WKT = UTM_33N_PRJ.encode()
PROJJSON = b'{"type": "ProjectedCRS", "name": "WGS 84 / UTM zone 33N", "id": {"code": 32633}}'
NO_SYSTEM = "it holds no coordinate system (WKT such as PROJCS[...] or PROJJSON)"

# A memory limit, so that a run reading without end fails instead of taking the machine's memory.
RUN = (
    "import resource, sys, inundra\n"
    "if not int(sys.argv[2]):\n"
    "    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))\n"
    "try:\n"
    "    print('returned', inundra.run(sys.argv[1]))\n"
    "except Exception as error:\n"
    "    print(f'raised {type(error).__name__}: {error}', file=sys.stderr)\n"
)


def secret_elsewhere(case):
    secret = case.parent / "shadow"
    secret.write_text("root:$6$salt$hash:19000:0:99999:7:::\n")
    secret.chmod(0o640)
    os.symlink(secret, case / "dem.prj")


def sparse_projection(case):
    with open(case / "dem.prj", "wb") as prj:
        prj.write(WKT)
        prj.truncate(5 << 20)


@pytest.mark.parametrize(
    "plant, copied, reason",
    [
        pytest.param(lambda case: (case / "dem.prj").write_bytes(WKT), WKT, None, id="wkt"),
        pytest.param(
            lambda case: (case / "dem.prj").write_bytes(b"\xef\xbb\xbf" + WKT + b"\r\n"),
            b"\xef\xbb\xbf" + WKT + b"\r\n",
            None,
            id="wkt-with-byte-order-mark",
        ),
        pytest.param(
            lambda case: (case / "dem.prj").write_bytes(PROJJSON), PROJJSON, None, id="projjson"
        ),
        pytest.param(
            lambda case: os.mkfifo(case / "dem.prj"),
            None,
            "not a regular file",
            id="fifo-no-one-writes-to",
        ),
        pytest.param(
            lambda case: os.symlink("/dev/zero", case / "dem.prj"),
            None,
            "not a regular file",
            id="link-to-dev-zero",
        ),
        pytest.param(lambda case: (case / "dem.prj").mkdir(), None, "Is a directory", id="folder"),
        pytest.param(secret_elsewhere, None, NO_SYSTEM, id="link-to-a-secret"),
        pytest.param(
            lambda case: os.symlink("/proc/self/environ", case / "dem.prj"),
            None,
            NO_SYSTEM,
            id="link-to-the-environment",
        ),
        pytest.param(sparse_projection, None, "larger than 65536 bytes", id="sparse-5-mb"),
    ],
)
def test_only_a_coordinate_system_is_copied_beside_the_grids(tmp_path, plant, copied, reason):
    case = make_case(tmp_path / "case", config=CONFIG, dem_text=DEM)
    plant(case)
    shown = run_python(RUN, case, int(SANITIZED))
    assert shown.stdout.splitlines()[-1] == "returned 0", shown.stderr
    warning = f"Warning: {case}/dem.prj is not copied beside the output grids: {reason}"
    assert shown.stderr.splitlines() == ([warning] if reason else [])
    output = case / "output"
    names = ["h_0.asc", "h_final.asc"] + (["h_0.prj", "h_final.prj"] if copied else [])
    assert sorted(p.name for p in output.iterdir()) == sorted(names)
    for name in ["h_0.prj", "h_final.prj"] if copied else []:
        assert (output / name).read_bytes() == copied


# Geographic, projected with a vertical part, a datum shift (a bound CRS in WKT 2), geocentric.
GDAL_COORDINATE_SYSTEMS = [
    "EPSG:4326",
    "EPSG:32633+5773",
    "EPSG:4978",
    "+proj=tmerc +lon_0=9 +k=1 +x_0=3500000 +ellps=bessel "
    "+towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7 +units=m",
]


@pytest.mark.skipif(
    shutil.which("gdalsrsinfo") is None,
    reason="GDAL's command-line tools are not installed (Debian package gdal-bin)",
)
@pytest.mark.parametrize("form", ["wkt1", "wkt_esri", "wkt2_2015", "wkt2", "projjson"])
def test_every_form_gdal_writes_is_copied(tmp_path, form):
    for number, system in enumerate(GDAL_COORDINATE_SYSTEMS):
        written = subprocess.run(
            ["gdalsrsinfo", "-o", form, system], capture_output=True, timeout=60
        )
        if written.returncode != 0 or b"ERROR" in written.stdout + written.stderr:
            continue  # a form that cannot hold this system (ESRI's WKT: a geocentric one)
        case = make_case(tmp_path / f"case{number}", config=CONFIG, dem_text=DEM)
        (case / "dem.prj").write_bytes(written.stdout)
        assert inundra.run(str(case)) == 0
        assert (case / "output" / "h_final.prj").read_bytes() == written.stdout, system
