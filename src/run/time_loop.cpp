#include "run/time_loop.h"

#include <algorithm>

namespace inundra {

std::string snapshot_name(int64_t step_index) {
    // 64-bit, so labels past 2^31 keep growing instead of wrapping.
    return "h_" + std::to_string(step_index * label_per_step);
}

int64_t steps_between_checks(int64_t cells, int32_t steps_per_pass) {
    int64_t steps = std::max<int64_t>(1, cell_updates_between_checks / std::max<int64_t>(cells, 1));
    // Whole passes of the backend, which may take several steps at a time.
    if (steps > steps_per_pass) steps -= steps % steps_per_pass;
    return steps;
}

void advance_with_snapshots(depth_backend& backend, snapshot_writer& snapshots,
                            const output_folder& folder, int32_t num_steps,
                            int64_t snapshot_interval, const std::function<void()>& check_interrupt,
                            progress_line& progress, step_record* record, gauge_csv* gauges) {
    int64_t batch = steps_between_checks(int64_t{snapshots.ncols()} * snapshots.nrows(),
                                         backend.steps_per_pass());
    if (record != nullptr) batch = std::min(batch, record->most_steps_per_batch());
    // However the loop is left (Ctrl-C, an error), the snapshots handed over are written.
    struct written_on_every_way_out {
        snapshot_writer& snapshots;
        ~written_on_every_way_out() { snapshots.wait(); }
    } written{snapshots};
    int64_t steps_done = 0;
    int64_t files_written = 0;
    // Steps go to the backend in batches that end on a snapshot step (indices 0, 50, 100, ...)
    // at the latest, so a backend may take a whole batch without returning to the host.
    auto advance_to = [&](int64_t target) {
        while (steps_done < target) {
            const int64_t steps = std::min(batch, target - steps_done);
            if (record != nullptr) record->begin_batch(steps_done, steps);
            backend.advance_steps(steps);
            if (gauges != nullptr) gauges->append(*record);
            steps_done += steps;
            check_interrupt();
            progress.update(steps_done, files_written);
        }
    };
    auto write_snapshot = [&] {
        snapshots.write(backend.depth(), backend.possibly_wet(), folder,
                        snapshot_name(steps_done - 1));
        ++files_written;
        check_interrupt();
        progress.update(steps_done, files_written);
    };
    if (num_steps > 0 && snapshot_interval > 0) {
        advance_to(1);
        write_snapshot();
        while (snapshot_interval <= num_steps - steps_done) {
            advance_to(steps_done + snapshot_interval);
            write_snapshot();
        }
    }
    advance_to(std::max<int64_t>(num_steps, steps_done));
    snapshots.finish();
}

}  // namespace inundra
