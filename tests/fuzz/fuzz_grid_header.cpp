// libFuzzer target: any bytes as the start of a grid file give a header or a clear error, never
// a crash; and every prefix that decides gives what the whole text gives.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "grid/asc_header.h"

namespace {

std::optional<inundra::asc_header> parsed(std::string_view text, bool file_ends_here,
                                          bool& refused) {
    refused = false;
    try {
        return inundra::parse_asc_header(text, file_ends_here, "fuzz.asc");
    } catch (const std::length_error&) {
        refused = true;
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool whole_refused = false;
    const std::optional<inundra::asc_header> whole = parsed(text, true, whole_refused);
    if (!whole && !whole_refused) __builtin_trap();  // a whole file always decides
    if (whole && (whole->ncols < 0 || whole->nrows < 0)) __builtin_trap();
    for (std::size_t cut : {size / 3, size / 2, size - size / 4}) {
        bool refused = false;
        const std::optional<inundra::asc_header> part = parsed(text.substr(0, cut), false, refused);
        if (refused != whole_refused && (refused || part)) __builtin_trap();
        if (part && (part->ncols != whole->ncols || part->nrows != whole->nrows ||
                     part->georeference.size() != whole->georeference.size()))
            __builtin_trap();
    }
    return 0;
}
