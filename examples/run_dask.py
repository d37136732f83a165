"""Runs every case folder under a parent folder on a Dask cluster, each in a process of its own.

    python examples/run_dask.py PARENT [--workers N] [--scheduler ADDRESS] [--verbose]

Without --scheduler it starts a LocalCluster of N single-threaded worker processes (one per
CPU by default); with it, it uses the workers of a running scheduler, such as
tcp://10.0.0.5:8786, which need inundra installed and the case folders at the same paths.
Prints one line per case as it ends, with its time (the run's console below it when it
failed, or always with --verbose), then a summary; exits 1 when any case failed. Case
folders are those of examples/run_cases.py; the work is done by
inundra_tools.dask.submit_cases; needs `pip install '.[dask]'`.
"""

import os
import sys
import time

from run_cases import checked_cases, ensemble_parser

from inundra_tools.cases import case_environment, usable_cpus
from inundra_tools.dask import submit_cases
from inundra_tools.report import result_line, succeeded, summary_line
from inundra_tools.terminal_text import terminal_safe


def main(argv=None):
    parser = ensemble_parser(__doc__.splitlines()[0])
    parser.add_argument(
        "--workers",
        type=int,
        default=usable_cpus(),
        help="worker processes of the local cluster (default: one per CPU this process may use)",
    )
    parser.add_argument(
        "--scheduler", metavar="ADDRESS", help="address of a running Dask scheduler to use instead"
    )
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    cases = checked_cases(parser, args)

    from distributed import Client, LocalCluster, as_completed

    if args.scheduler:
        cluster = None
        try:
            client = Client(args.scheduler)
        except OSError as error:
            parser.error(terminal_safe(f"no scheduler reached at {args.scheduler}: {error}", True))
    else:
        workers = min(args.workers, len(cases))
        # The workers, and the cases they start, inherit each run's share of the CPUs.
        os.environ.update(case_environment(workers) or {})
        # Loopback and ports the system picks: the scheduler's HTTP server takes 8787 even
        # without a dashboard, and a second run or another cluster may hold it.
        cluster = LocalCluster(
            n_workers=workers,
            threads_per_worker=1,
            processes=True,
            host="127.0.0.1",
            scheduler_port=0,
            dashboard_address=None,
            scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
        )
        client = Client(cluster)
    results = []
    started = time.monotonic()
    try:
        futures = dict(zip(submit_cases(client, cases), cases, strict=True))
        for future in as_completed(futures):
            try:
                result = future.result()
            except Exception as lost:  # noqa: BLE001  # the task never returned, e.g. every worker died
                result = {
                    "case": os.path.abspath(futures[future]),
                    "result": None,
                    "error": f"{type(lost).__name__}: {lost}",
                    "transcript": "",
                    "seconds": time.monotonic() - started,
                    "worker": None,
                }
            results.append(result)
            print(result_line(result, args.verbose), flush=True)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(summary_line(results), flush=True)
    return 0 if all(map(succeeded, results)) else 1


if __name__ == "__main__":
    sys.exit(main())
