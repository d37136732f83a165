"""Runs one case with inundra and lists what it wrote."""

import pathlib
import sys

import inundra

case = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "examples/basic")
result = inundra.run(str(case))
print(f"run returned {result}")
for written in sorted((case / "output").iterdir()):
    print(f"  {written}  ({written.stat().st_size} bytes)")
sys.exit(result)
