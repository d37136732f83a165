// What the Windows file services add to the POSIX ones: UTF-8 paths through the wide calls,
// "\r\n" line ends, links that are never followed, and a replaced file that another program
// holds. Built only for Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "grid/asc_grid.h"
#include "platform/cuda_driver.h"
#include "platform/files.h"
#include "run/case_config.h"
#include "run/device_selection.h"
#include "run/run_case.h"
#include "test_files.h"

namespace inundra {
namespace {

namespace fs = std::filesystem;
using testing::native;
using testing::read_file;
using testing::scratch_folder;
using testing::write_file;

const std::string data_folder = "\xE6\x95\xB0\xE6\x8D\xAE";  // 数据
const std::string case_folder = data_folder +
                                "/\xE6\xA1\x88\xE4\xBE\x8B"
                                "1";                          // 数据/案例1
const std::string setup_folder = "\xE8\xBE\x93\xE5\x85\xA5";  // 输入

const std::string refused_utf8 =
    "MultiByteToWideChar (\xE6\x9F\xA5\xE8\xAF\xA2\xE5\xA4\xA7\xE5\xB0\x8F) "
    "\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x8C\xE9\x94\x99\xE8\xAF\xAF\xE7\xA0\x81: 1113";

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(native(folder)))
        names.push_back(testing::utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WindowsPaths, ANonAsciiCaseFolderWorksForEveryFileOperation) {
    scratch_folder root;
    ASSERT_TRUE(platform::make_directory(root / data_folder));
    ASSERT_TRUE(platform::make_directory(root / case_folder));
    const std::string file = root / (case_folder + "/h_0.asc");
    {
        platform::replacement_file out(file, "grid file");
        out.write("ncols 1");
        out.commit();
    }
    EXPECT_TRUE(platform::path_exists(file));
    std::string text, reason;
    EXPECT_TRUE(platform::read_file(file, text, reason)) << reason;
    EXPECT_EQ(text, "ncols 1");

    // The names on disk are the UTF-16 forms of the UTF-8 ones, as another program sees them.
    EXPECT_EQ(names_in(testing::utf8(root.path)), std::vector<std::string>{data_folder});
    EXPECT_TRUE(fs::is_regular_file(root.path / L"\x6570\x636E" /
                                    L"\x6848\x4F8B"
                                    L"1" /
                                    L"h_0.asc"));

    const platform::tree_removal removal = platform::remove_directory_tree(root / data_folder);
    EXPECT_TRUE(removal.removed) << removal.left_behind << ": " << removal.reason;
    EXPECT_FALSE(platform::path_exists(root / data_folder));
}

// Windows file names ignore letter case, so "output" may be how a run names "Output".
TEST(WindowsPaths, AFolderNamedInOtherLettersIsRemoved) {
    scratch_folder root;
    ASSERT_TRUE(platform::make_directory(root / "Output"));
    write_file(root / "Output/h_0.asc", "old");
    const platform::tree_removal removal = platform::remove_directory_tree(root / "output");
    EXPECT_TRUE(removal.removed) << removal.left_behind << ": " << removal.reason;
    EXPECT_EQ(names_in(testing::utf8(root.path)), std::vector<std::string>{});
}

TEST(WindowsPaths, ValidUtf8ConvertsAndInvalidUtf8IsRefused) {
    const std::string valid[] = {"", "C:/case", case_folder, "\xF0\x9F\x8C\x8A" /* U+1F30A */};
    for (const std::string& path : valid)
        EXPECT_EQ(platform::native_path_problem(path), std::nullopt) << path;
    const std::string invalid[] = {
        "\xE8\xBE",      // cut short
        "\xC0\xAF",      // overlong '/'
        "\xED\xA0\x80",  // a surrogate encoded on its own
        "\xFF",          // never valid
        "ok\x80",        // stray continuation byte after good text
    };
    for (const std::string& name : invalid) {
        SCOPED_TRACE(::testing::PrintToString(name));
        EXPECT_EQ(platform::native_path_problem(name), refused_utf8);
        EXPECT_EQ(platform::native_path_problem("C:/cases/" + name + "/output"), refused_utf8);
    }
}

// Converted with flags 0, "\xFF" would become U+FFFD and name this folder.
TEST(WindowsPaths, EveryOperationRefusesInvalidUtf8AndTouchesNothing) {
    scratch_folder root;
    const std::string replacement_named = root / "\xEF\xBF\xBD";  // U+FFFD, validly encoded
    ASSERT_TRUE(platform::make_directory(replacement_named));
    write_file(replacement_named + "/keep.txt", "precious");
    const std::string invalid = root / "\xFF";

    EXPECT_FALSE(platform::path_exists(invalid));
    EXPECT_FALSE(platform::make_directory(invalid + "/new"));
    std::string text, reason;
    EXPECT_FALSE(platform::read_file(invalid + "/keep.txt", text, reason));
    EXPECT_EQ(reason, refused_utf8);
    const platform::tree_removal removal = platform::remove_directory_tree(invalid);
    EXPECT_FALSE(removal.removed);
    EXPECT_EQ(removal.left_behind, invalid);
    EXPECT_EQ(removal.reason, refused_utf8);
    try {
        platform::replacement_file file(invalid + "/keep.txt", "grid file");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot write grid file '" + invalid + "/keep.txt': " + refused_utf8);
    }
    EXPECT_EQ(names_in(testing::utf8(root.path)), std::vector<std::string>{"\xEF\xBF\xBD"});
    EXPECT_EQ(names_in(replacement_named), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(read_file(replacement_named + "/keep.txt"), "precious");
}

TEST(WindowsLineEnds, WrittenLinesEndInCrLf) {
    const struct {
        std::vector<std::string> writes;
        std::string on_disk;
    } cases[] = {
        {{"a\nb\n"}, "a\r\nb\r\n"},
        {{"\n\n"}, "\r\n\r\n"},
        {{"no line end"}, "no line end"},
        {{""}, ""},
        {{"kept\r\n", "as is\r\n"}, "kept\r\nas is\r\n"},
        {{"split\r", "\nacross writes\n"}, "split\r\nacross writes\r\n"},
        {{"a lone \r stays", "\n"}, "a lone \r stays\r\n"},
        {{"line\n", "\nafter\n"}, "line\r\n\r\nafter\r\n"},
    };
    for (const auto& c : cases) {
        scratch_folder folder;
        const std::string path = folder / "h.prj";
        {
            platform::replacement_file file(path, "projection file");
            for (const std::string& text : c.writes) file.write(text);
            file.commit();
        }
        EXPECT_EQ(read_file(path), c.on_disk) << ::testing::PrintToString(c.writes);
    }
}

TEST(WindowsLineEnds, GridFilesAreWrittenWithCrLf) {
    scratch_folder folder;
    const std::vector<float> values = {1.0f, 2.5f, 0.0f, -3.0f, 0.0f, 0.0f};
    write_asc_grid(values.data(), 2, 3, folder / "g.asc");
    EXPECT_EQ(read_file(folder / "g.asc"),
              "ncols 2\r\nnrows 3\r\nxllcorner 0\r\nyllcorner 0\r\ncellsize 1.0\r\n"
              "NODATA_value -9999\r\n1 2.5 \r\n0 -3 \r\n0 0 \r\n");
}

// Two scripted devices, to see which number the set-up file gave.
int32_t made_current = -1;
const device_catalog two_devices{
    [] {
        return device_count{2, {}};
    },
    [](int32_t) { return std::string("Card"); },
    [](int32_t) {
        return compute_capability{8, 6};
    },
    [](int32_t ordinal) { made_current = ordinal; },
    "75-real,75-virtual",
};

TEST(WindowsLineEnds, FilesWithEitherLineEndReadTheSame) {
    for (const std::string line_end : {"\n", "\r\n"}) {
        SCOPED_TRACE(::testing::PrintToString(line_end));
        scratch_folder work;
        write_file(work / "dem.asc", "ncols 2" + line_end + "nrows 2" + line_end + "xllcorner 5" +
                                         line_end + "yllcorner 6" + line_end + "cellsize 2" +
                                         line_end + "NODATA_value -1" + line_end + "1 2" +
                                         line_end + "3 4" + line_end);
        const grid dem = read_asc_grid(work / "dem.asc");
        EXPECT_EQ(dem.ncols, 2);
        EXPECT_EQ(dem.nrows, 2);
        EXPECT_EQ(dem.values, (std::vector<float>{1, 2, 3, 4}));
        ASSERT_EQ(dem.georeference.size(), 4u);
        EXPECT_EQ(dem.georeference[0].value, "5");
        EXPECT_EQ(dem.georeference[3].value, "-1");

        write_file(work / "config.json", "{" + line_end + "  \"num_steps\": 7," + line_end +
                                             "  \"keep_georeference\": true" + line_end + "}" +
                                             line_end);
        const case_config config = read_case_config(work / "config.json");
        EXPECT_EQ(config.num_steps, 7);
        EXPECT_TRUE(config.keep_georeference);

        fs::create_directory(work.path / native(setup_folder));
        write_file(work / (setup_folder + "/device_setup.dat"), "1" + line_end);
        std::istringstream in;
        std::ostringstream out, err;
        console io{in, out, err};
        made_current = -1;
        EXPECT_EQ(select_device(testing::utf8(work.path), two_devices, io, [] {}),
                  device_choice::cuda_device);
        EXPECT_EQ(made_current, 1);
    }
}

// A file viewer holds the grid open, sharing it for reading at most.
TEST(WindowsReplacement, AGridHeldOpenElsewhereGivesAClearError) {
    const std::vector<float> values = {5};
    const DWORD share_modes[] = {0, FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE};
    for (const DWORD share : share_modes) {
        SCOPED_TRACE("share mode " + std::to_string(share));
        scratch_folder folder;
        const std::string path = folder / "h_final.asc";
        write_file(path, "the last good result");
        HANDLE held = CreateFileW(native(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
        std::string message;
        try {
            write_asc_grid(values.data(), 1, 1, path);
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        CloseHandle(held);
        const std::string hint =
            " (another program may have the file open; close it and run again)";
        const std::string prefix = "cannot write grid file '" + path + "': ";
        EXPECT_TRUE(message == prefix + testing::windows_error_text(ERROR_ACCESS_DENIED) + hint ||
                    message == prefix + testing::windows_error_text(ERROR_SHARING_VIOLATION) + hint)
            << message;
        EXPECT_EQ(read_file(path), "the last good result");
        EXPECT_EQ(names_in(testing::utf8(folder.path)), std::vector<std::string>{"h_final.asc"});

        write_asc_grid(values.data(), 1, 1, path);  // once let go, it is replaced
        EXPECT_EQ(read_file(path).substr(0, 9), "ncols 1\r\n");
    }
}

const device_catalog no_devices{
    [] {
        return device_count{0, {}};
    },
    [](int32_t) { return std::string(); },
    [](int32_t) { return compute_capability{}; },
    [](int32_t) { ADD_FAILURE() << "a device was made current"; },
    "",
};

struct transcript {
    int result;
    std::string out;
    std::string err;
};

transcript run_case(const std::string& work_dir) {
    std::istringstream in;
    std::ostringstream out, err;
    console io{in, out, err};
    const int result = run(work_dir, no_devices, io, [] {});
    return {result, out.str(), err.str()};
}

// A 3 x 3 grid, water 10 in the middle cell; after one step the centre holds
// fmaf(0.01f, -40, 10) = 9.6f and each side fmaf(0.01f, 10, 0) = 0.099999994f ("0.1").
void write_case(const std::string& work_dir) {
    write_file(work_dir + "/config.json", "{\"num_steps\": 1}\r\n");
    write_file(work_dir + "/dem.asc",
               "ncols 3\r\nnrows 3\r\nxllcorner 0\r\nyllcorner 0\r\ncellsize 1\r\n"
               "NODATA_value -9999\r\n1 1 1\r\n1 1 1\r\n1 1 1\r\n");
    fs::create_directories(native(work_dir + "/" + setup_folder));
    write_file(work_dir + "/" + setup_folder + "/device_setup.dat", "0\r\n");
}
const std::string depth_after_one_step =
    "ncols 3\r\nnrows 3\r\nxllcorner 0\r\nyllcorner 0\r\ncellsize 1.0\r\nNODATA_value -9999\r\n"
    "0 0.1 0 \r\n0.1 9.6 0.1 \r\n0 0.1 0 \r\n";

TEST(WindowsRun, ACaseInANonAsciiFolderRunsToTheEnd) {
    scratch_folder root;
    const std::string work_dir = root / case_folder;
    fs::create_directories(native(work_dir + "/output/old"));
    write_file(work_dir + "/output/h_9990.asc", "from an older run");
    write_case(work_dir);

    const transcript t = run_case(work_dir);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.out, "Running inundra simulation in: " + work_dir +
                         "\nNo CUDA device available: running on the CPU.\nCreating: " + work_dir +
                         "/output\n? Directory created.\nSimulation completed.\n");
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(names_in(work_dir + "/output"), (std::vector<std::string>{"h_0.asc", "h_final.asc"}));
    EXPECT_EQ(read_file(work_dir + "/output/h_0.asc"), depth_after_one_step);
    EXPECT_EQ(read_file(work_dir + "/output/h_final.asc"), depth_after_one_step);
}

TEST(WindowsRun, ACaseFolderPathThatIsNotUtf8StopsTheRunBeforeAnythingIsRead) {
    scratch_folder root;
    write_case(root / "\xEF\xBF\xBD");  // what flags 0 would make of "\xFF"
    const std::string work_dir = root / "\xFF";
    const transcript t = run_case(work_dir);
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.out, "Running inundra simulation in: " + work_dir + "\n");
    EXPECT_EQ(t.err, refused_utf8 + "\n");
    EXPECT_FALSE(fs::exists(root.path / native("\xEF\xBF\xBD/output")));
}

// The build puts a DLL named nvcuda.dll in "planted" beside this program.
TEST(WindowsCudaDriver, OnlySystem32sNvcudaCounts) {
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    if (GetFileAttributesW((std::wstring(system) + L"\\nvcuda.dll").c_str()) !=
        INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "NVIDIA's driver is installed here";
    wchar_t program[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    const fs::path planted = fs::path(program).parent_path() / L"planted";
    ASSERT_TRUE(SetDllDirectoryW(planted.c_str()));
    HMODULE found = LoadLibraryW(L"nvcuda.dll");  // what an ordinary search finds
    EXPECT_NE(found, nullptr) << "the stand-in is not where the test expects it";
    if (found != nullptr) FreeLibrary(found);
    EXPECT_FALSE(platform::cuda_driver_installed());
    SetDllDirectoryW(nullptr);
    EXPECT_EQ(GetModuleHandleW(L"nvcuda.dll"), nullptr);
}

// Links made on Linux by scripts/test-windows before the tests run (Wine cannot make links):
// INUNDRA_TEST_LINKS names the folder that holds them, as a Windows path.
std::optional<std::string> linked_fixtures() {
    const wchar_t* folder = _wgetenv(L"INUNDRA_TEST_LINKS");
    if (folder == nullptr) return std::nullopt;
    return testing::utf8(fs::path(folder));
}

const std::string link_reason =
    "a link this system cannot remove without removing what it points to";

// removal/output holds h_0.asc, sub/f.asc and three links: to-precious -> ../precious (a
// folder holding keep.txt), to-empty -> ../empty (an empty folder), to-file ->
// ../precious/keep.txt. top-link -> empty-top, another empty folder.
TEST(WindowsLinks, ALinkMadeOnLinuxIsNeitherFollowedNorItsTargetRemoved) {
    const std::optional<std::string> fixtures = linked_fixtures();
    if (!fixtures) GTEST_SKIP() << "INUNDRA_TEST_LINKS is not set: run scripts/test-windows";
    const std::string removal_dir = *fixtures + "/removal";
    const std::string output = removal_dir + "/output";
    ASSERT_TRUE(platform::path_exists(output + "/to-precious")) << "fixtures already used";

    const platform::tree_removal removal = platform::remove_directory_tree(output);
    EXPECT_FALSE(removal.removed);
    EXPECT_EQ(removal.reason, link_reason);
    const std::vector<std::string> links = {output + "/to-empty", output + "/to-file",
                                            output + "/to-precious"};
    EXPECT_NE(std::find(links.begin(), links.end(), removal.left_behind), links.end())
        << removal.left_behind;
    for (const std::string& link : links) EXPECT_TRUE(platform::path_exists(link)) << link;
    EXPECT_EQ(read_file(removal_dir + "/precious/keep.txt"), "precious");
    EXPECT_TRUE(fs::is_directory(native(removal_dir + "/empty")));
    EXPECT_TRUE(fs::is_empty(native(removal_dir + "/empty")));

    const platform::tree_removal top = platform::remove_directory_tree(removal_dir + "/top-link");
    EXPECT_FALSE(top.removed);
    EXPECT_EQ(top.left_behind, removal_dir + "/top-link");
    EXPECT_EQ(top.reason, link_reason);
    EXPECT_TRUE(fs::is_directory(native(removal_dir + "/empty-top")));
}

// 数据/案例1/output holds one link, to-precious -> ../../../precious.
TEST(WindowsLinks, ARunLeavesALinkInOutputAndWhatItPointsToAlone) {
    const std::optional<std::string> fixtures = linked_fixtures();
    if (!fixtures) GTEST_SKIP() << "INUNDRA_TEST_LINKS is not set: run scripts/test-windows";
    const std::string work_dir = *fixtures + "/" + case_folder;
    ASSERT_TRUE(platform::path_exists(work_dir + "/output/to-precious")) << "fixtures missing";
    write_case(work_dir);

    const transcript t = run_case(work_dir);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.out, "Running inundra simulation in: " + work_dir +
                         "\nNo CUDA device available: running on the CPU.\n"
                         "?? Directory already exists.\nSimulation completed.\n");
    EXPECT_EQ(t.err, "Warning: could not empty " + work_dir + "/output: '" + work_dir +
                         "/output/to-precious' stays (" + link_reason +
                         "); files left there are not from this run unless this run rewrites "
                         "them.\n");
    EXPECT_EQ(read_file(work_dir + "/output/h_0.asc"), depth_after_one_step);
    EXPECT_EQ(read_file(work_dir + "/output/h_final.asc"), depth_after_one_step);
    EXPECT_EQ(read_file(*fixtures + "/precious/keep.txt"), "precious");
    EXPECT_EQ(names_in(*fixtures + "/precious"), std::vector<std::string>{"keep.txt"});
}

}  // namespace
}  // namespace inundra
