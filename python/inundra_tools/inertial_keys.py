"""The inertial model's keys of config.json, checked by the module's rules and in its words
(src/run/inertial_config.cpp). Each value's range is one row of LIMITS, as each is one call
there; the grids and sources these keys name are checked by inertial_inputs_check.py."""

from __future__ import annotations

import math
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

from .key_rules import Finding, KeyRule, finite_number, shown
from .number_text import shortest_text


@dataclass(frozen=True)
class Bound:
    """One test a value must pass, and what the module's message says it must be."""

    words: str
    holds: Callable[[float], bool]


def value_range(
    lowest: float = -math.inf, highest: float = math.inf, open_below: bool = False
) -> Bound:
    """[lowest, highest], or (lowest, highest] where open_below, in the module's words."""
    low, high = shortest_text(lowest), shortest_text(highest)
    if math.isinf(lowest):
        words = "a finite number"
    elif math.isinf(highest):
        words = f"a number above {low}" if open_below else f"a number of {low} or more"
    elif open_below:
        words = f"a number above {low} and at most {high}"
    else:
        words = f"a number from {low} to {high}"
    return Bound(
        words,
        lambda value: (value > lowest if open_below else value >= lowest) and value <= highest,
    )


# Far beyond anything physical yet safe for the float32 steps (src/run/inertial_config.h).
LARGEST_MANNING = 1
LARGEST_RAIN_MM_PER_HOUR = 10000
LARGEST_DISCHARGE_M3S = 1e7
LARGEST_ELEVATION_M = 1e5
LARGEST_DEPTH_M = 2e4
SMALLEST_CELL_SIZE_M = 1e-3
LARGEST_CELL_SIZE_M = 1e5

ANY = value_range()
POSITIVE = value_range(0, open_below=True)

# Each value's bounds in the order the module tries them; the first that fails names the need.
LIMITS: dict[str, tuple[Bound, ...]] = {
    "duration_s": (POSITIVE,),
    "output_interval_s": (value_range(0),),
    # The module names a value's sign first, and its size only for one of the right sign.
    "manning": (POSITIVE, value_range(0, LARGEST_MANNING, open_below=True)),
    "x": (ANY,),
    "y": (ANY,),
    "discharge_m3s": (value_range(0), value_range(0, LARGEST_DISCHARGE_M3S)),
    "rain_mm_per_hour": (value_range(0), value_range(0, LARGEST_RAIN_MM_PER_HOUR)),
    "level_m": (ANY, value_range(-LARGEST_ELEVATION_M, LARGEST_ELEVATION_M)),
    "depth_m": (value_range(0), value_range(0, LARGEST_DEPTH_M)),
    # Above 1 the explicit step is unstable however the rest is chosen.
    "alpha": (POSITIVE, Bound("a number above 0 and at most 1", lambda value: value <= 1)),
    # Below 0.5 the weighting turns a face's own discharge against itself.
    "theta": (ANY, Bound("a number from 0.5 to 1", lambda value: 0.5 <= value <= 1)),
}
REQUIRED = ("duration_s", "manning")
MOST_OUTPUT_TIMES = 100000  # more grids than this are a typing error (hours given as seconds)
EDGES = ("west", "east", "north", "south")
MANNING_NEED = f"{LIMITS['manning'][0].words} or the name of a grid file in the case folder"
GRID_FILE_NEED = "the name of a grid file in the case folder"
SOURCE_NEED = 'a list of {"x": ..., "y": ..., "discharge_m3s": ...} objects'
EDGE_NEED = '"closed", "open", {"level_m": v} or {"depth_m": v}'
BOUNDARIES_NEED = f"an object of west, east, north and south, each {EDGE_NEED}"


class Refused(Exception):
    """The first value of a key the module refuses, with the module's message."""


def refuse(key: str, need: str, value: Any) -> Refused:
    return Refused(f"{key} must be {need}, not {shown(value)}")


def within(value: float, limits: tuple[Bound, ...]) -> Bound | None:
    """The first bound `value` fails, or None."""
    return next((bound for bound in limits if not bound.holds(value)), None)


def number_of(value: Any, key: str, limits: tuple[Bound, ...]) -> float:
    number = finite_number(value)
    failed = limits[0] if number is None else within(number, limits)
    if failed is not None:
        raise refuse(key, failed.words, value)
    assert number is not None
    return number


def series_of(value: Any, key: str, limits: tuple[Bound, ...]) -> None:
    """A number, or [[t_s, v], ...] with times strictly increasing."""
    if not isinstance(value, list):
        number_of(value, key, limits)
        return

    def need(bound: Bound) -> str:
        return f"{bound.words} or a list of [t_s, value] pairs with times increasing"

    if not value:
        raise refuse(key, need(limits[0]), value)
    last_time: float | None = None
    for pair in value:
        if not isinstance(pair, list) or len(pair) != 2:
            raise refuse(key, need(limits[0]), value)
        time, number = finite_number(pair[0]), finite_number(pair[1])
        # A value out of range is named by the bound it fails, before its time is looked at.
        failed = None if number is None else within(number, limits)
        if failed is not None:
            raise refuse(key, need(failed), value)
        if time is None or number is None or (last_time is not None and time <= last_time):
            raise refuse(key, need(limits[0]), value)
        last_time = time


def grid_file_name_of(value: Any, key: str, need: str) -> str:
    # A name in the case folder: no way out of it, nothing the system would cut.
    if (
        not isinstance(value, str)
        or value in ("", ".", "..")
        or any(character in value for character in "/\\\0")
    ):
        raise refuse(key, need, value)
    return value


def sources_of(value: Any, key: str) -> None:
    if not isinstance(value, list):
        raise refuse(key, SOURCE_NEED, value)
    for index, item in enumerate(value):
        position = f"{key}[{index}]"
        if not isinstance(item, dict):
            raise refuse(position, SOURCE_NEED, item)
        # The module's objects iterate in the order of their keys.
        if any(name not in ("x", "y", "discharge_m3s") for name in sorted(item)):
            raise refuse(position, "an object of x, y and discharge_m3s only", item)
        for field in ("x", "y", "discharge_m3s"):
            if field not in item:
                raise refuse(position, f"an object with {field}", item)
        number_of(item["x"], f"{position}.x", LIMITS["x"])
        number_of(item["y"], f"{position}.y", LIMITS["y"])
        series_of(item["discharge_m3s"], f"{position}.discharge_m3s", LIMITS["discharge_m3s"])


def boundaries_of(value: Any, key: str) -> None:
    if not isinstance(value, dict):
        raise refuse(key, BOUNDARIES_NEED, value)
    for name in sorted(value):
        edge = value[name]
        if name not in EDGES:
            raise refuse(key, BOUNDARIES_NEED, value)
        position = f"{key}.{name}"
        if edge in ("closed", "open") and isinstance(edge, str):
            continue
        if isinstance(edge, dict) and len(edge) == 1 and ("level_m" in edge or "depth_m" in edge):
            (field,) = edge
            series_of(edge[field], f"{position}.{field}", LIMITS[field])
            continue
        raise refuse(position, EDGE_NEED, edge)


def manning_of(value: Any, key: str) -> None:
    if isinstance(value, str):
        grid_file_name_of(value, key, MANNING_NEED)
        return
    number = finite_number(value)
    failed = LIMITS[key][0] if number is None else within(number, LIMITS[key])
    if failed is not None:
        raise refuse(key, f"{failed.words} or the name of a grid file in the case folder", value)


READERS: dict[str, Callable[[Any, str], object]] = {
    "duration_s": lambda value, key: number_of(value, key, LIMITS[key]),
    "output_interval_s": lambda value, key: number_of(value, key, LIMITS[key]),
    "manning": manning_of,
    "initial_depth": lambda value, key: grid_file_name_of(value, key, GRID_FILE_NEED),
    "sources": sources_of,
    "rain_mm_per_hour": lambda value, key: series_of(value, key, LIMITS[key]),
    "boundaries": boundaries_of,
    "alpha": lambda value, key: number_of(value, key, LIMITS[key]),
    "theta": lambda value, key: number_of(value, key, LIMITS[key]),
}


def check_key(name: str, value: Any) -> list[Finding]:
    try:
        READERS[name](value, name)
    except Refused as refused:
        return [("error", "wrong-value", str(refused))]
    return []


def is_usable(document: dict[str, Any], name: str) -> bool:
    """Whether `document` gives `name` a value the module takes."""
    return name in document and not check_key(name, document[name])


def check_together(document: dict[str, Any]) -> list[Finding]:
    """The rules of more than one key, or of a key's absence."""
    findings: list[Finding] = [
        ("error", "missing-key", f"{name} is required for the inertial model")
        for name in REQUIRED
        if name not in document
    ]
    if is_usable(document, "duration_s") and is_usable(document, "output_interval_s"):
        interval = float(document["output_interval_s"])
        if interval > 0 and float(document["duration_s"]) / interval > MOST_OUTPUT_TIMES:
            findings.append(
                (
                    "error",
                    "wrong-value",
                    f"output_interval_s {shown(document['output_interval_s'])} gives more than "
                    f"{MOST_OUTPUT_TIMES} grids in duration_s",
                )
            )
    # The inertial model's gauges.csv has a time_s column beside step.
    gauges = document.get("gauges")
    if isinstance(gauges, list) and any(
        isinstance(gauge, dict) and gauge.get("name") == "time_s" for gauge in gauges
    ):
        findings.append(
            ("error", "wrong-value", 'gauge "time_s": "time_s" names the time column of gauges.csv')
        )
    return findings


KEYS = tuple(KeyRule(name, check_key) for name in READERS)
