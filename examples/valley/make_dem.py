"""Writes this folder's dem.asc and manning.asc: a meandering river valley falling to the east,
1.6 x 1 km in 10 m cells of UTM zone 33N (dem.prj), its north-east corner outside the survey.

    python examples/valley/make_dem.py
"""

import pathlib

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
NROWS, NCOLS, CELLSIZE = 100, 160, 10.0
CORNER = (500000.0, 4600000.0)
NODATA = -9999.0


def valley():
    """Bed elevations (rows north first) and Manning's n: a channel 3 m deep and 40 m wide
    meandering over a floodplain that rises gently from the valley's axis to walls 350 m from
    it; 0.03 in the channel, 0.06 outside."""
    rows, columns = np.mgrid[0:NROWS, 0:NCOLS]
    x, y = (columns + 0.5) * CELLSIZE, (NROWS - rows - 0.5) * CELLSIZE
    river_y = 500.0 + 120.0 * np.sin(2 * np.pi * x / 900.0)
    from_axis = np.abs(y - 500.0)
    floodplain = 100.0 - 0.002 * x + 0.004 * from_axis + 0.08 * np.maximum(from_axis - 350.0, 0)
    across = np.abs(y - river_y)
    channel = across < 20.0
    bed = np.where(channel, floodplain - 3.0 + 0.05 * across, floodplain)
    outside = (NCOLS - 1 - columns) + rows < 25  # the north-east corner
    bed = np.round(bed, 2)
    bed[outside] = NODATA
    manning = np.where(channel, 0.03, 0.06)
    manning[outside] = NODATA
    return bed, manning


def write(path, values, digits):
    header = (
        f"ncols {NCOLS}\nnrows {NROWS}\nxllcorner {CORNER[0]:.1f}\nyllcorner {CORNER[1]:.1f}\n"
        f"cellsize {CELLSIZE:.1f}\nNODATA_value {NODATA:.0f}\n"
    )
    rows = (" ".join(f"{v:.{digits}f}" if v != NODATA else "-9999" for v in row) for row in values)
    path.write_text(header + "\n".join(rows) + "\n")


if __name__ == "__main__":
    bed, manning = valley()
    write(HERE / "dem.asc", bed, 2)
    write(HERE / "manning.asc", manning, 2)
