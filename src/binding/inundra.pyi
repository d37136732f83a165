# Types of the compiled module. Installed as the stub-only package inundra-stubs
# (__init__.pyi): mypy does not look at a lone inundra.pyi in site-packages.

__version__: str

def run(work_dir: str | bytes | bytearray, /) -> int:
    """Runs the case in work_dir: reads config.json and dem.asc, writes output/h_*.asc.

    Returns 0. A str is taken as UTF-8, bytes and bytearray as they are; os.PathLike is
    refused with TypeError. Bad input raises an exception naming the file and the problem.
    """
    ...
