"""The small faces of the `inundra` command: --version, `info`, and `case new`."""

from __future__ import annotations

import argparse
import json
import sys
from collections.abc import Sequence
from typing import Any

from .terminal_text import terminal_safe

CASE_HELP = (
    "case new FOLDER --dem DEM [--KEY VALUE ...]: make a case folder (dem.asc, dem.prj, "
    "config.json) from any single-band raster GDAL opens, with config.json's keys given as "
    "--num_steps 500 and the like (needs the gis extra: pip install 'inundra[gis]')"
)
MODULE_MISSING = (
    "inundra info: the inundra module is not installed in {python} (pip install inundra)"
)


def package_version() -> str:
    """The installed distribution's name and version, as `inundra --version` prints them.

    Returns
    -------
    str
        ``"inundra 0.1.0"``; read from the package's metadata, so that it needs neither the
        module nor NumPy.
    """
    from importlib import metadata

    try:
        return f"inundra {metadata.version('inundra')}"
    except metadata.PackageNotFoundError:
        return "inundra (version unknown: inundra_tools is not installed as a package)"


def show_info() -> int:
    """Prints the installed module's version, file and build_info(), one line each; without
    the module, one line saying so on standard error. Returns the exit status."""
    try:
        import inundra
    except ImportError:
        print(terminal_safe(MODULE_MISSING.format(python=sys.executable), True), file=sys.stderr)
        return 1
    print(terminal_safe(f"inundra {inundra.__version__} ({inundra.__file__})", True))
    for key, value in inundra.build_info().items():
        shown = ", ".join(map(str, value)) if isinstance(value, list) else value
        print(terminal_safe(f"{key}: {shown}", True))
    return 0


def case_parser(prog: str) -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog=prog, description=CASE_HELP)
    chosen = parser.add_subparsers(dest="action", required=True, metavar="ACTION")
    new = chosen.add_parser(
        "new",
        help="make a case folder from a raster",
        description=CASE_HELP,
        usage="%(prog)s FOLDER --dem DEM [--device N] [--KEY VALUE ...]",
    )
    new.add_argument("folder", metavar="FOLDER", help="the case folder to make")
    new.add_argument("--dem", required=True, metavar="DEM", help="the raster to make dem.asc of")
    new.add_argument(
        "--device",
        type=int,
        default=0,
        metavar="N",
        help="the CUDA device the set-up file names (default 0; the CPU runs without one)",
    )
    return parser


def config_value(text: str) -> Any:
    """A --KEY VALUE's value: JSON where it reads as JSON (500, 2.5, true), else the text."""
    try:
        return json.loads(text)
    except ValueError:
        return text


def split_settings(argv: Sequence[str]) -> tuple[list[str], dict[str, Any]]:
    """The arguments `case new` itself reads, and the --KEY VALUE pairs of config.json."""
    own: list[str] = []
    settings: dict[str, Any] = {}
    own_options = {"--dem", "--device", "-h", "--help"}
    words = list(argv)
    while words:
        word = words.pop(0)
        name = word.split("=", 1)[0]
        if not word.startswith("--") or name in own_options:
            own.append(word)
            if name in ("--dem", "--device") and "=" not in word and words:
                own.append(words.pop(0))
            continue
        key = name[2:].replace("-", "_")
        if "=" in word:
            settings[key] = config_value(word.split("=", 1)[1])
        elif words:
            settings[key] = config_value(words.pop(0))
        else:
            own.append(word)  # a key without a value: argparse says so
    return own, settings


def case_command(argv: Sequence[str], prog: str) -> int:
    """`inundra case new FOLDER --dem DEM [--KEY VALUE ...]`; returns the exit status."""
    own, settings = split_settings(argv)
    parser = case_parser(prog)
    args = parser.parse_args(own)
    from .raster_case import make_case

    try:
        folder = make_case(args.folder, args.dem, device=args.device, **settings)
    except (ValueError, OSError, ImportError) as error:
        print(f"{prog} new: {error}", file=sys.stderr)
        return 1
    print(
        f"made {folder}: dem.asc, config.json{', dem.prj' if (folder / 'dem.prj').exists() else ''}"
    )
    return 0
