"""read_mass_balance and read_gauges read their tables as the module reads its inputs: a FIFO
is not waited on, a device not read, a table larger than a run writes refused, each by a
ValueError naming the file."""

import os
import re

import pytest

import inundra_tools
from inundra_tools import results, timed_output

READERS = [
    ("mass_balance.csv", inundra_tools.read_mass_balance, timed_output, "MOST_BALANCE_BYTES"),
    ("gauges.csv", inundra_tools.read_gauges, results, "MOST_GAUGE_BYTES"),
]


def make_fifo(path):
    os.mkfifo(path)


def make_device(path):
    os.symlink("/dev/zero", path)


def make_folder(path):
    path.mkdir()


def make_large(path):
    path.write_bytes(b"0," * 64)


@pytest.mark.parametrize(
    "make, problem",
    [
        (make_fifo, "not a regular file"),
        (make_device, "not a regular file"),
        (make_folder, "Is a directory"),
        (make_large, "larger than 100 bytes"),
    ],
    ids=["fifo", "device", "folder", "too-large"],
)
@pytest.mark.parametrize("name, reader, module, limit", READERS, ids=[row[0] for row in READERS])
def test_a_table_that_is_no_run_s_is_refused_by_name(
    make, problem, name, reader, module, limit, tmp_path, monkeypatch
):
    pytest.importorskip("pandas", reason="pandas is not installed (inundra[xarray])")
    if not hasattr(os, "mkfifo"):
        pytest.skip("no FIFOs or /dev/zero on this system")
    monkeypatch.setattr(module, limit, 100)
    output = tmp_path / "case" / "output"
    output.mkdir(parents=True)
    make(output / name)
    with pytest.raises(ValueError, match=f"^{re.escape(f'{output / name}: {problem}')}"):
        reader(tmp_path / "case")
