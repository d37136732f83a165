// The row kernels of row_kernels.h, one per instruction set: the walk along the rows with its
// loads, shifts, masks, stores and prefetches. Their arithmetic is the rule's update
// (rule/cell_update.h), for float and for the vector types of avx512_lanes.h and avx2_lanes.h.
#include "backend/cpu/row_kernels.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "backend/cpu/kept_lanes.h"
#include "backend/cpu/subnormal_speed.h"
#include "rule/diffusion_rule.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include "backend/cpu/avx2_lanes.h"
#include "backend/cpu/avx512_lanes.h"
#endif

namespace inundra {
namespace {

// Which vectors of a row go through the selection between the scaled and the plain rule
// (rule/cell_update.h), which give the same bits: every one (for tests); those with a lane that
// needs scaling, where subnormal numbers take a slow path; or none, where the processor works on
// them at full speed (and the plain rule's FMAs round them as the device's do).
enum class selection { every_lane, where_needed, none };

// How the end columns, computed one at a time, treat subnormal numbers under `chosen`.
constexpr subnormals end_handling(selection chosen) {
    return chosen == selection::none ? subnormals::computed : subnormals::scaled;
}

// Calls body(has_above, has_below), each a std::bool_constant, for the rows around that exist,
// so that every kernel is compiled for each of the four cases with no test in its loop.
template <class Body>
inline void with_neighbour_rows(const float* above, const float* below, Body&& body) {
    if (above && below)
        body(std::true_type{}, std::true_type{});
    else if (above)
        body(std::true_type{}, std::false_type{});
    else if (below)
        body(std::false_type{}, std::true_type{});
    else
        body(std::false_type{}, std::false_type{});
}

// The run's update of one cell from its neighbours' sum, with subnormals as `handling` says.
template <subnormals handling>
[[gnu::always_inline]] inline float run_update(float centre, float sum) {
    if constexpr (handling == subnormals::scaled) {
        return diffused_depth_avoiding_subnormals(centre, sum);
    } else {
        return diffused_depth(centre, sum, run_step{});
    }
}

// The run's update of column i of a row whose neighbours either side exist.
template <bool has_above, bool has_below, subnormals handling>
[[gnu::always_inline]] inline float inner_cell(const float* above, const float* row,
                                               const float* below, int32_t i) {
    const float sum = interior_sum<has_above, has_below>(
        row[i - 1], row[i + 1], has_above ? above[i] : 0.0f, has_below ? below[i] : 0.0f);
    return run_update<handling>(row[i], sum);
}

// The two end columns, whose missing neighbours the inner loops do not handle.
template <subnormals handling>
[[gnu::always_inline]] inline void end_columns(const float* above, const float* row,
                                               const float* below, float* out, int32_t nx) {
    out[0] = run_update<handling>(row[0], neighbour_sum(above, row, below, 0, nx));
    if (nx > 1)
        out[nx - 1] =
            run_update<handling>(row[nx - 1], neighbour_sum(above, row, below, nx - 1, nx));
}

// The lines of `fetch`, one of each stream every `spacing` calls of tick() and the rest by
// finish(): spacing is chosen so that ticks never ask for more lines than there are. Null
// streams repeat another, so that no tick tests for them.
class spread_fetch {
   public:
    spread_fetch(const lines_to_fetch& fetch, int32_t ticks) {
        const float* any = nullptr;
        for (const float* stream : fetch.streams) any = stream ? stream : any;
        for (int32_t k = 0; k < lines_to_fetch::most_streams; ++k)
            streams_[k] = fetch.streams[k] ? fetch.streams[k] : any;
        left_ = any ? fetch.lines : 0;
        spacing_ = left_ > 0 ? std::max(1, (ticks + left_ - 1) / left_) : ticks + 1;
        countdown_ = spacing_;
    }

    [[gnu::always_inline]] void tick() {
        if (--countdown_ == 0) {
            countdown_ = spacing_;
            fetch_one();
        }
    }

    void finish() {
        while (left_ > 0) fetch_one();
    }

   private:
    [[gnu::always_inline]] void fetch_one() {
        for (const float* stream : streams_) __builtin_prefetch(stream + offset_, 0, 2);
        offset_ += 16;
        --left_;
    }

    const float* streams_[lines_to_fetch::most_streams];
    int64_t offset_ = 0;
    int32_t left_, spacing_, countdown_;
};

// What row k of a call tells.
inline void tell(row_keeping& keeping, int32_t k, const kept_row& kept) {
    keeping.wet[k] = kept.wet;
    keeping.crossed[k] = kept.crossed;
    keeping.fell[k] = kept.fell;
    keeping.stayed[k] = kept.stayed;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define INUNDRA_AVX512_LAMBDA __attribute__((target("avx512f,avx2,fma"), always_inline))
// A lambda that with_neighbour_rows calls: its own function, built for the instruction set.
#define INUNDRA_AVX512_ROWS __attribute__((target("avx512f,avx2,fma")))
#define INUNDRA_AVX2_ROWS __attribute__((target("avx2,fma")))

using avx512::floats;

// The address `k` floats on from `p`. A masked vector at a row's ends starts before the row or
// ends past it; only lanes inside it are touched, but a pointer formed outside the row by
// ordinary arithmetic would be undefined.
template <typename T>
[[gnu::always_inline]] inline T* lane_address(T* p, int32_t k) {
    return reinterpret_cast<T*>(
        reinterpret_cast<uintptr_t>(p) +
        static_cast<uintptr_t>(static_cast<intptr_t>(k) * intptr_t{sizeof(T)}));
}

// The sixteen values of the row above or below from column i on, read only in `lanes`; zeros
// (never added) where that row does not exist.
template <bool exists>
INUNDRA_AVX512 floats neighbour_row(const float* row, int32_t i, __mmask16 lanes) {
    if constexpr (exists) {
        return _mm512_maskz_loadu_ps(lanes, lane_address(row, i));
    } else {
        return _mm512_setzero_ps();
    }
}

// The rule's update of one vector: every lane through the selection between the scaled and the
// plain rule (`chosen` every_lane, or where_needed when a lane of `lanes` needs scaling), else
// the plain rule alone. Lanes outside `lanes` may hold anything and must not send the vector
// down the slower path.
template <selection chosen>
INUNDRA_AVX512 floats updated(floats centre, floats sum, [[maybe_unused]] __mmask16 lanes) {
    if constexpr (chosen == selection::every_lane)
        return avx512::diffused_depth<subnormals::scaled>(centre, sum, run_step{});
    if constexpr (chosen == selection::where_needed)
        if (avx512::any_lane(avx512::lanes_to_scale(centre, sum) & avx512::mask{lanes}))
            return avx512::diffused_depth<subnormals::scaled>(centre, sum, run_step{});
    return avx512::diffused_depth(centre, sum, run_step{});
}

struct two_vectors {
    floats first, second;
};

// As updated(), for two vectors with one test of both: the loops are bound by the vector ports,
// and the test is a fifth of their work.
template <selection chosen>
INUNDRA_AVX512 two_vectors updated_pair(floats centre_0, floats sum_0, floats centre_1,
                                        floats sum_1, [[maybe_unused]] __mmask16 lanes) {
    using avx512::lanes_to_scale;
    const auto scaled = [&]() INUNDRA_AVX512_LAMBDA {
        return two_vectors{avx512::diffused_depth<subnormals::scaled>(centre_0, sum_0, run_step{}),
                           avx512::diffused_depth<subnormals::scaled>(centre_1, sum_1, run_step{})};
    };
    if constexpr (chosen == selection::every_lane) return scaled();
    if constexpr (chosen == selection::where_needed)
        if (avx512::any_lane((lanes_to_scale(centre_0, sum_0) | lanes_to_scale(centre_1, sum_1)) &
                             avx512::mask{lanes}))
            return scaled();
    return {avx512::diffused_depth(centre_0, sum_0, run_step{}),
            avx512::diffused_depth(centre_1, sum_1, run_step{})};
}

// The row's values at i - 1 and i + 1 on, from its vectors at i - 16, i and i + 16.
// (The masked forms: the plain ones trip a false uninitialised-value warning in GCC 12.)
INUNDRA_AVX512 floats left_of(__m512 previous, __m512 centre) {
    const __m512i c = _mm512_castps_si512(centre);
    return _mm512_castsi512_ps(
        _mm512_mask_alignr_epi32(c, 0xFFFF, c, _mm512_castps_si512(previous), 15));
}

INUNDRA_AVX512 floats right_of(__m512 centre, __m512 next) {
    const __m512i c = _mm512_castps_si512(centre);
    return _mm512_castsi512_ps(
        _mm512_mask_alignr_epi32(c, 0xFFFF, _mm512_castps_si512(next), c, 1));
}

// Columns [lo, hi) of a vector's sixteen, as a lane mask; none when hi <= lo.
INUNDRA_AVX512 __mmask16 lanes_between(int32_t lo, int32_t hi) {
    lo = lo < 0 ? 0 : lo;
    hi = hi > 16 ? 16 : hi;
    return hi <= lo ? 0 : static_cast<__mmask16>(((1u << hi) - 1) & ~((1u << lo) - 1));
}

// The row's sixteen values from `at` on, zero outside [0, nx): those are never read.
INUNDRA_AVX512 __m512 row_vector(const float* row, int32_t at, int32_t nx) {
    return _mm512_maskz_loadu_ps(lanes_between(-at, nx - at), lane_address(row, at));
}

// Columns [1, nx - 1). Each vector of the row is loaded once, where the row starts a cache
// line, and the left and right neighbours are shifted out of it and the vectors either side:
// loads of row + i - 1 and row + i + 1 would straddle two lines each. above, below and out
// are then whole lines too where rows lie a whole number of lines apart.
// `chosen` says which vectors go through the selection between the scaled and the plain rule.
// `kept` keeps what the flood maps need of each vector made.
template <bool has_above, bool has_below, selection chosen, class kept_lanes>
INUNDRA_AVX512 void cells_avx512(const float* above, const float* row, const float* below,
                                 float* out, int32_t nx, const lines_to_fetch& fetch,
                                 kept_lanes& kept_row) {
    const int32_t begin = 1, end = nx - 1;
    if (end <= begin) return fetch_all_now(fetch);
    kept_lanes kept = kept_row;
    const auto sum_at = [&](__m512 previous, __m512 centre, __m512 next, int32_t i,
                            __mmask16 lanes) INUNDRA_AVX512_LAMBDA {
        return avx512::interior_sum<has_above, has_below>(
            left_of(previous, centre), right_of(centre, next),
            neighbour_row<has_above>(above, i, lanes), neighbour_row<has_below>(below, i, lanes));
    };
    const auto one = [&](__m512 previous, __m512 centre, __m512 next, int32_t i, __mmask16 lanes)
                         INUNDRA_AVX512_LAMBDA {
                             const floats sum = sum_at(previous, centre, next, i, lanes);
                             const __m512 result = updated<chosen>(centre, sum, lanes).v;
                             _mm512_mask_storeu_ps(lane_address(out, i), lanes, result);
                             kept.lanes(result, centre, i, lanes);
                         };
    int32_t i = begin - static_cast<int32_t>(reinterpret_cast<uintptr_t>(row + begin) / 4 % 16);
    __m512 previous = row_vector(row, i - 16, nx);
    __m512 centre = row_vector(row, i, nx);
    // The first vector may start before `begin`; from the second on, the vectors are whole
    // until the one whose next reaches past the row.
    __m512 next = row_vector(row, i + 16, nx);
    one(previous, centre, next, i, lanes_between(begin - i, end - i));
    i += 16;
    previous = centre;
    centre = next;
    // Two vectors at a time, with one test of both for scaling.
    spread_fetch fetching(fetch, i + 48 <= nx ? (nx - 48 - i) / 32 + 1 : 0);
    for (; i + 48 <= nx; i += 32) {
        fetching.tick();
        next = _mm512_loadu_ps(row + i + 16);
        const __m512 after = _mm512_loadu_ps(row + i + 32);
        const two_vectors result =
            updated_pair<chosen>(centre, sum_at(previous, centre, next, i, 0xFFFF), next,
                                 sum_at(centre, next, after, i + 16, 0xFFFF), 0xFFFF);
        _mm512_storeu_ps(out + i, result.first.v);
        _mm512_storeu_ps(out + i + 16, result.second.v);
        kept.lanes(result.first.v, centre, i, 0xFFFF);
        kept.lanes(result.second.v, next, i + 16, 0xFFFF);
        previous = next;
        centre = after;
    }
    fetching.finish();
    for (; i < end; i += 16) {
        next = row_vector(row, i + 16, nx);
        one(previous, centre, next, i, lanes_between(0, end - i));
        previous = centre;
        centre = next;
    }
    kept_row = kept;
}

// Columns [1, nx - 1) of two adjacent rows, `first` and `second`, in one sweep: each is the
// other's neighbour, so a column's vectors of both rows serve as centres and as above and
// below, and the two rows cost four loads where one at a time they cost six. Otherwise as
// cells_avx512.
template <bool has_above, bool has_below, selection chosen, class kept_lanes>
INUNDRA_AVX512 void two_rows_avx512(const float* above, const float* first, const float* second,
                                    const float* below, float* first_out, float* second_out,
                                    int32_t nx, const lines_to_fetch& fetch,
                                    kept_lanes& first_kept_row, kept_lanes& second_kept_row) {
    const int32_t begin = 1, end = nx - 1;
    if (end <= begin) return fetch_all_now(fetch);
    kept_lanes first_kept = first_kept_row, second_kept = second_kept_row;
    const auto both = [&](__m512 previous_0, __m512 centre_0, __m512 next_0, __m512 previous_1,
                          __m512 centre_1, __m512 next_1, int32_t i,
                          __mmask16 lanes) INUNDRA_AVX512_LAMBDA {
        const floats sum_0 = avx512::interior_sum<has_above, true>(
            left_of(previous_0, centre_0), right_of(centre_0, next_0),
            neighbour_row<has_above>(above, i, lanes), floats(centre_1));
        const floats sum_1 = avx512::interior_sum<true, has_below>(
            left_of(previous_1, centre_1), right_of(centre_1, next_1), floats(centre_0),
            neighbour_row<has_below>(below, i, lanes));
        const two_vectors result = updated_pair<chosen>(centre_0, sum_0, centre_1, sum_1, lanes);
        _mm512_mask_storeu_ps(lane_address(first_out, i), lanes, result.first.v);
        _mm512_mask_storeu_ps(lane_address(second_out, i), lanes, result.second.v);
        first_kept.lanes(result.first.v, centre_0, i, lanes);
        second_kept.lanes(result.second.v, centre_1, i, lanes);
    };
    int32_t i = begin - static_cast<int32_t>(reinterpret_cast<uintptr_t>(first + begin) / 4 % 16);
    __m512 previous_0 = row_vector(first, i - 16, nx), previous_1 = row_vector(second, i - 16, nx);
    __m512 centre_0 = row_vector(first, i, nx), centre_1 = row_vector(second, i, nx);
    __m512 next_0 = row_vector(first, i + 16, nx), next_1 = row_vector(second, i + 16, nx);
    both(previous_0, centre_0, next_0, previous_1, centre_1, next_1, i,
         lanes_between(begin - i, end - i));
    const auto advance = [&] {
        previous_0 = centre_0;
        centre_0 = next_0;
        previous_1 = centre_1;
        centre_1 = next_1;
    };
    advance();
    spread_fetch fetching(fetch, i + 32 <= nx ? (nx - 32 - i) / 16 + 1 : 0);
    for (i += 16; i + 32 <= nx; i += 16) {
        fetching.tick();
        next_0 = _mm512_loadu_ps(first + i + 16);
        next_1 = _mm512_loadu_ps(second + i + 16);
        both(previous_0, centre_0, next_0, previous_1, centre_1, next_1, i, 0xFFFF);
        advance();
    }
    fetching.finish();
    for (; i < end; i += 16) {
        next_0 = row_vector(first, i + 16, nx);
        next_1 = row_vector(second, i + 16, nx);
        both(previous_0, centre_0, next_0, previous_1, centre_1, next_1, i,
             lanes_between(0, end - i));
        advance();
    }
    first_kept_row = first_kept;
    second_kept_row = second_kept;
}

// The end columns, which end_columns makes.
template <keep_mode mode>
[[gnu::always_inline]] inline void keep_end_columns(kept_row& kept, const float* after,
                                                    const float* before, int32_t nx) {
    keep_cells<mode>(kept, after, before, 0, 1);
    if (nx > 1) keep_cells<mode>(kept, after, before, nx - 1, nx);
}

template <selection chosen, keep_mode mode>
__attribute__((target("avx512f,avx512vl,avx2,fma"), always_inline)) inline void
step_and_keep_avx512(const float* const* rows, float* const* outs, int32_t count, int32_t nx,
                     const lines_to_fetch& fetch, row_keeping* keeping) {
    for (int32_t k = 0; k < count; ++k)
        end_columns<end_handling(chosen)>(rows[k], rows[k + 1], rows[k + 2], outs[k], nx);
    with_neighbour_rows(
        rows[0], rows[count + 1], [&](auto has_above, auto has_below) INUNDRA_AVX512_ROWS {
            const auto walk = [&](auto& first, auto& second) INUNDRA_AVX512_LAMBDA {
                if (count == 2)
                    two_rows_avx512<has_above, has_below, chosen>(rows[0], rows[1], rows[2],
                                                                  rows[3], outs[0], outs[1], nx,
                                                                  fetch, first, second);
                else
                    cells_avx512<has_above, has_below, chosen>(rows[0], rows[1], rows[2], outs[0],
                                                               nx, fetch, first);
            };
            const auto walk_keeping = [&](auto known) INUNDRA_AVX512_LAMBDA {
                using lanes = kept_row_avx512<mode, decltype(known)::value>;
                lanes kept[2] = {lanes(kept_row(*keeping, 0)), lanes(kept_row(*keeping, 1))};
                walk(kept[0], kept[1]);
                for (int32_t k = 0; k < count; ++k) {
                    kept[k].end_columns(outs[k], rows[k + 1], nx);
                    keeping->wet[k] = kept[k].any_wet();
                    keeping->crossed[k] = kept[k].any_crossed();
                    keeping->fell[k] = kept[k].any_fell();
                    keeping->stayed[k] = kept[k].any_stayed();
                }
            };
            if constexpr (mode == keep_mode::none) {
                kept_row_avx512<mode> nothing[2];
                walk(nothing[0], nothing[1]);
            } else if (keeping->known == wetness::dry_around) {
                walk_keeping(std::integral_constant<wetness, wetness::dry_around>{});
            } else if (keeping->known == wetness::dry_rows) {
                walk_keeping(std::integral_constant<wetness, wetness::dry_rows>{});
            } else {
                walk_keeping(std::integral_constant<wetness, wetness::any>{});
            }
        });
}

template <selection chosen>
__attribute__((target("avx512f,avx512vl,avx2,fma"))) void step_rows_avx512(
    const float* const* rows, float* const* outs, int32_t count, int32_t nx,
    const lines_to_fetch& fetch) {
    step_and_keep_avx512<chosen, keep_mode::none>(rows, outs, count, nx, fetch, nullptr);
}

template <selection chosen>
__attribute__((target("avx512f,avx512vl,avx2,fma"))) void step_keep_avx512(
    const float* const* rows, float* const* outs, int32_t count, int32_t nx,
    const lines_to_fetch& fetch, row_keeping& keeping) {
    switch (keeping.mode) {
        case keep_mode::none:
            return step_rows_avx512<chosen>(rows, outs, count, nx, fetch);
        case keep_mode::first:
            return step_and_keep_avx512<chosen, keep_mode::first>(rows, outs, count, nx, fetch,
                                                                  &keeping);
        case keep_mode::rising:
            return step_and_keep_avx512<chosen, keep_mode::rising>(rows, outs, count, nx, fetch,
                                                                   &keeping);
        case keep_mode::later:
            return step_and_keep_avx512<chosen, keep_mode::later>(rows, outs, count, nx, fetch,
                                                                  &keeping);
    }
}

// Eight cells from `i` on, loaded where they lie (unaligned).
template <bool has_above, bool has_below, selection chosen, keep_mode mode>
INUNDRA_AVX2 void eight_cells(const float* above, const float* row, const float* below, float* out,
                              int32_t i, kept_row_avx2<mode>& kept) {
    using avx2::floats;
    const floats centre = _mm256_loadu_ps(row + i);
    const floats sum = avx2::interior_sum<has_above, has_below>(
        floats(_mm256_loadu_ps(row + i - 1)), floats(_mm256_loadu_ps(row + i + 1)),
        has_above ? floats(_mm256_loadu_ps(above + i)) : floats(0.0f),
        has_below ? floats(_mm256_loadu_ps(below + i)) : floats(0.0f));
    floats result = avx2::diffused_depth(centre, sum, run_step{});
    if constexpr (chosen == selection::every_lane)
        result = avx2::diffused_depth<subnormals::scaled>(centre, sum, run_step{});
    if constexpr (chosen == selection::where_needed)
        result = avx2::diffused_depth_avoiding_subnormals(centre, sum);
    _mm256_storeu_ps(out + i, result.v);
    kept.lanes(result.v, centre.v, i);
}

// Columns [begin, end) of one row, kept in `kept`.
template <bool has_above, bool has_below, selection chosen, keep_mode mode>
INUNDRA_AVX2 void cells_avx2(const float* above, const float* row, const float* below, float* out,
                             int32_t begin, int32_t end, kept_row& kept) {
    if (end - begin < 8) {
        for (int32_t i = begin; i < end; ++i)
            out[i] = inner_cell<has_above, has_below, subnormals::scaled>(above, row, below, i);
        return keep_cells<mode>(kept, out, row, begin, end);
    }
    kept_row_avx2<mode> lanes(kept);  // the kept_row_avx512 note holds for it
    for (int32_t i = begin; i + 8 <= end; i += 8)
        eight_cells<has_above, has_below, chosen>(above, row, below, out, i, lanes);
    // The last eight columns again: `out` does not overlap the inputs, so recomputing is safe.
    if ((end - begin) % 8 != 0)
        eight_cells<has_above, has_below, chosen>(above, row, below, out, end - 8, lanes);
    if constexpr (mode != keep_mode::none) {
        kept.wet |= lanes.any_wet();
        kept.crossed |= lanes.any_crossed();
        kept.fell |= lanes.any_fell();
        kept.stayed |= lanes.any_stayed();
    }
}

template <selection chosen, keep_mode mode>
__attribute__((target("avx2,fma"), always_inline)) inline void step_and_keep_avx2(
    const float* const* rows, float* const* outs, int32_t count, int32_t nx,
    const lines_to_fetch& fetch, row_keeping& keeping) {
    fetch_all_now(fetch);
    for (int32_t k = 0; k < count; ++k) {
        const float *above = rows[k], *row = rows[k + 1], *below = rows[k + 2];
        end_columns<end_handling(chosen)>(above, row, below, outs[k], nx);
        kept_row kept(keeping, k);
        with_neighbour_rows(above, below, [&](auto has_above, auto has_below) INUNDRA_AVX2_ROWS {
            cells_avx2<has_above, has_below, chosen, mode>(above, row, below, outs[k], 1, nx - 1,
                                                           kept);
        });
        keep_end_columns<mode>(kept, outs[k], row, nx);
        tell(keeping, k, kept);
    }
}

template <selection chosen>
__attribute__((target("avx2,fma"))) void step_rows_avx2(const float* const* rows,
                                                        float* const* outs, int32_t count,
                                                        int32_t nx, const lines_to_fetch& fetch) {
    row_keeping nothing;
    step_and_keep_avx2<chosen, keep_mode::none>(rows, outs, count, nx, fetch, nothing);
}

template <selection chosen>
__attribute__((target("avx2,fma"))) void step_keep_avx2(const float* const* rows,
                                                        float* const* outs, int32_t count,
                                                        int32_t nx, const lines_to_fetch& fetch,
                                                        row_keeping& keeping) {
    switch (keeping.mode) {
        case keep_mode::none:
            return step_rows_avx2<chosen>(rows, outs, count, nx, fetch);
        case keep_mode::first:
            return step_and_keep_avx2<chosen, keep_mode::first>(rows, outs, count, nx, fetch,
                                                                keeping);
        case keep_mode::rising:
            return step_and_keep_avx2<chosen, keep_mode::rising>(rows, outs, count, nx, fetch,
                                                                 keeping);
        case keep_mode::later:
            return step_and_keep_avx2<chosen, keep_mode::later>(rows, outs, count, nx, fetch,
                                                                keeping);
    }
}
#endif

// Without hardware FMA, fmaf is the C library's exact (and slow) software version.
void step_rows_portable(const float* const* rows, float* const* outs, int32_t count, int32_t nx,
                        const lines_to_fetch& fetch) {
    fetch_all_now(fetch);
    for (int32_t k = 0; k < count; ++k) {
        const float *above = rows[k], *row = rows[k + 1], *below = rows[k + 2];
        float* out = outs[k];
        end_columns<subnormals::computed>(above, row, below, out, nx);
        with_neighbour_rows(above, below, [&](auto has_above, auto has_below) {
            for (int32_t i = 1; i < nx - 1; ++i)
                out[i] =
                    inner_cell<has_above, has_below, subnormals::computed>(above, row, below, i);
        });
    }
}

// The portable kernel's rows, then what the maps keep of them.
void step_keep_portable(const float* const* rows, float* const* outs, int32_t count, int32_t nx,
                        const lines_to_fetch& fetch, row_keeping& keeping) {
    step_rows_portable(rows, outs, count, nx, fetch);
    for (int32_t k = 0; k < count; ++k) {
        kept_row kept(keeping, k);
        const float *after = outs[k], *before = rows[k + 1];
        switch (keeping.mode) {
            case keep_mode::none:
                break;
            case keep_mode::first:
                keep_cells<keep_mode::first>(kept, after, before, 0, nx);
                break;
            case keep_mode::rising:
                keep_cells<keep_mode::rising>(kept, after, before, 0, nx);
                break;
            case keep_mode::later:
                keep_cells<keep_mode::later>(kept, after, before, 0, nx);
                break;
        }
        tell(keeping, k, kept);
    }
}

struct variant_table {
#ifdef INUNDRA_TEST_SEAMS
    static constexpr int32_t size = 7;
#else
    static constexpr int32_t size = 5;
#endif
    row_stepper_variant all[size];     // every variant, step_row null where it cannot run
    row_stepper_variant usable[size];  // those that can, in the same order
    int32_t usable_count = 0;
};

variant_table detect_variants() {
    variant_table table{{{"avx512", nullptr, "AVX-512 F and VL, FMA"},
                         {"avx512, plain rule", nullptr, "AVX-512 F and VL, FMA"},
                         {"avx2+fma", nullptr, "AVX2, FMA"},
                         {"avx2+fma, plain rule", nullptr, "AVX2, FMA"},
#ifdef INUNDRA_TEST_SEAMS  // tests see that the rule's selection alone gives the same bits
                         {"avx512, every lane selected", nullptr, "AVX-512 F and VL, FMA"},
                         {"avx2+fma, every lane selected", nullptr, "AVX2, FMA"},
#endif
                         {"portable", step_rows_portable, "nothing", step_keep_portable}},
                        {},
                        0};
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("fma");
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx512) {
        table.all[0].step_row = step_rows_avx512<selection::where_needed>;
        table.all[0].step_and_keep = step_keep_avx512<selection::where_needed>;
        table.all[1].step_row = step_rows_avx512<selection::none>;
        table.all[1].step_and_keep = step_keep_avx512<selection::none>;
    }
    if (avx2) {
        table.all[2].step_row = step_rows_avx2<selection::where_needed>;
        table.all[2].step_and_keep = step_keep_avx2<selection::where_needed>;
        table.all[3].step_row = step_rows_avx2<selection::none>;
        table.all[3].step_and_keep = step_keep_avx2<selection::none>;
    }
#ifdef INUNDRA_TEST_SEAMS
    if (avx512) {
        table.all[4].step_row = step_rows_avx512<selection::every_lane>;
        table.all[4].step_and_keep = step_keep_avx512<selection::every_lane>;
    }
    if (avx2) {
        table.all[5].step_row = step_rows_avx2<selection::every_lane>;
        table.all[5].step_and_keep = step_keep_avx2<selection::every_lane>;
    }
#endif
#endif
    for (const row_stepper_variant& variant : table.all)
        if (variant.step_row) table.usable[table.usable_count++] = variant;
    // Each plain-rule variant directly follows its instruction set's selecting one, and goes
    // before it where subnormal numbers cost this processor no more than others.
    for (int32_t k = 0; k + 1 < table.usable_count; ++k) {
        const row_stepper_variant& plain = table.usable[k + 1];
        if (plain.step_row != table.all[1].step_row && plain.step_row != table.all[3].step_row)
            continue;
        if (!subnormals_are_slow(plain.step_row)) std::swap(table.usable[k], table.usable[k + 1]);
        ++k;
    }
    return table;
}

const variant_table& variants() {
    static const variant_table table = detect_variants();
    return table;
}

}  // namespace

const row_stepper_variant& best_row_stepper() { return variants().usable[0]; }

int32_t available_row_steppers(const row_stepper_variant** list) {
    *list = variants().usable;
    return variants().usable_count;
}

int32_t all_row_steppers(const row_stepper_variant** list) {
    *list = variants().all;
    return variant_table::size;
}

}  // namespace inundra
