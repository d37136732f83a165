"""The `inundra` engine of xarray: ``xr.open_dataset(case, engine="inundra")`` opens a run's
grids as open_run does; registered in pyproject.toml under "xarray.backends"."""

from __future__ import annotations

import os
from collections.abc import Iterable
from typing import Any

import xarray as xr
from xarray.backends import BackendEntrypoint

from .run_dataset import run_dataset


def is_case_folder(path: Any) -> bool:
    """Whether `path` names a folder holding a config.json and an output folder."""
    if not isinstance(path, (str, bytes, os.PathLike)):
        return False
    folder = os.fsdecode(path)
    return os.path.isfile(os.path.join(folder, "config.json")) and os.path.isdir(
        os.path.join(folder, "output")
    )


class InundraBackend(BackendEntrypoint):
    """xarray's engine for the grids of an inundra run.

    Opened with ``xr.open_dataset(case, engine="inundra")`` (or without an engine, for a
    folder holding config.json and output): the Dataset of open_run. ``drop_variables`` is
    honoured; ``chunks`` gives Dask arrays, ``chunks={}`` one chunk per grid, so that each
    grid is read when its chunk is computed.
    """

    description = "the depth grids of an inundra run (a case folder), as open_run reads them"
    url = "https://pypi.org/project/inundra/"
    open_dataset_parameters = ("filename_or_obj", "drop_variables")

    def guess_can_open(self, filename_or_obj: Any) -> bool:
        return is_case_folder(filename_or_obj)

    def open_dataset(
        self,
        filename_or_obj: Any,
        *,
        drop_variables: str | Iterable[str] | None = None,
    ) -> xr.Dataset:
        dataset = run_dataset(os.fsdecode(filename_or_obj))
        if drop_variables is not None:
            names = [drop_variables] if isinstance(drop_variables, str) else list(drop_variables)
            dataset = dataset.drop_vars(names, errors="ignore")
        if "depth" in dataset:
            sizes = dataset["depth"].sizes
            # What chunks={} takes: a grid per chunk, each read from its own file.
            # (step, or time for the inertial model)
            dataset["depth"].encoding["preferred_chunks"] = {
                dataset["depth"].dims[0]: 1,
                "y": sizes["y"],
                "x": sizes["x"],
            }
        return dataset
