"""A double as the module's messages write it: std::to_chars's shortest round-trip text,
fixed or scientific, whichever is shorter (fixed on a tie). Its counterpart:
src/grid/number_format.cpp."""

from __future__ import annotations

import math
from decimal import Decimal


def shortest_float32_text(value: float) -> str:
    """The shortest text of `value` as a float32, as std::to_chars writes a float."""
    import numpy as np

    return shortest_text(value, str(np.float32(value)))


def shortest_text(value: float, digits_text: str | None = None) -> str:
    if math.isnan(value):
        return "-nan" if math.copysign(1, value) < 0 else "nan"
    if math.isinf(value):
        return "-inf" if value < 0 else "inf"
    sign = "-" if math.copysign(1, value) < 0 else ""
    if value == 0:
        return sign + "0"
    # repr holds the shortest digits that read back as the same double.
    digits_text = (digits_text or repr(value)).lstrip("-")
    _, digit_tuple, exponent = Decimal(digits_text).normalize().as_tuple()
    assert isinstance(exponent, int)
    digits = "".join(map(str, digit_tuple))
    point = len(digits) + exponent  # digits before the decimal point
    if exponent >= 0:
        fixed = digits + "0" * exponent
    elif point > 0:
        fixed = digits[:point] + "." + digits[point:]
    else:
        fixed = "0." + "0" * -point + digits
    power = point - 1
    scientific = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    scientific += f"e{'-' if power < 0 else '+'}{abs(power):02d}"
    return sign + (fixed if len(fixed) <= len(scientific) else scientific)
