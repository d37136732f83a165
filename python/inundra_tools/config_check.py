"""The checks of a case's config.json, by the rules the module reads it with
(src/run/case_config.cpp): one JSON value read, each key checked as the run reads it.

The keys each model knows are a table: a new model is a row of MODEL_KEYS, a new key a KeyRule.
These are the only rules of the keys: open_run takes its values by them too (case_config.py).
"""

from __future__ import annotations

import difflib
import math
from collections.abc import Callable
from typing import Any

from . import inertial_keys
from .key_rules import Finding, KeyRule, is_number, shown
from .module_json import JsonRefused, json_type, parse_json_value
from .problems import Problem

MOST_CONFIG_BYTES = 1 << 20  # the module refuses a larger file
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1


def check_num_steps(name: str, value: Any) -> list[Finding]:
    # The module reads it with nlohmann JSON's value<int32_t>: booleans are 1 and 0, a
    # fraction is cut toward zero, and only counts beyond 32 bits are refused.
    if isinstance(value, bool):
        steps = int(value)
        return [
            (
                "warning",
                "steps-from-boolean",
                f"{name} {shown(value)} is taken as {steps} step{'s' if steps != 1 else ''}; "
                "give a whole number",
            )
        ]
    if not is_number(value):
        # The module's text: the JSON library's, after the key.
        message = f"{name}: type must be number, but is {json_type(value)}"
        return [("error", "wrong-type", message)]
    in_range = (
        INT32_MIN <= value <= INT32_MAX
        if isinstance(value, int)
        else -2147483649.0 < value < 2147483648.0
    )
    if not in_range:
        return [
            (
                "error",
                "out-of-range",
                f"{name} {shown(value)} is outside the range of a 32-bit integer",
            )
        ]
    steps = int(value)
    findings: list[Finding] = []
    if isinstance(value, float) and value != steps:
        findings.append(
            (
                "warning",
                "truncated-steps",
                f"{name} {shown(value)} is cut to {steps}: the run takes whole steps",
            )
        )
    if steps <= 0:
        findings.append(
            ("warning", "no-steps", f"{name} {shown(value)}: the run takes no step at all")
        )
    return findings


def check_keep_georeference(name: str, value: Any) -> list[Finding]:
    if isinstance(value, bool):
        return []
    return [("error", "wrong-type", f"{name} must be true or false, not {shown(value)}")]


def check_output_format(name: str, value: Any) -> list[Finding]:
    if value in ("asc", "flt") and isinstance(value, str):
        return []
    return [("error", "wrong-value", f'{name} must be "asc" or "flt", not {shown(value)}')]


def check_snapshot_interval(name: str, value: Any) -> list[Finding]:
    if is_number(value) and value >= 0 and (isinstance(value, int) or value == math.floor(value)):
        return []
    return [
        (
            "error",
            "wrong-value",
            f"{name} must be a whole number of steps, 0 or more, not {shown(value)}",
        )
    ]


def check_flood_maps(name: str, value: Any) -> list[Finding]:
    if not isinstance(value, dict):
        return [
            (
                "error",
                "wrong-type",
                f'{name} must be an object such as {{"threshold_m": 0.01}}, not {shown(value)}',
            )
        ]
    extra = [key for key in value if key != "threshold_m"]
    if extra:
        return [
            ("error", "wrong-value", f"{name} has no key {shown(extra[0])} (its keys: threshold_m)")
        ]
    if "threshold_m" not in value:
        return [
            (
                "error",
                "wrong-value",
                f"{name} needs threshold_m, the depth in metres above which a cell counts as wet",
            )
        ]
    threshold = value["threshold_m"]
    if not is_number(threshold) or not math.isfinite(threshold) or threshold < 0:
        return [
            (
                "error",
                "wrong-value",
                f"{name}: threshold_m must be a depth in metres, 0 or more, not {shown(threshold)}",
            )
        ]
    return []


GAUGE_EXAMPLE = '{"name": "bridge", "x": 512.5, "y": 780.0}'


def is_whole(value: Any) -> bool:
    return is_number(value) and math.isfinite(value) and value == math.floor(value)


def check_gauge(index: int, gauge: Any, names: set[str]) -> list[Finding]:
    position = f"gauges[{index}]"
    if not isinstance(gauge, dict):
        return [
            (
                "error",
                "wrong-type",
                f"{position} must be an object such as {GAUGE_EXAMPLE}, not {shown(gauge)}",
            )
        ]
    name = gauge.get("name")
    if not isinstance(name, str):
        return [("error", "wrong-value", f"{position} needs a name (a string)")]
    label = f"gauge {shown(name)}"
    extra = [key for key in gauge if key not in ("name", "x", "y", "row", "col")]
    if extra:
        return [
            (
                "error",
                "wrong-value",
                f"{label} has no key {shown(extra[0])} (its keys: col, name, row, x, y)",
            )
        ]
    if (
        not name
        or any(c in ',"' or ord(c) < 0x20 or ord(c) == 0x7F for c in name)
        or name == "step"
    ):
        return [
            (
                "error",
                "wrong-value",
                f"{label}: its name heads a column of gauges.csv: not empty, not step, "
                "with no comma, quote or control character",
            )
        ]
    if name in names:
        return [
            (
                "error",
                "wrong-value",
                f"{label} is named twice; each heads its own column of gauges.csv",
            )
        ]
    names.add(name)
    by_map = {"x", "y"} & gauge.keys()
    by_cell = {"row", "col"} & gauge.keys()
    if (
        bool(by_map) == bool(by_cell)
        or (by_map and len(by_map) < 2)
        or (by_cell and len(by_cell) < 2)
    ):
        return [
            (
                "error",
                "wrong-value",
                f"{label} needs either x and y (map coordinates) or row and col",
            )
        ]
    for key in sorted(by_map):
        if not is_number(gauge[key]) or not math.isfinite(gauge[key]):
            return [
                (
                    "error",
                    "wrong-value",
                    f"{label}: {key} must be a number, not {shown(gauge[key])}",
                )
            ]
    for key in sorted(by_cell):
        if not is_whole(gauge[key]) or gauge[key] < 0:
            return [
                (
                    "error",
                    "wrong-value",
                    f"{label}: {key} must be a whole number, 0 or more, not {shown(gauge[key])}",
                )
            ]
    return []


def check_gauges(name: str, value: Any) -> list[Finding]:
    # Whether each lies in the grid and off its NODATA cells the run checks against the DEM.
    if not isinstance(value, list):
        return [
            (
                "error",
                "wrong-type",
                f"{name} must be a list of gauges such as [{GAUGE_EXAMPLE}], not {shown(value)}",
            )
        ]
    names: set[str] = set()
    findings: list[Finding] = []
    for index, gauge in enumerate(value):
        findings += check_gauge(index, gauge, names)
    return findings


def check_gauge_interval(name: str, value: Any) -> list[Finding]:
    # The module counts steps in 64 bits, and takes a float only below 9e18.
    below = 9.0e18 if isinstance(value, float) else 2**63
    if is_whole(value) and 1 <= value < below:
        return []
    return [
        (
            "error",
            "wrong-value",
            f"{name} must be a whole number of steps, 1 or more, not {shown(value)}",
        )
    ]


# Keys every model reads, then each model's own, in the order the module's warning lists them.
SHARED_KEYS = (
    KeyRule("keep_georeference", check_keep_georeference),
    KeyRule("output_format", check_output_format),
    KeyRule("flood_maps", check_flood_maps),
    KeyRule("gauges", check_gauges),
    KeyRule("gauge_interval", check_gauge_interval),
)


MODEL_KEYS: dict[str, tuple[KeyRule, ...]] = {
    "diffusion": (
        KeyRule("num_steps", check_num_steps),
        KeyRule("snapshot_interval", check_snapshot_interval),
    ),
    "inertial": inertial_keys.KEYS,
}
# Each model's rules of more than one key (a required key, a count two keys give).
MODEL_TOGETHER: dict[str, Callable[[dict[str, Any]], list[Finding]]] = {
    "inertial": inertial_keys.check_together,
}
DEFAULT_MODEL = "diffusion"
# Chooses among the models: "diffusion" (the default) or "inertial".
MODEL_KEY = "model"


def known_keys(model: str) -> list[str]:
    """The keys the run reads for `model`, in the order the module's warning lists them."""
    rules = {rule.name: rule for rule in (*SHARED_KEYS, *MODEL_KEYS[model])}
    order = ["num_steps", "keep_georeference", "output_format", "snapshot_interval"]
    names = [name for name in order if name in rules]
    names += [name for name in rules if name not in names]
    return [MODEL_KEY, *names] if len(MODEL_KEYS) > 1 else names


def parse_config(data: bytes, path: str) -> tuple[Any, list[Problem]]:
    """The JSON value at the start of config.json's bytes, read as the module reads it.

    Parameters
    ----------
    data : bytes
        The file's contents (at most MOST_CONFIG_BYTES + 1 of them).
    path : str
        The file, for the problems.

    Returns
    -------
    tuple
        The document (None when it cannot be read) and the errors found reading it.
    """

    def error(message: str) -> tuple[Any, list[Problem]]:
        return None, [Problem("error", "unreadable-config", path, message)]

    if len(data) > MOST_CONFIG_BYTES:
        return error(f"larger than {MOST_CONFIG_BYTES} bytes; is this a case configuration?")
    try:
        return parse_json_value(data), []
    except JsonRefused as bad:
        return error(f"not JSON: {bad}")


def check_config(document: Any, path: str) -> list[Problem]:
    """The problems of a parsed config.json, as the run would meet them.

    Parameters
    ----------
    document : object
        The JSON value parse_config read.
    path : str
        The file, for the problems.

    Returns
    -------
    list of Problem
        Errors for what the run refuses (not an object, a value of the wrong type or range,
        keys of another model), warnings for what it takes other than written (an unknown key,
        with the nearest known one; a step count it truncates or a boolean for one).
    """
    if not isinstance(document, dict):
        kind = {list: "an array", str: "a string", type(None): "null", bool: "a boolean"}
        return [
            Problem(
                "error",
                "not-an-object",
                path,
                f"is {kind.get(type(document), 'a number')}, not a JSON object of settings",
            )
        ]
    model = DEFAULT_MODEL
    problems: list[Problem] = []
    if len(MODEL_KEYS) > 1 and MODEL_KEY in document:
        chosen = document[MODEL_KEY]
        if not isinstance(chosen, str) or chosen not in MODEL_KEYS:
            names = " or ".join(f'"{name}"' for name in MODEL_KEYS)
            message = f"{MODEL_KEY} must be {names}, not {shown(chosen)}"
            return [Problem("error", "wrong-value", path, message)]
        model = chosen
    rules = {rule.name: rule for rule in (*SHARED_KEYS, *MODEL_KEYS[model])}
    other_models = {
        rule.name: name
        for name, model_rules in MODEL_KEYS.items()
        if name != model
        for rule in model_rules
        if rule.name not in rules
    }
    known = known_keys(model)
    for key, value in document.items():
        if key in rules:
            problems += [
                Problem(severity, code, path, message)
                for severity, code, message in rules[key].check(key, value)
            ]
        elif key in other_models:
            problems.append(
                Problem(
                    "error",
                    "key-of-another-model",
                    path,
                    f"{shown(key)} is a key of the {other_models[key]} model, not of {model}",
                )
            )
        elif key != MODEL_KEY or len(MODEL_KEYS) == 1:
            nearest = difflib.get_close_matches(key, known, n=1, cutoff=0.6)
            hint = f"; did you mean {shown(nearest[0])}?" if nearest else ""
            problems.append(
                Problem(
                    "warning",
                    "unknown-key",
                    path,
                    f"unknown key {shown(key)} is ignored{hint} (known keys: {', '.join(known)})",
                )
            )
    together = MODEL_TOGETHER[model](document) if model in MODEL_TOGETHER else []
    return problems + [
        Problem(severity, code, path, message) for severity, code, message in together
    ]
