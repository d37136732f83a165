"""A run's grids as one xarray Dataset whose depths are read when first used.

Imported by open_run only, since it needs xarray. The grids are checked when the Dataset is
made (names, headers, sizes); their values are read on use, from the same files.
"""

from __future__ import annotations

import os
from collections.abc import Iterable
from dataclasses import dataclass
from typing import Any

import numpy as np
import xarray as xr
from xarray.backends import BackendArray
from xarray.core import indexing

from .cf_attributes import with_cf_attributes
from .checked_reads import open_regular
from .grids import (
    Float32Grid,
    GridFileError,
    GridHeader,
    check_flt_size,
    is_flt,
    read_asc,
    read_flt,
    read_grid,
    read_header,
)
from .projection import read_projection
from .run_output import SavedGrid, saved_grids
from .timed_output import TimedGrid, is_timed_run, timed_grids

OuterKey = int | slice | np.ndarray


@dataclass(frozen=True)
class GridFile:
    """A grid file as open_run found it: what it holds and the state of the file then."""

    grid: SavedGrid | TimedGrid
    header: GridHeader
    fingerprint: tuple[int, int, int, int]  # device, inode, size, modification time in ns

    @property
    def flt(self) -> bool:
        return is_flt(self.grid.path)


def fingerprint_of(status: os.stat_result) -> tuple[int, int, int, int]:
    return status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns


class DepthStack(BackendArray):
    """The depth grids of a run as one (step or time, y, x) float32 array, read from the files when
    indexed: .flt grids read whole (into the result itself when the window is the whole grid),
    .asc grids parsed whole."""

    def __init__(self, files: list[GridFile], header: GridHeader) -> None:
        self.files = files
        self.header = header
        self.shape = (len(files), header.nrows, header.ncols)
        self.dtype = np.dtype(np.float32)

    def __getitem__(self, key: indexing.ExplicitIndexer) -> Any:
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.OUTER, self.read
        )

    def read(self, key: tuple[OuterKey, OuterKey, OuterKey]) -> Float32Grid:
        step_key, row_key, col_key = key
        chosen = np.arange(len(self.files))[step_key]
        rows = np.arange(self.header.nrows)[row_key]
        cols = np.arange(self.header.ncols)[col_key]
        out = np.empty((np.atleast_1d(chosen).size, rows.size, cols.size), dtype=np.float32)
        whole = np.array_equal(rows, np.arange(self.header.nrows)) and np.array_equal(
            cols, np.arange(self.header.ncols)
        )
        for slot, index in enumerate(np.atleast_1d(chosen)):
            file = self.files[int(index)]
            self.read_one(file, row_key, col_key, out[slot], whole)
        shape = tuple(
            n for n, k in zip(out.shape, key, strict=True) if not isinstance(k, (int, np.integer))
        )
        return out.reshape(shape)

    def read_one(
        self,
        file: GridFile,
        row_key: OuterKey,
        col_key: OuterKey,
        target: Float32Grid,
        whole: bool,
    ) -> None:
        path = file.grid.path
        with open_regular(path) as grid_file:
            if fingerprint_of(os.fstat(grid_file.fileno())) != file.fingerprint:
                raise GridFileError(
                    f"{path}: changed since open_run found it (did the case run "
                    "again?); call open_run again"
                )
            if file.flt and whole:
                read_flt(grid_file, path, file.header, into=target)
                return
            grid = read_flt(grid_file, path, file.header) if file.flt else read_asc(grid_file, path)
            target[...] = outer_take(grid, row_key, col_key).reshape(target.shape)


def outer_take(grid: Float32Grid, row_key: OuterKey, col_key: OuterKey) -> Float32Grid:
    """grid[row_key, col_key] with each key applied to its own axis."""
    rows = grid[row_key]
    return rows[col_key] if rows.ndim == 1 else rows[:, col_key]


def checked_files(grids: Iterable[SavedGrid | TimedGrid]) -> tuple[list[GridFile], GridHeader]:
    """The run's grid files with the header they share; GridFileError when one cannot be read
    or describes other cells than the first."""
    files: list[GridFile] = []
    first: GridHeader | None = None
    for grid in grids:
        header = read_header(grid.path)
        if first is None:
            first = header
        elif not header.same_grid_as(first):
            raise GridFileError(f"{header.path}: describes other cells than {first.path}")
        elif not same_number(header.nodata, first.nodata):
            raise GridFileError(f"{header.path}: another NODATA_value than {first.path}'s")
        status = os.stat(grid.path)
        if is_flt(grid.path):
            check_flt_size(status.st_size, grid.path, header)
        files.append(GridFile(grid, header, fingerprint_of(status)))
    if first is None:
        raise ValueError("no grids")
    return files, first


def same_number(one: float | None, other: float | None) -> bool:
    return one == other or (
        one is not None and other is not None and bool(np.isnan([one, other]).all())
    )


def projection_text(files: list[GridFile]) -> str | None:
    """The WKT of the first .prj beside the grids, when a run copied one there."""
    for file in files:
        prj = os.path.splitext(file.grid.path)[0] + ".prj"
        if os.path.lexists(prj):
            return read_projection(prj)
    return None


def run_dataset(case: str) -> xr.Dataset:
    """The Dataset open_run returns, from the grids in case/output."""
    timed = is_timed_run(case)
    grids: list[SavedGrid] | list[TimedGrid] = timed_grids(case) if timed else saved_grids(case)
    if not grids:
        raise GridFileError(
            f"{os.path.join(case, 'output')}: holds no h_<label> or h_final grid; "
            "run the case first"
        )
    files, header = checked_files(grids)
    depth_attrs: dict[str, Any] = {"long_name": "water depth", "units": "m"}
    axis = "time" if timed else "step"
    if timed:
        along = np.array([grid.time_s for grid in grids if isinstance(grid, TimedGrid)])
        along_attrs = {"long_name": "simulated time when the grid was written", "units": "s"}
    else:
        along = np.array([grid.steps for grid in grids if isinstance(grid, SavedGrid)], np.int64)
        along_attrs = {"long_name": "steps done when the grid was written"}
    coords: dict[str, Any] = {
        axis: (axis, along, along_attrs),
        "y": ("y", header.y_centres(), {"long_name": "y of the cell centres"}),
        "x": ("x", header.x_centres(), {"long_name": "x of the cell centres"}),
        "file": (axis, [os.path.basename(file.grid.path) for file in files]),
    }
    wkt = projection_text(files)
    if wkt:
        coords["spatial_ref"] = ((), np.int64(0), {"crs_wkt": wkt, "spatial_ref": wkt})
        depth_attrs["grid_mapping"] = "spatial_ref"
    depth = xr.Variable(
        (axis, "y", "x"),
        indexing.LazilyIndexedArray(DepthStack(files, header)),
        attrs=depth_attrs,
    )
    variables: dict[str, Any] = {"depth": depth}
    variables.update(flood_maps(case, header, depth_attrs, timed))
    dataset = xr.Dataset(variables, coords=coords)
    return with_cf_attributes(dataset, header.dx, header.dy, header.nodata)


# The flood maps a run with "flood_maps" writes beside h_final: the Dataset's name for each, its
# file's name and what it holds.
FLOOD_MAPS = {
    "max_depth": ("max_depth", {"long_name": "deepest water after any step", "units": "m"}),
    "max_depth_step": ("max_depth_step", {"long_name": "first step that reached max_depth"}),
    "arrival": ("arrival_step", {"long_name": "first step deeper than the threshold"}),
    "wet_steps": ("wet_steps", {"long_name": "steps deeper than the threshold"}),
}
# The inertial model's, in seconds: each time the float32 nearest the run's double.
TIMED_FLOOD_MAPS = {
    "max_depth": FLOOD_MAPS["max_depth"],
    "max_depth_time": (
        "max_depth_time",
        {"long_name": "end of the first step that reached max_depth", "units": "s"},
    ),
    "arrival": (
        "arrival_time",
        {"long_name": "end of the first step deeper than the threshold", "units": "s"},
    ),
    "wet_seconds": (
        "wet_seconds",
        {"long_name": "seconds of the steps deeper than the threshold", "units": "s"},
    ),
}
# Written where a cell of a step or time map was never deeper than the threshold.
NO_STEP = -9999.0


def flood_maps(
    case: str, header: GridHeader, depth_attrs: dict[str, str], timed: bool = False
) -> dict[str, Any]:
    """The flood maps in case/output as ("y", "x") variables, read now (they are few); the step
    and time maps as float32 with NaN where the cell was never wet. The inertial model's
    max_depth holds the grids' NODATA_value outside its domain, as its depth does (the same
    _FillValue)."""
    output = os.path.join(case, "output")
    maps: dict[str, Any] = {}
    for variable, (name, attrs) in (TIMED_FLOOD_MAPS if timed else FLOOD_MAPS).items():
        for extension in (".flt", ".asc"):
            path = os.path.join(output, name + extension)
            if os.path.exists(path):
                break
        else:
            continue
        map_header = read_header(path)
        if not map_header.same_grid_as(header):
            raise GridFileError(f"{path}: describes other cells than {header.path}")
        values = read_grid(path)
        extra: dict[str, Any] = (
            {"grid_mapping": depth_attrs["grid_mapping"]} if "grid_mapping" in depth_attrs else {}
        )
        if name != "max_depth":
            values = np.where(values == NO_STEP, np.float32(np.nan), values).astype(np.float32)
        elif timed and header.nodata is not None:
            extra["_FillValue"] = np.float32(header.nodata)
        maps[variable] = xr.Variable(("y", "x"), values, attrs={**attrs, **extra})
    return maps
