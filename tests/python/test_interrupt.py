"""Ctrl-C during a run raises KeyboardInterrupt soon, and leaves only whole files."""

import signal
import subprocess
import sys
import time

from conftest import make_case
from test_faults import assert_no_partial_grids

SCRIPT = """
import sys, inundra
try:
    inundra.run(sys.argv[1])
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
"""


def test_ctrl_c_stops_a_long_run_soon(tmp_path):
    # A run of many minutes; it used to take the signal only after its last step and file.
    case = make_case(tmp_path / "case", ncols=1000, nrows=1000, config={"num_steps": 10**7})
    process = subprocess.Popen([sys.executable, "-c", SCRIPT, str(case)], text=True,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 60
        while not (case / "output" / "h_1000.asc").exists():
            assert time.monotonic() < deadline and process.poll() is None
            time.sleep(0.05)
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
