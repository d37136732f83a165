#include "run/run_case.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "grid/asc_header.h"
#include "parallel/parallel_tasks.h"
#include "platform/files.h"
#include "run/case_config.h"
#include "run/device_selection.h"
#include "run/flood_outputs.h"
#include "run/grid_output.h"
#include "run/message_text.h"
#include "run/output_folder.h"
#include "run/simulation.h"

namespace inundra {
namespace {

// An empty path would make every path of the case absolute ("/config.json", "/output"), and
// the operating system would cut a path at a NUL, so the removal of "output" could hit another
// folder: refuse both before anything is touched.
void refuse_unusable_work_dir(const std::string& work_dir) {
    if (work_dir.empty()) throw std::invalid_argument("work_dir must not be empty");
    if (work_dir.find('\0') != std::string::npos)
        throw std::invalid_argument("work_dir must not contain a NUL character");
}

asc_header read_elevation_header(const std::string& dem_path,
                                 const std::function<void()>& check_interrupt) {
    asc_header dem = read_asc_header(dem_path, check_interrupt);
    if (int64_t{dem.ncols} * dem.nrows == 0) {
        throw std::invalid_argument(dem_path + ": the grid has no cells (ncols " +
                                    std::to_string(dem.ncols) + ", nrows " +
                                    std::to_string(dem.nrows) + ")");
    }
    return dem;
}

platform::folder_handle open_case_folder(const std::string& work_dir) {
    std::string reason;
    std::optional<platform::folder_handle> folder = platform::folder_handle::open(work_dir, reason);
    if (!folder) throw std::runtime_error("cannot open case folder '" + work_dir + "': " + reason);
    return std::move(*folder);
}

// Two runs of one case at once would empty and fill the same `output`. Where the file system
// gives no lock, the run goes on as it always did.
void refuse_a_case_held_elsewhere(const platform::folder_lock& lock, const std::string& work_dir) {
    if (lock.outcome() == platform::folder_lock::state::held_elsewhere)
        throw std::runtime_error("cannot run case folder '" + work_dir +
                                 "': another run holds it until it ends");
}

int run_sequence(const std::string& work_dir, const device_catalog& devices, console& io,
                 const std::function<void()>& check_interrupt) {
    refuse_unusable_work_dir(work_dir);
    say(io.out, "Running inundra simulation in: " + work_dir);
    // Every path of the run starts with `work_dir`: where it cannot become a file name of the
    // system, nothing can be read or written.
    if (const std::optional<std::string> problem = platform::native_path_problem(work_dir)) {
        say(io.err, *problem);
        return 1;
    }
    if (const std::optional<std::string> warning = count_cpu_workers_afresh())
        say(io.err, *warning);

    // Everything that can fail is done before `output` is touched (inputs read, the device
    // chosen, every grid allocated, the case folder opened and held), so that a run that cannot
    // start leaves the results of the last one as they were.
    const std::string config_path = work_dir + "/config.json";
    const case_config config = read_case_config(config_path, check_interrupt);
    for (const std::string& key : config.unknown_keys)
        say(io.err, unknown_key_warning(config_path, key, known_keys_of(config.model)));
    const std::string dem_path = work_dir + "/dem.asc";
    const asc_header dem = read_elevation_header(dem_path, check_interrupt);
    std::optional<outside_domain> outside;
    if (config.model == flood_model_kind::inertial) outside = outside_domain_of(config, dem);
    grid_output output = output_for_case(
        config, dem, dem_path, check_interrupt, [&](const std::string& line) { say(io.err, line); },
        outside ? std::optional(outside->text) : std::nullopt);
    std::optional<inertial_inputs> inertial;
    if (config.model == flood_model_kind::inertial)
        inertial = read_inertial_inputs(config.inertial, work_dir, config_path, check_interrupt);
    std::optional<flood_outputs> flood;
    std::optional<inertial_flood_outputs> inertial_flood;
    if (inertial)
        inertial_flood.emplace(config, dem, dem_path, config_path, check_interrupt,
                               inertial->grids);
    else
        flood.emplace(config, dem, dem_path, config_path, check_interrupt);
    // Held before the device is chosen: a run refused for a case held elsewhere asks nothing
    // and shows no device.
    const platform::folder_handle case_folder = open_case_folder(work_dir);
    const platform::folder_lock case_lock(case_folder);
    refuse_a_case_held_elsewhere(case_lock, work_dir);
    const device_choice choice = select_device(work_dir, devices, io, check_interrupt);
    if (choice == device_choice::stop_run) return 1;
    std::unique_ptr<simulation> model =
        inertial ? make_inertial_simulation(config, choice, std::move(*inertial), output,
                                            outside->value, std::move(*inertial_flood))
                 : make_diffusion_simulation(config, choice, dem.ncols, dem.nrows, output,
                                             std::move(*flood));
    start_cpu_workers();
    check_interrupt();  // the last moment at which Ctrl-C costs nothing

    const output_folder folder(case_folder, io, check_interrupt);
    model->run(folder, io, check_interrupt);
    model.reset();

    say(io.out, "Simulation completed.");
    return 0;
}

}  // namespace

int run(const std::string& work_dir, const device_catalog& devices, console& io,
        const std::function<void()>& check_interrupt) {
    try {
        return run_sequence(work_dir, devices, io, check_interrupt);
    } catch (...) {
        rethrow_with_terminal_safe_text();
    }
}

int run(const std::string& work_dir, const std::function<void()>& check_interrupt) {
    console io = process_console();
    return run(work_dir, cuda_device_catalog(), io, check_interrupt);
}

}  // namespace inundra
