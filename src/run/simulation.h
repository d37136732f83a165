// A model's run as the run sequence (run_case.cpp) drives it: made once from the config, when
// its inputs are read and its memory allocated, then run into the emptied output folder. The
// sequence never asks which model it drives.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "run/case_config.h"
#include "run/console.h"
#include "run/device_selection.h"
#include "run/flood_outputs.h"
#include "run/grid_output.h"
#include "run/inertial_flood_outputs.h"
#include "run/inertial_inputs.h"
#include "run/output_folder.h"

namespace inundra {

class simulation {
   public:
    virtual ~simulation() = default;
    // Steps to the end, writing every output into `folder`; the backend is gone on return.
    virtual void run(const output_folder& folder, console& io,
                     const std::function<void()>& check_interrupt) = 0;
};

// The diffusion model of one seeded cell on an ncols x nrows grid, recording `flood` after
// every step.
std::unique_ptr<simulation> make_diffusion_simulation(const case_config& config,
                                                      device_choice choice, int32_t ncols,
                                                      int32_t nrows, grid_output& output,
                                                      flood_outputs flood);

// The local-inertial model of the case's inputs.
std::unique_ptr<simulation> make_inertial_simulation(const case_config& config,
                                                     device_choice choice, inertial_inputs inputs,
                                                     grid_output& output, float outside_value,
                                                     inertial_flood_outputs flood);

}  // namespace inundra
