"""Text from outside (folder names, error texts, a case's console) made safe to print, by the
rule the module's console uses (src/run/message_text.cpp): what drives a terminal is escaped."""

from __future__ import annotations

BIDIRECTIONAL_CONTROLS = frozenset(
    (0x061C, 0x200E, 0x200F, *range(0x202A, 0x202F), *range(0x2066, 0x206A))
)
# How surrogateescape carries each byte that is not UTF-8 (os.fsdecode, a transcript).
ESCAPED_BYTES = range(0xDC80, 0xDD00)


def terminal_safe(text: str | bytes, one_line: bool = False) -> str:
    """`text` with C0 controls but tab (and newline, unless `one_line`) and DEL as "\\xNN", C1
    and bidirectional controls as "\\uNNNN", and each byte that is not UTF-8 (bytes, or str as
    surrogateescape decodes them) as "\\xNN". Printable text of any script passes unchanged."""
    if isinstance(text, bytes):
        text = text.decode("utf-8", "surrogateescape")
    if text.isprintable() and text.isascii():  # the common case, at C speed
        return text
    return "".join(shown(character, one_line) for character in text)


def shown(character: str, one_line: bool) -> str:
    point = ord(character)
    if point in ESCAPED_BYTES:
        return f"\\x{point - 0xDC00:02x}"
    if 0xD800 <= point <= 0xDFFF:  # a lone surrogate: bytes that are no valid UTF-8
        return "".join(f"\\x{byte:02x}" for byte in character.encode("utf-8", "surrogatepass"))
    if character == "\t" or (character == "\n" and not one_line):
        return character
    if point < 0x20 or 0x7F <= point <= 0x9F:
        return f"\\x{point:02x}" if point < 0x80 else f"\\u{point:04x}"
    if point in BIDIRECTIONAL_CONTROLS:
        return f"\\u{point:04x}"
    return character
