"""Runs examples/basic with an installed inundra and compares its files with the golden record.

scripts/test-wheel runs it with the interpreter of a fresh virtual environment that holds only
the wheel, under a PATH without compilers or CUDA toolkit; so it uses the standard library only.
Exits 1 and names what differs when anything does.
"""

import hashlib
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
GOLDEN = ROOT / "tests" / "python" / "golden_outputs.json"
RECORD = json.loads(GOLDEN.read_text())["example-basic"]


def problems():
    found = [
        f"{tool} is on PATH"
        for tool in ("cc", "gcc", "g++", "c++", "clang", "nvcc")
        if shutil.which(tool)
    ]
    import inundra

    if not pathlib.Path(inundra.__file__).is_relative_to(sys.prefix):
        found.append(f"inundra came from {inundra.__file__}, not from {sys.prefix}")
    with tempfile.TemporaryDirectory() as scratch:
        case = shutil.copytree(ROOT / "examples" / "basic", pathlib.Path(scratch) / "basic")
        script = ROOT / "examples" / "run_example.py"
        shown = subprocess.run(
            [sys.executable, str(script), str(case)],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=300,
        )
        print(shown.stdout, end="")
        if shown.returncode != 0 or shown.stderr != RECORD["stderr"]:
            found.append(f"the run returned {shown.returncode}, standard error: {shown.stderr!r}")
        files = {
            p.name: hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted((case / "output").iterdir())
        }
    for name in sorted(set(files) | set(RECORD["files"])):
        if files.get(name) != RECORD["files"].get(name):
            found.append(f"output/{name}: {files.get(name)}, recorded {RECORD['files'].get(name)}")
    return found


if __name__ == "__main__":
    found = problems()
    for problem in found:
        print(f"FAILED {problem}")
    print(f"{__file__}: {'failed' if found else 'every output file matches the golden record'}")
    sys.exit(1 if found else 0)
