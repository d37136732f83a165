"""What `inundra check` finds in a case: one Problem per finding, shown by the module's console
rule (terminal_text.py), so that untrusted text (key names, file contents) cannot act on a
terminal or forge a line."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Literal

from .terminal_text import terminal_safe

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
        return terminal_safe(f"{self.severity}: {self.path}: {self.message}", one_line=True)
