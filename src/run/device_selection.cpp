#include "run/device_selection.h"

#include <cstdint>
#include <istream>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "backend/device_code.h"
#include "platform/files.h"

namespace inundra {
namespace {

constexpr std::size_t setup_bytes_read = 1 << 16;
constexpr const char* no_device_line = "No CUDA device available: running on the CPU.";

// The device number the set-up file names; nothing when it is missing, cannot be opened, is no
// regular file (a FIFO would wait for a writer that may never come) or holds no integer.
std::optional<int32_t> read_setup_number(const std::string& setup_path,
                                         const std::function<void()>& check_interrupt) {
    std::string text, reason;
    platform::read_options options;
    // Only the start is read: a number never needs more, and the file may be endless.
    options.limit = setup_bytes_read;
    options.regular_files_only = true;
    options.on_interrupt = check_interrupt;
    if (!platform::read_file(setup_path, text, reason, options)) return std::nullopt;
    std::istringstream setup(text);
    int32_t number = 0;
    if (!(setup >> number)) return std::nullopt;
    return number;
}

// The CPU line, and when a driver is installed but no device can be used, the reason.
device_choice fall_back_to_cpu(const device_count& devices, console& io) {
    say(io.out, no_device_line);
    if (!devices.problem.empty()) say(io.err, devices.problem);
    return device_choice::cpu;
}

// A device older than every architecture built would fail at the first launch.
void refuse_device_without_code(const device_catalog& devices, int32_t number) {
    const compute_capability capability = devices.capability(number);
    if (device_code_runs_on(capability, devices.built_architectures)) return;
    throw std::runtime_error("CUDA device " + std::to_string(number) + " (" + devices.name(number) +
                             ") has compute capability " + std::to_string(capability.major) + "." +
                             std::to_string(capability.minor) +
                             ", which the device code of this module does not run on (built for " +
                             devices.built_architectures + ")");
}

// Lists the devices and asks until a valid number is typed.
device_choice ask_for_device(const device_catalog& devices, console& io,
                             const std::function<void()>& check_interrupt) {
    io.out << "Device Querying...\n" << std::flush;
    const device_count found = devices.count();
    say(io.out, "---General Information for device---");
    if (found.count <= 0) return fall_back_to_cpu(found, io);
    for (int32_t i = 0; i < found.count; ++i)
        say(io.out, "Number:   " + std::to_string(i) + "   Device Model:   " + devices.name(i));
    int32_t number = -1;
    // A read that an earlier run's Ctrl-C broke off leaves the stream failed; input may be
    // waiting all the same.
    forget_input_failure(io);
    for (;;) {
        io.out << "Choosing device, please type in device ID and press ENTER:" << std::flush;
        check_interrupt();
        if (io.in >> number && number >= 0 && number < found.count) break;
        check_interrupt();  // Ctrl-C during the read ends it as a failed read
        if (io.in.eof()) {
            throw std::runtime_error(
                "no device was chosen: standard input ended before a valid device number");
        }
        if (io.in.fail()) {  // not a number: drop the rest of that line
            io.in.clear();
            io.in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        // "chose" as the dialogue has always said it; kept on purpose.
        say(io.out, "Error: invalid ID, please chose again.");
    }
    refuse_device_without_code(devices, number);
    devices.make_current(number);
    say(io.out, "Device   " + std::to_string(number) + "   is chosen.");
    return device_choice::cuda_device;
}

}  // namespace

device_choice select_device(const std::string& work_dir, const device_catalog& devices, console& io,
                            const std::function<void()>& check_interrupt) {
    const std::string setup_path = work_dir + device_setup_suffix;
    if (const std::optional<std::string> problem = platform::native_path_problem(setup_path)) {
        say(io.err, *problem);
        return device_choice::stop_run;
    }
    const std::optional<int32_t> number = read_setup_number(setup_path, check_interrupt);
    if (!number) return ask_for_device(devices, io, check_interrupt);

    const device_count found = devices.count();
    if (found.count <= 0) return fall_back_to_cpu(found, io);
    if (*number < 0 || *number >= found.count) {
        throw std::runtime_error(setup_path + ": device " + std::to_string(*number) +
                                 " does not exist; this machine has " +
                                 std::to_string(found.count) + " CUDA device(s), numbered from 0");
    }
    refuse_device_without_code(devices, *number);
    devices.make_current(*number);
    // "choosen" as the dialogue has always said it; kept on purpose.
    say(io.out, "GPU " + std::to_string(*number) + " is choosen as the model device");
    return device_choice::cuda_device;
}

}  // namespace inundra
