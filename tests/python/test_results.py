"""Whole runs give the numbers of an independent NumPy model of the same physics, file for file."""

import os
import pathlib
import sys

import numpy as np
import pytest

import inundra
from conftest import make_case, run_python
from numpy_model import run_case


@pytest.mark.parametrize("ncols, nrows, num_steps", [
    (23, 17, 120), (1, 1, 3), (1, 9, 51), (9, 1, 51), (16, 16, 60), (40, 33, 1),
])
def test_output_files_match_the_numpy_model(tmp_path, ncols, nrows, num_steps):
    case = make_case(tmp_path / "case", ncols=ncols, nrows=nrows,
                     config={"num_steps": num_steps})
    assert inundra.run(str(case)) == 0
    expected = tmp_path / "numpy"
    expected.mkdir()
    run_case(expected, ncols, nrows, num_steps)
    names = sorted(p.name for p in (expected / "output").iterdir())
    assert sorted(p.name for p in (case / "output").iterdir()) == names
    for name in names:
        assert (case / "output" / name).read_bytes() == (expected / "output" / name).read_bytes(), name


def test_a_centred_mound_stays_symmetric(tmp_path):
    case = make_case(tmp_path / "case", ncols=21, nrows=21, config={"num_steps": 200})
    inundra.run(str(case))
    text = (case / "output" / "h_final.asc").read_text().splitlines()[6:]
    depth = np.array([[float(v) for v in line.split()] for line in text])
    # left + right commutes, so the left-right mirror is exact; up and down are added after
    # them in a fixed order, so the other symmetries hold to rounding.
    assert (depth == depth[:, ::-1]).all()
    np.testing.assert_allclose(depth, depth[::-1, :], rtol=1e-5)
    np.testing.assert_allclose(depth, depth.T, rtol=1e-5)
    assert depth.sum() == pytest.approx(10.0, rel=1e-3)


CPU_ONLY_DIR = os.environ.get("INUNDRA_CPU_ONLY_MODULE_DIR")


@pytest.mark.skipif(not CPU_ONLY_DIR, reason="no CPU-only build given (scripts/test makes one)")
def test_cuda_build_without_a_device_writes_the_files_of_a_cpu_only_build(tmp_path):
    runs = {}
    for build, path in (("cuda", None), ("cpu-only", CPU_ONLY_DIR)):
        case = make_case(tmp_path / build, ncols=37, nrows=29, config={"num_steps": 160})
        env = dict(os.environ, PYTHONPATH=path) if path else None
        code = ("import inundra, sys; print(inundra.__file__); "
                "sys.exit(inundra.run(sys.argv[1]))")
        shown = run_python(code, case, env=env)
        assert shown.returncode == 0, shown.stderr
        runs[build] = {p.name: p.read_bytes() for p in (case / "output").iterdir()}
        assert shown.stdout.splitlines()[0].startswith(path or sys.prefix)
    assert runs["cuda"] == runs["cpu-only"]
    assert len(runs["cuda"]) == 5
