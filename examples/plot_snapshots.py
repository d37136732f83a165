"""Draws depth maps of a case that has been run, one panel per snapshot, into a PNG.

    python examples/plot_snapshots.py CASE [--steps 51 final | --times 900 final] [--vmin 0.001]
                                           [--hillshade] [--out depth.png]

Needs matplotlib and xarray (`pip install '.[plot]'`). The grids, .asc or .flt, are read
with inundra_tools.open_run, which gives each its step count (its time in seconds for the
inertial model, chosen with --times). Cells shallower than --vmin are
left out; grids that carry the DEM's georeference are drawn in map coordinates, others in rows
and columns.
"""

import argparse
import pathlib
import re
import sys

import numpy as np

import inundra_tools
from inundra_tools.grids import read_header
from inundra_tools.terminal_text import terminal_safe

# Flood models commonly count a cell as wet from about a millimetre; the diffusion's tail
# below that reaches the subnormal floats and would paint ten times the area.
DEFAULT_VMIN = 1e-3
PANEL_INCHES = 3.6  # width of one map; its height follows the grid's shape
DPI = 150
PANELS_PER_ROW = 4
DEFAULT_PANELS = 3  # snapshots spread over the run, then the final one
NO_DATA_GREY = "0.6"


def cells_holding(grid, value):
    """Where a grid's cells hold `value` as a float32 grid stores it: a NODATA_value of the
    header is compared as the cells are (GDAL does the same), NaN by being NaN; none for None
    or a finite value beyond float32."""
    if value is None:
        return np.zeros(grid.shape, dtype=bool)
    if np.isnan(value):
        return np.isnan(grid)
    with np.errstate(over="ignore"):
        stored = np.float32(value)
    if np.isinf(stored) and not np.isinf(value):
        return np.zeros(grid.shape, dtype=bool)
    return grid == stored


def map_extent(run, header):
    """(left, right, bottom, top) of the grids' outer cell edges in map units, or None when
    they have no georeference: the fixed 1 m cells from (0, 0) of a run without
    keep_georeference, and no projection."""
    x, y = run.x.values, run.y.values
    fixed = np.array_equal(x, np.arange(x.size) + 0.5) and np.array_equal(
        y, np.arange(y.size)[::-1] + 0.5
    )
    if fixed and "spatial_ref" not in run.coords:
        return None
    half_x, half_y = header.dx / 2, header.dy / 2
    return float(x[0] - half_x), float(x[-1] + half_x), float(y[-1] - half_y), float(y[0] + half_y)


def axis_labels(prj_text):
    """(x label, y label) for map coordinates in the system a .prj describes (None: none)."""
    unknown = ("x (map units)", "y (map units)")
    if not prj_text:
        return unknown
    kind = prj_text.lstrip().split("[", 1)[0].strip().upper()
    if kind in {"GEOGCS", "GEOGCRS", "GEODCRS"}:
        return "longitude (°)", "latitude (°)"
    if kind not in {"PROJCS", "PROJCRS"}:
        return unknown
    # The projected system's own unit comes after its geographic base's angular one.
    units = re.findall(r'\b(?:LENGTH)?UNIT\s*\[\s*"([^"]+)"', prj_text, re.IGNORECASE)
    unit = units[-1] if units else None
    if unit and unit.lower() in {"metre", "meter", "metres", "meters", "m"}:
        unit = "m"
    suffix = f" ({unit})" if unit else ""
    return f"easting{suffix}", f"northing{suffix}"


def grid_names(run):
    """The grids' names without their suffix: h_500, h_final, ..."""
    return [pathlib.PurePath(str(name)).stem for name in run.file.values]


def choose_steps(steps, has_final, wanted, parse=int, unit="steps"):
    """The step counts to draw: those in `wanted` ("final" for h_final), or a spread of the
    snapshots plus the final one.

    `steps` are the run's step counts (or times, `parse` reading `wanted`'s) in ascending
    order, the last one h_final's when `has_final`. The spread leaves out the snapshot after
    one step, a few wet cells that fill no map.
    """
    final = steps[-1:] if has_final else []
    numbered = steps[:-1] if has_final else list(steps)
    if wanted:
        named = {"final": final[0]} if final else {}
        chosen = [named.get(step) if step == "final" else parse(step) for step in wanted]
        missing = [step for step, count in zip(wanted, chosen, strict=True) if count not in steps]
        if missing:
            there = ", ".join([*map(str, numbered), *(["final"] if final else [])])
            raise SystemExit(f"no snapshot after {', '.join(missing)} {unit}; there are: {there}")
        return chosen
    if len(numbered) + len(final) > 1 and unit == "steps":
        numbered = [step for step in numbered if step != 1]
    if len(numbered) > DEFAULT_PANELS:
        picks = np.linspace(0, len(numbered) - 1, DEFAULT_PANELS).round().astype(int)
        numbered = [numbered[i] for i in sorted(set(picks))]
    return numbered + final


def hillshade(elevation, dx, dy, azimuth=315.0, altitude=45.0):
    """Lambertian shading in 0..1 of a DEM lit from `azimuth` (degrees from north, clockwise)."""
    # Row 0 is the northern edge, so northward is -rows.
    d_south, d_east = np.gradient(elevation, dy, dx)
    slope = np.arctan(np.hypot(d_east, d_south))
    aspect = np.arctan2(-d_east, d_south)  # downhill direction, radians from north
    zenith = np.radians(90.0 - altitude)
    light = np.radians(azimuth)
    shade = np.cos(zenith) * np.cos(slope) + np.sin(zenith) * np.sin(slope) * np.cos(light - aspect)
    return np.clip(shade, 0.0, 1.0)


def drawn_depth(depth, vmin, no_data):
    """`depth` with the cells that get no colour masked: shallower than vmin, or no data."""
    hidden = ~(depth >= vmin) | no_data  # NaN too
    return np.ma.masked_array(depth, mask=hidden)


def depth_colours():
    import matplotlib
    from matplotlib.colors import ListedColormap

    # Light blue for the shallowest drawn depths, so they stand apart from a white background.
    blues = matplotlib.colormaps["Blues"]
    colours = ListedColormap(blues(np.linspace(0.25, 1.0, 256)), "depth")
    # Masked and below-scale cells stay transparent, whatever the norm's clipping does.
    return colours.with_extremes(bad=(0, 0, 0, 0), under=(0, 0, 0, 0))


def read_shade(case, shape):
    """The hillshade of the case's dem.asc, its NODATA cells left out, or None (with a word on
    standard error) when the DEM is not the size of the depth grids."""
    dem = str(case / "dem.asc")
    header = read_header(dem)
    elevation = inundra_tools.read_grid(dem).astype(np.float64)
    elevation[cells_holding(elevation, header.nodata)] = np.nan
    if elevation.shape != shape:
        print(
            f"no hillshade: dem.asc is {elevation.shape[1]} x {elevation.shape[0]} cells, the "
            f"depths {shape[1]} x {shape[0]}",
            file=sys.stderr,
        )
        return None
    return hillshade(elevation, header.dx or 1.0, header.dy or 1.0)


def panel_titles(run):
    """Each grid's time: its step count, or for the inertial model its simulated time."""
    if "time" in run.coords:
        return [f"after {seconds:g} s" for seconds in run.time.values.tolist()]
    return [f"after {steps} step{'' if steps == 1 else 's'}" for steps in run.step.values.tolist()]


def draw(case, run, vmin=DEFAULT_VMIN, draw_hillshade=False):
    """The figure of the grids in `run` (what inundra_tools.open_run gives for `case`, or a
    selection of its steps): one map each, a shared depth scale."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import ListedColormap, LogNorm
    from matplotlib.patches import Patch
    from matplotlib.ticker import FuncFormatter, MaxNLocator
    from matplotlib.transforms import offset_copy

    files = [str(name) for name in run.file.values]
    header = read_header(case / "output" / files[0])
    extent = map_extent(run, header)
    if extent is None:
        x_label, y_label = "column", "row"
    else:
        x_label, y_label = axis_labels(
            run.spatial_ref.attrs.get("crs_wkt") if "spatial_ref" in run.coords else None
        )

    depths = run.depth.values.astype(np.float64)  # so that --vmin is compared unrounded
    no_data = [cells_holding(depth, header.nodata) for depth in depths]
    shown = [drawn_depth(depth, vmin, hole) for depth, hole in zip(depths, no_data, strict=True)]
    vmax = max((d.max() for d in shown if d.count()), default=vmin * 10)
    norm = LogNorm(vmin=vmin, vmax=max(vmax, vmin * 10))
    shade = read_shade(case, depths.shape[1:]) if draw_hillshade else None

    rows = -(-len(files) // PANELS_PER_ROW)
    columns = min(len(files), PANELS_PER_ROW)
    if extent is None:
        height_per_width = shown[0].shape[0] / shown[0].shape[1]
    else:
        height_per_width = (extent[3] - extent[2]) / (extent[1] - extent[0])
    # Room for titles and tick labels around each map and for the scale on the right; the
    # compressed layout and the tight crop take up what is left over.
    figure_size = (columns * PANEL_INCHES + 1.2, rows * (PANEL_INCHES * height_per_width + 0.9))
    figure, axes = plt.subplots(
        rows, columns, figsize=figure_size, dpi=DPI, squeeze=False, layout="compressed"
    )
    colours = depth_colours()
    no_data_colours = ListedColormap([NO_DATA_GREY])
    image = None
    any_no_data = False
    panels = zip(axes.flat, panel_titles(run), files, shown, no_data, strict=False)
    for index, (ax, title, name, depth, holes) in enumerate(panels):
        if shade is not None:
            # Fully shaded slopes in mid grey rather than black, so the blues stay legible.
            ax.imshow(
                shade, cmap="gray", vmin=-0.6, vmax=1.0, extent=extent, interpolation="nearest"
            )
        if holes.any():
            any_no_data = True
            ax.imshow(
                np.ma.masked_array(holes, mask=~holes),
                cmap=no_data_colours,
                extent=extent,
                interpolation="nearest",
            )
        image = ax.imshow(
            depth,
            cmap=colours,
            norm=norm,
            extent=extent,
            interpolation="nearest",
            interpolation_stage="rgba",
        )
        ax.set_title(title, loc="left")
        ax.set_title(name, loc="right", fontsize="small", color="0.4")
        ax.set_xlabel(x_label)
        if index % columns == 0:
            ax.set_ylabel(y_label)
        for axis in (ax.xaxis, ax.yaxis):
            axis.set_major_locator(MaxNLocator(nbins=4, steps=[1, 2, 2.5, 5, 10]))
        ax.ticklabel_format(style="plain", useOffset=False)
    for ax in list(axes.flat)[len(files) :]:
        ax.set_axis_off()
    bar = figure.colorbar(image, ax=axes, label="depth (m)", shrink=0.9, aspect=25)
    bar.ax.yaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}"))
    # What has no colour on the scale, under the scale where a reader looks for it.
    keys = [Patch(facecolor="none", edgecolor="0.3", label=f"< {vmin:g} m: not drawn")]
    if any_no_data:
        keys.append(Patch(facecolor=NO_DATA_GREY, edgecolor="0.3", label="no data"))
    below_lowest_tick = offset_copy(bar.ax.transAxes, figure, y=-10, units="points")
    bar.ax.legend(
        handles=keys,
        loc="upper left",
        bbox_to_anchor=(0.0, 0.0),
        bbox_transform=below_lowest_tick,
        frameon=False,
        fontsize="small",
        handlelength=1.0,
        handletextpad=0.4,
        borderaxespad=0.0,
        borderpad=0.0,
    )
    return figure


def plot(case, run, out, draw_hillshade=False, vmin=DEFAULT_VMIN):
    import matplotlib.pyplot as plt

    figure = draw(case, run, vmin, draw_hillshade)
    figure.savefig(out, dpi=DPI, bbox_inches="tight", pad_inches=0.05)
    plt.close(figure)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", type=pathlib.Path, help="case folder that has been run")
    parser.add_argument(
        "--steps",
        nargs="+",
        metavar="N",
        help='step counts to show (a snapshot written after N steps), or "final"',
    )
    parser.add_argument(
        "--times",
        nargs="+",
        metavar="T",
        help='for an inertial run: the simulated seconds of the grids to show, or "final"',
    )
    parser.add_argument("--out", type=pathlib.Path, help="PNG to write (CASE/depth.png)")
    parser.add_argument(
        "--hillshade", action="store_true", help="shade the DEM's relief under the depths"
    )
    parser.add_argument(
        "--vmin",
        type=float,
        default=DEFAULT_VMIN,
        help="shallowest depth drawn, in metres; shallower cells are left out "
        f"(default {DEFAULT_VMIN:g})",
    )
    args = parser.parse_args(argv)
    if not args.vmin > 0:
        parser.error("--vmin must be positive: the colour scale is logarithmic")
    for step in args.steps or []:
        if step != "final" and not step.isdigit():
            parser.error(f'--steps takes step counts or "final", not {step!r}')
    for time in args.times or []:
        if time != "final" and not re.fullmatch(r"[0-9]+(\.[0-9]*)?", time):
            parser.error(f'--times takes seconds or "final", not {time!r}')

    output = args.case / "output"
    if not output.is_dir():
        parser.error(terminal_safe(f"{output} does not exist: run the case first", True))
    try:
        run = inundra_tools.open_run(args.case)
    except ValueError as error:  # no grids, or grids that do not belong together
        parser.error(str(error))
    has_final = grid_names(run)[-1] == "h_final"
    if "time" in run.coords:
        if args.steps:
            parser.error("an inertial run's grids are chosen by their time: use --times")
        times = choose_steps(run.time.values.tolist(), has_final, args.times, float, "seconds")
        shown = run.sel(time=times)
    else:
        if args.times:
            parser.error("this run's grids are counted in steps: use --steps")
        shown = run.sel(step=choose_steps(run.step.values.tolist(), has_final, args.steps))
    out = args.out or args.case / "depth.png"
    plot(args.case, shown, out, args.hillshade, args.vmin)
    print(terminal_safe(f"wrote {out} ({', '.join(grid_names(shown))})", True))


if __name__ == "__main__":
    sys.exit(main())
