"""Tools around the inundra module: its result grids as arrays, and cases run many at a time.

- read_grid(path): one grid file (.asc, or .flt with its .hdr) as a float32 array.
- open_run(case): the depth grids of a run as an xarray Dataset (pip install 'inundra[xarray]').
- run_cases(folders, jobs) and run_case(folder): cases run each in a process of its own;
  inundra_tools.dask.submit_cases(client, folders) does the same on a Dask cluster.
- The `inundra` command (or `python -m inundra_tools`): `inundra run CASE ...`, `inundra info`.
"""

from typing import TYPE_CHECKING, Any

from .cases import CaseResult, CasesStopped, run_case, run_cases

if TYPE_CHECKING:
    from .grids import GridFileError, read_grid
    from .results import open_run

# The grid readers import NumPy, which the command and the runners do not need: imported on
# first use, they keep a tenth of a second off every `inundra` command.
LAZY = {"GridFileError": "grids", "read_grid": "grids", "open_run": "results"}


def __getattr__(name: str) -> Any:
    if name not in LAZY:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    import importlib

    value = getattr(importlib.import_module(f".{LAZY[name]}", __name__), name)
    globals()[name] = value
    return value


__all__ = [
    "CaseResult",
    "CasesStopped",
    "GridFileError",
    "open_run",
    "read_grid",
    "run_case",
    "run_cases",
]
