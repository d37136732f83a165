"""Texts from outside (case paths, config keys, DEM header values) reach the console and the
error messages with every character that drives a terminal shown as an escape."""

import json
import re

import pytest
from conftest import make_case, run_in_subprocess

# C0 controls but tab and newline, DEL, C1 controls and Unicode's bidirectional controls.
TERMINAL_CONTROLS = re.compile(
    "[\x00-\x08\x0b-\x1f\x7f-\x9f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]"
)
# An OSC 52 clipboard write, a bell and a screen clear.
CLIPBOARD_AND_CLEAR = "\x1b]52;c;aGk=\x07\x1b[2J"
CLIPBOARD_AND_CLEAR_SHOWN = "\\x1b]52;c;aGk=\\x07\\x1b[2J"
DEM_HEADER = "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
DEM_ROWS = "1 1 1\n" * 3


def header_value_case(tmp_path):
    return make_case(
        tmp_path / "case",
        config={"num_steps": 1, "keep_georeference": True},
        dem_text=DEM_HEADER + f"NODATA_value {CLIPBOARD_AND_CLEAR}\n" + DEM_ROWS,
    )


def unknown_key_case(tmp_path):
    config = json.dumps({"num_steps": 1, "a\u009b2Jb\u202ec": 1}, ensure_ascii=False)
    return make_case(tmp_path / "case", config=config)


def case_path_case(tmp_path):
    return make_case(tmp_path / "case\x1b[2J\u009b\u202e\nSimulation completed.")


def case_path_shown(case):
    return (
        str(case)
        .replace("\x1b", "\\x1b")
        .replace("\u009b", "\\u009b")
        .replace("\u202e", "\\u202e")
        .replace("\n", "\\x0a")
    )


@pytest.mark.parametrize(
    "make, expected_out, expected_err",
    [
        pytest.param(
            header_value_case,
            None,
            lambda case: [
                f"raised ValueError: {case}/dem.asc: keep_georeference needs a "
                f"number for NODATA_value, not '{CLIPBOARD_AND_CLEAR_SHOWN}'"
            ],
            id="dem-header-value-in-an-error",
        ),
        pytest.param(
            unknown_key_case,
            None,
            lambda case: [
                f'Warning: {case}/config.json: unknown key "a\\u009b2Jb\\u202ec" '
                "is ignored (known keys: num_steps, keep_georeference, "
                "output_format, snapshot_interval, flood_maps, gauges, gauge_interval)"
            ],
            id="config-key-in-a-warning",
        ),
        pytest.param(
            case_path_case,
            lambda case: [
                f"Running inundra simulation in: {case_path_shown(case)}",
                "No CUDA device available: running on the CPU.",
                f"Creating: {case_path_shown(case)}/output",
                "? Directory created.",
                "Simulation completed.",
                "returned 0",
            ],
            lambda case: [],
            id="case-path-on-the-console",
        ),
    ],
)
def test_texts_from_outside_are_shown_with_terminal_controls_escaped(
    tmp_path, make, expected_out, expected_err
):
    case = make(tmp_path)
    shown = run_in_subprocess(case)
    assert not TERMINAL_CONTROLS.search(shown.stdout + shown.stderr), (shown.stdout, shown.stderr)
    if expected_out is not None:
        assert shown.stdout.splitlines() == expected_out(case)
        assert (case / "output" / "h_final.asc").is_file()  # the real path is used for files
    assert shown.stderr.splitlines() == expected_err(case)
