// The running process: who it is, the terminal it shows on, and how many processors it may use.
#pragma once

#include <cstdint>
#include <string>

namespace inundra::platform {

// For code that must notice it is a child made by fork().
int64_t current_process_id();

// Whether the process's standard error is a terminal, which a person watches.
bool standard_error_is_terminal();

// The width of the terminal that standard error shows on, in columns, as it is now (a person
// may resize it at any time); 0 when standard error is no terminal or the width is unknown.
int32_t standard_error_columns();

// The processors this process may run on: those of its affinity mask (taskset, a batch
// scheduler's CPU set), fewer where a CPU quota (a container's limit) allows less; at least 1.
int32_t usable_processor_count();

// The processors a cgroup CPU quota allows, given the text of /proc/self/cgroup and the root of
// the cgroup file systems; 0 when no quota applies. Separate from the above for the tests.
int32_t processors_in_cgroup_quota(const std::string& self_cgroup, const std::string& cgroup_root);

}  // namespace inundra::platform
