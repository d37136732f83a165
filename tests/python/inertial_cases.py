"""Case folders for the inertial model, run in this process, and what they leave: shared by its
tests in tests/python and by bench/inertial_landlab.py."""

import json
import pathlib

import numpy as np

G = 9.81  # the value both papers and the model use
NODATA = -9999.0
SETUP_FOLDER = "\u8f93\u5165"  # the set-up file's folder name


def write_grid(path, values, cellsize=1.0, corner=(0.0, 0.0)):
    """An ESRI ASCII grid of `values` (rows north first; NaN as NODATA), each float32 cell
    written as the shortest text that reads back as it."""
    values = np.asarray(values, dtype=np.float32)
    rows = "".join(
        " ".join(repr(float(NODATA if np.isnan(v) else v)) for v in row) + "\n" for row in values
    )
    pathlib.Path(path).write_text(
        f"ncols {values.shape[1]}\nnrows {values.shape[0]}\nxllcorner {corner[0]!r}\n"
        f"yllcorner {corner[1]!r}\ncellsize {cellsize!r}\nNODATA_value {NODATA!r}\n{rows}"
    )


def inertial_case(folder, elevation, config, cellsize=1.0, initial_depth=None, corner=(0, 0)):
    """A case folder of the inertial model on `elevation` (NaN: outside the domain), with
    `config` over "model": "inertial" and, when given, initial_depth.asc."""
    folder = pathlib.Path(folder)
    (folder / SETUP_FOLDER).mkdir(parents=True, exist_ok=True)
    (folder / SETUP_FOLDER / "device_setup.dat").write_text("0\n")
    write_grid(folder / "dem.asc", elevation, cellsize, corner)
    config = {"model": "inertial", **config}
    if initial_depth is not None:
        write_grid(folder / "initial_depth.asc", initial_depth, cellsize, corner)
        config["initial_depth"] = "initial_depth.asc"
    (folder / "config.json").write_text(json.dumps(config))
    return folder


def run_case(folder):
    import inundra

    assert inundra.run(str(folder)) == 0
    return folder


def depth_at(folder, name="h_final"):
    """The float32 depths of output/<name>.asc, NODATA cells as NaN."""
    import inundra_tools

    depth = inundra_tools.read_grid(pathlib.Path(folder) / "output" / f"{name}.asc")
    return np.where(depth == np.float32(NODATA), np.float32(np.nan), depth)


def balance_at_end(folder):
    """The last row of the run's mass balance, as a dict of its columns."""
    import inundra_tools

    return inundra_tools.read_mass_balance(folder).iloc[-1].to_dict()


def stable_step(alpha, cellsize, deepest):
    """The papers' time step for the deepest water, alpha * dx / sqrt(g * h_max)."""
    return alpha * cellsize / np.sqrt(G * deepest)
