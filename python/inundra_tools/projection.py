"""The module's rule for what a .prj holds (src/grid/projection_file.cpp): a coordinate system
in WKT 1 or 2, or a PROJJSON CRS, with no control characters but tab and line ends. Both the
check of a case's dem.prj and open_run's reading of the .prj a run copied take it from here."""

from __future__ import annotations

import re
import warnings
from typing import Any, Literal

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


CrsKind = Literal["geographic", "projected", "unknown"]
GEOGRAPHIC_KEYWORDS = frozenset({"geogcs", "geogcrs", "geographiccrs", "geodcrs", "geodeticcrs"})
PROJECTED_KEYWORDS = frozenset({"projcs", "projcrs", "projectedcrs"})
DEEPEST_NESTING = 4  # bound and compound systems nest another; a few levels are all tools write


def wkt_element(text: bytes) -> tuple[str, bytes] | None:
    """The lower-case keyword `text` opens with and the text after its opening bracket."""
    keyword = KEYWORD.match(text)
    assert keyword is not None
    after = text[keyword.end() :].lstrip(WHITE_SPACE)
    if not keyword.group() or after[:1] not in (b"[", b"("):
        return None
    return keyword.group().lower().decode(), after[1:]


def after_name(inside: bytes) -> bytes:
    """The text after a WKT element's quoted name and its comma, or nothing."""
    inside = inside.lstrip(WHITE_SPACE)
    if inside[:1] not in (b'"', b"'"):
        return b""
    quote, at = inside[:1], 1
    while at < len(inside):  # WKT doubles a quote inside a name
        if inside[at : at + 1] == quote and inside[at + 1 : at + 2] != quote:
            break
        at += 2 if inside[at : at + 1] == quote else 1
    inside = inside[at + 1 :].lstrip(WHITE_SPACE)
    return inside[1:].lstrip(WHITE_SPACE) if inside[:1] == b"," else b""


def wkt_kind(text: bytes, depth: int) -> CrsKind:
    element = wkt_element(text)
    if element is None or depth > DEEPEST_NESTING:
        return "unknown"
    keyword, inside = element
    if keyword in GEOGRAPHIC_KEYWORDS:
        return "geographic"
    if keyword in PROJECTED_KEYWORDS:
        return "projected"
    if keyword in ("compd_cs", "compoundcrs"):
        return wkt_kind(after_name(inside), depth + 1)
    if keyword == "boundcrs":
        source = wkt_element(inside.lstrip(WHITE_SPACE))
        if source is not None and source[0] == "sourcecrs":
            return wkt_kind(source[1].lstrip(WHITE_SPACE), depth + 1)
    return "unknown"


def projjson_kind(crs: Any, depth: int) -> CrsKind:
    if not isinstance(crs, dict) or depth > DEEPEST_NESTING:
        return "unknown"
    name = crs.get("type")
    if name in ("GeographicCRS", "GeodeticCRS"):
        return "geographic"
    if name == "ProjectedCRS":
        return "projected"
    if name == "BoundCRS" and "source_crs" in crs:
        return projjson_kind(crs["source_crs"], depth + 1)
    components = crs.get("components")
    if name == "CompoundCRS" and isinstance(components, list) and components:
        return projjson_kind(components[0], depth + 1)
    return "unknown"


def crs_kind(data: bytes) -> CrsKind:
    """Whether the coordinate system a .prj holds is geographic (cells in degrees), projected
    or neither (or none), by the module's one classifier (coordinate_system_kind_of in
    src/grid/projection_file.cpp): a bound system is its source's kind, a compound one its
    first component's."""
    kind = coordinate_system_kind(data)
    if kind is None:
        return "unknown"
    readable = (data[3:] if data.startswith(b"\xef\xbb\xbf") else data).lstrip(WHITE_SPACE)
    if kind == "wkt":
        return wkt_kind(readable, 0)
    return projjson_kind(parse_whole_json(readable), 0)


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
