"""The run sequence seen from Python: console transcript, output folder, configuration, grids."""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import numpy as np
import numpy_model
import pytest
from conftest import (
    RUN_SCRIPT,
    SANITIZED,
    make_case,
    run_in_subprocess,
    run_python,
)

import inundra
import inundra_tools

CPU_LINE = "No CUDA device available: running on the CPU."
CPU_ONLY_DIR = os.environ.get("INUNDRA_CPU_ONLY_MODULE_DIR")


def cpu_transcript(case):
    """What run_in_subprocess shows of a run of `case` on the CPU that succeeds."""
    return [
        f"Running inundra simulation in: {case}",
        CPU_LINE,
        f"Creating: {case}/output",
        "? Directory created.",
        "Simulation completed.",
        "returned 0",
    ]


def test_transcript_of_a_run_over_an_old_output_folder(case):
    (case / "output" / "old" / "deeper").mkdir(parents=True)
    (case / "output" / "old" / "deeper" / "stale.asc").write_text("x")
    (case / "output" / "h_9999.asc").write_text("x")
    shown = run_in_subprocess(case)
    assert shown.stdout.splitlines() == cpu_transcript(case)
    assert shown.stderr == ""
    assert sorted(p.name for p in (case / "output").iterdir()) == ["h_0.asc", "h_final.asc"]


def test_transcript_without_a_setup_file_and_with_input_closed(tmp_path):
    case = make_case(tmp_path / "case", setup=None)
    shown = run_in_subprocess(case)
    assert shown.stdout.splitlines() == [
        f"Running inundra simulation in: {case}",
        "Device Querying...",
        "---General Information for device---",
        CPU_LINE,
        f"Creating: {case}/output",
        "? Directory created.",
        "Simulation completed.",
        "returned 0",
    ]


def test_trailing_slash_doubles_it_in_every_path(case):
    shown = run_in_subprocess(str(case) + "/")
    assert f"Creating: {case}//output" in shown.stdout.splitlines()
    assert (case / "output" / "h_final.asc").is_file()


def test_missing_case_folder(tmp_path):
    missing = tmp_path / "no-such-case"
    shown = run_in_subprocess(missing)
    assert shown.stdout.splitlines() == [f"Running inundra simulation in: {missing}"]
    assert shown.stderr.splitlines() == [
        f"raised RuntimeError: {missing}/config.json: No such file or directory: "
        "[json.exception.parse_error.101] parse error at line 1, column 1: "
        "attempting to parse an empty input; check that your input string or stream contains "
        "the expected JSON",
    ]
    assert not missing.exists()


@pytest.mark.parametrize(
    "config, num_steps",
    [
        ("{}", 100),
        ('{"num_steps": 250}', 250),
        ('{"num_steps": 12.9}', 12),
        ('{"num_steps": true}', 1),
        ('{"num_steps": -3}', -3),
        ('{"num_steps": 5} trailing text', 5),
        ('{"num_steps": 10, "num_steps": 20}', 20),
    ],
)
def test_num_steps_from_config(tmp_path, config, num_steps):
    case = make_case(tmp_path / "case", ncols=3, nrows=3, config=config)
    assert inundra.run(str(case)) == 0
    snapshots = {p.name for p in (case / "output").iterdir()} - {"h_final.asc"}
    expected = (
        {f"h_{500 * k}.asc" for k in range((num_steps - 1) // 50 + 1)} if num_steps > 0 else set()
    )
    assert snapshots == expected


@pytest.mark.parametrize(
    "config, ending",
    [
        (
            None,
            "attempting to parse an empty input; check that your input string or stream "
            "contains the expected JSON",
        ),
        (
            "",
            "attempting to parse an empty input; check that your input string or stream "
            "contains the expected JSON",
        ),
        ("[100]", "cannot use value() with array"),
        ("null", "cannot use value() with null"),
        ('{"num_steps": "200"}', "type must be number, but is string"),
        ('{"num_steps": 1e400}', "number overflow parsing '1e400'"),
        ("// comment\n{}", "syntax error while parsing value - invalid literal; last read: '/'"),
    ],
)
def test_bad_config_raises_runtime_error_naming_the_file(tmp_path, config, ending):
    case = make_case(tmp_path / "case", config="{}")
    if config is None:
        (case / "config.json").unlink()
    else:
        (case / "config.json").write_text(config)
    with pytest.raises(RuntimeError) as raised:
        inundra.run(str(case))
    reason = "No such file or directory: " if config is None else ""
    key = "num_steps: " if ending.startswith("type must be number") else ""  # the library's
    # text does not name the key, so the message does
    assert str(raised.value).startswith(f"{case}/config.json: {reason}{key}[json.exception.")
    assert str(raised.value).endswith(ending)
    assert not (case / "output").exists()


@pytest.mark.parametrize(
    "make_config",
    [
        lambda path: path.symlink_to("/dev/zero"),
        lambda path: path.write_text(" " * (1 << 20) + "{}"),
    ],
    ids=["link-to-dev-zero", "over-a-mebibyte"],
)
def test_a_config_json_without_end_is_refused_in_bounded_memory(tmp_path, make_config):
    # /dev/zero used to be read until memory ran out: MemoryError, naming no file.
    case = make_case(tmp_path / "case")
    (case / "output").mkdir()
    (case / "config.json").unlink()
    make_config(case / "config.json")
    code = (
        "import resource, sys, inundra\n"
        "if not int(sys.argv[2]):\n"
        "    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))\n" + RUN_SCRIPT
    )
    shown = run_python(code, case, int(SANITIZED))
    assert shown.stderr.splitlines() == [
        f"raised ValueError: {case}/config.json: larger than 1048576 bytes; is this a case "
        "configuration?"
    ]
    assert (case / "output").exists() and not list((case / "output").iterdir())


@pytest.mark.parametrize(
    "count, shown",
    [
        ("3e9", "3000000000.0"),
        ("4294967297", "4294967297"),
        ("3000000000", "3000000000"),
        ("-2147483649", "-2147483649"),
        ("4294967396", "4294967396"),
    ],
)
def test_step_count_beyond_32_bits_is_a_value_error(tmp_path, count, shown):
    # Integers used to keep their low 32 bits: 4294967297 ran one step and reported success.
    case = make_case(tmp_path / "case", config=f'{{"num_steps": {count}}}')
    with pytest.raises(ValueError) as raised:
        inundra.run(str(case))
    assert str(raised.value) == (
        f"{case}/config.json: num_steps {shown} is outside the range of a 32-bit integer"
    )


@pytest.mark.parametrize(
    "interval, snapshots",
    [
        (None, ["h_0"]),
        (7, ["h_0", "h_70", "h_140"]),
        (7.0, ["h_0", "h_70", "h_140"]),
        (1, [f"h_{10 * i}" for i in range(20)]),
        (0, []),
        (19, ["h_0", "h_190"]),
        (2**40, ["h_0"]),
        (2**64 - 1, ["h_0"]),
        (1e300, ["h_0"]),
    ],
    ids=["default", "7", "7.0", "1", "0", "19", "2^40", "2^64-1", "1e300"],
)
def test_snapshot_interval_from_config(tmp_path, interval, snapshots):
    config = {"num_steps": 20}
    if interval is not None:
        config["snapshot_interval"] = interval
    case = make_case(tmp_path / "case", config=config)
    assert inundra.run(str(case)) == 0
    names = sorted(p.name for p in (case / "output").iterdir())
    assert names == sorted(f"{name}.asc" for name in snapshots + ["h_final"])
    # The interval changes which snapshots are written, never the depths.
    *_, (_, final) = numpy_model.depths(5, 5, 20)
    numpy_model.save_grid(tmp_path / "expected.asc", final)
    expected = (tmp_path / "expected.asc").read_bytes()
    assert (case / "output" / "h_final.asc").read_bytes() == expected


@pytest.mark.parametrize(
    "value",
    [-1, 2.5, True, "7", None, [7], -0.5, -(2**63)],
    ids=[
        "negative",
        "fraction",
        "true",
        "string",
        "null",
        "list",
        "negative-fraction",
        "most-negative",
    ],
)
def test_a_snapshot_interval_that_is_not_a_whole_number_from_0_is_refused(tmp_path, value):
    case = make_case(tmp_path / "case", config={"num_steps": 20, "snapshot_interval": value})
    with pytest.raises(ValueError) as raised:
        inundra.run(str(case))
    assert str(raised.value) == (
        f"{case}/config.json: snapshot_interval must be a whole number of steps, 0 or more, not "
        + json.dumps(value).replace(", ", ",")
    )


@pytest.mark.parametrize(
    "ncols, nrows, seed_index", [(5, 5, 12), (10, 4, 22), (1, 1, 0), (4, 10, 25)]
)
def test_zero_steps_write_the_seeded_grid(tmp_path, ncols, nrows, seed_index):
    case = make_case(tmp_path / "case", ncols=ncols, nrows=nrows, config={"num_steps": 0})
    assert inundra.run(str(case)) == 0
    expected = [0.0] * (ncols * nrows)
    expected[seed_index] = 10.0
    assert inundra_tools.read_grid(case / "output" / "h_final.asc").ravel().tolist() == expected
    assert [p.name for p in (case / "output").iterdir()] == ["h_final.asc"]


def test_a_grid_at_rest_takes_no_more_steps_and_still_writes_every_snapshot(tmp_path):
    # One cell loses 4 x 0.01 of its depth a step until 12 x 2^-149, where the loss rounds
    # away: steps past that give the same grid, and 2^31 - 1 of them are not taken.
    config = {"num_steps": 2**31 - 1, "snapshot_interval": 2**30}
    case = make_case(tmp_path / "case", ncols=1, nrows=1, config=config)
    assert inundra.run(str(case)) == 0
    output = case / "output"
    names = ["h_0.asc", f"h_{10 * 2**30}.asc", "h_final.asc"]
    assert sorted(p.name for p in output.iterdir()) == sorted(names)
    assert inundra_tools.read_grid(output / "h_0.asc").tolist() == [[float(np.float32(9.6))]]
    header = (output / "h_0.asc").read_text().splitlines()[:-1]
    for name in names[1:]:
        assert (output / name).read_text().splitlines() == header + ["1.68156e-44 "]


@pytest.mark.parametrize(
    "dem_text, error, message",
    [
        (
            "ncols 4\nnrows -2\n",
            ValueError,
            r"dem\.asc: vector too long \(ncols 4 x nrows -2 is negative\)$",
        ),
        (
            "ncols -4\nnrows -2\n",
            ValueError,
            r"dem\.asc: negative grid dimensions \(ncols -4, nrows -2\)",
        ),
        ("ncols 65536\nnrows 65536\n", ValueError, r"dem\.asc: ncols x nrows = 4294967296 cells"),
        ("ncols 99999999999\nnrows 1\n", ValueError, r"dem\.asc: ncols is outside the range"),
        ("ncols 0\nnrows 5\n", ValueError, r"dem\.asc: the grid has no cells \(ncols 0, nrows 5\)"),
        ("", ValueError, r"dem\.asc: the grid has no cells \(ncols 0, nrows 0\)"),
        ("ncols x\nnrows 5\n", ValueError, r"dem\.asc: the grid has no cells"),
        (None, RuntimeError, r"cannot read grid file '.*dem\.asc': No such file or directory"),
    ],
)
def test_unusable_dem_raises_naming_the_file(tmp_path, dem_text, error, message):
    case = make_case(tmp_path / "case", dem_text=dem_text or "")
    if dem_text is None:
        (case / "dem.asc").unlink()
    with pytest.raises(error, match=message):
        inundra.run(str(case))


def test_truncated_dem_still_runs_with_missing_cells_zero(tmp_path):
    case = make_case(tmp_path / "case", dem_text="ncols 3\r\nnrows 3\r\n\r\n\r\n\r\n\r\n1 2 oops 4")
    assert inundra.run(str(case)) == 0


def test_output_that_is_a_file_stays_and_the_write_error_names_the_file(case, capfd):
    (case / "output").write_text("my notes")
    with pytest.raises(
        RuntimeError,
        match=r"cannot write grid file '.*/output/h_0\.asc': "
        r"Not a directory",
    ):
        inundra.run(str(case))
    assert "?? Directory already exists." in capfd.readouterr().out
    assert (case / "output").read_text() == "my notes"


def test_output_links_are_removed_as_links_and_their_targets_kept(tmp_path):
    case = make_case(tmp_path / "case")
    elsewhere = tmp_path / "elsewhere"
    (elsewhere / "inner").mkdir(parents=True)
    (elsewhere / "inner" / "precious.asc").write_text("keep")
    (case / "output").mkdir()
    (case / "output" / "to-folder").symlink_to(elsewhere)
    (case / "output" / "to-file").symlink_to(elsewhere / "inner" / "precious.asc")
    assert inundra.run(str(case)) == 0
    assert (elsewhere / "inner" / "precious.asc").read_text() == "keep"
    assert sorted(p.name for p in (case / "output").iterdir()) == ["h_0.asc", "h_final.asc"]

    (case / "output").rename(tmp_path / "old-output")
    (case / "output").symlink_to(elsewhere)
    assert inundra.run(str(case)) == 0
    assert not (case / "output").is_symlink() and (case / "output").is_dir()
    assert (elsewhere / "inner" / "precious.asc").read_text() == "keep"


def test_module_stays_usable_after_an_error(case):
    (case / "config.json").write_text("[1]")
    with pytest.raises(RuntimeError):
        inundra.run(str(case))
    (case / "config.json").write_text("{}")
    assert inundra.run(str(case)) == 0


@pytest.mark.parametrize(
    "breakage",
    [
        "config missing",
        "config typo",
        "config step count too large",
        "config output format",
        "config snapshot interval",
        "dem missing",
        "dem without cells",
        "dem negative",
    ],
)
def test_a_run_with_bad_inputs_leaves_the_last_results_alone(tmp_path, breakage):
    # The output folder used to be emptied before the inputs were read, so a typo in the
    # config or a missing DEM wiped the last good results and left nothing in their place.
    case = make_case(tmp_path / "case", ncols=7, nrows=6, config={"num_steps": 60})
    assert inundra.run(str(case)) == 0
    before = {p.name: p.read_bytes() for p in (case / "output").iterdir()}
    change = {
        "config missing": lambda: (case / "config.json").unlink(),
        "config typo": lambda: (case / "config.json").write_text('{"num_steps": 60,}'),
        "config step count too large": lambda: (case / "config.json").write_text(
            '{"num_steps": 4294967297}'
        ),
        "config output format": lambda: (case / "config.json").write_text(
            '{"num_steps": 60, "output_format": "tif"}'
        ),
        "config snapshot interval": lambda: (case / "config.json").write_text(
            '{"num_steps": 60, "snapshot_interval": -1}'
        ),
        "dem missing": lambda: (case / "dem.asc").unlink(),
        "dem without cells": lambda: (case / "dem.asc").write_text("ncols 0\nnrows 4\n"),
        "dem negative": lambda: (case / "dem.asc").write_text("ncols 3\nnrows -4\n"),
    }[breakage]
    change()
    shown = run_in_subprocess(case)
    assert shown.stdout.splitlines() == [f"Running inundra simulation in: {case}"]
    file_named = "config.json" if breakage.startswith("config") else "dem.asc"
    assert shown.stderr.startswith("raised ") and f"{case}/" in shown.stderr
    assert file_named in shown.stderr
    assert {p.name: p.read_bytes() for p in (case / "output").iterdir()} == before


def test_a_bad_value_nested_deep_is_quoted_in_a_few_characters(tmp_path):
    # 160 KB of brackets: quoting the value in the message used to overflow the stack (SIGSEGV).
    case = make_case(tmp_path / "case", config="{}")
    (case / "config.json").write_text('{"keep_georeference": ' + "[" * 80000 + "]" * 80000 + "}")
    shown = run_in_subprocess(case)
    assert shown.returncode == 3, (shown.returncode, shown.stderr[-300:])
    assert shown.stderr.splitlines() == [
        f"raised ValueError: {case}/config.json: keep_georeference must be true or false, not "
        + "[" * 80
        + "..."
    ]


@pytest.mark.parametrize(
    "config_bytes, ending",
    [
        (
            '{"num_steps": \u00e9t\u00e9}'.encode("latin-1"),
            "syntax error while parsing value - invalid literal; "
            r"""last read: '"num_steps": \xe9'""",
        ),
        (
            '{"num_steps": 5}'.encode("utf-16"),
            r"syntax error while parsing value - invalid literal; last read: '\xff'",
        ),
    ],
    ids=["latin-1", "utf-16"],
)
def test_error_texts_are_valid_utf8_and_name_the_file(tmp_path, config_bytes, ending):
    # The raw bytes the JSON reader quotes used to reach Python as UnicodeDecodeError.
    case = make_case(tmp_path / "case", config="{}")
    (case / "config.json").write_bytes(config_bytes)
    with pytest.raises(RuntimeError) as raised:
        inundra.run(str(case))
    assert str(raised.value).startswith(f"{case}/config.json: [json.exception.parse_error.101]")
    assert str(raised.value).endswith(ending)


def test_a_case_path_that_is_not_utf8_is_named_in_the_error(tmp_path):
    missing = os.fsencode(tmp_path) + b"/bad\xffname"
    with pytest.raises(RuntimeError) as raised:
        inundra.run(missing)
    assert str(raised.value).startswith(f"{tmp_path}/bad\\xffname/config.json: No such file")


def test_an_empty_work_dir_is_refused_before_anything_happens(capfd):
    # It would have made every path absolute: "/config.json", and "/output" to empty.
    with pytest.raises(ValueError, match="^work_dir must not be empty$"):
        inundra.run("")
    assert capfd.readouterr() == ("", "")


def test_unknown_keys_are_named_on_standard_error_and_the_run_goes_on(tmp_path):
    case = make_case(
        tmp_path / "case",
        ncols=3,
        nrows=3,
        config='{"num_step": 10, "keep_georefrence": true, "num_steps": 1}',
    )
    shown = run_in_subprocess(case)
    known = (
        "(known keys: num_steps, keep_georeference, output_format, snapshot_interval, "
        "flood_maps, gauges, gauge_interval)"
    )
    assert shown.stderr.splitlines() == [
        f'Warning: {case}/config.json: unknown key "keep_georefrence" is ignored {known}',
        f'Warning: {case}/config.json: unknown key "num_step" is ignored {known}',
    ]
    assert shown.stdout.splitlines() == cpu_transcript(case)
    assert sorted(p.name for p in (case / "output").iterdir()) == ["h_0.asc", "h_final.asc"]


def plant_driver(folder):
    """A stand-in for NVIDIA's driver: any library that loads, under the driver's file name."""
    maps = pathlib.Path("/proc/self/maps").read_text()
    libm = re.search(r"(/\S+/libm\.so\.6)$", maps, re.M).group(1)
    folder.mkdir()
    shutil.copy(libm, folder / "libcuda.so.1")
    return folder


# What a run says on standard error where NVIDIA's driver is installed and nothing uses it;
# standard output stays as everywhere.
DRIVER_LINES = {
    "cuda": "CUDA runtime: CUDA driver version is insufficient for CUDA runtime version "
    "(cudaErrorInsufficientDriver)",
    "cpu-only": "This inundra module was built without CUDA and has no device code, so NVIDIA's "
    "driver here goes unused (inundra.build_info() tells how the module was built).",
}


@pytest.mark.parametrize("driver", [False, True], ids=["no-driver", "planted-driver"])
@pytest.mark.parametrize("build", ["installed", "cpu-only"])
def test_a_driver_that_goes_unused_is_named_on_standard_error(tmp_path, build, driver):
    if build == "cpu-only" and not CPU_ONLY_DIR:
        pytest.skip("no CPU-only build given (scripts/test makes one)")
    env = dict(os.environ)
    if build == "cpu-only":
        env["PYTHONPATH"] = CPU_ONLY_DIR
    if driver:
        env["LD_LIBRARY_PATH"] = str(plant_driver(tmp_path / "driver"))
    case = make_case(tmp_path / "case")
    code = (
        "import inundra, sys; print(inundra.build_info()['cuda']); "
        "sys.exit(inundra.run(sys.argv[1]))"
    )
    shown = run_python(code, case, env=env)
    assert shown.returncode == 0, shown.stderr
    has_device_code = shown.stdout.splitlines()[0] == "True"
    assert has_device_code == (build == "installed" and inundra.build_info()["cuda"])
    assert shown.stdout.splitlines()[1:3] == [f"Running inundra simulation in: {case}", CPU_LINE]
    expected = DRIVER_LINES["cuda" if has_device_code else "cpu-only"] + "\n" if driver else ""
    assert shown.stderr == expected


@pytest.mark.skipif(
    os.geteuid() != 0 or shutil.which("setpriv") is None,
    reason="needs root and setpriv to drop the capability that ignores modes",
)
def test_a_case_folder_that_cannot_be_written_says_why(tmp_path):
    # It printed "? Failed to create directory." and then failed on h_0.asc with "No such
    # file or directory", which hid the cause.
    case = make_case(tmp_path / "case")
    case.chmod(0o555)
    try:
        shown = subprocess.run(
            [
                "setpriv",
                "--inh-caps=-all",
                "--bounding-set=-dac_override,-fowner",
                sys.executable,
                "-c",
                RUN_SCRIPT,
                str(case),
            ],
            capture_output=True,
            text=True,
            timeout=60,
            stdin=subprocess.DEVNULL,
        )
    finally:
        case.chmod(0o755)
    assert shown.stdout.splitlines()[-1] == f"Creating: {case}/output"
    assert shown.stderr.splitlines() == [
        "? Failed to create directory.",
        f"Cannot create {case}/output: Permission denied",
        f"raised RuntimeError: cannot write grid file '{case}/output/h_0.asc': Permission denied",
    ]
