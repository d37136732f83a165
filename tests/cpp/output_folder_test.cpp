#include "run/output_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/files.h"
#include "test_files.h"

namespace inundra {
namespace {

namespace fs = std::filesystem;
using testing::held_folder;
using testing::native;
using testing::read_file;
using testing::scratch_folder;
using testing::write_file;

const platform::interrupt_check no_interrupt = [] {};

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
    platform::tree_removal remove_output(const platform::interrupt_check& check = no_interrupt) {
        return held_folder(testing::utf8(root.path)).remove_tree("output", check);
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
    const platform::tree_removal removal = c.remove_output();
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
    clear_directory(held_folder(testing::utf8(c.root.path)), "output", io, no_interrupt);
    EXPECT_FALSE(fs::exists(fs::symlink_status(native(c.output))));
    c.expect_elsewhere_untouched();
    EXPECT_EQ(out.str(), "");
}

TEST(OutputFolder, WhatCannotBeRemovedIsNamedInOneWarning) {
    scratch_folder root;
    write_file(root / "output", "not a folder");
    const platform::folder_handle case_folder = held_folder(testing::utf8(root.path));
    const platform::tree_removal removal = case_folder.remove_tree("output", no_interrupt);
    EXPECT_FALSE(removal.removed);
    EXPECT_EQ(removal.left_behind, root / "output");
    EXPECT_EQ(removal.reason, testing::not_a_folder_reason());
    EXPECT_EQ(read_file(root / "output"), "not a folder");

    std::istringstream in;
    std::ostringstream out, err;
    console io{in, out, err};
    clear_directory(case_folder, "output", io, no_interrupt);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "Warning: could not empty " + (root / "output") + ": '" +
                             (root / "output") + "' stays (" + testing::not_a_folder_reason() +
                             "); files left there are not from this run unless this run rewrites "
                             "them.\n");
}

TEST(OutputFolder, MessagesOfClearingAndCreating) {
    scratch_folder root;
    const platform::folder_handle case_folder = held_folder(testing::utf8(root.path));
    std::istringstream in;
    std::ostringstream out, err;
    console io{in, out, err};
    clear_directory(case_folder, "output", io, no_interrupt);
    create_output_folder(case_folder, "output", io);
    create_output_folder(case_folder, "output", io);
    EXPECT_EQ(out.str(), "Directory not exists: " + (root / "output") +
                             "\nCreating: " + (root / "output") + "\n? Directory created.\n" +
                             "?? Directory already exists.\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(fs::is_directory(native(root / "output")));
}

TEST(OutputFolder, AnInterruptStopsTheEmptyingAtOnce) {
    struct interrupted {};
    case_with_links c;
    fs::create_directories(native(c.output + "/sub"));
    for (int k = 0; k < 50; ++k) write_file(c.output + "/sub/f" + std::to_string(k), "x");
    int calls = 0;
    EXPECT_THROW(c.remove_output([&] {
        if (++calls == 5) throw interrupted{};
    }),
                 interrupted);
    EXPECT_EQ(calls, 5);
    // The first checks came before any file went, and nothing was removed after the last.
    int left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(native(c.output + "/sub")))
        ++left;
    EXPECT_GE(left, 50 - 4);
    EXPECT_TRUE(c.remove_output().removed);
}

#ifndef _WIN32
// A chain of `depth` folders below `top` (in `parent`), made through descriptors: its paths
// are longer than the system takes.
void make_chain(const std::string& parent, const std::string& top, int depth) {
    int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    const char* name = top.c_str();
    for (int level = 0; level < depth; ++level) {
        ASSERT_EQ(::mkdirat(folder, name, 0755), 0) << level;
        const int next = ::openat(folder, name, O_RDONLY | O_DIRECTORY);
        ::close(folder);
        ASSERT_GE(next, 0);
        folder = next;
        name = "d";
    }
    const int file = ::openat(folder, "f.asc", O_WRONLY | O_CREAT, 0644);
    ::close(file);
    ::close(folder);
}

// Any depth in bounded stack and descriptors: 5,000 levels on a thread of 256 KiB of stack
// with 64 descriptors left to take (it took a stack frame and two descriptors a level). In
// memory where the system has a memory file system: a disk that discards what each removed
// folder held takes milliseconds a folder.
TEST(OutputFolder, ATreeOfAnyDepthGoesInBoundedStackAndDescriptors) {
    scratch_folder root(fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                     : fs::temp_directory_path());
    make_chain(testing::utf8(root.path), "output", 5000);
    const platform::folder_handle case_folder = held_folder(testing::utf8(root.path));
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const struct rlimit tight = {static_cast<rlim_t>(*testing::open_handles() + 64),
                                 limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    platform::tree_removal removal;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t worker;
    auto body = [&] { removal = case_folder.remove_tree("output", no_interrupt); };
    ASSERT_EQ(pthread_create(
                  &worker, &attributes,
                  [](void* work) -> void* {
                      (*static_cast<decltype(body)*>(work))();
                      return nullptr;
                  },
                  &body),
              0);
    pthread_join(worker, nullptr);
    pthread_attr_destroy(&attributes);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_TRUE(removal.removed) << removal.left_behind.size() << " " << removal.reason;
    EXPECT_FALSE(fs::exists(native(root / "output")));
}

// Folders whose descriptors were given up are opened again through "..": a folder moved out
// from under the removal must stop it there, not send it into the folder it was moved to.
TEST(OutputFolder, AFolderMovedDuringTheRemovalStopsItInsteadOfLeadingItElsewhere) {
    case_with_links c;
    make_chain(testing::utf8(c.root.path), "output", 40);
    std::string bottom = c.output;
    for (int level = 1; level < 40; ++level) bottom += "/d";
    bool moved = false;
    const platform::tree_removal removal = c.remove_output([&] {
        // Once the walk has emptied the bottom, far below the folders it holds open, the
        // chain's second level goes elsewhere.
        if (moved || fs::exists(native(bottom + "/f.asc"))) return;
        moved = true;
        fs::rename(native(c.output + "/d"), native(c.elsewhere + "/d"));
    });
    ASSERT_TRUE(moved);
    EXPECT_FALSE(removal.removed);
    EXPECT_EQ(removal.reason, "moved while it was being emptied");
    c.expect_elsewhere_untouched();
}
#endif

}  // namespace
}  // namespace inundra
