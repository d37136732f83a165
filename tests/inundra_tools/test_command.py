"""The `inundra` command and `python -m inundra_tools`: help and info (running cases:
test_case_runners.py)."""

import os
import subprocess
import sys

import pytest
from tools_support import declared_version, run_command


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
        (["check", "--help"], ["--strict", "CASE", "without running it or touching its output"]),
        (["run", "--help"], ["--strict", "run none if any has an error or a warning"]),
        (["case", "new", "--help"], ["FOLDER", "--dem DEM", "--KEY VALUE", "gis extra"]),
    ],
    ids=["command", "run", "info", "check", "run-strict", "case-new"],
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


def test_version_is_the_packages():
    shown = run_command("--version")
    assert shown.returncode == 0
    assert shown.stdout.decode() == f"inundra {declared_version()}\n"


def test_info_without_the_module_says_so_in_one_line():
    hidden = (
        "import sys\n"
        "sys.modules['inundra'] = None  # import inundra raises ImportError\n"
        "from inundra_tools.cli import main\n"
        "sys.exit(main(['info']))\n"
    )
    shown = subprocess.run(
        [sys.executable, "-c", hidden], capture_output=True, text=True, timeout=60, check=False
    )
    assert shown.returncode == 1 and shown.stdout == ""
    assert shown.stderr == (
        f"inundra info: the inundra module is not installed in {sys.executable} "
        "(pip install inundra)\n"
    )


def test_dir_lists_the_names_imported_on_first_use_without_importing_them():
    listed = subprocess.run(
        [
            sys.executable,
            "-c",
            "import sys, inundra_tools; print(dir(inundra_tools)); print('numpy' in sys.modules)",
        ],
        capture_output=True,
        text=True,
        timeout=60,
        check=True,
    ).stdout.splitlines()
    import inundra_tools

    assert listed == [repr(sorted(inundra_tools.__all__)), "False"]
    assert set(inundra_tools.LAZY) <= set(inundra_tools.__all__)
    for name in inundra_tools.__all__:
        assert getattr(inundra_tools, name).__doc__
