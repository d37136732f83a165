// The gauges of each row, for the records that backends feed a row at a time
// (step_record.h, timed_record.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace inundra {

struct gauge_cell {
    int32_t row;
    int32_t col;
};

class gauge_rows {
   public:
    gauge_rows(const std::vector<gauge_cell>& gauges, int32_t nrows)
        : gauges_(gauges), first_of_row_(static_cast<std::size_t>(nrows) + 1, 0) {
        for (int32_t g = 0; g < static_cast<int32_t>(gauges_.size()); ++g) by_row_.push_back(g);
        std::stable_sort(by_row_.begin(), by_row_.end(),
                         [&](int32_t a, int32_t b) { return gauges_[a].row < gauges_[b].row; });
        for (const gauge_cell& gauge : gauges_) ++first_of_row_[gauge.row + 1];
        for (int32_t row = 0; row < nrows; ++row) first_of_row_[row + 1] += first_of_row_[row];
    }

    // In the table's order.
    const std::vector<gauge_cell>& gauges() const { return gauges_; }
    bool any_in(int32_t row) const {
        return first_of_row_[static_cast<std::size_t>(row)] !=
               first_of_row_[static_cast<std::size_t>(row) + 1];
    }
    // The depths at the gauges of row `row` that lie in columns [col_begin, col_begin + count),
    // into `table_row` (one value per gauge, in the table's order).
    void take(int32_t row, int32_t col_begin, const float* depths, int32_t count,
              float* table_row) const {
        for (int32_t k = first_of_row_[row]; k < first_of_row_[row + 1]; ++k) {
            const int32_t g = by_row_[k];
            const int32_t col = gauges_[g].col - col_begin;
            if (col >= 0 && col < count) table_row[g] = depths[col];
        }
    }

   private:
    std::vector<gauge_cell> gauges_;
    std::vector<int32_t> by_row_;        // indices into gauges_, by row
    std::vector<int32_t> first_of_row_;  // nrows + 1 entries, into by_row_
};

}  // namespace inundra
