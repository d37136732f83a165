"""Runs every case folder under a parent folder on a Dask cluster, each in a process of its own.

    python examples/run_dask.py PARENT [--workers N] [--scheduler ADDRESS] [--verbose]

Without --scheduler it starts a LocalCluster of N single-threaded worker processes (one per
core by default); with it, it uses the workers of a running scheduler, such as
tcp://10.0.0.5:8786, which need inundra installed and the case folders at the same paths.
Prints one line per case as it ends, with its time (the run's console transcript below it
when it failed, or always with --verbose), then a summary; exits 1 when any case failed.
Case folders are those of examples/run_cases.py; needs `pip install '.[dask]'`.
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time

from run_cases import checked_cases, ensemble_parser, outcome_line, share_cpus_among

# A worker hands each case to a fresh interpreter: the module holds the interpreter lock for
# the whole run, so in the worker itself no heartbeat would reach the scheduler, which
# restarts a worker that is silent for longer than its worker-ttl (5 minutes by default)
# and gives up on the case after a few tries. The child also keeps the run's console, and
# a crash, to itself.
CASE_SCRIPT = """
import json, sys
import inundra
try:
    outcome = {"result": inundra.run(sys.argv[1]), "error": None}
except Exception as error:
    outcome = {"result": None, "error": f"{type(error).__name__}: {error}"}
with open(sys.argv[2], "w") as outcome_file:
    json.dump(outcome, outcome_file)
"""


def run_case(case):
    """Runs one case in a child interpreter on this machine; returns a dict of the case's
    folder, its return value or error text, the seconds it took (with the interpreter's
    start), its console transcript and the worker that ran it."""
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="inundra-case-") as scratch:
        console_path = os.path.join(scratch, "console.txt")
        outcome_path = os.path.join(scratch, "outcome.json")
        # One file for both streams keeps the order in which the module wrote them; no
        # standard input, so a missing device set-up file fails instead of waiting.
        with open(console_path, "wb") as console:
            child = subprocess.run([sys.executable, "-P", "-c", CASE_SCRIPT, case, outcome_path],
                                   stdin=subprocess.DEVNULL, stdout=console,
                                   stderr=subprocess.STDOUT, check=False)
        with open(console_path, "rb") as console:
            transcript = console.read().decode(errors="replace")
        try:
            with open(outcome_path) as outcome_file:
                outcome = json.load(outcome_file)
        except (OSError, ValueError):
            outcome = {"result": None, "error": ended_without_outcome(child.returncode)}
    return {"case": case, "result": outcome["result"], "error": outcome["error"],
            "seconds": time.monotonic() - started, "transcript": transcript,
            "worker": worker_address()}


def ended_without_outcome(returncode):
    if returncode < 0:
        try:
            return f"the case's process was killed by {signal.Signals(-returncode).name}"
        except ValueError:
            pass
    return f"the case's process ended with exit status {returncode} and no result"


def worker_address():
    try:
        from distributed import get_worker
        return get_worker().address
    except (ImportError, ValueError):  # not inside a Dask worker
        return None


def submit_cases(client, cases):
    """Futures of run_case, one per case folder, in the order given."""
    # Workers need not share the client's working folder.
    folders = [os.path.abspath(case) for case in cases]
    # A case's result depends on files that Dask cannot see; with pure=True, mapping the same
    # folders again after editing a config would hand back the held results and run nothing.
    return client.map(run_case, folders, pure=False)


def main(argv=None):
    parser = ensemble_parser(__doc__.splitlines()[0], "--workers",
                             "worker processes of the local cluster (default: one per CPU "
                             "this process may use)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="address of a running Dask scheduler to use instead")
    args = parser.parse_args(argv)
    cases = checked_cases(parser, args)

    from distributed import Client, LocalCluster, as_completed

    if args.scheduler:
        cluster = None
        try:
            client = Client(args.scheduler)
        except OSError as error:
            parser.error(f"no scheduler reached at {args.scheduler}: {error}")
    else:
        workers = min(args.processes, len(cases))
        share_cpus_among(workers)  # the workers, and the runs they start, inherit it
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    failed = []
    try:
        futures = dict(zip(submit_cases(client, cases), cases))
        for future in as_completed(futures):
            case = os.path.abspath(futures[future])
            try:
                done = future.result()
            except Exception as lost:  # the task never returned, e.g. every worker died
                done = {"result": None, "error": f"{type(lost).__name__}: {lost}",
                        "transcript": "", "seconds": None}
            ok, line = outcome_line(case, done["result"], done["error"], done["transcript"],
                                    args.verbose, done["seconds"])
            if not ok:
                failed.append(case)
            print(line, flush=True)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(f"{len(cases) - len(failed)} of {len(cases)} cases succeeded, {len(failed)} failed",
          flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
