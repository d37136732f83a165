#include "run/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace inundra {
namespace {

// Runs shorter than this show nothing: a line that flashes by helps nobody.
constexpr auto first_draw_after = std::chrono::milliseconds(500);
constexpr auto redraw_every = std::chrono::milliseconds(250);
// Where a terminal does not tell its width: the width terminals start with.
constexpr int32_t assumed_columns = 80;

std::string duration(double seconds) {
    const int64_t whole = static_cast<int64_t>(seconds);
    const int64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
    char text[32];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(rest));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(minutes),
                      static_cast<long long>(rest));
    return text;
}

std::string time_left(int64_t done, int64_t total, double seconds_taken) {
    if (done <= 0 || seconds_taken < 1.0) return {};
    return ", " +
           duration(seconds_taken * static_cast<double>(total - done) / static_cast<double>(done)) +
           " left";
}

std::string simulated_seconds(int64_t milliseconds) {
    return std::to_string(milliseconds / 1000) + " s";
}

}  // namespace

int64_t simulated_progress_total(double seconds) {
    return static_cast<int64_t>(std::llround(std::min(seconds, 9.0e15) * 1000.0));
}

std::string progress_line::simulated_text_within(std::size_t room, int64_t done, int64_t total,
                                                 double seconds_taken) {
    const std::string times = simulated_seconds(done) + " of " + simulated_seconds(total);
    const std::string percent =
        " (" + std::to_string(done * 100 / std::max<int64_t>(total, 1)) + "%)";
    const std::string taken = ", " + duration(seconds_taken);
    const std::string left = time_left(done, total, seconds_taken);
    const std::string forms[] = {
        "inundra: t = " + times + percent + taken + left,
        "inundra: t = " + times + percent + taken,
        "inundra: t = " + times + taken,
        "inundra: t = " + times,
        "t = " + times,
        simulated_seconds(done),
    };
    for (const std::string& form : forms)
        if (form.size() <= room) return form;
    return forms[std::size(forms) - 1].substr(0, room);
}

bool progress_line_wanted() {
    const char* setting = std::getenv("INUNDRA_PROGRESS");
    if (setting == nullptr) return true;
    std::string value(setting);
    std::transform(value.begin(), value.end(), value.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return value != "0" && value != "off" && value != "no" && value != "false";
}

std::string progress_line::text(int64_t steps_done, int64_t total_steps, int64_t files_written,
                                double seconds_taken) {
    return text_within(std::string::npos, steps_done, total_steps, files_written, seconds_taken);
}

std::string progress_line::text_within(std::size_t room, int64_t steps_done, int64_t total_steps,
                                       int64_t files_written, double seconds_taken) {
    const std::string steps = std::to_string(steps_done) + " of " + std::to_string(total_steps);
    const std::string percent =
        " (" + std::to_string(steps_done * 100 / std::max<int64_t>(total_steps, 1)) + "%)";
    const std::string files =
        ", " + std::to_string(files_written) + (files_written == 1 ? " file" : " files");
    const std::string taken = ", " + duration(seconds_taken);
    std::string left;
    if (steps_done > 0 && seconds_taken >= 1.0) {
        left = ", " +
               duration(seconds_taken * static_cast<double>(total_steps - steps_done) /
                        static_cast<double>(steps_done)) +
               " left";
    }
    // From the whole line down, each form without the part that helps least of those left.
    const std::string forms[] = {
        "inundra: step " + steps + percent + files + taken + left,
        "inundra: step " + steps + percent + files + taken,
        "inundra: step " + steps + percent + taken,
        "inundra: step " + steps + taken,
        "inundra: step " + steps,
        "step " + steps,
        std::to_string(steps_done) + "/" + std::to_string(total_steps),
    };
    for (const std::string& form : forms)
        if (form.size() <= room) return form;
    return forms[std::size(forms) - 1].substr(0, room);
}

progress_line::progress_line(std::ostream& err, bool shown, int64_t total_steps,
                             std::function<int32_t()> columns, progress_unit unit)
    : err_(err),
      shown_(shown && total_steps > 0),
      total_steps_(total_steps),
      columns_(std::move(columns)),
      unit_(unit),
      started_(clock::now()),
      drawn_(started_ + first_draw_after - redraw_every) {}

std::size_t progress_line::room() const {
    const int32_t columns = columns_ ? columns_() : 0;
    return static_cast<std::size_t>(columns > 0 ? columns - 1 : assumed_columns - 1);
}

void progress_line::update(int64_t steps_done, int64_t files_written) {
    if (!shown_) return;
    const clock::time_point now = clock::now();
    if (now - drawn_ < redraw_every) return;
    drawn_ = now;
    const std::size_t room_now = room();
    const double taken = std::chrono::duration<double>(now - started_).count();
    const std::string line =
        unit_ == progress_unit::steps
            ? text_within(room_now, steps_done, total_steps_, files_written, taken)
            : simulated_text_within(room_now, steps_done, total_steps_, taken);
    // Spaces over what is left of a longer line before (no terminal control codes needed), but
    // never past the room: on a terminal made narrower, they would wrap as well.
    const std::size_t covered = std::min(drawn_length_, room_now);
    err_ << '\r' << line << std::string(covered > line.size() ? covered - line.size() : 0, ' ')
         << std::flush;
    drawn_length_ = std::max(covered, line.size());
}

void progress_line::clear() {
    if (drawn_length_ == 0) return;
    err_ << '\r' << std::string(std::min(drawn_length_, room()), ' ') << '\r' << std::flush;
    drawn_length_ = 0;
}

}  // namespace inundra
