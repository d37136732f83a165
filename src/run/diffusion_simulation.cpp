// The diffusion model's run: the seeded depth stepped by its backend, snapshots and h_final.
#include <utility>

#include "backend/depth_backend.h"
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

std::unique_ptr<depth_backend> make_backend(device_choice choice, int32_t ncols, int32_t nrows) {
    if (choice == device_choice::cuda_device)
        return make_cuda_backend(seeded_depth(ncols, nrows), ncols, nrows);
    return make_cpu_backend(seeded_depth(ncols, nrows), ncols, nrows);
}

class diffusion_simulation final : public simulation {
   public:
    diffusion_simulation(const case_config& config, device_choice choice, int32_t ncols,
                         int32_t nrows, grid_output& output)
        : config_(config),
          ncols_(ncols),
          output_(output),
          backend_(make_backend(choice, ncols, nrows)),
          snapshots_(output) {}

    void run(const output_folder& folder, console& io,
             const std::function<void()>& check_interrupt) override {
        progress_line progress(io.err, io.err_is_terminal && progress_line_wanted(),
                               config_.num_steps);
        advance_with_snapshots(*backend_, snapshots_, folder, config_.num_steps,
                               config_.snapshot_interval, check_interrupt, progress);
        output_.write(window_of(backend_->depth(), ncols_, backend_->possibly_wet()), folder,
                      "h_final");
        backend_.reset();
        progress.clear();
    }

   private:
    const case_config& config_;
    int32_t ncols_;
    grid_output& output_;
    std::unique_ptr<depth_backend> backend_;
    snapshot_writer snapshots_;
};

}  // namespace

std::unique_ptr<simulation> make_diffusion_simulation(const case_config& config,
                                                      device_choice choice, int32_t ncols,
                                                      int32_t nrows, grid_output& output) {
    return std::make_unique<diffusion_simulation>(config, choice, ncols, nrows, output);
}

}  // namespace inundra
