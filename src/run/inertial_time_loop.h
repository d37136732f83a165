// The inertial model's time loop: adaptive steps (alpha dx / sqrt(g h_max)) shortened to land on
// every output time, the step's sources, rain and edge levels made once on the host for any
// backend, the depth grids and mass_balance.csv at the output times.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "backend/inertial_backend.h"
#include "run/grid_output.h"
#include "run/inertial_flood_outputs.h"
#include "run/inertial_inputs.h"
#include "run/mass_balance.h"
#include "run/output_folder.h"

namespace inundra {

// t = k * interval for k = 1, 2, ... while t <= duration; none for an interval of 0.
std::vector<double> output_times(double duration_s, double interval_s);

// "h_" + the shortest fixed-notation text of t + "s": "h_3600s", "h_0.5s".
std::string output_time_name(double t);

// The step from t of (at most) dt_s: its floats, sources, rain, edges and the cells that gain.
inertial_step make_inertial_step(const inertial_settings& settings, const inertial_inputs& inputs,
                                 double t, double dt_s);

// The longest stable step with the largest depth `h_max` in the domain: C dx / sqrt(g h), with C
// the smaller of alpha and sqrt(theta / 2), h also counting the depth at inflowing edges and
// what a source adds in the step.
double stable_time_step(const inertial_settings& settings, const inertial_inputs& inputs,
                        float h_max, double t);

// Total depth of the domain's cells in a fixed order (row by row), in double.
double summed_depth(const float* h, const inertial_grids& grids);

struct inertial_loop_io {
    grid_output& output;
    const output_folder& folder;
    float outside_value;  // written for cells outside the domain
    std::function<void()> check_interrupt;
    std::function<void(double t)> progress;  // simulated seconds done
    // ncols x nrows, allocated before `output` is touched: the depths as they are written.
    std::vector<float>& written;
    // Told of every step, where the run records maps or gauges (the record the backend was made
    // with).
    inertial_flood_outputs* flood = nullptr;
};

// Runs the whole simulated time, writing the outputs as it goes.
void run_inertial_time_loop(inertial_backend& backend, const inertial_settings& settings,
                            const inertial_inputs& inputs, inertial_loop_io& io);

}  // namespace inundra
