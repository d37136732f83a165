#include "run/output_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "test_files.h"

namespace inundra {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::scratch_folder;
using testing::write_file;

// Precious files outside the output folder that links inside it point at.
struct case_with_links {
    scratch_folder root;
    std::string output = root / "output";
    std::string elsewhere = root / "elsewhere";
    case_with_links() {
        fs::create_directories(elsewhere + "/deep");
        write_file(elsewhere + "/keep.txt", "precious");
        write_file(elsewhere + "/deep/keep.txt", "precious");
    }
    void expect_elsewhere_untouched() const {
        EXPECT_EQ(read_file(elsewhere + "/keep.txt"), "precious");
        EXPECT_EQ(read_file(elsewhere + "/deep/keep.txt"), "precious");
    }
};

TEST(OutputFolder, RemovesANestedTreeWithoutFollowingLinks) {
    case_with_links c;
    fs::create_directories(c.output + "/a/b/c");
    write_file(c.output + "/a/b/c/f.asc", "x");
    write_file(c.output + "/h_0.asc", "x");
    fs::create_directory_symlink(c.elsewhere, c.output + "/folder-link");
    fs::create_directory_symlink(c.elsewhere + "/deep", c.output + "/a/deep-link");
    fs::create_symlink(c.elsewhere + "/keep.txt", c.output + "/a/b/file-link");
    fs::create_symlink(c.root / "nowhere", c.output + "/dangling");
    const platform::tree_removal removal = platform::remove_directory_tree(c.output);
    EXPECT_TRUE(removal.removed);
    EXPECT_EQ(removal.left_behind, "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.output)));
    c.expect_elsewhere_untouched();
}

TEST(OutputFolder, AnOutputThatIsALinkIsRemovedAsALink) {
    case_with_links c;
    fs::create_directory_symlink(c.elsewhere, c.output);
    std::istringstream in;
    std::ostringstream out, err;
    console io{in, out, err};
    clear_directory(c.output, io);
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.output)));
    c.expect_elsewhere_untouched();
    EXPECT_EQ(out.str(), "");
}

TEST(OutputFolder, WhatCannotBeRemovedIsNamedInOneWarning) {
    scratch_folder root;
    write_file(root / "output", "not a folder");
    const platform::tree_removal removal = platform::remove_directory_tree(root / "output");
    EXPECT_FALSE(removal.removed);
    EXPECT_EQ(removal.left_behind, root / "output");
    EXPECT_EQ(removal.reason, "Not a directory");
    EXPECT_EQ(read_file(root / "output"), "not a folder");

    std::istringstream in;
    std::ostringstream out, err;
    console io{in, out, err};
    clear_directory(root / "output", io);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "Warning: could not empty " + (root / "output") + ": '" +
                             (root / "output") +
                             "' stays (Not a directory); files left there are not from this run "
                             "unless this run rewrites them.\n");
}

TEST(OutputFolder, MessagesOfClearingAndCreating) {
    scratch_folder root;
    std::istringstream in;
    std::ostringstream out, err;
    console io{in, out, err};
    clear_directory(root / "output", io);
    create_output_folder(root / "output", io);
    create_output_folder(root / "output", io);
    create_output_folder(root / "missing/output", io);
    EXPECT_EQ(out.str(),
              "Directory not exists: " + (root / "output") + "\nCreating: " + (root / "output") +
                  "\n? Directory created.\n" +
                  "?? Directory already exists.\nCreating: " + (root / "missing/output") + "\n");
    EXPECT_EQ(err.str(), "? Failed to create directory.\n");
    EXPECT_TRUE(fs::is_directory(root / "output"));
}

}  // namespace
}  // namespace inundra
