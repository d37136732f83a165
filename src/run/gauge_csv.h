// output/gauges.csv: a "step" column (for the inertial model then "time_s", the end of the step
// as the shortest text that reads back as its double), then one column per gauge headed by its
// name, one row per recorded step, each depth as the shortest text that reads back as its
// float32. Written as the batches come (record/step_record.h, record/timed_record.h), through a
// temporary file renamed into place at the end, so that a run that stops leaves no part of a
// table.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"
#include "record/step_record.h"
#include "record/timed_record.h"
#include "run/output_folder.h"

namespace inundra {

inline const std::string gauge_file_name = "gauges.csv";

class gauge_csv {
   public:
    // `timed`: with the time_s column.
    gauge_csv(const std::vector<std::string>& names, const output_folder& folder,
              bool timed = false);
    // The gauge rows of the batch `record` has just finished.
    void append(const step_record& record);
    // The rows of `record`'s table.
    void append(const timed_record& record);
    // Writes what is left and puts the file in place.
    void finish();

   private:
    // `time` after the step where the file has that column.
    void append_row(int64_t step, const double* time, const float* values, std::size_t gauges);

    platform::replacement_file file_;
    std::string text_;  // rows gathered before they go to the file
};

}  // namespace inundra
