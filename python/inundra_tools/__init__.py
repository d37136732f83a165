"""Tools around the inundra module: its result grids as arrays, and cases run many at a time.

- read_grid(path): one grid file (.asc, or .flt with its .hdr) as a float32 array.
- open_run(case): the depth grids of a run as an xarray Dataset (pip install 'inundra[xarray]').
- run_cases(folders, jobs) and run_case(folder): cases run each in a process of its own;
  inundra_tools.dask.submit_cases(client, folders) does the same on a Dask cluster.
- The `inundra` command (or `python -m inundra_tools`): `inundra run CASE ...`, `inundra info`.
"""

from .cases import CaseResult, CasesStopped, run_case, run_cases
from .grids import GridFileError, read_grid
from .results import open_run

__all__ = [
    "CaseResult",
    "CasesStopped",
    "GridFileError",
    "open_run",
    "read_grid",
    "run_case",
    "run_cases",
]
