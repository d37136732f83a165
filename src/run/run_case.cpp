#include "run/run_case.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "backend/depth_backend.h"
#include "grid/asc_grid.h"
#include "platform/files.h"
#include "run/case_config.h"
#include "run/device_selection.h"
#include "run/grid_output.h"
#include "run/output_folder.h"
#include "run/time_loop.h"

namespace inundra {
namespace {

// The operating system would cut the path at a NUL, so the removal of "output" could hit
// another folder: refuse it before anything is touched.
void refuse_embedded_nul(const std::string& work_dir) {
    if (work_dir.find('\0') != std::string::npos)
        throw std::invalid_argument("work_dir must not contain a NUL character");
}

grid read_elevation(const std::string& dem_path) {
    grid dem = read_asc_grid(dem_path);
    if (dem.values.empty()) {
        throw std::invalid_argument(dem_path + ": the grid has no cells (ncols " +
                                    std::to_string(dem.ncols) + ", nrows " +
                                    std::to_string(dem.nrows) + ")");
    }
    return dem;
}

// Dry everywhere but one cell of depth 10 at index (ncols / 2) * nrows + nrows / 2.
std::vector<float> seed_depth(int32_t ncols, int32_t nrows) {
    std::vector<float> h(static_cast<std::size_t>(int64_t{ncols} * nrows), 0.0f);
    h[static_cast<std::size_t>(int64_t{ncols / 2} * nrows + nrows / 2)] = 10.0f;
    return h;
}

std::unique_ptr<depth_backend> make_backend(device_choice choice, grid dem) {
    if (choice == device_choice::cuda_device) {
        return make_cuda_backend(seed_depth(dem.ncols, dem.nrows), dem.values, dem.ncols,
                                 dem.nrows);
    }
    // The CPU never reads the elevations: their memory goes back before the depths take theirs.
    std::vector<float>().swap(dem.values);
    return make_cpu_backend(seed_depth(dem.ncols, dem.nrows), dem.ncols, dem.nrows);
}

}  // namespace

int run(const std::string& work_dir, const device_catalog& devices, console& io,
        const std::function<void()>& check_interrupt) {
    refuse_embedded_nul(work_dir);
    say(io.out, "Running inundra simulation in: " + work_dir);
    // Every path of the run starts with `work_dir`: where it cannot become a file name of the
    // system, nothing can be read or written.
    if (const std::optional<std::string> problem = platform::native_path_problem(work_dir)) {
        say(io.err, *problem);
        return 1;
    }

    // Inputs and the device are checked before `output` is touched, so a run that cannot
    // start leaves the results of the last one as they were.
    const case_config config = read_case_config(work_dir + "/config.json");
    const std::string dem_path = work_dir + "/dem.asc";
    grid dem = read_elevation(dem_path);
    const grid_output output = output_for_case(config.keep_georeference, dem, dem_path);
    const device_choice choice = select_device(work_dir, devices, io, check_interrupt);
    if (choice == device_choice::stop_run) return 1;

    const std::string output_dir = work_dir + "/output";
    if (platform::path_exists(output_dir)) clear_directory(output_dir, io);
    create_output_folder(output_dir, io);

    std::unique_ptr<depth_backend> backend = make_backend(choice, std::move(dem));
    advance_with_snapshots(*backend, output, config.num_steps, output_dir, check_interrupt);
    output.write(backend->depth(), output_dir + "/h_final.asc");
    backend.reset();

    say(io.out, "Simulation completed.");
    return 0;
}

int run(const std::string& work_dir, const std::function<void()>& check_interrupt) {
    console io = process_console();
    return run(work_dir, cuda_device_catalog(), io, check_interrupt);
}

}  // namespace inundra
