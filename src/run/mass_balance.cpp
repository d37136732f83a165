/*
 * Turns the running water volumes into one comma-separated text row.
 */
#include "run/mass_balance.h"

namespace inundra {

// Fields follow the column order of mass_balance_header; the last is computed here, so `stored`
// must be current.
std::string mass_balance_row(double time_s, double dt_s, const water_volumes& volumes) {
    return shortest_text(time_s) + "," + shortest_text(dt_s) + "," + shortest_text(volumes.stored) +
           "," + shortest_text(volumes.sources_in) + "," + shortest_text(volumes.rain_in) + "," +
           shortest_text(volumes.boundary_in) + "," + shortest_text(volumes.boundary_out) + "," +
           shortest_text(volumes.error()) + "\n";
}

}  // namespace inundra
