"""Tools around the inundra module: its result grids as arrays.

- read_grid(path): one grid file (.asc, or .flt with its .hdr) as a float32 array.
- open_run(case): the depth grids of a run as an xarray Dataset (pip install 'inundra[xarray]').
"""

from .grids import GridFileError, read_grid
from .results import open_run

__all__ = ["GridFileError", "open_run", "read_grid"]
