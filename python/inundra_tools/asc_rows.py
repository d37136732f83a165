"""The values of an ASCII grid read a row per line, by NumPy's C reader of text tables: about
twice as fast as numpy.fromstring on a grid that a run or GDAL wrote (bench/asc_read.py)."""

from __future__ import annotations

import io
import warnings

import numpy as np
import numpy.typing as npt


def rows_per_line(text: bytes, nrows: int, ncols: int) -> npt.NDArray[np.float32] | None:
    """The nrows x ncols values after a header when each line holds one row of them; None
    when the text is laid out otherwise or holds anything that is not a number, for the
    reader that tells which value and where (grids.parse_asc_values).

    Parameters
    ----------
    text : bytes
        What follows the header.
    nrows, ncols : int
        The grid's size by its header.

    Returns
    -------
    numpy.ndarray or None
        float32, shape (nrows, ncols), row 0 the first line.
    """
    if b"_" in text or not text or text.isspace():  # NumPy reads 1_000, and warns of no text
        return None
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            values = np.loadtxt(
                io.BytesIO(text), dtype=np.float32, comments=None, ndmin=2, encoding=None
            )
    except (ValueError, Warning):
        return None
    return values if values.shape == (nrows, ncols) else None
