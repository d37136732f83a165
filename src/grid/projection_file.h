// The projection file beside a DEM (dem.prj), taken only when it is what its name says: a
// regular file of a few kilobytes holding a coordinate system. Anything else (a FIFO, a device,
// a link to a secret or to /proc) is left where it is, with a warning, never copied into output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace inundra {

// No coordinate system of any tool comes near this; a larger file is not read on.
constexpr std::size_t most_projection_bytes = 64 * 1024;

struct projection_file {
    std::optional<std::string> text;     // to be copied beside each output grid
    std::optional<std::string> warning;  // a file is there, but is not copied: the line saying why
};

// The projection file at `path`: nothing when there is none; its text when it is a regular
// file (links followed) of at most most_projection_bytes holding a coordinate system; otherwise
// the warning naming it and the reason. Never waits on a FIFO or reads past the limit.
projection_file read_projection_file(const std::string& path,
                                     const platform::interrupt_check& on_interrupt);

// Whether `text` is a coordinate system: after white space (and a UTF-8 byte order mark), a WKT
// keyword (PROJCS[, GEOGCRS[, ...: WKT 1 or 2) or a PROJJSON object whose "type" is a CRS; no
// control characters but tab and line ends anywhere.
bool is_coordinate_system(std::string_view text);

enum class coordinate_system_kind { geographic, projected, unknown };

// What kind of coordinate system `text` is, read as is_coordinate_system reads it: geographic
// (GEOGCS, GEOGCRS, GEODCRS or a PROJJSON GeographicCRS or GeodeticCRS: cells in degrees),
// projected (PROJCS, PROJCRS, ProjectedCRS), or unknown (any other system, or none). A bound
// system is its source's kind, a compound one its first component's.
coordinate_system_kind coordinate_system_kind_of(std::string_view text);

}  // namespace inundra
