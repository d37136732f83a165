// One line on standard error while a run steps, when a person watches it (a terminal): steps
// done of all, files written, time taken and time left, redrawn at most four times a second and
// cleared at the end. Never on a pipe or a file, so transcripts and logs stay as they are;
// INUNDRA_PROGRESS=0 turns it off on a terminal too.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace inundra {

class progress_line {
   public:
    using clock = std::chrono::steady_clock;

    // Shown only when `shown`; `total_steps` steps make the whole run.
    progress_line(std::ostream& err, bool shown, int64_t total_steps);
    ~progress_line() { clear(); }
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

    void update(int64_t steps_done, int64_t files_written);
    void clear();

    // The line itself, for the tests.
    static std::string text(int64_t steps_done, int64_t total_steps, int64_t files_written,
                            double seconds_taken);

   private:
    std::ostream& err_;
    bool shown_;
    int64_t total_steps_;
    clock::time_point started_;
    clock::time_point drawn_;
    std::size_t drawn_length_ = 0;  // what is on the terminal now
};

// Whether INUNDRA_PROGRESS leaves the progress line on (unset, or anything but 0, off, no,
// false).
bool progress_line_wanted();

}  // namespace inundra
