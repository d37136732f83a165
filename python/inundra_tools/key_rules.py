"""What every key rule of config.json shares: the rule's shape and a value as the module's
messages quote it. The rules: config_check.py (shared and diffusion keys), inertial_keys.py."""

from __future__ import annotations

import json
import math
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

from .problems import Severity

QUOTED_MAX = 80  # characters of a value shown, as in the module's messages

Finding = tuple[Severity, str, str]  # severity, code, message
KeyCheck = Callable[[str, Any], list[Finding]]


@dataclass(frozen=True)
class KeyRule:
    """A key of config.json and how the run reads its value.

    Attributes
    ----------
    name : str
        The key.
    check : callable
        ``check(name, value)`` returns a list of (severity, code, message) for the value.
    """

    name: str
    check: KeyCheck


def shown(value: Any) -> str:
    """A JSON value as a message shows it: its JSON text, cut to QUOTED_MAX characters."""
    text = json.dumps(value, ensure_ascii=False)
    return text if len(text) <= QUOTED_MAX else text[:QUOTED_MAX] + "..."


def is_number(value: Any) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def finite_number(value: Any) -> float | None:
    """The value as the module's double when it is a finite JSON number, else None."""
    if not is_number(value):
        return None
    try:
        number = float(value)
    except OverflowError:
        return None
    return number if math.isfinite(number) else None
