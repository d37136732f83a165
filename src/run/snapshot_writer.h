// Snapshots written on a thread of their own while the steps go on. The depths are copied, only
// where they may be wet, into a grid of the writer's own, so that the next steps need not wait
// for the file. While it writes one, the next may be written on the caller's thread.
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "grid/asc_writer.h"
#include "parallel/parallel_tasks.h"
#include "run/grid_output.h"
#include "run/output_folder.h"

namespace inundra {

class snapshot_writer {
   public:
    // Starts the writing thread; where the system gives none, snapshots are written at once.
    explicit snapshot_writer(grid_output& output);
    // Waits for the snapshot being written: a run that stops still leaves whole files.
    ~snapshot_writer();
    snapshot_writer(const snapshot_writer&) = delete;
    snapshot_writer& operator=(const snapshot_writer&) = delete;

    // Waits for the snapshot before, and raises the error its writing met, then hands this one
    // over: `depth` (an ncols x nrows grid, +0.0 outside `possibly_wet`) may change as soon as
    // this returns.
    void write(const float* depth, const cell_box& possibly_wet, const output_folder& folder,
               const std::string& name);
    // Waits for the last snapshot, and raises the error its writing met.
    void finish();
    // Waits for the last snapshot, raising nothing: for ways out that carry an error already.
    void wait() noexcept;

    // The shape of the grids it writes.
    int32_t ncols() const { return output_.ncols(); }
    int32_t nrows() const { return output_.nrows(); }

   private:
    void serve();
    // Whether the thread has a snapshot to write.
    bool writing_one();
    // Helps the writing thread with the snapshot it writes, if any.
    void help_while_written();
    // Writes this snapshot here while the thread writes the one before, and puts it in place
    // after that one.
    void write_beside(const grid_window& in_place, const output_folder& folder,
                      const std::string& name);
    void wait_until_idle(std::unique_lock<std::mutex>& lock);

    grid_output& output_;
    std::vector<float> copy_;  // the wet box of the snapshot being written, row by row
    std::mutex mutex_;
    std::condition_variable handed_over_;
    std::condition_variable written_;
    bool pending_ = false;  // a snapshot waits to be written or is being written
    bool closing_ = false;
    bool started_ = false;  // the thread has its thread-local state
    grid_window window_{};
    const output_folder* folder_ = nullptr;
    std::string name_;
    std::optional<worker_reservation> own_cores_;  // from the hand-over to the end of the write
    std::exception_ptr error_;
    std::thread thread_;  // last: started once everything it uses is there
};

}  // namespace inundra
