#include "run/progress_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace inundra {
namespace {

// Runs shorter than this show nothing: a line that flashes by helps nobody.
constexpr auto first_draw_after = std::chrono::milliseconds(500);
constexpr auto redraw_every = std::chrono::milliseconds(250);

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

}  // namespace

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
    std::string line = "inundra: step " + std::to_string(steps_done) + " of " +
                       std::to_string(total_steps) + " (" +
                       std::to_string(steps_done * 100 / std::max<int64_t>(total_steps, 1)) +
                       "%), " + std::to_string(files_written) +
                       (files_written == 1 ? " file, " : " files, ") + duration(seconds_taken);
    if (steps_done > 0 && seconds_taken >= 1.0) {
        const double left = seconds_taken * static_cast<double>(total_steps - steps_done) /
                            static_cast<double>(steps_done);
        line += ", " + duration(left) + " left";
    }
    return line;
}

progress_line::progress_line(std::ostream& err, bool shown, int64_t total_steps)
    : err_(err),
      shown_(shown && total_steps > 0),
      total_steps_(total_steps),
      started_(clock::now()),
      drawn_(started_ + first_draw_after - redraw_every) {}

void progress_line::update(int64_t steps_done, int64_t files_written) {
    if (!shown_) return;
    const clock::time_point now = clock::now();
    if (now - drawn_ < redraw_every) return;
    drawn_ = now;
    const std::string line = text(steps_done, total_steps_, files_written,
                                  std::chrono::duration<double>(now - started_).count());
    // Spaces over what is left of a longer line before: no terminal control codes needed.
    err_ << '\r' << line
         << std::string(drawn_length_ > line.size() ? drawn_length_ - line.size() : 0, ' ')
         << std::flush;
    drawn_length_ = std::max(drawn_length_, line.size());
}

void progress_line::clear() {
    if (drawn_length_ == 0) return;
    err_ << '\r' << std::string(drawn_length_, ' ') << '\r' << std::flush;
    drawn_length_ = 0;
}

}  // namespace inundra
