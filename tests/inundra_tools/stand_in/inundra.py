"""A stand-in for the inundra module in the runners' tests: its run(case) does what the case's
behaviour.json says (ignore signals, write to the console, wait, return, raise, exit, die by a
signal, record environment variables), so that the tests control how long a case takes and how
it ends.

Put its folder first on PYTHONPATH of the runner; the case processes inherit it.
"""

import json
import os
import signal
import time


def run(work_dir):
    case = os.fsencode(work_dir)
    with open(os.path.join(case, b"behaviour.json")) as behaviour_file:
        behaviour = json.load(behaviour_file)
    for name in behaviour.get("ignore", []):
        signal.signal(getattr(signal, name), signal.SIG_IGN)
    with open(os.path.join(case, b"environment.json"), "w") as environment:
        json.dump(
            {name: os.environ.get(name) for name in behaviour.get("environment", [])}, environment
        )
    with open(os.path.join(case, b"started"), "w") as started:
        started.write(f"{os.getpid()} {os.getppid()}\n")
    for fd, text in behaviour.get("say", []):
        os.write(fd, text.encode())
    time.sleep(behaviour.get("sleep", 0))
    end = behaviour.get("end", {"return": 0})
    if "raise" in end:
        raise ValueError(end["raise"])
    if "exit" in end:
        os._exit(end["exit"])
    if "signal" in end:
        os.kill(os.getpid(), getattr(signal, end["signal"]))
        time.sleep(10)
    return end["return"]
