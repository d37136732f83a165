"""Ctrl-C during a run raises KeyboardInterrupt soon, and leaves only whole files; Ctrl-C before
the run touches `output` leaves the last results as they were."""

import os
import re
import signal
import time

import numpy as np
import pytest
from conftest import make_case, run_in_subprocess, start_python, wait_for_file
from inertial_cases import inertial_case
from test_faults import assert_no_partial_grids

import inundra

SCRIPT = """
import sys, inundra
try:
    inundra.run(sys.argv[1])
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
"""


def start_run(case):
    return start_python(SCRIPT, case)


def test_ctrl_c_stops_a_long_run_soon(tmp_path):
    # A run of many minutes; it used to take the signal only after its last step and file.
    case = make_case(tmp_path / "case", ncols=1000, nrows=1000, config={"num_steps": 10**7})
    process = start_run(case)
    try:
        wait_for_file(case / "output" / "h_1000.asc", process, poll_seconds=0.05)
        process.send_signal(signal.SIGINT)
        sent = time.monotonic()
        out, err = process.communicate(timeout=30)
        stopped_after = time.monotonic() - sent
    finally:
        process.kill()
    assert out.splitlines()[-1] == "KeyboardInterrupt", err
    assert "Simulation completed." not in out
    # Batches between checks are sized for tens of milliseconds; allow a slow, busy machine.
    assert stopped_after < 10
    assert_no_partial_grids(case / "output")
    assert not [p for p in (case / "output").iterdir() if p.name.startswith(".")]


def test_ctrl_c_stops_an_inertial_run_with_gauges_and_leaves_no_part_of_its_table(tmp_path):
    # gauges.csv is written to a temporary as the run goes; its file used to outlive the
    # output folder's handle, so the temporary stayed behind.
    bed = np.zeros((200, 200))
    config = {
        "duration_s": 10**6,
        "output_interval_s": 60,
        "manning": 0.03,
        "sources": [{"x": 100.5, "y": 100.5, "discharge_m3s": 5}],
        "flood_maps": {"threshold_m": 0.01},
        "gauges": [{"name": "centre", "row": 100, "col": 100}],
    }
    case = inertial_case(tmp_path / "case", bed, config)
    process = start_run(case)
    try:
        wait_for_file(case / "output" / "h_60s.asc", process, poll_seconds=0.05)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
    finally:
        process.kill()
    assert out.splitlines()[-1] == "KeyboardInterrupt", err
    left = sorted(p.name for p in (case / "output").iterdir())
    assert not [name for name in left if name.startswith(".")], left
    assert "gauges.csv" not in left and "max_depth.asc" not in left


@pytest.mark.parametrize("waiting_on", ["config.json", "dem.asc"])
def test_ctrl_c_while_an_input_is_awaited_leaves_the_last_results(tmp_path, waiting_on):
    """An input that is a FIFO keeps the run waiting for its writer, then for its text. Ctrl-C
    there must end the run before `output` is touched; the read used to carry on, and the run
    emptied `output` before it raised KeyboardInterrupt."""
    case = make_case(tmp_path / "case", config={"num_steps": 60})
    assert inundra.run(str(case)) == 0
    before = {p.name: p.read_bytes() for p in (case / "output").iterdir()}
    text = (case / waiting_on).read_text()
    (case / waiting_on).unlink()
    os.mkfifo(case / waiting_on)
    process = start_run(case)
    try:
        # Opening the FIFO waits for the run to open it: then the run waits in its read.
        writer = os.open(case / waiting_on, os.O_WRONLY)
        time.sleep(0.2)
        process.send_signal(signal.SIGINT)
        time.sleep(0.2)
        try:
            os.write(writer, text.encode())  # what the old reader waited for before it went on
        except BrokenPipeError:
            pass  # the run has stopped reading
        os.close(writer)
        out, err = process.communicate(timeout=60)
    finally:
        process.kill()
    assert out.splitlines()[-1] == "KeyboardInterrupt", err
    assert {p.name: p.read_bytes() for p in (case / "output").iterdir()} == before


def test_a_setup_file_that_is_a_fifo_does_not_hold_the_run(tmp_path):
    # Nothing ever writes to it: the run used to wait for a writer forever.
    case = make_case(tmp_path / "case", setup=None)
    (case / "\u8f93\u5165").mkdir()
    os.mkfifo(case / "\u8f93\u5165" / "device_setup.dat")
    process = start_run(case)
    try:
        out, err = process.communicate(timeout=60)
    finally:
        process.kill()
    assert "Simulation completed." in out, err


def test_a_temporary_left_by_a_run_killed_mid_write_goes_with_the_next_run(tmp_path):
    """SIGTERM ends a run at once, with no clean-up: the grid it was writing stays in `output`
    under its temporary name, `.h_N.asc.partial-PID-K`, never under its own. The next run
    empties `output`, that file with it."""
    case = make_case(tmp_path / "case", ncols=2000, nrows=2000, config={"num_steps": 10**6})
    output = case / "output"
    for _ in range(5):  # the signal must land while a grid is being written
        process = start_run(case)
        try:
            left, deadline = None, time.monotonic() + 60
            while left is None and process.poll() is None and time.monotonic() < deadline:
                names = os.listdir(output) if output.exists() else []
                left = next((name for name in names if ".partial-" in name), None)
            process.send_signal(signal.SIGTERM)
            process.communicate(timeout=60)
        finally:
            process.kill()
        assert process.returncode == -signal.SIGTERM
        if left is not None and (output / left).exists():
            break
    else:
        pytest.fail("no run was stopped while it wrote a grid")
    assert re.fullmatch(rf"\.h_\d+\.asc\.partial-{process.pid}-\d+", left)
    (case / "config.json").write_text('{"num_steps": 3}')
    assert run_in_subprocess(case).stdout.splitlines()[-1] == "returned 0"
    assert sorted(p.name for p in output.iterdir()) == ["h_0.asc", "h_final.asc"]
