"""inundra_tools.dask: a case's process ends with its task (cancelled) and with its worker
(lost); a task reports a case whose process died. The workers' cases run the stand-in module
(stand_in/inundra.py); the real module's runs on Dask are tested with the example script."""

import os
import re
import signal

import pytest
from tools_support import (
    is_running,
    local_dask_client,
    stand_in_case,
    stand_in_environment,
    started_pid,
    wait_until,
)

import inundra_tools
from inundra_tools.dask import run_case_in_worker, submit_cases

CLUSTER_SECONDS = 120  # only keeps a hung cluster from hanging the test run


@pytest.fixture(scope="module")
def stand_in_client():
    """A local cluster of two single-threaded worker processes whose cases import the
    stand-in module."""
    pytest.importorskip("distributed", reason="Dask is not installed (inundra[dask])")
    stand_in_path = {"PYTHONPATH": stand_in_environment()["PYTHONPATH"]}
    with local_dask_client(CLUSTER_SECONDS, stand_in_path) as client:
        yield client


def test_results_come_back_per_case_from_the_workers(stand_in_client, tmp_path, monkeypatch):
    cases = [
        stand_in_case(tmp_path / "ok", say=[[1, "fine\n"]]),
        stand_in_case(tmp_path / "fails", say=[[2, "oh\n"]], end={"raise": "no"}),
    ]
    monkeypatch.chdir(tmp_path)  # relative folders, which the workers do not share
    futures = submit_cases(stand_in_client, [case.name for case in cases])
    results = [future.result(timeout=CLUSTER_SECONDS) for future in futures]
    workers = set(stand_in_client.scheduler_info()["workers"])
    assert [(r["case"], r["result"], r["error"], r["transcript"]) for r in results] == [
        (str(cases[0]), 0, None, "fine\n"),
        (str(cases[1]), None, "ValueError: no", "oh\n"),
    ]
    assert all(r["worker"] in workers and r["seconds"] > 0 for r in results)


def test_a_cancelled_task_ends_its_case(stand_in_client, tmp_path):
    case = stand_in_case(tmp_path / "case", sleep=600)
    [future] = submit_cases(stand_in_client, [case])
    pid, worker_pid = started_pid(case, timeout=CLUSTER_SECONDS)
    future.cancel()
    wait_until(lambda: not is_running(pid), timeout=10, what="the end of the case's process")
    assert is_running(worker_pid)  # the worker lives on


def test_a_lost_worker_ends_its_case(stand_in_client, tmp_path):
    case = stand_in_case(tmp_path / "case", sleep=600)
    [future] = submit_cases(stand_in_client, [case])
    pid, worker_pid = started_pid(case, timeout=CLUSTER_SECONDS)
    (case / "started").unlink()
    os.kill(worker_pid, signal.SIGKILL)
    wait_until(lambda: not is_running(pid), timeout=10, what="the end of the case's process")
    # The scheduler hands the task to a worker again; cancelled, that run ends too.
    future.cancel()
    if (case / "started").exists():
        again = started_pid(case)[0]
        wait_until(lambda: not is_running(again), timeout=10, what="the end of the second run")


def test_a_folder_named_twice_is_refused_before_anything_is_submitted(monkeypatch, tmp_path):
    submitted = []

    class Client:
        """Records what would reach the cluster."""

        def map(self, *args, **kwargs):
            submitted.append(args)
            return []

    stand_in_case(tmp_path / "dup" / "a")
    monkeypatch.chdir(tmp_path)
    problem = f"{tmp_path}/dup/a names the same case folder as {tmp_path}/dup/a"
    with pytest.raises(ValueError, match=f"^{re.escape(problem)}$"):
        submit_cases(Client(), ["dup/a", "dup/a/", "dup/../dup/a"])
    assert submitted == []


# A case whose process dies leaves no outcome; what the task reports instead.
@pytest.mark.parametrize(
    "behaviour, error, transcript",
    [
        ({"end": {"signal": "SIGKILL"}}, "the case's process was killed by SIGKILL", ""),
        (
            {"say": [[1, "out of memory\n"]], "end": {"exit": 3}},
            "the case's process ended with exit status 3 and no result",
            "out of memory\n",
        ),
    ],
    ids=["killed", "exited"],
)
def test_a_task_reports_a_case_whose_process_died(
    behaviour, error, transcript, monkeypatch, tmp_path
):
    monkeypatch.setenv("PYTHONPATH", stand_in_environment()["PYTHONPATH"])
    case = stand_in_case(tmp_path / "case", **behaviour)
    died = run_case_in_worker(str(case))  # outside a worker, as a task runs it
    assert (died["case"], died["result"], died["error"], died["transcript"], died["worker"]) == (
        str(case),
        None,
        error,
        transcript,
        None,
    )
    assert isinstance(died["seconds"], float)
    assert inundra_tools.run_case(case)["error"] == error
