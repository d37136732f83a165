"""The `inundra` command and `python -m inundra_tools`: help and info (running cases:
test_case_runners.py)."""

import os
import subprocess
import sys

import pytest
from tools_support import run_command


def command_forms():
    """The console script beside this interpreter, when installed, and the -m form."""
    script = os.path.join(os.path.dirname(sys.executable), "inundra")
    forms = [pytest.param([sys.executable, "-m", "inundra_tools"], id="python-m")]
    marks = [] if os.path.exists(script) else [pytest.mark.skip(reason=f"no {script}")]
    forms.append(pytest.param([script], id="console-script", marks=marks))
    return forms


@pytest.mark.parametrize("command", command_forms())
def test_info_shows_the_installed_module(command):
    inundra = pytest.importorskip("inundra")
    shown = subprocess.run(
        [*command, "info"],
        capture_output=True,
        text=True,
        timeout=60,
        stdin=subprocess.DEVNULL,
        check=False,
    )
    assert shown.returncode == 0, shown.stderr
    lines = shown.stdout.splitlines()
    assert lines[0] == f"inundra {inundra.__version__} ({inundra.__file__})"
    info = inundra.build_info()
    assert lines[1:] == [
        f"{key}: {', '.join(value) if isinstance(value, list) else value}"
        for key, value in info.items()
    ]


@pytest.mark.parametrize(
    "args, says",
    [
        (["--help"], ["run ", "info ", "exits 0 only when every case returned 0"]),
        (["run", "--help"], ["--jobs N", "--verbose", "CASE"]),
        (["info", "--help"], ["version", "build_info()"]),
    ],
    ids=["command", "run", "info"],
)
def test_help_says_what_each_command_does(args, says):
    shown = run_command(*args)
    assert shown.returncode == 0
    text = " ".join(shown.stdout.decode().split())  # as argparse wraps it
    for words in says:
        assert words in text


def test_without_a_command_it_shows_usage():
    shown = run_command()
    assert shown.returncode == 2 and b"usage:" in shown.stderr
