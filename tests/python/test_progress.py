"""The progress line: on a terminal it shows how far a run is; on a pipe nothing changes."""

import fcntl
import os
import pty
import struct
import subprocess
import sys
import termios

import pytest
from conftest import SANITIZED, make_case

RUN = "import inundra, sys; print('returned', inundra.run(sys.argv[1]))"
# A second or so: long enough for the line to be drawn more than once (40,000 steps with a
# snapshot every 50 took under 0.7 s once the writer formatted on every core). The sanitizers'
# build steps about fifteen times slower.
STEPS = 4000 if SANITIZED else 200000


@pytest.fixture(scope="module")
def long_case(tmp_path_factory):
    return make_case(
        tmp_path_factory.mktemp("progress") / "case",
        ncols=300,
        nrows=300,
        config={"num_steps": STEPS, "snapshot_interval": STEPS // 200},
    )


def set_columns(terminal, columns):
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))


def run_with_standard_error_on_a_terminal(case, columns=None, after_read=None, **environment):
    """(standard output, what the terminal showed) of a run whose standard error is a
    pseudo-terminal, `columns` wide when given; after_read(terminal, shown so far) is called
    after each read, to act on the terminal while the run goes on."""
    env = {k: v for k, v in os.environ.items() if k != "INUNDRA_PROGRESS"}
    env.update(environment)
    terminal, other_end = pty.openpty()
    if columns is not None:
        set_columns(terminal, columns)
    process = subprocess.Popen(
        [sys.executable, "-c", RUN, str(case)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=other_end,
        env=env,
    )
    os.close(other_end)
    shown = b""
    while True:
        try:
            chunk = os.read(terminal, 65536)
        except OSError:  # the run has closed its end
            break
        if not chunk:
            break
        shown += chunk
        if after_read is not None:
            after_read(terminal, shown)
    os.close(terminal)
    out = process.communicate(timeout=120)[0]
    return out.decode(), shown.decode()


def test_a_terminal_sees_one_line_redrawn_and_cleared(long_case):
    out, shown = run_with_standard_error_on_a_terminal(long_case)
    assert out.splitlines()[-2:] == ["Simulation completed.", "returned 0"]
    draws = shown.split("\r")
    lines = [d.rstrip() for d in draws if d.strip()]
    assert len(lines) >= 2, shown  # drawn, then redrawn
    assert all(line.startswith("inundra: step ") and f" of {STEPS} (" in line for line in lines)
    assert "files" in lines[-1]
    assert " left" in lines[-1] or "0:00" in lines[-1]
    # Cleared at the end: the last thing on the terminal is a line of spaces, back at its start.
    assert draws[-1] == "" and draws[-2].strip() == "" and len(draws[-2]) >= len(lines[-1])
    assert "\n" not in shown  # one line, redrawn in place


@pytest.mark.parametrize("setting", ["0", "off"])
def test_the_variable_turns_it_off(long_case, setting):
    out, shown = run_with_standard_error_on_a_terminal(long_case, INUNDRA_PROGRESS=setting)
    assert shown == ""
    assert out.splitlines()[-1] == "returned 0"


def test_a_pipe_sees_nothing_of_it(long_case):
    shown = subprocess.run(
        [sys.executable, "-c", RUN, str(long_case)],
        capture_output=True,
        text=True,
        timeout=120,
        stdin=subprocess.DEVNULL,
    )
    assert shown.stderr == ""
    assert shown.stdout.splitlines()[-1] == "returned 0"


@pytest.mark.parametrize(
    "columns, narrowed_to",
    [(40, None), (16, None), (120, 30)],
    ids=["40-columns", "16-columns", "narrowed-from-120-to-30"],
)
def test_the_line_never_wraps(long_case, columns, narrowed_to):
    """A wrapped line leaves its first part on the screen at every redraw ('\\r' returns only
    to the start of the last part): in 40 columns a long run left a screenful of stale lines."""
    narrowed_at = []  # where in what the terminal shows it was narrowed (the line is ASCII)

    def narrow_after_two_draws(terminal, shown):
        if narrowed_to and not narrowed_at and shown.count(b"\r") >= 2:
            set_columns(terminal, narrowed_to)
            narrowed_at.append(len(shown))

    out, shown = run_with_standard_error_on_a_terminal(long_case, columns, narrow_after_two_draws)
    assert out.splitlines()[-1] == "returned 0"
    assert "\n" not in shown
    draws = shown.split("\r")
    assert len([d for d in draws if d.strip()]) >= 2, shown
    assert all(len(draw) <= columns - 1 for draw in draws)
    assert all(
        draw.strip().startswith(("inundra: step ", "step ")) or f"/{STEPS}" in draw
        for draw in draws
        if draw.strip()
    )
    if narrowed_to:
        # The draw under way when the width changed may still be the wide one; none after it.
        later = shown[narrowed_at[0] :].split("\r")[2:]
        assert later and all(len(draw) <= narrowed_to - 1 for draw in later), later
