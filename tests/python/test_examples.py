"""The example scripts, run as a user would run them."""

import importlib.util
import math
import pathlib
import struct
import subprocess
import sys

import pytest

import inundra
from conftest import make_case, write_grid_file

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


def run_script(name, *args):
    return subprocess.run([sys.executable, str(EXAMPLES / name), *map(str, args)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)


def load_example(name):
    spec = importlib.util.spec_from_file_location(name, EXAMPLES / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def png_size(path):
    data = pathlib.Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


@pytest.mark.skipif(importlib.util.find_spec("matplotlib") is None,
                    reason="matplotlib is not installed (pip install .[plot])")
def test_plot_snapshots_draws_a_png_of_the_fixed_size(tmp_path):
    # 160 steps give h_0 ... h_1500; the default picks three spread over them, then final.
    case = make_case(tmp_path / "case", ncols=9, nrows=7, config={"num_steps": 160})
    write_grid_file(case / "dem.asc", [float(i % 9 + i // 9) for i in range(63)], 9, 7)
    assert inundra.run(str(case)) == 0
    out = tmp_path / "depth.png"
    shown = run_script("plot_snapshots.py", case, "--hillshade", "--out", out)
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout == f"wrote {out} (h_0, h_1000, h_1500, h_final)\n"
    assert png_size(out) == (1600, 500)


# Planes of slope 45 degrees (gradient 1) under the default light from the north-west, 45
# degrees up: the shade is the cosine of the angle between the light and the plane's normal.
# Row numbers grow southward, as in the grid files.
@pytest.mark.parametrize("height, shade", [
    (lambda row, col: 0 * col, math.sqrt(0.5)),
    (lambda row, col: col, 0.5 + 0.5 * math.sqrt(0.5)),
    (lambda row, col: -col, 0.5 - 0.5 * math.sqrt(0.5)),
    (lambda row, col: -row, 0.5 - 0.5 * math.sqrt(0.5)),
    (lambda row, col: (row + col) * math.sqrt(0.5), 1.0),
    (lambda row, col: -(row + col) * math.sqrt(0.5), 0.0),
], ids=["flat", "rising-east", "rising-west", "rising-north", "facing-the-light", "facing-away"])
def test_hillshade_of_planes(height, shade):
    np = pytest.importorskip("numpy")
    rows, cols = np.mgrid[0:4, 0:5].astype(float)
    drawn = load_example("plot_snapshots").hillshade(height(rows * 2.0, cols * 2.0), 2.0, 2.0)
    assert np.allclose(drawn, shade, atol=1e-12)


def test_run_cases_runs_each_case_and_reports_the_failure(tmp_path):
    make_case(tmp_path / "small", ncols=3, nrows=2, config={"num_steps": 3})
    make_case(tmp_path / "longer", ncols=4, nrows=6, config={"num_steps": 60})
    make_case(tmp_path / "no-cells", dem_text="ncols 0\nnrows 7\n")
    (tmp_path / "not-a-case").mkdir()
    shown = run_script("run_cases.py", tmp_path, "--jobs", 2)
    assert shown.returncode == 1, shown.stderr
    results = [line for line in shown.stdout.splitlines()
               if line.startswith(("ok ", "FAILED "))]
    assert sorted(results) == [
        f"FAILED {tmp_path / 'no-cells'}: ValueError: {tmp_path / 'no-cells' / 'dem.asc'}: "
        "the grid has no cells (ncols 0, nrows 7)",
        f"ok     {tmp_path / 'longer'}: returned 0",
        f"ok     {tmp_path / 'small'}: returned 0",
    ]
    lines = shown.stdout.splitlines()
    assert lines[-1] == "2 of 3 cases succeeded, 1 failed"
    # Only a failed case's transcript is shown, each line whole under the result line; bad
    # inputs stop a run right after its first line.
    failed_at = next(i for i, line in enumerate(lines) if line.startswith("FAILED "))
    assert lines[failed_at + 1:failed_at + 2] == [
        f"    | Running inundra simulation in: {tmp_path / 'no-cells'}",
    ]
    assert len(lines) == 3 + 1 + 1
    for name, snapshots, header in [("small", ["h_0.asc", "h_final.asc"], ["ncols 3", "nrows 2"]),
                                    ("longer", ["h_0.asc", "h_500.asc", "h_final.asc"],
                                     ["ncols 4", "nrows 6"])]:
        output = tmp_path / name / "output"
        assert sorted(p.name for p in output.iterdir()) == snapshots
        assert (output / "h_final.asc").read_text().splitlines()[:2] == header
    assert not (tmp_path / "not-a-case" / "output").exists()


def test_run_cases_exits_zero_when_every_case_runs(tmp_path):
    for name in ["a", "b"]:
        make_case(tmp_path / name)
    shown = run_script("run_cases.py", tmp_path)
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.splitlines()[-1] == "2 of 2 cases succeeded, 0 failed"
