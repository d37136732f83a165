"""Opening and reading the files of a run as the module reads its own inputs: regular files only
(a FIFO is never waited on, a device never read), at most a known size, and every error a
GridFileError naming the file. The module's counterpart: src/platform/posix_files.cpp."""

from __future__ import annotations

import errno
import os
import stat
from typing import BinaryIO

from .terminal_text import terminal_safe

# A FIFO opened for reading waits for a writer; opened non-blocking, it is seen for what it is.
OPEN_FLAGS = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_CLOEXEC", 0)


class GridFileError(ValueError):
    """A file of a run (a grid, its header, its config.json) that cannot be read as one; the
    message names the file, with terminal controls escaped as the module escapes them."""

    def __init__(self, message: str) -> None:
        super().__init__(terminal_safe(message))


def not_regular_reason(mode: int) -> str | None:
    """Why a file of this mode is not read, or None for a regular file."""
    if stat.S_ISREG(mode):
        return None
    return os.strerror(errno.EISDIR) if stat.S_ISDIR(mode) else "not a regular file"


def open_regular(path: str) -> BinaryIO:
    """`path` open for reading when it is a regular file (links followed); GridFileError
    naming it otherwise, FileNotFoundError when there is nothing there."""
    try:
        return open_regular_file(path)
    except FileNotFoundError:
        raise
    except OSError as error:
        raise GridFileError(f"{path}: {error.strerror}") from None


def open_regular_file(path: str) -> BinaryIO:
    """`path` open for reading when it is a regular file; OSError otherwise, its strerror
    saying why, for the callers that report a file rather than raise (`inundra check`)."""
    descriptor = os.open(path, OPEN_FLAGS)
    reason = not_regular_reason(os.fstat(descriptor).st_mode)
    if reason is not None:
        os.close(descriptor)
        raise OSError(0, reason, path)
    return os.fdopen(descriptor, "rb")


def read_limited(path: str, limit: int, what: str) -> bytes:
    """The bytes of the regular file `path`, refused with GridFileError when it holds more than
    `limit` (`what` says what such a file is, for the message)."""
    with open_regular(path) as file:
        data = file.read(limit + 1)  # one more tells a larger file from one that ends
    if len(data) > limit:
        raise GridFileError(f"{path}: larger than {limit} bytes; is this {what}?")
    return data
