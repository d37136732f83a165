"""The CF attributes of a run's Dataset, so that a NetCDF or GeoTIFF saved from it keeps its
place on the ground in GDAL, QGIS and rioxarray: axes, units, standard names, the grid mapping,
and the grids' NODATA value as depth's _FillValue."""

from __future__ import annotations

import re
import warnings
from typing import Any

import numpy as np
import xarray as xr

# The opening keywords of WKT 1 and 2 for a CRS in degrees of longitude and latitude.
GEOGRAPHIC_KEYWORDS = {"geogcs", "geogcrs", "geographiccrs", "geodcrs", "geodeticcrs"}
STEP_MEANING = (
    "h_<label> holds the depth after label / 10 + 1 steps (label counts ten per step index); "
    "h_final the depth after num_steps of config.json"
)


def geotransform_text(x: Any, y: Any, dx: float, dy: float) -> str:
    """GDAL's geotransform of cell centres x (west to east) and y (north to south) of cells
    dx by dy: the north-west corner and the cell sizes, as shortest round-trip decimals."""
    west, north = float(x[0]) - dx / 2, float(y[0]) + dy / 2
    return " ".join(repr(value) for value in (west, dx, 0.0, north, 0.0, -dy))


def crs_attributes(wkt: str) -> tuple[bool, str | None, dict[str, Any]]:
    """Whether the CRS is geographic, the unit of its projected axes ("m" and the like; None
    when unknown) and CF's grid-mapping attributes (from pyproj when it is installed)."""
    try:
        import pyproj
    except ImportError:
        keyword = re.match(r"\s*([A-Za-z_]*)", wkt.lstrip("\ufeff"))
        geographic = bool(keyword and keyword.group(1).lower() in GEOGRAPHIC_KEYWORDS)
        metres = re.search(r'UNIT\[\s*"(metre|meter)"', wkt, re.IGNORECASE) is not None
        return geographic, "m" if metres else None, {}
    try:
        crs = pyproj.CRS.from_wkt(wkt)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # what CF cannot say of a CRS is left out
            mapping = crs.to_cf()
    except pyproj.exceptions.CRSError:
        return False, None, {}  # the WKT stays as the run copied it; nothing more is said
    if crs.is_geographic:
        return True, None, mapping
    unit = crs.axis_info[0].unit_name if crs.axis_info else None
    units = {"metre": "m", "meter": "m", "US survey foot": "US_survey_foot", "foot": "ft"}
    return False, units.get(unit or "", unit), mapping


def with_cf_attributes(
    dataset: xr.Dataset, dx: float | None, dy: float | None, nodata: float | None = None
) -> xr.Dataset:
    """The Dataset with CF attributes on x, y, step, depth and spatial_ref (in place).

    Parameters
    ----------
    dataset : xarray.Dataset
        A run's Dataset as run_dataset makes it: depth over (step, y, x), and spatial_ref
        when the run copied a .prj beside its grids.
    dx, dy : float or None
        The cell size the grids' header gives; None where it gives none (then 1).
    nodata : float or None
        The grids' NODATA_value (NaN and infinities among them); None where they have none.

    Returns
    -------
    xarray.Dataset
        The same Dataset. x and y get ``axis``, ``standard_name`` (projection_x_coordinate
        and projection_y_coordinate, or longitude and latitude for a geographic CRS) and
        ``units`` (metres for grids without a CRS, whose cells are 1 m); spatial_ref gets
        CF's grid-mapping attributes and GDAL's ``GeoTransform``; step gets its meaning;
        depth gets ``_FillValue`` (float32, as its values) for a NODATA value.
    """
    wkt = dataset["spatial_ref"].attrs.get("crs_wkt") if "spatial_ref" in dataset else None
    geographic, units, mapping = crs_attributes(wkt) if wkt else (False, "m", {})
    for axis in ("x", "y"):
        attrs = dataset[axis].attrs
        attrs["axis"] = axis.upper()
        if geographic:
            name = "longitude" if axis == "x" else "latitude"
            attrs.update(standard_name=name, units=f"degrees_{'east' if axis == 'x' else 'north'}")
        else:
            attrs["standard_name"] = f"projection_{axis}_coordinate"
            if units:
                attrs["units"] = units
    if "step" in dataset.coords:
        dataset["step"].attrs.update(units="1", comment=STEP_MEANING)
    if "depth" in dataset:
        dataset["depth"].attrs.setdefault("long_name", "water depth")
        dataset["depth"].attrs.setdefault("units", "m")
        if nodata is not None:  # where rioxarray and CF readers look for it
            dataset["depth"].attrs["_FillValue"] = np.float32(nodata)
    if wkt:
        attrs = dataset["spatial_ref"].attrs
        for key, value in mapping.items():
            attrs.setdefault(key, value)
        attrs["GeoTransform"] = geotransform_text(
            dataset["x"].values, dataset["y"].values, dx or 1.0, dy or 1.0
        )
    return dataset
