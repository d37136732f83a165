"""The manual against the code: what it lists is what the run knows."""

import pathlib
import re

from conftest import make_case, run_in_subprocess

DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs"


def test_every_config_key_the_run_knows_has_its_row_on_the_case_page(tmp_path):
    case = make_case(tmp_path / "case", config='{"num_steps": 0, "no such key": 1}')
    shown = run_in_subprocess(case).stderr
    known = re.search(r"\(known keys: (.*)\)$", shown, re.MULTILINE).group(1).split(", ")
    page = (DOCS / "case-folder.md").read_text()
    rows = re.findall(r"^\| `(\w+)` \|", page, re.MULTILINE)
    assert set(known) <= set(rows), "each key needs its row: type, default, accepted, error"
