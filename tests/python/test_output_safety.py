"""The output folder under attack: trees of any depth, mounts and links inside it, its path
swapped during a run, paths at the system's length limit. Nothing outside `output` may change,
and no such folder may crash the interpreter."""

import json
import os
import pathlib
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

import pytest
from conftest import make_case, run_python, start_python, wait_for_file
from test_faults import IS_ROOT, assert_no_partial_grids, tree_digest

RUN = "import inundra, sys; print('returned', inundra.run(sys.argv[1]))"


@pytest.fixture
def memory_folder(tmp_path):
    """A scratch folder on a memory file system where there is one: this machine's disk discards
    what every removed folder held, at milliseconds a folder."""
    if not os.access("/dev/shm", os.W_OK):
        yield tmp_path
        return
    folder = pathlib.Path(tempfile.mkdtemp(dir="/dev/shm", prefix="inundra-test-"))
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def make_chain(parent, top, depth):
    """A chain of `depth` folders from parent/top down, made relative to descriptors: its paths
    are longer than the system takes."""
    folder = os.open(parent, os.O_RDONLY | os.O_DIRECTORY)
    name = top
    for _ in range(depth):
        os.mkdir(name, dir_fd=folder)
        below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
        os.close(folder)
        folder, name = below, "d"
    os.close(os.open("h_0.asc", os.O_WRONLY | os.O_CREAT, dir_fd=folder))
    os.close(folder)


def limited(stack=None, descriptors=None):
    def apply():
        if stack:
            resource.setrlimit(resource.RLIMIT_STACK, (stack, stack))
        if descriptors:
            resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

    return apply


@pytest.mark.parametrize(
    "depth, limits",
    [
        (5000, dict(stack=1 << 20)),  # the removal took a stack frame a level: SIGSEGV
        (600, dict(descriptors=1024)),  # and two descriptors a level: "Too many open files"
    ],
    ids=["deep-for-the-stack", "deep-for-the-descriptors"],
)
def test_a_tree_of_any_depth_in_output_is_emptied(memory_folder, depth, limits):
    case = make_case(memory_folder / "case", config={"num_steps": 1})
    (case / "output").mkdir()
    make_chain(case / "output", "tree", depth)
    shown = subprocess.run(
        [sys.executable, "-c", RUN, str(case)],
        capture_output=True,
        text=True,
        timeout=300,
        preexec_fn=limited(**limits),
        stdin=subprocess.DEVNULL,
    )
    assert shown.returncode == 0, (shown.returncode, shown.stderr[-300:])
    assert shown.stdout.splitlines()[-1] == "returned 0"
    assert shown.stderr == ""
    assert sorted(p.name for p in (case / "output").iterdir()) == ["h_0.asc", "h_final.asc"]


def test_output_renamed_and_replaced_by_a_link_during_the_run(tmp_path):
    """Once `output` is open, every file goes into that folder, wherever its path points."""
    case = make_case(tmp_path / "case", ncols=200, nrows=200, config={"num_steps": 3000})
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "h_final.asc").write_text("another case's result")
    before = tree_digest(tmp_path)
    process = start_python(RUN, case)
    try:
        wait_for_file(case / "output" / "h_0.asc", process, poll_seconds=0.002)
        process.send_signal(signal.SIGSTOP)  # the swap happens between two of its steps
        (case / "output").rename(case / "moved")
        (case / "output").symlink_to(elsewhere)
        process.send_signal(signal.SIGCONT)
        out, err = process.communicate(timeout=120)
    finally:
        process.kill()
    assert out.splitlines()[-1] == "returned 0", err
    assert (case / "output").is_symlink()
    (case / "output").unlink()
    written = sorted(p.name for p in (case / "moved").iterdir())
    assert written == sorted([f"h_{500 * k}.asc" for k in range(60)] + ["h_final.asc"])
    shutil.rmtree(case / "moved")
    assert tree_digest(tmp_path) == before


def second_run_command(case, path_kind, tmp_path):
    """The command that runs `case` again, through the path `path_kind` names, and that path."""
    if path_kind == "the-same-path":
        return [sys.executable, "-c", RUN, str(case)], case
    if path_kind == "a-link":
        (tmp_path / "link").symlink_to(case)
        return [sys.executable, "-c", RUN, str(tmp_path / "link")], tmp_path / "link"
    if not IS_ROOT or shutil.which("unshare") is None:
        pytest.skip("needs root and unshare for a private mount")
    # Another folder, not a path to the case: the runners' realpath check let this one pass.
    (tmp_path / "bound").mkdir()
    script = f'mount --bind "$1" "$2" && exec {sys.executable} -c "$3" "$2"'
    command = ["unshare", "--mount", "sh", "-c", script, "sh", str(case), str(tmp_path / "bound")]
    return [*command, RUN], tmp_path / "bound"


@pytest.mark.parametrize("path_kind", ["the-same-path", "a-link", "a-bind-mount"])
def test_a_second_run_of_a_case_that_runs_is_refused(tmp_path, path_kind):
    case = make_case(tmp_path / "case", ncols=200, nrows=200, config={"num_steps": 3000})
    command, second_path = second_run_command(case, path_kind, tmp_path)
    first = start_python(RUN, case)
    try:
        wait_for_file(case / "output" / "h_0.asc", first, poll_seconds=0.002)
        first.send_signal(signal.SIGSTOP)  # so that it runs still when the second comes
        (case / "config.json").write_text(json.dumps({"num_steps": 3000, "output_format": "flt"}))
        second = subprocess.run(
            command, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL
        )
        first.send_signal(signal.SIGCONT)
        out, err = first.communicate(timeout=120)
    finally:
        first.kill()
    assert second.returncode == 1
    assert second.stderr.splitlines()[-1] == (
        f"RuntimeError: cannot run case folder '{second_path}': another run holds it until it ends"
    )
    assert "Simulation completed." not in second.stdout
    # Refused before the device is chosen: no device line, nothing asked.
    assert second.stdout.splitlines() == [f"Running inundra simulation in: {second_path}"]
    assert out.splitlines()[-2:] == ["Simulation completed.", "returned 0"], err
    written = sorted(p.name for p in (case / "output").iterdir())
    assert written == sorted([f"h_{500 * k}.asc" for k in range(60)] + ["h_final.asc"])
    assert_no_partial_grids(case / "output")


@pytest.mark.skipif(
    not IS_ROOT or shutil.which("unshare") is None,
    reason="needs root and unshare for a private mount",
)
def test_a_mount_inside_output_is_left_and_named(tmp_path):
    case = make_case(tmp_path / "case", config={"num_steps": 1})
    precious = tmp_path / "precious"
    (precious / "deep").mkdir(parents=True)
    (precious / "deep" / "data.asc").write_text("keep me")
    (case / "output" / "mounted").mkdir(parents=True)
    (case / "output" / "old.asc").write_text("old")
    before = tree_digest(tmp_path)
    # The same file system bound in again: only the mount tells it apart, not the device.
    script = f'mount --bind "$1" "$2/output/mounted" && exec {sys.executable} -c "$3" "$2"'
    shown = subprocess.run(
        ["unshare", "--mount", "sh", "-c", script, "sh", str(precious), str(case), RUN],
        capture_output=True,
        text=True,
        timeout=60,
        stdin=subprocess.DEVNULL,
    )
    if "mount:" in shown.stderr:
        pytest.skip("cannot bind-mount here: " + shown.stderr)
    assert shown.stdout.splitlines()[-1] == "returned 0", shown.stderr
    assert shown.stderr.splitlines() == [
        f"Warning: could not empty {case}/output: '{case}/output/mounted' stays (on another "
        "file system); files left there are not from this run unless this run rewrites them."
    ]
    assert (precious / "deep" / "data.asc").read_text() == "keep me"
    assert tree_digest(tmp_path) == before


def test_a_case_path_near_the_systems_limit(tmp_path):
    """A 4,068-byte case path: the temporary file beside h_final.asc used to pass the 4,096
    bytes a path may have, after `output` was emptied."""
    case = tmp_path
    while len(str(case)) < 4068 - 201:
        case = case / ("c" * 200)
    case = case / ("c" * (4068 - len(str(case)) - 1))
    assert len(str(case)) == 4068
    make_case(case, config={"num_steps": 1})
    shown = run_python(RUN, case)
    assert shown.stdout.splitlines()[-1] == "returned 0", shown.stderr
    assert sorted(p.name for p in (case / "output").iterdir()) == ["h_0.asc", "h_final.asc"]
