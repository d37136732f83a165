"""number_text.shortest_text: std::to_chars's shortest text of a double, the shorter of fixed
and scientific notation, fixed on a tie."""

import pytest

from inundra_tools.number_text import shortest_text


@pytest.mark.parametrize(
    "value, text",
    [
        (5.0, "5"),
        (-2.5, "-2.5"),
        (-0.0, "-0"),
        (0.001, "0.001"),  # a tie: five characters either way
        (0.0001, "1e-04"),
        (1e20, "1e+20"),
        (123456789012345680000.0, "123456789012345680000"),
        (1e100, "1e+100"),
        (float("inf"), "inf"),
    ],
)
def test_the_shorter_notation_is_written(value, text):
    assert shortest_text(value) == text
