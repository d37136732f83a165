"""The same model written with NumPy: an independent check of the module's numbers.

A fused multiply-add rounds once. NumPy has none for float32, so fma32 forms the product in
float64, where the product of two float32 values is exact, and adds in float64 rounding to
odd (the sum's lost part, found by TwoSum, sets its last bit); rounding that to float32 is
then the single correct rounding, as 53 bits are more than 24 + 2.
"""

import pathlib

import numpy as np

COEFFICIENT = np.float32(0.01)
SNAPSHOT_PERIOD = 50


@np.errstate(invalid="ignore")  # infinities and NaNs pass through as in float32 arithmetic
def fma32(a, b, c):
    product = np.asarray(a, dtype=np.float64) * np.asarray(b, dtype=np.float64)
    addend = np.asarray(c, dtype=np.float64)
    total = product + addend
    back = total - product
    lost = (product - (total - back)) + (addend - back)
    bits = total.view(np.uint64)
    inexact_even = np.isfinite(total) & (lost != 0) & ((bits & 1) == 0)
    toward = np.where(lost > 0, np.inf, -np.inf)
    rounded_to_odd = np.where(inexact_even, np.nextafter(total, toward), total)
    return rounded_to_odd.astype(np.float32)


def diffusion_step(h):
    total = np.zeros_like(h)
    total[:, 1:] += h[:, :-1]  # left neighbour
    total[:, :-1] += h[:, 1:]  # right
    total[1:, :] += h[:-1, :]  # up
    total[:-1, :] += h[1:, :]  # down
    numerator = fma32(h, np.float32(-4.0), total)
    rate = np.float32(1.0) * COEFFICIENT
    new = fma32(rate, numerator, h)
    new[new < 0] = 0.0
    return new


def seeded_depth(ncols, nrows):
    h = np.zeros(ncols * nrows, dtype=np.float32)
    h[(ncols // 2) * nrows + nrows // 2] = 10.0
    return h.reshape(nrows, ncols)


def save_grid(path, h):
    nrows, ncols = h.shape
    with open(path, "w") as file:
        file.write(
            f"ncols {ncols}\nnrows {nrows}\nxllcorner 0\nyllcorner 0\n"
            "cellsize 1.0\nNODATA_value -9999\n"
        )
        np.savetxt(file, h, fmt="%g", delimiter=" ", newline=" \n")


def depths(ncols, nrows, num_steps, interval=SNAPSHOT_PERIOD):
    """The grids a run writes, in order: (name, depth) for each snapshot, then ("h_final", h)."""
    h = seeded_depth(ncols, nrows)
    for step_index in range(max(num_steps, 0)):
        h = diffusion_step(h)
        if interval > 0 and step_index % interval == 0:
            yield f"h_{10 * step_index}", h
    yield "h_final", h


def run_case(work_dir, ncols, nrows, num_steps, interval=SNAPSHOT_PERIOD):
    output = pathlib.Path(work_dir) / "output"
    output.mkdir(exist_ok=True)
    for name, h in depths(ncols, nrows, num_steps, interval):
        save_grid(output / f"{name}.asc", h)
