"""The Python face: module, docstrings, argument conversion, import behaviour."""

import glob
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest
from conftest import make_case, run_python
from tools_support import declared_version

import inundra

# The docstrings are fixed texts, byte for byte, so they are written out here rather than read
# from module.cpp: a test that took them from the source would pass whatever the source said.
MODULE_DOC = (
    "\n        inundra Simulation Engine\n        ===========================\n\n"
    "        A simplified 2D inundra diffusion model with GPU acceleration.\n    "
)
RUN_DOC = (
    "\n        run(work_dir)\n\n        Run a simplified inundra simulation.\n\n"
    "        Parameters:\n            work_dir (str): Path to the case directory.\n\n"
    "        Returns:\n            int: 0 for success.\n    "
)


def test_docstrings():
    assert inundra.__doc__ == MODULE_DOC
    assert inundra.run.__doc__ == "run(arg0: str) -> int\n\n" + RUN_DOC + "\n"
    assert inundra.run.__name__ == "run"


def test_version_is_the_packages_and_the_type_stub_is_installed():
    assert inundra.__version__ == declared_version()
    if not os.environ.get("INUNDRA_EXPECT_MODULE_DIR"):  # a build folder has no stub package
        stub = pathlib.Path(inundra.__file__).parent / "inundra-stubs" / "__init__.pyi"
        assert "def run(work_dir: str | bytes | bytearray, /) -> int" in stub.read_text()
        assert "def build_info() -> _BuildInfo" in stub.read_text()


def test_module_is_the_extension_itself():
    assert pathlib.Path(inundra.__file__).name.startswith("inundra.cpython-313")
    # run is the simulation; build_info tells whether a module carries device code.
    assert [name for name in vars(inundra) if not name.startswith("__")] == ["run", "build_info"]


def test_the_module_carries_no_code_only_tests_use():
    # The row kernels that send every lane through the rule's selection come with these names;
    # the module is stripped, so its symbols cannot tell.
    assert b"every lane selected" not in pathlib.Path(inundra.__file__).read_bytes()


def test_build_info_is_a_fresh_dict_of_the_documented_keys():
    info = inundra.build_info()
    assert list(info) == ["cuda", "cuda_architectures", "cuda_toolkit"]
    assert type(info["cuda"]) is bool
    assert info["cuda"] == (info["cuda_architectures"] != []) == (info["cuda_toolkit"] is not None)
    assert all(re.fullmatch(r"\d+-(real|virtual)", name) for name in info["cuda_architectures"])
    info["cuda_architectures"].append("99-real")
    assert "99-real" not in inundra.build_info()["cuda_architectures"]
    assert inundra.build_info.__doc__.startswith("build_info() -> dict\n")


def test_reimport_returns_the_same_module_object():
    first = inundra
    del sys.modules["inundra"]
    import inundra as again

    assert again is first
    assert again.run is first.run


def test_result_is_an_int_not_a_bool(case):
    result = inundra.run(str(case))
    assert result == 0 and type(result) is int


@pytest.mark.parametrize(
    "call",
    [
        lambda run, case: run(pathlib.Path(case)),
        lambda run, case: run(None),
        lambda run, case: run(7),
        lambda run, case: run(),
        lambda run, case: run(str(case), str(case)),
        lambda run, case: run(work_dir=str(case)),
        lambda run, case: run("\ud800"),
    ],
    ids=["path", "none", "int", "no-argument", "two-arguments", "keyword", "lone-surrogate"],
)
def test_refused_arguments_raise_type_error_and_touch_nothing(call, case, capfd):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(inundra.run, case)
    assert capfd.readouterr() == ("", "")
    assert not (case / "output").exists()


@pytest.mark.parametrize(
    "convert", [str, type("text", (str,), {"__repr__": lambda s: "?"})], ids=["str", "str-subclass"]
)
def test_a_str_without_utf8_gets_a_type_error_that_says_to_pass_bytes(convert, tmp_path, capfd):
    # A name that is not UTF-8, as os.listdir() gives it: pybind11's own TypeError listed
    # `arg0: str` beside the str it refused, and no way out.
    case = make_case(tmp_path / os.fsdecode(b"caf\xe9"))
    with pytest.raises(TypeError) as raised:
        inundra.run(convert(str(case)))
    assert str(raised.value) == (
        f"run(): incompatible function arguments. The path {str(case)!r} is a str without a "
        "UTF-8 encoding: it holds lone surrogates, as os.listdir() and sys.argv give for file "
        "names that are not UTF-8. Pass it as bytes instead: inundra.run(os.fsencode(path))."
    )
    assert capfd.readouterr() == ("", "")
    assert not (case / "output").exists()
    assert inundra.run(os.fsencode(case)) == 0  # as the message says
    assert (case / "output" / "h_final.asc").is_file()


@pytest.mark.parametrize(
    "convert",
    [
        str,
        lambda s: s.encode(),
        lambda s: bytearray(s.encode()),
        type("text", (str,), {}),
        lambda s: type("raw", (bytes,), {})(s.encode()),
    ],
    ids=["str", "bytes", "bytearray", "str-subclass", "bytes-subclass"],
)
def test_str_bytes_and_bytearray_reach_the_run_alike(convert, tmp_path, capfd):
    case = make_case(tmp_path / "caf\u00e9 \u6c34")
    assert inundra.run(convert(str(case))) == 0
    out = capfd.readouterr().out
    assert out.splitlines()[0] == f"Running inundra simulation in: {case}"
    assert (case / "output" / "h_final.asc").is_file()


def test_embedded_nul_is_refused_before_anything_happens(case, capfd):
    (case / "output").mkdir()
    (case / "output" / "keep").write_text("x")
    with pytest.raises(ValueError, match="must not contain a NUL"):
        inundra.run(str(case) + "\0/elsewhere")
    assert capfd.readouterr() == ("", "")
    assert (case / "output" / "keep").read_text() == "x"


def test_messages_go_to_the_process_streams_not_sys_stdout(case):
    code = (
        "import io, sys, inundra\n"
        "sys.stdout = replaced = io.StringIO()\n"
        "inundra.run(sys.argv[1])\n"
        "sys.stdout = sys.__stdout__\n"
        "print('replaced stream got', repr(replaced.getvalue()))\n"
    )
    shown = run_python(code, case)
    assert shown.stdout.endswith("Simulation completed.\nreplaced stream got ''\n")


def other_pythons():
    """The newest pyenv Python 3.12 and 3.11, where there are any."""
    pyenv = shutil.which("pyenv")
    root = (
        subprocess.run([pyenv, "root"], capture_output=True, text=True).stdout.strip()
        if pyenv
        else os.path.expanduser("~/.pyenv")
    )
    return [
        found[-1]
        for minor in ("3.12", "3.11")
        if (found := sorted(glob.glob(f"{root}/versions/{minor}*/bin/python{minor}")))
    ]


LOAD_BY_PATH = """
import importlib.util, os, sys
sys.setdlopenflags(os.RTLD_LAZY | os.RTLD_LOCAL)
spec = importlib.util.spec_from_file_location("inundra", sys.argv[1])
try:
    importlib.util.module_from_spec(spec)
except ImportError as error:
    print(error)
"""


@pytest.mark.parametrize("python", other_pythons() or [None])
def test_other_interpreter_versions_are_refused(python):
    if python is None:
        pytest.skip("no Python 3.11 or 3.12 under pyenv on this machine")
    shown = subprocess.run(
        [python, "-c", LOAD_BY_PATH, inundra.__file__], capture_output=True, text=True, timeout=60
    )
    version = subprocess.run(
        [python, "-c", "import sys; print(sys.version)"], capture_output=True, text=True
    ).stdout.strip()
    assert shown.stdout.strip() == (
        "Python version mismatch: module was compiled for Python 3.13, but the interpreter "
        f"version is incompatible: {version}."
    )


def test_subinterpreters_are_refused():
    code = (
        "import _interpreters\n"
        "interp = _interpreters.create()\n"
        "error = _interpreters.run_string(interp, 'import inundra')\n"
        "print(error.type.__name__ if error else 'imported', error.msg if error else '')\n"
    )
    shown = run_python(code)
    assert shown.stdout.startswith("ImportError"), shown
    assert "does not support loading in subinterpreters" in shown.stdout
