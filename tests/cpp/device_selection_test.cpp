#include "run/device_selection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "backend/device_code.h"
#include "test_files.h"

namespace inundra {
namespace {

using testing::scratch_folder;
using testing::write_file;

// Two scripted devices; `current` records what was made current.
int32_t scripted_count = 2;
std::string scripted_problem;
compute_capability scripted_capability{8, 6};
int32_t current = -1;
int32_t interrupt_checks = 0;
const device_catalog two_devices{
    [] {
        return device_count{scripted_count, scripted_problem};
    },
    [](int32_t ordinal) { return std::string(ordinal == 0 ? "Card Zero" : "Card One"); },
    [](int32_t) { return scripted_capability; },
    [](int32_t ordinal) { current = ordinal; },
    "75-real,75-virtual",
};

struct transcript {
    device_choice choice;
    std::string out;
    std::string err;
};

transcript select_with(
    const scratch_folder& work, const std::string& typed, int32_t count,
    const std::function<void()>& check_interrupt = [] { ++interrupt_checks; }) {
    scripted_count = count;
    current = -1;
    interrupt_checks = 0;
    std::istringstream in(typed);
    std::ostringstream out, err;
    console io{in, out, err};
    device_choice choice =
        select_device(testing::utf8(work.path), two_devices, io, check_interrupt);
    return {choice, out.str(), err.str()};
}

void write_setup(const scratch_folder& work, const std::string& text) {
    std::filesystem::create_directories(work.path / testing::native("\xE8\xBE\x93\xE5\x85\xA5"));
    write_file(work / "\xE8\xBE\x93\xE5\x85\xA5/device_setup.dat", text);
}

const std::string listing =
    "Device Querying...\n"
    "---General Information for device---\n"
    "Number:   0   Device Model:   Card Zero\n"
    "Number:   1   Device Model:   Card One\n";
const std::string prompt = "Choosing device, please type in device ID and press ENTER:";
const std::string refused = "Error: invalid ID, please chose again.\n";

TEST(DeviceSelection, FromTheSetupFile) {
    const struct {
        const char* setup;
        int32_t device;
    } cases[] = {{"1\n", 1}, {"  \t\n 0 words after", 0}, {"+1", 1}};
    for (const auto& c : cases) {
        scratch_folder work;
        write_setup(work, c.setup);
        transcript t = select_with(work, "", 2);
        EXPECT_EQ(t.choice, device_choice::cuda_device);
        EXPECT_EQ(t.out, "GPU " + std::to_string(c.device) + " is choosen as the model device\n");
        EXPECT_EQ(current, c.device);
    }
}

TEST(DeviceSelection, SetupFileWithoutANumberFallsBackToThePrompt) {
    for (const char* setup : {"", "   \n", "gpu one", "99999999999"}) {
        scratch_folder work;
        write_setup(work, setup);
        transcript t = select_with(work, "1\n", 2);
        EXPECT_EQ(t.out, listing + prompt + "Device   1   is chosen.\n") << setup;
        EXPECT_EQ(current, 1);
    }
}

TEST(DeviceSelection, SetupFileNamingAMissingDeviceIsAnError) {
    for (const char* setup : {"2", "-1"}) {
        scratch_folder work;
        write_setup(work, setup);
        try {
            select_with(work, "", 2);
            ADD_FAILURE() << setup;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      (work / "\xE8\xBE\x93\xE5\x85\xA5/device_setup.dat") + ": device " + setup +
                          " does not exist; this machine has 2 CUDA device(s), numbered from 0");
        }
        EXPECT_EQ(current, -1);
    }
}

TEST(DeviceSelection, PromptTranscripts) {
    const struct {
        std::string typed;
        std::string after_listing;
        int32_t device;
    } cases[] = {
        {"5\n-1\n1\n", prompt + refused + prompt + refused + prompt + "Device   1   is chosen.\n",
         1},
        {"1 abc\n", prompt + "Device   1   is chosen.\n", 1},
        {"\n\n  0\n", prompt + "Device   0   is chosen.\n", 0},
        {"abc\n0\n", prompt + refused + prompt + "Device   0   is chosen.\n", 0},
        {"x1 2\n1", prompt + refused + prompt + "Device   1   is chosen.\n", 1},
        {"99999999999\n1\n", prompt + refused + prompt + "Device   1   is chosen.\n", 1},
    };
    for (const auto& c : cases) {
        scratch_folder work;
        transcript t = select_with(work, c.typed, 2);
        EXPECT_EQ(t.out, listing + c.after_listing) << c.typed;
        EXPECT_EQ(t.choice, device_choice::cuda_device);
        EXPECT_EQ(current, c.device);
    }
}

TEST(DeviceSelection, EndOfInputEndsTheDialogueWithAnError) {
    for (const char* typed : {"", "5\n", "abc"}) {
        scratch_folder work;
        try {
            select_with(work, typed, 2);
            ADD_FAILURE() << typed;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "no device was chosen: standard input ended before a valid device number");
        }
        EXPECT_EQ(current, -1);
    }
}

TEST(DeviceSelection, CtrlCAtThePromptStopsTheDialogue) {
    struct interrupted {};
    scratch_folder work;
    // Checked before the first read: a pending interrupt stops the run before anything is read.
    EXPECT_THROW(select_with(work, "1\n", 2, [] { throw interrupted{}; }), interrupted);
    EXPECT_EQ(current, -1);
    // A read that fails because of the signal is checked again before it counts as input.
    int32_t calls = 0;
    EXPECT_THROW(select_with(work, "", 2,
                             [&] {
                                 if (++calls == 2) throw interrupted{};
                             }),
                 interrupted);
    EXPECT_EQ(current, -1);
    // Each prompt checks before and after its read.
    transcript t = select_with(work, "5\n1\n", 2);
    EXPECT_EQ(interrupt_checks, 3);
}

#ifndef _WIN32
// Ctrl-C during the prompt's read leaves the process's standard input failed (the C++ stream,
// and C's stdin below it); the next prompt of the same process must read again. Run in a child
// process, whose standard input is a pipe.
TEST(DeviceSelection, APromptAfterAnInterruptedOneReadsAgain) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer runs signal handlers only after the interrupted read returns";
#endif
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0 || ::dup2(pipe_ends[0], 0) < 0) ::_exit(10);
        static volatile sig_atomic_t interrupted = 0;
        struct sigaction action {};
        action.sa_handler = [](int) { interrupted = 1; };  // no SA_RESTART, as Python's handler
        ::sigaction(SIGINT, &action, nullptr);
        struct stop {};
        const std::function<void()> check = [] {
            if (interrupted) {
                interrupted = 0;
                throw stop{};
            }
        };
        const pthread_t prompting = ::pthread_self();
        std::thread signaller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the read
            ::pthread_kill(prompting, SIGINT);
        });
        console io = process_console();
        scratch_folder work;
        scripted_count = 2;
        int code = 11;
        try {
            select_device(testing::utf8(work.path), two_devices, io, check);
        } catch (const stop&) {
            code = 12;
        } catch (...) {
            code = 16;  // the read failed, and the interrupt was not seen
        }
        signaller.join();
        if (code != 12) ::_exit(code);
        if (::write(pipe_ends[1], "1\n", 2) != 2) ::_exit(13);
        current = -1;
        try {
            select_device(testing::utf8(work.path), two_devices, io, check);
        } catch (...) {
            ::_exit(14);  // "standard input ended" although "1" was waiting
        }
        ::_exit(current == 1 ? 0 : 15);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST(DeviceSelection, ADeviceTheModuleCodeCannotRunOnIsRefusedBeforeUse) {
    scripted_capability = {5, 2};
    const std::string expected =
        "CUDA device 1 (Card One) has compute capability 5.2, which the device code of this "
        "module does not run on (built for 75-real,75-virtual)";
    scratch_folder by_file;
    write_setup(by_file, "1");
    scratch_folder by_prompt;
    for (const scratch_folder* work : {&by_file, &by_prompt}) {
        try {
            select_with(*work, "1\n", 2);
            ADD_FAILURE();
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), expected);
        }
        EXPECT_EQ(current, -1);
    }
    scripted_capability = {8, 6};
}

TEST(DeviceSelection, ADriverTheRuntimeCannotUseIsNamedOnStandardError) {
    scripted_problem =
        "CUDA runtime: CUDA driver version is insufficient for CUDA runtime version "
        "(cudaErrorInsufficientDriver)";
    scratch_folder work;
    transcript t = select_with(work, "", 0);
    EXPECT_EQ(t.choice, device_choice::cpu);
    EXPECT_EQ(t.out,
              "Device Querying...\n---General Information for device---\n"
              "No CUDA device available: running on the CPU.\n");
    EXPECT_EQ(t.err, scripted_problem + "\n");
    scripted_problem.clear();
}

TEST(DeviceSelection, WithoutDevicesTheCpuRunsAndNothingIsAsked) {
    const std::string cpu_line = "No CUDA device available: running on the CPU.\n";
    scratch_folder asks;
    transcript t = select_with(asks, "", 0);
    EXPECT_EQ(t.choice, device_choice::cpu);
    EXPECT_EQ(t.out, "Device Querying...\n---General Information for device---\n" + cpu_line);

    scratch_folder has_setup;
    write_setup(has_setup, "3");
    t = select_with(has_setup, "", 0);
    EXPECT_EQ(t.choice, device_choice::cpu);
    EXPECT_EQ(t.out, cpu_line);
    EXPECT_EQ(current, -1);
}

}  // namespace
}  // namespace inundra

namespace inundra {
namespace {

TEST(DeviceCode, RunsOnTheArchitecturesItWasBuiltFor) {
    const struct {
        compute_capability device;
        const char* built;
        bool runs;
    } cases[] = {
        {{7, 5}, "75-real,75-virtual", true},
        {{8, 6}, "75-real,75-virtual", true},  // the PTX is compiled for it when loaded
        {{5, 2}, "75-real,75-virtual", false},
        {{7, 0}, "75-real,75-virtual", false},
        {{8, 6}, "75-real", false},  // machine code runs within its major only
        {{7, 7}, "75-real", true},
        {{5, 2}, "52-real;52-virtual", true},
        {{5, 0}, "52", false},
        {{9, 0}, "52", true},
        {{6, 1}, "52-real,61-real", true},
        {{3, 5}, "all", true},  // lists it cannot read do not refuse anything
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device_code_runs_on(c.device, c.built), c.runs)
            << c.device.major << "." << c.device.minor << " with " << c.built;
    }
}

}  // namespace
}  // namespace inundra
