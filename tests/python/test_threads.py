"""How many threads a run uses: the CPUs the process may use, or what the user sets."""

import os
import shutil

import pytest
from conftest import make_case, run_python

COUNT_THREADS = """
import os, sys, inundra
inundra.run(sys.argv[1])
print(len(os.listdir("/proc/self/task")))
"""

needs_taskset = pytest.mark.skipif(shutil.which("taskset") is None, reason="taskset missing")


@pytest.fixture(scope="module")
def threaded_case(tmp_path_factory):
    # Large enough that stepping and writing use every worker there is.
    return make_case(
        tmp_path_factory.mktemp("threads") / "case", ncols=700, nrows=700, config={"num_steps": 60}
    )


def run_counting_threads(case, environment, prefix=(), script=COUNT_THREADS, args=()):
    env = {
        k: v for k, v in os.environ.items() if k not in ("INUNDRA_NUM_THREADS", "OMP_NUM_THREADS")
    }
    env.update(environment)
    shown = run_python(script, case, *args, env=env, prefix=prefix)
    assert shown.returncode == 0, shown.stderr
    return shown


def threads_of_a_run(case, environment, prefix=()):
    return int(run_counting_threads(case, environment, prefix).stdout.splitlines()[-1])


@needs_taskset
@pytest.mark.parametrize(
    "environment, cpus, threads",
    [
        ({}, "0", 1),  # one CPU allowed: no helper thread
        ({"INUNDRA_NUM_THREADS": "3"}, "0-2", 3),  # what the user asks for wins
        ({"OMP_NUM_THREADS": "2,1"}, "0-1", 2),  # as HPC users set it, nested lists too
        ({"INUNDRA_NUM_THREADS": "1", "OMP_NUM_THREADS": "4"}, None, 1),
        ({"INUNDRA_NUM_THREADS": "many", "OMP_NUM_THREADS": "2"}, "0-1", 2),  # not a count
        ({"INUNDRA_NUM_THREADS": "0"}, "0", 1),
        ({"INUNDRA_NUM_THREADS": "2"}, "0-1", 2),  # up to one a processor, as asked
        ({"INUNDRA_NUM_THREADS": "99999999999999999999"}, "0-1", 2),  # beyond: one a processor
        ({"OMP_NUM_THREADS": "64"}, "0", 1),
    ],
    ids=[
        "affinity",
        "inundra-variable",
        "omp-variable",
        "inundra-before-omp",
        "not-a-count",
        "zero",
        "one-a-processor",
        "beyond-a-long",
        "omp-too-many",
    ],
)
def test_thread_count(threaded_case, environment, cpus, threads):
    prefix = ("taskset", "-c", cpus) if cpus else ()
    assert threads_of_a_run(threaded_case, environment, prefix) == threads


def test_by_default_every_cpu_the_process_may_use(threaded_case):
    assert threads_of_a_run(threaded_case, {}) == len(os.sched_getaffinity(0))


@needs_taskset
@pytest.mark.parametrize(
    "variable, value",
    [
        ("INUNDRA_NUM_THREADS", "99999999999999999999"),
        ("OMP_NUM_THREADS", "64,2"),
    ],
)
def test_a_count_beyond_the_processors_is_named_in_a_warning(threaded_case, variable, value):
    # 99999999999999999999 used to give 1024 threads without a word.
    shown = run_counting_threads(threaded_case, {variable: value}, ("taskset", "-c", "0-1"))
    assert int(shown.stdout.splitlines()[-1]) == 2
    assert shown.stderr.splitlines() == [
        f"Warning: {variable}={value} is more threads than this process can use well: "
        "using 2 (the processors it may use)"
    ]


RUNS_IN_ONE_PROCESS = """
import os, sys, inundra
counts = []
for threads in sys.argv[2:]:
    os.environ["INUNDRA_NUM_THREADS"] = threads
    inundra.run(sys.argv[1])
    counts.append(len(os.listdir("/proc/self/task")))
print(*counts)
"""


def test_a_run_lets_go_of_the_threads_an_earlier_run_took(threaded_case):
    # After a run with 1024 threads, two-thread runs in the same process took eight times as
    # long: the 1023 threads stayed, and every section woke them all. A run now keeps only the
    # threads it counts (and a section wakes only those it takes, parallel_tasks_test.cpp).
    most = min(64, len(os.sched_getaffinity(0)))
    shown = run_counting_threads(
        threaded_case, {}, script=RUNS_IN_ONE_PROCESS, args=("64", "2", "1", "3")
    )
    assert [int(count) for count in shown.stdout.splitlines()[-1].split()] == [
        most,
        min(most, 2),
        1,
        min(most, 3),
    ]
