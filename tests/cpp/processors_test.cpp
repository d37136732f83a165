// The processors the process may use: those a cgroup CPU quota allows, from the texts the
// system gives, and those of the affinity mask.
#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "test_files.h"

namespace inundra {
namespace {

using testing::scratch_folder;
using testing::write_file;

#ifndef _WIN32
TEST(Processors, CgroupQuotas) {
    const struct {
        const char* name;
        std::string self_cgroup;
        std::vector<std::pair<std::string, std::string>> files;  // below the cgroup root
        int32_t processors;
    } cases[] = {
        {"version 2, no quota", "0::/job\n", {{"job/cpu.max", "max 100000\n"}}, 0},
        {"version 2, one and a half", "0::/job\n", {{"job/cpu.max", "150000 100000\n"}}, 2},
        {"version 2, the parent's is tighter",
         "0::/slurm/job/step\n",
         {{"slurm/cpu.max", "100000 100000\n"}, {"slurm/job/step/cpu.max", "400000 100000\n"}},
         1},
        {"version 2 in a container's namespace", "0::/\n", {{"cpu.max", "300000 100000\n"}}, 3},
        {"version 1",
         "12:cpu,cpuacct:/docker/abc\n4:memory:/docker/abc\n",
         {{"cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "200000\n"},
          {"cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
         2},
        {"version 1, no quota",
         "12:cpu,cpuacct:/\n",
         {{"cpu,cpuacct/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         0},
        {"no cgroup file at all", "", {}, 0},
    };
    for (const auto& c : cases) {
        scratch_folder root;
        for (const auto& [file, text] : c.files) {
            std::filesystem::create_directories(std::filesystem::path(root / file).parent_path());
            write_file(root / file, text);
        }
        EXPECT_EQ(platform::processors_in_cgroup_quota(c.self_cgroup, testing::utf8(root.path)),
                  c.processors)
            << c.name;
    }
}
#endif

#ifdef __linux__
// The count follows the affinity mask, as taskset or a batch scheduler sets it: with one
// processor allowed, one, whatever the machine has.
TEST(Processors, FollowTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    int32_t first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const int32_t counted = platform::usable_processor_count();
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(counted, 1);
}
#endif

}  // namespace
}  // namespace inundra
