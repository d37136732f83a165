"""Case folders and a subprocess runner shared by the Python tests."""

import os
import subprocess
import sys
import time

import pytest

# Case folders as the inundra_tools tests make them (found through pytest's pythonpath).
from tools_support import SETUP_FOLDER, UTM_33N_PRJ, make_case  # noqa: F401

# Under AddressSanitizer (scripts/test-sanitizers) address-space limits break the sanitizer's
# own mappings and freed memory is held in quarantine, so memory figures mean nothing.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.fixture
def case(tmp_path):
    return make_case(tmp_path / "case")


RUN_SCRIPT = """
import sys, inundra
work_dir = sys.argv[1]
try:
    result = inundra.run(work_dir)
except Exception as error:
    print(f"raised {type(error).__name__}: {error}", file=sys.stderr)
    sys.exit(3)
print(f"returned {result!r}")
"""


def run_python(code, *args, stdin_text=None, env=None, prefix=()):
    """Runs `code` in a fresh interpreter with `args` and returns the CompletedProcess.

    The module writes to the process's own streams, so only a subprocess sees them whole.
    """
    return subprocess.run(
        [*prefix, sys.executable, "-c", code, *map(str, args)],
        input=stdin_text,
        stdin=None if stdin_text is not None else subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=120,
        env=env,
    )


def start_python(code, *args):
    """Starts `code` in a fresh interpreter with `args`, standard input closed and the output
    streams piped as text, for tests that act on the run while it goes on."""
    return subprocess.Popen(
        [sys.executable, "-c", code, *map(str, args)],
        text=True,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )


def wait_for_file(path, process, poll_seconds, timeout=60):
    """Waits until `path` exists; fails when `process` ends first or `timeout` passes."""
    deadline = time.monotonic() + timeout
    while not path.exists():
        assert time.monotonic() < deadline and process.poll() is None
        time.sleep(poll_seconds)


def run_in_subprocess(work_dir, stdin_text=None):
    """inundra.run(work_dir) in a fresh interpreter: prints "returned N" or "raised ..."."""
    return run_python(RUN_SCRIPT, work_dir, stdin_text=stdin_text)


def pytest_report_header(config):
    import inundra

    return f"inundra module: {inundra.__file__}"


def pytest_sessionstart(session):
    # The sanitizer run must test its own build, not the one installed in .venv.
    expected = os.environ.get("INUNDRA_EXPECT_MODULE_DIR")
    if expected:
        import inundra

        assert inundra.__file__.startswith(expected), inundra.__file__
