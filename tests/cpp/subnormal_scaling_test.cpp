// The scaled update against the plain rule, bit for bit, as each row kernel variant and the
// float instance compute it: every subnormal centre, every boundary between two subnormal
// results, ties, the edges of the scaled path, non-finite values, random neighbourhoods and
// whole runs from a seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "backend/cpu/cpu_stepper.h"
#include "backend/cpu/row_kernels.h"
#include "reference_step.h"
#include "row_variants.h"
#include "rule/diffusion_rule.h"
#include "test_files.h"

namespace inundra {
namespace {

using testing::reference_diffusion_step;

// 0.01f is this odd integer times 2^-29, and 1 - 4 * 0.01f is its complement below times 2^-29.
constexpr int64_t rate_units = 5368709;
constexpr int64_t keep_units = (int64_t{1} << 29) - 4 * rate_units;

// A float from a count of 2^-149 quanta that it holds exactly.
float from_quanta(int64_t quanta) {
    const float value = static_cast<float>(std::ldexp(static_cast<double>(quanta), -149));
    EXPECT_EQ(std::ldexp(static_cast<double>(value), 149), static_cast<double>(quanta));
    return value;
}

std::string describe(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a (bits 0x%08x)", value, bits_of(value));
    return text;
}

// Steps whose dt the scaled path is proved for besides the run's, for the float instance.
constexpr float other_dts[] = {0.5f, 0.0f, -0.0f, 12.5f, 1e-30f, 10.0f};
template <int32_t k>
struct other_dt_values {
    static constexpr float dt = other_dts[k], dx = 1.0f;
};
struct negative_dx_values {
    static constexpr float dt = step_dt, dx = -1.0f;
};

// The ways under test of computing one row: the scaled update's float instance cell by cell
// (as the kernels' end columns use it, and with every cell through the selection), then each
// row kernel variant by name.
constexpr int32_t float_instances = 2;

class ScaledRows : public ::testing::TestWithParam<int32_t> {
   protected:
    void SetUp() override {
        if (kernel() == nullptr) return;
        if (const std::string why = testing::why_not_runnable(*kernel()); !why.empty())
            GTEST_SKIP() << why;
    }

    // The row kernel variant under test; null for the float instance.
    const row_stepper_variant* kernel() const {
        if (GetParam() < float_instances) return nullptr;
        return &testing::row_variant_test::variant_at(GetParam() - float_instances);
    }

    // Every cell of one row against the rule, at the run's step or, for the float instance
    // only, at another step that the scaled path is proved for.
    template <class Step = run_step>
    void expect_row_matches(const std::vector<float>& row, const std::vector<float>* above,
                            const std::vector<float>* below, const std::string& what,
                            Step step = {}) const {
        constexpr bool run = std::is_same_v<Step, run_step>;
        if (kernel() != nullptr && !run) return;
        const int32_t nx = static_cast<int32_t>(row.size());
        const float* up = above ? above->data() : nullptr;
        const float* down = below ? below->data() : nullptr;
        std::vector<float> expected(nx), sums(nx), got(nx, -1.0f);
        for (int32_t i = 0; i < nx; ++i) {
            sums[i] = neighbour_sum(up, row.data(), down, i, nx);
            expected[i] = diffused_depth(row[i], sums[i], launched_step{Step::dt, Step::dx});
        }
        if (kernel() != nullptr) {
            const float* rows[] = {up, row.data(), down};
            float* outs[] = {got.data()};
            kernel()->step_row(rows, outs, 1, nx, {});
        } else {
            for (int32_t i = 0; i < nx; ++i) {
                if constexpr (run) {
                    got[i] = GetParam() == 0
                                 ? diffused_depth_avoiding_subnormals(row[i], sums[i])
                                 : diffused_depth<subnormals::scaled>(row[i], sums[i], step);
                } else {
                    got[i] = diffused_depth<subnormals::scaled>(row[i], sums[i], step);
                }
            }
        }
        for (int32_t i = 0; i < nx; ++i)
            ASSERT_PRED2(testing::same_result, got[i], expected[i])
                << what << ", dt " << Step::dt << ", dx " << Step::dx << ", nx " << nx
                << ", column " << i << ", centre " << describe(row[i]) << ", sum "
                << describe(sums[i]);
    }

    // As expect_row_matches, at the run's step and at each of the other steps.
    void expect_row_matches_at_every_step(const std::vector<float>& row,
                                          const std::vector<float>* above,
                                          const std::vector<float>* below,
                                          const std::string& what) const {
        expect_row_matches(row, above, below, what);
        [&]<int32_t... k>(std::integer_sequence<int32_t, k...>) {
            (expect_row_matches(row, above, below, what, fixed_step<other_dt_values<k>>{}), ...);
        }
        (std::make_integer_sequence<int32_t, std::size(other_dts)>{});
        expect_row_matches(row, above, below, what, fixed_step<negative_dx_values>{});
    }

   public:
    static std::string name_of(const ::testing::TestParamInfo<int32_t>& info) {
        if (info.param == 0) return "float";
        if (info.param == 1) return "float_every_cell_selected";
        return testing::row_variant_test::name_of({info.param - float_instances, info.index});
    }
};
INSTANTIATE_TEST_SUITE_P(Updates, ScaledRows,
                         ::testing::Range(0, float_instances + testing::row_variant_test::count()),
                         ScaledRows::name_of);

// Tests of what only the row kernels do: rows at any offset, two rows at once, whole runs.
class ScaledRowKernels : public testing::row_variant_test {};
INSTANTIATE_ROW_VARIANT_TESTS(ScaledRowKernels);

struct cell_case {
    float centre, sum;
};

// Each case as a centre between zeros with its sum in the row above, 4096 to a row; the
// columns between are cases too (two centres and a zero above).
template <class Check>
void expect_cells_match(const std::vector<cell_case>& cases, Check check_row) {
    constexpr std::size_t per_row = 4096;
    for (std::size_t first = 0; first < cases.size(); first += per_row) {
        const std::size_t count = std::min(per_row, cases.size() - first);
        std::vector<float> row(2 * count + 1, 0.0f), above(2 * count + 1, 0.0f);
        for (std::size_t k = 0; k < count; ++k) {
            row[2 * k] = cases[first + k].centre;
            above[2 * k] = cases[first + k].sum;
        }
        check_row(row, above);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(ScaledRuleArgument, CoefficientIsAnOddMultipleOfTwoToTheMinus29) {
    EXPECT_EQ(diffusion_coefficient, std::ldexp(static_cast<float>(rate_units), -29));
    EXPECT_EQ(rate_units % 2, 1);
}

// All 2^24 centres below 2^-125, whose bits are their count of quanta, each with row
// neighbours one quantum either side and the rows above and below drawn from several ranges.
TEST_P(ScaledRows, ExhaustiveEveryCentreBelowTwoToTheMinus125) {
    std::mt19937 random(7);
    const auto below_bits = [&](uint32_t limit) {
        return [&random, limit] { return float_from_bits(random() % limit); };
    };
    const auto normal_up_to = [&](int exponent) {
        return [&random, exponent] {
            return float_from_bits((1 + random() % exponent) << 23 | (random() & 0x7FFFFF));
        };
    };
    const struct {
        const char* name;
        std::function<float()> draw;
    } neighbours[] = {
        {"dry above and below", [] { return 0.0f; }},
        {"subnormal above and below", below_bits(smallest_normal_bits)},
        {"below 2^-125 above and below", below_bits(1u << 24)},
        {"normal up to 2^-100 above and below", normal_up_to(27)},
        {"normal up to 2^-24 above and below", normal_up_to(102)},
    };
    constexpr uint32_t width = 1 << 14;
    for (const auto& choice : neighbours) {
        std::vector<float> row(width), above(width), below(width);
        for (uint32_t first = 0; first < (1u << 24); first += width) {
            for (uint32_t k = 0; k < width; ++k) {
                row[k] = float_from_bits(first + k);
                above[k] = choice.draw();
                below[k] = choice.draw();
            }
            expect_row_matches(row, &above, &below, choice.name);
            if (HasFatalFailure()) return;
        }
    }
}

bool is_float(int64_t quanta) {
    return static_cast<double>(static_cast<float>(quanta)) == static_cast<double>(quanta);
}

// For every k below 2^24 (up to 2^-125 the quantum of the results stays 2^-149), pairs of
// cells whose exact update lies just below and just above k + 1/2 quanta, so that the rule
// gives k and k + 1: the centre k + 1 with a numerator of -50 quanta (0.5 - 1.1e-8 quanta)
// and -51 (or -48 and -52 where the sum must be a multiple of 2 or 4 to be a float), and for
// k below 2^22 also a large centre with a small sum (the update is 2^-29 (keep_units c +
// rate_units s)). With a dry centre, the same for every k that one wet neighbour reaches.
TEST_P(ScaledRows, ExhaustiveEveryBoundaryBetweenTwoResultsBelowTwoToTheMinus125) {
    std::vector<cell_case> cases;
    std::vector<uint32_t> expected;
    const auto add = [&](int64_t centre, int64_t sum, int64_t result) {
        cases.push_back({from_quanta(centre), from_quanta(sum)});
        expected.push_back(static_cast<uint32_t>(result));
    };
    for (int64_t k = 0; k < (int64_t{1} << 24); ++k) {
        const int64_t target = (2 * k + 1) << 28;
        const int64_t centre = target / keep_units;
        const int64_t rest = target - centre * keep_units;
        const int64_t sum_above = rest / rate_units + 1;
        // The numerator s - 4c must be exact for the update formula above.
        if (4 * centre < (int64_t{1} << 24)) {
            add(centre, sum_above - 1, k);
            add(centre, sum_above, k + 1);
        }
        const int64_t four_centres = 4 * (k + 1);
        if (four_centres < 52) continue;
        add(k + 1, four_centres + (is_float(four_centres - 50) ? -50 : -48), k + 1);
        add(k + 1, four_centres + (is_float(four_centres - 51) ? -51 : -52), k);
        if (HasFailure()) return;
    }
    for (int64_t k = 0;; ++k) {
        const int64_t sum_above = (((2 * k + 1) << 28) / rate_units) + 1;
        if (sum_above >= (int64_t{1} << 24)) break;
        add(0, sum_above - 1, k);
        add(0, sum_above, k + 1);
    }
    for (std::size_t k = 0; k < cases.size(); ++k)
        ASSERT_EQ(bits_of(diffused_depth(cases[k].centre, cases[k].sum, run_step{})), expected[k])
            << describe(cases[k].centre) << " " << describe(cases[k].sum);
    expect_cells_match(cases, [&](const std::vector<float>& row, const std::vector<float>& above) {
        expect_row_matches(row, &above, nullptr, "result boundaries");
    });
}

// Exact halves need a numerator that is an odd multiple of 2^28 quanta; the rule rounds them
// to the even neighbour.
TEST_P(ScaledRows, TiesGoToEven) {
    std::vector<cell_case> cases;
    std::vector<uint32_t> expected;
    for (const int64_t odd : {1, 3}) {
        const int64_t half_units = rate_units * odd;  // the product is half_units / 2 quanta
        const int64_t step = odd == 1 ? 8 : 16;       // keeps 4c + numerator a float
        for (int64_t centre = 0; 2 * centre + half_units < (int64_t{1} << 24); centre += step) {
            cases.push_back({from_quanta(centre), from_quanta((odd << 28) + 4 * centre)});
            const int64_t below = centre + half_units / 2;
            expected.push_back(static_cast<uint32_t>(below % 2 == 0 ? below : below + 1));
        }
    }
    for (std::size_t k = 0; k < cases.size(); ++k)
        ASSERT_EQ(bits_of(diffused_depth(cases[k].centre, cases[k].sum, run_step{})), expected[k])
            << describe(cases[k].centre);
    expect_cells_match(cases, [&](const std::vector<float>& row, const std::vector<float>& above) {
        expect_row_matches(row, &above, nullptr, "ties");
    });
}

// Every pair from values at the edges of each range the scaled path distinguishes, and
// values it must leave to the plain rule, for several time steps and cell sizes.
TEST_P(ScaledRows, EdgesOfTheScaledPathAndNonFiniteValues) {
    const uint32_t patterns[] = {
        0x00000000,
        0x00000001,
        0x00000002,
        0x00000003,
        0x00012345,
        0x007FFFFF,
        0x00800000,
        0x00800001,
        0x00FFFFFF,
        0x01000000,
        0x01000001,
        0x02000000,
        0x0D000000,  // 2^-101
        scaled_below_bits - 1,
        scaled_below_bits,
        scaled_below_bits + 1,
        0x3C23D70A,  // 0.01
        0x3F800000,
        0x41200000,
        0x4B800000,
        0x7F7FFFFF,
        0x7F800000,
        0x7FC00000,
        0x7FC12345,
        0x7F812345,  // quiet NaNs, a signalling NaN
        0x80000000,
        0x80000001,
        0x807FFFFF,
        0x80800000,
        0xBF800000,
        0xFF800000,
        0xFFC00000,
        0x10000000 | 0x00000000,  // 2^-95: the exact half of a tie needs sums near here
        (uint32_t{28} << 23),     // 2^-121 = 2^28 quanta
    };
    std::vector<cell_case> cases;
    for (uint32_t centre : patterns)
        for (uint32_t sum : patterns)
            cases.push_back({float_from_bits(centre), float_from_bits(sum)});
    expect_cells_match(cases, [&](const std::vector<float>& row, const std::vector<float>& above) {
        expect_row_matches_at_every_step(row, &above, nullptr, "edges");
    });
}

// Rows of every awkward width whose cells mix dry, subnormal, small normal, ordinary and
// arbitrary values, with and without the rows around them.
TEST_P(ScaledRows, RandomNeighbourhoods) {
    std::mt19937 random(11);
    const auto draw = [&random] {
        const uint32_t kind = random() % 10, bits = random();
        if (kind < 3) return 0.0f;
        if (kind < 6) return float_from_bits(bits % (1u << (1 + random() % 23)));
        if (kind < 8) return float_from_bits((1 + random() % 40) << 23 | (bits & 0x7FFFFF));
        if (kind < 9) return std::ldexp(static_cast<float>(bits % 20000), -10);
        return float_from_bits(bits);
    };
    for (const int32_t nx : {1, 2, 3, 4, 9, 10, 15, 16, 17, 18, 19, 31, 33, 34, 100, 1000}) {
        for (int pass = 0; pass < 200; ++pass) {
            std::vector<float> row(nx), above(nx), below(nx);
            for (int32_t i = 0; i < nx; ++i) {
                row[i] = draw();
                above[i] = draw();
                below[i] = draw();
            }
            for (int edges = 0; edges < 4; ++edges) {
                const std::vector<float>* up = edges & 1 ? &above : nullptr;
                const std::vector<float>* down = edges & 2 ? &below : nullptr;
                if (pass % 4 == 3)
                    expect_row_matches(row, up, down, "random", fixed_step<other_dt_values<5>>{});
                expect_row_matches(row, up, down, "random");
            }
            if (HasFatalFailure()) return;
        }
    }
}

// Values at the rule's edges for the row tests: signed zeros, the smallest subnormal and
// normal, NaN, a negative and a plain depth.
const float row_specials[] = {0.0f,
                              -0.0f,
                              float_from_bits(1),
                              float_from_bits(0x00800000),
                              std::numeric_limits<float>::quiet_NaN(),
                              -2.0f,
                              3.5f};

// Vector loops that start where a row starts a cache line: every offset of the output row,
// the rows it reads at the same or another offset, and widths around one to five vectors
// (where the loops taking two at a time begin and end), with and without the rows around.
TEST_P(ScaledRowKernels, RowsThatStartAnywhereInACacheLine) {
    std::mt19937 random(5);
    const auto draw = [&] {
        return random() % 2 ? row_specials[random() % std::size(row_specials)]
                            : std::ldexp(static_cast<float>(random() % 1000), -8);
    };
    constexpr int32_t line = 16;  // floats in a cache line
    for (const int32_t nx :
         {1, 2, 3, 9, 16, 17, 18, 19, 31, 32, 33, 40, 47, 48, 49, 64, 65, 80, 81, 100}) {
        const std::size_t pitch = (nx + 2 * line) / line * line;
        std::vector<float> values(3 * static_cast<std::size_t>(nx));
        for (float& v : values) v = draw();
        const float* above_values = values.data();
        const float* row_values = above_values + nx;
        const float* below_values = row_values + nx;
        std::vector<float> expected(nx);
        // 64-byte aligned storage for the four rows, each at the offset under test.
        std::vector<float> storage(4 * pitch + line);
        float* lines =
            storage.data() +
            (line - reinterpret_cast<uintptr_t>(storage.data()) / sizeof(float) % line) % line;
        for (int32_t out_offset = 0; out_offset < line; ++out_offset) {
            for (const int32_t in_offset : {out_offset, 0, 5}) {
                float* above = lines + in_offset;
                float* row = above + pitch;
                float* below = row + pitch;
                float* out = lines + 3 * pitch + out_offset;
                std::copy_n(above_values, nx, above);
                std::copy_n(row_values, nx, row);
                std::copy_n(below_values, nx, below);
                for (int edges = 0; edges < 4; ++edges) {
                    const float* up = edges & 1 ? above : nullptr;
                    const float* down = edges & 2 ? below : nullptr;
                    for (int32_t i = 0; i < nx; ++i)
                        expected[i] =
                            diffused_depth(row[i], neighbour_sum(up, row, down, i, nx), run_step{});
                    std::fill_n(out, nx, -1.0f);
                    // Lines asked for on the way, none to more than the row holds, must
                    // change nothing.
                    const lines_to_fetch fetch{
                        {edges & 1 ? row : nullptr, nullptr, edges & 2 ? out : nullptr},
                        edges * nx / 8};
                    const float* rows[] = {up, row, down};
                    float* outs[] = {out};
                    step_rows()(rows, outs, 1, nx, fetch);
                    for (int32_t i = 0; i < nx; ++i)
                        ASSERT_PRED2(testing::same_result, out[i], expected[i])
                            << variant().name << ", nx " << nx << ", output at " << out_offset
                            << ", inputs at " << in_offset << ", edges " << edges << ", column "
                            << i;
                }
            }
        }
    }
}

// Two adjacent rows in one call, each the other's neighbour: rows that start anywhere in a
// cache line, outputs at the same or another offset, widths around one to four vectors, with
// and without the rows around, against the rule.
TEST_P(ScaledRowKernels, TwoAdjacentRowsInOneCall) {
    std::mt19937 random(17);
    // Values with full mantissas too, whose sums round, so that the order of the additions
    // shows.
    const auto draw = [&] {
        const uint32_t kind = random() % 3;
        if (kind == 0) return row_specials[random() % std::size(row_specials)];
        if (kind == 1) return std::ldexp(static_cast<float>(random() % 1000), -8);
        return std::ldexp(static_cast<float>(random() % (1u << 24)), -20);
    };
    constexpr int32_t line = 16;  // floats in a cache line
    for (const int32_t nx : {1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 48, 49, 64, 65, 100}) {
        const std::size_t pitch = (nx + 2 * line) / line * line;
        std::vector<float> storage(6 * pitch + line);
        float* lines =
            storage.data() +
            (line - reinterpret_cast<uintptr_t>(storage.data()) / sizeof(float) % line) % line;
        std::vector<float> expected(2 * static_cast<std::size_t>(nx));
        for (const int32_t in_offset : {0, 1, 5, 15}) {
            for (const int32_t out_offset : {in_offset, 3}) {
                float* in[4];
                for (int32_t k = 0; k < 4; ++k) {
                    in[k] = lines + k * pitch + in_offset;
                    for (int32_t i = 0; i < nx; ++i) in[k][i] = draw();
                }
                float* outs[] = {lines + 4 * pitch + out_offset, lines + 5 * pitch + out_offset};
                for (int edges = 0; edges < 4; ++edges) {
                    const float* rows[] = {edges & 1 ? in[0] : nullptr, in[1], in[2],
                                           edges & 2 ? in[3] : nullptr};
                    for (int32_t k = 0; k < 2; ++k)
                        for (int32_t i = 0; i < nx; ++i)
                            expected[k * nx + i] = diffused_depth(
                                rows[k + 1][i],
                                neighbour_sum(rows[k], rows[k + 1], rows[k + 2], i, nx),
                                run_step{});
                    std::fill_n(outs[0], nx, -1.0f);
                    std::fill_n(outs[1], nx, -1.0f);
                    step_rows()(rows, outs, 2, nx, {});
                    for (int32_t k = 0; k < 2; ++k)
                        for (int32_t i = 0; i < nx; ++i)
                            ASSERT_PRED2(testing::same_result, outs[k][i], expected[k * nx + i])
                                << variant().name << ", nx " << nx << ", inputs at " << in_offset
                                << ", output at " << out_offset << ", edges " << edges << ", row "
                                << k << ", column " << i;
                }
            }
        }
    }
}

// The vector loops add the row's neighbours without the rule's leading +0.0, and clamp with a
// maximum: the sums and results where that could show are those of signed zeros.
TEST_P(ScaledRows, SignedZeroNeighbours) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float centres[] = {0.0f, -0.0f, float_from_bits(1), 1.0f, -1.0f, nan};
    const float zeros[] = {0.0f, -0.0f};
    for (const float centre : centres) {
        for (const float beside : zeros) {
            // Every other cell is the centre, so each has a zero either side.
            std::vector<float> row(41);
            for (std::size_t i = 0; i < row.size(); ++i) row[i] = i % 2 ? centre : beside;
            for (const float up : zeros) {
                for (const float down : zeros) {
                    const std::vector<float> above(row.size(), up), below(row.size(), down);
                    expect_row_matches_at_every_step(row, &above, &below,
                                                     "centre " + describe(centre));
                }
            }
        }
    }
}

// Steps by the plain reference; counts the subnormal depths that the steps produce.
std::vector<float> reference_run(std::vector<float> h, int32_t nx, int32_t ny, int64_t steps,
                                 int64_t& subnormal_depths) {
    std::vector<float> next(h.size());
    for (int64_t step = 0; step < steps; ++step) {
        reference_diffusion_step(h.data(), next.data(), nx, ny);
        h.swap(next);
        for (float v : h) subnormal_depths += v != 0.0f && bits_of(v) < smallest_normal_bits;
    }
    return h;
}

// Runs from a seed of 10, long enough for a wide ring of subnormal depths, taken by
// cpu_advance with each variant against reference steps.
TEST_P(ScaledRowKernels, WholeRunsFromASeed) {
    const struct {
        int32_t nx, ny, seed_x, seed_y;
        int64_t steps;
    } runs[] = {
        {64, 64, 32, 32, 2000}, {257, 31, 100, 15, 2000}, {1, 1, 0, 0, 2000},
        {300, 1, 150, 0, 2000}, {1, 300, 0, 7, 2000},     {40, 33, 0, 32, 700},
        {101, 101, 0, 0, 300},  {30, 20, 3, 3, 900},
    };
    for (const auto& run : runs) {
        std::vector<float> start(static_cast<std::size_t>(run.nx) * run.ny, 0.0f);
        start[static_cast<std::size_t>(run.seed_y) * run.nx + run.seed_x] = 10.0f;
        int64_t subnormal_depths = 0;
        const std::vector<float> expected =
            reference_run(start, run.nx, run.ny, run.steps, subnormal_depths);
        const std::string shape = std::to_string(run.nx) + "x" + std::to_string(run.ny);
        if (run.nx * run.ny > 1) {
            EXPECT_GT(subnormal_depths, 0) << shape;
        }
        for (const cpu_plan& plan :
             {cpu_plan{step_rows(), 1, run.ny, 1}, cpu_plan{step_rows(), 2, 7, 3}}) {
            std::vector<float> h = start, next(h.size());
            const float* result =
                cpu_advance(h.data(), next.data(), run.nx, run.ny, run.steps, plan);
            for (std::size_t k = 0; k < h.size(); ++k)
                ASSERT_PRED2(testing::same_result, result[k], expected[k])
                    << shape << ", " << variant().name << ", cell " << k;
        }
    }
}

}  // namespace
}  // namespace inundra
