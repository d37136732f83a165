// The inertial model's run: its backend made from the checked inputs, then the time loop.
#include <new>
#include <utility>
#include <vector>

#include "backend/grid_memory.h"
#include "backend/inertial_backend.h"
#include "run/inertial_time_loop.h"
#include "run/progress_line.h"
#include "run/simulation.h"

namespace inundra {
namespace {

// The backend owns its copy of the grids; the time loop keeps reading the run's.
inertial_grids copy_for_backend(const inertial_grids& grids) {
    try {
        return grids;
    } catch (const std::bad_alloc&) {
        throw grid_allocation_error("memory", "the backend's copy of the grids", grids.ncols,
                                    grids.nrows, 3 * sizeof(float) + sizeof(uint8_t));
    }
}

std::unique_ptr<inertial_backend> make_backend(device_choice choice, const inertial_grids& grids,
                                               timed_record* record) {
    if (choice == device_choice::cuda_device)
        return make_inertial_cuda_backend(copy_for_backend(grids), record);
    return make_inertial_cpu_backend(copy_for_backend(grids), 0, record);
}

// gauges.csv open while the run goes, however it ends: a run that stops leaves no temporary,
// since the file goes before the folder whose handle it writes through.
class gauges_open {
   public:
    gauges_open(inertial_flood_outputs& flood, const output_folder& folder) : flood_(flood) {
        flood_.open(folder);
    }
    gauges_open(const gauges_open&) = delete;
    gauges_open& operator=(const gauges_open&) = delete;
    ~gauges_open() { flood_.close(); }

   private:
    inertial_flood_outputs& flood_;
};

class inertial_simulation final : public simulation {
   public:
    inertial_simulation(const case_config& config, device_choice choice, inertial_inputs inputs,
                        grid_output& output, float outside_value, inertial_flood_outputs flood)
        : settings_(config.inertial),
          inputs_(std::move(inputs)),
          output_(output),
          outside_value_(outside_value),
          flood_(std::move(flood)),
          written_(allocate_grid("the output grid", inputs_.grids.ncols, inputs_.grids.nrows)),
          backend_(make_backend(choice, inputs_.grids, flood_.record())) {}

    void run(const output_folder& folder, console& io,
             const std::function<void()>& check_interrupt) override {
        progress_line progress(io.err, io.err_is_terminal && progress_line_wanted(),
                               simulated_progress_total(settings_.duration_s),
                               platform::standard_error_columns, progress_unit::simulated_seconds);
        inertial_loop_io loop{output_,
                              folder,
                              outside_value_,
                              check_interrupt,
                              [&](double t) { progress.update(simulated_progress_done(t), 0); },
                              written_,
                              &flood_};
        const gauges_open gauges(flood_, folder);
        run_inertial_time_loop(*backend_, settings_, inputs_, loop);
        flood_.finish(*backend_, output_, folder, inputs_.grids.domain, outside_value_);
        backend_.reset();
        progress.clear();
    }

   private:
    inertial_settings settings_;
    inertial_inputs inputs_;
    grid_output& output_;
    float outside_value_;
    inertial_flood_outputs flood_;  // before the backend, which keeps its record
    std::vector<float> written_;    // a depth grid as the writers take it
    std::unique_ptr<inertial_backend> backend_;
};

}  // namespace

std::unique_ptr<simulation> make_inertial_simulation(const case_config& config,
                                                     device_choice choice, inertial_inputs inputs,
                                                     grid_output& output, float outside_value,
                                                     inertial_flood_outputs flood) {
    return std::make_unique<inertial_simulation>(config, choice, std::move(inputs), output,
                                                 outside_value, std::move(flood));
}

}  // namespace inundra
