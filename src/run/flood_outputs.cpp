/*
 * Turns the recording part of a case's configuration into a step record, and writes that record
 * out as grids when the run ends. The constructor places the gauges and allocates the record, the
 * backend fills it through the pointer from record(), and write_maps() reads it after the last
 * step. A case with neither a threshold nor gauges leaves the members empty, which write_maps()
 * takes as nothing to do.
 */
#include "run/flood_outputs.h"

#include <algorithm>
#include <cstdint>

#include "grid/grid_window.h"
#include "record/record_cell.h"
#include "run/gauge_cells.h"

namespace inundra {

record_plan record_plan_for_case(const case_config& config, const asc_header& dem,
                                 const std::string& dem_path, const std::string& config_path,
                                 const platform::interrupt_check& on_interrupt) {
    const record_config& asked = config.record;
    record_plan plan;
    plan.maps = asked.threshold.has_value();
    // Without a threshold `maps` is false, and the 0 merely fills the field.
    plan.threshold = asked.threshold.value_or(0.0f);
    plan.gauges = gauge_cells(asked.gauges, dem, dem_path, config_path, on_interrupt);
    plan.gauge_interval = asked.gauge_interval;
    return plan;
}

flood_outputs::flood_outputs(const case_config& config, const asc_header& dem,
                             const std::string& dem_path, const std::string& config_path,
                             const platform::interrupt_check& on_interrupt) {
    const record_config& asked = config.record;
    if (!asked.threshold && asked.gauges.empty()) return;
    // The plan's interval is capped before the record is built from it: with 100 steps, 500
    // becomes 100 and 20 stays 20.
    record_plan plan = record_plan_for_case(config, dem, dem_path, config_path, on_interrupt);
    // Every interval of num_steps or more keeps step 1 alone; taken as num_steps, the record's
    // batches (4096 rows of the interval's steps) stay far inside 64 bits.
    plan.gauge_interval = std::min<int64_t>(plan.gauge_interval, std::max(1, config.num_steps));
    for (const gauge_config& gauge : asked.gauges) gauge_names_.push_back(gauge.name);
    record_.emplace(plan, dem.ncols, dem.nrows);
    // A run with gauges alone skips the step output and its grid; write_maps() tests has_maps()
    // before it touches either.
    if (plan.maps) {
        step_output_.emplace(step_output_for_case(config, dem, dem_path, on_interrupt));
        step_grid_ = allocate_grid("the maps' step counts", dem.ncols, dem.nrows);
    }
}

void flood_outputs::write_maps(depth_backend& backend, grid_output& depth_output,
                               const output_folder& folder) {
    if (!record_) return;
    backend.finish_record();
    if (record_->has_maps()) {
        const int32_t ncols = record_->ncols(), nrows = record_->nrows();
        depth_output.write(whole_grid_window(record_->max_depth().data(), ncols, nrows), folder,
                           "max_depth");
        // Step counts hold no value but where the cell was wet once.
        const std::vector<int32_t>& arrival = record_->arrival_step();
        // The step maps share step_grid_ as their buffer, so each is written before the next one
        // fills it. Arrival decides for all of them: where it is no_step the cell gets
        // no_step_value, whatever `steps` holds there.
        const auto write_steps = [&](const std::vector<int32_t>& steps, const std::string& name) {
            for (std::size_t k = 0; k < steps.size(); ++k)
                step_grid_[k] =
                    arrival[k] == no_step ? no_step_value : static_cast<float>(steps[k]);
            step_output_->write(whole_grid_window(step_grid_.data(), ncols, nrows), folder, name);
        };
        write_steps(record_->max_depth_step(), "max_depth_step");
        write_steps(arrival, "arrival_step");
        write_steps(record_->wet_steps(), "wet_steps");
    }
}

}  // namespace inundra
