// The seam between the inertial model's time loop (run/inertial_time_loop.cpp) and what steps
// its grids: the CPU (cpu/inertial_cpu_backend.cpp) or a CUDA device
// (cuda/inertial_cuda_backend.cu). Both take the same floats and give the same bits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "grid/cell_box.h"
#include "record/timed_record.h"
#include "rule/inertial_rule.h"

namespace inundra {

// The model's grids as the run read them (run/inertial_inputs.h), ncols x nrows each.
struct inertial_grids {
    int32_t ncols = 0, nrows = 0;
    std::vector<float> z;          // bed elevations; 0 outside the domain
    std::vector<float> n_squared;  // Manning's n squared
    std::vector<uint8_t> domain;   // 1 inside, 0 for the DEM's NODATA cells
    std::vector<float> h;          // initial depths, 0 outside the domain
};

// Depth added to one cell by its sources in a step; cells listed once, in the order of the
// grid.
struct source_depth {
    int64_t cell;
    float depth;
};

// Everything one step takes besides the grids, made by the host once for every backend.
struct inertial_step {
    inertial_step_constants constants;
    std::array<edge_condition, 4> edges;  // west, east, north, south
    std::vector<source_depth> sources;
    // Cells that may gain water from beyond the grid's cells in this step: sources, inflowing
    // edges, rain; the backend's possibly wet cells take them in.
    cell_box gaining;
};

class inertial_backend {
   public:
    virtual ~inertial_backend() = default;
    // The largest depth in the domain now; a maximum, the same whatever order it is taken in.
    virtual float largest_depth() = 0;
    virtual void advance(const inertial_step& step) = 0;
    // The depths after the last step, in host memory, valid until the next advance.
    virtual const float* depth() = 0;
    // The discharges through the faces of the edge `side` (0 west to 3 south: nrows of them on
    // west and east, ncols on north and south) after the last step, positive east and south.
    virtual const float* edge_discharges(int side) = 0;
    // The cells that may hold water: the union of every cell that did or may gain water, so far.
    virtual cell_box possibly_wet() const = 0;
    // Give the record it was made with what it keeps elsewhere (a device's copy): the table's
    // gauge rows so far, before the table is cleared; the maps, once, after the last step.
    virtual void finish_gauge_rows() {}
    virtual void finish_record() {}
};

// Spread over `workers` threads; 0: over as many as each step's wet box keeps busy, at most
// those the run may use (cpu_worker_count()). `record`, where given, is kept after every step
// begun on it (record/timed_record.h) and must outlive the backend.
std::unique_ptr<inertial_backend> make_inertial_cpu_backend(inertial_grids grids,
                                                            int32_t workers = 0,
                                                            timed_record* record = nullptr);
// Throws std::logic_error in a build without CUDA. `record` as for the CPU; its maps stay on the
// device until finish_record().
std::unique_ptr<inertial_backend> make_inertial_cuda_backend(inertial_grids grids,
                                                             timed_record* record = nullptr);

}  // namespace inundra
