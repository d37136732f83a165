"""JSON read as the module reads it (nlohmann JSON, in src/run/case_config.cpp and
src/grid/projection_file.cpp): one value after an optional UTF-8 byte order mark and white
space; strings must be UTF-8 and surrogate escapes paired; NaN, Infinity and numbers too large
for a double are refused; nesting has no limit. Python's json module differs in each of these,
so the value is parsed here, without recursion, with json's own string scanner.
"""

from __future__ import annotations

import json.decoder
import math
import re
from typing import Any

UINT64_MAX = 2**64 - 1
WHITE_SPACE = re.compile(r"[ \t\n\r]*")
NUMBER = re.compile(r"-?(?:0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?")
LITERALS = {"true": True, "false": False, "null": None}
SURROGATES = re.compile("[\ud800-\udfff]")


class JsonRefused(ValueError):
    """A text the module's JSON reader refuses, and why."""


def parse_json_value(data: bytes) -> Any:
    """The first JSON value of `data`, read as nlohmann's stream reader reads it: what follows
    the value is never read."""
    return read_json_value(data)[0]


def parse_whole_json(data: bytes) -> Any:
    """The JSON value `data` holds, read as nlohmann's parse of a whole text reads it: only
    white space may follow the value."""
    value, text, position = read_json_value(data)
    if skip_space(text, position) != len(text):
        raise JsonRefused(f"unexpected text after the value at character {position + 1}")
    return value


def read_json_value(data: bytes) -> tuple[Any, str, int]:
    """The first JSON value of `data`, the text it was read from and where the value ends."""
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
                raise JsonRefused(f"expected ',' or '{closer}' at character {position + 1}")
            position += 1
            value = container
        else:
            return value, text, position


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
        raise JsonRefused(f"invalid literal at character {position + 1}")
    return number_of(number), number.end()


def read_key(
    text: str, position: int, container: list[Any] | dict[str, Any]
) -> tuple[str | None, int]:
    """For an object, the key at `position` and where its value starts; None in an array."""
    if isinstance(container, list):
        return None, position
    if not text.startswith('"', position):
        raise JsonRefused(f"expected a string key at character {position + 1}")
    key, position = read_string(text, position)
    position = skip_space(text, position)
    if not text.startswith(":", position):
        raise JsonRefused(f"expected ':' at character {position + 1}")
    return key, position + 1


def read_string(text: str, position: int) -> tuple[str, int]:
    try:
        string, end = json.decoder.scanstring(text, position + 1, True)  # type: ignore[attr-defined]
    except json.JSONDecodeError as error:
        raise JsonRefused(f"invalid string at character {position + 1}: {error.msg}") from None
    if SURROGATES.search(string):
        raise JsonRefused(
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
        raise JsonRefused(f"number overflow parsing {token[:80]!r}")
    return value


def json_type(value: Any) -> str:
    if value is None:
        return "null"
    return {bool: "boolean", str: "string", list: "array", dict: "object"}.get(
        type(value), "number"
    )
