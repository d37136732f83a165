// The progress line fits the terminal it is drawn on: shortened, never wrapped, and the spaces
// over a longer line before never reach past the room either.
#include "run/progress_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>

namespace inundra {
namespace {

TEST(ProgressLine, ShortenedToTheRoomItHas) {
    const struct {
        std::size_t room;
        int64_t done, total, files;
        double seconds;
        const char* text;
    } cases[] = {
        // 80 columns: 79 characters take the whole line until step counts reach eight digits
        // and the times some hours.
        {79, 5000, 20000, 101, 12.4,
         "inundra: step 5000 of 20000 (25%), 101 files, 0:12, 0:37 left"},
        {79, 1234567, 9000000, 24691, 3725,
         "inundra: step 1234567 of 9000000 (13%), 24691 files, 1:02:05, 6:30:30 left"},
        {79, 12345678, 99999999, 246914, 37230,
         "inundra: step 12345678 of 99999999 (12%), 246914 files, 10:20:30, 73:25:33 left"},
        {79, 12345678, 98765432, 246914, 137230,
         "inundra: step 12345678 of 98765432 (12%), 246914 files, 38:07:10"},
        // 40 columns, as the 2000 x 2000 run of 9000 steps was watched.
        {59, 4500, 9000, 91, 120, "inundra: step 4500 of 9000 (50%), 91 files, 2:00, 2:00 left"},
        {39, 4500, 9000, 91, 120, "inundra: step 4500 of 9000 (50%), 2:00"},
        {38, 4500, 9000, 91, 120, "inundra: step 4500 of 9000 (50%), 2:00"},
        {37, 4500, 9000, 91, 120, "inundra: step 4500 of 9000, 2:00"},
        {32, 4500, 9000, 91, 120, "inundra: step 4500 of 9000, 2:00"},
        {31, 4500, 9000, 91, 120, "inundra: step 4500 of 9000"},
        {26, 4500, 9000, 91, 120, "inundra: step 4500 of 9000"},
        {25, 4500, 9000, 91, 120, "step 4500 of 9000"},
        {16, 4500, 9000, 91, 120, "4500/9000"},
        {5, 4500, 9000, 91, 120, "4500/"},
        {0, 4500, 9000, 91, 120, ""},
        // Each part goes when it no longer fits, not before.
        {61, 5000, 20000, 101, 12.4,
         "inundra: step 5000 of 20000 (25%), 101 files, 0:12, 0:37 left"},
        {60, 5000, 20000, 101, 12.4, "inundra: step 5000 of 20000 (25%), 101 files, 0:12"},
        {50, 5000, 20000, 101, 12.4, "inundra: step 5000 of 20000 (25%), 101 files, 0:12"},
        {49, 5000, 20000, 101, 12.4, "inundra: step 5000 of 20000 (25%), 0:12"},
    };
    for (const auto& c : cases) {
        const std::string text =
            progress_line::text_within(c.room, c.done, c.total, c.files, c.seconds);
        EXPECT_EQ(text, c.text) << c.room;
        EXPECT_LE(text.size(), c.room);
    }
}

// The terminal is made narrower between draws: neither the line nor the spaces that cover the
// longer one before may pass the new width less one; at 0 columns (unknown), 80 are assumed.
// The inertial model's line counts simulated seconds (held as milliseconds).
TEST(ProgressLine, SimulatedTimeIsShortenedToTheRoomItHas) {
    const struct {
        std::size_t room;
        double done, total, seconds;
        const char* text;
    } cases[] = {
        {79, 1800.25, 3600, 12.4, "inundra: t = 1800 s of 3600 s (50%), 0:12, 0:12 left"},
        {79, 0.5, 3600, 0.4, "inundra: t = 0 s of 3600 s (0%), 0:00"},
        {41, 1800, 3600, 12.4, "inundra: t = 1800 s of 3600 s (50%), 0:12"},
        {35, 1800, 3600, 12.4, "inundra: t = 1800 s of 3600 s, 0:12"},
        {29, 1800, 3600, 12.4, "inundra: t = 1800 s of 3600 s"},
        {21, 1800, 3600, 12.4, "t = 1800 s of 3600 s"},
        {8, 1800, 3600, 12.4, "1800 s"},
        {3, 1800, 3600, 12.4, "180"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            progress_line::simulated_text_within(c.room, simulated_progress_done(c.done),
                                                 simulated_progress_total(c.total), c.seconds),
            c.text)
            << c.room;
    }
}

TEST(ProgressLine, EveryDrawFitsTheWidthOfTheMoment) {
    const int32_t widths[] = {0, 100, 30, 12, 30};
    std::size_t next_width = 0;
    int32_t width_now = widths[0];
    std::ostringstream terminal;
    progress_line progress(terminal, true, 90000000, [&] { return width_now; });
    for (int64_t steps = 12345678; next_width < std::size(widths); steps += 100000) {
        width_now = widths[next_width];
        const std::size_t sent_before = terminal.str().size();
        progress.update(steps, 246913);
        const std::string sent = terminal.str().substr(sent_before);
        if (sent.empty()) {  // not yet time to redraw
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        ASSERT_EQ(sent.front(), '\r');
        const std::size_t room = width_now > 0 ? width_now - 1 : 79;
        EXPECT_LE(sent.size() - 1, room) << width_now;
        EXPECT_NE(sent.find(std::to_string(steps)), std::string::npos) << sent;
        ++next_width;
    }
    const std::size_t sent_before = terminal.str().size();
    width_now = 20;
    progress.clear();
    EXPECT_EQ(terminal.str().substr(sent_before), "\r" + std::string(19, ' ') + "\r");
}

}  // namespace
}  // namespace inundra
