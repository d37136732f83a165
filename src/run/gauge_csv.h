// output/gauges.csv: a "step" column, then one column per gauge headed by its name, one row per
// recorded step, each depth as the shortest text that reads back as its float32. Written as
// the batches come (record/step_record.h), through a temporary file renamed into place at the
// end, so that a run that stops leaves no part of a table.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"
#include "record/step_record.h"
#include "run/output_folder.h"

namespace inundra {

inline const std::string gauge_file_name = "gauges.csv";

class gauge_csv {
   public:
    gauge_csv(const std::vector<std::string>& names, const output_folder& folder);
    // The gauge rows of the batch `record` has just finished.
    void append(const step_record& record);
    // Writes what is left and puts the file in place.
    void finish();

   private:
    platform::replacement_file file_;
    std::string text_;  // rows gathered before they go to the file
};

}  // namespace inundra
