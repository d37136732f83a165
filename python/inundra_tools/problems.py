"""What `inundra check` finds in a case: one Problem per finding, and the escaping that keeps
untrusted text (key names, file contents) from acting on a terminal."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Literal

Severity = Literal["error", "warning"]


@dataclass(frozen=True)
class Problem:
    """One finding of a case check.

    Attributes
    ----------
    severity : {"error", "warning"}
        "error": the run would raise or refuse the case. "warning": the run goes on, but
        probably not as meant (an ignored key, a truncated step count, no projection).
    code : str
        A short fixed name for the kind of finding (such as ``"unknown-key"``), for programs
        and tests; the message is for people.
    path : str
        The file the finding is about.
    message : str
        What is wrong and, where there is one, what to do.
    """

    severity: Severity
    code: str
    path: str
    message: str

    def __str__(self) -> str:
        return escaped(f"{self.severity}: {self.path}: {self.message}")


def escaped(text: str) -> str:
    """`text` with every character that is not printable (control characters, lone
    surrogates of undecodable bytes) written as a Python escape, so that it shows as text.

    Parameters
    ----------
    text : str
        Any text, such as a line of a run's console or a key read from a file.

    Returns
    -------
    str
        The same text where it is printable; ``"\\x1b"`` and the like where it is not.
    """
    if text.isprintable():
        return text
    return "".join(
        character if character.isprintable() else ascii(character)[1:-1] for character in text
    )
