"""The coordinate system beside a run's grids (the DEM's .prj, which a run with
keep_georeference copies there), taken only when it is one: the module's rule for dem.prj
(src/grid/projection_file.cpp), for WKT, which is what a Dataset's crs_wkt holds."""

from __future__ import annotations

import re
import warnings

from .checked_reads import GridFileError, read_limited

MOST_PROJECTION_BYTES = 64 * 1024  # as the module's; no coordinate system comes near it
# The keywords a coordinate system opens with in WKT 1 (ESRI's .prj among them) and WKT 2.
WKT_KEYWORDS = (
    "projcs|geogcs|geoccs|vert_cs|vertcs|compd_cs|local_cs|fitted_cs|projcrs|projectedcrs|"
    "geogcrs|geographiccrs|geodcrs|geodeticcrs|vertcrs|verticalcrs|engcrs|engineeringcrs|"
    "parametriccrs|timecrs|compoundcrs|boundcrs"
)
WKT_START = re.compile(
    rb"(?:\xef\xbb\xbf)?[ \t\r\n]*(?:" + WKT_KEYWORDS.encode() + rb")[ \t\r\n]*[(\[]", re.IGNORECASE
)
CONTROL_BYTES = re.compile(rb"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]")


def read_projection(path: str) -> str | None:
    """The WKT in the .prj at `path`; None when there is no such file, and None with a
    warning naming it when it is no regular file, is larger than 64 KiB or holds no WKT."""
    try:
        data = read_limited(path, MOST_PROJECTION_BYTES, "a projection file")
    except FileNotFoundError:
        return None
    except GridFileError as error:
        warnings.warn(f"{error}: the grids get no coordinate system", stacklevel=2)
        return None
    if CONTROL_BYTES.search(data) or not WKT_START.match(data):
        warnings.warn(
            f"{path}: holds no coordinate system in WKT (such as PROJCS[...]): the grids get none",
            stacklevel=2,
        )
        return None
    return data.decode("utf-8", "replace").lstrip("\ufeff").strip()
