# Types of the compiled module. Installed as the stub-only package inundra-stubs
# (__init__.pyi): mypy does not look at a lone inundra.pyi in site-packages.

from typing import TypedDict

__version__: str

def run(work_dir: str | bytes | bytearray, /) -> int:
    """Runs the case in work_dir: reads config.json and dem.asc, writes output/h_*.asc.

    Returns 0. A str is taken as UTF-8, bytes and bytearray as they are; os.PathLike, and a
    str without UTF-8 (a name os.listdir() gives with lone surrogates: pass os.fsencode(path)),
    are refused with TypeError. Bad input raises an exception naming the file and the problem.
    """
    ...

class _BuildInfo(TypedDict):
    cuda: bool
    cuda_architectures: list[str]
    cuda_toolkit: str | None

def build_info() -> _BuildInfo:
    """How the module was built: whether it carries CUDA device code, for which architectures
    (CMake's names: "52-real" machine code, "52-virtual" PTX), and the CUDA toolkit's version.
    """
    ...
