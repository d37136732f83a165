"""Runs every case folder under a parent folder, each in a worker process of its own.

    python examples/run_cases.py PARENT [--jobs N] [--verbose]

A case folder is a folder directly under PARENT that holds config.json or dem.asc. Prints one
line per case as it ends (with the run's console transcript below it when the case failed, or
always with --verbose), then a summary; exits 1 when any case raised or returned non-zero.
Workers have no standard input: where CUDA devices exist, give each case its set-up file.
"""

import argparse
import concurrent.futures
import multiprocessing
import os
import pathlib
import sys
import tempfile


def run_case(case):
    """(result, exception or None, console transcript) of inundra.run(case) in this worker."""
    import inundra

    # The module writes to the process's own descriptors, a line's text and its newline
    # apart, so workers sharing the parent's would interleave mid-line.
    with tempfile.TemporaryFile() as transcript, open(os.devnull, "rb") as nothing:
        saved = [os.dup(fd) for fd in (0, 1, 2)]
        for fd, target in zip((0, 1, 2), (nothing, transcript, transcript)):
            os.dup2(target.fileno(), fd)
        result = error = None
        try:
            result = inundra.run(case)
        except Exception as raised:
            error = raised
        finally:
            for fd, copy in enumerate(saved):
                os.dup2(copy, fd)
                os.close(copy)
        transcript.seek(0)
        return result, error, transcript.read().decode(errors="replace")


def usable_cpus():
    """The CPUs this process may run on (taskset, a batch job's CPU set), at least 1."""
    return os.process_cpu_count() or 1


def share_cpus_among(jobs):
    """Lets each of `jobs` runs at once use its share of the CPUs (inundra would otherwise give
    every run all of them), unless INUNDRA_NUM_THREADS already says how many."""
    if "INUNDRA_NUM_THREADS" not in os.environ:
        os.environ["INUNDRA_NUM_THREADS"] = str(max(1, usable_cpus() // jobs))


def case_folders(parent):
    return sorted(p for p in parent.iterdir()
                  if p.is_dir() and ((p / "config.json").exists() or (p / "dem.asc").exists()))


def outcome_line(case, result, error, transcript, show_transcript, seconds=None):
    """(whether the case succeeded, its result line with the transcript indented below when
    asked for or when it failed); `error` is a text such as "ValueError: ...", or None."""
    named = case if seconds is None else f"{case} ({seconds:.2f} s)"
    if error is not None:
        line = f"FAILED {named}: {error}"
    elif result != 0:
        line = f"FAILED {named}: returned {result}"
    else:
        line = f"ok     {named}: returned {result}"
    ok = line.startswith("ok")
    if transcript and (show_transcript or not ok):
        line += "".join(f"\n    | {text}" for text in transcript.splitlines())
    return ok, line


def ensemble_parser(description, processes_option, processes_help):
    """The command line every ensemble runner takes: the parent folder, how many processes,
    --verbose."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("parent", type=pathlib.Path, help="folder holding case folders")
    parser.add_argument(processes_option, dest="processes", type=int, default=usable_cpus(),
                        help=processes_help)
    parser.add_argument("--verbose", action="store_true",
                        help="show every run's console transcript, not only those that failed")
    return parser


def checked_cases(parser, args):
    """The case folders the parsed arguments name; a usage error when there are none."""
    if args.processes < 1:
        parser.error("the number of processes must be at least 1")
    if not args.parent.is_dir():
        parser.error(f"{args.parent} is not a folder")
    cases = case_folders(args.parent)
    if not cases:
        parser.error(f"no case folders (with config.json or dem.asc) in {args.parent}")
    return cases


def main(argv=None):
    parser = ensemble_parser(__doc__.splitlines()[0], "--jobs",
                             "worker processes (default: one per CPU this process may use)")
    args = parser.parse_args(argv)
    cases = checked_cases(parser, args)

    failed = []
    # Spawned, not forked: the pool's own thread is running when workers start, and a fork
    # of a threaded process can copy a lock that some thread holds.
    context = multiprocessing.get_context("spawn")
    jobs = min(args.processes, len(cases))
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs, mp_context=context,
                                                initializer=share_cpus_among,
                                                initargs=(jobs,)) as pool:
        futures = {pool.submit(run_case, str(case)): case for case in cases}
        for future in concurrent.futures.as_completed(futures):
            case = futures[future]
            transcript = ""
            try:
                result, error, transcript = future.result()
            except Exception as lost:  # the worker itself died
                result, error = None, lost
            ok, line = outcome_line(
                case, result, None if error is None else f"{type(error).__name__}: {error}",
                transcript, args.verbose)
            if not ok:
                failed.append(case)
            print(line, flush=True)
    print(f"{len(cases) - len(failed)} of {len(cases)} cases succeeded, {len(failed)} failed",
          flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
