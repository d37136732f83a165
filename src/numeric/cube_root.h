// A cube root in double precision from +, -, * and / alone: a library's std::cbrt differs
// between the C libraries of Linux and Windows in its last bits, and the host's time step,
// which every later step depends on, must be the same bits in every build.
#pragma once

#include <cmath>

namespace inundra {

// x^(1/3) for x >= 0 (+inf for +inf, NaN for NaN): x = m 8^k with m in [1, 8) by exact
// scalings, a linear start within 12 % of m^(1/3), then Newton's method, whose error squares
// at every iteration (0.12, 4e-3, 5e-6, 8e-12, below double precision at the fifth): within
// two units in the last place, from the rounding of the last iteration.
inline double cube_root_in_double(double x) {
    if (!(x > 0) || x == INFINITY) return x;  // 0, +inf and NaN are their own roots
    double m = x, scale = 1;
    while (m >= 8) m *= 0.125, scale *= 2;
    while (m < 1) m *= 8, scale *= 0.5;
    double y = 1 + (m - 1) / 7;
    for (int iteration = 0; iteration < 6; ++iteration) y -= (y * y * y - m) / (3 * y * y);
    return y * scale;
}

}  // namespace inundra
