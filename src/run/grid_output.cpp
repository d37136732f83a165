#include "run/grid_output.h"

#include "run/seed.h"

namespace inundra {
namespace {

std::variant<asc_grid_writer, flt_grid_writer> writer_for(grid_file_format format, int32_t ncols,
                                                          int32_t nrows) {
    if (format == grid_file_format::flt) return flt_grid_writer(ncols, nrows);
    return asc_grid_writer(ncols, nrows);
}

}  // namespace

grid_output::grid_output(int32_t ncols, int32_t nrows, grid_file_format format)
    : ncols_(ncols), nrows_(nrows), writer_(writer_for(format, ncols, nrows)) {}

grid_output::grid_output(int32_t ncols, int32_t nrows, const georeference& dem,
                         grid_file_format format)
    : ncols_(ncols),
      nrows_(nrows),
      writer_(writer_for(format, ncols, nrows)),
      projection_(dem.projection) {
    const std::optional<double> nodata = dem.nodata();
    const bool clashes = nodata && a_depth_could_be(*nodata);
    header_lines_ = dem.header_lines(clashes ? std::optional(nodata_no_depth_takes) : std::nullopt);
}

grid_output::grid_output(int32_t ncols, int32_t nrows, const georeference& dem,
                         grid_file_format format, const std::string& nodata_text)
    : ncols_(ncols),
      nrows_(nrows),
      writer_(writer_for(format, ncols, nrows)),
      header_lines_(dem.header_lines(nodata_text)),
      projection_(dem.projection) {
    if (!dem.nodata()) header_lines_->push_back({"NODATA_value", nodata_text});
}

void grid_output::write(const grid_window& grid, const output_folder& output,
                        const std::string& name, const std::function<void()>& before_commit) {
    const std::vector<header_line>* lines = header_lines_ ? &*header_lines_ : nullptr;
    const std::string file_name =
        name + (std::holds_alternative<flt_grid_writer>(writer_) ? ".flt" : ".asc");
    const platform::folder_handle& folder = output.for_writing("grid file", file_name);
    std::visit([&](auto& writer) { writer.write(grid, folder, file_name, lines, before_commit); },
               writer_);
    if (projection_) {
        write_projection(*projection_,
                         output.for_writing("projection file", projection_name_beside(file_name)),
                         file_name);
    }
}

bool a_depth_could_be(double value) { return value >= 0.0 && value <= seed_depth; }

grid_output output_for_case(const case_config& config, const asc_header& dem,
                            const std::string& dem_path,
                            const platform::interrupt_check& on_interrupt,
                            const std::function<void(const std::string&)>& warn,
                            const std::optional<std::string>& nodata_text) {
    if (!config.keep_georeference) return grid_output(dem.ncols, dem.nrows, config.output_format);
    const georeference geo = read_georeference(dem, dem_path, on_interrupt);
    if (geo.projection_warning) warn(*geo.projection_warning);
    if (nodata_text)
        return grid_output(dem.ncols, dem.nrows, geo, config.output_format, *nodata_text);
    return grid_output(dem.ncols, dem.nrows, geo, config.output_format);
}

}  // namespace inundra

namespace inundra {

grid_output step_output_for_case(const case_config& config, const asc_header& dem,
                                 const std::string& dem_path,
                                 const platform::interrupt_check& on_interrupt) {
    if (!config.keep_georeference) return grid_output(dem.ncols, dem.nrows, config.output_format);
    return grid_output(dem.ncols, dem.nrows, read_georeference(dem, dem_path, on_interrupt),
                       config.output_format, nodata_no_depth_takes);
}

}  // namespace inundra
