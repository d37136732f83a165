// The names of the files that lie beside a grid file: its header, its projection.
#pragma once

#include <string>
#include <string_view>

namespace inundra {

// `name` (a name or a path) with its suffix replaced by `suffix`, or `suffix` added where it has
// none: ("h_0.asc", ".prj") -> "h_0.prj"; a dot in a folder's name is no suffix.
inline std::string name_beside(const std::string& name, std::string_view suffix) {
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    const bool has_suffix = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_suffix ? name.substr(0, dot) : name) + std::string(suffix);
}

}  // namespace inundra
