"""`python -m inundra_tools`: the `inundra` command."""

import sys

from .cli import main

sys.exit(main(prog="python -m inundra_tools"))
