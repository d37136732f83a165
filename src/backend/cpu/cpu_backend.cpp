// The depth backend that runs on the CPU when no CUDA device is usable. It steps only the part
// of the grid that water can reach (wet_region.h), which gives the bits of whole-grid steps, and
// none at all once the depths repeat (a grid dry, or held at its subnormal floor).
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "backend/cpu/cpu_stepper.h"
#include "backend/cpu/wet_region.h"
#include "backend/depth_backend.h"
#include "parallel/parallel_tasks.h"
#include "rule/diffusion_rule.h"

namespace inundra {
namespace {

// Rows of one band whose steps a pass is still taking: a row's first step of the pass comes
// after the row one band-row below it had its first, its last after the row above had its last,
// and step t of a pass works on rows t and t + 1 above its newest source rows, so at most
// most_steps_per_pass + 1 rows of a worker's band are between their first and last step.
constexpr int32_t rows_in_pass = most_steps_per_pass + 2;

// Hands the rows of a window's pass to the step record in the grid's own numbering, with the
// maxima of each row over the pass kept in its worker's own rows (`maxima`: rows_in_pass rows of
// the window's width for each worker), which stay in cache.
class record_rows final : public row_watcher {
   public:
    record_rows(step_record& record, const cell_box& window, int64_t steps_before,
                int32_t pass_steps, float* const* maxima)
        : record_(record),
          window_(window),
          steps_before_(steps_before),
          pass_steps_(pass_steps),
          maxima_(maxima) {}
    void row_made(int64_t step, int32_t row, const float* depths, int32_t worker) const override {
        step_record::row_maxima pass;
        if (maxima_ != nullptr) {
            pass.maxima = maxima_[worker] + int64_t{row % rows_in_pass} * window_.cols();
            pass.first = step == 1;
            pass.last = step == pass_steps_;
        }
        record_.record_row(steps_before_ + step, window_.row_begin + row, window_.col_begin, depths,
                           window_.cols(), pass);
    }

   private:
    step_record& record_;
    cell_box window_;
    int64_t steps_before_;
    int32_t pass_steps_;
    float* const* maxima_;
};

class cpu_backend final : public depth_backend {
   public:
    cpu_backend(std::vector<float> h, int32_t ncols, int32_t nrows, step_record* record)
        : ncols_(ncols),
          nrows_(nrows),
          record_(record),
          current_(std::move(h)),
          next_(allocate_grid("the second depth grid", ncols, nrows)) {
        const int32_t workers = cpu_worker_count();
        const std::size_t floats = most_scratch_floats(ncols, nrows);
        try {
            scratch_.buffers(workers, floats);
        } catch (const std::bad_alloc&) {
            throw allocation_error("memory", "the workers' scratch rows",
                                   static_cast<uint64_t>(workers) * floats * sizeof(float));
        }
        if (record_ != nullptr && record_->has_maps()) {
            const std::size_t maxima = static_cast<std::size_t>(rows_in_pass) * ncols;
            try {
                pass_maxima_.buffers(workers, maxima);
            } catch (const std::bad_alloc&) {
                throw allocation_error("memory", "the workers' rows of maxima",
                                       static_cast<uint64_t>(workers) * maxima * sizeof(float));
            }
        }
        wet_ = water_within(cell_box{0, nrows, 0, ncols});
        written_current_ = wet_;
    }

    void advance_steps(int64_t steps) override {
        // A step is a function of the depths alone: once a pass of k steps gave back its own
        // input, every k steps do, and only the remainder changes anything.
        if (cycle_ > 0) steps %= cycle_;
        // The steps left out below change no cell, and a record's cells start as they leave them.
        const int64_t steps_before = steps_done_;
        steps_done_ += steps;
        for (int64_t done = 0; done < steps;) {
            if (wet_.empty()) return;  // all +0.0, which every step keeps
            int32_t pass_steps =
                static_cast<int32_t>(std::min<int64_t>(steps - done, most_steps_per_pass));
            cell_box window = reach_of(pass_steps);
            cpu_plan plan = default_cpu_plan(window.cols(), window.rows());
            if (plan.steps_per_pass < pass_steps) {
                pass_steps = plan.steps_per_pass;
                window = reach_of(pass_steps);
                plan = default_cpu_plan(window.cols(), window.rows());
            }
            plan.steps_per_pass = pass_steps;  // one pass, so the result lands in next_

            // Cells of next_ outside the window must be +0.0 like those of current_.
            clear_outside(next_.data(), ncols_, written_next_, window);
            const int64_t offset = int64_t{window.row_begin} * ncols_ + window.col_begin;
            const std::optional<record_rows> watcher =
                record_ ? std::optional<record_rows>(
                              std::in_place, *record_, window, steps_before + done, pass_steps,
                              record_->has_maps()
                                  ? pass_maxima_.buffers(cpu_worker_count(),
                                                         static_cast<std::size_t>(rows_in_pass) *
                                                             static_cast<std::size_t>(ncols_))
                                  : nullptr)
                        : std::nullopt;
            cell_box found;
            cpu_advance_window(current_.data() + offset, next_.data() + offset, window.cols(),
                               window.rows(), ncols_, pass_steps, plan, scratch_,
                               watcher ? &*watcher : nullptr, &found);
            current_.swap(next_);
            written_next_ = written_current_;
            written_current_ = window;
            const cell_box wet_before = wet_;
            wet_ = found.empty()
                       ? found
                       : cell_box{
                             found.row_begin + window.row_begin, found.row_end + window.row_begin,
                             found.col_begin + window.col_begin, found.col_end + window.col_begin};
            done += pass_steps;
            steps_taken_ += pass_steps;
            // A record counts every step, the repeated ones too: it keeps them all.
            if (record_ == nullptr && steps_taken_ >= next_repeat_check_ && wet_ == wet_before) {
                // Checked at doubling step counts, so the comparisons cost a few passes in all
                // and a repeat is found within twice the steps it took to appear.
                next_repeat_check_ = 2 * steps_taken_;
                if (same_depths(window)) {
                    cycle_ = pass_steps;
                    steps = done + (steps - done) % cycle_;
                }
            }
        }
    }

    const float* depth() override { return current_.data(); }
    cell_box possibly_wet() const override { return written_current_; }
    int32_t steps_per_pass() const override { return most_steps_per_pass; }

   private:
    static_assert(dry_cells_stay_dry, "the wet region holds every cell that is not +0.0");

    // The cells of `box` that may hold water.
    cell_box water_within(const cell_box& box) const {
        return occupied_box(current_.data(), ncols_, box);
    }

    // Whether both buffers hold the same bits in `box`, outside which both are +0.0.
    bool same_depths(const cell_box& box) const {
        for (int32_t row = box.row_begin; row < box.row_end; ++row) {
            const int64_t first = int64_t{row} * ncols_ + box.col_begin;
            if (std::memcmp(current_.data() + first, next_.data() + first,
                            static_cast<std::size_t>(box.cols()) * sizeof(float)) != 0)
                return false;
        }
        return true;
    }

    // Every cell that `steps` steps can change.
    cell_box reach_of(int32_t steps) const {
        return grown(wet_, steps * neighbour_reach, ncols_, nrows_);
    }

    int32_t ncols_;
    int32_t nrows_;
    step_record* record_;
    int64_t steps_done_ = 0;
    std::vector<float> current_;  // the depths after the last finished step
    std::vector<float> next_;
    cell_box wet_;              // every cell of current_ that is not +0.0 lies in it
    cell_box written_current_;  // cells of each buffer that may not be +0.0
    cell_box written_next_;
    cpu_scratch scratch_;
    cpu_scratch pass_maxima_;  // each worker's rows_in_pass rows of maxima (record_rows)
    int64_t steps_taken_ = 0;
    int64_t next_repeat_check_ = 64;
    int32_t cycle_ = 0;  // steps after which the depths come back, once known; 0 until then
};

}  // namespace

std::unique_ptr<depth_backend> make_cpu_backend(std::vector<float> h, int32_t ncols, int32_t nrows,
                                                step_record* record) {
    return std::make_unique<cpu_backend>(std::move(h), ncols, nrows, record);
}

}  // namespace inundra
