// The per-cell update, written once as templates over the value type V: a float (scalar_lanes.h)
// or a vector of floats with the same operations (backend/cpu/avx512_lanes.h, avx2_lanes.h).
// Deliberately without an include guard: rule/diffusion_rule.h includes it for float, and each
// CPU instruction set again in a namespace of its own with INUNDRA_LANES_FUNCTION set to its
// function attributes, so that every instance is compiled for the instructions it uses.

// Subnormal scaling (the `scaled` path, CPU only). Multiplies and FMAs on subnormal numbers take
// a microcode path about fifty times slower, and the outer ring of every wet region is
// subnormal. Lanes whose sum and centre are both non-negative and below 2^-96 are computed on
// their values scaled by 2^149, where every multiple of 2^-149 is an integer and nothing is
// subnormal; a result below 2^23 there is rounded to an integer by one FMA onto 2^24, the
// rounding the unscaled FMA does at the subnormal quantum. Any lane may take either path and get
// the rule's bits. Lanes of which one value reaches 2^-96 stay unscaled: with a rate of 0.01
// their result is at least 0.01 x 0.96 x 2^-96, far above the subnormals, and the scaled path
// costs about twice as much. The argument needs the step of a fixed_step (dx * dx = 1) with a
// rate in [0, 1/8], which diffused_depth checks.

// Sum and centre take the scaled path when both their bit patterns are below this, which means
// both are in [+0, 2^-96): scaled by 2^149 they stay below 2^53, so -4c and the FMAs cannot
// overflow (any bound up to 2^-24 would keep them below 2^125).
constexpr uint32_t scaled_below_bits = 31u << 23;
// Added to a normal float's bits, multiplies it by 2^149.
constexpr uint32_t scale_exponent_bits = 149u << 23;
// Bit patterns below this are subnormal: the pattern is the value in units of 2^-149.
constexpr uint32_t smallest_normal_bits = 1u << 23;
// 2^24 - n for an integer n in [0, 2^23] has bits 0x4B800000 - n.
constexpr uint32_t two_pow_24_bits = 0x4B800000u;

// The lanes of the `computed` path that are scaled: none.
struct no_lanes {};

template <subnormals handling, class V>
INUNDRA_LANES_FUNCTION auto scaled_lanes(V centre, V sum) {
    if constexpr (handling == subnormals::computed) {
        return no_lanes{};
    } else {
        using bits = decltype(bits_of(centre));
        return less_unsigned(max_unsigned(bits_of(sum), bits_of(centre)), bits(scaled_below_bits));
    }
}

template <class V>
INUNDRA_LANES_FUNCTION V scaled_up(V value, no_lanes) {
    return value;
}

// value x 2^149 in the lanes of `scaled`, exact and never a float operation on a subnormal; the
// other lanes keep their value.
template <class V, class Mask>
INUNDRA_LANES_FUNCTION V scaled_up(V value, Mask scaled) {
    using bits = decltype(bits_of(value));
    const bits pattern = bits_of(value);
    const V normal = float_from_bits(add_where(scaled, pattern, bits(scale_exponent_bits)));
    return select(scaled & less_unsigned(pattern, bits(smallest_normal_bits)),
                  float_of_integer(pattern), normal);
}

template <class Step, class V>
INUNDRA_LANES_FUNCTION V scaled_down(V next, V, V, no_lanes) {
    return next;
}

// The unscaled result of the scaled lanes from the scaled one and its terms.
template <class Step, class V, class Mask>
INUNDRA_LANES_FUNCTION V scaled_down(V next, V numerator, V centre, Mask scaled) {
    using bits = decltype(bits_of(next));
    // Of 2^23 or more, the scaled result is a normal number times 2^149.
    const V result =
        float_from_bits(subtract_where(scaled, bits_of(next), bits(scale_exponent_bits)));
    // Below, the unscaled result is subnormal: round 2^24 - (exact next) on the integer grid of
    // [2^23, 2^24] instead. With a rate of at most 1/8 next is at least centre / 2, so the
    // subtraction is exact; 2^24 is even, so the tie goes the same way as for next itself.
    const auto subnormal = scaled & (next < V(0x1p23f));
    const V mirrored = fused_multiply_add(V(-Step::rate()), numerator,
                                          zero_outside(subnormal, V(0x1p24f) - centre));
    return select(subnormal, float_from_bits(bits(two_pow_24_bits) - bits_of(mirrored)), result);
}

// The new depth from the cell's own depth and the sum of its neighbours, steps 4 to 8 of the
// rule in its order: numerator = fma(centre, -4, sum), Laplacian = numerator / (dx * dx),
// rate = dt x 0.01, new = fma(rate, Laplacian, centre), then the clamp at 0 (NaN and +inf pass).
// With `scaled`, the lanes that need it take all of this on their values times 2^149.
template <subnormals handling = subnormals::computed, class V, class Step>
INUNDRA_LANES_FUNCTION V diffused_depth(V centre, V sum, const Step& step) {
    if constexpr (handling == subnormals::scaled) {
        static_assert(Step::unit_area && Step::rate() >= 0.0f && Step::rate() <= 0.125f,
                      "subnormal scaling is proved for dx * dx = 1 and rates in [0, 1/8]");
    }
    const auto scaled = scaled_lanes<handling>(centre, sum);
    const V c = scaled_up(centre, scaled), s = scaled_up(sum, scaled);
    const V numerator = fused_multiply_add(c, V(-4.0f), s);
    V laplacian = numerator;
    if constexpr (!Step::unit_area) laplacian = numerator / V(step.dx * step.dx);
    const V rate = V(step.rate());
    const V next = non_negative(fused_multiply_add(rate, laplacian, c));
    return scaled_down<Step>(next, numerator, c, scaled);
}

// The lanes that the plain rule would take through subnormal arithmetic: both values below
// 2^-96, not both +0.0 ((larger - 1) wraps round for 0).
template <class V>
INUNDRA_LANES_FUNCTION auto lanes_to_scale(V centre, V sum) {
    using bits = decltype(bits_of(centre));
    return less_unsigned(max_unsigned(bits_of(sum), bits_of(centre)) - bits(1),
                         bits(scaled_below_bits - 1));
}

// The run's update without subnormal arithmetic: values with no lane to scale (all dry or all
// wet) take the plain rule alone. (The names in parentheses are this instance's: run_step would
// bring in the float one's too.)
template <class V>
INUNDRA_LANES_FUNCTION V diffused_depth_avoiding_subnormals(V centre, V sum) {
    return any_lane(lanes_to_scale(centre, sum))
               ? (diffused_depth<subnormals::scaled>)(centre, sum, run_step{})
               : (diffused_depth)(centre, sum, run_step{});
}

// The sum of the neighbours of a cell inside its row, in the rule's order: left, right, then
// above and below where those rows exist. The rule adds them onto +0.0; starting from `left`
// makes a sum of zeros -0.0 where the rule's is +0.0, which changes no result under the run's
// step: the numerator fma(c, -4, sum) is the same unless c is +0.0, and then the result is
// rate x (+-0.0) + (+0.0) = +0.0 either way.
template <bool has_above, bool has_below, class V>
INUNDRA_LANES_FUNCTION V interior_sum(V left, V right, V above, V below) {
    V sum = left + right;
    if constexpr (has_above) sum = sum + above;
    if constexpr (has_below) sum = sum + below;
    return sum;
}
