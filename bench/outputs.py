"""What the benchmarks check before they report a time: two runs wrote the same files."""

import pathlib


def same_files(folder, other):
    """The names in both folders, and whether every file is equal byte for byte."""
    folder, other = pathlib.Path(folder), pathlib.Path(other)
    names = sorted(p.name for p in folder.iterdir())
    same = names == sorted(p.name for p in other.iterdir()) and all(
        (folder / n).read_bytes() == (other / n).read_bytes() for n in names
    )
    return names, same
