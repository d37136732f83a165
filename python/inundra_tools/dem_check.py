"""The checks of a case's dem.asc header and dem.prj, by the rules the module reads them with
(src/grid/asc_header.cpp, src/grid/georeference.cpp, src/grid/projection_file.cpp): a run
reads the DEM's header only, its georeference lines and .prj only with keep_georeference."""

from __future__ import annotations

import os
from dataclasses import dataclass, field

from .checked_reads import open_regular_file
from .header_numbers import MOST_CELLS, MOST_HEADER_BYTES, header_number
from .problems import Problem
from .projection import MOST_PROJECTION_BYTES, coordinate_system_kind

MOST_HEADER_LINES = 8
BLANKS = b" \t\n\v\f\r"  # the classic locale's, as a C++ stream skips them
GEOREFERENCE_KEYWORDS = (
    "xllcorner",
    "xllcenter",
    "yllcorner",
    "yllcenter",
    "cellsize",
    "dx",
    "dy",
    "nodata_value",
)
# The first bytes of raster files people put where an ASCII grid belongs.
RASTER_SIGNATURES = {
    b"II*\x00": "a TIFF",
    b"MM\x00*": "a TIFF",
    b"II+\x00": "a BigTIFF",
    b"MM\x00+": "a BigTIFF",
    b"\x89HDF": "an HDF5 or NetCDF-4 file",
    b"CDF\x01": "a NetCDF file",
    b"CDF\x02": "a NetCDF file",
}
CONVERT_HINT = "convert it with: gdal_translate -of AAIGrid {source} {target}"


@dataclass
class AscHeader:
    """The parts of a DEM's header the module reads: its size and georeference lines (each
    keyword and value as the file wrote them)."""

    ncols: int = 0
    nrows: int = 0
    georeference: list[tuple[str, str]] = field(default_factory=list)


class HeaderTooLong(Exception):
    """The header goes on past what the module reads."""


class _Scanner:
    """Reads words and integers as a C++ stream in the classic locale does, failure sticky."""

    def __init__(self, text: bytes) -> None:
        self.text = text
        self.next = 0
        self.failed = False

    def skip_blanks(self) -> bool:
        if self.failed:
            return False
        while self.next < len(self.text) and self.text[self.next] in BLANKS:
            self.next += 1
        if self.next == len(self.text):
            self.failed = True
            return False
        return True

    def skip_word(self) -> None:
        if self.skip_blanks():
            while self.next < len(self.text) and self.text[self.next] not in BLANKS:
                self.next += 1

    def integer(self) -> tuple[int, bool]:
        """The value (0 when none) and whether it lay beyond 64 bits."""
        if not self.skip_blanks():
            return 0, False
        negative = False
        if self.text[self.next] in b"+-":
            negative = self.text[self.next] == ord("-")
            self.next += 1
        start = self.next
        while self.next < len(self.text) and 48 <= self.text[self.next] <= 57:
            self.next += 1
        if self.next == start:
            self.failed = True
            return 0, False
        magnitude = int(self.text[start : self.next])
        if magnitude > (2**63 if negative else 2**63 - 1):
            self.failed = True
            return 0, True
        return (-magnitude if negative else magnitude), False


def lower(word: bytes) -> str:
    return word.decode("latin-1").lower()


def split_first_word(line: bytes) -> tuple[bytes, bytes, bool]:
    """The first word, the rest trimmed, and whether a blank follows the word."""
    begin = 0
    while begin < len(line) and line[begin] in BLANKS:
        begin += 1
    end = begin
    while end < len(line) and line[end] not in BLANKS:
        end += 1
    return line[begin:end], line[end:].strip(BLANKS), end < len(line)


# Not grids.parse_asc_header on purpose: a DEM is taken as the module takes it (by position,
# repeated lines, 8 at most), a run's grids are read as the module writes them, strictly.
def parse_asc_header(text: bytes, file_ends_here: bool, path: str) -> AscHeader | None:
    """The header at the start of `text` as the module reads it, or None when the text stops
    before the header can be told apart. Raises ValueError for the dimensions the module
    refuses (beyond 32 bits, negative, more than 2^31 - 1 cells)."""
    scanner = _Scanner(text)
    scanner.skip_word()
    first = scanner.integer()
    scanner.skip_word()
    second = scanner.integer()
    if not file_ends_here and scanner.next == len(text):
        return None
    lines: list[tuple[bytes, bool]] = []
    rest = text
    while len(lines) < MOST_HEADER_LINES and rest:
        end = rest.find(b"\n")
        if end < 0:
            lines.append((rest, file_ends_here))
            break
        lines.append((rest[:end], True))
        rest = rest[end + 1 :]
    if not file_ends_here and (len(lines) < 2 or not lines[1][1]):
        return None
    keywords = nrows_first = False
    if len(lines) >= 2:
        one, two = (lower(split_first_word(line)[0]) for line, _ in lines[:2])
        keywords = {one, two} == {"ncols", "nrows"}
        nrows_first = keywords and one == "nrows"
    dimensions = {}
    for name, (value, beyond) in zip(
        ("nrows", "ncols") if nrows_first else ("ncols", "nrows"), (first, second), strict=True
    ):
        if beyond or not -(2**31) <= value < 2**31:
            raise ValueError(f"{name} is outside the range of a 32-bit integer")
        dimensions[name] = value
    header = AscHeader(dimensions["ncols"], dimensions["nrows"])
    cells = header.ncols * header.nrows
    if cells < 0 or header.ncols < 0 or header.nrows < 0:
        raise ValueError(f"negative grid dimensions (ncols {header.ncols}, nrows {header.nrows})")
    if cells > MOST_CELLS:
        raise ValueError(f"ncols x nrows = {cells} cells, more than the {MOST_CELLS} a grid holds")
    if not keywords:
        return header
    for index in range(2, MOST_HEADER_LINES):
        if index == len(lines):
            if file_ends_here:
                break
            return None
        line, whole = lines[index]
        word, value_text, word_ends = split_first_word(line)
        if not whole and not word_ends:
            if any(keyword.startswith(lower(word)) for keyword in GEOREFERENCE_KEYWORDS):
                return None
            break
        if lower(word) not in GEOREFERENCE_KEYWORDS:
            break
        if not whole:
            return None
        header.georeference.append((word.decode("latin-1"), value_text.decode("latin-1")))
    return header


def read_asc_header(path: str) -> AscHeader:
    """The header of the DEM at `path`, reading at most what the module reads. Raises OSError
    when it cannot be read, HeaderTooLong, and the ValueError of parse_asc_header."""
    # The module reads regular files only: it never waits on a FIFO nor reads a device.
    with open_regular_file(path) as dem:
        text = dem.read(MOST_HEADER_BYTES + 1)
    file_ends_here = len(text) <= MOST_HEADER_BYTES
    header = parse_asc_header(text, file_ends_here, path)
    if header is None:
        raise HeaderTooLong(path)
    return header


def raster_kind(start: bytes) -> str | None:
    """What kind of non-ASCII raster file begins with `start`, when it is one."""
    for signature, kind in RASTER_SIGNATURES.items():
        if start.startswith(signature):
            return kind
    return "a binary file" if b"\x00" in start[:1024] else None


def mixed_placement(header: AscHeader) -> str:
    """How the header mixes corner and centre lines ("xllcorner with yllcenter"), or "": GDAL
    places an .asc by both corners or both centres and a .hdr by each line alone."""
    spelt = {keyword.lower(): keyword for keyword, _ in reversed(header.georeference)}
    x_corner, x_centre = spelt.get("xllcorner", ""), spelt.get("xllcenter", "")
    y_corner, y_centre = spelt.get("yllcorner", ""), spelt.get("yllcenter", "")
    if x_corner and x_centre:
        return f"both {x_corner} and {x_centre}"
    if y_corner and y_centre:
        return f"both {y_corner} and {y_centre}"
    if bool(x_corner) != bool(y_corner):
        return f"{x_corner or x_centre} with {y_corner or y_centre}"
    return ""


def check_georeference(header: AscHeader, path: str) -> list[Problem]:
    """Errors the module raises reading the DEM's georeference for keep_georeference."""
    keywords = {keyword.lower() for keyword, _ in header.georeference}
    if (
        not keywords & {"xllcorner", "xllcenter"}
        or not keywords & {"yllcorner", "yllcenter"}
        or not keywords & {"cellsize", "dx"}
    ):
        message = (
            "keep_georeference needs the grid's xllcorner or xllcenter, yllcorner or yllcenter "
            "and cellsize lines, and this header has not all of them"
        )
        return [Problem("error", "georeference-missing", path, message)]
    mixed = mixed_placement(header)
    if mixed:
        message = (
            "keep_georeference needs both corner lines (xllcorner, yllcorner) or both centre "
            f"lines (xllcenter, yllcenter), and this header has {mixed}"
        )
        return [Problem("error", "georeference-mixed", path, message)]
    problems = []
    for keyword, text in header.georeference:
        value = header_number(text)
        size = keyword.lower() in ("cellsize", "dx", "dy")
        usable = value is not None and (
            keyword.lower() == "nodata_value" or abs(value) != float("inf") and value == value
        )
        if not usable or (size and not (value is not None and value > 0)):
            message = f"keep_georeference needs a number for {keyword}"
            problems.append(
                Problem(
                    "error",
                    "georeference-number",
                    path,
                    f"{message}{' above 0' if size else ''}, not {text!r}",
                )
            )
    return problems


def check_projection(prj_path: str) -> list[Problem]:
    """The warning the module gives for dem.prj with keep_georeference (a file that is not
    copied), or this check's own when there is none."""
    if not os.path.lexists(prj_path):
        message = (
            "is missing, and keep_georeference is set: the output grids will have no "
            "projection; put the DEM's projection (WKT) there"
        )
        return [Problem("warning", "no-projection", prj_path, message)]

    def not_copied(reason: str) -> list[Problem]:
        message = f"is not copied beside the output grids: {reason}"
        return [Problem("warning", "projection-not-copied", prj_path, message)]

    try:
        with open_regular_file(prj_path) as prj:
            data = prj.read(MOST_PROJECTION_BYTES + 1)
    except OSError as error:
        return not_copied(error.strerror or str(error))
    if len(data) > MOST_PROJECTION_BYTES:
        return not_copied(f"larger than {MOST_PROJECTION_BYTES} bytes")
    if coordinate_system_kind(data) is None:
        return not_copied("it holds no coordinate system (WKT such as PROJCS[...] or PROJJSON)")
    return []


def check_dem(case: str, keep_georeference: bool) -> list[Problem]:
    """The problems of the case's dem.asc (and, with keep_georeference, its dem.prj) that a
    run would meet.

    Parameters
    ----------
    case : str
        The case folder.
    keep_georeference : bool
        Whether config.json asks for it: only then are the header's georeference lines and
        dem.prj read.

    Returns
    -------
    list of Problem
        Errors for a DEM the run cannot read (missing, not an ASCII grid, with the command
        that converts one, no cells, dimensions out of range, georeference lines missing or
        not numbers); warnings for a projection that the outputs will lack.
    """
    path = os.path.join(case, "dem.asc")
    if not os.path.lexists(path):
        others = sorted(
            name
            for name in os.listdir(case)
            if name.lower().startswith("dem.") and name.lower() not in ("dem.prj", "dem.asc")
        )
        message = "is missing: the run reads its DEM from dem.asc"
        if others:
            message += "; " + CONVERT_HINT.format(source=others[0], target="dem.asc")
        return [Problem("error", "no-dem", path, message)]
    try:
        header = read_asc_header(path)
    except HeaderTooLong:
        message = (
            f"the header does not end within the first {MOST_HEADER_BYTES} bytes; "
            "is this an ASCII grid file?"
        )
        return [Problem("error", "dem-not-ascii", path, message)]
    except ValueError as error:
        return [Problem("error", "dem-dimensions", path, str(error))]
    except OSError as error:
        reason = error.strerror or str(error)
        return [Problem("error", "unreadable-dem", path, f"cannot be read: {reason}")]
    if header.ncols * header.nrows == 0:
        with open_regular_file(path) as dem:
            start = dem.read(1024)
        if lower(split_first_word(start)[0]) in ("ncols", "nrows"):
            message = f"the grid has no cells (ncols {header.ncols}, nrows {header.nrows})"
            return [Problem("error", "no-cells", path, message)]
        kind = raster_kind(start)
        what = f"is {kind}, not an ESRI ASCII grid" if kind else "is no ESRI ASCII grid"
        message = (
            f"{what}: the grid has no cells (ncols {header.ncols}, nrows {header.nrows}); "
            + CONVERT_HINT.format(source="DEM.tif", target="dem.asc")
        )
        return [Problem("error", "dem-not-ascii", path, message)]
    if not keep_georeference:
        return []
    problems = check_georeference(header, path)
    return problems or check_projection(os.path.join(case, "dem.prj"))
