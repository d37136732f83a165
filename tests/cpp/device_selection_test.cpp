#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/device_selection.h"
#include "test_files.h"

namespace inundra {
namespace {

using testing::scratch_folder;
using testing::write_file;

// Two scripted devices; `current` records what was made current.
int32_t scripted_count = 2;
int32_t current = -1;
const device_catalog two_devices{
    [] { return scripted_count; },
    [](int32_t ordinal) { return std::string(ordinal == 0 ? "Card Zero" : "Card One"); },
    [](int32_t ordinal) { current = ordinal; },
};

struct transcript {
    device_choice choice;
    std::string out;
    std::string err;
};

transcript select_with(const scratch_folder& work, const std::string& typed, int32_t count) {
    scripted_count = count;
    current = -1;
    std::istringstream in(typed);
    std::ostringstream out, err;
    console io{in, out, err};
    device_choice choice = select_device(work.path.string(), two_devices, io);
    return {choice, out.str(), err.str()};
}

void write_setup(const scratch_folder& work, const std::string& text) {
    std::filesystem::create_directories(work.path / "\xE8\xBE\x93\xE5\x85\xA5");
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
        {"5\n-1\n1\n", prompt + refused + prompt + refused + prompt + "Device   1   is chosen.\n", 1},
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
