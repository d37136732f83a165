"""Runs every case folder under a parent folder, each in a process of its own.

    python examples/run_cases.py PARENT [--jobs N] [--verbose]

A case folder is a folder directly under PARENT that holds config.json or dem.asc. Prints one
line per case as it ends (with the run's console below it when the case failed, or always
with --verbose), then a summary; exits 1 when any case failed. The work is done by
inundra_tools.run_cases; `inundra run CASE ...` does the same for folders named one by one.
"""

import argparse
import pathlib
import sys

from inundra_tools.cli import run_and_report
from inundra_tools.terminal_text import terminal_safe


def case_folders(parent):
    return sorted(
        p
        for p in parent.iterdir()
        if p.is_dir() and ((p / "config.json").exists() or (p / "dem.asc").exists())
    )


def ensemble_parser(description):
    """The parent folder and --verbose, which every ensemble example takes."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("parent", type=pathlib.Path, help="folder holding case folders")
    parser.add_argument(
        "--verbose",
        action="store_true",
        help="show every run's console, not only those of cases that failed",
    )
    return parser


def checked_cases(parser, args):
    """The case folders under the parsed parent folder; a usage error when there are none."""
    if not args.parent.is_dir():
        parser.error(terminal_safe(f"{args.parent} is not a folder", one_line=True))
    cases = case_folders(args.parent)
    if not cases:
        parser.error(
            terminal_safe(f"no case folders (with config.json or dem.asc) in {args.parent}", True)
        )
    return cases


def main(argv=None):
    parser = ensemble_parser(__doc__.splitlines()[0])
    parser.add_argument(
        "--jobs",
        type=int,
        default=None,
        help="cases at a time (default: one per CPU this process may use)",
    )
    args = parser.parse_args(argv)
    if args.jobs is not None and args.jobs < 1:
        parser.error("--jobs must be at least 1")
    cases = checked_cases(parser, args)
    # The lines and the exit status of `inundra run`, Ctrl-C ending the cases as there.
    return run_and_report([str(case) for case in cases], args.jobs, args.verbose)


if __name__ == "__main__":
    sys.exit(main())
