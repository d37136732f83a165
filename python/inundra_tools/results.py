"""open_run: a run's depth grids as one xarray Dataset (xarray is the `xarray` extra)."""

from __future__ import annotations

import os
from typing import TYPE_CHECKING

from .checked_reads import GridFileError, read_limited
from .timed_output import is_timed_run

if TYPE_CHECKING:
    import pandas
    import xarray

    from .grids import GridPath

# A run writes a row per gauge_interval steps; a billion bytes are ten million rows of ten gauges.
MOST_GAUGE_BYTES = 1 << 30
XARRAY_MISSING = "open_run needs xarray: pip install 'inundra[xarray]'"


def open_run(case: GridPath) -> xarray.Dataset:
    """The depth grids that a run of `case` left in `case`/output, as an xarray Dataset.

    - `depth` (float32, metres) over ("step", "y", "x"); row 0 of each grid, the north, is
      the first y.
    - `step`: the steps done when each grid was written, ascending: label / 10 + 1 for
      h_<label> (1, 51, 101, ... with snapshots every 50 steps), and num_steps from the case's
      config.json for h_final (0 when num_steps is 0 or less), read as the module reads it. A
      config.json modified after the newest grid is refused: the run read it before writing
      any grid, so it may no longer say what the run did. Each step count appears once:
      when the last snapshot holds as many steps as h_final (num_steps 51, or 1), only h_final
      is kept. `file` names the grid each step came from.
    - For an inertial run (h_<t>s grids, or h_final alone with "model": "inertial" in
      config.json), `time` instead of `step`: float64 simulated seconds, float(t) of each
      h_<t>s (the run's own double) and duration_s of config.json for h_final, which is kept
      alone where the last grid falls on duration_s. Its mass balance:
      inundra_tools.read_mass_balance(case).
    - `x`, `y`: the cell centres in the grids' own coordinates: xllcorner + (i + 0.5) * cellsize
      (xllcenter + i * dx where the header gives centres and dx/dy), y from the top row down.
      Grids written without keep_georeference say 1 m cells from (0, 0).
    - `spatial_ref`, when the run copied the DEM's .prj beside the grids: its WKT as `crs_wkt`
      and `spatial_ref`, named by depth's `grid_mapping` attribute (as CF and rioxarray read
      it). A .prj that is no regular file of at most 64 KiB holding WKT gives a warning and
      no `spatial_ref`.
    - depth's `_FillValue` attribute (float32): the grids' NODATA_value, NaN or infinite ones
      too, where rioxarray and CF readers look for it; absent when the headers have none.

    - `max_depth`, `max_depth_step`, `arrival` and `wet_steps` over ("y", "x"), when the run
      recorded flood maps ("flood_maps" in config.json): the deepest water after any step, the
      first step that reached it, the first step deeper than the threshold and the number of
      steps deeper than it; the step maps are NaN where a cell was never deeper. Read at once.
      For an inertial run, `max_depth`, `max_depth_time`, `arrival` and `wet_seconds`: times
      (units "s") at the end of the steps, and the seconds of the steps deeper than the
      threshold, each the float32 nearest the run's double; max_depth holds the NODATA_value
      outside the domain, as depth does.

    Grids may be .asc or .flt (with .hdr); headers and sizes are checked here, values are read
    when first used and then kept. Only regular files are read (a FIFO is never waited on),
    each within the module's limits. A file that changed since (the case ran again) raises
    GridFileError then, rather than mixing runs. Raises ValueError (GridFileError for a grid)
    naming the file and the problem; ImportError without xarray.
    """
    try:
        import xarray
    except ImportError as missing:
        raise ImportError(XARRAY_MISSING) from missing
    from .xarray_backend import InundraBackend

    return xarray.open_dataset(os.fsdecode(case), engine=InundraBackend)


def read_gauges(case: GridPath) -> pandas.DataFrame:
    """The gauge depths a run of `case` wrote to `case`/output/gauges.csv (the run's
    ``"gauges"`` key), one column per gauge.

    Parameters
    ----------
    case : str, bytes or os.PathLike
        The case folder, run with gauges.

    Returns
    -------
    pandas.DataFrame
        Indexed by `step` (steps done, from 1), one float32 column per gauge named as in
        config.json, each value the run's exact float32. For an inertial run, a float64
        `time_s` column first: the simulated seconds at the end of the step, the run's exact
        double.

    Raises
    ------
    FileNotFoundError
        When the run recorded no gauges.
    ValueError
        Naming the file, for a table that is not in the run's form, no regular file (a FIFO
        is not waited on, a device not read) or larger than MOST_GAUGE_BYTES.
    """
    import numpy as np
    import pandas

    path = os.path.join(os.fsdecode(case), "output", "gauges.csv")
    try:
        text = read_limited(path, MOST_GAUGE_BYTES, "a gauge table").decode()
    except UnicodeDecodeError as error:
        raise GridFileError(f"{path}: {error}") from None
    # Lines end in "\n" ("\r\n" on Windows) and nothing else: a name may hold U+2028 or U+0085.
    lines = text.replace("\r\n", "\n").split("\n")
    if lines[-1] == "":
        lines.pop()
    if not lines or lines[0].split(",")[0] != "step":
        raise ValueError(f"{path}: does not start with a step column")
    names = lines[0].split(",")[1:]
    rows = [line.split(",") for line in lines[1:]]
    if any(len(row) != len(names) + 1 for row in rows):
        raise ValueError(f"{path}: a row has not one value per gauge")
    # The run tells the inertial model's table: a diffusion run's gauge may be named time_s.
    timed = is_timed_run(case)
    if timed and names[:1] != ["time_s"]:
        raise ValueError(f"{path}: an inertial run's table with no time_s column after step")
    try:
        steps = np.array([int(row[0]) for row in rows], dtype=np.int64)
        # Each text is the shortest that reads back as its float32: parsed as float32 directly.
        columns = {
            name: np.array(
                [row[k + 1] for row in rows],
                dtype=np.float64 if timed and k == 0 else np.float32,
            )
            for k, name in enumerate(names)
        }
    except ValueError as error:
        raise ValueError(f"{path}: {error}") from error
    return pandas.DataFrame(columns, index=pandas.Index(steps, name="step"))
