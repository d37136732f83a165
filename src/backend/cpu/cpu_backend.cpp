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
#include "backend/cpu/record_rows.h"
#include "backend/cpu/wet_region.h"
#include "backend/depth_backend.h"
#include "parallel/parallel_tasks.h"
#include "record/pass_maps.h"
#include "rule/diffusion_rule.h"

namespace inundra {
namespace {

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
            const std::size_t kept = kept_rows_floats(ncols);
            try {
                kept_rows_.buffers(workers, kept);
            } catch (const std::bad_alloc&) {
                throw allocation_error("memory", "the workers' rows of maxima",
                                       static_cast<uint64_t>(workers) * kept * sizeof(float));
            }
        }
        if (record_ != nullptr && record_->has_maps()) {
            rising_rows_.assign(static_cast<std::size_t>(nrows), 0);
            wet_rows_ = wet_rows_of(current_.data(), ncols, nrows, record_->threshold());
            wet_rows_after_.assign(static_cast<std::size_t>(nrows), 0);
        }
        wet_ = water_within(cell_box{0, nrows, 0, ncols});
        written_current_ = wet_;
    }

    void advance_steps(int64_t steps) override {
        // A step is a function of the depths alone: once a pass of k steps gave back its own
        // input, every k steps do, and only the remainder changes anything.
        if (cycle_ > 0) steps %= cycle_;
        if (spells_closed_) {
            reopen_wet_spells(*record_, steps_done_, current_.data());
            spells_closed_ = false;
        }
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
                              std::in_place, *record_, window, steps_before + done,
                              record_->has_maps()
                                  ? kept_rows_.buffers(cpu_worker_count(), kept_rows_floats(ncols_))
                                  : nullptr,
                              rising_rows_.data(), wet_rows_.data(), wet_rows_after_.data())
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

    void finish_record() override {
        if (record_ == nullptr || !record_->has_maps() || spells_closed_) return;
        finish_record_rows(*record_, rising_rows_, current_.data(), steps_done_);
        spells_closed_ = true;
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
    cpu_scratch kept_rows_;       // each worker's rows that the kernels keep the maps' part in
    bool spells_closed_ = false;  // by finish_record (pass_maps.h), until the next step
    std::vector<uint8_t> rising_rows_;  // pass_keeping's, kept from pass to pass
    std::vector<uint8_t> wet_rows_;     // the same
    std::vector<uint8_t> wet_rows_after_;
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
