"""Which grids a run left in its case's `output` folder, and after how many steps each.

h_<label> holds the depth after label / 10 + 1 steps (the label counts ten per step index);
h_final holds it after the `num_steps` of config.json (100 when the key is missing).
"""

from __future__ import annotations

import json
import math
import os
import re
from dataclasses import dataclass

from .grids import GridPath

DEFAULT_NUM_STEPS = 100
GRID_NAME = re.compile(r"h_(final|0|[1-9][0-9]*0)\.(asc|flt)")


@dataclass(frozen=True)
class SavedGrid:
    """One grid file of a run: the steps done when it was written, and its path."""

    steps: int
    path: str


def saved_grids(case: GridPath) -> list[SavedGrid]:
    """The grids in `case`/output in step order, h_final last.

    Where h_final holds the same step count as the last snapshot (num_steps 51 or 1: the
    snapshot after 51 steps, or after the first step, is also the final depth), only h_final
    is listed, so that each step count appears once. Files of other names are left out.
    Raises ValueError when output holds one label in two formats, or a snapshot taken after
    more steps than config.json now asks for (it changed since the run).
    """
    folder = os.path.join(os.fsdecode(case), "output")
    found: dict[str, str] = {}
    for entry in sorted(os.scandir(folder), key=lambda entry: entry.name):
        match = GRID_NAME.fullmatch(entry.name)
        if match is None or not entry.is_file():
            continue
        label = match.group(1)
        if label in found:
            raise ValueError(
                f"{folder}: holds both {os.path.basename(found[label])} and "
                f"{entry.name}; run the case again or remove one"
            )
        found[label] = entry.path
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
    num_steps = read_num_steps(case)
    final_steps = max(num_steps, 0)
    if snapshots and snapshots[-1].steps > final_steps:
        raise ValueError(
            f"{os.path.join(os.fsdecode(case), 'config.json')}: num_steps {num_steps}, but "
            f"{snapshots[-1].path} was written after {snapshots[-1].steps} steps: config.json "
            "changed since the run; run the case again"
        )
    if snapshots and snapshots[-1].steps == final_steps:
        snapshots.pop()
    return [*snapshots, SavedGrid(final_steps, found["final"])]


def read_num_steps(case: GridPath) -> int:
    """num_steps of the case's config.json as a run reads it: 100 when the key is missing, a
    number with a fraction cut toward zero. Raises ValueError naming the file otherwise."""
    path = os.path.join(os.fsdecode(case), "config.json")
    try:
        with open(path, "rb") as config_file:
            text = config_file.read().decode("utf-8")
        # A run reads one JSON value and nothing after it.
        document, _ = json.JSONDecoder().raw_decode(text.lstrip())
    except (OSError, UnicodeDecodeError, ValueError) as error:
        raise ValueError(f"{path}: cannot read num_steps: {error}") from None
    if not isinstance(document, dict):  # a bad file, not a bad argument
        raise ValueError(f"{path}: not a JSON object")  # noqa: TRY004
    steps = document.get("num_steps", DEFAULT_NUM_STEPS)
    if isinstance(steps, bool) or not isinstance(steps, (int, float)) or not math.isfinite(steps):
        raise ValueError(f"{path}: num_steps {steps!r} is not a number")
    return int(steps)
