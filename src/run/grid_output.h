// How a run writes its grids: as ASCII grids or binary float grids, with the fixed header, or
// with the DEM's georeference and its projection file beside each grid, so that GIS tools place
// them where the DEM lies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "grid/asc_header.h"
#include "grid/asc_writer.h"
#include "grid/flt_writer.h"
#include "grid/georeference.h"
#include "run/case_config.h"
#include "run/output_folder.h"

namespace inundra {

// Written for the DEM's NODATA_value where a depth could take that value.
inline const std::string nodata_no_depth_takes = "-9999";

class grid_output {
   public:
    // The fixed header that output grids have always had.
    grid_output(int32_t ncols, int32_t nrows, grid_file_format format = grid_file_format::asc);
    // The DEM's georeference, with a NODATA_value no depth can take.
    grid_output(int32_t ncols, int32_t nrows, const georeference& dem,
                grid_file_format format = grid_file_format::asc);
    // The DEM's georeference with NODATA_value `nodata_text`, added where the DEM has none.
    grid_output(int32_t ncols, int32_t nrows, const georeference& dem, grid_file_format format,
                const std::string& nodata_text);

    int32_t ncols() const { return ncols_; }
    int32_t nrows() const { return nrows_; }

    // Writes the grid `name` ("h_0") in the output folder: "h_0.asc", or "h_0.flt" with
    // "h_0.hdr"; with a projection, "h_0.prj" beside it.
    // With `before_commit`, that is called once the grid's bytes are written, before any of
    // its files is put in place.
    void write(const grid_window& grid, const output_folder& output, const std::string& name,
               const std::function<void()>& before_commit = {});
    // The threads that write() works on for `grid`, the caller's included.
    int32_t workers_for(const grid_window& grid) const {
        return std::visit([&](const auto& writer) { return writer.workers_for(grid); }, writer_);
    }
    // Whether a second write() may run while one does, on another thread.
    bool writes_two_at_once() const {
        return std::visit([](const auto& writer) { return writer.writes_two_at_once(); }, writer_);
    }
    // Formats some of the text write() is writing on another thread, if any: for a thread that
    // would wait for that write.
    void help_format() {
        if (asc_grid_writer* asc = std::get_if<asc_grid_writer>(&writer_)) asc->help_format();
    }

   private:
    int32_t ncols_;
    int32_t nrows_;
    std::variant<asc_grid_writer, flt_grid_writer> writer_;
    std::optional<std::vector<header_line>> header_lines_;
    std::optional<std::string> projection_;
};

// Whether a depth of this run could equal `value`: depths start at 0 or the seed's 10 and
// diffusion keeps every one of them within that range.
bool a_depth_could_be(double value);

// The output a case asks for: its format and, with keep_georeference, the DEM's georeference,
// read and checked now (its .prj too), before anything is written; `warn` is given the line
// saying why a .prj that is there is not copied.
// With `nodata_text`, the georeference declares that NODATA_value instead of the DEM's.
grid_output output_for_case(const case_config& config, const asc_header& dem,
                            const std::string& dem_path,
                            const platform::interrupt_check& on_interrupt,
                            const std::function<void(const std::string&)>& warn,
                            const std::optional<std::string>& nodata_text = std::nullopt);

// Written where a grid of step counts has none; no count is negative, and the fixed header
// names it too.
constexpr float no_step_value = -9999.0f;

// The output of the case's grids of step counts: as output_for_case, with the NODATA_value
// no_step_value.
grid_output step_output_for_case(const case_config& config, const asc_header& dem,
                                 const std::string& dem_path,
                                 const platform::interrupt_check& on_interrupt);

}  // namespace inundra
