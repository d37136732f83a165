/*
 * Builds the gauge table as text in memory and passes it to a replacement file in large pieces.
 * The constructor starts the text with the heading, each append() adds the rows of one record, and
 * finish() must come last, as it alone commits the file.
 */
#include "run/gauge_csv.h"

#include "grid/number_format.h"

namespace inundra {
namespace {

constexpr std::size_t gathered_bytes = 1 << 16;

}  // namespace

gauge_csv::gauge_csv(const std::vector<std::string>& names, const output_folder& folder, bool timed)
    : file_(folder.for_writing("gauge file", gauge_file_name), gauge_file_name, "gauge file") {
    text_ = timed ? "step,time_s" : "step";
    for (const std::string& name : names) {
        text_ += ',';
        text_ += name;
    }
    text_ += "\n";
}

// `time` has to be given exactly when the table was made with `timed`, or the rows and the heading
// differ in columns.
void gauge_csv::append_row(int64_t step, const double* time, const float* values,
                           std::size_t gauges) {
    text_ += std::to_string(step);
    if (time != nullptr) {
        text_ += ',';
        text_ += shortest_text(*time);
    }
    for (std::size_t g = 0; g < gauges; ++g) {
        text_ += ',';
        text_ += shortest_text(values[g]);
    }
    text_ += "\n";
    // Tested after a whole row, so no piece ends inside one.
    if (text_.size() >= gathered_bytes) {
        file_.write(text_);
        text_.clear();
    }
}

// The values lie row by row: with 3 gauges, row 2 starts at value 6.
void gauge_csv::append(const step_record& record) {
    const std::size_t gauges = record.gauges().size();
    for (int64_t row = 0; row < record.batch_rows(); ++row)
        append_row(record.batch_row_step(row), nullptr,
                   record.gauge_values() + static_cast<std::size_t>(row) * gauges, gauges);
}

void gauge_csv::append(const timed_record& record) {
    const std::size_t gauges = record.gauges().size();
    for (int64_t row = 0; row < record.rows(); ++row) {
        const double time = record.row_time(row);
        append_row(record.row_step(row), &time,
                   record.gauge_values() + static_cast<std::size_t>(row) * gauges, gauges);
    }
}

void gauge_csv::finish() {
    file_.write(text_);
    text_.clear();
    file_.commit();
}

}  // namespace inundra
