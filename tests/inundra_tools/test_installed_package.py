"""What the installed distribution carries besides the module: inundra_tools with its type
marker, the `inundra` command, numpy as its dependency and the licence, named and whole."""

import importlib.metadata
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def distribution():
    return importlib.metadata.distribution("inundra")


def test_the_licence_is_named_and_carried(distribution):
    metadata = distribution.metadata
    assert metadata["License-Expression"] == "MIT"
    assert metadata.get_all("License-File") == ["LICENSE"]
    assert distribution.read_text("licenses/LICENSE") == (ROOT / "LICENSE").read_text()


def test_the_tools_come_with_their_command_and_dependencies(distribution):
    files = {str(path) for path in distribution.files}
    assert {
        "inundra_tools/__init__.py",
        "inundra_tools/py.typed",
        "inundra_tools/case_child.py",
    } <= files
    [script] = [entry for entry in distribution.entry_points if entry.group == "console_scripts"]
    assert (script.name, script.value) == ("inundra", "inundra_tools.cli:main")
    requires = distribution.requires or []
    assert "numpy>=2.1" in requires
    assert 'xarray>=2024.10; extra == "xarray"' in requires
