"""Many runs in one process: memory and file descriptors must not grow."""

import os

from conftest import SANITIZED, make_case

import inundra


def resident_kib():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def test_five_hundred_runs_leave_no_growth(tmp_path, capfd):
    cases = [
        make_case(tmp_path / "small", ncols=7, nrows=5, config={"num_steps": 60}),
        make_case(tmp_path / "wide", ncols=700, nrows=3, config={"num_steps": 3}),
        make_case(tmp_path / "large", ncols=600, nrows=500, config={"num_steps": 2}),
        make_case(tmp_path / "bad-config", config="[1]"),
        make_case(tmp_path / "bad-dem", dem_text="ncols -1\nnrows 5\n"),
        make_case(tmp_path / "no-setup", setup=None, config={"num_steps": 1}),
    ]

    def one_round(count):
        for k in range(count):
            case = cases[k % len(cases)]
            try:
                inundra.run(str(case))
            except (RuntimeError, ValueError):
                assert case.name.startswith("bad")
        capfd.readouterr()

    one_round(60)  # warm up allocator pools and the thread machinery
    rss_before, fds_before = resident_kib(), open_descriptors()
    one_round(500)
    rss_after, fds_after = resident_kib(), open_descriptors()
    print(
        f"\nsoak: 500 runs, resident {rss_before} -> {rss_after} KiB, "
        f"descriptors {fds_before} -> {fds_after}"
    )
    assert fds_after == fds_before
    if not SANITIZED:  # the sanitizer's quarantine holds on to freed memory
        assert rss_after - rss_before < 8 * 1024
