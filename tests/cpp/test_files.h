// Scratch folders and file helpers for the unit tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "numeric/float_bits.h"
#include "platform/files.h"

namespace inundra::testing {

// A UTF-8 path, the form the code under test takes, as a path for the standard library (whose
// narrow strings are not UTF-8 on Windows).
inline std::filesystem::path native(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A path as UTF-8 text.
inline std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A fresh folder under the system's temporary folder, or under `base`, removed with
// everything in it.
struct scratch_folder {
    std::filesystem::path path;
    explicit scratch_folder(std::filesystem::path base = std::filesystem::temp_directory_path()) {
        std::random_device random;
        do {
            path = base / ("inundra-test-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(path));
    }
    ~scratch_folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // Joined with '/', as the code under test joins its paths.
    std::string operator/(const std::string& name) const { return utf8(path) + "/" + name; }
};

inline std::string read_file(const std::string& path) {
    std::ifstream file(native(path), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(native(path), std::ios::binary) << text;
}

// The folder held open, as the code under test writes into it.
inline platform::folder_handle held_folder(const std::string& path) {
    std::string reason;
    std::optional<platform::folder_handle> folder = platform::folder_handle::open(path, reason);
    if (!folder) throw std::runtime_error("cannot open " + path + ": " + reason);
    return std::move(*folder);
}

// The values of a grid file, read as a C++ stream reads them after the six header lines.
inline std::vector<float> grid_file_values(const std::string& path) {
    std::istringstream text(read_file(path));
    std::string line;
    for (int k = 0; k < 6; ++k) std::getline(text, line);
    std::vector<float> values;
    for (float value; text >> value;) values.push_back(value);
    return values;
}

// A text file's content with the platform's line ends, from one whose lines end in "\n".
inline std::string with_platform_line_ends(const std::string& text) {
#ifdef _WIN32
    std::string converted;
    for (const char c : text) {
        if (c == '\n') converted += '\r';
        converted += c;
    }
    return converted;
#else
    return text;
#endif
}

using inundra::bits_of;
using inundra::float_from_bits;

// Whether `got` is what the rule gives where `expected` is: the same bits, or both NaN. The
// rule fixes no NaN's payload or sign: which operand's NaN an addition passes on is the
// compiler's order to choose.
inline bool same_result(float got, float expected) {
    return bits_of(got) == bits_of(expected) || (got != got && expected != expected);
}

// The system's reasons for the failures the tests cause, as the code under test reports them.
#ifdef _WIN32
std::string windows_error_text(unsigned long error);  // windows_test_support.cpp
inline std::string missing_file_reason() { return windows_error_text(2); }       // FILE_NOT_FOUND
inline std::string missing_folder_reason() { return windows_error_text(3); }     // PATH_NOT_FOUND
inline std::string folder_in_the_way_reason() { return windows_error_text(5); }  // ACCESS_DENIED
inline std::string not_a_folder_reason() { return windows_error_text(267); }     // DIRECTORY
#else
inline std::string missing_file_reason() { return "No such file or directory"; }
inline std::string missing_folder_reason() { return "No such file or directory"; }
inline std::string folder_in_the_way_reason() { return "Is a directory"; }
inline std::string not_a_folder_reason() { return "Not a directory"; }
#endif

// How many files and other system objects the process holds open; nothing where the system
// does not say.
#ifdef _WIN32
std::optional<int> open_handles();  // windows_test_support.cpp
#else
inline std::optional<int> open_handles() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}
#endif

}  // namespace inundra::testing
