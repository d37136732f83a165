"""The process of one case: runs inundra.run on it and writes the outcome for its runner.

    python -P case_child.py HEX_CASE_PATH RUNNER_PID OUTCOME_FD

The runners (cases.py) start it by its file path, so it uses the standard library only and
imports nothing of inundra_tools. The case path comes as the hex of its bytes, so that any
name reaches the module unchanged; the outcome is one JSON object written to OUTCOME_FD.
"""

import ctypes
import json
import os
import signal
import sys

PR_SET_PDEATHSIG = 1  # linux/prctl.h


def end_with_runner(runner_pid: int) -> None:
    """Makes the kernel kill this process when its runner ends, however it ends (Linux)."""
    if sys.platform.startswith("linux"):
        libc = ctypes.CDLL(None, use_errno=True)
        # The signal comes when the thread that started this process ends; the runners start
        # cases from the thread that waits for them.
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != runner_pid:
        os._exit(1)  # the runner ended before the request above took effect


def main() -> None:
    hex_case, runner_pid, outcome_fd = sys.argv[1:]
    end_with_runner(int(runner_pid))
    outcome: dict[str, object]
    try:
        import inundra

        outcome = {"result": inundra.run(bytes.fromhex(hex_case)), "error": None}
    except Exception as error:  # noqa: BLE001 - whatever the run raised is its outcome
        outcome = {"result": None, "error": f"{type(error).__name__}: {error}"}
    with os.fdopen(int(outcome_fd), "w", encoding="ascii") as outcome_file:
        json.dump(outcome, outcome_file)  # ASCII: any text, lone surrogates too, as escapes


if __name__ == "__main__":
    main()
