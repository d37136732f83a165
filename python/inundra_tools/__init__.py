"""Tools around the inundra module: its result grids as arrays.

- read_grid(path): one grid file (.asc, or .flt with its .hdr) as a float32 array.
"""

from .grids import GridFileError, read_grid

__all__ = ["GridFileError", "read_grid"]
