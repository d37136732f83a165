// The flood maps and gauges of a run: made, checked and allocated with the rest of the run
// before `output` is touched, kept by the backend after every step (record/step_record.h) in
// batches the time loop (time_loop.h) drives; the maps are written at the end, the gauges as
// they come (gauge_csv.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backend/depth_backend.h"
#include "grid/asc_header.h"
#include "platform/files.h"
#include "record/step_record.h"
#include "run/case_config.h"
#include "run/grid_output.h"
#include "run/output_folder.h"

namespace inundra {

// What `config` asks to record, each gauge placed in the grid (the errors of gauge_cells()).
record_plan record_plan_for_case(const case_config& config, const asc_header& dem,
                                 const std::string& dem_path, const std::string& config_path,
                                 const platform::interrupt_check& on_interrupt);

class flood_outputs {
   public:
    // What `config` asks for; the errors of gauge_cells() for its gauges.
    flood_outputs(const case_config& config, const asc_header& dem, const std::string& dem_path,
                  const std::string& config_path, const platform::interrupt_check& on_interrupt);

    // What the backend keeps after every step; null when the run records nothing.
    step_record* record() { return record_ ? &*record_ : nullptr; }
    // The gauges' names, in the order of their columns.
    const std::vector<std::string>& gauge_names() const { return gauge_names_; }

    // After the last step: the maps, beside h_final in `depth_output`'s form.
    void write_maps(depth_backend& backend, grid_output& depth_output, const output_folder& folder);

   private:
    std::optional<step_record> record_;
    std::optional<grid_output> step_output_;
    std::vector<float> step_grid_;  // a map of step counts as the grid writers take it
    std::vector<std::string> gauge_names_;
};

}  // namespace inundra
