// MinGW-w64's C library computes fmaf(a, b, c) as a * b rounded to float, then plus c: about one
// random case in ten differs from the single rounding that C promises and that glibc and CUDA
// give, and the diffusion rule needs. Linked into the core, this definition takes the place of
// the library's in every program built with it (CMake adds it for MinGW only).
#include <cmath>
#include <cstdint>
#include <cstring>

extern "C" float fmaf(float a, float b, float c) {
    const double product = static_cast<double>(a) * b;  // exact: 24 + 24 bits fit in 53
    const double sum = product + c;
    if (!std::isfinite(sum)) return static_cast<float>(sum);
    // The rounding error of the sum, exactly (Knuth's two-sum).
    const double c_part = sum - product;
    const double error = (product - (sum - c_part)) + (static_cast<double>(c) - c_part);
    // The sum rounded to odd instead of to nearest keeps enough to round to float as the exact
    // value would: with 53 bits against 24, no double rounding can land on a tie.
    std::uint64_t bits;
    std::memcpy(&bits, &sum, sizeof bits);
    if (error != 0.0 && (bits & 1) == 0) {
        if ((error > 0.0) == (sum > 0.0))
            ++bits;  // the exact value lies further from zero
        else
            --bits;
    }
    double odd;
    std::memcpy(&odd, &bits, sizeof odd);
    return static_cast<float>(odd);
}
