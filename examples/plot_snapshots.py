"""Draws depth maps of a case that has been run, one panel per snapshot, into a PNG.

    python examples/plot_snapshots.py CASE [--steps 51 final] [--vmin 0.001] [--hillshade]
                                           [--out depth.png]

Needs matplotlib (`pip install .[plot]`). A file h_<label>.asc holds the depth after
label / 10 + 1 steps; h_final.asc after num_steps steps (config.json; 100 without the key).
Cells shallower than --vmin are left out; grids that carry the DEM's georeference are drawn
in map coordinates, others in rows and columns.
"""

import argparse
import json
import pathlib
import re
import sys

import numpy as np

# Flood models commonly count a cell as wet from about a millimetre; the diffusion's tail
# below that reaches the subnormal floats and would paint ten times the area.
DEFAULT_VMIN = 1e-3
PANEL_INCHES = 3.6  # width of one map; its height follows the grid's shape
DPI = 150
PANELS_PER_ROW = 4
DEFAULT_PANELS = 3  # snapshots spread over the run, then the final one
DEFAULT_NUM_STEPS = 100
SNAPSHOT_NAME = re.compile(r"h_(\d+)\.asc")
HEADER_KEYWORDS = {
    "ncols",
    "nrows",
    "xllcorner",
    "yllcorner",
    "xllcenter",
    "yllcenter",
    "cellsize",
    "dx",
    "dy",
    "nodata_value",
}
# The placement every output grid has without keep_georeference: no georeference at all.
FIXED_PLACEMENT = {"xllcorner": 0.0, "yllcorner": 0.0, "cellsize": 1.0}
NO_DATA_GREY = "0.6"


def read_asc(path):
    """Header (lower-case keywords to numbers) and values (nrows x ncols, float64) of a grid.

    The header is every leading line that starts with a keyword, in any case and order, so
    five-line headers without NODATA_value and dx/dy lines read too.
    """
    header = {}
    with open(path, encoding="ascii", errors="replace") as grid_file:
        for line in grid_file:
            fields = line.split()
            if not fields:
                continue
            if fields[0].lower() not in HEADER_KEYWORDS:
                first_values = line
                break
            header[fields[0].lower()] = float(fields[1])
        else:
            first_values = ""
        rest = grid_file.read()
    ncols, nrows = int(header["ncols"]), int(header["nrows"])
    values = np.array((first_values + rest).split()[: ncols * nrows], dtype=np.float64)
    if values.size < ncols * nrows:
        raise ValueError(f"{path}: {values.size} values for {ncols} x {nrows} cells")
    return header, values.reshape(nrows, ncols)


def map_extent(header, has_prj=False):
    """(left, right, bottom, top) of the grid's outer cell edges in map units, or None when
    the grid has no georeference: the fixed header of a run without keep_georeference and
    no .prj beside it."""
    placement = {key: header[key] for key in FIXED_PLACEMENT if key in header}
    if placement == FIXED_PLACEMENT and header.keys().isdisjoint({"dx", "dy"}) and not has_prj:
        return None
    dx = header.get("dx", header.get("cellsize"))
    dy = header.get("dy", header.get("cellsize"))
    if dx is None or dy is None:
        raise ValueError("the header has neither cellsize nor dx and dy")
    left = header["xllcorner"] if "xllcorner" in header else header["xllcenter"] - dx / 2
    bottom = header["yllcorner"] if "yllcorner" in header else header["yllcenter"] - dy / 2
    return left, left + header["ncols"] * dx, bottom, bottom + header["nrows"] * dy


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


def steps_after(label, num_steps):
    """Steps taken when the snapshot with this label was written."""
    return num_steps if label == "final" else int(label) // 10 + 1


def read_num_steps(case):
    try:
        config = json.loads((case / "config.json").read_text())
    except (OSError, ValueError):
        return DEFAULT_NUM_STEPS
    steps = config.get("num_steps", DEFAULT_NUM_STEPS) if isinstance(config, dict) else None
    return int(steps) if isinstance(steps, (int, float)) else DEFAULT_NUM_STEPS


def available_labels(output):
    """Labels of the snapshots in `output` in step order, "final" last when present."""
    numbered = sorted(
        int(m.group(1)) for p in output.iterdir() if (m := SNAPSHOT_NAME.fullmatch(p.name))
    )
    labels = [str(n) for n in numbered]
    if (output / "h_final.asc").is_file():
        labels.append("final")
    return labels


def choose_labels(available, steps, num_steps):
    """The labels for the requested step counts, or a spread of the numbered ones plus final.

    The spread leaves out the snapshot after one step, a few wet cells that fill no map, and
    any that holds the same step count as the final one.
    """
    if steps:
        wanted = ["final" if step == "final" else str(10 * (int(step) - 1)) for step in steps]
        missing = [
            step for step, label in zip(steps, wanted, strict=True) if label not in available
        ]
        if missing:
            there = ", ".join(
                str(steps_after(label, num_steps)) if label != "final" else "final"
                for label in available
            )
            raise SystemExit(f"no snapshot after {', '.join(missing)} steps; there are: {there}")
        return wanted
    final = ["final"] if "final" in available else []
    numbered = [
        label
        for label in available
        if label != "final" and not (final and steps_after(label, num_steps) >= num_steps)
    ]
    if len(numbered) + len(final) > 1:
        numbered = [label for label in numbered if label != "0"]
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


def drawn_depth(depth, vmin, nodata=None):
    """`depth` with the cells that get no colour masked: shallower than vmin, or no data."""
    hidden = ~(depth >= vmin)  # NaN too
    if nodata is not None:
        hidden |= depth == nodata
    return np.ma.masked_array(depth, mask=hidden)


def depth_colours():
    import matplotlib
    from matplotlib.colors import ListedColormap

    # Light blue for the shallowest drawn depths, so they stand apart from a white background.
    blues = matplotlib.colormaps["Blues"]
    colours = ListedColormap(blues(np.linspace(0.25, 1.0, 256)), "depth")
    # Masked and below-scale cells stay transparent, whatever the norm's clipping does.
    return colours.with_extremes(bad=(0, 0, 0, 0), under=(0, 0, 0, 0))


def draw(case, labels, num_steps, vmin=DEFAULT_VMIN, draw_hillshade=False):
    """The figure of the snapshots `labels` of `case`: one map each, a shared depth scale."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import ListedColormap, LogNorm
    from matplotlib.patches import Patch
    from matplotlib.ticker import FuncFormatter, MaxNLocator
    from matplotlib.transforms import offset_copy

    output = case / "output"
    grids = [read_asc(output / f"h_{label}.asc") for label in labels]
    header = grids[0][0]
    nodata = header.get("nodata_value")
    prj = output / f"h_{labels[0]}.prj"
    extent = map_extent(header, prj.is_file())
    if extent is None:
        x_label, y_label = "column", "row"
    else:
        x_label, y_label = axis_labels(prj.read_text(errors="replace") if prj.is_file() else None)

    shown = [drawn_depth(values, vmin, nodata) for _, values in grids]
    vmax = max((d.max() for d in shown if d.count()), default=vmin * 10)
    norm = LogNorm(vmin=vmin, vmax=max(vmax, vmin * 10))

    shade = None
    if draw_hillshade:
        dem_header, elevation = read_asc(case / "dem.asc")
        if "nodata_value" in dem_header:
            elevation[elevation == dem_header["nodata_value"]] = np.nan
        cellsize = dem_header.get("cellsize", 1.0)
        shade = hillshade(elevation, dem_header.get("dx", cellsize), dem_header.get("dy", cellsize))
        if shade.shape != shown[0].shape:
            print(
                f"no hillshade: dem.asc is {shade.shape[1]} x {shade.shape[0]} cells, the "
                f"depths {shown[0].shape[1]} x {shown[0].shape[0]}",
                file=sys.stderr,
            )
            shade = None

    rows = -(-len(labels) // PANELS_PER_ROW)
    columns = min(len(labels), PANELS_PER_ROW)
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
    for index, (ax, label, depth) in enumerate(zip(axes.flat, labels, shown, strict=False)):
        if shade is not None:
            # Fully shaded slopes in mid grey rather than black, so the blues stay legible.
            ax.imshow(
                shade, cmap="gray", vmin=-0.6, vmax=1.0, extent=extent, interpolation="nearest"
            )
        if nodata is not None:
            no_data = depth.data == nodata
            if no_data.any():
                any_no_data = True
                ax.imshow(
                    np.ma.masked_array(no_data, mask=~no_data),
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
        steps = steps_after(label, num_steps)
        ax.set_title(f"after {steps} step{'' if steps == 1 else 's'}", loc="left")
        ax.set_title(f"h_{label}.asc", loc="right", fontsize="small", color="0.4")
        ax.set_xlabel(x_label)
        if index % columns == 0:
            ax.set_ylabel(y_label)
        for axis in (ax.xaxis, ax.yaxis):
            axis.set_major_locator(MaxNLocator(nbins=4, steps=[1, 2, 2.5, 5, 10]))
        ax.ticklabel_format(style="plain", useOffset=False)
    for ax in list(axes.flat)[len(labels) :]:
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


def plot(case, labels, num_steps, out, draw_hillshade=False, vmin=DEFAULT_VMIN):
    import matplotlib.pyplot as plt

    figure = draw(case, labels, num_steps, vmin, draw_hillshade)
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

    output = args.case / "output"
    if not output.is_dir():
        parser.error(f"{output} does not exist: run the case first")
    num_steps = read_num_steps(args.case)
    labels = choose_labels(available_labels(output), args.steps, num_steps)
    if not labels:
        parser.error(f"no snapshots in {output}")
    out = args.out or args.case / "depth.png"
    plot(args.case, labels, num_steps, out, args.hillshade, args.vmin)
    print(f"wrote {out} ({', '.join('h_' + label for label in labels)})")


if __name__ == "__main__":
    sys.exit(main())
