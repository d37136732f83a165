"""The same model written with NumPy: an independent check of the module's numbers.

The two fused multiply-adds are formed in float64, where the product of two float32 values is
exact, and rounded once to float32.
"""

import pathlib

import numpy as np

COEFFICIENT = np.float32(0.01)
SNAPSHOT_PERIOD = 50


def diffusion_step(h):
    total = np.zeros_like(h)
    total[:, 1:] += h[:, :-1]    # left neighbour
    total[:, :-1] += h[:, 1:]    # right
    total[1:, :] += h[:-1, :]    # up
    total[:-1, :] += h[1:, :]    # down
    numerator = (h.astype(np.float64) * -4.0 + total).astype(np.float32)
    rate = np.float32(1.0) * COEFFICIENT
    new = (np.float64(rate) * numerator + h).astype(np.float32)
    new[new < 0] = 0.0
    return new


def seeded_depth(ncols, nrows):
    h = np.zeros(ncols * nrows, dtype=np.float32)
    h[(ncols // 2) * nrows + nrows // 2] = 10.0
    return h.reshape(nrows, ncols)


def save_grid(path, h):
    nrows, ncols = h.shape
    with open(path, "w") as file:
        file.write(f"ncols {ncols}\nnrows {nrows}\nxllcorner 0\nyllcorner 0\n"
                   "cellsize 1.0\nNODATA_value -9999\n")
        np.savetxt(file, h, fmt="%g", delimiter=" ", newline=" \n")


def run_case(work_dir, ncols, nrows, num_steps):
    output = pathlib.Path(work_dir) / "output"
    output.mkdir(exist_ok=True)
    h = seeded_depth(ncols, nrows)
    for step_index in range(max(num_steps, 0)):
        h = diffusion_step(h)
        if step_index % SNAPSHOT_PERIOD == 0:
            save_grid(output / f"h_{10 * step_index}.asc", h)
    save_grid(output / "h_final.asc", h)
