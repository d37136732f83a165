"""What the module reads in a grid header (src/grid/asc_header.cpp, src/grid/georeference.cpp):
its limits and its numbers. The DEM check (dem_check.py) and the grid reader (grids.py) both
read headers by these, so that neither takes a text the module refuses."""

from __future__ import annotations

import re

MOST_HEADER_BYTES = 64 * 1024  # a header ends within them
MOST_CELLS = 2**31 - 1  # ncols x nrows, and so each of them
# What std::from_chars reads as a whole double, after the one '+' the module skips.
HEADER_NUMBER = re.compile(
    rb"-?(?:(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|inf(?:inity)?|nan(?:\([0-9A-Za-z_]*\))?)",
    re.IGNORECASE,
)


def header_number(text: str) -> float | None:
    """The number a header value spells as the module's header_number reads it (infinity and
    NaN among them), or None where it reads none: not a number, or too large for a double."""
    data = text.encode("latin-1", "replace")
    if data.startswith(b"+"):
        data = data[1:]
    if not HEADER_NUMBER.fullmatch(data):
        return None
    value = float(data.split(b"(")[0])
    if value in (float("inf"), -float("inf")) and b"inf" not in data.lower():
        return None  # too large for a double: from_chars refuses it
    return value
