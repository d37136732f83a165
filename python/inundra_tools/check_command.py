"""`inundra check CASE ...` and the check that `inundra run --strict` makes before it runs."""

from __future__ import annotations

from collections.abc import Sequence

from .case_check import check_cases, has_errors
from .terminal_text import terminal_safe

CHECK_HELP = (
    "read each case's config.json, the header of dem.asc and (with keep_georeference) dem.prj "
    "(for the inertial model the whole DEM and the grids it names) as a run would, without "
    "running it or touching its output, and print every problem; "
    "exits 1 when a case has an error (with --strict, also a warning), else 0"
)
STRICT_HELP = "count warnings (an unknown key, a truncated num_steps, no projection) as errors"


def report_checks(cases: Sequence[str], strict: bool) -> bool:
    """Checks every case and prints a line per case that passes, one per problem otherwise,
    then a summary.

    Parameters
    ----------
    cases : sequence of str
        The case folders, as the command got them.
    strict : bool
        Whether a warning fails a case as an error does.

    Returns
    -------
    bool
        True when every case passed.
    """
    found = check_cases(cases)
    failed = 0
    for case, problems in found.items():
        if not problems:
            print(f"ok: {terminal_safe(case, True)}", flush=True)
        for problem in problems:
            print(problem, flush=True)
        failed += has_errors(problems, strict)
    passed = len(found) - failed
    noun = "errors or warnings" if strict else "errors"
    print(f"{passed} of {len(found)} cases passed the check, {failed} have {noun}", flush=True)
    return failed == 0
