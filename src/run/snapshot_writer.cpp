#include "run/snapshot_writer.h"

#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "parallel/parallel_tasks.h"

namespace inundra {

snapshot_writer::snapshot_writer(grid_output& output) : output_(output) {
    try {
        thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {  // no thread to be had: write at once
        return;
    } catch (const std::bad_alloc&) {  // nor memory for its state
        return;
    }
    // Its thread-local state taken before the run touches its output (prepare_this_thread).
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [&] { return started_; });
}

snapshot_writer::~snapshot_writer() {
    if (!thread_.joinable()) return;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_until_idle(lock);
        closing_ = true;
    }
    handed_over_.notify_one();
    thread_.join();
}

void snapshot_writer::wait_until_idle(std::unique_lock<std::mutex>& lock) {
    written_.wait(lock, [&] { return !pending_; });
}

void snapshot_writer::wait() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    wait_until_idle(lock);
}

void snapshot_writer::finish() {
    help_while_written();
    std::unique_lock<std::mutex> lock(mutex_);
    wait_until_idle(lock);
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

bool snapshot_writer::writing_one() {
    if (!thread_.joinable()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_;
}

void snapshot_writer::help_while_written() {
    {
        // A binary grid, or text of one block, has nothing to share.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pending_ || output_.workers_for(window_) <= 1) return;
    }
    // The steps wait for this snapshot: their cores format its text meanwhile.
    const int32_t workers = cpu_worker_count();
    run_parallel(workers, workers, [&](int32_t, int32_t) { output_.help_format(); });
}

void snapshot_writer::write(const float* depth, const cell_box& possibly_wet,
                            const output_folder& folder, const std::string& name) {
    const int64_t ncols = output_.ncols();
    const grid_window in_place = window_of(depth, output_.ncols(), possibly_wet);
    if (writing_one() && output_.writes_two_at_once()) {
        // The thread is still at the one before: this one is written here meanwhile, on the
        // steps' cores, and put in place once that one is, so that files appear in order. The
        // depth stays as it is until then.
        write_beside(in_place, folder, name);
        return;
    }
    finish();
    if (!thread_.joinable()) {
        output_.write(in_place, folder, name);
        return;
    }
    const std::size_t cells = possibly_wet.empty()
                                  ? 0
                                  : static_cast<std::size_t>(possibly_wet.rows()) *
                                        static_cast<std::size_t>(possibly_wet.cols());
    try {
        copy_.resize(cells);
    } catch (const std::bad_alloc&) {  // no room for a copy: this one is written at once
        output_.write(in_place, folder, name);
        return;
    }
    for (int32_t row = 0; row < possibly_wet.rows(); ++row) {
        const float* from = in_place.cells + int64_t{row} * ncols;
        std::copy(from, from + possibly_wet.cols(),
                  copy_.begin() + static_cast<std::ptrdiff_t>(row) * possibly_wet.cols());
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        window_ = {copy_.data(), possibly_wet.cols(), possibly_wet};
        // The writer has cores of its own while it writes, and the steps take that many fewer
        // from now on: only those it uses, or a binary grid would idle cores the steps could
        // use. Taken here, or the next steps could start on every core before the writer takes
        // its own, and the threads would outnumber the cores.
        own_cores_.emplace(output_.workers_for(window_), worker_reservation::for_another_thread{});
        folder_ = &folder;
        name_ = name;
        pending_ = true;
    }
    handed_over_.notify_one();
}

namespace {

bool is_file_error(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::runtime_error&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

void snapshot_writer::write_beside(const grid_window& in_place, const output_folder& folder,
                                   const std::string& name) {
    bool before_failed = false;
    std::exception_ptr own;
    try {
        output_.write(in_place, folder, name, [this, &before_failed] {
            try {
                finish();
            } catch (...) {
                before_failed = true;
                throw;
            }
        });
        return;
    } catch (...) {
        own = std::current_exception();
    }
    std::exception_ptr before = before_failed ? own : nullptr;
    if (!before_failed) {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_until_idle(lock);
        before = std::exchange(error_, nullptr);
    }
    // The error of the file before is the first to tell, whatever this one met.
    if (before && !is_file_error(before)) std::rethrow_exception(before);
    if (!before && !is_file_error(own)) std::rethrow_exception(own);
    // Either file may have failed for the room the other took on a disk or quota nearly full:
    // both are written once more one at a time, as without the second, so that the same files
    // are kept and the error names the first file that does not fit.
    if (before) output_.write(window_, *folder_, name_);
    output_.write(in_place, folder, name);
}

void snapshot_writer::serve() {
    prepare_this_thread();
    std::unique_lock<std::mutex> lock(mutex_);
    started_ = true;
    written_.notify_all();
    for (;;) {
        handed_over_.wait(lock, [&] { return pending_ || closing_; });
        if (!pending_) return;
        lock.unlock();
        std::exception_ptr error;
        try {
            own_cores_->work_here();
            output_.write(window_, *folder_, name_);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        own_cores_.reset();
        error_ = error;
        pending_ = false;
        written_.notify_all();
    }
}

}  // namespace inundra
