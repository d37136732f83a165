"""make_case: a case folder (dem.asc, dem.prj, config.json) from any raster GDAL opens, through
rasterio (the `gis` extra). The values are written exactly, in the raster's own type."""

from __future__ import annotations

import json
import os
import pathlib
from typing import TYPE_CHECKING, Any

from .case_check import has_errors
from .cases import CasePath
from .config_check import check_config
from .terminal_text import terminal_safe

if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt

RASTERIO_MISSING = "make_case needs rasterio: pip install 'inundra[gis]'"
SETUP_FILE = os.path.join("\u8f93\u5165", "device_setup.dat")  # "输入": the module's name
DEFAULT_CONFIG = {"keep_georeference": True}
ROWS_AT_A_TIME = 32  # rows formatted per write: their texts take about 4 MB per 1000 columns


def make_case(
    folder: CasePath, dem: CasePath, *, device: int | None = 0, **config: Any
) -> pathlib.Path:
    """Makes a case folder from a raster: dem.asc, dem.prj and config.json.

    Parameters
    ----------
    folder : str, bytes or os.PathLike
        The case folder; made if missing. dem.asc, dem.prj, config.json and the set-up file
        must not be there yet: no file of the user's is replaced.
    dem : str, bytes or os.PathLike
        Any single-band raster GDAL opens (GeoTIFF, .asc, .flt, NetCDF, ...), north up and
        not rotated.
    device : int or None, default 0
        The CUDA device the run uses, written to the case's set-up file so that the run never
        asks on the console (without a CUDA device it runs on the CPU); None writes no file.
    **config
        config.json's keys, checked as a run reads them (``num_steps=500``,
        ``output_format="flt"``); keep_georeference is true unless given.

    Returns
    -------
    pathlib.Path
        The case folder.

    Raises
    ------
    ValueError
        Naming the raster or config.json: a raster of more than one band, rotated or sheared,
        south up, or whose projection GDAL cannot write as a .prj; a config key the run does not
        know or a value it would refuse or take other than given.
    FileExistsError
        When one of the case's files is there already.
    ImportError
        Without rasterio.

    Notes
    -----
    dem.asc has the raster's size, its lower-left corner (xllcorner, yllcorner) and cell size
    (cellsize, or dx and dy where cells are not square) as shortest round-trip decimals, its
    NODATA value, and every cell as the shortest decimal that reads back as the same value of
    the raster's type. dem.prj is the raster's CRS in ESRI's WKT, written only when it has one.

    Examples
    --------
    >>> make_case("cases/valley", "valley.tif", num_steps=500)  # doctest: +SKIP
    PosixPath('cases/valley')
    """
    try:
        import rasterio
    except ImportError as missing:
        raise ImportError(RASTERIO_MISSING) from missing
    target = os.fsdecode(folder)
    source = os.fsdecode(dem)
    settings = {**DEFAULT_CONFIG, **config}
    config_path = os.path.join(target, "config.json")
    problems = check_config(settings, config_path)
    if has_errors(problems, strict=True):
        raise ValueError("; ".join(str(problem) for problem in problems))
    try:
        raster = rasterio.open(source)
    except rasterio.errors.RasterioIOError as error:
        raise ValueError(f"{source}: GDAL cannot open it as a raster: {error}") from None
    with raster:
        header = header_lines(raster, source)
        projection = projection_text(raster, source)
        names = ["dem.asc", "config.json", *(["dem.prj"] if projection else [])]
        names += [SETUP_FILE] if device is not None else []
        os.makedirs(target, exist_ok=True)
        for name in names:
            if os.path.lexists(os.path.join(target, name)):
                raise FileExistsError(f"{os.path.join(target, name)}: is there already")
        with open(os.path.join(target, "dem.asc"), "x", encoding="ascii") as dem_file:
            dem_file.write(header)
            for window_start in range(0, raster.height, ROWS_AT_A_TIME):
                rows = min(ROWS_AT_A_TIME, raster.height - window_start)
                window = rasterio.windows.Window(0, window_start, raster.width, rows)
                dem_file.write(formatted_rows(raster.read(1, window=window)))
    if projection:
        with open(os.path.join(target, "dem.prj"), "x", encoding="utf-8") as prj_file:
            prj_file.write(projection + "\n")
    with open(config_path, "x", encoding="utf-8") as config_file:
        json.dump(settings, config_file, indent=4)
        config_file.write("\n")
    if device is not None:
        os.makedirs(os.path.dirname(os.path.join(target, SETUP_FILE)), exist_ok=True)
        with open(os.path.join(target, SETUP_FILE), "x", encoding="ascii") as setup_file:
            setup_file.write(f"{int(device)}\n")
    return pathlib.Path(target)


def header_lines(raster: Any, source: str) -> str:
    """The ESRI ASCII header of an open rasterio dataset; ValueError for what it cannot say."""
    if raster.count != 1:
        raise ValueError(
            f"{source}: has {raster.count} bands; a DEM is one band: pick one first, e.g. "
            f"gdal_translate -b 1 {terminal_safe(source, True)} dem.tif"
        )
    transform = raster.transform
    if transform.b != 0 or transform.d != 0:
        raise ValueError(
            f"{source}: is rotated or sheared (geotransform {tuple(transform.to_gdal())}); "
            "an ASCII grid's rows run east-west: warp it north up first, e.g. gdalwarp"
        )
    if not transform.e < 0 < transform.a:
        raise ValueError(
            f"{source}: its rows do not run north to south with columns west to east "
            f"(geotransform {tuple(transform.to_gdal())}); warp it north up first, e.g. gdalwarp"
        )
    dx, dy = float(transform.a), float(-transform.e)
    lines = [
        f"ncols {raster.width}",
        f"nrows {raster.height}",
        f"xllcorner {float(transform.c)!r}",
        f"yllcorner {float(transform.f) - raster.height * dy!r}",
    ]
    lines += [f"cellsize {dx!r}"] if dx == dy else [f"dx {dx!r}", f"dy {dy!r}"]
    nodata = raster.nodatavals[0]
    if nodata is not None:
        lines.append(f"NODATA_value {number_text(nodata, raster.dtypes[0])}")
    return "".join(line + "\n" for line in lines)


def number_text(value: float, dtype: str) -> str:
    """`value` as the shortest decimal that reads back as the same value of `dtype`."""
    import numpy as np

    kind = np.dtype(dtype)
    if kind.kind in "iub":
        return str(int(value))
    return str(np.array([value], dtype=kind).astype(str)[0])


def formatted_rows(rows: npt.NDArray[np.generic]) -> str:
    """Rows of cells as ASCII grid text, each cell its shortest round-trip decimal."""
    texts = rows.astype(str)
    return "".join(" ".join(row) + "\n" for row in texts)


def projection_text(raster: Any, source: str) -> str | None:
    """The raster's CRS as ESRI's WKT (what GIS tools read from a .prj), or None."""
    if raster.crs is None:
        return None
    try:
        return str(raster.crs.to_wkt(version="WKT1_ESRI"))
    except Exception as error:  # noqa: BLE001 - rasterio's CRS errors have no common base
        raise ValueError(f"{source}: its CRS cannot be written as a .prj: {error}") from None
