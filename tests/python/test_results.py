"""Whole runs give the numbers of an independent NumPy model of the same physics, file for file."""

import os
import sys

import numpy as np
import pytest
from conftest import make_case, run_python
from numpy_model import depths, fma32, run_case

import inundra


@pytest.mark.parametrize(
    "ncols, nrows, num_steps, interval",
    [
        (23, 17, 120, None),
        (1, 1, 3, None),
        (1, 9, 51, None),
        (9, 1, 51, None),
        (16, 16, 60, None),
        (40, 33, 1, None),
        (16, 16, 60, 7),  # step indices 0, 7, ..., 56: h_0, h_70, ..., h_560
        (11, 7, 20, 1),  # every step
        (11, 7, 20, 0),  # h_final alone
        (11, 7, 20, 50),  # the default, spelt out
        (11, 7, 20, 25),  # longer than the run: the first step's alone
    ],
)
def test_output_files_match_the_numpy_model(tmp_path, ncols, nrows, num_steps, interval):
    config = {"num_steps": num_steps}
    if interval is not None:
        config["snapshot_interval"] = interval
    case = make_case(tmp_path / "case", ncols=ncols, nrows=nrows, config=config)
    assert inundra.run(str(case)) == 0
    expected = tmp_path / "numpy"
    expected.mkdir()
    run_case(expected, ncols, nrows, num_steps, 50 if interval is None else interval)
    names = sorted(p.name for p in (expected / "output").iterdir())
    assert sorted(p.name for p in (case / "output").iterdir()) == names
    for name in names:
        assert (case / "output" / name).read_bytes() == (expected / "output" / name).read_bytes(), (
            name
        )


@pytest.mark.parametrize(
    "ncols, nrows, num_steps, interval",
    [
        (23, 17, 120, 50),
        (1, 1, 3, 50),
        (16, 16, 60, 7),
        (40, 33, 1, 50),
        (9, 12, 5, 0),
        (64, 64, 30, 10),  # the wet front is subnormal, where a text form loses bits
    ],
)
def test_binary_grids_hold_the_numpy_models_bits(tmp_path, ncols, nrows, num_steps, interval):
    case = make_case(
        tmp_path / "case",
        ncols=ncols,
        nrows=nrows,
        config={"num_steps": num_steps, "snapshot_interval": interval, "output_format": "flt"},
    )
    assert inundra.run(str(case)) == 0
    expected = list(depths(ncols, nrows, num_steps, interval))
    assert sorted(p.name for p in (case / "output").iterdir()) == sorted(
        f"{name}.{suffix}" for name, _ in expected for suffix in ("flt", "hdr")
    )
    for name, h in expected:
        cells = np.fromfile(case / "output" / f"{name}.flt", dtype="<f4")
        assert cells.tobytes() == h.astype("<f4").tobytes(), name
        assert (case / "output" / f"{name}.hdr").read_text() == (
            f"ncols {ncols}\nnrows {nrows}\nxllcorner 0\nyllcorner 0\ncellsize 1.0\n"
            "NODATA_value -9999\nbyteorder LSBFIRST\n"
        )
    if num_steps == 30:
        final = expected[-1][1]
        assert ((final > 0) & (final < np.finfo(np.float32).tiny)).any()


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


def test_the_models_fused_multiply_add_rounds_once():
    # 2^-24 (1 + 2^-23) (1 - 2^-23) + (1 + 2^-23) lies just below a float32 tie; a float64 sum
    # rounds it onto the tie, and a second rounding to float32 then goes the wrong way.
    a = np.float32(2.0**-24 * (1 + 2.0**-23))
    b = np.float32(1 - 2.0**-23)
    c = np.float32(1 + 2.0**-23)
    rounded_twice = np.float32(np.float64(a) * np.float64(b) + np.float64(c))
    assert rounded_twice == np.float32(1 + 2.0**-22)
    assert fma32(a, b, c) == c
    assert fma32(np.float32(-4.0), np.float32(2.5), np.float32(10.0)) == 0.0
    assert np.isnan(fma32(np.float32(np.inf), np.float32(0.0), np.float32(1.0)))


CPU_ONLY_DIR = os.environ.get("INUNDRA_CPU_ONLY_MODULE_DIR")


@pytest.mark.skipif(not CPU_ONLY_DIR, reason="no CPU-only build given (scripts/test makes one)")
def test_cuda_build_without_a_device_writes_the_files_of_a_cpu_only_build(tmp_path):
    """The CUDA build finds no device here and must fall back to the CPU path whole.

    Both builds then step on the CPU, so this shows that building the CUDA files in changes
    nothing on a machine without a GPU; it cannot show what the kernel computes. That is
    checked by reading the generated device code (test_cuda_build.py).
    """
    runs = {}
    for build, path in (("cuda", None), ("cpu-only", CPU_ONLY_DIR)):
        case = make_case(tmp_path / build, ncols=37, nrows=29, config={"num_steps": 160})
        env = dict(os.environ, PYTHONPATH=path) if path else None
        code = "import inundra, sys; print(inundra.__file__); sys.exit(inundra.run(sys.argv[1]))"
        shown = run_python(code, case, env=env)
        assert shown.returncode == 0, shown.stderr
        runs[build] = {p.name: p.read_bytes() for p in (case / "output").iterdir()}
        assert shown.stdout.splitlines()[0].startswith(path or sys.prefix)
    assert runs["cuda"] == runs["cpu-only"]
    assert len(runs["cuda"]) == 5
