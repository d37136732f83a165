"""Which grids a run left in its case's `output` folder, and after how many steps each.

h_<label> holds the depth after label / 10 + 1 steps (the label counts ten per step index);
h_final holds it after the `num_steps` of config.json (100 when the key is missing). The step
count is taken from config.json only while config.json is no newer than the grids: a run
reads it before it writes any, so one changed later may not say what the run did.
"""

from __future__ import annotations

import os
import re
from collections.abc import Iterable
from dataclasses import dataclass

from .case_config import read_case_config
from .checked_reads import GridFileError, not_regular_reason
from .grids import GridPath

GRID_NAME = re.compile(r"h_(final|0|[1-9][0-9]*0)\.(asc|flt)")
HEADER_NAME = re.compile(r"h_(final|0|[1-9][0-9]*0)\.hdr")


@dataclass(frozen=True)
class SavedGrid:
    """One grid file of a run: the steps done when it was written, and its path."""

    steps: int
    path: str


def grids_by_label(
    case: GridPath, names: re.Pattern[str], header_names: re.Pattern[str]
) -> dict[str, str]:
    """The paths of the grid files in `case`/output whose names `names` matches, by the label
    its first group holds. GridFileError when one label comes in two formats, a grid name is
    no regular file, or a .hdr that `header_names` matches has no .flt beside it."""
    folder = os.path.join(os.fsdecode(case), "output")
    found: dict[str, str] = {}
    headers: dict[str, str] = {}
    for entry in sorted(os.scandir(folder), key=lambda entry: entry.name):
        match = names.fullmatch(entry.name)
        if match is None:
            header = header_names.fullmatch(entry.name)
            if header is not None:
                headers[header.group(1)] = entry.path
            continue
        try:
            reason = not_regular_reason(entry.stat().st_mode)
        except OSError as error:
            reason = error.strerror
        if reason is not None:
            raise GridFileError(f"{entry.path}: {reason}")
        label = match.group(1)
        if label in found:
            raise GridFileError(
                f"{folder}: holds both {os.path.basename(found[label])} and "
                f"{entry.name}; run the case again or remove one"
            )
        found[label] = entry.path
    for label, header_path in headers.items():
        if label not in found:  # a float grid's write that did not finish
            flt = os.path.splitext(header_path)[0] + ".flt"
            raise GridFileError(f"{flt}: missing beside its header {header_path}")
    return found


def saved_grids(case: GridPath) -> list[SavedGrid]:
    """The grids in `case`/output in step order, h_final last.

    Where h_final holds the same step count as the last snapshot (num_steps 51 or 1: the
    snapshot after 51 steps, or after the first step, is also the final depth), only h_final
    is listed, so that each step count appears once. Files of other names are left out.
    Raises GridFileError (a ValueError) when output holds one label in two formats, or a grid
    name that is no regular file, or when config.json cannot be read as the module reads it
    or changed since the run: it was modified after the last grid was written, or asks for
    fewer steps than a snapshot holds.
    """
    found = grids_by_label(case, GRID_NAME, HEADER_NAME)
    snapshots = sorted(
        (
            SavedGrid(int(label) // 10 + 1, path)
            for label, path in found.items()
            if label != "final"
        ),
        key=lambda grid: grid.steps,
    )
    if "final" not in found:
        return snapshots
    num_steps = read_case_config(case).num_steps
    final_steps = max(num_steps, 0)
    if snapshots and snapshots[-1].steps > final_steps:
        raise GridFileError(
            f"{os.path.join(os.fsdecode(case), 'config.json')}: num_steps {num_steps}, but "
            f"{snapshots[-1].path} was written after {snapshots[-1].steps} steps: config.json "
            "changed since the run; run the case again"
        )
    refuse_config_newer_than(case, found.values())
    if snapshots and snapshots[-1].steps == final_steps:
        snapshots.pop()
    return [*snapshots, SavedGrid(final_steps, found["final"])]


def refuse_config_newer_than(case: GridPath, grids: Iterable[str]) -> None:
    """GridFileError when config.json was modified after the newest of the grids: a run reads
    it before writing any grid, so its num_steps may no longer be the run's."""
    config = os.path.join(os.fsdecode(case), "config.json")
    newest = max(grids, key=lambda path: os.stat(path).st_mtime_ns)
    if os.stat(config).st_mtime_ns > os.stat(newest).st_mtime_ns:
        raise GridFileError(
            f"{config}: modified after the run wrote {newest}, so its num_steps may not be "
            "the run's; run the case again (or, if only its time changed, touch the grids)"
        )
