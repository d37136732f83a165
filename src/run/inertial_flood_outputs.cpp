/*
 * Carries the inertial run's flood maps and gauge series from set-up to their files. The
 * constructor builds the record and the buffer for the maps, open() starts the gauge file,
 * after_step() empties the gauge table into it, and finish() writes the remaining rows and then
 * the maps. record_ stays empty when the case asks for neither, and the later calls then have
 * nothing to do.
 */
#include "run/inertial_flood_outputs.h"

#include <stdexcept>

#include "grid/grid_window.h"
#include "record/record_cell.h"
#include "run/flood_outputs.h"

namespace inundra {

inertial_flood_outputs::inertial_flood_outputs(const case_config& config, const asc_header& dem,
                                               const std::string& dem_path,
                                               const std::string& config_path,
                                               const platform::interrupt_check& on_interrupt,
                                               const inertial_grids& grids) {
    const record_config& asked = config.record;
    if (!asked.threshold && asked.gauges.empty()) return;
    const record_plan plan = record_plan_for_case(config, dem, dem_path, config_path, on_interrupt);
    // The domain also leaves out NaN cells under a NaN NODATA_value, which no number equals.
    for (std::size_t g = 0; g < plan.gauges.size(); ++g) {
        // Gauges of the plan and of the config share their order, so index g also finds the name
        // for the message.
        const gauge_cell cell = plan.gauges[g];
        if (!grids.domain[static_cast<std::size_t>(int64_t{cell.row} * grids.ncols + cell.col)])
            throw std::invalid_argument(config_path + ": gauge \"" + asked.gauges[g].name +
                                        "\" lies on a NODATA cell of " + dem_path + " (row " +
                                        std::to_string(cell.row) + ", col " +
                                        std::to_string(cell.col) + ")");
    }
    for (const gauge_config& gauge : asked.gauges) gauge_names_.push_back(gauge.name);
    // Reached once all gauges have passed, so a refused gauge costs no allocation for the record.
    record_.emplace(plan, dem.ncols, dem.nrows);
    if (plan.maps) {
        time_output_.emplace(step_output_for_case(config, dem, dem_path, on_interrupt));
        grid_ = allocate_grid("the maps' output grid", dem.ncols, dem.nrows);
    }
}

void inertial_flood_outputs::open(const output_folder& folder) {
    if (!gauge_names_.empty()) gauges_ = std::make_unique<gauge_csv>(gauge_names_, folder, true);
}

void inertial_flood_outputs::after_step(inertial_backend& backend, bool all) {
    // record_ can be dereferenced here: gauges_ exists only with gauge names, and the constructor
    // fills record_ right after those.
    if (!gauges_ || !(record_->table_full() || (all && record_->rows() > 0))) return;
    // The backend has to complete the rows before they are appended, and the table is cleared
    // last, so that no row is written twice or lost.
    backend.finish_gauge_rows();
    gauges_->append(*record_);
    record_->clear_table();
}

void inertial_flood_outputs::finish(inertial_backend& backend, grid_output& depth_output,
                                    const output_folder& folder, const std::vector<uint8_t>& domain,
                                    float outside_value) {
    if (!record_) return;
    // Hands on the rows of a table that is only partly full.
    after_step(backend, true);
    if (record_->has_maps()) {
        // Has to come before the record's maps are read below.
        backend.finish_record();
        const int32_t ncols = record_->ncols(), nrows = record_->nrows();
        const std::vector<float>& deepest = record_->max_depth();
        for (std::size_t cell = 0; cell < grid_.size(); ++cell)
            grid_[cell] = domain[cell] ? deepest[cell] : outside_value;
        depth_output.write(whole_grid_window(grid_.data(), ncols, nrows), folder, "max_depth");
        // Times hold no value but where the cell was wet once; each is the float nearest it.
        const std::vector<double>& arrival = record_->arrival_time();
        // The arrival time decides for all three maps which cells have a value, so they agree on
        // the cells marked no_step_value. They share grid_ as their buffer, so one map must be
        // written before the next is filled.
        const auto write_times = [&](const std::vector<double>& times, const std::string& name) {
            for (std::size_t cell = 0; cell < grid_.size(); ++cell)
                grid_[cell] =
                    arrival[cell] == no_time ? no_step_value : static_cast<float>(times[cell]);
            time_output_->write(whole_grid_window(grid_.data(), ncols, nrows), folder, name);
        };
        write_times(record_->max_depth_time(), "max_depth_time");
        write_times(arrival, "arrival_time");
        write_times(record_->wet_seconds(), "wet_seconds");
    }
    if (gauges_) gauges_->finish();
}

}  // namespace inundra
