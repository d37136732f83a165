"""Faults and hostile inputs: the run fails clearly or goes on as documented, never loses a
file outside `output`, and never leaves a half-written grid under its final name."""

import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest
from conftest import SANITIZED, make_case, run_in_subprocess, run_python

import inundra

IS_ROOT = os.geteuid() == 0


def tree_digest(folder):
    """Every entry below `folder` but the case's output, with its kind and content."""
    digest = {}
    for path in sorted(pathlib.Path(folder).rglob("*")):
        relative = path.relative_to(folder)
        if relative.parts[:2] == ("case", "output"):
            continue
        if path.is_symlink():
            digest[str(relative)] = "link:" + os.readlink(path)
        elif path.is_dir():
            digest[str(relative)] = "dir"
        else:
            digest[str(relative)] = hashlib.sha256(path.read_bytes()).hexdigest()
    return digest


def assert_no_partial_grids(output):
    for path in pathlib.Path(output).iterdir():
        assert ".partial-" not in path.name, path
        if path.suffix == ".asc":
            lines = path.read_text().splitlines()
            ncols, nrows = int(lines[0].split()[1]), int(lines[1].split()[1])
            assert len(lines) == 6 + nrows and all(len(line.split()) == ncols for line in lines[6:])


@pytest.fixture
def surroundings(tmp_path):
    """A case with precious neighbours: files beside it that links in `output` point at."""
    case = make_case(tmp_path / "case", ncols=40, nrows=40, config={"num_steps": 120})
    precious = tmp_path / "precious"
    (precious / "deep").mkdir(parents=True)
    (precious / "data.asc").write_text("keep me")
    (precious / "deep" / "more.asc").write_text("keep me too")
    before = tree_digest(tmp_path)
    return case, tmp_path, before


@pytest.mark.parametrize(
    "tmpfs_options, output_format",
    [
        ("size=24k", "asc"),
        # Room for the folder and one file: the .hdr after h_0.flt finds no inode. h_0.flt used
        # to stay in output without it.
        ("nr_inodes=2", "flt"),
    ],
    ids=["bytes", "inodes"],
)
def test_disk_full_while_writing_a_snapshot(surroundings, tmpfs_options, output_format):
    case, root, _ = surroundings
    if shutil.which("unshare") is None or not IS_ROOT:
        pytest.skip("needs root and unshare for a private tmpfs")
    (case / "config.json").write_text(
        json.dumps({"num_steps": 120, "output_format": output_format})
    )
    before = tree_digest(root)
    # What the run leaves in output is listed before the private mount goes with its namespace.
    script = (
        f'mount -t tmpfs -o {tmpfs_options} tmpfs "$1/output" && '
        f"{{ {sys.executable} -c 'import inundra, sys; inundra.run(sys.argv[1])' \"$1\"; "
        'status=$?; echo "left: $(ls -A "$1/output")"; exit $status; }'
    )
    (case / "output").mkdir()
    shown = subprocess.run(
        ["unshare", "--mount", "sh", "-c", script, "sh", str(case)],
        capture_output=True,
        text=True,
        stdin=subprocess.DEVNULL,
        timeout=60,
    )
    if "mount" in shown.stderr and "permission" in shown.stderr.lower():
        pytest.skip("tmpfs cannot be mounted here: " + shown.stderr)
    assert shown.returncode != 0
    assert "RuntimeError: cannot write grid" in shown.stderr
    assert "No space left on device" in shown.stderr
    assert "Simulation completed." not in shown.stdout
    left = shown.stdout.split("left: ")[1].split()
    assert not [name for name in left if ".partial-" in name]
    assert not [name for name in left if name.endswith(".flt") and name[:-3] + "hdr" not in left]
    assert tree_digest(root) == before


def test_file_size_limit_while_writing(surroundings):
    case, root, before = surroundings
    code = (
        "import resource, signal, sys, inundra\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (8000, 8000))\n"
        "inundra.run(sys.argv[1])\n"
    )
    shown = run_python(code, case)
    # h_0.asc (mostly dry cells) fits under the limit; h_500.asc does not.
    assert shown.stderr.rstrip().endswith("/output/h_500.asc': File too large")
    assert "Simulation completed." not in shown.stdout
    assert_no_partial_grids(case / "output")
    assert [p.name for p in (case / "output").iterdir()] == ["h_0.asc"]
    assert tree_digest(root) == before


# Binary snapshots are written two at a time when the steps outrun the writer: h_0.flt on the
# writer's thread while the next is written beside it. Either may fail for the room the other
# took; the run must keep the files and name the file that one-at-a-time writing would.
@pytest.mark.parametrize("threads", ["2", "6"])
@pytest.mark.parametrize(
    "limit, kept, failing, reason",
    [
        # h_0.flt (72000 bytes) is over the file size limit itself: the file beside it
        # (h_50.flt, the next), too large as well, used to be the one named.
        ("fsize=70000", [], "h_0.flt", "File too large"),
        # Room for h_0 alone: the two used to fail together, and neither was kept.
        ("size=100k", ["h_0.flt", "h_0.hdr"], "h_50.flt", "No space left on device"),
    ],
    ids=["file-size", "disk-full"],
)
def test_binary_snapshots_written_side_by_side_fail_as_one_at_a_time(
    tmp_path, threads, limit, kept, failing, reason
):
    case = make_case(
        tmp_path / "case",
        ncols=150,
        nrows=120,
        config={"num_steps": 200, "snapshot_interval": 5, "output_format": "flt"},
    )
    (case / "output").mkdir()
    run = (
        "import resource, signal, sys, inundra\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "size = int(sys.argv[2])\n"
        "if size: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))\n"
        "inundra.run(sys.argv[1])\n"
    )
    env = {**os.environ, "INUNDRA_NUM_THREADS": threads}
    kind, value = limit.split("=")
    if kind == "fsize":
        shown = run_python(run, case, value, env=env)
        left = sorted(p.name for p in (case / "output").iterdir())
    else:
        if shutil.which("unshare") is None or not IS_ROOT:
            pytest.skip("needs root and unshare for a private tmpfs")
        script = (
            f'mount -t tmpfs -o {limit} tmpfs "$1/output" && '
            f'{{ {sys.executable} -c "$2" "$1" 0; '
            'status=$?; echo "left: $(ls -A "$1/output")"; exit $status; }'
        )
        shown = subprocess.run(
            ["unshare", "--mount", "sh", "-c", script, "sh", str(case), run],
            capture_output=True,
            text=True,
            stdin=subprocess.DEVNULL,
            timeout=60,
            env=env,
        )
        if "mount" in shown.stderr and "permission" in shown.stderr.lower():
            pytest.skip("tmpfs cannot be mounted here: " + shown.stderr)
        left = sorted(shown.stdout.split("left: ")[1].split())
    assert shown.returncode != 0
    assert shown.stderr.rstrip().endswith(f"/output/{failing}': {reason}"), shown.stderr
    assert left == kept


def immutable_entry_supported(path):
    probe = path / "probe"
    probe.write_text("x")
    ok = subprocess.run(["chattr", "+i", str(probe)], capture_output=True).returncode == 0
    subprocess.run(["chattr", "-i", str(probe)], capture_output=True)
    probe.unlink()
    return ok


def test_an_entry_that_cannot_be_removed_stays_and_the_run_goes_on(surroundings):
    case, root, before = surroundings
    if shutil.which("chattr") is None or not immutable_entry_supported(root):
        pytest.skip("chattr +i is not available on this file system")
    stuck = case / "output" / "sub" / "stuck.asc"
    stuck.parent.mkdir(parents=True)
    stuck.write_text("cannot go")
    (case / "output" / "h_0.asc").write_text("old")
    subprocess.run(["chattr", "+i", str(stuck)], check=True)
    try:
        shown = run_in_subprocess(case)
        lines = shown.stdout.splitlines()
        assert "?? Directory already exists." in lines and "Simulation completed." in lines
        # One warning names what was left, so an old result is not taken for this run's.
        assert shown.stderr.splitlines() == [
            f"Warning: could not empty {case}/output: '{case}/output/sub/stuck.asc' stays "
            "(Operation not permitted); files left there are not from this run unless this "
            "run rewrites them."
        ]
        assert stuck.read_text() == "cannot go"
        assert (case / "output" / "h_final.asc").is_file()
        assert (case / "output" / "h_0.asc").read_text() != "old"
    finally:
        subprocess.run(["chattr", "-i", str(stuck)], check=True)
    assert tree_digest(root) == before


@pytest.mark.skipif(
    not IS_ROOT or shutil.which("setpriv") is None,
    reason="needs root and setpriv to drop the capability that ignores modes",
)
def test_a_folder_without_write_permission_stops_the_removal(surroundings):
    case, root, before = surroundings
    locked = case / "output" / "locked"
    locked.mkdir(parents=True)
    (locked / "inside.asc").write_text("stays")
    locked.chmod(0o555)
    try:
        shown = run_python(
            "import inundra, sys; sys.exit(inundra.run(sys.argv[1]))",
            case,
            prefix=["setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-fowner"],
        )
        assert shown.returncode == 0, shown.stderr
        assert "?? Directory already exists." in shown.stdout
        assert (locked / "inside.asc").read_text() == "stays"
    finally:
        locked.chmod(0o755)
    assert tree_digest(root) == before


@pytest.mark.parametrize("layout", ["file", "link-to-folder", "links-inside"])
def test_output_that_is_not_a_plain_folder(surroundings, layout):
    case, root, before = surroundings
    output = case / "output"
    precious = root / "precious"
    if layout == "file":
        output.write_text("a file named output")
        with pytest.raises(RuntimeError, match="Not a directory"):
            inundra.run(str(case))
        assert output.read_text() == "a file named output"
    else:
        if layout == "link-to-folder":
            output.symlink_to(precious)
        else:
            (output / "nested").mkdir(parents=True)
            (output / "to-folder").symlink_to(precious)
            (output / "nested" / "to-deep").symlink_to(precious / "deep")
            (output / "to-file").symlink_to(precious / "data.asc")
            (output / "nested" / "dangling").symlink_to(root / "nothing")
        assert inundra.run(str(case)) == 0
        assert output.is_dir() and not output.is_symlink()
        assert sorted(p.name for p in output.iterdir()) == [
            "h_0.asc",
            "h_1000.asc",
            "h_500.asc",
            "h_final.asc",
        ]
    assert tree_digest(root) == before


RACER = """
import os, pathlib, shutil, sys, time
output, precious = pathlib.Path(sys.argv[1]), sys.argv[2]
deadline = time.monotonic() + float(sys.argv[3])
k = 0
while time.monotonic() < deadline:
    target = output / f"d{k % 50}"
    moved = output.parent / f"moved-{k}"
    try:
        if target.is_dir() and not target.is_symlink():
            target.rename(moved)
            target.symlink_to(precious)
            shutil.rmtree(moved, ignore_errors=True)
        elif not target.exists() and output.is_dir():
            (target / "x").mkdir(parents=True)
            (target / "x" / "f.asc").write_text("x")
    except OSError:
        pass
    k += 1
"""


def test_folders_swapped_for_links_while_the_removal_runs(surroundings):
    """Another process keeps replacing folders in `output` with links to precious data."""
    case, root, before = surroundings
    precious = root / "precious"
    (case / "config.json").write_text('{"num_steps": 1}')
    before = tree_digest(root)
    racer = subprocess.Popen(
        [sys.executable, "-c", RACER, str(case / "output"), str(precious), "4"]
    )
    try:
        runs = 0
        while racer.poll() is None:
            (case / "output").mkdir(exist_ok=True)
            inundra.run(str(case))
            runs += 1
            assert (precious / "data.asc").read_text() == "keep me"
            assert (precious / "deep" / "more.asc").read_text() == "keep me too"
    finally:
        racer.wait(timeout=30)
    assert runs > 10
    for leftover in case.glob("moved-*"):
        shutil.rmtree(leftover)
    assert tree_digest(root) == before


@pytest.mark.skipif(SANITIZED, reason="an address-space limit breaks AddressSanitizer itself")
@pytest.mark.parametrize(
    "dem_text, error",
    [
        (
            "ncols 40000\nnrows 40000\n",
            "not enough memory for the depth grid h: 6400000000 bytes (40000 x 40000 cells)",
        ),
        # A row's text takes up to 17 bytes a value, and a grid file is written a block of
        # rows at a time: one row here, 3.4 GB of text for an 800 MB grid.
        (
            "ncols 200000000\nnrows 1\n",
            "not enough memory for the text of a block of grid rows: 3400000001 bytes "
            "(1 x 200000000 values)",
        ),
    ],
    ids=["depth-grid", "text-block"],
)
def test_grid_too_large_for_memory_is_a_memory_error(tmp_path, dem_text, error):
    case = make_case(tmp_path / "case", dem_text=dem_text)
    code = (
        "import resource, sys, inundra\n"
        "resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))\n"
        "try:\n    inundra.run(sys.argv[1])\n"
        "except MemoryError as error:\n    print('MemoryError', error)\n"
    )
    shown = run_python(code, case)
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.splitlines()[-1] == "MemoryError " + error


@pytest.mark.skipif(SANITIZED, reason="an address-space limit breaks AddressSanitizer itself")
def test_grids_that_do_not_fit_cost_nothing_of_the_last_results(tmp_path):
    # Both depth grids are allocated before `output` is touched: the second of them used to be
    # allocated after the folder was emptied, so the MemoryError came with the results gone.
    case = make_case(tmp_path / "case", config={"num_steps": 60})
    assert inundra.run(str(case)) == 0
    before = {p.name: p.read_bytes() for p in (case / "output").iterdir()}
    (case / "dem.asc").write_text("ncols 20000\nnrows 20000\n")
    code = (
        "import resource, sys, inundra\n"
        "resource.setrlimit(resource.RLIMIT_AS, (2560 << 20, 2560 << 20))\n"
        "try:\n    inundra.run(sys.argv[1])\n"
        "except MemoryError as error:\n    print('MemoryError', error)\n"
    )
    shown = run_python(code, case)
    assert shown.stdout.splitlines()[-1] == (
        "MemoryError not enough memory for the second depth grid: 1600000000 bytes "
        "(20000 x 20000 cells)"
    ), shown.stderr
    assert {p.name: p.read_bytes() for p in (case / "output").iterdir()} == before


SWEEP_SCRIPT = """
import resource, sys
limit = int(sys.argv[2]) << 20
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    import inundra
    result = inundra.run(sys.argv[1])
except MemoryError as error:
    print("MemoryError", error)
else:
    print("returned", result)
"""


# The inertial model's grids are several times the diffusion model's: a smaller grid for it,
# with its maps and a gauge. Its grid for the writers used to be allocated once `output` was
# emptied, and its backend's copy of the grids failed as a bare std::bad_alloc.
MEMORY_SWEEPS = {
    "diffusion": (3000, {"num_steps": 2}, range(40, 140, 6)),
    "inertial": (
        1000,
        {
            "model": "inertial",
            "duration_s": 0.5,
            "manning": 0.03,
            "flood_maps": {"threshold_m": 0.01},
            "gauges": [{"name": "a", "row": 5, "col": 5}],
        },
        range(40, 200, 6),
    ),
}


@pytest.mark.skipif(SANITIZED, reason="an address-space limit breaks AddressSanitizer itself")
@pytest.mark.parametrize("model", list(MEMORY_SWEEPS))
def test_every_memory_limit_gives_a_sound_run_or_a_memory_error(model, tmp_path):
    """A large grid under address-space limits around what its run needs.

    Such limits used to abort the interpreter (a worker thread's bad_alloc, or threads still
    running while the caller threw). Every outcome must now be a complete run, or MemoryError
    with the results of the last run as they were.
    """
    size, config, limits = MEMORY_SWEEPS[model]
    case = make_case(tmp_path / "case", config=config, dem_text="x")
    (case / "dem.asc").write_text(
        f"ncols {size}\nnrows {size}\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
        "NODATA_value -9999\n" + ("0 " * size + "\n") * (size if model == "inertial" else 0)
    )
    assert inundra.run(str(case)) == 0
    last_results = {p.name: p.read_bytes() for p in (case / "output").iterdir()}
    outcomes = {}
    for limit_mib in limits:
        shown = run_python(SWEEP_SCRIPT, case, limit_mib)
        assert shown.returncode == 0, (limit_mib, shown.returncode, shown.stderr[-500:])
        last = shown.stdout.splitlines()[-1]
        outcomes[limit_mib] = last.split()[0]
        if last == "returned 0":
            assert "Simulation completed." in shown.stdout
            assert_no_partial_grids(case / "output")
        else:
            assert last.startswith("MemoryError not enough "), (limit_mib, shown.stdout)
        assert {p.name: p.read_bytes() for p in (case / "output").iterdir()} == last_results, (
            limit_mib
        )
    # The sweep spans both outcomes, so it does test the limits around the run's needs.
    assert set(outcomes.values()) == {"MemoryError", "returned"}, outcomes


def test_without_a_device_nothing_is_read_from_standard_input(tmp_path):
    # The prompt's own answers (closed input, text, Ctrl-C) are tested with scripted devices in
    # the C++ units; here, with no device, the run must not wait for an input that never comes.
    case = make_case(tmp_path / "case", setup=None)
    process = subprocess.Popen(
        [sys.executable, "-c", "import inundra, sys; inundra.run(sys.argv[1])", str(case)],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        assert process.wait(timeout=60) == 0  # standard input stays open all along
    finally:
        process.kill()
        process.stdin.close()
    assert "Simulation completed." in process.stdout.read()
    process.stdout.close()
    process.stderr.close()


@pytest.mark.parametrize("setup", ["", "   \n\t", "gpu", "99999999999", "\0\0", "-"])
def test_setup_file_without_a_number_falls_back_to_the_listing(tmp_path, setup):
    case = make_case(tmp_path / "case", setup=setup)
    shown = run_in_subprocess(case)
    assert shown.stdout.splitlines()[1:4] == [
        "Device Querying...",
        "---General Information for device---",
        "No CUDA device available: running on the CPU.",
    ]
    assert shown.returncode == 0


HEADER = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1.0\nNODATA_value -9999\n"


@pytest.mark.parametrize(
    "dem_text, outcome",
    [
        (HEADER + "1 2", 0),  # truncated: values are never read
        (HEADER + "1 two 3 4 5 6", 0),
        (HEADER + "1-2 1.2.3 1e99999999999999999999 4 5 6", 0),
        (HEADER.replace("\n", "\r\n") + "1 2 3\r\n4 5 6\r\n", 0),
        (HEADER.replace(" ", "\t") + "1\t2\t3\t4\t5\t6", 0),
        (HEADER + " ".join(["7"] * 100000), 0),  # one very long line, extras ignored
        (HEADER + "1 2\0 3 4 5 6", 0),  # values are never read
        ("ncols 3000\nnrows 3000\n", 0),  # huge dimensions over a tiny file
        ("ncols 65536\nnrows 65537\n", ValueError),  # product beyond 32 bits
        ("ncols -3\nnrows 2\n", ValueError),
        ("ncols 3\nnrows 2", 0),
        ("\0\0\0", ValueError),
    ],
)
def test_dem_variants(tmp_path, dem_text, outcome):
    case = make_case(tmp_path / "case", config={"num_steps": 2}, dem_text="x")
    (case / "dem.asc").write_bytes(dem_text.encode())
    if outcome == 0:
        assert inundra.run(str(case)) == 0
        assert_no_partial_grids(case / "output")
    else:
        with pytest.raises(outcome, match="dem.asc|vector too long"):
            inundra.run(str(case))


# The peak of this process's own memory (ru_maxrss would carry the parent's over the exec).
PEAK_MEMORY_SCRIPT = """
import sys, inundra
try:
    print("returned", inundra.run(sys.argv[1]))
except ValueError as error:
    print("ValueError", error)
with open("/proc/self/status") as status:
    peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
print("peak MiB", peak // 1024)
"""


@pytest.mark.parametrize(
    "start, outcome",
    [
        (HEADER + "1 2 3\n", "returned 0"),
        ("ncols 100\nnrows 100\n", "returned 0"),
        (
            "",
            "ValueError {dem}: the header does not end within the first 65536 bytes; "
            "is this an ASCII grid file?",
        ),  # one giant word of NUL bytes
    ],
    ids=["header-then-a-gigabyte", "dimensions-then-a-gigabyte", "a-gigabyte-of-one-word"],
)
def test_only_the_header_of_the_dem_is_read(tmp_path, start, outcome):
    # The file goes on for a gigabyte (sparse, so it costs no disk). The run used to read it
    # all, and to copy a giant first word once more: 2.1 GB for a 100 x 100 grid.
    case = make_case(tmp_path / "case", config={"num_steps": 2})
    dem = case / "dem.asc"
    dem.write_bytes(start.encode())
    os.truncate(dem, 1 << 30)
    shown = run_python(PEAK_MEMORY_SCRIPT, case)
    result, peak = shown.stdout.splitlines()[-2:]
    assert result == outcome.format(dem=dem), shown.stderr
    assert int(peak.split()[-1]) < 200


FORK_SCRIPT = """
import os, sys, inundra
inundra.run(sys.argv[1])              # starts the worker threads in this process
child = os.fork()
if child == 0:
    os._exit(inundra.run(sys.argv[1]))  # none of them exist here: the child needs its own
_, status = os.waitpid(child, 0)
print("child", os.waitstatus_to_exitcode(status))
"""


def test_a_child_made_by_fork_runs_with_threads_of_its_own(tmp_path):
    case = make_case(tmp_path / "case", ncols=700, nrows=700, config={"num_steps": 60})
    shown = run_python("import warnings; warnings.simplefilter('ignore')\n" + FORK_SCRIPT, case)
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.splitlines()[-1] == "child 0"
