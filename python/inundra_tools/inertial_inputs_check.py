"""The inertial model's inputs beyond config.json, checked as the run reads them
(src/run/inertial_inputs.cpp): the DEM read whole, its cells square and placed, no geographic
dem.prj, the grid files that manning and initial_depth name, the sources on the DEM's domain."""

from __future__ import annotations

import math
import os
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

import numpy as np

from .checked_reads import GridFileError, open_regular_file, read_limited
from .dem_check import AscHeader
from .header_numbers import header_number
from .inertial_keys import (
    LARGEST_CELL_SIZE_M,
    LARGEST_DEPTH_M,
    LARGEST_ELEVATION_M,
    LARGEST_MANNING,
    SMALLEST_CELL_SIZE_M,
    is_usable,
)
from .module_grid import ModuleGrid, parse_module_grid
from .number_text import shortest_float32_text, shortest_text
from .problems import Problem
from .projection import MOST_PROJECTION_BYTES, crs_kind

# The module reads a grid whole; past this a check would hold more than a machine's memory.
MOST_GRID_BYTES = 8 << 30
# Header lines whose value may be NaN: GDAL's NODATA for float rasters.
NAN_ALLOWED = frozenset({"nodata_value"})


@dataclass(frozen=True)
class GridValues:
    """What a grid file that a key names must hold in every cell of the domain: `need`, and
    `bounded_need` for a value of the right sign past `most`, as the module words them."""

    need: str
    bounded_need: str
    most: float
    accepts: Callable[[np.ndarray], np.ndarray]


GRID_VALUES = {
    "manning": GridValues(
        "an n above 0", "an n above 0 and at most 1", LARGEST_MANNING, lambda n: n > 0
    ),
    "initial_depth": GridValues(
        "a depth of 0 or more", "a depth from 0 to 20000", LARGEST_DEPTH_M, lambda h: h >= 0
    ),
}


class Refused(Exception):
    """What the run raises, as (file, message)."""

    def __init__(self, path: str, message: str) -> None:
        super().__init__(message)
        self.problem = Problem("error", "inertial-input", path, message)


def split_path(error: GridFileError, path: str) -> Refused:
    message = str(error)
    return Refused(path, message[len(path) + 2 :] if message.startswith(path + ": ") else message)


def read_grid(path: str) -> ModuleGrid:
    try:
        data = read_limited(path, MOST_GRID_BYTES, "an ASCII grid")
    except FileNotFoundError as error:
        raise GridFileError(f"cannot read grid file '{path}': {error.strerror}") from None
    except GridFileError as error:
        reason = str(error)[len(path) + 2 :]
        raise GridFileError(f"cannot read grid file '{path}': {reason}") from None
    return parse_module_grid(data, path)


def header_numbers(header: AscHeader, path: str) -> dict[str, float]:
    """The header's numbers by lower-case keyword, each checked to be one."""
    numbers = {}
    for keyword, text in header.georeference:
        value = header_number(text)
        if value is None or (math.isnan(value) and keyword.lower() not in NAN_ALLOWED):
            raise Refused(path, f"{keyword} must be a number, not '{text}'")
        numbers[keyword.lower()] = value
    return numbers


@dataclass
class Placement:
    cell_size: float
    corner: tuple[float, float] | None  # the lower-left corner, where the header gives one
    nodata: float | None


def placement_of(numbers: dict[str, float], path: str) -> Placement:
    size = numbers.get("cellsize")
    dx, dy = numbers.get("dx"), numbers.get("dy")
    if size is None and dx is not None and dy is not None:
        if dx != dy:
            raise Refused(
                path,
                f"the inertial model needs square cells, and dx {shortest_text(dx)} is not dy "
                f"{shortest_text(dy)}",
            )
        size = dx
    if size is None or not math.isfinite(size) or size <= 0:
        raise Refused(path, "the inertial model needs a cellsize above 0 (in metres) in the header")
    if not SMALLEST_CELL_SIZE_M <= size <= LARGEST_CELL_SIZE_M:
        raise Refused(
            path,
            f"the inertial model needs a cellsize from {shortest_text(SMALLEST_CELL_SIZE_M)} to "
            f"{shortest_text(LARGEST_CELL_SIZE_M)} (in metres) in the header",
        )
    x_corner, y_corner = numbers.get("xllcorner"), numbers.get("yllcorner")
    x_centre, y_centre = numbers.get("xllcenter"), numbers.get("yllcenter")
    corner = None
    if (x_corner is not None or x_centre is not None) and (
        y_corner is not None or y_centre is not None
    ):
        west = x_corner if x_corner is not None else x_centre - size / 2  # type: ignore[operator]
        south = y_corner if y_corner is not None else y_centre - size / 2  # type: ignore[operator]
        if not math.isfinite(west) or not math.isfinite(south):
            raise Refused(path, "the lower-left corner must be finite")
        corner = (west, south)
    return Placement(size, corner, numbers.get("nodata_value"))


def missing(values: np.ndarray, nodata: float | None) -> np.ndarray:
    """The cells the file's own NODATA marks, compared as float32 as the module compares."""
    if nodata is None:
        return np.zeros(values.shape, dtype=bool)
    if math.isnan(nodata):  # GDAL's NODATA for float rasters marks its cells as NaN
        return np.isnan(values)
    with np.errstate(over="ignore"):
        return np.equal(values, np.float32(nodata))


def refuse_geographic_projection(dem_path: str) -> None:
    prj = os.path.splitext(dem_path)[0] + ".prj"
    try:
        with open_regular_file(prj) as projection:
            data = projection.read(MOST_PROJECTION_BYTES + 1)
    except OSError:
        return  # the run does not read it either, and says so with keep_georeference
    if len(data) <= MOST_PROJECTION_BYTES and crs_kind(data) == "geographic":
        raise Refused(
            prj,
            "a geographic coordinate system (cells in degrees); the inertial model needs a "
            "projected one, in metres",
        )


def check_grid_file(
    folder: str, name: str, key: str, config_path: str, dem: ModuleGrid, domain: np.ndarray
) -> None:
    path = folder + "/" + name
    try:
        grid = read_grid(path)
    except GridFileError as error:
        raise Refused(config_path, f"{key}: {error}") from None
    mine = header_numbers(grid.header, path)
    dems = header_numbers(dem.header, "dem.asc")
    nodata = mine.pop("nodata_value", None)
    dems.pop("nodata_value", None)
    named = f"({key} in config.json)"
    if (grid.header.ncols, grid.header.nrows) != (dem.header.ncols, dem.header.nrows) or (
        mine != dems
    ):
        raise Refused(path, f"{named}: its header must give the size and georeference of dem.asc")
    rule = GRID_VALUES[key]
    unusable = missing(grid.cells, nodata) | ~rule.accepts(grid.cells)
    bad = domain & (unusable | (grid.cells > np.float32(rule.most)))
    if bad.any():
        cell = int(np.argmax(bad))
        need = rule.need if unusable[cell] else rule.bounded_need
        raise Refused(
            path,
            f"{named}: every cell of the DEM's domain needs {need}, and cell "
            f"{cell % dem.header.ncols} of row {cell // dem.header.ncols} has none",
        )


def check_source(
    index: int, source: dict[str, Any], place: Placement, dem: ModuleGrid, domain: np.ndarray
) -> str | None:
    key = f"sources[{index}]"
    if place.corner is None:
        return f"{key}: dem.asc gives no lower-left corner to place it"
    x, y = float(source["x"]), float(source["y"])
    col = math.floor((x - place.corner[0]) / place.cell_size)
    row_from_south = math.floor((y - place.corner[1]) / place.cell_size)
    at = f"{key}: x {shortest_text(x)}, y {shortest_text(y)}"
    ncols, nrows = dem.header.ncols, dem.header.nrows
    if not (0 <= col < ncols and 0 <= row_from_south < nrows):
        return f"{at} lies outside the DEM"
    if not domain[(nrows - 1 - row_from_south) * ncols + col]:
        return f"{at} lies on a NODATA cell of the DEM"
    return None


def check_inertial_inputs(folder: str, document: dict[str, Any]) -> list[Problem]:
    """The errors the inertial run meets reading its grids and placing its sources, for a case
    whose dem.asc header passed check_dem: the first of the DEM's (the rest depend on it), then
    each grid file's and each source's."""
    config_path = folder + "/config.json"
    dem_path = folder + "/dem.asc"
    try:
        try:
            dem = read_grid(dem_path)
        except GridFileError as error:
            raise split_path(error, dem_path) from None
        place = placement_of(header_numbers(dem.header, dem_path), dem_path)
        refuse_geographic_projection(dem_path)
    except Refused as refused:
        return [refused.problem]
    domain = ~missing(dem.cells, place.nodata)
    too_far = domain & ~(np.abs(dem.cells) <= np.float32(LARGEST_ELEVATION_M))
    if too_far.any():
        cell = int(np.argmax(too_far))
        ncols, largest = dem.header.ncols, shortest_text(LARGEST_ELEVATION_M)
        refusal = (
            f"the inertial model needs elevations from -{largest} to {largest} m (or NODATA), "
            f"and cell {cell % ncols} of row {cell // ncols} has "
            f"{shortest_float32_text(float(dem.cells[cell]))}"
        )
        return [Problem("error", "inertial-input", dem_path, refusal)]
    problems: list[Problem] = []
    for key in GRID_VALUES:
        if is_usable(document, key) and isinstance(document[key], str):
            try:
                check_grid_file(folder, document[key], key, config_path, dem, domain)
            except Refused as refused:
                problems.append(refused.problem)
    if is_usable(document, "sources"):
        for index, source in enumerate(document["sources"]):
            message = check_source(index, source, place, dem, domain)
            if message:
                problems.append(Problem("error", "inertial-input", config_path, message))
                break  # the run stops at the first
    return problems
