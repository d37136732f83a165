// One line on standard error while a run steps, when a person watches it (a terminal): steps
// done of all, files written, time taken and time left, redrawn at most four times a second and
// cleared at the end; shortened to the terminal's width, never wrapped. Never on a pipe or a
// file, so transcripts and logs stay as they are; INUNDRA_PROGRESS=0 turns it off on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "platform/process.h"

namespace inundra {

// What the line counts: steps of the diffusion model, or the inertial model's simulated time
// (in milliseconds, shown in seconds).
enum class progress_unit { steps, simulated_seconds };

// The count of progress_unit::simulated_seconds for `seconds` simulated.
int64_t simulated_progress_total(double seconds);
inline int64_t simulated_progress_done(double seconds) { return simulated_progress_total(seconds); }

class progress_line {
   public:
    using clock = std::chrono::steady_clock;

    // Shown only when `shown`; `total_steps` steps make the whole run. `columns` gives the
    // terminal's width at each redraw (0: unknown, taken as 80).
    progress_line(std::ostream& err, bool shown, int64_t total_steps,
                  std::function<int32_t()> columns = platform::standard_error_columns,
                  progress_unit unit = progress_unit::steps);
    ~progress_line() { clear(); }
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

    void update(int64_t steps_done, int64_t files_written);
    void clear();

    // The line itself, whole.
    static std::string text(int64_t steps_done, int64_t total_steps, int64_t files_written,
                            double seconds_taken);
    // The longest form of it that takes at most `room` characters: the time left goes first,
    // then the files, the percentage, the time taken and the name; at last the bare
    // "steps/total", cut to `room` if even that is too long.
    static std::string text_within(std::size_t room, int64_t steps_done, int64_t total_steps,
                                   int64_t files_written, double seconds_taken);
    // The same in simulated time: "inundra: t = 1800 s of 3600 s (50%), 0:12, 0:12 left".
    static std::string simulated_text_within(std::size_t room, int64_t done, int64_t total,
                                             double seconds_taken);

   private:
    // Characters a line may take: one less than the terminal's width, since a terminal may move
    // to the next line once its last column is written, and '\r' returns only to the start of
    // that one.
    std::size_t room() const;

    std::ostream& err_;
    bool shown_;
    int64_t total_steps_;
    std::function<int32_t()> columns_;
    progress_unit unit_;
    clock::time_point started_;
    clock::time_point drawn_;
    std::size_t drawn_length_ = 0;  // what is on the terminal now
};

// Whether INUNDRA_PROGRESS leaves the progress line on (unset, or anything but 0, off, no,
// false).
bool progress_line_wanted();

}  // namespace inundra
