"""The module's rule for what a .prj holds (src/grid/projection_file.cpp): a coordinate system
in WKT 1 or 2, or a PROJJSON CRS, with no control characters but tab and line ends. Both the
check of a case's dem.prj and open_run's reading of the .prj a run copied take it from here."""

from __future__ import annotations

import re
import warnings
from typing import Literal

from .checked_reads import GridFileError, read_limited
from .module_json import JsonRefused, parse_whole_json

MOST_PROJECTION_BYTES = 64 * 1024  # as the module's; no coordinate system comes near it
# The keywords a coordinate system opens with in WKT 1 (ESRI's .prj among them) and WKT 2.
COORDINATE_SYSTEM_KEYWORDS = frozenset(
    "projcs geogcs geoccs vert_cs vertcs compd_cs local_cs fitted_cs projcrs projectedcrs "
    "geogcrs geographiccrs geodcrs geodeticcrs vertcrs verticalcrs engcrs engineeringcrs "
    "parametriccrs timecrs compoundcrs boundcrs".split()
)
CONTROL_BYTES = re.compile(rb"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]")
WHITE_SPACE = b" \t\r\n"
KEYWORD = re.compile(rb"[A-Za-z_]*")

CoordinateSystemKind = Literal["wkt", "projjson"]


def coordinate_system_kind(data: bytes) -> CoordinateSystemKind | None:
    """How the bytes of a .prj spell a coordinate system, or None when, by the module's rule,
    they hold none (and a run does not copy them beside its grids)."""
    if CONTROL_BYTES.search(data):
        return None
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    data = data.lstrip(WHITE_SPACE)
    keyword = KEYWORD.match(data)
    assert keyword is not None
    after = data[keyword.end() :].lstrip(WHITE_SPACE)
    if keyword.group().lower().decode() in COORDINATE_SYSTEM_KEYWORDS and after[:1] in (b"[", b"("):
        return "wkt"
    if not data.startswith(b"{"):
        return None
    try:
        document = parse_whole_json(data)
    except JsonRefused:
        return None
    kind = document.get("type") if isinstance(document, dict) else None
    return "projjson" if isinstance(kind, str) and kind.endswith("CRS") else None


GEOGRAPHIC_OPENINGS = (b"GEOGCS[", b"GEOGCRS[", b"GEOGRAPHICCRS[", b"GEODCRS[")
GEOGRAPHIC_PROJJSON = (b'"GeographicCRS"', b'"GeodeticCRS"')


def is_geographic(data: bytes) -> bool:
    """Whether a .prj that holds a coordinate system holds a geographic one (cells in degrees),
    by the inertial model's rule (is_geographic_coordinate_system in
    src/run/inertial_inputs.cpp): the opening keyword as written, or the type PROJJSON gives
    first."""
    start = 3 if data.startswith(b"\xef\xbb\xbf") else 0
    head = data[start:].lstrip(b" \t\r\n")[:16]
    if not head:
        return False
    if head.startswith(GEOGRAPHIC_OPENINGS):
        return True
    type_at = data.find(b'"type"')
    if not head.startswith(b"{") or type_at < 0:
        return False
    colon = data.find(b":", type_at)
    value = data.find(b'"', colon) if colon >= 0 else -1
    return value >= 0 and data[value:].startswith(GEOGRAPHIC_PROJJSON)


def read_projection(path: str) -> str | None:
    """The WKT in the .prj at `path` (a PROJJSON CRS turned into WKT by pyproj where it is
    installed); None when there is no such file, and None with a warning naming it when it is
    no regular file, is larger than 64 KiB or holds no coordinate system."""
    try:
        data = read_limited(path, MOST_PROJECTION_BYTES, "a projection file")
    except FileNotFoundError:
        return None
    except GridFileError as error:
        warnings.warn(f"{error}: the grids get no coordinate system", stacklevel=2)
        return None
    kind = coordinate_system_kind(data)
    text = data.decode("utf-8", "replace").lstrip("\ufeff").strip()
    if kind == "projjson":
        return projjson_as_wkt(text, path)
    if kind is None:
        warnings.warn(
            f"{path}: holds no coordinate system in WKT (such as PROJCS[...]): the grids get none",
            stacklevel=2,
        )
    return text if kind else None


def projjson_as_wkt(text: str, path: str) -> str | None:
    """A PROJJSON CRS as WKT, which is what crs_wkt holds; None with a warning without pyproj."""
    try:
        import pyproj
    except ImportError:
        warnings.warn(
            f"{path}: holds a PROJJSON coordinate system, which needs pyproj to become WKT: the "
            "grids get none",
            stacklevel=3,
        )
        return None
    try:
        return str(pyproj.CRS.from_json(text).to_wkt())
    except pyproj.exceptions.CRSError as error:
        warnings.warn(f"{path}: {error}: the grids get no coordinate system", stacklevel=3)
        return None
