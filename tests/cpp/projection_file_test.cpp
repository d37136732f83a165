// The DEM's projection file is copied only when it is a regular file of a few kilobytes that
// holds a coordinate system; anything else is named in a warning, and never waited on.
#include "grid/projection_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "test_files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace inundra {
namespace {

using testing::scratch_folder;

const std::string utm_33n =
    "PROJCS[\"WGS_1984_UTM_Zone_33N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\","
    "SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],"
    "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
    "UNIT[\"Meter\",1.0]]";

TEST(ProjectionFile, ACoordinateSystemIsWktOrProjjson) {
    const struct {
        std::string text;
        bool taken;
    } cases[] = {
        {utm_33n, true},
        {"\xEF\xBB\xBF" + utm_33n + "\r\n", true},  // a byte order mark, a line end
        {" \n\tGEOGCS [\"WGS 84\"]", true},
        {"geogcs(\"WGS 84\")", true},  // WKT 1 allows round brackets and any letter case
        {"PROJCRS[\"WGS 84 / UTM zone 33N\",BASEGEOGCRS[\"WGS 84\"]]", true},
        {"GEOGCRS[\"WGS 84\"]", true},
        {"GEODCRS[\"WGS 84\"]", true},
        {"GEOCCS[\"WGS 84\"]", true},
        {"COMPD_CS[\"a\"]", true},
        {"COMPOUNDCRS[\"a\"]", true},
        {"LOCAL_CS[\"a\"]", true},
        {"BOUNDCRS[SOURCECRS[]]", true},
        {"VERTCRS[\"EGM2008 height\"]", true},
        {"ENGCRS[\"a\"]", true},
        {"{\"type\": \"ProjectedCRS\", \"name\": \"WGS 84 / UTM zone 33N\"}", true},
        {"\xEF\xBB\xBF {\"$schema\": \"x\", \"type\": \"GeographicCRS\"}", true},
        // Not a coordinate system.
        {"", false},
        {"   \n", false},
        {"root:$6$salt$hash:19000:0:99999:7:::\n", false},
        {"PATH=/usr/bin", false},
        {std::string("HOME=/root\0USER=root\0", 21), false},
        {"PROJCS", false},
        {"PROJCSX[\"a\"]", false},
        {"DATUM[\"WGS_1984\"]", false},  // a part, not a coordinate system
        {"PROJCS[\"a\"]\x1b[2J", false},
        {std::string("PROJCS[\"a\"]\0", 12), false},
        {"{\"type\": \"Datum\"}", false},
        {"{\"aws_secret\": \"x\"}", false},
        {"{\"type\": \"ProjectedCRS\"", false},  // not whole
        {"[\"ProjectedCRS\"]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_coordinate_system(c.text), c.taken) << c.text;
}

std::string warning_for(const std::string& path, const std::string& reason) {
    return "Warning: " + path + " is not copied beside the output grids: " + reason;
}

TEST(ProjectionFile, GeographicSystemsAreToldFromProjectedOnes) {
    using kind = coordinate_system_kind;
    const struct {
        std::string text;
        kind expected;
    } cases[] = {
        {"GEOGCS[\"WGS 84\",DATUM[]]", kind::geographic},
        {"\xEF\xBB\xBF  GEOGCRS[\"WGS 84\"]", kind::geographic},
        {R"({"type": "GeographicCRS", "name": "x"})", kind::geographic},
        {"PROJCS[\"UTM 33N\",GEOGCS[\"WGS 84\"]]", kind::projected},
        {R"({"type": "ProjectedCRS"})", kind::projected},
        // Spellings WKT allows: any case, white space before the bracket, round brackets.
        {"GEOGCS [\"WGS 84\"]", kind::geographic},
        {"geogcs[\"WGS 84\"]", kind::geographic},
        {"GeographicCRS(\"WGS 84\")", kind::geographic},
        {"GEODCRS[\"WGS 84\"]", kind::geographic},
        {"projcrs\t[\"UTM 33N\",BASEGEOGCRS[\"WGS 84\"]]", kind::projected},
        // A bound system is its source's kind, a compound one its first component's.
        {"BOUNDCRS[SOURCECRS[GEOGCRS[\"WGS 84\"]],TARGETCRS[GEOGCRS[\"WGS 84\"]]]",
         kind::geographic},
        {"BOUNDCRS[ SOURCECRS [PROJCRS[\"UTM 33N\"]],TARGETCRS[GEOGCRS[\"WGS 84\"]]]",
         kind::projected},
        {"COMPD_CS[\"a, \"\"b\"\"\", GEOGCS[\"WGS 84\"],VERT_CS[\"h\"]]", kind::geographic},
        {"COMPOUNDCRS[\"x\",PROJCRS[\"UTM 33N\"],VERTCRS[\"h\"]]", kind::projected},
        // PROJJSON: the outermost object's type, wherever other types stand before it.
        {R"({"base_crs": {"type": "GeographicCRS"}, "type": "ProjectedCRS"})", kind::projected},
        {R"({"datum": {"type": "GeodeticReferenceFrame"}, "type": "GeographicCRS"})",
         kind::geographic},
        {R"({"type": "BoundCRS", "source_crs": {"type": "GeographicCRS"}})", kind::geographic},
        {R"({"type": "CompoundCRS", "components": [{"type": "ProjectedCRS"}]})", kind::projected},
        // Neither, or no coordinate system at all.
        {"VERT_CS[\"h\"]", kind::unknown},
        {"GEOCCS[\"WGS 84\"]", kind::unknown},
        {"BOUNDCRS[TARGETCRS[GEOGCRS[\"WGS 84\"]]]", kind::unknown},
        {"GEOGCS", kind::unknown},
        {"GEOGCS_X[\"WGS 84\"]", kind::unknown},
        {"{\"type\": \"GeographicCRS\"", kind::unknown},
        {"GEOGCS[\"WGS 84\x01\"]", kind::unknown},
        {"", kind::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(coordinate_system_kind_of(c.text), c.expected) << c.text;
}

TEST(ProjectionFile, OnlyARegularFileOfAFewKilobytesHoldingACoordinateSystemIsTaken) {
    scratch_folder folder;
    const std::string path = folder / "dem.prj";
    const std::string no_system =
        "it holds no coordinate system (WKT such as PROJCS[...] or PROJJSON)";
#ifdef _WIN32
    const std::string folder_reason = "is a folder";
#else
    const std::string folder_reason = "Is a directory";
#endif
    std::string at_limit = utm_33n;
    at_limit.resize(most_projection_bytes, ' ');
    const struct {
        const char* name;
        std::function<void()> make;
        std::optional<std::string> text;
        std::optional<std::string> reason;
    } cases[] = {
        {"missing", [] {}, std::nullopt, std::nullopt},
        {"wkt", [&] { testing::write_file(path, utm_33n); }, utm_33n, std::nullopt},
        {"at-the-limit", [&] { testing::write_file(path, at_limit); }, at_limit, std::nullopt},
        {"beyond-the-limit", [&] { testing::write_file(path, at_limit + " "); }, std::nullopt,
         "larger than 65536 bytes"},
        {"a-secret", [&] { testing::write_file(path, "root:$6$salt$hash:19000::::::\n"); },
         std::nullopt, no_system},
        {"empty", [&] { testing::write_file(path, ""); }, std::nullopt, no_system},
        {"a-folder", [&] { std::filesystem::create_directory(testing::native(path)); },
         std::nullopt, folder_reason},
#ifndef _WIN32
        {"a-fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, std::nullopt,
         "not a regular file"},
        {"a-link-to-dev-zero",
         [&] { std::filesystem::create_symlink("/dev/zero", testing::native(path)); }, std::nullopt,
         "not a regular file"},
        {"a-link-to-proc",
         [&] { std::filesystem::create_symlink("/proc/self/environ", testing::native(path)); },
         std::nullopt, no_system},
        {"a-dangling-link",
         [&] { std::filesystem::create_symlink(folder / "gone", testing::native(path)); },
         std::nullopt, testing::missing_file_reason()},
        {"a-link-to-a-projection",
         [&] {
             testing::write_file(folder / "elsewhere.prj", utm_33n);
             std::filesystem::create_symlink(folder / "elsewhere.prj", testing::native(path));
         },
         utm_33n, std::nullopt},
#endif
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(testing::native(path));
        c.make();
        const projection_file read = read_projection_file(path, {});
        EXPECT_EQ(read.text, c.text) << c.name;
        EXPECT_EQ(read.warning,
                  c.reason ? std::optional(warning_for(path, *c.reason)) : std::nullopt)
            << c.name;
    }
}

}  // namespace
}  // namespace inundra
