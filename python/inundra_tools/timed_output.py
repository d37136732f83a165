"""What an inertial run left in its case's `output` folder: depth grids by simulated time, and
the mass balance. The diffusion model's grids, counted in steps, are read in run_output.py.

h_<t>s holds the depth at t seconds, t written as the shortest fixed-point decimal that reads
back as the run's double, so float(t) is that double; h_final holds it at duration_s.
"""

from __future__ import annotations

import itertools
import math
import os
import re
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

from .case_config import read_case_config
from .checked_reads import GridFileError, read_limited
from .run_output import GRID_NAME, grids_by_label

if TYPE_CHECKING:
    import pandas

    from .grids import GridPath

SECONDS = r"(?:0|[1-9][0-9]*)(?:\.[0-9]*[1-9])?s"
TIMED_NAME = re.compile(rf"h_({SECONDS})\.(asc|flt)")
TIMED_OR_FINAL = re.compile(rf"h_(final|{SECONDS})\.(asc|flt)")
TIMED_OR_FINAL_HEADER = re.compile(rf"h_(final|{SECONDS})\.hdr")
MASS_BALANCE = "mass_balance.csv"
MASS_BALANCE_COLUMNS = (
    "time_s",
    "dt_s",
    "stored_m3",
    "sources_in_m3",
    "rain_in_m3",
    "boundary_in_m3",
    "boundary_out_m3",
    "error_m3",
)
# A row per output time (at most 100000) and the end's, each under 200 bytes: 20 MB at most.
MOST_BALANCE_BYTES = 256 << 20
PANDAS_MISSING = "read_mass_balance needs pandas: pip install 'inundra[xarray]'"


@dataclass(frozen=True)
class TimedGrid:
    """One depth grid of an inertial run: the simulated seconds when it was written, its path."""

    time_s: float
    path: str


def config_path(case: GridPath) -> str:
    return os.path.join(os.fsdecode(case), "config.json")


def is_timed_run(case: GridPath) -> bool:
    """Whether `case`/output is an inertial run's: it holds h_<t>s grids, or h_final alone
    beside a config.json that names the inertial model. Raises ValueError when it holds grids
    named by both models, which no one run writes."""
    folder = os.path.join(os.fsdecode(case), "output")
    names = [entry.name for entry in os.scandir(folder) if entry.is_file()]
    timed = [name for name in names if TIMED_NAME.fullmatch(name)]
    stepped = [
        name
        for name in names
        if (match := GRID_NAME.fullmatch(name)) is not None and match.group(1) != "final"
    ]
    if timed and stepped:
        raise ValueError(
            f"{folder}: holds grids of both models ({min(stepped)} and {min(timed)}); run "
            "the case again"
        )
    if timed or stepped:
        return bool(timed)
    if not any(GRID_NAME.fullmatch(name) for name in names):
        return False
    return read_case_config(case).model == "inertial"


def read_duration(case: GridPath) -> float:
    """duration_s of the case's config.json; ValueError naming the file when it is not a
    positive number."""
    duration = read_case_config(case).duration_s
    if (
        isinstance(duration, bool)
        or not isinstance(duration, (int, float))
        or not math.isfinite(duration)
        or not duration > 0
    ):
        raise ValueError(f"{config_path(case)}: duration_s {duration!r} is not a number > 0")
    return float(duration)


def timed_grids(case: GridPath) -> list[TimedGrid]:
    """The grids in `case`/output in time order, h_final last at duration_s.

    Where the last h_<t>s falls on duration_s (an output interval that divides the duration),
    only h_final is listed, so that each time appears once. Files of other names are left
    out. Raises GridFileError (a ValueError) as saved_grids does for the files, for two grids
    of one time (h_5s and h_5.0000000000000000001s), and when a grid is later than the
    duration config.json now asks for (it changed since the run).
    """
    found = grids_by_label(case, TIMED_OR_FINAL, TIMED_OR_FINAL_HEADER)
    snapshots = sorted(
        (TimedGrid(float(label[:-1]), path) for label, path in found.items() if label != "final"),
        key=lambda grid: (grid.time_s, grid.path),
    )
    # Two texts of one double: no run writes both, and a time coordinate must not repeat.
    for earlier, later in itertools.pairwise(snapshots):
        if earlier.time_s == later.time_s:
            raise GridFileError(
                f"{earlier.path} and {later.path} are both the depth at {earlier.time_s!r} s; "
                "a run writes one grid a time: remove the one it did not write"
            )
    if "final" not in found:
        return snapshots
    duration = read_duration(case)
    if snapshots and snapshots[-1].time_s > duration:
        raise ValueError(
            f"{config_path(case)}: duration_s {duration!r}, but {snapshots[-1].path} was "
            f"written at {snapshots[-1].time_s!r} s: config.json changed since the run; run "
            "the case again"
        )
    if snapshots and snapshots[-1].time_s == duration:
        snapshots.pop()
    return [*snapshots, TimedGrid(duration, found["final"])]


def parse_mass_balance(text: str, path: str) -> dict[str, list[float]]:
    """The columns of a mass_balance.csv's text, each as floats in the file's order."""
    lines = text.splitlines()
    expected = ",".join(MASS_BALANCE_COLUMNS)
    if not lines or lines[0] != expected:
        first = lines[0][:120] if lines else ""
        raise ValueError(f"{path}: line 1 is {first!r}, not the header {expected!r}")
    columns: dict[str, list[float]] = {name: [] for name in MASS_BALANCE_COLUMNS}
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split(",")
        try:
            if len(fields) != len(MASS_BALANCE_COLUMNS):
                raise ValueError(f"{len(fields)} fields, not {len(MASS_BALANCE_COLUMNS)}")
            values = [float(field) for field in fields]
        except ValueError as error:
            raise ValueError(f"{path}: line {number} ({line[:120]!r}): {error}") from None
        for name, value in zip(MASS_BALANCE_COLUMNS, values, strict=True):
            columns[name].append(value)
    return columns


def read_mass_balance(case: GridPath) -> pandas.DataFrame:
    """The mass balance an inertial run of `case` wrote, as a pandas DataFrame.

    Parameters
    ----------
    case : str, bytes or os.PathLike
        The case folder; the table is `case`/output/mass_balance.csv.

    Returns
    -------
    pandas.DataFrame
        One row per output time and one for the end (time_s = duration_s, after a row of the
        same time when the last output falls on it), in the file's order. The columns of the
        file's header, float64, each the double its text reads as: time_s; dt_s, the last
        step's length (cut short to land on the time); stored_m3, the water in the domain;
        sources_in_m3, rain_in_m3, boundary_in_m3 and boundary_out_m3, cumulative from t = 0;
        error_m3 = stored - (initial + sources + rain + boundary in - boundary out).

    Raises
    ------
    ValueError
        Naming the file, and the line, when it cannot be read as that table; naming it, when
        it is missing, no regular file (a FIFO is not waited on, a device not read) or larger
        than a run writes.
    ImportError
        Without pandas (the `xarray` extra brings it).
    """
    try:
        import pandas
    except ImportError as missing:
        raise ImportError(PANDAS_MISSING) from missing
    path = os.path.join(os.fsdecode(case), "output", MASS_BALANCE)
    try:
        text = read_limited(path, MOST_BALANCE_BYTES, "a mass balance").decode("utf-8")
    except (FileNotFoundError, UnicodeDecodeError) as error:
        raise GridFileError(f"{path}: cannot read the mass balance: {error}") from None
    columns: dict[str, Any] = parse_mass_balance(text, path)
    return pandas.DataFrame(
        {name: pandas.Series(values, dtype="float64") for name, values in columns.items()}
    )
