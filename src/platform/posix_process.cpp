// The running process on POSIX systems; the interface is process.h.
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"

namespace inundra::platform {
namespace {

std::string first_line_of(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// Processors a quota of `quota` microseconds per `period` allows, rounded up; 0 for none.
int32_t processors_for(double quota, double period) {
    if (!(quota > 0) || !(period > 0)) return 0;
    return static_cast<int32_t>(std::clamp(std::ceil(quota / period), 1.0, 1e6));
}

// The tightest quota on the path from `folder` up to `root`; `read` gives one folder's.
template <class quota_of>
int32_t tightest_on_the_way_up(const std::string& root, std::string folder, quota_of read) {
    int32_t tightest = 0;
    for (;;) {
        const int32_t here = read(root + folder);
        if (here > 0 && (tightest == 0 || here < tightest)) tightest = here;
        if (folder.empty() || folder == "/") return tightest;
        const std::size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    }
}

}  // namespace

int64_t current_process_id() { return static_cast<int64_t>(::getpid()); }

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

int32_t standard_error_columns() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

int32_t processors_in_cgroup_quota(const std::string& self_cgroup, const std::string& cgroup_root) {
    std::istringstream lines(self_cgroup);
    std::string line;
    int32_t tightest = 0;
    auto keep = [&](int32_t found) {
        if (found > 0 && (tightest == 0 || found < tightest)) tightest = found;
    };
    while (std::getline(lines, line)) {
        // "hierarchy:controllers:path"; version 2 has hierarchy 0 and no controllers.
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            keep(tightest_on_the_way_up(cgroup_root, path, [](const std::string& folder) {
                std::istringstream max(first_line_of(folder + "/cpu.max"));  // "max 100000"
                std::string quota;
                double period = 0;
                max >> quota >> period;
                return quota == "max" ? 0 : processors_for(std::atof(quota.c_str()), period);
            }));
            continue;
        }
        std::istringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');) {
            if (name != "cpu") continue;
            keep(tightest_on_the_way_up(
                cgroup_root + "/" + controllers, path, [](const std::string& folder) {
                    return processors_for(
                        std::atof(first_line_of(folder + "/cpu.cfs_quota_us").c_str()),
                        std::atof(first_line_of(folder + "/cpu.cfs_period_us").c_str()));
                }));
        }
    }
    return tightest;
}

int32_t usable_processor_count() {
    int32_t count = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
#ifdef CPU_COUNT
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) count = CPU_COUNT(&allowed);
#endif
    std::ifstream self("/proc/self/cgroup");
    const std::string self_cgroup{std::istreambuf_iterator<char>(self),
                                  std::istreambuf_iterator<char>()};
    const int32_t quota = processors_in_cgroup_quota(self_cgroup, "/sys/fs/cgroup");
    if (quota > 0) count = std::min(count, quota);
    return std::max(count, 1);
}

}  // namespace inundra::platform
