"""terminal_safe: the module's rule for text from outside, on the module's own table of cases
(tests/cpp/message_text_test.cpp), each text given as the bytes it is there."""

import pytest

from inundra_tools.terminal_text import terminal_safe

# The text, then as shown with its line ends kept and with them escaped.
CASES = [
    (b"/cases/caf\xc3\xa9 \xe6\xb0\xb4/dem.asc",) * 3,
    (b"a\tb\nc", b"a\tb\nc", b"a\tb\\x0ac"),
    # An OSC 52 clipboard write, a bell and a screen clear, as a header value held them.
    (
        b"\x1b]52;c;aGk=\x07\x1b[2J",
        b"\\x1b]52;c;aGk=\\x07\\x1b[2J",
        b"\\x1b]52;c;aGk=\\x07\\x1b[2J",
    ),
    (b"\0\r\x7f", b"\\x00\\x0d\\x7f", b"\\x00\\x0d\\x7f"),
    # C1 controls as UTF-8 (U+009B is CSI), and as lone bytes, which are no UTF-8.
    (
        b"a\xc2\x9b2J\xc2\x80\xc2\x9f\xc2\xa0",
        b"a\\u009b2J\\u0080\\u009f\xc2\xa0",
        b"a\\u009b2J\\u0080\\u009f\xc2\xa0",
    ),
    (b"\x9b\xff", b"\\x9b\\xff", b"\\x9b\\xff"),
    # Bidirectional controls reorder what is shown: "txt.exe" shown as "exe.txt".
    (b"x\xe2\x80\xaetxt.exe", b"x\\u202etxt.exe", b"x\\u202etxt.exe"),
    (
        b"\xe2\x80\xaa\xe2\x80\xac\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
        b"\\u202a\\u202c\\u2066\\u2069\\u200e\\u200f\\u061c",
        b"\\u202a\\u202c\\u2066\\u2069\\u200e\\u200f\\u061c",
    ),
    # Neighbours of the controls pass: a zero-width joiner, a left double quote, U+2070.
    (b"\xe2\x80\x8d\xe2\x80\x9c\xe2\x81\xb0",) * 3,
    (b"\xf0\x9f\x8c\x8a",) * 3,
    # An encoded surrogate and an overlong form: bytes that are no valid UTF-8.
    (b"\xed\xa0\x80 \xc0\xaf", b"\\xed\\xa0\\x80 \\xc0\\xaf", b"\\xed\\xa0\\x80 \\xc0\\xaf"),
]


@pytest.mark.parametrize("text, kept, one_line", CASES)
@pytest.mark.parametrize("given", ["bytes", "str"])
def test_texts_are_shown_as_the_modules_console_shows_them(text, kept, one_line, given):
    # A str carries bytes that are no UTF-8 as os.fsdecode does (surrogateescape).
    argument = text if given == "bytes" else text.decode("utf-8", "surrogateescape")
    assert terminal_safe(argument) == kept.decode()
    assert terminal_safe(argument, one_line=True) == one_line.decode()
