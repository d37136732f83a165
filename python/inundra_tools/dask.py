"""Cases on a Dask cluster (the `dask` extra): each task runs its case in a process of its own.

The worker hands each case to a fresh interpreter: the module holds the interpreter lock for
the whole run, so in the worker itself no heartbeat would reach the scheduler, which restarts
a worker that is silent for longer than its worker-ttl and gives up on the case after a few
tries. The child also keeps the run's console, and a crash, to itself; it ends when its task
is cancelled, its worker closes, or its worker's process dies.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING

from .cases import CasePath, CaseResult, absolute_case, refuse_twice_named, run_case

if TYPE_CHECKING:
    from distributed import Client, Future, Worker

# The worker's states in which its running tasks are still wanted.
WORKER_RUNNING = ("running", "paused", "closing_gracefully")


def submit_cases(client: Client, folders: Sequence[CasePath]) -> list[Future[CaseResult]]:
    """Futures of run_case_in_worker, one per case folder, in the order given.

    Parameters
    ----------
    client : distributed.Client
        The cluster's client. Its workers need inundra and inundra_tools installed and the
        case folders at the same absolute paths.
    folders : sequence of str, bytes or os.PathLike
        The case folders; relative folders are made absolute here.

    Returns
    -------
    list of distributed.Future
        Each future's result is the case's CaseResult dict ("case", "result", "error",
        "seconds", "transcript", "worker"). The cases are mapped with ``pure=False``, so that
        mapping the same folders again runs them again.

    Raises
    ------
    ValueError
        A folder named twice (or through a link), before anything is submitted, as
        run_cases refuses it.
    """
    absolute = [absolute_case(folder) for folder in folders]
    refuse_twice_named(absolute)
    cases = [os.fsdecode(case) for case in absolute]
    # A case's result depends on files that Dask cannot see; with pure=True, mapping the same
    # folders again after editing a config would hand back the held results and run nothing.
    futures: list[Future[CaseResult]] = client.map(run_case_in_worker, cases, pure=False)
    return futures


def run_case_in_worker(case: str) -> CaseResult:
    """Runs one case in a child process of this worker, ending the child when the task is
    cancelled or the worker closes; outside a worker, just runs it."""
    try:
        from distributed import get_worker

        worker = get_worker()
    except (ImportError, ValueError):  # not inside a Dask worker
        return run_case(case)
    return run_case(case, keep_going=task_still_wanted(worker), worker=worker.address)


def task_still_wanted(worker: Worker) -> Callable[[], bool]:
    """Whether the task running on this thread should go on: false once the client cancels
    it (or releases its future) and once the worker closes."""
    key = worker.get_current_task()

    def still_wanted() -> bool:
        if worker.status.value not in WORKER_RUNNING:
            return False
        task = worker.state.tasks.get(key)
        return task is not None and task.state != "cancelled"

    return still_wanted
