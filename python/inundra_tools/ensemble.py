"""open_runs: the runs of many cases of one grid as one Dataset along a `case` dimension."""

from __future__ import annotations

import os
from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING, Any

from .cases import refuse_twice_named

if TYPE_CHECKING:
    import xarray

    from .grids import GridPath

# What must be the same in every run for their depths to stand side by side.


def open_runs(
    cases: Sequence[GridPath], *, chunks: Mapping[str, Any] | str | None = "auto-grids"
) -> xarray.Dataset:
    """The runs of many cases, as one Dataset along a new first dimension, `case`.

    Parameters
    ----------
    cases : sequence of str, bytes or os.PathLike
        Case folders, each run already, all on the same grid.
    chunks : dict, str or None, default one chunk per grid
        Passed to ``xarray.open_dataset`` for each case. The default opens each grid as one
        Dask chunk (``chunks={}``), so that nothing is read before it is used; without Dask,
        or with None, every grid is read when the Dataset is made.

    Returns
    -------
    xarray.Dataset
        ``depth`` over (case, step, y, x), or (case, time, y, x) for inertial runs; ``case``
        holds the folders as given. The other coordinates (x, y, step or time, spatial_ref)
        are those of every run; ``file`` names each
        run's grid files over (case, step) where the runs wrote different ones (.asc and .flt).

    Raises
    ------
    ValueError
        Naming the case and its first run, when no case is given or two runs differ in their
        cells (size, placement), their steps or their projection; naming both, when two
        names are one folder (c and c/, or a link to it).
    """
    import xarray

    from .xarray_backend import InundraBackend

    if not cases:
        raise ValueError("open_runs needs at least one case folder")
    if chunks == "auto-grids":
        chunks = {} if dask_installed() else None
    names = [os.fsdecode(case) for case in cases]
    # One run twice along `case` would count it twice in every statistic over cases.
    refuse_twice_named([os.fsencode(case) for case in cases])
    runs = [xarray.open_dataset(name, engine=InundraBackend, chunks=chunks) for name in names]
    first = runs[0]
    along = "time" if "time" in first.coords else "step"  # the inertial model's, or steps
    for name, run in zip(names[1:], runs[1:], strict=True):
        for coordinate in ("x", "y", along):
            if coordinate not in run.coords or not run[coordinate].equals(first[coordinate]):
                raise ValueError(
                    f"{name}: its run has other {coordinate} values than {names[0]}'s "
                    f"({run.sizes.get(coordinate, 0)} against {first.sizes[coordinate]}); "
                    "open_runs takes runs of one grid and the same steps"
                )
        if projection_of(run) != projection_of(first):
            raise ValueError(f"{name}: its run has another projection than {names[0]}'s")
    stacked = xarray.concat(
        runs,
        dim=xarray.Variable("case", names),
        data_vars="all",
        coords="different",
        compat="equals",
        join="exact",
        combine_attrs="override",
    )
    stacked["case"].attrs["long_name"] = "case folder of the run"
    return stacked


def projection_of(run: xarray.Dataset) -> str | None:
    return run["spatial_ref"].attrs.get("crs_wkt") if "spatial_ref" in run.coords else None


def dask_installed() -> bool:
    import importlib.util

    return importlib.util.find_spec("dask") is not None
