"""The lines by which the command and the examples report cases: one per case, a summary.
Every text from outside (a folder name, an error, a case's console) is shown terminal-safe,
a line end in it escaped too, so that nothing in it can forge a line or drive the terminal."""

from __future__ import annotations

from collections.abc import Sequence

from .cases import CaseResult
from .terminal_text import terminal_safe

WARNING_START = "Warning: "  # how the module's console opens a warning line


def succeeded(result: CaseResult) -> bool:
    """Whether the case ran and inundra.run returned 0."""
    return result["error"] is None and result["result"] == 0


def result_line(result: CaseResult, show_transcript: bool = False) -> str:
    """ "ok     CASE (1.23 s): returned 0" or "FAILED CASE (...): ERROR", then each warning
    the run printed ("; Warning: ..."), escaped; with the case's console indented below it
    when it failed or when asked for."""
    named = f"{terminal_safe(result['case'], True)} ({result['seconds']:.2f} s)"
    if result["error"] is not None:
        line = f"FAILED {named}: {terminal_safe(result['error'], True)}"
    else:
        status = "ok    " if succeeded(result) else "FAILED"
        line = f"{status} {named}: returned {terminal_safe(str(result['result']), True)}"
    # Split at line ends alone: a carriage return or form feed inside a line is shown escaped.
    lines = result["transcript"].split("\n")
    if not lines[-1]:
        lines.pop()
    line += "".join(
        f"; {terminal_safe(text, True)}" for text in lines if text.startswith(WARNING_START)
    )
    if lines and (show_transcript or not succeeded(result)):
        line += "".join(f"\n    | {terminal_safe(text, True)}" for text in lines)
    return line


def summary_line(results: Sequence[CaseResult]) -> str:
    failed = sum(not succeeded(result) for result in results)
    return f"{len(results) - failed} of {len(results)} cases succeeded, {failed} failed"
