#include "run/output_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "platform/files.h"
#include "test_files.h"

namespace inundra {
namespace {

namespace fs = std::filesystem;
using testing::native;
using testing::read_file;
using testing::scratch_folder;
using testing::write_file;

// Precious files outside the output folder that links inside it point at.
struct case_with_links {
    scratch_folder root;
    std::string output = root / "output";
    std::string elsewhere = root / "elsewhere";
    case_with_links() {
        fs::create_directories(native(elsewhere + "/deep"));
        write_file(elsewhere + "/keep.txt", "precious");
        write_file(elsewhere + "/deep/keep.txt", "precious");
    }
    // Makes the link, or says why the system cannot (Wine makes none).
    static std::optional<std::string> link(const fs::path& target, const std::string& at) {
        std::error_code error;
        if (fs::is_directory(target))
            fs::create_directory_symlink(target, native(at), error);
        else
            fs::create_symlink(target, native(at), error);
        if (error) return "cannot make a link here: " + error.message();
        if (!fs::exists(fs::symlink_status(native(at))))
            return "the system said it made a link, and made none";
        return std::nullopt;
    }
    void expect_elsewhere_untouched() const {
        EXPECT_EQ(read_file(elsewhere + "/keep.txt"), "precious");
        EXPECT_EQ(read_file(elsewhere + "/deep/keep.txt"), "precious");
    }
};

TEST(OutputFolder, RemovesANestedTreeWithoutFollowingLinks) {
    case_with_links c;
    fs::create_directories(native(c.output + "/a/b/c"));
    write_file(c.output + "/a/b/c/f.asc", "x");
    write_file(c.output + "/h_0.asc", "x");
    const std::pair<std::string, std::string> links[] = {
        {c.elsewhere, c.output + "/folder-link"},
        {c.elsewhere + "/deep", c.output + "/a/deep-link"},
        {c.elsewhere + "/keep.txt", c.output + "/a/b/file-link"},
        {c.root / "nowhere", c.output + "/dangling"},
    };
    for (const auto& [target, at] : links)
        if (const auto problem = case_with_links::link(native(target), at))
            GTEST_SKIP() << *problem;
    const platform::tree_removal removal = platform::remove_directory_tree(c.output);
    EXPECT_TRUE(removal.removed);
    EXPECT_EQ(removal.left_behind, "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(native(c.output))));
    c.expect_elsewhere_untouched();
}

TEST(OutputFolder, AnOutputThatIsALinkIsRemovedAsALink) {
    case_with_links c;
    if (const auto problem = case_with_links::link(native(c.elsewhere), c.output))
        GTEST_SKIP() << *problem;
    std::istringstream in;
    std::ostringstream out, err;
    console io{in, out, err};
    clear_directory(c.output, io);
    EXPECT_FALSE(fs::exists(fs::symlink_status(native(c.output))));
    c.expect_elsewhere_untouched();
    EXPECT_EQ(out.str(), "");
}

TEST(OutputFolder, WhatCannotBeRemovedIsNamedInOneWarning) {
    scratch_folder root;
    write_file(root / "output", "not a folder");
    const platform::tree_removal removal = platform::remove_directory_tree(root / "output");
    EXPECT_FALSE(removal.removed);
    EXPECT_EQ(removal.left_behind, root / "output");
    EXPECT_EQ(removal.reason, testing::not_a_folder_reason());
    EXPECT_EQ(read_file(root / "output"), "not a folder");

    std::istringstream in;
    std::ostringstream out, err;
    console io{in, out, err};
    clear_directory(root / "output", io);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "Warning: could not empty " + (root / "output") + ": '" +
                             (root / "output") + "' stays (" + testing::not_a_folder_reason() +
                             "); files left there are not from this run unless this run rewrites "
                             "them.\n");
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
    EXPECT_TRUE(fs::is_directory(native(root / "output")));
}

}  // namespace
}  // namespace inundra
