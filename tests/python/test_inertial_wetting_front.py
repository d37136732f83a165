"""The moving wetting front over a horizontal plane with Manning friction (Hunter et al. 2005),
the first test of Bates et al. (2010) and de Almeida et al. (2012), u = 1 m/s, n = 0.01.

Where friction balances the surface slope, g h dh/dx = -g n^2 u^2 / h^(1/3), a front moving at
the constant speed u has behind it

    h(x, t) = (7/3 * n^2 * u^2 * (u t - x))^(3/7)   for x <= u t, and 0 beyond,

which holds through the volume (7/10) (7/3 n^2 u^2)^(3/7) (u t)^(10/7). The west edge holds
h(0, t) as a fixed depth: the cell beyond the edge, whose centre is x = 0, so that cell i is
centred at (i + 1) dx.

The formula leaves out the local acceleration dq/dt that the inertial equations keep. Beside
the surface slope's term it weighs u^2 / (g h), the square of the Froude number: 0.1 where the
water is a metre deep, and without bound towards the toe. So the computed depths match the
formula where the Froude number is small, and the toe lags: a float64 calculation of the
papers' scheme, made when this test was written, puts the 1 cm front 100 to 250 m behind u t over
the hour and holds 5.6 % less water, the same with 50, 25, 12.5 or 10 m cells (so this is no
discretisation error).
"""

import numpy as np
import pytest
from inertial_cases import G, inertial_case, run_case

import inundra_tools

U = 1.0
MANNING = 0.01
CELLSIZE = 25.0
NCOLS = 200  # 5 km: the front reaches 3.6 km in the hour
ROWS = 3  # alike: the north and south edges are closed
DURATION = 3600.0

# Depths within 2 % of the boundary's where u^2 / (g h) <= 0.15 (the formula's term left out is
# no more than 15 % of the one kept); the 1 cm front behind u t, by no more than 10 % of u t,
# never ahead by a cell; the volume 0 to 10 % short of the formula's (the toe's share: 7.8 % at
# 20 minutes, 5.2 % at the hour).
SMALL_FROUDE_SQUARED = 0.15
DEPTH_SHARE = 0.02
WET = 0.01
FRONT_LAG_SHARE = 0.10
VOLUME_SHORT = (0.0, 0.10)


def analytic_depth(x, t):
    """h(x, t) of the front, from the formula above (x may be an array)."""
    behind = np.maximum(U * t - np.asarray(x, dtype=float), 0.0)
    return (7.0 / 3.0 * MANNING**2 * U**2 * behind) ** (3.0 / 7.0)


def analytic_volume(t, start=0.0):
    """The water per metre of width behind the front from x = start on."""
    scale = (7.0 / 3.0 * MANNING**2 * U**2) ** (3.0 / 7.0)
    return 0.7 * scale * max(U * t - start, 0.0) ** (10.0 / 7.0)


def front_position(t, depth):
    """Where the formula's depth falls to `depth`: u t - 3/7 depth^(7/3) / (n^2 u^2)."""
    return U * t - 3.0 / 7.0 * depth ** (7.0 / 3.0) / (MANNING**2 * U**2)


def test_the_formula_is_what_its_equation_and_the_papers_say():
    # Friction balances the slope, dh/dx = -n^2 u^2 / h^(4/3), here by central differences.
    x, t, dx = np.linspace(100.0, 3000.0, 30), DURATION, 1e-3
    slope = (analytic_depth(x + dx, t) - analytic_depth(x - dx, t)) / (2 * dx)
    friction = -(MANNING**2) * U**2 / analytic_depth(x, t) ** (4.0 / 3.0)
    np.testing.assert_allclose(slope, friction, rtol=1e-6)
    assert analytic_depth(0.0, DURATION) == pytest.approx(0.84 ** (3 / 7))  # 0.928 m
    assert front_position(DURATION, 0.0) == DURATION
    # The volume is the integral of the depth.
    x = np.linspace(500.0, U * t, 200_001)
    depth = analytic_depth(x, t)
    trapezoid = float(np.sum((depth[1:] + depth[:-1]) / 2 * np.diff(x)))
    assert analytic_volume(t, 500.0) == pytest.approx(trapezoid, rel=1e-4)


@pytest.mark.parametrize("theta", [1.0, 0.7])  # the scheme of Bates et al., then the default
def test_the_front_and_its_profile_follow_the_formula(theta, tmp_path):
    # From a dry plane, as in the papers.
    x = (np.arange(NCOLS) + 1.0) * CELLSIZE
    every = 10.0
    boundary = [
        [float(t), float(analytic_depth(0.0, t))] for t in np.arange(0.0, DURATION + every, every)
    ]
    config = {
        "duration_s": DURATION,
        "output_interval_s": 1200.0,
        "manning": MANNING,
        "theta": theta,
        "boundaries": {"west": {"depth_m": boundary}},
    }
    bed = np.zeros((ROWS, NCOLS))
    case = run_case(inertial_case(tmp_path / "case", bed, config, CELLSIZE))
    run = inundra_tools.open_run(case)
    balance = inundra_tools.read_mass_balance(case)
    assert len(run.time) == 3
    for slot, t in enumerate(run.time.values.tolist()):
        name = str(run.file.values[slot])
        depth = run.depth.values[slot]
        assert (depth == depth[0]).all(), name  # the rows alike, to the bit
        computed = depth[0].astype(np.float64)
        expected = analytic_depth(x, t)
        boundary_depth = float(analytic_depth(0.0, t))
        calm = U**2 / (G * np.maximum(expected, 1e-9)) <= SMALL_FROUDE_SQUARED
        error = np.abs(computed - expected)[calm]
        # No water is that calm yet at the first output, 0.58 m at the edge.
        assert error.size == 0 or error.max() <= DEPTH_SHARE * boundary_depth, name
        wet = np.flatnonzero(computed >= WET)
        front = (wet.max() + 1.5) * CELLSIZE  # the east face of the last wet cell
        lag = front_position(t, WET) - front
        assert -CELLSIZE <= lag <= FRONT_LAG_SHARE * U * t, name
        stored = float(balance.stored_m3[balance.time_s == t].iloc[-1])
        width = ROWS * CELLSIZE
        short = 1 - stored / (width * analytic_volume(t, CELLSIZE / 2))
        assert VOLUME_SHORT[0] <= short <= VOLUME_SHORT[1], name
