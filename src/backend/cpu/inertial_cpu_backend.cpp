// The inertial model on the CPU: the passes of a step over the rows of the cells it may change,
// spread over the worker threads. Every face and cell is a pure function of the grids before the
// pass, and the reductions are maxima and minima, so any thread count gives the same bits. The
// rule is rule/inertial_rule.h; the CUDA counterpart cuda/inertial_cuda_backend.cu.
#include <algorithm>
#include <utility>

#include "backend/grid_memory.h"
#if defined(__GNUC__) && defined(__x86_64__)
#include "backend/cpu/inertial_avx2.h"
#endif
#include "backend/inertial_backend.h"
#include "backend/inertial_box.h"
#include "parallel/parallel_tasks.h"

namespace inundra {
namespace {

namespace plain_rows {
#define INUNDRA_ROWS_FUNCTION
#include "backend/cpu/inertial_rows.h"
#undef INUNDRA_ROWS_FUNCTION
}  // namespace plain_rows

#if defined(__GNUC__) && defined(__x86_64__)
#define INUNDRA_HAVE_FMA_ROWS 1
namespace fma_rows {
#define INUNDRA_ROWS_FUNCTION __attribute__((target("fma")))
#include "backend/cpu/inertial_rows.h"
#undef INUNDRA_ROWS_FUNCTION
}  // namespace fma_rows

namespace avx2_rows {
#define INUNDRA_ROWS_FUNCTION __attribute__((target("avx2,fma")))
#define INUNDRA_ROWS_VECTOR
#include "backend/cpu/inertial_rows.h"
#undef INUNDRA_ROWS_VECTOR
#undef INUNDRA_ROWS_FUNCTION
}  // namespace avx2_rows
#endif

// The passes of one instruction set.
struct row_passes {
    decltype(&plain_rows::faces_and_shares) faces_and_shares;
    decltype(&plain_rows::limits_and_depths) limits_and_depths;
};

row_passes passes_for_this_processor() {
#ifdef INUNDRA_HAVE_FMA_ROWS
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return {avx2_rows::faces_and_shares, avx2_rows::limits_and_depths};
    if (__builtin_cpu_supports("fma"))
        return {fma_rows::faces_and_shares, fma_rows::limits_and_depths};
#endif
    return {plain_rows::faces_and_shares, plain_rows::limits_and_depths};
}

std::vector<float> face_grid(const char* name, int32_t ncols, int32_t nrows) {
    return allocate_grid(name, ncols, nrows);
}

// What one task of the depth pass found: the largest depth and the box of wet cells.
struct depth_findings {
    float largest = 0.0f;
    cell_box wet{};
};

void take_in_cell(depth_findings& found, float h, int32_t i, int32_t j) {
    found.largest = larger(found.largest, h);
    if (h > 0.0f) found.wet = box_union(found.wet, {j, j + 1, i, i + 1});
}

class inertial_cpu_backend final : public inertial_backend {
   public:
    inertial_cpu_backend(inertial_grids grids, int32_t workers, timed_record* record)
        : g_(std::move(grids)),
          workers_(workers),
          record_(record),
          qx_{face_grid("the discharges of x", g_.ncols + 1, g_.nrows),
              face_grid("the second discharges of x", g_.ncols + 1, g_.nrows)},
          qy_{face_grid("the discharges of y", g_.ncols, g_.nrows + 1),
              face_grid("the second discharges of y", g_.ncols, g_.nrows + 1)},
          share_(allocate_grid("the outflow shares", g_.ncols, g_.nrows, 1.0f)),
          edges_{std::vector<float>(static_cast<std::size_t>(g_.nrows)),
                 std::vector<float>(static_cast<std::size_t>(g_.nrows)),
                 std::vector<float>(static_cast<std::size_t>(g_.ncols)),
                 std::vector<float>(static_cast<std::size_t>(g_.ncols))} {
        depth_findings found;
        for (int32_t j = 0; j < g_.nrows; ++j)
            for (int32_t i = 0; i < g_.ncols; ++i)
                take_in_cell(found, g_.h[static_cast<std::size_t>(int64_t{j} * g_.ncols + i)], i,
                             j);
        largest_ = found.largest;
        wet_ = found.wet;
    }

    float largest_depth() override { return largest_; }

    void advance(const inertial_step& step) override {
        // Never smaller than before: every face outside it has never carried water.
        reach_ = box_union(reach_, grown_by_one(box_union(wet_, step.gaining), g_.ncols, g_.nrows));
        const cell_box reach = reach_;
        if (reach.empty()) return;
        // The limited discharges of the last step are in qx_[0] and qy_[0]; a step computes
        // its own into qx_[1] and qy_[1], then limits them into qx_[0] and qy_[0].
        float* qx_limited = qx_[0].data();
        float* qy_limited = qy_[0].data();
        float* qx = qx_[1].data();
        float* qy = qy_[1].data();
        const inertial_fields f{g_.h.data(),      g_.z.data(), g_.n_squared.data(),
                                g_.domain.data(), g_.ncols,    g_.nrows};
        const inertial_step_constants& c = step.constants;
        const edge_condition* edges = step.edges.data();
        const int32_t nx = g_.ncols;
        const row_passes& pass = passes_;
        const bands split = bands_for(reach);
        if (south_.size() < static_cast<std::size_t>(split.workers))
            south_.resize(static_cast<std::size_t>(split.workers),
                          std::vector<float>(static_cast<std::size_t>(nx)));
        if (record_ != nullptr && own_rows_.size() < static_cast<std::size_t>(split.workers))
            own_rows_.resize(static_cast<std::size_t>(split.workers),
                             std::vector<float>(static_cast<std::size_t>(nx)));
        float* share = share_.data();
        for_bands(reach, split, [&](int32_t first, int32_t last, int32_t, int32_t worker) {
            pass.faces_and_shares(f, qx_limited, qy_limited, qx, qy, share,
                                  south_[static_cast<std::size_t>(worker)].data(), first, last,
                                  reach, edges, c);
        });
        found_.assign(static_cast<std::size_t>(split.count), band_findings{});
        for_bands(reach, split, [&](int32_t first, int32_t last, int32_t task, int32_t worker) {
            depth_findings& mine = found_[static_cast<std::size_t>(task)].found;
            mine.largest = pass.limits_and_depths(
                f, g_.h.data(), qx, qy, share, qx_limited, qy_limited,
                south_[static_cast<std::size_t>(worker)].data(), first, last, reach, c, mine.wet);
            if (record_ != nullptr) record_band(first, last, reach, step.sources, worker);
        });
        depth_findings all{largest_before_sources(found_), wet_};
        for (const band_findings& part : found_) all.wet = box_union(all.wet, part.found.wet);
        for (const source_depth& source : step.sources) {
            float& h = g_.h[static_cast<std::size_t>(source.cell)];
            h = h + source.depth;
            take_in_cell(all, h, static_cast<int32_t>(source.cell % nx),
                         static_cast<int32_t>(source.cell / nx));
        }
        // Every wet cell lies in the reach, so its largest depth is the domain's.
        largest_ = all.largest;
        wet_ = all.wet;
    }

    const float* depth() override { return g_.h.data(); }

    const float* edge_discharges(int side) override {
        std::vector<float>& out = edges_[static_cast<std::size_t>(side)];
        const float* qx = qx_[0].data();
        const float* qy = qy_[0].data();
        for (std::size_t k = 0; k < out.size(); ++k) {
            const int32_t n = static_cast<int32_t>(k);
            if (side == 0) out[k] = qx[x_face_index(0, n, g_.ncols)];
            if (side == 1) out[k] = qx[x_face_index(g_.ncols, n, g_.ncols)];
            if (side == 2) out[k] = qy[y_face_index(n, 0, g_.ncols)];
            if (side == 3) out[k] = qy[y_face_index(n, g_.nrows, g_.ncols)];
        }
        return out.data();
    }

    cell_box possibly_wet() const override { return wet_; }

   private:
    // The band's rows of depths after the step, while they are in cache. The sources are added
    // after the bands (advance): a row holding one is recorded from a copy that adds them as
    // advance does, the same float sums, so the record sees each cell's depth after the step.
    void record_band(int32_t first, int32_t last, const cell_box& reach,
                     const std::vector<source_depth>& sources, int32_t worker) {
        const int64_t nx = g_.ncols;
        auto source =
            std::lower_bound(sources.begin(), sources.end(), first * nx,
                             [](const source_depth& s, int64_t cell) { return s.cell < cell; });
        for (int32_t j = first; j < last; ++j) {
            const float* row = g_.h.data() + j * nx + reach.col_begin;
            if (source != sources.end() && source->cell < (j + 1) * nx) {
                float* copy = own_rows_[static_cast<std::size_t>(worker)].data();
                std::copy(row, row + reach.cols(), copy);
                for (; source != sources.end() && source->cell < (j + 1) * nx; ++source) {
                    float& h = copy[source->cell - j * nx - reach.col_begin];
                    h = h + source->depth;
                }
                row = copy;
            }
            if (record_->keeps_row(j)) record_->record_row(j, reach.col_begin, row, reach.cols());
        }
    }

    // The box's cells a worker takes at least: about 15 microseconds of one core's work a step,
    // against the few it costs to take a thread in and out of each section (measured on a
    // flood: 8 K cells left its box on too few threads, a quarter slower on four than 16-row
    // bands on all; on cores shared with other work 4 K lost a tenth against 16 K), so that a
    // flood that wets a small box runs on fewer threads than the grid, or on one.
    static constexpr int64_t cells_per_worker = 4 * 1024;
    // Four bands a worker, so that a worker whose core is taken from it for a while leaves its
    // later bands to the others; never under 16 rows, as a band computes the faces south of it
    // again; never over 64, so that a section's second walk of a band finds its faces in cache.
    static constexpr int32_t bands_per_worker = 4;
    static constexpr int32_t fewest_rows_per_band = 16;
    static constexpr int32_t most_rows_per_band = 64;

    struct bands {
        int32_t workers;
        int32_t count;
        int32_t rows;  // of each but the last
    };

    bands bands_for(const cell_box& box) const {
        const int64_t cells = int64_t{box.rows()} * box.cols();
        const int32_t workers = workers_ > 0 ? workers_ : workers_for(cells, cells_per_worker);
        const int32_t most = (box.rows() + fewest_rows_per_band - 1) / fewest_rows_per_band;
        const int32_t fewest = (box.rows() + most_rows_per_band - 1) / most_rows_per_band;
        const int32_t wanted =
            std::clamp(workers == 1 ? 1 : workers * bands_per_worker, fewest, most);
        const int32_t rows = (box.rows() + wanted - 1) / wanted;
        return {workers, (box.rows() + rows - 1) / rows, rows};
    }

    // Runs band(first, last, task, worker) over the box's rows, in the bands of `split`.
    template <class Band>
    static void for_bands(const cell_box& box, const bands& split, const Band& band) {
        run_parallel(split.count, split.workers, [&](int32_t task, int32_t worker) {
            const int32_t first = box.row_begin + task * split.rows;
            band(first, std::min(first + split.rows, box.row_end), task, worker);
        });
    }

    // Each on a cache line of its own: the bands of neighbouring workers write them at once.
    struct alignas(64) band_findings {
        depth_findings found;
    };

    static float largest_before_sources(const std::vector<band_findings>& found) {
        float most = 0.0f;
        for (const band_findings& part : found) most = larger(most, part.found.largest);
        return most;
    }

    inertial_grids g_;
    int32_t workers_;
    timed_record* record_;
    row_passes passes_ = passes_for_this_processor();
    std::vector<float> qx_[2];
    std::vector<float> qy_[2];
    std::vector<float> share_;
    std::vector<std::vector<float>> south_;     // per worker: the faces south of its band
    std::vector<std::vector<float>> own_rows_;  // per worker: a row with its sources added
    std::vector<band_findings> found_;          // per band of the depth section, kept between steps
    std::vector<float> edges_[4];
    float largest_ = 0.0f;
    cell_box wet_{};
    cell_box reach_{};
};

}  // namespace

std::unique_ptr<inertial_backend> make_inertial_cpu_backend(inertial_grids grids, int32_t workers,
                                                            timed_record* record) {
    return std::make_unique<inertial_cpu_backend>(std::move(grids), workers, record);
}

}  // namespace inundra
