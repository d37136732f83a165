"""Where a case's gauges lie on its DEM, checked as the run places them (src/run/gauge_cells.cpp):
inside the grid, and off its NODATA cells where the header gives a NODATA value."""

from __future__ import annotations

import math
from typing import Any

import numpy as np

from .checked_reads import GridFileError, read_limited
from .dem_check import BLANKS, AscHeader
from .header_numbers import header_number
from .number_text import shortest_text
from .problems import Problem

MOST_DEM_BYTES = 8 << 30  # the module reads it whole for the gauges' cells


def line_value(header: AscHeader, *keywords: str) -> float | None:
    """The number of the first header line of one of `keywords`, as the run takes it."""
    for keyword, text in header.georeference:
        if keyword.lower() in keywords:
            return header_number(text)
    return None


def placement_of(header: AscHeader) -> tuple[float, float, float, float] | None:
    """The lower-left corner and the cell sizes, or None where the header gives none."""
    x_size, y_size = line_value(header, "cellsize", "dx"), line_value(header, "cellsize", "dy")
    x_corner, y_corner = line_value(header, "xllcorner"), line_value(header, "yllcorner")
    x_centre, y_centre = line_value(header, "xllcenter"), line_value(header, "yllcenter")
    if (
        x_size is None
        or y_size is None
        or not (0 < x_size < math.inf and 0 < y_size < math.inf)
        or (x_corner is None and x_centre is None)
        or (y_corner is None and y_centre is None)
    ):
        return None
    west = x_corner if x_corner is not None else x_centre - 0.5 * x_size  # type: ignore[operator]
    south = y_corner if y_corner is not None else y_centre - 0.5 * y_size  # type: ignore[operator]
    if not math.isfinite(west) or not math.isfinite(south):
        return None
    return west, south, x_size, y_size


def cell_of(gauge: dict[str, Any], header: AscHeader, dem_path: str) -> tuple[int, int] | str:
    """The gauge's (row, col), or the run's message for why it has none."""
    label = f'gauge "{gauge["name"]}"'
    if "row" in gauge:
        row, col = int(gauge["row"]), int(gauge["col"])
        if row >= header.nrows or col >= header.ncols:
            return (
                f"{label} at row {row}, col {col} lies outside the grid ({header.nrows} rows, "
                f"{header.ncols} columns, both from 0)"
            )
        return row, col
    place = placement_of(header)
    if place is None:
        return (
            f"{label} is placed by x and y, but {dem_path} gives no corner (or centre) and cell "
            "size above 0 to place it by; give its row and col instead"
        )
    west, south, x_size, y_size = place
    x, y = float(gauge["x"]), float(gauge["y"])
    col = math.floor((x - west) / x_size)
    row_from_south = math.floor((y - south) / y_size)
    if not (0 <= col < header.ncols and 0 <= row_from_south < header.nrows):
        east, north = west + header.ncols * x_size, south + header.nrows * y_size
        text = shortest_text
        return (
            f"{label} at x {text(x)}, y {text(y)} lies outside the grid (x from {text(west)} to "
            f"{text(east)}, y from {text(south)} to {text(north)})"
        )
    return header.nrows - 1 - row_from_south, col


def cell_texts(data: bytes, indices: set[int]) -> dict[int, bytes]:
    """The words of the cells at `indices`, past the header's lines (those that open with a
    letter), as the run finds them."""
    at = 0
    while at < len(data):
        word = at
        while word < len(data) and data[word] in BLANKS:
            word += 1
        if word < len(data) and not data[word : word + 1].isalpha():
            break
        end = data.find(b"\n", word)
        at = len(data) if end < 0 else end + 1
    words = data[at:].split()
    return {index: words[index] for index in indices if index < len(words)}


def check_gauges(
    gauges: list[dict[str, Any]],
    header: AscHeader,
    dem_path: str,
    config_path: str,
    nan_is_nodata: bool = False,
) -> list[Problem]:
    """The run's error for the first gauge it cannot place, or that lies on NODATA; with
    `nan_is_nodata` (the inertial model's domain), a NaN cell under a NaN NODATA_value too."""
    cells = []
    for gauge in gauges:
        cell = cell_of(gauge, header, dem_path)
        if isinstance(cell, str):
            return [Problem("error", "gauge-outside", config_path, cell)]
        cells.append(cell)
    nodata = line_value(header, "nodata_value")
    if nodata is None or not cells:
        return []
    try:
        data = read_limited(dem_path, MOST_DEM_BYTES, "an ASCII grid")
    except (OSError, GridFileError) as error:
        message = f"cannot be read for the gauges' cells: {error}"
        return [Problem("error", "unreadable-dem", dem_path, message)]
    texts = cell_texts(data, {row * header.ncols + col for row, col in cells})
    with np.errstate(over="ignore"):
        missing = np.float32(nodata)
        for gauge, (row, col) in zip(gauges, cells, strict=True):
            text = texts.get(row * header.ncols + col)
            value = None if text is None else header_number(text.decode("latin-1"))
            on_nodata = value is not None and (
                np.float32(value) == missing
                or (nan_is_nodata and np.isnan(missing) and np.isnan(np.float32(value)))
            )
            if on_nodata:
                message = (
                    f'gauge "{gauge["name"]}" lies on a NODATA cell of {dem_path} (row {row}, '
                    f"col {col})"
                )
                return [Problem("error", "gauge-on-nodata", config_path, message)]
    return []
