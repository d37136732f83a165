"""Reading inundra's grid files: ESRI ASCII grids (.asc) and float grids (.flt with a .hdr).

The headers are read by keyword, in any letter case; the values of a .flt file are read as
they are, never parsed. Only regular files are read (checked_reads.py).
"""

from __future__ import annotations

import errno
import io
import math
import os
import warnings
from dataclasses import dataclass
from typing import BinaryIO, cast

import numpy as np
import numpy.typing as npt

from .asc_rows import rows_per_line
from .checked_reads import GridFileError as GridFileError
from .checked_reads import open_regular, read_limited
from .header_numbers import MOST_CELLS, MOST_HEADER_BYTES, header_number

Float32Grid = npt.NDArray[np.float32]
GridPath = str | bytes | os.PathLike[str] | os.PathLike[bytes]

PLACEMENT_KEYWORDS = ("xllcorner", "yllcorner", "xllcenter", "yllcenter", "cellsize", "dx", "dy")
HEADER_KEYWORDS = frozenset(("ncols", "nrows", "nodata_value", *PLACEMENT_KEYWORDS))
# What a .hdr may say besides the grid's own keywords, and the only values that fit a grid of
# one band of 32-bit floats.
FLOAT_HEADER_CHECKS = {
    "nbits": {"32"},
    "pixeltype": {"float"},
    "nbands": {"1"},
    "layout": {"bil", "bip", "bsq"},
}
BYTE_ORDERS = {"lsbfirst": "<", "i": "<", "msbfirst": ">", "m": ">"}
# A .hdr's names for dx and dy, as GDAL's EHdr driver reads them and inundra writes a DEM's.
HDR_CELL_SIZES = {"xdim": "dx", "ydim": "dy"}
QUOTED_MAX = 40  # characters of a bad token shown in a message


@dataclass(frozen=True)
class GridHeader:
    """A grid's size and placement as its header states them (keywords lower-cased).

    `x_origin`/`y_origin` are the lower-left cell's corner, or its centre where
    `x_is_centre`/`y_is_centre`; None where the header does not place the grid.
    """

    path: str
    ncols: int
    nrows: int
    x_origin: float | None = None
    y_origin: float | None = None
    x_is_centre: bool = False
    y_is_centre: bool = False
    dx: float | None = None
    dy: float | None = None
    nodata: float | None = None
    byte_order: str = "<"

    def same_grid_as(self, other: GridHeader) -> bool:
        """Whether both headers describe the same cells in the same place."""
        fields = (
            "ncols",
            "nrows",
            "x_origin",
            "y_origin",
            "x_is_centre",
            "y_is_centre",
            "dx",
            "dy",
        )
        return all(getattr(self, name) == getattr(other, name) for name in fields)

    def x_centres(self) -> npt.NDArray[np.float64]:
        """x of each column's cell centres, west to east."""
        origin, step = self._placed("x", self.x_origin, self.dx)
        first = origin if self.x_is_centre else origin + 0.5 * step
        return first + step * np.arange(self.ncols, dtype=np.float64)

    def y_centres(self) -> npt.NDArray[np.float64]:
        """y of each row's cell centres, from the file's first row (north) down."""
        origin, step = self._placed("y", self.y_origin, self.dy)
        last = origin if self.y_is_centre else origin + 0.5 * step
        return last + step * np.arange(self.nrows - 1, -1, -1, dtype=np.float64)

    def _placed(self, axis: str, origin: float | None, step: float | None) -> tuple[float, float]:
        if origin is None:
            raise GridFileError(f"{self.path}: the header has no {axis}llcorner or {axis}llcenter")
        if step is None:
            raise GridFileError(f"{self.path}: the header has neither cellsize nor d{axis}")
        return origin, step


def read_grid(path: GridPath) -> Float32Grid:
    """The values of a grid file as float32, shape (nrows, ncols), row 0 the northern row.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        An `.asc`: an ESRI ASCII grid; its header lines (ncols, nrows, xllcorner or
        xllcenter, yllcorner or yllcenter, cellsize or dx and dy, NODATA_value) in any letter
        case and order, then nrows x ncols numbers. Or a `.flt`: little-endian float32 cells,
        row 0 first, with the header of the same name ending in `.hdr` beside it (big-endian
        files, byteorder MSBFIRST, are swapped).

    Returns
    -------
    numpy.ndarray
        float32, shape (nrows, ncols), holding its own copy of the values: what happens to
        the file later never reaches it, nor writing to it the file.

    Raises
    ------
    GridFileError
        Naming the file and the problem (a bad header, too few or too many values, a size
        that does not fit, a file that is not a regular file, a .flt or .hdr without the
        other).
    FileNotFoundError
        When there is no such grid file.
    """
    name = os.fsdecode(path)
    if is_flt(name):
        header = read_header(name)
        with open_flt(name, header.path) as grid_file:
            return read_flt(grid_file, name, header)
    with open_regular(name) as grid_file:
        return read_asc(grid_file, name)


def read_header(path: GridPath) -> GridHeader:
    """The header of a grid file: the lines atop an .asc, or the .hdr beside a .flt. Raises
    GridFileError as read_grid does."""
    name = os.fsdecode(path)
    if not is_flt(name):
        return read_asc_header(name)
    hdr_path = flt_header_path(name)
    try:
        return read_flt_header(hdr_path)
    except FileNotFoundError:
        if os.path.lexists(name):
            raise GridFileError(f"{name}: its header {hdr_path} is missing") from None
        raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), name) from None


def open_flt(name: str, hdr_path: str) -> BinaryIO:
    """The .flt whose header was read; GridFileError naming both when it is missing."""
    try:
        return open_regular(name)
    except FileNotFoundError:
        raise GridFileError(f"{name}: missing beside its header {hdr_path}") from None


def is_flt(name: str) -> bool:
    """True for a .flt, False for an .asc; GridFileError for any other kind of file."""
    kind = os.path.splitext(name)[1].lower()
    if kind not in (".asc", ".flt"):
        raise GridFileError(f"{name}: not a grid file inundra_tools reads (.asc or .flt)")
    return kind == ".flt"


def flt_header_path(flt_path: str) -> str:
    """The .hdr that describes a .flt file."""
    return os.path.splitext(flt_path)[0] + ".hdr"


def read_asc(grid_file: BinaryIO, name: str) -> Float32Grid:
    """Header and values of an ASCII grid from an open file (`name` for messages)."""
    data = grid_file.read()
    header, values_start = parse_asc_header(data, name)
    return parse_asc_values(data[values_start:], header)


def read_asc_header(name: str) -> GridHeader:
    """The header of an ASCII grid, reading no more of the file than its first lines (at most
    64 KiB, as the module reads a DEM's). GridFileError too when the rest of the file is too
    short to hold the values the header claims: nothing of the grid's size is made for it."""
    with open_regular(name) as grid_file:
        start = grid_file.read(4096)
        while True:
            try:
                header, values_start = parse_asc_header(start, name, at_end=False)
                break
            except _NeedMoreText:
                if len(start) >= MOST_HEADER_BYTES:
                    raise GridFileError(
                        f"{name}: the header does not end within the first {MOST_HEADER_BYTES} "
                        "bytes; is this an ASCII grid file?"
                    ) from None
                more = grid_file.read(min(len(start), MOST_HEADER_BYTES - len(start)))
                if not more:
                    header, values_start = parse_asc_header(start, name, at_end=True)
                    break
                start += more
        check_asc_size(os.fstat(grid_file.fileno()).st_size - values_start, header)
    return header


def check_asc_size(value_bytes: int, header: GridHeader) -> None:
    """Refuses an ASCII grid whose values cannot fit in `value_bytes`: each takes a character
    and all but the last a separator."""
    cells = header.ncols * header.nrows
    if value_bytes < 2 * cells - 1:
        raise GridFileError(
            f"{header.path}: {max(value_bytes, 0)} bytes after the header cannot hold ncols "
            f"{header.ncols} x nrows {header.nrows} = {cells} values"
        )


class _NeedMoreText(Exception):
    """The text read so far ends inside the header."""


# Not dem_check.parse_asc_header on purpose: that one takes a DEM as loosely as the module
# does; this one reads the grids a run writes, and refuses what no writer of grids writes.
def parse_asc_header(data: bytes, name: str, at_end: bool = True) -> tuple[GridHeader, int]:
    """The header at the start of an ASCII grid's bytes, and where its values start.

    The header is every leading line whose first word is a header keyword; blank lines are
    skipped. With `at_end` False, `data` may be the file's first bytes only.
    """
    fields: dict[str, str] = {}
    position = 0
    while True:
        end = data.find(b"\n", position)
        if end < 0:
            if not at_end:
                raise _NeedMoreText
            end = len(data)
        words = data[position:end].split()
        if words and words[0].decode("ascii", "replace").lower() not in HEADER_KEYWORDS:
            break
        if words:
            add_field(fields, words, name)
        if end == len(data):
            position = end
            break
        position = end + 1
    return header_from_fields(fields, name), position


def add_field(fields: dict[str, str], words: list[bytes], name: str) -> None:
    keyword = words[0].decode("ascii", "replace").lower()
    if len(words) != 2:
        line = b" ".join(words).decode("ascii", "replace")
        raise GridFileError(f"{name}: header line {quoted(line)} is not a keyword and one value")
    if keyword in fields:
        raise GridFileError(f"{name}: the header has {keyword} twice")
    fields[keyword] = words[1].decode("ascii", "replace")


def header_from_fields(fields: dict[str, str], name: str, byte_order: str = "<") -> GridHeader:
    """A GridHeader from lower-cased keywords and their texts; GridFileError when they do not
    describe a grid."""
    for keyword in ("ncols", "nrows"):
        if keyword not in fields:
            raise GridFileError(f"{name}: the header has no {keyword}")
    ncols, nrows = (whole_number(fields[keyword], keyword, name) for keyword in ("ncols", "nrows"))
    for corner, centre in (("xllcorner", "xllcenter"), ("yllcorner", "yllcenter")):
        if corner in fields and centre in fields:
            raise GridFileError(f"{name}: the header has both {corner} and {centre}")
    if "cellsize" in fields and ("dx" in fields or "dy" in fields):
        raise GridFileError(f"{name}: the header has cellsize and dx or dy")
    if ("dx" in fields) != ("dy" in fields):
        raise GridFileError(f"{name}: the header has one of dx and dy without the other")
    numbers = {
        key: finite_number(text, key, name)
        for key, text in fields.items()
        if key in PLACEMENT_KEYWORDS
    }
    for key in ("cellsize", "dx", "dy"):
        if key in numbers and not numbers[key] > 0:
            raise GridFileError(f"{name}: {key} {fields[key]} is not above 0")
    nodata = nodata_number(fields["nodata_value"], name) if "nodata_value" in fields else None
    return GridHeader(
        path=name,
        ncols=ncols,
        nrows=nrows,
        x_origin=numbers.get("xllcorner", numbers.get("xllcenter")),
        y_origin=numbers.get("yllcorner", numbers.get("yllcenter")),
        x_is_centre="xllcenter" in numbers,
        y_is_centre="yllcenter" in numbers,
        dx=numbers.get("dx", numbers.get("cellsize")),
        dy=numbers.get("dy", numbers.get("cellsize")),
        nodata=nodata,
        byte_order=byte_order,
    )


def whole_number(text: str, keyword: str, name: str) -> int:
    if not text.isascii() or not text.isdigit() or not text.strip("0"):
        raise GridFileError(f"{name}: {keyword} {quoted(text)} is not a whole number above 0")
    # Tested by its digits first: int() refuses a text of thousands of them.
    if len(text.lstrip("0")) > len(str(MOST_CELLS)) or int(text) > MOST_CELLS:
        raise GridFileError(f"{name}: {keyword} {quoted(text)} is beyond {MOST_CELLS}")
    return int(text)


def finite_number(text: str, keyword: str, name: str) -> float:
    number = header_number(text)
    if number is None or not math.isfinite(number):
        raise GridFileError(f"{name}: {keyword} {quoted(text)} is not a number")
    return number


def nodata_number(text: str, name: str) -> float:
    """A NODATA_value as the module reads it: any number, infinity or NaN among them."""
    number = header_number(text)
    if number is None:
        raise GridFileError(f"{name}: nodata_value {quoted(text)} is not a number")
    return number


def parse_asc_values(text: bytes, header: GridHeader) -> Float32Grid:
    """The nrows x ncols numbers after an ASCII grid's header."""
    expected = header.ncols * header.nrows
    by_rows = rows_per_line(text, header.nrows, header.ncols)
    if by_rows is not None:
        return by_rows
    if not text.strip():  # numpy reads a blank text as one value
        values = np.empty(0, dtype=np.float32)
    else:
        try:
            with warnings.catch_warnings():
                # numpy before 2.3 warns and stops at the first word that is not a number.
                warnings.simplefilter("error", DeprecationWarning)
                values = np.fromstring(text, dtype=np.float32, sep=" ")
        except (ValueError, DeprecationWarning):
            raise GridFileError(f"{header.path}: {first_bad_value(text, header)}") from None
    if values.size != expected:
        fewer_or_more = "only" if values.size < expected else "more:"
        raise GridFileError(
            f"{header.path}: {fewer_or_more} {values.size} values for ncols {header.ncols} x "
            f"nrows {header.nrows} = {expected} cells"
        )
    return values.reshape(header.nrows, header.ncols)


def first_bad_value(text: bytes, header: GridHeader) -> str:
    """Where the first word that is not a number stands among the values, for a message."""
    for index, word in enumerate(text.split()):  # noqa: B007 (index is read after the loop)
        try:
            float(word)
        except ValueError:
            break
        if b"_" in word:
            break
    else:
        return "the values could not be read"
    row, column = divmod(index, header.ncols)
    shown = quoted(word.decode("ascii", "replace"))
    return f"value {index + 1} (row {row + 1}, column {column + 1}) {shown} is not a number"


def read_flt_header(hdr_path: str) -> GridHeader:
    """The header of a float grid: ncols, nrows, placement (xdim and ydim for dx and dy too),
    NODATA_value and byteorder lines, keywords in any letter case."""
    lines = read_limited(hdr_path, MOST_HEADER_BYTES, "a grid header").splitlines()
    fields: dict[str, str] = {}
    byte_order = "<"  # what every current tool writes; the header may say so
    said: set[str] = set()  # the keywords beside the grid's own, each said once
    for line in lines:
        words = line.split()
        if not words:
            continue
        keyword = words[0].decode("ascii", "replace").lower()
        if keyword in HEADER_KEYWORDS or keyword in HDR_CELL_SIZES:
            add_field(fields, words, hdr_path)
            continue
        if len(words) != 2:
            raise GridFileError(
                f"{hdr_path}: header line {quoted(line.decode('ascii', 'replace'))} is not a "
                "keyword and one value"
            )
        value = words[1].decode("ascii", "replace")
        if keyword in said:
            raise GridFileError(f"{hdr_path}: the header has {keyword} twice")
        said.add(keyword)
        if keyword == "byteorder":
            if value.lower() not in BYTE_ORDERS:
                raise GridFileError(
                    f"{hdr_path}: byteorder {quoted(value)} is neither LSBFIRST nor MSBFIRST"
                )
            byte_order = BYTE_ORDERS[value.lower()]
        elif keyword in FLOAT_HEADER_CHECKS:
            if value.lower() not in FLOAT_HEADER_CHECKS[keyword]:
                raise GridFileError(
                    f"{hdr_path}: {keyword} {quoted(value)}: only one band of 32-bit floats is read"
                )
        else:
            raise GridFileError(f"{hdr_path}: unknown header keyword {quoted(keyword)}")
    for hdr_keyword, keyword in HDR_CELL_SIZES.items():
        if hdr_keyword in fields:
            if keyword in fields:
                raise GridFileError(f"{hdr_path}: the header has both {keyword} and {hdr_keyword}")
            fields[keyword] = fields.pop(hdr_keyword)
    return header_from_fields(fields, hdr_path, byte_order)


def check_flt_size(size: int, name: str, header: GridHeader) -> None:
    expected = header.ncols * header.nrows * 4
    if size != expected:
        raise GridFileError(
            f"{name}: {size} bytes, but ncols {header.ncols} x nrows {header.nrows} float32 "
            f"cells ({header.path}) take {expected}"
        )


def read_flt(
    grid_file: BinaryIO, name: str, header: GridHeader, into: Float32Grid | None = None
) -> Float32Grid:
    """The cells of an open .flt file in native float32, in an array of their own (or in
    `into`, C-contiguous of the grid's shape). Read, not mapped: a mapping dies with the file
    (SIGBUS once it shrinks) and shows every later write to it."""
    check_flt_size(os.fstat(grid_file.fileno()).st_size, name, header)
    grid = np.empty((header.nrows, header.ncols), dtype=np.float32) if into is None else into
    target = memoryview(grid).cast("B")
    done = 0
    while done < len(target):
        count = cast(io.BufferedReader, grid_file).readinto(target[done:])
        if not count:
            raise GridFileError(f"{name}: ended after {done} bytes while being read")
        done += count
    if grid_file.read(1):
        raise GridFileError(f"{name}: grew while being read")
    if not np.dtype(f"{header.byte_order}f4").isnative:
        grid.byteswap(inplace=True)
    return grid


def quoted(text: str) -> str:
    """`text` in quotes for a message, cut to a bounded length."""
    shown = text if len(text) <= QUOTED_MAX else text[:QUOTED_MAX] + "..."
    return repr(shown)
