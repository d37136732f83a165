"""check_case: what a run of a case would meet in its config.json, dem.asc and dem.prj, found
without running it and without touching its `output` folder."""

from __future__ import annotations

import os
from collections.abc import Sequence
from typing import Any

from .cases import CasePath
from .checked_reads import open_regular_file
from .config_check import MOST_CONFIG_BYTES, check_config, parse_config
from .dem_check import check_dem, read_asc_header
from .gauge_check import check_gauges
from .inertial_inputs_check import check_inertial_inputs
from .problems import Problem


def read_config_bytes(path: str) -> bytes:
    """config.json's bytes, at most one more than the module reads; OSError when unreadable
    or no regular file (a FIFO must not block the check, nor a device feed it)."""
    with open_regular_file(path) as config_file:
        return config_file.read(MOST_CONFIG_BYTES + 1)


def check_case(case: CasePath) -> list[Problem]:
    """The problems a run of `case` would meet, found by reading its inputs as the module does.

    Reads config.json (one JSON value, each key by the run's rules), the header of dem.asc
    and, where config.json sets keep_georeference, the header's georeference lines and
    dem.prj; for the inertial model also the whole DEM, the grid files its keys name and
    where its sources lie. Never touches the case's ``output`` folder and never runs the case.

    Parameters
    ----------
    case : str, bytes or os.PathLike
        The case folder.

    Returns
    -------
    list of Problem
        In the order found; empty when the run would meet none. A Problem's severity is
        "error" where the run would raise, "warning" where it would go on, but likely not as
        meant.

    Examples
    --------
    >>> for problem in check_case("cases/a"):  # doctest: +SKIP
    ...     print(problem)
    warning: cases/a/config.json: unknown key "num_step" is ignored; did you mean "num_steps"? ...
    """
    folder = os.fsdecode(case)
    if not os.path.isdir(folder):
        return [Problem("error", "no-case", folder, "is not a folder")]
    config_path = os.path.join(folder, "config.json")
    try:
        data = read_config_bytes(config_path)
    except OSError as error:
        return [
            Problem("error", "unreadable-config", config_path, f"cannot be read: {error.strerror}")
        ]
    document, problems = parse_config(data, config_path)
    if problems:
        return problems
    problems = check_config(document, config_path)
    if not isinstance(document, dict):
        return problems
    # The run stops at its first error; the check goes on to the DEM, to say all at once.
    keep_georeference = document.get("keep_georeference") is True
    dem_problems = check_dem(folder, keep_georeference)
    inertial = document.get("model") == "inertial"
    if inertial and not has_errors(dem_problems):
        dem_problems += check_inertial_inputs(folder, document)
    # The run places the gauges after the inertial model's inputs, on the cells of its domain.
    if gauges_usable(document, problems) and not has_errors(dem_problems):
        dem_path = os.path.join(folder, "dem.asc")
        dem_problems += check_gauges(
            document["gauges"], read_asc_header(dem_path), dem_path, config_path, inertial
        )
    return problems + dem_problems


def gauges_usable(document: dict[str, Any], problems: list[Problem]) -> bool:
    """Whether the run goes on to place the gauges: given, and config.json refused for none."""
    return bool(document.get("gauges")) and not has_errors(problems)


def check_cases(cases: Sequence[CasePath]) -> dict[str, list[Problem]]:
    """check_case for each case folder.

    Parameters
    ----------
    cases : sequence of str, bytes or os.PathLike
        The case folders.

    Returns
    -------
    dict
        Each case (as given, decoded) to its problems, in the order given.
    """
    return {os.fsdecode(case): check_case(case) for case in cases}


def has_errors(problems: Sequence[Problem], strict: bool = False) -> bool:
    """Whether `problems` hold an error, or with `strict` any problem at all."""
    return any(strict or problem.severity == "error" for problem in problems)
