"""A case's config.json read as the module reads it (src/run/case_config.cpp): the same texts
accepted, the same refused, the same values taken. The JSON is read by module_json.py, each key
by the rules of config_check.py, which `inundra check` reports from."""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any

from .checked_reads import GridFileError, read_limited
from .config_check import MOST_CONFIG_BYTES, check_config
from .module_json import JsonRefused, parse_json_value

DEFAULT_NUM_STEPS = 100
DEFAULT_SNAPSHOT_INTERVAL = 50
LONGEST_SNAPSHOT_INTERVAL = 1 << 31  # every longer interval gives the same snapshots


@dataclass(frozen=True)
class CaseConfig:
    """What a run takes from config.json."""

    num_steps: int = DEFAULT_NUM_STEPS
    keep_georeference: bool = False
    output_format: str = "asc"
    snapshot_interval: int = DEFAULT_SNAPSHOT_INTERVAL
    model: str = "diffusion"
    duration_s: Any = None  # the inertial model's, as given (timed_output.py checks it)


def read_case_config(case: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> CaseConfig:
    """The config.json of `case`; GridFileError naming the file for what the module refuses
    (and for a file that is no regular file, or larger than the module reads)."""
    path = os.path.join(os.fsdecode(case), "config.json")
    try:
        data = read_limited(path, MOST_CONFIG_BYTES, "a case configuration")
    except FileNotFoundError as error:
        raise GridFileError(f"{path}: {error.strerror}") from None
    return parse_case_config(data, path)


def parse_case_config(data: bytes, name: str) -> CaseConfig:
    """The values a run takes from config.json's bytes; GridFileError with the first error
    `inundra check` finds in them, where the module refuses them."""
    try:
        document = parse_json_value(data)
    except JsonRefused as refused:
        raise GridFileError(f"{name}: {refused}") from None
    errors = [problem for problem in check_config(document, name) if problem.severity == "error"]
    if errors:
        raise GridFileError(f"{name}: {errors[0].message}")
    return config_from(document)


def config_from(document: dict[str, Any]) -> CaseConfig:
    """The values of a config that check_config finds no error in; a boolean num_steps counts
    as 0 or 1 step and a fraction is cut toward zero, as the JSON library converts them."""
    interval = document.get("snapshot_interval", DEFAULT_SNAPSHOT_INTERVAL)
    return CaseConfig(
        num_steps=int(document.get("num_steps", DEFAULT_NUM_STEPS)),
        keep_georeference=document.get("keep_georeference", False),
        output_format=document.get("output_format", "asc"),
        snapshot_interval=int(min(interval, LONGEST_SNAPSHOT_INTERVAL)),
        model=document.get("model", "diffusion"),
        duration_s=document.get("duration_s"),
    )
