// The inertial model's flood maps and gauges: made, checked and allocated with the rest of the
// run before `output` is touched, kept by its backend after every step (record/timed_record.h)
// as its time loop (inertial_time_loop.cpp) begins them; the maps are written at the end, the
// gauges as their table fills (gauge_csv.h). The diffusion model's are flood_outputs.h.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/inertial_backend.h"
#include "grid/asc_header.h"
#include "platform/files.h"
#include "record/timed_record.h"
#include "run/case_config.h"
#include "run/gauge_csv.h"
#include "run/grid_output.h"
#include "run/output_folder.h"

namespace inundra {

class inertial_flood_outputs {
   public:
    // What `config` asks for; the errors of gauge_cells() for its gauges, and the same for a
    // gauge on a cell outside the domain `grids` holds.
    inertial_flood_outputs(const case_config& config, const asc_header& dem,
                           const std::string& dem_path, const std::string& config_path,
                           const platform::interrupt_check& on_interrupt,
                           const inertial_grids& grids);

    // What the backend keeps after every step; null when the run records nothing.
    timed_record* record() { return record_ ? &*record_ : nullptr; }

    // Opens gauges.csv where there are gauges; close() before `folder` goes, since the file
    // writes through its handle: an unfinished table's temporary goes with it.
    void open(const output_folder& folder);
    void close() { gauges_.reset(); }
    // After a step: hands the table on when it is full (or, with `all`, whatever it holds).
    void after_step(inertial_backend& backend, bool all = false);
    // After the last step: the maps, beside h_final in `depth_output`'s form with the cells
    // outside the domain as `outside_value`; then gauges.csv put into place.
    void finish(inertial_backend& backend, grid_output& depth_output, const output_folder& folder,
                const std::vector<uint8_t>& domain, float outside_value);

   private:
    std::optional<timed_record> record_;
    std::optional<grid_output> time_output_;
    std::vector<float> grid_;  // a map as the grid writers take it
    std::vector<std::string> gauge_names_;
    std::unique_ptr<gauge_csv> gauges_;  // from open() on
};

}  // namespace inundra
