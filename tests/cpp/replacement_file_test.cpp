// A file written in pieces gets them one after the other, whatever their sizes and count: more
// than one system call takes, empty ones among them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "test_files.h"

namespace inundra {
namespace {

TEST(ReplacementFile, PiecesLandInOrder) {
    std::vector<std::string> many;
    for (int k = 0; k < 200; ++k)
        many.push_back(std::string(static_cast<std::size_t>(k % 7), 'a' + k % 26));
    const std::vector<std::vector<std::string>> cases = {
        {}, {""}, {"", "ab", "", "c"}, {std::string(1 << 20, 'x'), "y"}, many,
    };
    testing::scratch_folder folder;
    const platform::folder_handle held = testing::held_folder(testing::utf8(folder.path));
    for (const std::vector<std::string>& pieces : cases) {
        std::vector<std::string_view> views(pieces.begin(), pieces.end());
        std::string expected;
        for (const std::string& piece : pieces) expected += piece;
        platform::replacement_file file(held, "pieces", "file", platform::file_content::binary);
        file.write(views.data(), views.size());
        file.commit();
        EXPECT_EQ(testing::read_file(folder / "pieces"), expected) << pieces.size();
    }
}

}  // namespace
}  // namespace inundra
