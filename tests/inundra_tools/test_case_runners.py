"""inundra_tools.run_cases and the `inundra run` command: each case in a process of its own,
so that a case that dies, a runner that is stopped, any folder name and each case's console
lose nothing. Cases that must die in ways the real module does not (a crash, an exit without a
result, a run that ignores SIGTERM) run the stand-in module (stand_in/inundra.py), whose runs
take as long and end as the test says; the rest run the real module."""

import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time
import uuid

import pytest
from tools_support import (
    check_mixed_outputs,
    is_running,
    make_case,
    mixed_cases,
    processes_with,
    run_command,
    stand_in_case,
    stand_in_environment,
    started_pid,
    wait_until,
)

import inundra_tools
from inundra_tools import cases
from inundra_tools.cases import case_environment

RESULT_LINE = re.compile(rb"(ok    |FAILED) (.+) \((\d+\.\d\d) s\): (.*)")


@pytest.fixture
def stand_in(monkeypatch):
    """Case processes started from this test import the stand-in module."""
    monkeypatch.setenv("PYTHONPATH", stand_in_environment()["PYTHONPATH"])


def kill_when_started(case, signal_number):
    """Kills the stand-in run in `case` once it has started, from a thread of its own."""
    killer = threading.Thread(
        target=lambda: os.kill(started_pid(case)[0], signal_number), daemon=True
    )
    killer.start()
    return killer


@pytest.mark.parametrize(
    "death, error, transcript",
    [
        ({"sleep": 60}, "the case's process was killed by SIGKILL", "started\n"),
        ({"end": {"signal": "SIGSEGV"}}, "the case's process was killed by SIGSEGV", "started\n"),
        (
            {"end": {"exit": 3}},
            "the case's process ended with exit status 3 and no result",
            "started\n",
        ),
        (
            {"end": {"exit": 0}},
            "the case's process ended with exit status 0 and no result",
            "started\n",
        ),
    ],
    ids=["killed-from-outside", "segfault", "exit-without-result", "exit-0-without-result"],
)
def test_a_case_whose_process_dies_fails_alone(death, error, transcript, stand_in, tmp_path):
    names = ["first", "dies", "third", "fourth"]
    cases = [stand_in_case(tmp_path / name, say=[[1, "started\n"]], sleep=0.5) for name in names]
    stand_in_case(cases[1], say=[[1, "started\n"]], **death)
    killer = kill_when_started(cases[1], signal.SIGKILL) if "sleep" in death else None
    done = []
    results = inundra_tools.run_cases(cases, jobs=2, on_done=done.append)
    if killer is not None:
        killer.join()
    assert [result["case"] for result in results] == [str(case) for case in cases]
    assert sorted(map(id, done)) == sorted(map(id, results))
    for name, result in zip(names, results, strict=True):
        if name == "dies":
            assert (result["result"], result["error"], result["transcript"]) == (
                None,
                error,
                transcript,
            )
        else:
            assert (result["result"], result["error"], result["transcript"]) == (
                0,
                None,
                "started\n",
            )
        assert result["worker"] is None and result["seconds"] > 0


STOPS = {"SIGTERM": 128 + 15, "SIGINT": 128 + 2, "SIGHUP": 128 + 1, "SIGKILL": -9}


@pytest.mark.parametrize("stop", list(STOPS))
def test_a_stopped_runner_leaves_no_case_running_and_no_file(stop, tmp_path):
    """The real module: a run whose runner is stopped must not go on writing."""
    marker = str(uuid.uuid4())
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    # Minutes of steps each: still running when the runner is stopped.
    cases = [
        make_case(tmp_path / f"case{i}", ncols=1000, nrows=1000, config={"num_steps": 10**7})
        for i in range(3)
    ]
    runner = subprocess.Popen(
        [sys.executable, "-m", "inundra_tools", "run", "--jobs", "2", *map(str, cases)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env={**os.environ, "INUNDRA_TOOLS_TEST_MARKER": marker, "TMPDIR": str(scratch)},
    )
    try:
        # The first snapshot follows the first step: both runs are stepping then.
        wait_until(
            lambda: (
                runner.poll() is None
                and all((case / "output" / "h_0.asc").exists() for case in cases[:2])
            ),
            timeout=60,
            what="two runs under way",
        )
        running = processes_with("INUNDRA_TOOLS_TEST_MARKER", marker)
        assert runner.pid in running and len(running) == 3, running
        runner.send_signal(getattr(signal, stop))
        _, stderr = runner.communicate(timeout=30)
    finally:
        runner.kill()
    assert runner.returncode == STOPS[stop]
    if stop != "SIGKILL":
        assert stderr.decode() == (
            f"stopped by {stop}: 0 of 3 cases had ended, 0 of them failed; the others were "
            "ended or never started\n"
        )
    wait_until(
        lambda: not processes_with("INUNDRA_TOOLS_TEST_MARKER", marker),
        timeout=10,
        what="the end of every case process",
    )
    assert not (cases[2] / "output").exists()
    assert list(scratch.iterdir()) == []


@pytest.mark.parametrize("runner, status, runs", [("parent", 0, True), ("another", 1, False)])
def test_a_case_runs_only_while_its_runner_is_its_parent(runner, status, runs, tmp_path):
    # A runner may die between starting a case and the case's request to die with it: the
    # case then has another parent than the runner named to it, and exits without running.
    case = stand_in_case(tmp_path / "case")
    child = os.path.join(os.path.dirname(inundra_tools.__file__), "case_child.py")
    runner_pid = os.getpid() if runner == "parent" else 1
    shown = subprocess.run(
        [sys.executable, "-P", child, os.fsencode(case).hex(), str(runner_pid), "1"],
        capture_output=True,
        timeout=60,
        env=stand_in_environment(),
        check=False,
    )
    assert shown.returncode == status, shown.stderr
    assert (case / "started").exists() is runs
    assert shown.stdout == (b'{"result": 0, "error": null}' if runs else b"")


def test_case_folders_whose_names_are_not_utf8_run(tmp_path):
    pytest.importorskip("inundra")
    folder = os.path.join(os.fsencode(tmp_path), b"case-\xff\xfe-\xe9")
    try:
        os.mkdir(folder)
    except OSError as error:
        pytest.skip(f"this file system refuses such a name: {error}")
    make_case(os.fsdecode(folder), ncols=4, nrows=3, config={"num_steps": 60})
    [result] = inundra_tools.run_cases([folder])
    assert (result["case"], result["result"], result["error"]) == (os.fsdecode(folder), 0, None)
    assert sorted(os.listdir(os.path.join(folder, b"output"))) == [
        b"h_0.asc",
        b"h_500.asc",
        b"h_final.asc",
    ]
    shown = run_command("run", folder)
    assert shown.returncode == 0, shown.stderr
    # Each byte that is no UTF-8 shown as \xNN, as the module's console shows it.
    shown_name = folder.replace(b"\xff\xfe-\xe9", b"\\xff\\xfe-\\xe9")
    assert shown.stdout.splitlines()[0].startswith(b"ok     " + shown_name + b" (")


@pytest.mark.parametrize("verbose", [False, True], ids=["failed-only", "verbose"])
def test_each_case_keeps_its_console(verbose, tmp_path):
    # Three cases at once, each writing lines in pieces to both streams while the others do.
    cases = {}
    for name in ["a", "b", "c"]:
        pieces = [[1 + i % 2, f"{name} says {i}"[:5]] for i in range(40)]
        pieces += [[1 + i % 2, f"{name} says {i}"[5:] + "\n"] for i in range(40)]
        end = {"raise": f"{name} failed"} if name == "b" else {"return": 0}
        cases[name] = stand_in_case(tmp_path / name, say=pieces, end=end)
    shown = run_command(
        "run",
        "--jobs",
        "3",
        *(["--verbose"] if verbose else []),
        *map(str, cases.values()),
        env=stand_in_environment(),
    )
    assert shown.returncode == 1
    lines = shown.stdout.decode().splitlines()
    assert lines[-1] == "2 of 3 cases succeeded, 1 failed"
    consoles = {}
    case = None
    for line in lines[:-1]:
        if line.startswith("    | "):
            consoles[case].append(line[6:])
            continue
        status, case, _, message = RESULT_LINE.fullmatch(line.encode()).groups()
        case = case.decode()
        consoles[case] = []
        assert (status, message) == (
            (b"FAILED", b"ValueError: b failed")
            if case.endswith("b")
            else (b"ok    ", b"returned 0")
        )
    for name, case in cases.items():
        text = "".join(f"{name} says {i}"[:5] for i in range(40)) + "".join(
            f"{name} says {i}"[5:] + "\n" for i in range(40)
        )
        expected = text.splitlines() if verbose or name == "b" else []
        assert consoles[str(case)] == expected


def test_the_module_runs_each_case_and_reports_its_failure(tmp_path):
    pytest.importorskip("inundra")
    mixed = mixed_cases(tmp_path)
    cases = [case for case, *_ in mixed]
    results = inundra_tools.run_cases(cases, jobs=2)
    assert [(r["case"], r["result"], r["error"]) for r in results] == [
        (str(case), None if error else 0, error) for case, _, _, error in mixed
    ]
    assert results[1]["transcript"] == f"Running inundra simulation in: {cases[1]}\n"
    assert results[0]["transcript"].splitlines()[-1] == "Simulation completed."
    check_mixed_outputs(mixed)
    shown = run_command("run", *map(str, cases[::2]))
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.decode().splitlines()[-1] == "2 of 2 cases succeeded, 0 failed"


def test_jobs_below_one_are_refused(tmp_path):
    with pytest.raises(ValueError, match="^jobs must be at least 1, not 0$"):
        inundra_tools.run_cases([tmp_path], jobs=0)
    shown = run_command("run", "--jobs", "0", str(tmp_path))
    assert shown.returncode == 2 and shown.stderr.endswith(b"--jobs must be at least 1\n")


@pytest.mark.parametrize("jobs", [2.5, "2", True], ids=["float", "text", "bool"])
def test_jobs_that_are_no_whole_number_are_refused(
    jobs, tmp_path
):  # 2.5 used to become INUNDRA_NUM_THREADS "6.0", which the module ignores.
    with pytest.raises(
        TypeError, match=f"^jobs must be a whole number, not {re.escape(repr(jobs))}$"
    ):
        inundra_tools.run_cases([tmp_path], jobs=jobs)


# Folder names that would drive a terminal, and how the command shows them.
HOSTILE_NAMES = [
    ("esc\x1b]0;PWNED\x07\x1b[2J", "esc\\x1b]0;PWNED\\x07\\x1b[2J"),
    (
        "forged\nok     /elsewhere (0.01 s): returned 0",
        "forged\\x0aok     /elsewhere (0.01 s): returned 0",
    ),
    ("x\u202etxt.exe \u0085 \x7f\ttab", "x\\u202etxt.exe \\u0085 \\x7f\ttab"),
    ("caf\udce9", "caf\\xe9"),  # the byte 0xE9, which is no UTF-8, as os.fsdecode gives it
]


def test_texts_from_outside_are_printed_terminal_safe(stand_in, tmp_path):
    folders = [os.fsencode(tmp_path / name) for name, _ in HOSTILE_NAMES]
    for folder in folders[:-1]:
        stand_in_case(folder)
    # The last fails with an error and a console that hold controls and line ends.
    stand_in_case(folders[-1], say=[[1, "\x1b[31mred\r\nplain\n"]], end={"raise": "no\x1b[2J\nOK"})
    shown = run_command("run", "--jobs", "1", *folders, env=stand_in_environment())
    assert shown.returncode == 1
    lines = shown.stdout.decode().split("\n")
    assert [line.rsplit(" (", 1)[0] for line in lines[:4]] == [
        f"{'FAILED' if index == 3 else 'ok    '} {tmp_path}/{escaped}"
        for index, (_, escaped) in enumerate(HOSTILE_NAMES)
    ]
    assert lines[3].endswith("): ValueError: no\\x1b[2J\\x0aOK")
    assert lines[4:] == [
        "    | \\x1b[31mred\\x0d",
        "    | plain",
        "3 of 4 cases succeeded, 1 failed",
        "",
    ]
    twice = run_command("run", folders[0], folders[0] + b"/", env=stand_in_environment())
    named = f"{tmp_path}/{HOSTILE_NAMES[0][1]}"
    message = f"{named} names the same case folder as {named}"
    assert twice.returncode == 2 and twice.stderr.decode().endswith(f": error: {message}\n")
    for text in (shown.stdout, shown.stderr, twice.stderr):
        assert not re.search(rb"[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]|\xe2\x80[\xaa-\xae]", text)


def test_cases_fewer_than_jobs_share_the_cpus_among_them(stand_in, monkeypatch, tmp_path):
    monkeypatch.delenv("INUNDRA_NUM_THREADS", raising=False)
    cases = [stand_in_case(tmp_path / name, environment=["INUNDRA_NUM_THREADS"]) for name in "ab"]
    inundra_tools.run_cases(cases, jobs=8)
    share = str(max(1, inundra_tools.cases.usable_cpus() // 2))
    for case in cases:
        assert json.loads((case / "environment.json").read_text()) == {"INUNDRA_NUM_THREADS": share}


def test_more_jobs_than_open_files_allow_run_fewer_at_a_time_and_say_so(tmp_path):
    # Two descriptors a running case: 40 of them hold about 16 cases.
    cases = [stand_in_case(tmp_path / f"c{i:02}", sleep=0.5) for i in range(30)]
    shown = subprocess.run(
        [sys.executable, "-m", "inundra_tools", "run", "--jobs", "30", *map(str, cases)],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        env=stand_in_environment(),
        timeout=120,
        check=False,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (40, 40)),
    )
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.decode().splitlines()[-1] == "30 of 30 cases succeeded, 0 failed"
    assert re.fullmatch(
        r"Warning: the case's process could not start: \[Errno 24\] Too many open files: "
        r"running (\d+) cases at a time instead of 30\n",
        shown.stderr.decode(),
    ), shown.stderr


def test_a_closed_standard_output_ends_the_command_as_sigpipe_would(tmp_path):
    # As `inundra run ... | head -1`: the reader goes after the first line.
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    cases = [
        stand_in_case(tmp_path / "first"),
        stand_in_case(tmp_path / "second", sleep=2),
        stand_in_case(tmp_path / "long", sleep=600),
        stand_in_case(tmp_path / "never"),
    ]
    runner = subprocess.Popen(
        [sys.executable, "-m", "inundra_tools", "run", "--jobs", "2", *map(str, cases)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=stand_in_environment(TMPDIR=str(scratch)),
    )
    with runner:
        try:
            first = runner.stdout.readline()
            runner.stdout.close()
            stderr = runner.stderr.read()
            runner.wait(timeout=30)
        finally:
            runner.kill()
    assert first.startswith(f"ok     {cases[0]} (".encode())
    assert (runner.returncode, stderr) == (128 + signal.SIGPIPE, b"")
    assert not is_running(started_pid(cases[2])[0])
    assert not (cases[3] / "started").exists()
    assert list(scratch.iterdir()) == []


@pytest.mark.parametrize(
    ("names", "problem"),
    [
        (["a", "b", "a/"], "{tmp}/a names the same case folder as {tmp}/a"),
        (["a", "link-to-a"], "{tmp}/link-to-a names the same case folder as {tmp}/a"),
    ],
    ids=["twice", "through-a-link"],
)
def test_a_folder_named_twice_is_refused_before_anything_runs(names, problem, stand_in, tmp_path):
    for name in ["a", "b"]:
        stand_in_case(tmp_path / name)
    (tmp_path / "link-to-a").symlink_to(tmp_path / "a")
    folders = [f"{tmp_path}/{name}" for name in names]
    message = problem.format(tmp=tmp_path)
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        inundra_tools.run_cases(folders)
    shown = run_command("run", *folders, env=stand_in_environment())
    assert shown.returncode == 2 and shown.stderr.decode().endswith(f": error: {message}\n")
    assert not any((tmp_path / name / "started").exists() for name in ["a", "b"])


@pytest.mark.skipif(shutil.which("taskset") is None, reason="taskset missing")
@pytest.mark.parametrize(
    "cpus, jobs, threads", [("0", 1, None), ("0,1", 2, "1"), ("0,1", 1, None), ("0", 2, "1")]
)
def test_cases_share_the_cpus_the_runner_may_use(cpus, jobs, threads):
    if len(os.sched_getaffinity(0)) < len(cpus.split(",")):
        pytest.skip("fewer CPUs here")
    code = (
        "import sys; from inundra_tools.cases import case_environment, usable_cpus\n"
        "environment = case_environment(int(sys.argv[1]))\n"
        "print(usable_cpus(), (environment or {}).get('INUNDRA_NUM_THREADS'))\n"
    )
    env = {k: v for k, v in os.environ.items() if k != "INUNDRA_NUM_THREADS"}
    shown = subprocess.run(
        ["taskset", "-c", cpus, sys.executable, "-c", code, str(jobs)],
        capture_output=True,
        text=True,
        env=env,
        timeout=60,
        check=False,
    )
    assert shown.stdout.split() == [str(len(cpus.split(","))), str(threads)], shown.stderr
    assert case_environment(1) is None  # one at a time: this process's own environment


def test_a_case_that_cannot_start_fails_alone(monkeypatch, stand_in, tmp_path):
    cases = [stand_in_case(tmp_path / name) for name in ["a", "b"]]
    real_popen = subprocess.Popen
    calls = []

    def popen_failing_once(*args, **kwargs):
        calls.append(args)
        if len(calls) == 1:
            raise OSError(11, "Resource temporarily unavailable")
        return real_popen(*args, **kwargs)

    monkeypatch.setattr(subprocess, "Popen", popen_failing_once)
    first, second = inundra_tools.run_cases(cases, jobs=1)
    assert (first["result"], first["error"]) == (
        None,
        "the case's process could not start: [Errno 11] Resource temporarily unavailable",
    )
    assert (second["result"], second["error"]) == (0, None)


@pytest.mark.parametrize("ignore", [[], ["SIGTERM"]], ids=["sigterm", "ignores-sigterm"])
def test_stopping_ends_a_case_with_sigterm_then_sigkill(ignore, stand_in, monkeypatch, tmp_path):
    monkeypatch.setattr(cases, "GRACE_SECONDS", 1.0)
    case = stand_in_case(tmp_path / "case", ignore=ignore, sleep=600)
    stopped_at = []

    def keep_going():
        if (case / "started").exists():
            stopped_at.append(time.monotonic())
            return False
        return True

    with pytest.raises(inundra_tools.CasesStopped):
        inundra_tools.run_cases([case], keep_going=keep_going)
    took = time.monotonic() - stopped_at[0]
    assert not is_running(started_pid(case)[0])
    # Ended at once by SIGTERM, or by SIGKILL once the grace period had passed.
    assert (took >= 1.0) is bool(ignore)
