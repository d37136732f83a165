// The lock that holds a case folder for one run: one holder at a time, however the folder is
// named, and nothing else kept out.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "test_files.h"

namespace inundra {
namespace {

namespace fs = std::filesystem;
using platform::folder_lock;
using testing::held_folder;
using testing::scratch_folder;

TEST(FolderLock, OneHolderAtATimeThroughAnyPathToTheFolder) {
    scratch_folder base;
    const fs::path folder = base.path / "case";
    fs::create_directory(folder);
    std::vector<std::string> paths = {testing::utf8(folder), testing::utf8(folder) + "/.",
                                      testing::utf8(base.path) + "/case/../case"};
    std::error_code no_link;
    fs::create_directory_symlink(folder, base.path / "link", no_link);
    if (!no_link) paths.push_back(testing::utf8(base.path / "link"));

    const platform::folder_handle held = held_folder(testing::utf8(folder));
    std::optional<folder_lock> first(std::in_place, held);
    ASSERT_EQ(first->outcome(), folder_lock::state::held) << first->reason();
    for (const std::string& path : paths) {
        const platform::folder_handle other = held_folder(path);
        EXPECT_EQ(folder_lock(other).outcome(), folder_lock::state::held_elsewhere) << path;
    }
    first.reset();
    for (const std::string& path : paths)
        EXPECT_EQ(folder_lock(held_folder(path)).outcome(), folder_lock::state::held) << path;
}

TEST(FolderLock, KeepsOutOnlyOtherHolders) {
    scratch_folder folder;
    const platform::folder_handle held = held_folder(testing::utf8(folder.path));
    const folder_lock lock(held);
    ASSERT_EQ(lock.outcome(), folder_lock::state::held) << lock.reason();
    // What a run does in its case folder, and another program's opening of it.
    const platform::folder_handle again = held_folder(testing::utf8(folder.path));
    std::string reason;
    ASSERT_TRUE(again.make_folder("output", reason)) << reason;
    platform::replacement_file file(again, "config.json", "file");
    file.write("{}");
    file.commit();
    EXPECT_EQ(testing::read_file(folder / "config.json"), "{}");
    EXPECT_TRUE(again.remove_tree("output", {}).removed);
}

}  // namespace
}  // namespace inundra
