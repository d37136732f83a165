"""Grid files, case folders, process checks and a local Dask cluster shared by the
inundra_tools tests."""

import contextlib
import json
import os
import pathlib
import resource
import subprocess
import sys
import time
import tomllib

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[2]
STAND_IN = pathlib.Path(__file__).resolve().parent / "stand_in"
SETUP_FOLDER = "\u8f93\u5165"  # the set-up file's folder name
# WGS 84 / UTM zone 33N in ESRI's WKT, as a DEM's .prj.
PROJECTIONS = pathlib.Path(__file__).resolve().parents[1] / "projections"
UTM_33N_PRJ = (PROJECTIONS / "utm_33n.prj").read_text().strip()
PLAIN_HEADER = "xllcorner 0\nyllcorner 0\ncellsize 1.0\nNODATA_value -9999\n"


def write_asc(path, values, placement=PLAIN_HEADER):
    """An ASCII grid of `values` (rows, north first) under ncols/nrows and `placement`."""
    values = np.asarray(values, dtype=np.float32)
    rows = "".join(" ".join(repr(float(v)) for v in row) + "\n" for row in values)
    pathlib.Path(path).write_text(
        f"ncols {values.shape[1]}\nnrows {values.shape[0]}\n{placement}{rows}"
    )
    return pathlib.Path(path)


def write_flt(path, values, placement=PLAIN_HEADER, byteorder="LSBFIRST"):
    """A float grid: `values` as float32 cells in `byteorder`, and its .hdr."""
    path = pathlib.Path(path)
    values = np.asarray(values, dtype=np.float32)
    order = ">" if (byteorder or "").upper() in {"MSBFIRST", "M"} else "<"
    values.astype(f"{order}f4").tofile(path)
    order_line = f"byteorder {byteorder}\n" if byteorder else ""
    path.with_suffix(".hdr").write_text(
        f"ncols {values.shape[1]}\nnrows {values.shape[0]}\n{placement}{order_line}"
    )
    return path


def make_case(folder, ncols=5, nrows=5, config=None, setup="0\n", dem_text=None):
    """A case folder for the real module: config.json (`config`, a dict or the file's text),
    dem.asc and, unless setup is None, the set-up file. The module's tests use it too."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    if config is None:
        config = {"num_steps": 3}
    (folder / "config.json").write_text(config if isinstance(config, str) else json.dumps(config))
    if dem_text is None:
        write_asc(folder / "dem.asc", np.full((nrows, ncols), 1.5))
    else:
        (folder / "dem.asc").write_text(dem_text)
    if setup is not None:
        (folder / SETUP_FOLDER).mkdir(exist_ok=True)
        (folder / SETUP_FOLDER / "device_setup.dat").write_text(setup)
    return folder


def declared_version():
    """The version pyproject.toml gives the package."""
    with open(ROOT / "pyproject.toml", "rb") as pyproject:
        return tomllib.load(pyproject)["project"]["version"]


def mixed_cases(parent):
    """Three cases for the real module, in the order made: two that run (with the grids each
    leaves and the first lines of its h_final.asc) and one it refuses (with its error)."""
    small = make_case(parent / "small", ncols=3, nrows=2, config={"num_steps": 3})
    no_cells = make_case(parent / "no-cells", dem_text="ncols 0\nnrows 7\n")
    longer = make_case(parent / "longer", ncols=4, nrows=6, config={"num_steps": 60})
    refused = f"ValueError: {no_cells / 'dem.asc'}: the grid has no cells (ncols 0, nrows 7)"
    return [
        (small, ["h_0.asc", "h_final.asc"], ["ncols 3", "nrows 2"], None),
        (no_cells, None, None, refused),
        (longer, ["h_0.asc", "h_500.asc", "h_final.asc"], ["ncols 4", "nrows 6"], None),
    ]


def check_mixed_outputs(cases):
    """That each case of mixed_cases that runs left its grids, and the refused one none."""
    for case, grids, header, _ in cases:
        if grids is None:
            assert not (case / "output").exists()
            continue
        assert sorted(path.name for path in (case / "output").iterdir()) == grids
        assert (case / "output" / "h_final.asc").read_text().splitlines()[:2] == header


def stand_in_case(folder, **behaviour):
    """A case for the stand-in module (stand_in/inundra.py): it does what `behaviour` says.
    `folder` may be bytes, for names that are not UTF-8."""
    os.makedirs(os.fsencode(folder), exist_ok=True)
    with open(os.path.join(os.fsencode(folder), b"behaviour.json"), "w") as behaviour_file:
        json.dump(behaviour, behaviour_file)
    return folder


def stand_in_environment(**extra):
    """os.environ with the stand-in module first on PYTHONPATH."""
    paths = [str(STAND_IN), *filter(None, [os.environ.get("PYTHONPATH")])]
    return {**os.environ, "PYTHONPATH": os.pathsep.join(paths), **extra}


def started_pid(case, timeout=60):
    """The pid of the stand-in run in `case` once it has started."""
    marker = pathlib.Path(os.fsdecode(case)) / "started"
    deadline = time.monotonic() + timeout
    while not marker.exists() or not marker.read_text().endswith("\n"):
        assert time.monotonic() < deadline, f"{case} did not start"
        time.sleep(0.02)
    return [int(number) for number in marker.read_text().split()]


def is_running(pid):
    """Whether process `pid` exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            state = stat.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return False
    return state not in {"Z", "X"}


def processes_with(variable, value):
    """Pids of the living processes whose environment holds variable=value."""
    wanted = f"{variable}={value}".encode()
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            environment = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if wanted in environment and is_running(int(entry.name)):
            found.append(int(entry.name))
    return found


def wait_until(condition, timeout=10, what="the condition"):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"{what} did not happen within {timeout} s"
        time.sleep(0.02)


def run_command(*args, env=None, timeout=120):
    """The `inundra` command run as `python -m inundra_tools` from this interpreter."""
    return subprocess.run(
        [sys.executable, "-m", "inundra_tools", *args],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        env=env,
        timeout=timeout,
        check=False,
    )


def run_python(code, *args, memory_limit=None):
    """`python -c code args...` from this interpreter, its output as text; in at most
    `memory_limit` bytes of address space when given."""

    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))

    return subprocess.run(
        [sys.executable, "-c", code, *map(str, args)],
        capture_output=True,
        text=True,
        timeout=60,
        check=False,
        preexec_fn=None if memory_limit is None else limit_memory,
    )


@contextlib.contextmanager
def local_dask_client(startup_seconds, worker_environment=None):
    """A Client of a local cluster of two single-threaded worker processes, whose processes
    start with `worker_environment` added to os.environ.

    Every server listens on the loopback at a port the system picks: the scheduler's HTTP
    server otherwise takes 8787 even without a dashboard, and where another cluster on the
    machine (another test run's, a user's) held it, its warning stopped this one from starting.
    Connecting may take up to `startup_seconds`, as on a loaded machine."""
    import dask
    import distributed

    with dask.config.set({"distributed.comm.timeouts.connect": f"{startup_seconds}s"}):
        worker_environment = worker_environment or {}
        saved = {name: os.environ.get(name) for name in worker_environment}
        os.environ.update(worker_environment)  # the worker processes inherit it
        try:
            cluster = distributed.LocalCluster(
                n_workers=2,
                threads_per_worker=1,
                processes=True,
                host="127.0.0.1",
                scheduler_port=0,
                dashboard_address=None,
                scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
            )
        finally:
            for name, value in saved.items():
                if value is None:
                    del os.environ[name]
                else:
                    os.environ[name] = value
        with cluster, distributed.Client(cluster, timeout=startup_seconds) as client:
            yield client
