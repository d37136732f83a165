#include "driver/device_selection.h"

#include <cstdint>
#include <fstream>
#include <istream>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

namespace inundra {
namespace {

constexpr const char* no_device_line = "No CUDA device available: running on the CPU.";

#ifdef _WIN32
// The set-up file path in the form Windows file functions take; empty after a failure.
std::wstring native_setup_path(const std::string& path, console& io) {
    int size = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (size == 0) {
        say(io.err, "MultiByteToWideChar (查询大小) 失败，错误码: " + std::to_string(GetLastError()));
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), size) == 0) {
        say(io.err, "MultiByteToWideChar (转换) 失败，错误码: " + std::to_string(GetLastError()));
        return {};
    }
    return wide;
}
#endif

// The device number the set-up file names; nothing when it is missing or holds no integer.
std::optional<int32_t> read_setup_number(std::ifstream& setup_file) {
    int32_t number = 0;
    if (!setup_file.is_open() || !(setup_file >> number)) return std::nullopt;
    return number;
}

// Lists the devices and asks until a valid number is typed.
device_choice ask_for_device(const device_catalog& devices, console& io) {
    io.out << "Device Querying...\n" << std::flush;
    const int32_t count = devices.count();
    say(io.out, "---General Information for device---");
    if (count <= 0) {
        say(io.out, no_device_line);
        return device_choice::cpu;
    }
    for (int32_t i = 0; i < count; ++i)
        say(io.out, "Number:   " + std::to_string(i) + "   Device Model:   " + devices.name(i));
    int32_t number = -1;
    for (;;) {
        io.out << "Choosing device, please type in device ID and press ENTER:" << std::flush;
        if (io.in >> number && number >= 0 && number < count) break;
        if (io.in.eof()) {
            throw std::runtime_error(
                "no device was chosen: standard input ended before a valid device number");
        }
        if (io.in.fail()) {  // not a number: drop the rest of that line
            io.in.clear();
            io.in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        say(io.out, "Error: invalid ID, please chose again.");
    }
    devices.make_current(number);
    say(io.out, "Device   " + std::to_string(number) + "   is chosen.");
    return device_choice::cuda_device;
}

}  // namespace

device_choice select_device(const std::string& work_dir, const device_catalog& devices,
                            console& io) {
    const std::string setup_path = work_dir + device_setup_suffix;
#ifdef _WIN32
    const std::wstring native_path = native_setup_path(setup_path, io);
    if (native_path.empty()) return device_choice::stop_run;
    std::ifstream setup_file(native_path);
#else
    std::ifstream setup_file(setup_path);
#endif
    const std::optional<int32_t> number = read_setup_number(setup_file);
    if (!number) return ask_for_device(devices, io);

    const int32_t count = devices.count();
    if (count <= 0) {
        say(io.out, no_device_line);
        return device_choice::cpu;
    }
    if (*number < 0 || *number >= count) {
        throw std::runtime_error(setup_path + ": device " + std::to_string(*number) +
                                 " does not exist; this machine has " + std::to_string(count) +
                                 " CUDA device(s), numbered from 0");
    }
    devices.make_current(*number);
    say(io.out, "GPU " + std::to_string(*number) + " is choosen as the model device");
    return device_choice::cuda_device;
}

}  // namespace inundra
