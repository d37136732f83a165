// Advancing the depth with snapshots after steps 1, 51, 101, ... (or at another interval).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "backend/depth_backend.h"
#include "record/step_record.h"
#include "run/gauge_csv.h"
#include "run/output_folder.h"
#include "run/progress_line.h"
#include "run/snapshot_writer.h"

namespace inundra {

constexpr int64_t label_per_step = 10;
// Cell updates between two calls of the interrupt check: a few tens of milliseconds on this
// code's fast paths, well under a second on its slowest.
constexpr int64_t cell_updates_between_checks = int64_t{1} << 27;

// "h_<label>" for the snapshot after step index `step_index` (0 for the first step); the
// grid's files are named from it ("h_500.asc").
std::string snapshot_name(int64_t step_index);

// How many steps to take before the next interrupt check on a grid of `cells` cells, for a
// backend that takes `steps_per_pass` steps at a time (depth_backend::steps_per_pass).
int64_t steps_between_checks(int64_t cells, int32_t steps_per_pass);

// Takes `num_steps` steps (none when it is 0 or negative) and writes a snapshot through
// `snapshots` after every step index that is a multiple of `snapshot_interval` (none when it is
// 0), all of them written when it returns; the final depth is then backend.depth().
// `check_interrupt` is called between batches of steps and throws to stop the run; every file
// written by then is whole.
// `progress` is told the steps and files done after every batch and snapshot.
// `record`, where given (the one the backend was made with), is told of every batch before it
// is taken, and `gauges` given its gauge rows after.
void advance_with_snapshots(depth_backend& backend, snapshot_writer& snapshots,
                            const output_folder& folder, int32_t num_steps,
                            int64_t snapshot_interval, const std::function<void()>& check_interrupt,
                            progress_line& progress, step_record* record = nullptr,
                            gauge_csv* gauges = nullptr);

}  // namespace inundra
