// Headers as GIS tools write them: read by keyword where the keywords are recognised, by
// position as before where they are not.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "grid/asc_header.h"
#include "grid/asc_writer.h"
#include "test_files.h"

namespace inundra {
namespace {

const std::string six_values = "1 2 3\n4 5 6\n";

struct header_case {
    const char* name;
    std::string header;
    int32_t ncols, nrows;
    std::vector<std::string> georeference;  // "keyword value" as kept
};

// The whole text parsed as a file that ends there.
asc_header parsed(const std::string& text) { return *parse_asc_header(text, true, "dem.asc"); }

std::vector<std::string> kept(const asc_header& g) {
    std::vector<std::string> lines;
    for (const header_line& line : g.georeference) lines.push_back(line.keyword + " " + line.value);
    return lines;
}

TEST(AscHeader, KeywordsInAnyCaseAndOrderAndFiveToSevenLines) {
    const header_case cases[] = {
        {"standard",
         "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n",
         3,
         2,
         {"xllcorner 0", "yllcorner 0", "cellsize 1", "NODATA_value -9999"}},
        {"nrows first",
         "NROWS 2\nNCOLS 3\nXLLCORNER 5\nYLLCORNER 6\nCELLSIZE 30\nNODATA_VALUE -1\n",
         3,
         2,
         {"XLLCORNER 5", "YLLCORNER 6", "CELLSIZE 30", "NODATA_VALUE -1"}},
        {"mixed case",
         "nCols 3\nNRows 2\nXllCenter 0.5\nyllCENTER 0.5\nCellSize 1\nNoData_Value 0\n",
         3,
         2,
         {"XllCenter 0.5", "yllCENTER 0.5", "CellSize 1", "NoData_Value 0"}},
        {"five lines",
         "ncols        3\nnrows        2\nxllcorner    500000.000000000000\n"
         "yllcorner    4600000.000000000000\ncellsize     30.000000000000\n",
         3,
         2,
         {"xllcorner 500000.000000000000", "yllcorner 4600000.000000000000",
          "cellsize 30.000000000000"}},
        {"five lines, rows start with a blank",
         "ncols 3\r\nnrows 2\r\nxllcorner 1\r\nyllcorner 2\r\n"
         "cellsize 3\r\n",
         3,
         2,
         {"xllcorner 1", "yllcorner 2", "cellsize 3"}},
        {"seven lines: dx and dy",
         "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ndx 30\ndy 25\n"
         "NODATA_value -9\n",
         3,
         2,
         {"xllcorner 0", "yllcorner 0", "dx 30", "dy 25", "NODATA_value -9"}},
    };
    for (const auto& c : cases) {
        const std::string rows = std::string(c.name).find("blank") != std::string::npos
                                     ? " 1 2 3\r\n 4 5 6\r\n"
                                     : six_values;
        const asc_header g = parsed(c.header + rows);
        EXPECT_EQ(g.ncols, c.ncols) << c.name;
        EXPECT_EQ(g.nrows, c.nrows) << c.name;
        EXPECT_EQ(kept(g), c.georeference) << c.name;
    }
}

// Files whose keywords are not all recognised give the dimensions the reader by position read:
// from lines 1 and 2.
TEST(AscHeader, UnrecognisedHeadersAreReadByPosition) {
    const struct {
        const char* name;
        std::string text;
        int32_t ncols, nrows;
    } cases[] = {
        {"other first words",
         "width 3\nheight 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnd 0\n" + six_values, 3, 2},
        {"numbers where the georeference should be",
         "ncols 3\nnrows 2\n0\n0\n1\n-9999\n" + six_values, 3, 2},
        {"an unknown line among the keywords",
         "ncols 3\nnrows 2\nxllcorner 0\nfoo 0\n"
         "cellsize 1\nNODATA_value 0\n" +
             six_values,
         3, 2},
        {"two recognised lines, then values",
         "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\n" + six_values + "7 8 9\n10 11 12\n", 3, 2},
        {"nrows first by a word the reader does not know",
         "rows 2\nncols 3\na\nb\nc\nd\n" + six_values, 2, 3},
    };
    for (const auto& c : cases) {
        const asc_header g = parsed(c.text);
        EXPECT_EQ(g.ncols, c.ncols) << c.name;
        EXPECT_EQ(g.nrows, c.nrows) << c.name;
    }
}

TEST(AscHeader, ErrorsNameTheDimensionAsTheFileOrdersIt) {
    try {
        parsed("nrows 99999999999\nncols 3\n");
        ADD_FAILURE();
    } catch (const std::length_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "dem.asc: nrows is outside the range of a 32-bit integer");
    }
}

TEST(AscHeader, Dimensions) {
    const struct {
        std::string text;
        int32_t ncols, nrows;
    } cases[] = {
        {"ncols 0\nnrows 5\nxllcorner 0\n1 2 3", 0, 5},
        {"ncols 4\nnrows 0\n", 4, 0},
        {"ncols x\nnrows 5\n", 0, 0},  // a failed read leaves nrows unread
        {"ncols 3\nnrows y\n", 3, 0},
        {"ncols 3\n", 3, 0},
        {"", 0, 0},
        {"ncols 2\nnrows 2", 2, 2},
        {"NCOLS 3\nNROWS 2 trailing words\nxllcorner 100.5\n", 3, 2},
        {"ncols\t3\r\nnrows\t2\r\n", 3, 2},
    };
    for (const auto& c : cases) {
        const asc_header g = parsed(c.text);
        EXPECT_EQ(g.ncols, c.ncols) << c.text;
        EXPECT_EQ(g.nrows, c.nrows) << c.text;
    }
}

TEST(AscHeader, RefusesNegativeAndOversizedGrids) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"ncols 4\nnrows -2\n", "dem.asc: vector too long (ncols 4 x nrows -2 is negative)"},
        {"ncols -4\nnrows 2\n", "dem.asc: vector too long (ncols -4 x nrows 2 is negative)"},
        {"ncols -4\nnrows -2\n", "dem.asc: negative grid dimensions (ncols -4, nrows -2)"},
        {"ncols -4\nnrows 0\n", "dem.asc: negative grid dimensions (ncols -4, nrows 0)"},
        {"ncols 65536\nnrows 32768\n",
         "dem.asc: ncols x nrows = 2147483648 cells, more than the 2147483647 a grid can hold"},
        {"ncols 2147483648\nnrows 1\n", "dem.asc: ncols is outside the range of a 32-bit integer"},
        {"ncols 1\nnrows -99999999999999999999\n",
         "dem.asc: nrows is outside the range of a 32-bit integer"},
    };
    for (const auto& c : cases) {
        try {
            parsed(c.text);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::length_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

// A header read in pieces: every piece either says it needs more or gives the header of the
// whole file, and so does every error.
TEST(AscHeader, APrefixNeverDecidesOtherwiseThanTheWholeFile) {
    const std::string texts[] = {
        "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 2 3\n",
        "NROWS 2\nNCOLS 3\nXLLCENTER 5\nYLLCENTER 6\nDX 30\nDY 25\nNODATA_VALUE -1\n 1 2 3\n",
        "ncols 3\r\nnrows 2\r\nxllcorner 1\r\nyllcorner 2\r\ncellsize 3\r\n1 2 3\r\n",
        "ncols 3\nnrows 2\nxllcorner 0\nfoo 0\ncellsize 1\n",
        "width 3\nheight 2\n0\n0\n",
        "ncols\n\n3\nnrows\n2\n",
        "ncols 4\nnrows -2\nxllcorner 0\n",
        "ncols 99999999999999999999999\nnrows 1\n",
        "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\nnodata_value 12345678901234567890\n",
        "ncols 3\nnrows 2\nxllcorner 0\nxllcornerish 0\n",
        "ncols 3\nnrows 2\nxll",
        "ncols 3\nnrows 2\n12345678901234567890123",
    };
    for (const std::string& text : texts) {
        std::string whole_error;
        std::optional<asc_header> whole;
        try {
            whole = parse_asc_header(text, true, "dem.asc");
        } catch (const std::length_error& error) {
            whole_error = error.what();
        }
        for (std::size_t length = 0; length <= text.size(); ++length) {
            try {
                const std::optional<asc_header> part =
                    parse_asc_header(std::string_view(text).substr(0, length), false, "dem.asc");
                if (!part) continue;
                ASSERT_TRUE(whole) << text << " decided at " << length;
                EXPECT_EQ(part->ncols, whole->ncols) << text << " at " << length;
                EXPECT_EQ(part->nrows, whole->nrows) << text << " at " << length;
                EXPECT_EQ(kept(*part), kept(*whole)) << text << " at " << length;
            } catch (const std::length_error& error) {
                EXPECT_EQ(error.what(), whole_error) << text << " at " << length;
            }
        }
    }
}

TEST(AscHeader, AHeaderThatDoesNotEndInItsBytesIsRefusedWithoutReadingOn) {
    testing::scratch_folder folder;
    const std::string expected_end =
        ": the header does not end within the first 65536 bytes; is this an ASCII grid file?";
    const std::string giant_word = std::string(70000, 'n');
    const std::string texts[] = {
        giant_word + " 5\nnrows 4\n",
        "ncols " + std::string(70000, '1') + "\nnrows 4\n",
        "ncols 5\nnrows 4\nxllcorner " + std::string(70000, '0') + "\n",
    };
    for (const std::string& text : texts) {
        testing::write_file(folder / "dem.asc", text);
        try {
            read_asc_header(folder / "dem.asc", {});
            ADD_FAILURE() << text.substr(0, 40);
        } catch (const std::length_error& error) {
            EXPECT_EQ(std::string(error.what()), (folder / "dem.asc") + expected_end);
        }
    }
    // The line of values after the header may be as long as it likes.
    std::string long_line;
    for (int k = 0; k < 100000; ++k) long_line += "7 ";
    testing::write_file(folder / "dem.asc",
                        "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\n" + long_line);
    const asc_header header = read_asc_header(folder / "dem.asc", {});
    EXPECT_EQ(header.ncols, 5);
    EXPECT_EQ(kept(header).size(), 3u);
}

#ifndef _WIN32
// The run reads nothing past the header: a FIFO that gives the header and then nothing more,
// its writer keeping it open, is read to its header and the read returns.
TEST(AscHeader, NothingPastTheHeaderIsRead) {
    testing::scratch_folder folder;
    const std::string path = folder / "dem.asc";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::promise<void> read_done;
    std::future<void> reader_finished = read_done.get_future();
    bool finished_while_open = false;
    std::thread writer([&] {
        const int fifo = ::open(path.c_str(), O_WRONLY);
        const std::string header =
            "ncols 5\nnrows 4\nxllcorner 1\nyllcorner 2\ncellsize 3\nNODATA_value -9\n1 2 ";
        EXPECT_EQ(::write(fifo, header.data(), header.size()), static_cast<ssize_t>(header.size()));
        // A reader that waited for the end of the file would wait until this closes.
        finished_while_open =
            reader_finished.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        ::close(fifo);
    });
    const asc_header header = read_asc_header(path, {});
    read_done.set_value();
    writer.join();
    EXPECT_TRUE(finished_while_open);
    EXPECT_EQ(header.ncols, 5);
    EXPECT_EQ(kept(header), (std::vector<std::string>{"xllcorner 1", "yllcorner 2", "cellsize 3",
                                                      "NODATA_value -9"}));
}
#endif

TEST(AscHeader, WrittenWithTheKeptGeoreference) {
    const std::vector<header_line> georeference = {
        {"XLLCENTER", "412360.5"}, {"YLLCENTER", "5123471.25"}, {"CELLSIZE", "30"}};
    std::string text;
    append_asc_header(text, 5, 4, &georeference);
    EXPECT_EQ(text, "ncols 5\nnrows 4\nXLLCENTER 412360.5\nYLLCENTER 5123471.25\nCELLSIZE 30\n");
    text.clear();
    append_asc_header(text, 5, 4);
    EXPECT_EQ(text,
              "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1.0\nNODATA_value -9999\n");
}

}  // namespace
}  // namespace inundra
