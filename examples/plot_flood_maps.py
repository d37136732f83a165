"""Draws the maximum-depth and arrival maps of a case run with "flood_maps" into a PNG.

    python examples/plot_flood_maps.py CASE [--out flood_maps.png]

Needs matplotlib and xarray (`pip install '.[plot]'`). The maps are read with
inundra_tools.open_run; cells never deeper than the run's threshold are left out of both.
Grids that carry the DEM's georeference are drawn in map coordinates, others in rows and
columns, as plot_snapshots.py draws them.
"""

import argparse
import pathlib
import sys

import numpy as np

import inundra_tools
from inundra_tools.grids import read_header

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from plot_snapshots import DPI, PANEL_INCHES, axis_labels, map_extent  # noqa: E402


def draw(run, header):
    import matplotlib.pyplot as plt
    from matplotlib.colors import LogNorm

    extent = map_extent(run, header)
    wet = np.isfinite(run["arrival"].values)
    deepest = np.where(wet, run["max_depth"].values, np.nan)
    ratio = header.nrows / header.ncols
    figure, axes = plt.subplots(1, 2, figsize=(2 * PANEL_INCHES, PANEL_INCHES * ratio + 0.8))
    panels = [
        (
            deepest,
            "maximum depth (m)",
            "Blues",
            LogNorm(vmin=np.nanmin(deepest), vmax=np.nanmax(deepest)),
        ),
        # The inertial model's arrival is in seconds, the diffusion model's in steps.
        (
            run["arrival"].values,
            f"arrival ({run['arrival'].attrs.get('units', 'step')})",
            "viridis_r",
            None,
        ),
    ]
    x_label, y_label = axis_labels(
        run.spatial_ref.attrs.get("crs_wkt") if "spatial_ref" in run.coords else None
    )
    for ax, (values, title, colours, norm) in zip(axes, panels, strict=True):
        image = ax.imshow(values, cmap=colours, norm=norm, extent=extent, interpolation="nearest")
        figure.colorbar(image, ax=ax, shrink=0.8, label=title)
        if extent is not None:
            ax.set_xlabel(x_label)
            ax.set_ylabel(y_label)
    return figure


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", type=pathlib.Path, help="case folder run with flood_maps")
    parser.add_argument("--out", type=pathlib.Path, help="PNG to write (CASE/flood_maps.png)")
    args = parser.parse_args(argv)
    run = inundra_tools.open_run(args.case)
    if "arrival" not in run:
        parser.error(f"{args.case / 'output'} holds no flood maps: run the case with flood_maps")
    if not np.isfinite(run["arrival"].values).any():
        parser.error("no cell was ever deeper than the run's threshold: nothing to draw")
    names = sorted(p.name for p in (args.case / "output").glob("max_depth.*") if p.suffix != ".hdr")
    import matplotlib.pyplot as plt

    figure = draw(run, read_header(args.case / "output" / names[0]))
    out = args.out or args.case / "flood_maps.png"
    figure.savefig(out, dpi=DPI, bbox_inches="tight", pad_inches=0.05)
    plt.close(figure)
    print(f"wrote {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
