"""config.json as open_run and inundra check read it against the module: the same texts
accepted, the same refused, the same step count taken."""

import os
import re

import pytest
from tools_support import make_case, write_asc

import inundra_tools
from inundra_tools.case_check import check_case

DEEP = b"[" * 100_000 + b"]" * 100_000

# The text, and the num_steps a run takes from it (None: the module refuses the text).
CONFIGS = [
    (b'{"num_steps": 2}', 2),
    (b"\xef\xbb\xbf" + b'{"num_steps": 2}', 2),  # a UTF-8 byte order mark
    (b' \xef\xbb\xbf{"num_steps": 2}', None),  # a mark after white space is no mark
    (b"\xef\xbb\xbf\xef\xbb\xbf{}", None),
    (b' \t\r\n{"num_steps": 2}', 2),
    (b'\x0c{"num_steps": 2}', None),  # white space to Python, not to JSON
    (b'{"num_steps": 2}\xff\xfe after', 2),  # nothing after the object is read
    (b'{"num_steps": 2}\0', 2),
    (b'{"num_steps": 2} {', 2),
    (b'{"num_steps": 2, "x": NaN}', None),
    (b'{"num_steps": 2, "x": -Infinity}', None),
    (b'{"num_steps": 2, "x": 1e400}', None),  # no double holds it
    (b'{"num_steps": 2, "x": ' + b"9" * 400 + b"}", None),
    (b'{"num_steps": 2, "x": 1e-400}', 2),  # 0
    (b'{"num_steps": 2, "x": -99999999999999999999}', 2),  # a double
    (b'{"num_steps": 2, "x": "\\ud800"}', None),  # a lone surrogate
    (b'{"num_steps": 2, "x": "\\ud83c\\udf0a"}', 2),  # a pair
    (b'{"num_steps": 2, "x": "\xff"}', None),  # no UTF-8
    (b'{"num_steps": 2, "x": "caf\xc3\xa9"}', 2),
    (b'{"num_steps": 2, "x": ' + DEEP + b"}", 2),  # nested without limit
    (b'{"num_steps": 2 /* a comment */}', None),
    (b'{"num_steps": 2,}', None),
    (b'{"num_\\u0073teps": 2}', 2),
    (b'{"num_steps": 5, "num_steps": 2}', 2),  # the last of a key given twice
    (b'{"num_steps": true}', 1),  # the JSON library's conversion
    (b'{"num_steps": 2.9}', 2),
    (b'{"num_steps": -3}', -3),
    (b'{"num_steps": null}', None),
    (b'{"num_steps": "2"}', None),
    (b'{"num_steps": 1e10}', None),  # beyond 32 bits
    (b'{"num_steps": 2147483648}', None),
    (b"{}", 100),
    (b"null", None),
    (b"[]", None),
    (b"", None),
    (b'{"num_steps": 2, "snapshot_interval": 7.0}', 2),
    (b'{"num_steps": 2, "snapshot_interval": true}', None),
    (b'{"num_steps": 2, "output_format": "ASC"}', None),
    (b'{"num_steps": 2, "keep_georeference": 1}', None),
]


@pytest.mark.parametrize("text, num_steps", CONFIGS, ids=[f"{i}" for i in range(len(CONFIGS))])
def test_open_run_reads_config_json_as_the_module_does(text, num_steps, tmp_path, capfd):
    pytest.importorskip("xarray", reason="xarray is not installed (inundra[xarray])")
    inundra = pytest.importorskip("inundra")
    case = make_case(tmp_path / "case", ncols=2, nrows=2, config="")
    config = case / "config.json"
    config.write_bytes(text)
    try:
        accepted = inundra.run(str(case)) == 0
    except (ValueError, RuntimeError):
        accepted = False
    capfd.readouterr()
    assert accepted is (num_steps is not None)
    errors = [problem for problem in check_case(case) if problem.severity == "error"]
    assert not errors if accepted else errors, errors
    if not accepted:  # grids written after the config, as a run would have left them
        (case / "output").mkdir(exist_ok=True)
        write_asc(case / "output" / "h_final.asc", [[0.0, 0.0], [0.0, 0.0]])
        config_time = config.stat().st_mtime_ns
        os.utime(case / "output" / "h_final.asc", ns=(config_time, config_time))
        with pytest.raises(ValueError, match=f"^{re.escape(str(config))}: "):
            inundra_tools.open_run(case)
        return
    assert inundra_tools.open_run(case).step.values[-1] == max(num_steps, 0)
