"""Successful runs give the very files and console transcript of earlier releases.

golden_outputs.json holds, for each case below, the SHA-256 of every output file and the
transcript (the case path written as <case>), recorded with the release before the source
tree was reshaped. Re-record only on purpose: python tests/python/test_golden.py --record
"""

import hashlib
import json
import pathlib
import random
import shutil
import sys

import numpy as np
import pytest
from conftest import make_case, run_in_subprocess
from tools_support import write_asc

GOLDEN = pathlib.Path(__file__).with_name("golden_outputs.json")
# examples/basic as the README runs it; scripts/test-wheel checks the installed wheel against it.
EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "basic"

# name: (ncols, nrows, num_steps, setup file text or None, DEM values: "flat" or "random")
CASES = {
    "one-cell": (1, 1, 3, "0\n", "flat"),
    "one-column": (1, 9, 51, "0\n", "flat"),
    "one-row": (9, 1, 51, "0\n", "flat"),
    "odd": (23, 17, 120, "0\n", "random"),
    "wide": (40, 33, 1, None, "flat"),
    "square": (64, 64, 301, "0\n", "random"),
    "no-steps": (10, 4, 0, "0\n", "flat"),
    "threaded": (2000, 1500, 60, "0\n", "flat"),  # all cores, several batches of steps
}


def build_case(folder, ncols, nrows, num_steps, setup, dem):
    case = make_case(folder, ncols=ncols, nrows=nrows, config={"num_steps": num_steps}, setup=setup)
    if dem == "random":
        rng = random.Random(ncols * 1000 + nrows)
        values = [round(rng.uniform(-50, 3000), 3) for _ in range(ncols * nrows)]
        write_asc(case / "dem.asc", np.reshape(values, (nrows, ncols)))
    return case


def observe(case):
    shown = run_in_subprocess(case)
    files = {
        p.name: hashlib.sha256(p.read_bytes()).hexdigest()
        for p in sorted((case / "output").iterdir())
    }
    return {
        "stdout": shown.stdout.replace(str(case), "<case>"),
        "stderr": shown.stderr.replace(str(case), "<case>"),
        "files": files,
    }


@pytest.mark.parametrize("name", sorted(CASES))
def test_run_matches_the_recorded_release(tmp_path, name):
    recorded = json.loads(GOLDEN.read_text())[name]
    assert observe(build_case(tmp_path / "case", *CASES[name])) == recorded


def test_example_matches_the_record(tmp_path):
    recorded = json.loads(GOLDEN.read_text())["example-basic"]
    assert observe(shutil.copytree(EXAMPLE, tmp_path / "basic")) == recorded


if __name__ == "__main__" and sys.argv[1:] == ["--record"]:
    import tempfile

    results = {}
    with tempfile.TemporaryDirectory() as scratch:
        for name, shape in sorted(CASES.items()):
            results[name] = observe(build_case(pathlib.Path(scratch) / name, *shape))
        example = shutil.copytree(EXAMPLE, pathlib.Path(scratch) / "basic")
        results["example-basic"] = observe(example)
    GOLDEN.write_text(json.dumps(results, indent=1, sort_keys=True) + "\n")
