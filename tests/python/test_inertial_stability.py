"""Small waves on a deep lake stay small: the inertial model's step within its stability limit.

On a flat bed under depth h with little friction, the scheme's worst mode is the checkerboard
in both directions, whose discharges alternate from face to face. The theta-weighting turns
each face's discharge into theta q + (1 - theta) / 2 (q_before + q_after) = (2 theta - 1) q
for it, and the surface slope drives it at 8 C^2 with C = dt sqrt(g h) / dx = alpha; the
two-step recursion stays bounded while 8 alpha^2 <= 2 (1 + (2 theta - 1)), that is

    alpha <= sqrt(theta / 2)

on a two-dimensional grid (sqrt(theta) along a line). theta = 1 with alpha = 0.7 is within
it (0.707); theta = 0.7 needs alpha <= 0.59. A float64 calculation of the papers' scheme and
Landlab's OverlandFlow both blow up on this lake with theta = 0.7 and alpha = 0.7; the model
holds its step within the limit whatever alpha asks.
"""

import math

import numpy as np
import pytest
from inertial_cases import G, depth_at, inertial_case, run_case

import inundra_tools

DEPTH, BUMP = 1.0, 0.01


def stability_limit(theta):
    return math.sqrt(theta / 2)


@pytest.mark.parametrize(
    "settings",
    [
        {},
        {"theta": 0.7, "alpha": 0.5},
        {"theta": 0.9, "alpha": 0.6},
        {"theta": 0.7, "alpha": 0.7},  # beyond the limit: the step is held to it
    ],
    ids=["defaults", "theta-0.7-within", "theta-0.9-within", "theta-0.7-beyond"],
)
def test_waves_on_a_deep_lake_stay_small(settings, tmp_path):
    depth = np.full((40, 40), DEPTH)
    depth[:4, :4] += BUMP  # one corner a centimetre higher
    config = {"duration_s": 120.0, "output_interval_s": 30.0, "manning": 0.03, **settings}
    bed = np.zeros(depth.shape)
    case = run_case(inertial_case(tmp_path / "case", bed, config, 10.0, depth))
    final = depth_at(case)
    # Closed edges reflect the waves, which may meet and add up (to twice the bump here) but
    # carry no more energy than the bump gave; the unstable checkerboard grows to the depth.
    assert np.abs(final - DEPTH).max() <= 5 * BUMP
    theta, alpha = settings.get("theta", 1.0), settings.get("alpha", 0.7)
    longest = min(alpha, stability_limit(theta)) * 10.0 / math.sqrt(G * DEPTH)
    assert (inundra_tools.read_mass_balance(case).dt_s <= longest).all()
