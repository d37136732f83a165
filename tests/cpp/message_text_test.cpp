// Texts from outside as messages show them: valid UTF-8 in which nothing drives a terminal, and
// exceptions that keep their kind when their text is made so.
#include "run/message_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "run/console.h"

namespace inundra {
namespace {

TEST(MessageText, TerminalSafeShowsControlsAsEscapesAndLeavesPrintableTextAlone) {
    const struct {
        std::string text;
        std::string kept_line_ends;  // terminal_safe(text)
        std::string one_line;        // terminal_safe(text, line_ends::escape)
    } cases[] = {
        {"/cases/caf\xc3\xa9 \xe6\xb0\xb4/dem.asc", "/cases/caf\xc3\xa9 \xe6\xb0\xb4/dem.asc",
         "/cases/caf\xc3\xa9 \xe6\xb0\xb4/dem.asc"},
        {"a\tb\nc", "a\tb\nc", "a\tb\\x0ac"},
        // An OSC 52 clipboard write, a bell and a screen clear, as a header value held them.
        {"\x1b]52;c;aGk=\x07\x1b[2J", "\\x1b]52;c;aGk=\\x07\\x1b[2J",
         "\\x1b]52;c;aGk=\\x07\\x1b[2J"},
        {std::string("\0\r\x7f", 3), "\\x00\\x0d\\x7f", "\\x00\\x0d\\x7f"},
        // C1 controls as UTF-8 (U+009B is CSI), and as lone bytes, which are no UTF-8.
        {"a\xc2\x9b"
         "2J\xc2\x80\xc2\x9f\xc2\xa0",
         "a\\u009b2J\\u0080\\u009f\xc2\xa0", "a\\u009b2J\\u0080\\u009f\xc2\xa0"},
        {"\x9b\xff", "\\x9b\\xff", "\\x9b\\xff"},
        // Bidirectional controls reorder what is shown: "txt.exe" shown as "exe.txt".
        {"x\xe2\x80\xaetxt.exe", "x\\u202etxt.exe", "x\\u202etxt.exe"},
        {"\xe2\x80\xaa\xe2\x80\xac\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
         "\\u202a\\u202c\\u2066\\u2069\\u200e\\u200f\\u061c",
         "\\u202a\\u202c\\u2066\\u2069\\u200e\\u200f\\u061c"},
        // Neighbours of the controls pass: a zero-width joiner, a left double quote, U+2070.
        {"\xe2\x80\x8d\xe2\x80\x9c\xe2\x81\xb0", "\xe2\x80\x8d\xe2\x80\x9c\xe2\x81\xb0",
         "\xe2\x80\x8d\xe2\x80\x9c\xe2\x81\xb0"},
        {"\xf0\x9f\x8c\x8a", "\xf0\x9f\x8c\x8a", "\xf0\x9f\x8c\x8a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminal_safe(c.text), c.kept_line_ends) << c.text;
        EXPECT_EQ(terminal_safe(c.text, line_ends::escape), c.one_line) << c.text;
    }
}

TEST(MessageText, EveryConsoleMessageIsOneSafeLine) {
    std::ostringstream shown;
    say(shown, "Creating: /cases/a\nSimulation completed.\x1b[2J/output");
    EXPECT_EQ(shown.str(), "Creating: /cases/a\\x0aSimulation completed.\\x1b[2J/output\n");
}

template <class error_kind>
void expect_rethrown_as(const std::string& text, const std::string& shown) {
    try {
        try {
            throw error_kind(text);
        } catch (...) {
            rethrow_with_terminal_safe_text();
        }
    } catch (const error_kind& error) {
        EXPECT_EQ(std::string(error.what()), shown);
        return;
    } catch (...) {
    }
    ADD_FAILURE() << "not rethrown as its kind: " << text;
}

// The kinds Python tells apart stay what they were: ValueError, IndexError, OverflowError...
TEST(MessageText, AnExceptionKeepsItsKindWhenItsTextIsMadeSafe) {
    const std::string text = "dem.asc: not '\x1b[2J\xc2\x9b\xff'";
    const std::string shown = "dem.asc: not '\\x1b[2J\\u009b\\xff'";
    expect_rethrown_as<std::invalid_argument>(text, shown);
    expect_rethrown_as<std::length_error>(text, shown);
    expect_rethrown_as<std::domain_error>(text, shown);
    expect_rethrown_as<std::out_of_range>(text, shown);
    expect_rethrown_as<std::range_error>(text, shown);
    expect_rethrown_as<std::overflow_error>(text, shown);
    expect_rethrown_as<std::runtime_error>(text, shown);
    expect_rethrown_as<std::invalid_argument>("a\nb", "a\nb");
}

// An error that is not one of the standard kinds (the binding's Python error, which Python
// restores whatever its text) goes on as it is.
TEST(MessageText, AnExceptionOfAnotherFamilyGoesOnAsItIs) {
    struct own_error : std::exception {
        const char* what() const noexcept override { return "\x1b[2J"; }
    };
    EXPECT_THROW(
        {
            try {
                throw own_error();
            } catch (...) {
                rethrow_with_terminal_safe_text();
            }
        },
        own_error);
}

}  // namespace
}  // namespace inundra
