"""Tools around the inundra module: its result grids as arrays, and cases run many at a time.

- read_grid(path): one grid file (.asc, or .flt with its .hdr) as a float32 array.
- open_run(case): the depth grids of a run as an xarray Dataset (pip install 'inundra[xarray]'),
  also xr.open_dataset(case, engine="inundra"); open_runs(cases): many runs along `case`;
  with its flood maps. read_gauges(case): a run's gauge depths as a pandas DataFrame.
- check_case(case): what a run of the case would meet in its inputs, without running it.
- make_case(folder, dem, num_steps=...): a case folder from any raster GDAL opens
  ('inundra[gis]'), config.json's keys given as keywords.
- read_mass_balance(case): an inertial run's mass_balance.csv as a pandas DataFrame (the
  xarray extra brings pandas).
- run_cases(folders, jobs) and run_case(folder): cases run each in a process of its own;
  inundra_tools.dask.submit_cases(client, folders) does the same on a Dask cluster.
- The `inundra` command (or `python -m inundra_tools`): `inundra run CASE ...`, `inundra check
  CASE ...`, `inundra case new FOLDER --dem DEM`, `inundra info`.
"""

from typing import TYPE_CHECKING, Any

from .cases import CaseResult, CasesStopped, run_case, run_cases

if TYPE_CHECKING:
    from .case_check import check_case
    from .ensemble import open_runs
    from .grids import GridFileError, read_grid
    from .problems import Problem
    from .raster_case import make_case
    from .results import open_run, read_gauges
    from .timed_output import read_mass_balance

# The grid readers import NumPy, which the command and the runners do not need: imported on
# first use, they keep a tenth of a second off every `inundra` command.
LAZY = {
    "GridFileError": "grids",
    "Problem": "problems",
    "check_case": "case_check",
    "make_case": "raster_case",
    "open_run": "results",
    "open_runs": "ensemble",
    "read_gauges": "results",
    "read_grid": "grids",
    "read_mass_balance": "timed_output",
}


def __getattr__(name: str) -> Any:
    if name not in LAZY:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    import importlib

    value = getattr(importlib.import_module(f".{LAZY[name]}", __name__), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    """The public names, those imported on first use among them."""
    return sorted(__all__)


__all__ = [
    "CaseResult",
    "CasesStopped",
    "GridFileError",
    "Problem",
    "check_case",
    "make_case",
    "open_run",
    "open_runs",
    "read_gauges",
    "read_grid",
    "read_mass_balance",
    "run_case",
    "run_cases",
]
