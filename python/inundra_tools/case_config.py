"""A case's config.json read as the module reads it (src/run/case_config.cpp, nlohmann JSON):
the same texts accepted, the same refused, the same values taken.

The module reads one JSON value after an optional UTF-8 byte order mark and white space, and
nothing after it; strings must be UTF-8 and surrogate escapes paired; NaN, Infinity and numbers
too large for a double are refused; nesting has no limit. Python's json module differs in each
of these, so the value is parsed here, without recursion, with json's own string scanner.
"""

from __future__ import annotations

import json.decoder
import math
import os
import re
from dataclasses import dataclass
from typing import Any

from .checked_reads import GridFileError, read_limited

MOST_CONFIG_BYTES = 1 << 20  # the module's limit
DEFAULT_NUM_STEPS = 100
DEFAULT_SNAPSHOT_INTERVAL = 50
LONGEST_SNAPSHOT_INTERVAL = 1 << 31  # every longer interval gives the same snapshots
INT32 = range(-(2**31), 2**31)
UINT64_MAX = 2**64 - 1
WHITE_SPACE = re.compile(r"[ \t\n\r]*")
NUMBER = re.compile(r"-?(?:0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?")
LITERALS = {"true": True, "false": False, "null": None}
SURROGATES = re.compile("[\ud800-\udfff]")


@dataclass(frozen=True)
class CaseConfig:
    """What a run takes from config.json."""

    num_steps: int = DEFAULT_NUM_STEPS
    keep_georeference: bool = False
    output_format: str = "asc"
    snapshot_interval: int = DEFAULT_SNAPSHOT_INTERVAL


def read_case_config(case: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> CaseConfig:
    """The config.json of `case`; GridFileError naming the file for what the module refuses
    (and for a file that is no regular file, or larger than the module reads)."""
    path = os.path.join(os.fsdecode(case), "config.json")
    try:
        data = read_limited(path, MOST_CONFIG_BYTES, "a case configuration")
    except FileNotFoundError as error:
        raise GridFileError(f"{path}: {error.strerror}") from None
    return parse_case_config(data, path)


class _Refused(Exception):
    """A text the module refuses, and why."""


def parse_case_config(data: bytes, name: str) -> CaseConfig:
    try:
        document = parse_json_value(data)
        if not isinstance(document, dict):
            raise _Refused(f"not a JSON object but {json_type(document)}")
        return config_from(document)
    except _Refused as refused:
        raise GridFileError(f"{name}: {refused}") from None


def parse_json_value(data: bytes) -> Any:
    """The first JSON value of `data`, read as nlohmann's stream reader reads it."""
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    # Bytes that are not UTF-8 become lone surrogates: an error in a string, or a bad token.
    text = data.decode("utf-8", "surrogateescape")
    # Each open container with the key its next value goes under (None in an array).
    open_containers: list[tuple[list[Any] | dict[str, Any], str | None]] = []
    position = 0
    while True:
        value, position = read_value(text, position)
        if isinstance(value, (list, dict)):
            position = skip_space(text, position)
            if not text.startswith("]" if isinstance(value, list) else "}", position):
                key, position = read_key(text, position, value)
                open_containers.append((value, key))
                continue
            position += 1  # empty
        # Place the value, and close every container it completes.
        while open_containers:
            container, key = open_containers.pop()
            if key is None:
                assert isinstance(container, list)
                container.append(value)
            else:
                assert isinstance(container, dict)
                container[key] = value  # a key given twice: the last value stays
            position = skip_space(text, position)
            if text.startswith(",", position):
                key, position = read_key(text, skip_space(text, position + 1), container)
                open_containers.append((container, key))
                break
            closer = "]" if isinstance(container, list) else "}"
            if not text.startswith(closer, position):
                raise _Refused(f"expected ',' or '{closer}' at character {position + 1}")
            position += 1
            value = container
        else:
            return value


def skip_space(text: str, position: int) -> int:
    return WHITE_SPACE.match(text, position).end()  # type: ignore[union-attr]


def read_value(text: str, position: int) -> tuple[Any, int]:
    """The value at `position` (a new empty list or dict for '[' or '{') and where it ends."""
    position = skip_space(text, position)
    start = text[position : position + 1]
    if start in ("[", "{"):
        return ([] if start == "[" else {}), position + 1
    if start == '"':
        return read_string(text, position)
    for literal, value in LITERALS.items():
        if text.startswith(literal, position):
            return value, position + len(literal)
    number = NUMBER.match(text, position)
    if number is None:
        raise _Refused(f"invalid literal at character {position + 1}")
    return number_of(number), number.end()


def read_key(
    text: str, position: int, container: list[Any] | dict[str, Any]
) -> tuple[str | None, int]:
    """For an object, the key at `position` and where its value starts; None in an array."""
    if isinstance(container, list):
        return None, position
    if not text.startswith('"', position):
        raise _Refused(f"expected a string key at character {position + 1}")
    key, position = read_string(text, position)
    position = skip_space(text, position)
    if not text.startswith(":", position):
        raise _Refused(f"expected ':' at character {position + 1}")
    return key, position + 1


def read_string(text: str, position: int) -> tuple[str, int]:
    try:
        string, end = json.decoder.scanstring(text, position + 1, True)  # type: ignore[attr-defined]
    except json.JSONDecodeError as error:
        raise _Refused(f"invalid string at character {position + 1}: {error.msg}") from None
    if SURROGATES.search(string):
        raise _Refused(
            f"invalid string at character {position + 1}: not UTF-8, or a lone surrogate"
        )
    return string, end


def number_of(number: re.Match[str]) -> int | float:
    """A JSON number as nlohmann holds it: an integer within 64 bits, else a double; refused
    when no double holds it."""
    token = number.group()
    if number.group(1) is None and number.group(2) is None:
        digits = token.lstrip("-")
        if len(digits) <= 20 and -(2**63) <= int(token) <= UINT64_MAX:
            return int(token)
    value = float(token)
    if not math.isfinite(value):
        raise _Refused(f"number overflow parsing {token[:80]!r}")
    return value


def json_type(value: Any) -> str:
    if value is None:
        return "null"
    return {bool: "boolean", str: "string", list: "array", dict: "object"}.get(
        type(value), "number"
    )


def config_from(document: dict[str, Any]) -> CaseConfig:
    """The module's rules for each key it knows; other keys are left alone (it warns)."""
    steps = document.get("num_steps", DEFAULT_NUM_STEPS)
    # A boolean counts as 0 or 1 step, as the JSON library converts it.
    if steps is None or isinstance(steps, (str, list, dict)):
        raise _Refused(f"num_steps: type must be number, but is {json_type(steps)}")
    if isinstance(steps, float) and not -2147483649.0 < steps < 2147483648.0:
        raise _Refused(f"num_steps {steps!r} is outside the range of a 32-bit integer")
    if int(steps) not in INT32:
        raise _Refused(f"num_steps {steps!r} is outside the range of a 32-bit integer")
    georeference = document.get("keep_georeference", False)
    if not isinstance(georeference, bool):
        raise _Refused(f"keep_georeference must be true or false, not {shown(georeference)}")
    output_format = document.get("output_format", "asc")
    if output_format not in ("asc", "flt"):
        raise _Refused(f'output_format must be "asc" or "flt", not {shown(output_format)}')
    return CaseConfig(
        num_steps=int(steps),
        keep_georeference=georeference,
        output_format=output_format,
        snapshot_interval=snapshot_interval_from(document),
    )


def snapshot_interval_from(document: dict[str, Any]) -> int:
    interval = document.get("snapshot_interval", DEFAULT_SNAPSHOT_INTERVAL)
    whole = (
        not isinstance(interval, bool)
        and isinstance(interval, (int, float))
        and interval >= 0
        and interval == math.floor(interval)
    )
    if not whole:
        raise _Refused(
            f"snapshot_interval must be a whole number of steps, 0 or more, not {shown(interval)}"
        )
    return int(min(interval, LONGEST_SNAPSHOT_INTERVAL))


def shown(value: Any) -> str:
    """A bad value for a message, in a few characters (a container only by its kind)."""
    if isinstance(value, (list, dict)):
        return f"a JSON {json_type(value)}"
    text = json.dumps(value)
    return text if len(text) <= 80 else text[:80] + "..."
