"""Draws depth snapshots of a case that has been run, one panel per snapshot, into a PNG.

    python examples/plot_snapshots.py CASE [--steps 1 51 final] [--out depth.png] [--hillshade]

Needs matplotlib (`pip install .[plot]`). A file h_<label>.asc holds the depth after
label / 10 + 1 steps; h_final.asc after num_steps steps (config.json; 100 without the key).
"""

import argparse
import json
import pathlib
import re
import sys

import numpy as np

# The PNG is always this size, whatever the number of panels.
FIGURE_INCHES = (16.0, 5.0)
DPI = 100
PANELS_PER_ROW = 4
DEFAULT_PANELS = 3  # snapshots spread over the run, then the final one
DEFAULT_NUM_STEPS = 100
SNAPSHOT_NAME = re.compile(r"h_(\d+)\.asc")
HEADER_KEYWORDS = {"ncols", "nrows", "xllcorner", "yllcorner", "xllcenter", "yllcenter",
                   "cellsize", "dx", "dy", "nodata_value"}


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
    values = np.array((first_values + rest).split()[:ncols * nrows], dtype=np.float64)
    if values.size < ncols * nrows:
        raise ValueError(f"{path}: {values.size} values for {ncols} x {nrows} cells")
    return header, values.reshape(nrows, ncols)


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
    numbered = sorted(int(m.group(1)) for p in output.iterdir()
                      if (m := SNAPSHOT_NAME.fullmatch(p.name)))
    labels = [str(n) for n in numbered]
    if (output / "h_final.asc").is_file():
        labels.append("final")
    return labels


def choose_labels(available, steps, num_steps):
    """The labels for the requested step counts, or a spread of the numbered ones plus final."""
    if steps:
        wanted = ["final" if step == "final" else str(10 * (int(step) - 1)) for step in steps]
        missing = [step for step, label in zip(steps, wanted) if label not in available]
        if missing:
            there = ", ".join(str(steps_after(label, num_steps)) if label != "final" else "final"
                              for label in available)
            raise SystemExit(f"no snapshot after {', '.join(missing)} steps; there are: {there}")
        return wanted
    numbered = [label for label in available if label != "final"]
    if len(numbered) > DEFAULT_PANELS:
        picks = np.linspace(0, len(numbered) - 1, DEFAULT_PANELS).round().astype(int)
        numbered = [numbered[i] for i in sorted(set(picks))]
    return numbered + (["final"] if "final" in available else [])


def hillshade(elevation, dx, dy, azimuth=315.0, altitude=45.0):
    """Lambertian shading in 0..1 of a DEM lit from `azimuth` (degrees from north, clockwise)."""
    # Row 0 is the northern edge, so northward is -rows.
    d_south, d_east = np.gradient(elevation, dy, dx)
    slope = np.arctan(np.hypot(d_east, d_south))
    aspect = np.arctan2(-d_east, d_south)  # downhill direction, radians from north
    zenith = np.radians(90.0 - altitude)
    light = np.radians(azimuth)
    shade = (np.cos(zenith) * np.cos(slope)
             + np.sin(zenith) * np.sin(slope) * np.cos(light - aspect))
    return np.clip(shade, 0.0, 1.0)


def plot(case, labels, num_steps, out, draw_hillshade, vmin=None):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import LogNorm

    depths = [read_asc(case / "output" / f"h_{label}.asc")[1] for label in labels]
    positive = [d[d > 0] for d in depths]
    if vmin is None:
        # Float32 depths reach the subnormals (1e-45); the smallest one present keeps every
        # wetted cell on the scale rather than silently clipping the front of the wave.
        vmin = min((p.min() for p in positive if p.size), default=1e-45)
    vmax = max((p.max() for p in positive if p.size), default=1.0)
    norm = LogNorm(vmin=vmin, vmax=max(vmax, vmin * 10))

    shade = None
    if draw_hillshade:
        header, elevation = read_asc(case / "dem.asc")
        nodata = header.get("nodata_value")
        if nodata is not None:
            elevation[elevation == nodata] = np.nan
        cellsize = header.get("cellsize", 1.0)
        shade = hillshade(elevation, header.get("dx", cellsize), header.get("dy", cellsize))

    rows = -(-len(labels) // PANELS_PER_ROW)
    columns = min(len(labels), PANELS_PER_ROW)
    figure, axes = plt.subplots(rows, columns, figsize=FIGURE_INCHES, dpi=DPI, squeeze=False,
                                layout="compressed")
    if shade is not None and shade.shape != depths[0].shape:
        print(f"no hillshade: dem.asc is {shade.shape[1]} x {shade.shape[0]} cells, the "
              f"depths {depths[0].shape[1]} x {depths[0].shape[0]}", file=sys.stderr)
        shade = None
    image = None
    for ax, label, depth in zip(axes.flat, labels, depths):
        if shade is not None:
            ax.imshow(shade, cmap="gray", vmin=0.0, vmax=1.0, interpolation="nearest")
        # Dry cells are left out so the hillshade (or the background) shows there.
        image = ax.imshow(np.ma.masked_less_equal(depth, 0.0), cmap="viridis", norm=norm,
                          interpolation="nearest", interpolation_stage="rgba",
                          alpha=0.75 if shade is not None else 1.0)
        steps = steps_after(label, num_steps)
        ax.set_title(f"h_{label}.asc: after {steps} step{'' if steps == 1 else 's'}")
        ax.set_xlabel("column")
        ax.set_ylabel("row")
    for ax in list(axes.flat)[len(labels):]:
        ax.set_axis_off()
    figure.colorbar(image, ax=axes, label="depth", shrink=0.9)
    figure.savefig(out, dpi=DPI)
    plt.close(figure)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", type=pathlib.Path, help="case folder that has been run")
    parser.add_argument("--steps", nargs="+", metavar="N",
                        help='step counts to show (a snapshot written after N steps), or "final"')
    parser.add_argument("--out", type=pathlib.Path, help="PNG to write (CASE/depth.png)")
    parser.add_argument("--hillshade", action="store_true",
                        help="shade the DEM's relief under the depths")
    parser.add_argument("--vmin", type=float,
                        help="lowest depth on the colour scale (the smallest positive depth)")
    args = parser.parse_args(argv)
    if args.vmin is not None and not args.vmin > 0:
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
