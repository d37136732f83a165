"""open_run: a run's depth grids as one xarray Dataset (xarray is the `xarray` extra)."""

from __future__ import annotations

import os
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    import xarray

    from .grids import GridPath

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
