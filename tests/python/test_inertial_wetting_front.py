"""The moving wetting front over a horizontal plane with Manning friction (Hunter et al. 2005),
the first test of Bates et al. (2010) and de Almeida et al. (2012).

Behind a front moving at a constant speed u, friction balances the surface slope,
g h dh/dx = -g n^2 u^2 / h^(1/3), which integrates to

    h(x, t) = (7/3 * n^2 * u^2 * (u t - x))^(3/7)   for x <= u t, and 0 beyond the front.

The west edge holds h(0, t) as a fixed-depth boundary (sampled every 10 s, linear between),
and the plane starts dry. The papers use u = 1 m/s and n = 0.01 and show the computed profile
on the analytic one except at the toe of the front, where the scheme's face depth spreads the
last metres of water over a cell or two.
"""

import numpy as np
import pytest
from inertial_cases import depth_at, inertial_case, run_case

U = 1.0
MANNING = 0.01
CELLSIZE = 25.0
NCOLS = 200  # 5 km: the front reaches 3.6 km in an hour


def analytic_depth(x, t):
    """h(x, t) of the front, from the formula above (x may be an array)."""
    behind = np.maximum(U * t - np.asarray(x, dtype=float), 0.0)
    return (7.0 / 3.0 * MANNING**2 * U**2 * behind) ** (3.0 / 7.0)


def front_position(t, depth):
    """Where the analytic depth falls to `depth`: u t - 3/7 depth^(7/3) / (n^2 u^2)."""
    return U * t - 3.0 / 7.0 * depth ** (7.0 / 3.0) / (MANNING**2 * U**2)


def boundary_series(duration, every=10.0):
    times = np.arange(0.0, duration + every, every)
    return [[float(t), float(analytic_depth(0.0, t))] for t in times]


def test_the_analytic_depth_satisfies_its_equation():
    # Friction balances the slope: dh/dx = -n^2 u^2 / h^(4/3), here by central differences.
    x, t, dx = np.linspace(100.0, 3000.0, 30), 3600.0, 1e-3
    slope = (analytic_depth(x + dx, t) - analytic_depth(x - dx, t)) / (2 * dx)
    friction = -(MANNING**2) * U**2 / analytic_depth(x, t) ** (4.0 / 3.0)
    np.testing.assert_allclose(slope, friction, rtol=1e-6)
    assert analytic_depth(0.0, 3600.0) == pytest.approx(0.84 ** (3 / 7))
    assert front_position(3600.0, 0.0) == 3600.0


# Tolerances: the depth behind the toe within 1 cm and 2 % of the boundary depth (about
# 0.93 m at the hour) in root mean square; the front, where the depth falls below 1 cm, within
# two cells of the analytic front.
DEPTH_RMS = 0.02
DEPTH_LARGEST = 0.05
FRONT_CELLS = 2.0
WET = 0.01


@pytest.mark.parametrize("theta", [1.0, 0.7])  # the scheme of Bates et al., then the default
def test_the_front_and_its_profile_follow_the_analytic_solution(theta, tmp_path):
    duration = 3600.0
    config = {
        "duration_s": duration,
        "output_interval_s": 1200.0,
        "manning": MANNING,
        "theta": theta,
        "boundaries": {"west": {"depth_m": boundary_series(duration)}},
    }
    bed = np.zeros((3, NCOLS))  # three rows alike: the north and south edges are closed
    case = run_case(inertial_case(tmp_path / "case", bed, config, CELLSIZE))
    x = (np.arange(NCOLS) + 0.5) * CELLSIZE  # cell centres from the boundary face
    for name, t in [("h_1200s", 1200.0), ("h_2400s", 2400.0), ("h_final", duration)]:
        depth = depth_at(case, name)
        assert (depth == depth[0]).all(), name  # the rows alike, to the bit
        computed = depth[0].astype(np.float64)
        expected = analytic_depth(x, t)
        boundary = float(analytic_depth(0.0, t))
        behind = x < front_position(t, 0.1)  # away from the toe
        error = computed[behind] - expected[behind]
        assert np.sqrt(np.mean(error**2)) <= DEPTH_RMS * boundary, name
        assert np.abs(error).max() <= DEPTH_LARGEST * boundary, name
        wet = np.flatnonzero(computed >= WET)
        front = (wet.max() + 1) * CELLSIZE if wet.size else 0.0  # the east face of the last
        assert abs(front - front_position(t, WET)) <= FRONT_CELLS * CELLSIZE, name
        assert (computed[x > U * t + FRONT_CELLS * CELLSIZE] == 0).all(), name
