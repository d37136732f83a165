"""Running cases, each in a process of its own, so that nothing one case does reaches another.

A case's process has its own process group, its console (standard output and error) in an
unnamed temporary file and its outcome in another. When a runner stops, it ends its cases;
killed outright, its cases die with the thread that started them (Linux: the parent-death
signal). No file is left behind either way. POSIX systems only.
"""

from __future__ import annotations

import errno
import json
import operator
import os
import signal
import subprocess
import sys
import tempfile
import time
import warnings
from collections.abc import Callable, Iterable, Sequence
from typing import IO, TypedDict

from .terminal_text import terminal_safe

CasePath = str | bytes | os.PathLike[str] | os.PathLike[bytes]
CHILD_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "case_child.py")
POLL_SECONDS = 0.05  # how often a runner looks at its cases and at whether to stop
GRACE_SECONDS = 2.0  # from SIGTERM to SIGKILL when a runner ends its cases
# A case that cannot start for one of these (open files, processes) could once others end.
LIMIT_ERRNOS = frozenset((errno.EMFILE, errno.ENFILE, errno.EAGAIN))


class CaseResult(TypedDict):
    """What became of one case, as a dict.

    Attributes
    ----------
    case : str
        Its folder, as an absolute path.
    result : int or None
        inundra.run's return value; None when it raised or its process died.
    error : str or None
        The error text ("ValueError: ...", or how the process ended), or None.
    seconds : float
        From the case's start to its end.
    transcript : str
        The case's console: its standard output and error.
    worker : str or None
        The Dask worker that ran it; None outside Dask.
    """

    case: str
    result: int | None
    error: str | None
    seconds: float
    transcript: str
    worker: str | None


class CasesStopped(Exception):
    """The runner was told to stop; its cases have been ended."""


class JobsLowered(RuntimeWarning):
    """The runner could not hold as many cases at a time as it was asked to, and runs fewer."""


def usable_cpus() -> int:
    """The CPUs this process may run on (taskset, a batch job's CPU set), at least 1."""
    return os.process_cpu_count() or 1


def case_environment(jobs: int) -> dict[str, str] | None:
    """The environment for cases run `jobs` at a time: each gets its share of the CPUs as
    INUNDRA_NUM_THREADS (inundra would otherwise give every run all of them), unless the
    variable is already set; None (this process's own) for one at a time."""
    if jobs <= 1 or "INUNDRA_NUM_THREADS" in os.environ:
        return None
    return {**os.environ, "INUNDRA_NUM_THREADS": str(max(1, usable_cpus() // jobs))}


class CaseProcess:
    """One case running in a child interpreter (case_child.py). Start it from the thread that
    waits for it: on Linux the case dies when that thread ends."""

    def __init__(self, case: bytes, environment: dict[str, str] | None = None) -> None:
        self.case = os.fsdecode(case)
        self.started = time.monotonic()
        self.console: IO[bytes] | None = None
        self.outcome: IO[bytes] | None = None
        self.process: subprocess.Popen[bytes] | None = None
        self.start_error: str | None = None
        self.start_errno: int | None = None
        try:
            # Unnamed files (O_TMPFILE on Linux): nothing to remove, whatever ends this
            # process. Owned by this object: close() closes them.
            self.console = tempfile.TemporaryFile()  # noqa: SIM115
            self.outcome = tempfile.TemporaryFile()  # noqa: SIM115
            self.process = subprocess.Popen(
                [
                    sys.executable,
                    "-P",
                    CHILD_SCRIPT,
                    case.hex(),
                    str(os.getpid()),
                    str(self.outcome.fileno()),
                ],
                stdin=subprocess.DEVNULL,
                stdout=self.console,
                stderr=subprocess.STDOUT,
                pass_fds=(self.outcome.fileno(),),
                env=environment,
                # Its own process group, which the runner can end whole; Ctrl-C at the
                # terminal reaches the runner only, which then ends its cases.
                start_new_session=True,
            )
        except OSError as error:  # as many open files or processes as the system allows
            self.close()
            self.console = self.outcome = None
            self.start_error = f"the case's process could not start: {error}"
            self.start_errno = error.errno

    def has_ended(self) -> bool:
        return self.process is None or self.process.poll() is not None

    def signal_group(self, signal_number: int) -> None:
        """Sends a signal to the case's process group while its leader is not yet reaped, so
        that the group's number cannot have passed to another."""
        if self.process is not None and self.process.returncode is None:
            try:
                os.killpg(self.process.pid, signal_number)
            except ProcessLookupError:
                pass

    def result(self, worker: str | None = None) -> CaseResult:
        """The outcome of the ended case; closes its files."""
        seconds = time.monotonic() - self.started
        transcript, written = (
            ("", b"")
            if self.console is None or self.outcome is None
            else (read_all(self.console).decode(errors="replace"), read_all(self.outcome))
        )
        self.close()
        result: int | None = None
        if self.start_error is not None:
            error: str | None = self.start_error
        else:
            try:
                outcome = json.loads(written)
                result, error = outcome["result"], outcome["error"]
            except (ValueError, KeyError, TypeError):
                assert self.process is not None
                error = ended_without_outcome(self.process.returncode)
        return {
            "case": self.case,
            "result": result,
            "error": error,
            "seconds": seconds,
            "transcript": transcript,
            "worker": worker,
        }

    def close(self) -> None:
        for file in (self.console, self.outcome):
            if file is not None:
                file.close()


def read_all(file: IO[bytes]) -> bytes:
    file.seek(0)
    return file.read()


def ended_without_outcome(returncode: int) -> str:
    if returncode < 0:
        try:
            return f"the case's process was killed by {signal.Signals(-returncode).name}"
        except ValueError:
            pass
    return f"the case's process ended with exit status {returncode} and no result"


def end_cases(cases: Iterable[CaseProcess]) -> None:
    """Ends every case still running: SIGTERM to each process group, then SIGKILL to those
    still there after GRACE_SECONDS; reaps them and closes their files."""
    cases = list(cases)
    try:
        for case in cases:
            case.signal_group(signal.SIGTERM)
        deadline = time.monotonic() + GRACE_SECONDS
        while time.monotonic() < deadline and not all(still_gone(case) for case in cases):
            time.sleep(POLL_SECONDS / 5)
    finally:  # even when a second Ctrl-C cuts the wait short
        for case in cases:
            case.signal_group(signal.SIGKILL)
            if case.process is not None:
                case.process.wait()
            case.close()


def still_gone(case: CaseProcess) -> bool:
    """Whether the case's process has exited, without reaping it (its group stays ours)."""
    if case.process is None or case.process.returncode is not None:
        return True
    try:
        status = os.waitid(os.P_PID, case.process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
    except ChildProcessError:
        return True
    return status is not None


def absolute_case(case: CasePath) -> bytes:
    """The case's absolute path as bytes: the form in which any folder name reaches inundra."""
    return os.path.abspath(os.fsencode(case))


def refuse_twice_named(cases: Sequence[bytes]) -> None:
    """Two runs of one folder at once would empty and fill the same output: ValueError."""
    seen: dict[bytes, bytes] = {}
    for case in cases:
        real = os.path.realpath(case)
        if real in seen:
            raise ValueError(
                terminal_safe(f"{os.fsdecode(case)} names the same case folder as ", True)
                + terminal_safe(seen[real], True)
            )
        seen[real] = case


def run_cases(
    folders: Sequence[CasePath],
    jobs: int | None = None,
    *,
    on_done: Callable[[CaseResult], None] | None = None,
    keep_going: Callable[[], bool] | None = None,
    worker: str | None = None,
) -> list[CaseResult]:
    """Runs each case folder with inundra.run in a fresh interpreter of its own, `jobs` at a
    time, and returns their results in the order given.

    A case whose process dies (killed, crashed) fails alone, with an error that says how it
    ended; the others run on. Each case's console (its standard output and error; it has no
    standard input) is kept apart in its result's "transcript".

    Parameters
    ----------
    folders : sequence of str, bytes or os.PathLike
        The case folders. Their names need not be UTF-8.
    jobs : int, optional
        Cases at a time; default one per CPU this process may use, each run with its share of
        them as INUNDRA_NUM_THREADS (unless that is set).
    on_done : callable, optional
        Called with each result as its case ends, from this thread.
    keep_going : callable, optional
        Asked between polls; returning False stops the call with CasesStopped.
    worker : str, optional
        Put in each result's "worker" (the Dask worker's address).

    Returns
    -------
    list of CaseResult
        One per folder, in the order given.

    Raises
    ------
    ValueError
        A folder named twice (or through a link), before anything runs; `jobs` below 1.
    TypeError
        `jobs` that is no whole number (2.5 would become a thread count the module ignores).
    CasesStopped
        When `keep_going` returned False.

    Warns
    -----
    JobsLowered
        When a case cannot start because this process holds as many open files or
        processes as it may while others run: it waits for them, and the call goes on with
        as many at a time as it held. With none running, the case fails alone with the
        reason.

    Notes
    -----
    When this call ends early (an exception, such as KeyboardInterrupt, from a signal handler
    or from `on_done`; `keep_going` returning False), the running cases are ended (SIGTERM to
    their process groups, SIGKILL after two seconds) and the cases not started never start. On
    Linux a case also dies when this thread dies.
    """
    cases = [absolute_case(folder) for folder in folders]
    jobs = usable_cpus() if jobs is None else whole_jobs(jobs)
    refuse_twice_named(cases)
    environment = case_environment(min(jobs, max(len(cases), 1)))
    results: list[CaseResult | None] = [None] * len(cases)
    waiting = list(reversed(range(len(cases))))
    running: dict[int, CaseProcess] = {}
    try:
        while waiting or running:
            while waiting and len(running) < jobs:
                index = waiting.pop()
                case = CaseProcess(cases[index], environment)
                if case.start_errno in LIMIT_ERRNOS and running:
                    waiting.append(index)
                    warnings.warn(
                        JobsLowered(
                            f"{case.start_error}: running {len(running)} cases at a time "
                            f"instead of {jobs}"
                        ),
                        stacklevel=2,
                    )
                    jobs = len(running)
                    break
                running[index] = case
            ended = [index for index, case in running.items() if case.has_ended()]
            for index in ended:
                results[index] = result = running.pop(index).result(worker)
                if on_done is not None:
                    on_done(result)
            if keep_going is not None and not keep_going():
                raise CasesStopped("the cases were stopped")
            if not ended:
                time.sleep(POLL_SECONDS)
    finally:
        end_cases(running.values())
    return [result for result in results if result is not None]


def whole_jobs(jobs: int) -> int:
    """`jobs` as a count of cases at a time: a whole number from 1 (a float such as 2.5 would
    become a thread count the module ignores)."""
    try:
        if isinstance(jobs, bool):
            raise TypeError
        count: int = operator.index(jobs)
    except TypeError:
        raise TypeError(f"jobs must be a whole number, not {jobs!r}") from None
    if count < 1:
        raise ValueError(f"jobs must be at least 1, not {count}")
    return count


def run_case(
    folder: CasePath, *, keep_going: Callable[[], bool] | None = None, worker: str | None = None
) -> CaseResult:
    """Runs one case folder in a process of its own, as run_cases does, and returns its
    result.

    The case has this process's environment, INUNDRA_NUM_THREADS included. `keep_going` and
    `worker` are those of run_cases.

    Returns
    -------
    CaseResult
    """
    [result] = run_cases([folder], jobs=1, keep_going=keep_going, worker=worker)
    return result
