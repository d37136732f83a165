// What the Windows file services add to the POSIX ones: UTF-8 paths through the wide calls,
// "\r\n" line ends, held folders that no one may rename, links that are never followed, pipes
// and devices refused as set-up files, and a replaced file that another program holds. Built
// only for Windows.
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

#include "grid/asc_header.h"
#include "grid/asc_writer.h"
#include "platform/cuda_driver.h"
#include "platform/files.h"
#include "run/case_config.h"
#include "run/device_selection.h"
#include "run/run_case.h"
#include "test_files.h"

namespace inundra {
namespace {

namespace fs = std::filesystem;
using testing::held_folder;
using testing::native;
using testing::read_file;
using testing::scratch_folder;
using testing::write_file;

const std::string data_folder = "\xE6\x95\xB0\xE6\x8D\xAE";  // 数据
const std::string case_name =
    "\xE6\xA1\x88\xE4\xBE\x8B"
    "1";                                                        // 案例1
const std::string case_folder = data_folder + "/" + case_name;  // 数据/案例1
const std::string setup_folder = "\xE8\xBE\x93\xE5\x85\xA5";    // 输入

const std::string refused_utf8 =
    "MultiByteToWideChar (\xE6\x9F\xA5\xE8\xAF\xA2\xE5\xA4\xA7\xE5\xB0\x8F) "
    "\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x8C\xE9\x94\x99\xE8\xAF\xAF\xE7\xA0\x81: 1113";

const platform::interrupt_check no_interrupt = [] {};

bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(native(folder)))
        names.push_back(testing::utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

platform::folder_handle folder_in(const platform::folder_handle& folder, const std::string& name) {
    std::string reason;
    std::optional<platform::folder_handle> inner = folder.open_folder(name, reason);
    if (!inner) throw std::runtime_error("cannot open " + name + ": " + reason);
    return std::move(*inner);
}

void write_in(const platform::folder_handle& folder, const std::string& name,
              const std::string& text) {
    platform::replacement_file file(folder, name, "grid file");
    file.write(text);
    file.commit();
}

TEST(WindowsPaths, ANonAsciiCaseFolderWorksForEveryFileOperation) {
    scratch_folder root;
    const platform::folder_handle root_folder = held_folder(testing::utf8(root.path));
    std::string reason;
    ASSERT_TRUE(root_folder.make_folder(data_folder, reason)) << reason;
    {
        const platform::folder_handle data = folder_in(root_folder, data_folder);
        ASSERT_TRUE(data.make_folder(case_name, reason)) << reason;
        const platform::folder_handle case_handle = folder_in(data, case_name);
        EXPECT_EQ(case_handle.path(), root / case_folder);
        write_in(case_handle, "h_0.asc", "ncols 1");
        EXPECT_TRUE(case_handle.has_entry("h_0.asc"));
    }
    const std::string file = root / (case_folder + "/h_0.asc");
    EXPECT_TRUE(platform::path_exists(file));
    std::string text;
    EXPECT_TRUE(platform::read_file(file, text, reason)) << reason;
    EXPECT_EQ(text, "ncols 1");
    EXPECT_TRUE(held_folder(root / case_folder).has_entry("h_0.asc"));

    // The names on disk are the UTF-16 forms of the UTF-8 ones, as another program sees them.
    EXPECT_EQ(names_in(testing::utf8(root.path)), std::vector<std::string>{data_folder});
    EXPECT_TRUE(fs::is_regular_file(root.path / L"\x6570\x636E" /
                                    L"\x6848\x4F8B"
                                    L"1" /
                                    L"h_0.asc"));

    const platform::tree_removal removal = root_folder.remove_tree(data_folder, no_interrupt);
    EXPECT_TRUE(removal.removed) << removal.left_behind << ": " << removal.reason;
    EXPECT_FALSE(platform::path_exists(root / data_folder));
}

// Windows file names ignore letter case, so "output" may be how a run names "Output".
TEST(WindowsPaths, AFolderNamedInOtherLettersIsFoundOpenedAndRemoved) {
    scratch_folder root;
    fs::create_directory(native(root / "Output"));
    write_file(root / "Output/h_0.asc", "old");
    const platform::folder_handle case_handle = held_folder(testing::utf8(root.path));
    EXPECT_TRUE(case_handle.has_entry("output"));
    EXPECT_TRUE(case_handle.has_entry("OUTPUT"));
    EXPECT_TRUE(folder_in(case_handle, "output").has_entry("H_0.ASC"));
    const platform::tree_removal removal = case_handle.remove_tree("output", no_interrupt);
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

// Converted with flags 0, "\xFF" would become U+FFFD and name this folder; whether it comes as
// a path or as a name in a held folder, nothing may touch it.
TEST(WindowsPaths, EveryOperationRefusesInvalidUtf8AndTouchesNothing) {
    scratch_folder root;
    const std::string replacement_named = root / "\xEF\xBF\xBD";  // U+FFFD, validly encoded
    fs::create_directory(native(replacement_named));
    write_file(replacement_named + "/keep.txt", "precious");
    const std::string invalid_name = "\xFF";
    const std::string invalid = root / invalid_name;

    EXPECT_FALSE(platform::path_exists(invalid));
    std::string text, reason;
    EXPECT_FALSE(platform::read_file(invalid + "/keep.txt", text, reason));
    EXPECT_EQ(reason, refused_utf8);
    reason.clear();
    EXPECT_FALSE(platform::folder_handle::open(invalid, reason));
    EXPECT_EQ(reason, refused_utf8);

    const platform::folder_handle folder = held_folder(testing::utf8(root.path));
    EXPECT_FALSE(folder.has_entry(invalid_name));
    reason.clear();
    EXPECT_FALSE(folder.make_folder(invalid_name, reason));
    EXPECT_EQ(reason, refused_utf8);
    reason.clear();
    EXPECT_FALSE(folder.open_folder(invalid_name, reason));
    EXPECT_EQ(reason, refused_utf8);
    const platform::tree_removal removal = folder.remove_tree(invalid_name, no_interrupt);
    EXPECT_FALSE(removal.removed);
    EXPECT_EQ(removal.left_behind, invalid);
    EXPECT_EQ(removal.reason, refused_utf8);
    try {
        platform::replacement_file file(folder, invalid_name, "grid file");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot write grid file '" + invalid + "': " + refused_utf8);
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
        {
            const platform::folder_handle held = held_folder(testing::utf8(folder.path));
            platform::replacement_file file(held, "h.prj", "projection file");
            for (const std::string& text : c.writes) file.write(text);
            file.commit();
        }
        EXPECT_EQ(read_file(folder / "h.prj"), c.on_disk) << ::testing::PrintToString(c.writes);
    }
}

TEST(WindowsLineEnds, GridFilesAreWrittenWithCrLf) {
    scratch_folder folder;
    const std::vector<float> values = {1.0f, 2.5f, 0.0f, -3.0f, 0.0f, 0.0f};
    asc_grid_writer(2, 3).write(whole_grid_window(values.data(), 2, 3),
                                held_folder(testing::utf8(folder.path)), "g.asc");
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

// The run reads only the grid header of dem.asc now, so the values after it are no longer
// compared here; the header and the kept georeference are, with either line end.
TEST(WindowsLineEnds, FilesWithEitherLineEndReadTheSame) {
    for (const std::string line_end : {"\n", "\r\n"}) {
        SCOPED_TRACE(::testing::PrintToString(line_end));
        scratch_folder work;
        write_file(work / "dem.asc", "ncols 2" + line_end + "nrows 2" + line_end + "xllcorner 5" +
                                         line_end + "yllcorner 6" + line_end + "cellsize 2" +
                                         line_end + "NODATA_value -1" + line_end + "1 2" +
                                         line_end + "3 4" + line_end);
        const asc_header dem = read_asc_header(work / "dem.asc", no_interrupt);
        EXPECT_EQ(dem.ncols, 2);
        EXPECT_EQ(dem.nrows, 2);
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
        const platform::folder_handle output = held_folder(testing::utf8(folder.path));
        asc_grid_writer writer(1, 1);
        HANDLE held = CreateFileW(native(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
        std::string message;
        try {
            writer.write(whole_grid_window(values.data(), 1, 1), output, "h_final.asc");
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

        writer.write(whole_grid_window(values.data(), 1, 1), output,
                     "h_final.asc");  // once let go, it is replaced
        EXPECT_EQ(read_file(path).substr(0, 9), "ncols 1\r\n");
    }
}

// Another program's command, its output dropped; what it did is looked for on disk.
void run_command(const std::string& command) {
    std::wstring line = L"cmd.exe /c " + native(command).wstring() + L" >NUL 2>&1";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process))
        << GetLastError();
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

std::string windows_path(const std::string& path) {
    std::string backslashed = path;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    return "\"" + backslashed + "\"";
}

// A run holds its case folder and output without sharing their deletion: while it does, no
// other program can rename or remove either, so no link can be put in their place.
TEST(WindowsHeldFolders, AnotherProgramCanNeitherRenameNorRemoveAHeldFolder) {
    scratch_folder root;
    const std::string work_dir = root / "case";
    fs::create_directories(native(work_dir + "/output"));
    const struct {
        const char* what;
        std::string command;
    } attempts[] = {
        {"rename output",
         "move " + windows_path(work_dir + "/output") + " " + windows_path(work_dir + "/moved")},
        {"remove output", "rd " + windows_path(work_dir + "/output")},
        {"rename the case folder",
         "move " + windows_path(work_dir) + " " + windows_path(root / "moved-case")},
    };
    {
        const platform::folder_handle case_handle = held_folder(work_dir);
        const platform::folder_handle output = folder_in(case_handle, "output");
        for (const auto& attempt : attempts) {
            SCOPED_TRACE(attempt.what);
            run_command(attempt.command);
            EXPECT_EQ(names_in(testing::utf8(root.path)), std::vector<std::string>{"case"});
            EXPECT_EQ(names_in(work_dir), std::vector<std::string>{"output"});
        }
        write_in(output, "h_0.asc", "held");
    }
    EXPECT_EQ(read_file(work_dir + "/output/h_0.asc"), "held");
    // Let go, the same command works: the refusal came from the hold.
    run_command(attempts[0].command);
    EXPECT_EQ(names_in(work_dir), std::vector<std::string>{"moved"});
}

// A chain of `depth` folders named "d" below `top` in `parent`, each made and opened relative
// to the one above, as deep as no path could name them, with f.asc at the bottom.
void make_chain(const std::string& parent, const std::string& top, int depth) {
    platform::folder_handle folder = held_folder(parent);
    const std::string below = "d";
    const std::string* name = &top;
    for (int level = 0; level < depth; ++level) {
        std::string reason;
        ASSERT_TRUE(folder.make_folder(*name, reason)) << level << ": " << reason;
        folder = folder_in(folder, *name);
        name = &below;
    }
    write_in(folder, "f.asc", "x");
}

// Runs `work` on a thread of `stack_bytes` of stack, as CreateThread reserves it.
void on_small_stack(std::size_t stack_bytes, const std::function<void()>& work) {
    HANDLE thread = CreateThread(
        nullptr, stack_bytes,
        [](void* body) -> DWORD {
            (*static_cast<const std::function<void()>*>(body))();
            return 0;
        },
        const_cast<std::function<void()>*>(&work), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr) << GetLastError();
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// The levels a removal keeps open (16), the entry it looks at and a level it opens again.
constexpr int most_removal_handles = 18;

// 400 levels on a thread of 64 KiB of stack, with its files counted at every entry: a walk
// that held a handle and a stack frame per level would need 400 handles and more stack than
// that. Not deeper: Wine finds each name relative to a folder
// in time that grows with the folder's depth (400 levels take seconds, 1,000 minutes), and it
// removes an entry through its Unix path, which Linux takes up to 4,096 bytes long.
TEST(WindowsTreeRemoval, ATreeOfAnyDepthGoesInBoundedStackAndHandles) {
    scratch_folder root;
    make_chain(testing::utf8(root.path), "output", 400);
    const platform::folder_handle case_handle = held_folder(testing::utf8(root.path));
    const std::optional<int> before = testing::open_handles();
    int most = before.value_or(0);
    platform::tree_removal removal;
    int calls = 0;
    on_small_stack(64 * 1024, [&] {
        // Every 16th entry: each count asks the system about a thousand handle values or more.
        removal = case_handle.remove_tree("output", [&] {
            if (++calls % 16 == 0) most = std::max(most, testing::open_handles().value_or(0));
        });
    });
    EXPECT_TRUE(removal.removed) << removal.left_behind.size() << " " << removal.reason;
    EXPECT_FALSE(fs::exists(native(root / "output")));
    if (before) {
        EXPECT_LE(most - *before, most_removal_handles);
    }
    EXPECT_EQ(testing::open_handles(), before);
}

// Stopped deep in a tree, with every level it may hold open, the removal lets every handle go:
// nothing it held keeps the rest from being removed.
TEST(WindowsTreeRemoval, AnInterruptDeepInTheTreeLeavesNoHandleOpen) {
    struct interrupted {};
    scratch_folder root;
    make_chain(testing::utf8(root.path), "output", 40);
    const platform::folder_handle case_handle = held_folder(testing::utf8(root.path));
    const std::optional<int> before = testing::open_handles();
    for (const int stop_at : {1, 30, 45}) {
        SCOPED_TRACE("interrupted at call " + std::to_string(stop_at));
        int calls = 0;
        EXPECT_THROW(case_handle.remove_tree("output",
                                             [&] {
                                                 if (++calls == stop_at) throw interrupted{};
                                             }),
                     interrupted);
        EXPECT_EQ(calls, stop_at);
        EXPECT_EQ(testing::open_handles(), before);
    }
    std::error_code error;
    fs::remove_all(native(root / "output"), error);
    EXPECT_FALSE(error) << error.message();
}

// A level whose handle was given up is opened again by its child's path and taken only if it
// is still the same folder. Windows refuses to move a folder while something below it is open;
// where the move is allowed all the same (Wine), the removal must stop rather than follow it.
TEST(WindowsTreeRemoval, AFolderMovedDuringTheRemovalStopsItInsteadOfLeadingItElsewhere) {
    scratch_folder root;
    make_chain(testing::utf8(root.path), "output", 40);
    fs::create_directories(native(root / "elsewhere"));
    write_file(root / "elsewhere/keep.txt", "precious");
    std::string bottom = root / "output";
    for (int level = 1; level < 40; ++level) bottom += "/d";
    bool tried = false;
    bool moved = false;
    const platform::tree_removal removal =
        held_folder(testing::utf8(root.path)).remove_tree("output", [&] {
            // Once the walk has emptied the bottom, far below the folders it holds open, the
            // chain's second level is moved elsewhere.
            if (tried || platform::path_exists(bottom + "/f.asc")) return;
            tried = true;
            moved = MoveFileExW(native(root / "output/d").c_str(),
                                native(root / "elsewhere/d").c_str(), 0) != 0;
        });
    ASSERT_TRUE(tried);
    if (!moved) {
        EXPECT_TRUE(removal.removed) << removal.left_behind << ": " << removal.reason;
    } else {
        EXPECT_FALSE(removal.removed);
        EXPECT_TRUE(fs::is_directory(native(root / "elsewhere/d")));
        // Wine deletes through the Unix path the handle was opened by, which names nothing once
        // moved: the deepest folder stays, and the removal stops at the one above it.
        EXPECT_EQ(removal.reason, under_wine() ? testing::windows_error_text(ERROR_DIR_NOT_EMPTY)
                                               : std::string("moved while it was being emptied"))
            << removal.left_behind;
    }
    EXPECT_EQ(read_file(root / "elsewhere/keep.txt"), "precious");
}

// Opening a pipe, the NUL device or the console gives a handle whose reads wait, or never end.
TEST(WindowsSetupFile, APipeADeviceOrAFolderIsRefusedWithoutWaiting) {
    scratch_folder work;
    fs::create_directory(native(work / setup_folder));
    write_file(work / (setup_folder + "/device_setup.dat"), "1\r\n");
    // A work folder in the pipes' name space: its set-up file is a pipe no one writes to.
    const std::string pipe_work = "//./pipe/inundra-test-" + std::to_string(GetCurrentProcessId());
    const std::string pipe_setup = pipe_work + device_setup_suffix;
    HANDLE pipe = CreateNamedPipeW(native(pipe_setup).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE,
                                   PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    const struct {
        const char* what;
        std::string path;
        std::string reason;  // empty: read
    } cases[] = {
        {"a named pipe", pipe_setup, "not a regular file"},
        {"the NUL device", "NUL", "not a regular file"},
        {"a folder", work / setup_folder, "is a folder"},
        {"a file", work / (setup_folder + "/device_setup.dat"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::read_options options;
        options.regular_files_only = true;
        std::string text, reason;
        EXPECT_EQ(platform::read_file(c.path, text, reason, options), c.reason.empty());
        EXPECT_EQ(reason, c.reason);
    }
    // The run then asks, as it does without a set-up file.
    std::istringstream in("0\n");
    std::ostringstream out, err;
    console io{in, out, err};
    made_current = -1;
    EXPECT_EQ(select_device(pipe_work, two_devices, io, [] {}), device_choice::cuda_device);
    EXPECT_EQ(made_current, 0);
    EXPECT_NE(out.str().find("please type in device ID"), std::string::npos) << out.str();
    CloseHandle(pipe);
}

// No signal breaks a Windows read off; a Ctrl-C pending is taken before each piece after a
// full one, and the file is let go on the way out.
TEST(WindowsReads, ACtrlCPendingStopsAReadBetweenPiecesOnly) {
    struct interrupted {};
    scratch_folder folder;
    const std::size_t piece = 1 << 16;
    const struct {
        std::size_t bytes;
        bool stopped;
    } cases[] = {{0, false}, {piece - 1, false}, {3 * piece, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        write_file(folder / "config.json", std::string(c.bytes, ' '));
        const std::optional<int> before = testing::open_handles();
        platform::read_options options;
        options.on_interrupt = [] { throw interrupted{}; };
        std::string text, reason;
        if (c.stopped) {
            EXPECT_THROW(platform::read_file(folder / "config.json", text, reason, options),
                         interrupted);
        } else {
            EXPECT_TRUE(platform::read_file(folder / "config.json", text, reason, options));
            EXPECT_EQ(text.size(), c.bytes);
        }
        EXPECT_EQ(testing::open_handles(), before);
        EXPECT_TRUE(DeleteFileW(native(folder / "config.json").c_str())) << GetLastError();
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
    // The console shows the stray byte as an escape, as every message does.
    EXPECT_EQ(t.out, "Running inundra simulation in: " + (root / "\\xff") + "\n");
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

// Links and a mount made on Linux by scripts/test-windows before the tests run (Wine can make
// neither): INUNDRA_TEST_LINKS names the folder that holds them, as a Windows path.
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
    const platform::folder_handle removal_folder = held_folder(removal_dir);

    const platform::tree_removal removal = removal_folder.remove_tree("output", no_interrupt);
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

    const platform::tree_removal top = removal_folder.remove_tree("top-link", no_interrupt);
    EXPECT_FALSE(top.removed);
    EXPECT_EQ(top.left_behind, removal_dir + "/top-link");
    EXPECT_EQ(top.reason, link_reason);
    EXPECT_TRUE(fs::is_directory(native(removal_dir + "/empty-top")));

    // Nor is a folder ever opened through one.
    std::string reason;
    EXPECT_FALSE(removal_folder.open_folder("top-link", reason));
    EXPECT_EQ(reason, "a link, which is not followed");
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

// linked-case/output -> ../linked-target: a link where the output folder should be, which
// Wine cannot remove. The run must not write through it.
TEST(WindowsLinks, ARunNeverWritesThroughALinkInPlaceOfOutput) {
    const std::optional<std::string> fixtures = linked_fixtures();
    if (!fixtures) GTEST_SKIP() << "INUNDRA_TEST_LINKS is not set: run scripts/test-windows";
    const std::string work_dir = *fixtures + "/linked-case";
    ASSERT_TRUE(platform::path_exists(work_dir + "/output")) << "fixtures missing";
    write_case(work_dir);

    std::istringstream in;
    std::ostringstream out, err;
    console io{in, out, err};
    try {
        run(work_dir, no_devices, io, [] {});
        ADD_FAILURE() << "the run wrote through the link";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "cannot write grid file '" + work_dir +
                                                 "/output/h_0.asc': a link, which is not followed");
    }
    EXPECT_EQ(err.str(), "Warning: could not empty " + work_dir + "/output: '" + work_dir +
                             "/output' stays (" + link_reason +
                             "); files left there are not from this run unless this run "
                             "rewrites them.\n");
    EXPECT_EQ(names_in(*fixtures + "/linked-target"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(read_file(*fixtures + "/linked-target/keep.txt"), "precious");
}

// mounted/output/elsewhere is a file system of its own (a tmpfs), made only where the script
// may mount one. Wine shows a mount point as a reparse point, as Windows does a volume's: the
// removal takes it for a link and never enters it. Removing it as a link fails under Wine while
// the file system holds anything (Windows would unmount it), so it stays, and what it holds.
TEST(WindowsMounts, AFolderOnAnotherFileSystemIsNeverEntered) {
    const std::optional<std::string> fixtures = linked_fixtures();
    if (!fixtures) GTEST_SKIP() << "INUNDRA_TEST_LINKS is not set: run scripts/test-windows";
    const std::string mounted = *fixtures + "/mounted/output/elsewhere";
    if (!platform::path_exists(mounted + "/keep.txt"))
        GTEST_SKIP() << "scripts/test-windows could not mount a file system here";
    const platform::tree_removal removal =
        held_folder(*fixtures + "/mounted").remove_tree("output", no_interrupt);
    EXPECT_FALSE(removal.removed);
    EXPECT_EQ(removal.left_behind, mounted);
    EXPECT_EQ(removal.reason, testing::windows_error_text(ERROR_DIR_NOT_EMPTY));
    EXPECT_EQ(names_in(mounted), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(read_file(mounted + "/keep.txt"), "precious");
}

}  // namespace
}  // namespace inundra
