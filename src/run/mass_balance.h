// The inertial model's mass balance, mass_balance.csv: cumulative volumes in cubic metres at each
// output time, every sum taken in a fixed order so that every backend writes the same bytes.
#pragma once

#include <string>

#include "grid/number_format.h"

namespace inundra {

inline const std::string mass_balance_header =
    "time_s,dt_s,stored_m3,sources_in_m3,rain_in_m3,boundary_in_m3,boundary_out_m3,error_m3\n";

struct water_volumes {
    double initial = 0;  // stored at t = 0
    double stored = 0;
    double sources_in = 0;
    double rain_in = 0;
    double boundary_in = 0;
    double boundary_out = 0;

    // What is stored less what the inputs and outputs say should be.
    double error() const {
        return stored - (initial + sources_in + rain_in + boundary_in - boundary_out);
    }
};

// One line of the file, with its line end.
std::string mass_balance_row(double time_s, double dt_s, const water_volumes& volumes);

}  // namespace inundra
