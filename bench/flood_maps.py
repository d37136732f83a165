"""A run with flood maps, and one with gauges, against the same run without: the extra time
of recording every step. Each run's h_final must equal the plain run's. Prints two Markdown
table rows. The runs take turns, so that a load that comes and goes falls on each alike; each
figure is the best of its runs."""

import json
import pathlib
import shutil
import sys
import tempfile
import time

import inundra

ROUNDS = 7
GAUGES = [
    {"name": "centre", "row": 0.5, "col": 0.5},
    {"name": "near", "row": 0.45, "col": 0.55},
    {"name": "corner", "row": 0.0, "col": 0.0},
]


def make_case(folder, size, steps, extra):
    folder.mkdir(parents=True)
    (folder / "config.json").write_text(
        json.dumps({"num_steps": steps, "snapshot_interval": 0, **extra})
    )
    with open(folder / "dem.asc", "w") as dem:
        dem.write(f"ncols {size}\nnrows {size}\nxllcorner 0\nyllcorner 0\ncellsize 1.0\n")
        row = " ".join(["1.5"] * size) + "\n"
        dem.writelines(row for _ in range(size))
    (folder / "\u8f93\u5165").mkdir()
    (folder / "\u8f93\u5165" / "device_setup.dat").write_text("0\n")


def timed(case):
    start = time.perf_counter()
    inundra.run(str(case))
    return time.perf_counter() - start


def main():
    size = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    steps = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    gauges = [
        {"name": g["name"], "row": int(g["row"] * (size - 1)), "col": int(g["col"] * (size - 1))}
        for g in GAUGES
    ]
    kinds = {
        "plain": {},
        "maps": {"flood_maps": {"threshold_m": 0.0001}},
        "gauges": {"gauges": gauges},
    }
    root = pathlib.Path(tempfile.mkdtemp(prefix="inundra-bench-"))
    try:
        seconds, finals = dict.fromkeys(kinds, float("inf")), {}
        for kind, extra in kinds.items():
            make_case(root / kind, size, steps, extra)
        for _ in range(ROUNDS):
            for kind in kinds:
                seconds[kind] = min(seconds[kind], timed(root / kind))
        for kind in kinds:
            finals[kind] = (root / kind / "output" / "h_final.asc").read_bytes()
        same = finals["maps"] == finals["plain"] == finals["gauges"]
        for kind, goal in (("maps", "<= 1.3"), ("gauges", "<= 1.05")):
            print(
                f"| {size}x{size}, {steps} steps, no snapshots, with {kind}"
                f"{'' if same else ' (FINAL GRIDS DIFFER)'} | {seconds[kind]:.2f} s | "
                f"{seconds['plain']:.2f} s (without) | {seconds[kind] / seconds['plain']:.2f} | "
                f"{goal} |"
            )
        return 0 if same else 1
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    sys.exit(main())
