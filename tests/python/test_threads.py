"""How many threads a run uses: the CPUs the process may use, or what the user sets."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import make_case

COUNT_THREADS = """
import os, sys, inundra
inundra.run(sys.argv[1])
print(len(os.listdir("/proc/self/task")))
"""

needs_taskset = pytest.mark.skipif(shutil.which("taskset") is None, reason="taskset missing")


@pytest.fixture(scope="module")
def threaded_case(tmp_path_factory):
    # Large enough that stepping and writing use every worker there is.
    return make_case(tmp_path_factory.mktemp("threads") / "case", ncols=700, nrows=700,
                     config={"num_steps": 60})


def threads_of_a_run(case, environment, prefix=()):
    env = {k: v for k, v in os.environ.items()
           if k not in ("INUNDRA_NUM_THREADS", "OMP_NUM_THREADS")}
    env.update(environment)
    shown = subprocess.run([*prefix, sys.executable, "-c", COUNT_THREADS, str(case)],
                           capture_output=True, text=True, env=env, timeout=120,
                           stdin=subprocess.DEVNULL)
    assert shown.returncode == 0, shown.stderr
    return int(shown.stdout.splitlines()[-1])


@needs_taskset
@pytest.mark.parametrize("environment, cpus, threads", [
    ({}, "0", 1),                                   # one CPU allowed: no helper thread
    ({"INUNDRA_NUM_THREADS": "3"}, "0", 3),         # what the user asks for wins
    ({"OMP_NUM_THREADS": "2,1"}, "0", 2),           # as HPC users set it, nested lists too
    ({"INUNDRA_NUM_THREADS": "1", "OMP_NUM_THREADS": "4"}, None, 1),
    ({"INUNDRA_NUM_THREADS": "many", "OMP_NUM_THREADS": "2"}, "0", 2),  # not a count: ignored
    ({"INUNDRA_NUM_THREADS": "0"}, "0", 1),
], ids=["affinity", "inundra-variable", "omp-variable", "inundra-before-omp", "not-a-count",
        "zero"])
def test_thread_count(threaded_case, environment, cpus, threads):
    prefix = ("taskset", "-c", cpus) if cpus else ()
    assert threads_of_a_run(threaded_case, environment, prefix) == threads


def test_by_default_every_cpu_the_process_may_use(threaded_case):
    assert threads_of_a_run(threaded_case, {}) == len(os.sched_getaffinity(0))
