"""The same flood in Landlab's OverlandFlow (de Almeida et al. 2012, run as a black box through
its documented face), for tests/python/test_inertial_landlab.py and bench/inertial_landlab.py.

Our grid of nrows x ncols cells with closed edges is Landlab's raster of (nrows + 2) x
(ncols + 2) nodes whose perimeter nodes are closed: Landlab's perimeter nodes are boundary
nodes that hold no water of their own, so its core nodes are our cells. Landlab counts rows
from the south; ours start at the north.
"""

import numpy as np

G = 9.81
MM_PER_HOUR = 1.0 / 1000 / 3600  # m/s


class OverlandRun:
    """One OverlandFlow run of `elevation` (rows north first, metres), stepped to a time.

    OverlandFlow has no point sources: each (row, column, m3/s) of `sources` is rain on its
    cell alone, Q / dx^2 m/s on top of the rain everywhere (its rainfall_intensity may be a
    value per node).
    """

    def __init__(
        self,
        elevation,
        cellsize,
        manning,
        rain_mm_per_hour,
        alpha,
        theta,
        depth=None,
        sources=(),
        steep_slopes=False,
    ):
        from landlab import RasterModelGrid
        from landlab.components import OverlandFlow

        nrows, ncols = elevation.shape
        self.shape = elevation.shape
        self.grid = RasterModelGrid((nrows + 2, ncols + 2), xy_spacing=cellsize)
        self.grid.set_closed_boundaries_at_grid_edges(True, True, True, True)
        bed = np.pad(np.asarray(elevation, dtype=float)[::-1], 1, mode="edge")
        self.grid.add_field("topographic__elevation", bed.ravel(), at="node")
        water = np.zeros((nrows + 2, ncols + 2))
        if depth is not None:
            water[1:-1, 1:-1] = np.asarray(depth, dtype=float)[::-1]
        self.grid.add_field("surface_water__depth", water.ravel(), at="node")
        rain = np.full((nrows + 2, ncols + 2), rain_mm_per_hour * MM_PER_HOUR)
        for row, column, discharge in sources:
            rain[nrows - int(row), int(column) + 1] += discharge / (cellsize * cellsize)
        self.flow = OverlandFlow(
            self.grid,
            alpha=alpha,
            mannings_n=manning,
            g=G,
            theta=theta,
            rainfall_intensity=rain.ravel() if sources else float(rain[0, 0]),
            steep_slopes=steep_slopes,
        )
        self.time = 0.0
        self.steps = 0

    def run_to(self, end):
        """Steps of Landlab's own adaptive length, the last cut short to land on `end`."""
        while self.time < end:
            dt = min(self.flow.calc_time_step(), end - self.time)
            self.flow.run_one_step(dt=dt)
            self.time += dt
            self.steps += 1
        return self

    def depth(self):
        """The depths of the core nodes, as our cells (rows north first)."""
        nrows, ncols = self.shape
        nodes = self.grid.at_node["surface_water__depth"].reshape(nrows + 2, ncols + 2)
        return nodes[1:-1, 1:-1][::-1].copy()


# Landlab's loops use OpenMP, whose threads spin against each other and anything else running:
# one thread, set before Landlab loads, is its figure per core and ten to a hundred times as
# fast on a busy machine.
RUN = """
import sys, time
import numpy as np
sys.path.insert(0, sys.argv[1])
from landlab_overland import OverlandRun
given = np.load(sys.argv[2])
sources = [tuple(source) for source in given["sources"]]
steep = bool(given["numbers"][6])
run = OverlandRun(given["elevation"], *given["numbers"][:5], given.get("depth"), sources, steep)
start = time.perf_counter()
run.run_to(float(given["numbers"][5]))
seconds = time.perf_counter() - start
np.savez(sys.argv[3], depth=run.depth(), steps=run.steps, seconds=seconds)
"""


def overland_flow(
    elevation,
    cellsize,
    manning,
    rain_mm_per_hour,
    alpha,
    theta,
    end,
    depth=None,
    sources=(),
    steep_slopes=False,
    folder=None,
):
    """OverlandRun(...).run_to(end) in a fresh interpreter on one OpenMP thread, in `folder`
    (a temporary one when None): (depths, steps, seconds the steps took)."""
    import os
    import pathlib
    import subprocess
    import sys
    import tempfile

    with tempfile.TemporaryDirectory(dir=folder) as scratch:
        given, taken = pathlib.Path(scratch) / "given.npz", pathlib.Path(scratch) / "taken.npz"
        numbers = [cellsize, manning, rain_mm_per_hour, alpha, theta, end, steep_slopes]
        numbers = np.array(numbers, dtype=float)
        arrays = {
            "elevation": np.asarray(elevation, dtype=float),
            "numbers": numbers,
            "sources": np.array(sources, dtype=float).reshape(-1, 3),
        }
        if depth is not None:
            arrays["depth"] = np.asarray(depth, dtype=float)
        np.savez(given, **arrays)
        here = str(pathlib.Path(__file__).resolve().parent)
        done = subprocess.run(
            [sys.executable, "-W", "ignore", "-c", RUN, here, str(given), str(taken)],
            env={**os.environ, "OMP_NUM_THREADS": "1"},
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=600,
        )
        if done.returncode != 0:
            raise RuntimeError(f"OverlandFlow failed: {done.stderr[-2000:]}")
        with np.load(taken) as result:
            return result["depth"], int(result["steps"]), float(result["seconds"])
