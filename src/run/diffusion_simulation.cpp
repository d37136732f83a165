// The diffusion model's run: the seeded depth stepped by its backend, snapshots, h_final, and
// the flood maps and gauges where asked for.
#include <optional>
#include <utility>

#include "backend/depth_backend.h"
#include "run/gauge_csv.h"
#include "run/progress_line.h"
#include "run/seed.h"
#include "run/simulation.h"
#include "run/snapshot_writer.h"
#include "run/time_loop.h"

namespace inundra {
namespace {

std::vector<float> seeded_depth(int32_t ncols, int32_t nrows) {
    std::vector<float> h = allocate_grid("the depth grid h", ncols, nrows);
    h[static_cast<std::size_t>(seed_index(ncols, nrows))] = seed_depth;
    return h;
}

// Hands the backend the seeded grid as a temporary, so no copy stays behind here. `record` is null
// when the run records nothing. Whatever is not cuda_device gets the CPU backend, stop_run
// included, so a caller has to act on stop_run before it makes a simulation.
std::unique_ptr<depth_backend> make_backend(device_choice choice, int32_t ncols, int32_t nrows,
                                            step_record* record) {
    if (choice == device_choice::cuda_device)
        return make_cuda_backend(seeded_depth(ncols, nrows), ncols, nrows, record);
    return make_cpu_backend(seeded_depth(ncols, nrows), ncols, nrows, record);
}

class diffusion_simulation final : public simulation {
   public:
    // `config` and `output` are kept as references and must outlive the object. The initialisers
    // run in member order: `flood` is moved into flood_ first, and only then is record() asked
    // for, because the pointer it returns points into flood_ itself.
    diffusion_simulation(const case_config& config, device_choice choice, int32_t ncols,
                         int32_t nrows, grid_output& output, flood_outputs flood)
        : config_(config),
          ncols_(ncols),
          output_(output),
          flood_(std::move(flood)),
          backend_(make_backend(choice, ncols, nrows, flood_.record())),
          snapshots_(output) {}

    void run(const output_folder& folder, console& io,
             const std::function<void()>& check_interrupt) override {
        progress_line progress(io.err, io.err_is_terminal && progress_line_wanted(),
                               config_.num_steps);
        // Set up before the first step. With no gauges it stays empty and the time loop gets a
        // null pointer.
        std::optional<gauge_csv> gauges;
        if (!flood_.gauge_names().empty()) gauges.emplace(flood_.gauge_names(), folder);
        advance_with_snapshots(*backend_, snapshots_, folder, config_.num_steps,
                               config_.snapshot_interval, check_interrupt, progress,
                               flood_.record(), gauges ? &*gauges : nullptr);
        output_.write(window_of(backend_->depth(), ncols_, backend_->possibly_wet()), folder,
                      "h_final");
        // Needs the backend alive: write_maps() has it finish its record before the maps are read.
        flood_.write_maps(*backend_, output_, folder);
        if (gauges) gauges->finish();
        // Released only once the depth and the maps are written. The object then has no backend
        // left, so run() works for a single call.
        backend_.reset();
        progress.clear();
    }

   private:
    const case_config& config_;
    int32_t ncols_;
    grid_output& output_;
    flood_outputs flood_;  // before the backend, which keeps its record
    std::unique_ptr<depth_backend> backend_;
    snapshot_writer snapshots_;
};

}  // namespace

std::unique_ptr<simulation> make_diffusion_simulation(const case_config& config,
                                                      device_choice choice, int32_t ncols,
                                                      int32_t nrows, grid_output& output,
                                                      flood_outputs flood) {
    return std::make_unique<diffusion_simulation>(config, choice, ncols, nrows, output,
                                                  std::move(flood));
}

}  // namespace inundra
