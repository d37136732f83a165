"""The lines by which the command and the examples report cases: one per case, a summary."""

from __future__ import annotations

from collections.abc import Sequence

from .cases import CaseResult
from .problems import escaped

WARNING_START = "Warning: "  # how the module's console opens a warning line


def succeeded(result: CaseResult) -> bool:
    """Whether the case ran and inundra.run returned 0."""
    return result["error"] is None and result["result"] == 0


def result_line(result: CaseResult, show_transcript: bool = False) -> str:
    """ "ok     CASE (1.23 s): returned 0" or "FAILED CASE (...): ERROR", then each warning
    the run printed ("; Warning: ..."), escaped; with the case's console indented below it
    when it failed or when asked for."""
    named = f"{result['case']} ({result['seconds']:.2f} s)"
    if result["error"] is not None:
        line = f"FAILED {named}: {result['error']}"
    else:
        line = f"{'ok    ' if succeeded(result) else 'FAILED'} {named}: returned {result['result']}"
    warnings = [
        text for text in result["transcript"].splitlines() if text.startswith(WARNING_START)
    ]
    line += "".join(f"; {escaped(text)}" for text in warnings)
    if result["transcript"] and (show_transcript or not succeeded(result)):
        line += "".join(f"\n    | {text}" for text in result["transcript"].splitlines())
    return line


def summary_line(results: Sequence[CaseResult]) -> str:
    failed = sum(not succeeded(result) for result in results)
    return f"{len(results) - failed} of {len(results)} cases succeeded, {failed} failed"
