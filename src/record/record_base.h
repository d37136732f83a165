// What the flood records of both models share (step_record.h counts steps, timed_record.h
// seconds): the plan, the grid's size, each cell's deepest depth and the gauges by row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "backend/grid_memory.h"
#include "record/gauge_rows.h"

namespace inundra {

// What a run records: the maps (with the threshold above which a cell counts as wet) and the
// gauges, whose depths are taken after every step index that is a multiple of gauge_interval.
struct record_plan {
    bool maps = false;
    float threshold = 0.0f;
    std::vector<gauge_cell> gauges;
    int64_t gauge_interval = 1;
};

class record_base {
   public:
    bool has_maps() const { return !max_depth_.empty(); }
    float threshold() const { return threshold_; }
    int32_t ncols() const { return ncols_; }
    int32_t nrows() const { return nrows_; }
    // Per cell over the steps so far, the deepest depth (+0.0 at first).
    std::vector<float>& max_depth() { return max_depth_; }
    const std::vector<gauge_cell>& gauges() const { return gauge_rows_.gauges(); }
    int64_t gauge_interval() const { return gauge_interval_; }

   protected:
    // Allocates max_depth where the plan asks for maps; allocation_error naming it when it
    // does not fit.
    record_base(const record_plan& plan, int32_t ncols, int32_t nrows)
        : ncols_(ncols),
          nrows_(nrows),
          threshold_(plan.threshold),
          gauge_rows_(plan.gauges, nrows),
          gauge_interval_(std::max<int64_t>(1, plan.gauge_interval)) {
        if (plan.maps) max_depth_ = allocate_grid_of("the map max_depth", ncols, nrows, 0.0f);
    }

    // A table of `rows` rows of a depth per gauge, +0.0; allocation_error naming it when it does
    // not fit (config.json may place tens of thousands of gauges).
    std::vector<float> gauge_table(int64_t rows) const {
        const std::size_t values = static_cast<std::size_t>(rows) * gauges().size();
        try {
            return std::vector<float>(values, 0.0f);
        } catch (const std::bad_alloc&) {
            throw allocation_error("memory", "the gauges' table", values * sizeof(float),
                                   " (" + std::to_string(rows) + " rows of " +
                                       std::to_string(gauges().size()) + " gauges)");
        }
    }

    int32_t ncols_;
    int32_t nrows_;
    float threshold_;
    std::vector<float> max_depth_;
    gauge_rows gauge_rows_;
    int64_t gauge_interval_;
};

}  // namespace inundra
