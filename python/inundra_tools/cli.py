"""The `inundra` command (also `python -m inundra_tools`): run cases, show what is installed."""

from __future__ import annotations

import argparse
import os
import signal
import sys
import warnings
from collections.abc import Iterator, Sequence
from contextlib import contextmanager
from types import FrameType
from typing import NoReturn, TextIO

from .cases import (
    CaseResult,
    JobsLowered,
    absolute_case,
    refuse_twice_named,
    run_cases,
    usable_cpus,
)
from .check_command import CHECK_HELP, STRICT_HELP, report_checks
from .command_faces import CASE_HELP, case_command, package_version, show_info
from .report import result_line, succeeded, summary_line
from .terminal_text import terminal_safe

DESCRIPTION = "Runs inundra cases and shows what is installed."
RUN_HELP = (
    "run each case folder with inundra.run in a process of its own, --jobs at a time; "
    "prints a line per case as it ends (time, return value or error, and its console "
    "when it failed), then a summary; exits 0 only when every case returned 0"
)
INFO_HELP = "print the installed inundra's version, file and build_info()"
# Signals that stop the command: it ends its cases first.
STOP_SIGNALS = ("SIGINT", "SIGTERM", "SIGHUP")


class Stopped(BaseException):
    """A stop signal arrived; carries its number for the exit status."""

    def __init__(self, signal_number: int) -> None:
        super().__init__(signal.Signals(signal_number).name)
        self.signal_number = signal_number


class CommandParser(argparse.ArgumentParser):
    """argparse's parser, whose error messages (which quote the arguments) are terminal-safe."""

    def error(self, message: str) -> NoReturn:
        super().error(terminal_safe(message, True))


def parser(prog: str | None = None) -> argparse.ArgumentParser:
    commands = CommandParser(prog=prog, description=DESCRIPTION)
    commands.add_argument("--version", action="version", version=package_version())
    chosen = commands.add_subparsers(dest="command", required=True, metavar="COMMAND")
    run = chosen.add_parser("run", help=RUN_HELP, description=RUN_HELP[0].upper() + RUN_HELP[1:])
    run.add_argument(
        "cases",
        nargs="+",
        metavar="CASE",
        help="case folder (config.json, dem.asc); its results go to CASE/output",
    )
    run.add_argument(
        "--jobs",
        type=int,
        default=None,
        metavar="N",
        help=f"cases at a time (default: one per CPU this process may use, here "
        f"{usable_cpus()}); each run gets its share of the CPUs as "
        "INUNDRA_NUM_THREADS unless that is set",
    )
    run.add_argument(
        "--verbose",
        action="store_true",
        help="show every case's console, not only those of cases that failed",
    )
    run.add_argument(
        "--strict",
        action="store_true",
        help="check every case first (as `inundra check --strict` does) and run none if any "
        "has an error or a warning",
    )
    check = chosen.add_parser(
        "check", help=CHECK_HELP, description=CHECK_HELP[0].upper() + CHECK_HELP[1:]
    )
    check.add_argument("cases", nargs="+", metavar="CASE", help="case folder")
    check.add_argument("--strict", action="store_true", help=STRICT_HELP)
    chosen.add_parser("info", help=INFO_HELP, description=INFO_HELP[0].upper() + INFO_HELP[1:])
    chosen.add_parser("case", help=CASE_HELP, description=CASE_HELP, add_help=False)
    return commands


def main(argv: Sequence[str] | None = None, prog: str | None = None) -> int:
    """Runs the command with `argv` (default: sys.argv[1:]) and returns its exit status. When
    standard output is closed before the command ends (`inundra run ... | head -1`), it ends
    as a SIGPIPE would end it, quietly with status 141, after ending its cases."""
    try:
        return run_command(argv, prog)
    except BrokenPipeError:
        # Nothing more can be said; later writes, and the flush at exit, go nowhere.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
        return 128 + signal.SIGPIPE


def run_command(argv: Sequence[str] | None, prog: str | None) -> int:
    """Runs the command as main does; BrokenPipeError when standard output closes."""
    argv = sys.argv[1:] if argv is None else list(argv)
    if argv[:1] == ["case"]:  # its --KEY VALUE pairs are any config key: parsed apart
        return case_command(argv[1:], f"{parser(prog).prog} case")
    # Every text (the check's lines too) is printed terminal-safe; a character the terminal's
    # encoding lacks (a name in another script under LANG=C) is shown escaped, not raised.
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="backslashreplace")
    args = parser(prog).parse_args(argv)
    if args.command == "info":
        return show_info()
    if args.command == "check":
        return 0 if report_checks(args.cases, args.strict) else 1
    if args.jobs is not None and args.jobs < 1:
        parser(prog).error("--jobs must be at least 1")
    try:
        refuse_twice_named([absolute_case(os.fsencode(case)) for case in args.cases])
    except ValueError as error:
        parser(prog).error(str(error))
    if args.strict and not report_checks(args.cases, strict=True):
        print("no case was run: mend the problems above, or run without --strict", flush=True)
        return 1
    return run_and_report(args.cases, args.jobs, args.verbose)


def run_and_report(cases: Sequence[str], jobs: int | None, verbose: bool) -> int:
    results: list[CaseResult] = []

    def report(result: CaseResult) -> None:
        results.append(result)
        print(result_line(result, verbose), flush=True)

    try:
        with stop_signals_raise(), warnings.catch_warnings():
            warnings.simplefilter("always", JobsLowered)
            warnings.showwarning = show_warning
            run_cases([os.fsencode(case) for case in cases], jobs, on_done=report)
    except Stopped as stopped:
        failed = sum(not succeeded(result) for result in results)
        print(
            f"stopped by {stopped}: {len(results)} of {len(cases)} cases had ended, {failed} of "
            "them failed; the others were ended or never started",
            file=sys.stderr,
            flush=True,
        )
        return 128 + stopped.signal_number
    print(summary_line(results), flush=True)
    return 0 if all(succeeded(result) for result in results) else 1


def show_warning(
    message: Warning | str,
    category: type[Warning],
    filename: str,
    lineno: int,
    file: TextIO | None = None,
    line: str | None = None,
) -> None:
    """A warning as one line on standard error, as the module gives its warnings."""
    print(f"Warning: {terminal_safe(str(message), True)}", file=sys.stderr, flush=True)


@contextmanager
def stop_signals_raise() -> Iterator[None]:
    """Turns the first Ctrl-C, SIGTERM or SIGHUP into Stopped while the cases run, so that
    they are ended; later ones are ignored, so that nothing cuts that short."""
    stopping = False

    def stop(signal_number: int, frame: FrameType | None) -> None:
        nonlocal stopping
        if not stopping:
            stopping = True
            raise Stopped(signal_number)

    numbers = [getattr(signal, name) for name in STOP_SIGNALS if hasattr(signal, name)]
    saved = {number: signal.signal(number, stop) for number in numbers}
    try:
        yield
    finally:
        for number, handler in saved.items():
            signal.signal(number, handler)
