"""An ESRI ASCII grid's cells read whole as the module reads its input grids
(src/grid/asc_grid.cpp): every cell a finite float32, exactly ncols x nrows of them. The header
is dem_check.py's; the numbers of its lines header_numbers.py's."""

from __future__ import annotations

import math
import re
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from .checked_reads import GridFileError
from .dem_check import AscHeader, lower, parse_asc_header
from .header_numbers import header_number

# What std::from_chars reads as a whole float, after the one '+' the module skips.
CELL_NUMBER = re.compile(rb"-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
# Words of CELL_NUMBER with no '+' before them, one space between: NumPy reads them alike.
PLAIN_NUMBERS = re.compile(rb"(?:-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?(?: |\Z))*+")
NAN_WORD = re.compile(rb"-?nan(?:\([0-9A-Za-z_]*\))?", re.IGNORECASE)


@dataclass
class ModuleGrid:
    """A grid's header and its cells, row 0 the north row."""

    header: AscHeader
    cells: npt.NDArray[np.float32]


def after_lines(text: bytes, lines: int) -> bytes:
    for _ in range(lines):
        end = text.find(b"\n")
        if end < 0:
            return b""
        text = text[end + 1 :]
    return text


def cell_value(word: bytes, nan_is_nodata: bool) -> float | None:
    """The float32 the module reads from a cell's text, or None where it refuses the text:
    not a number, NaN (unless the header's NODATA_value is NaN), infinite, beyond float32, or
    so small that a double loses it."""
    number = word[1:] if word.startswith(b"+") else word
    if nan_is_nodata and NAN_WORD.fullmatch(number):
        return math.nan
    if not CELL_NUMBER.fullmatch(number):
        return None
    wide = float(number)
    with np.errstate(over="ignore"):
        value = float(np.float32(wide))
    if not math.isfinite(value):
        return None
    if wide == 0 and re.search(rb"[1-9]", number.lower().split(b"e")[0]):
        return None  # below the smallest double: from_chars refuses it
    return value


def shown_word(word: bytes) -> str:
    text = word.decode("latin-1")
    return text[:40] + ("..." if len(text) > 40 else "")


def all_plain_numbers(words: list[bytes], expected: int) -> npt.NDArray[np.float32] | None:
    """The cells at NumPy's speed when they are `expected` plain decimals that read as finite
    float32 values; None for the word-by-word reader, which names what is wrong and where."""
    if len(words) != expected or not PLAIN_NUMBERS.fullmatch(b" ".join(words)):
        return None
    wide = np.array(words).astype(np.float64)
    with np.errstate(over="ignore"):
        values = wide.astype(np.float32)
    if not np.isfinite(values).all():
        return None
    if any(cell_value(words[index], False) is None for index in np.flatnonzero(wide == 0)):
        return None  # a decimal a double loses
    return values


def nodata_is_nan(header: AscHeader) -> bool:
    """Whether the header's first NODATA_value is NaN, as GDAL writes it for float rasters."""
    for keyword, text in header.georeference:
        if keyword.lower() == "nodata_value":
            value = header_number(text)
            return value is not None and math.isnan(value)
    return False


def parse_module_grid(text: bytes, path: str) -> ModuleGrid:
    """The grid in `text` as the module reads it; GridFileError in the module's words."""
    try:
        header = parse_asc_header(text, True, path)
    except ValueError as error:
        raise GridFileError(f"{path}: {error}") from None
    assert header is not None
    first = lower(text.split(b"\n", 1)[0][:5])
    if first not in ("ncols", "nrows"):
        raise GridFileError(f"{path}: the header must start with ncols and nrows")
    expected = header.ncols * header.nrows
    body = after_lines(text, 2 + len(header.georeference))
    words = body.split()
    quick = all_plain_numbers(words, expected)
    if quick is not None:
        return ModuleGrid(header, quick)
    values = np.zeros(min(len(words), expected), dtype=np.float32)
    nan_is_nodata = nodata_is_nan(header)
    for index, word in enumerate(words):
        value = cell_value(word, nan_is_nodata)
        if value is None:
            raise GridFileError(f"{path}: '{shown_word(word)}' is no number (cell {index + 1})")
        if index == expected:
            raise GridFileError(
                f"{path}: more than the ncols x nrows = {expected} cells the header gives"
            )
        values[index] = value
    if len(words) != expected:
        raise GridFileError(
            f"{path}: {len(words)} cells, not the ncols x nrows = {expected} the header gives"
        )
    return ModuleGrid(header, values)
