#!/usr/bin/python3
"""Bounded-work report: the whole capture of each of the costliest payloads within the limits (see
shapes.py), natively, as the median wall time, the highest peak resident memory and the median count
of page faults over its runs, and whether every run ended in an entry. The goal is each under 100 ms and 32 MiB on this machine kind, so
that the 1 s watchdog never decides. Not part of the test command: run it on a quiet machine.
The wall time includes /usr/bin/time's own start, about a millisecond. Page faults do not depend on how
busy the machine is: on a virtual machine each first touch of a page costs about 10 us.
usage: tests/bounded_report.py [--runs N]
"""

import os
import shutil
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
import shapes  # noqa: E402


def run_once(velmorw: Path, shape: shapes.Shape, home: Path, sent: Path) -> tuple[float, int, int, bool]:
    """Wall seconds, peak resident KiB, minor page faults, and whether the capture left exactly one entry."""
    spool = home / "run/spool"
    for f in spool.iterdir():
        f.unlink()
    env = dict(os.environ, VELMOR_HOME=str(home))
    rss = home / "rss"
    # /usr/bin/time reports the peak of the hook alone; the spawning interpreter's memory would count
    # in the hook's own figure until it replaced itself.
    argv = ["/usr/bin/time", "-f", "%M %R", "-o", str(rss), str(velmorw), "hooks", "capture", shape.tool, shape.event]
    with open(sent, "rb") as stdin:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env, file_actions=[(os.POSIX_SPAWN_DUP2, stdin.fileno(), 0),
                                                              (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
        _, status = os.waitpid(pid, 0)
        wall = time.perf_counter() - start
    names = [f.name for f in spool.iterdir()]
    entry = os.waitstatus_to_exitcode(status) == 0 and len(names) == 1 and names[0].endswith(".ev")
    peak, faults = rss.read_text().split()[-2:]
    return wall, int(peak), int(faults), entry


def main(argv: list[str]) -> int:
    runs = int(argv[argv.index("--runs") + 1]) if "--runs" in argv else 20
    build = harness.Build.from_environment()
    if build.wine:
        print("bounded-report: native build only", file=sys.stderr)
        return 2
    work = harness.make_work("velmor-bounded-")
    try:
        print(f"{'shape':40} {'median ms':>10} {'peak MiB':>9} {'faults':>7}  entries")
        for name, make in shapes.SHAPES.items():
            root = work / name
            root.mkdir()
            shape = make(root)
            home = root / "home"
            (home / "run/spool").mkdir(parents=True, mode=0o700)
            (home / "run/run-mode").touch()
            sent = root / "sent"
            sent.write_bytes(shape.payload)
            old = os.getcwd()
            os.chdir(shape.cwd)
            try:
                results = [run_once(build.velmorw, shape, home, sent) for _ in range(runs)]
            finally:
                os.chdir(old)
            walls = [w for w, _, _, _ in results]
            peak = max(m for _, m, _, _ in results) / 1024
            faults = statistics.median(f for _, _, f, _ in results)
            ok = sum(1 for _, _, _, e in results if e)
            print(f"{name:40} {statistics.median(walls) * 1000:10.1f} {peak:9.1f} {faults:7.0f}  {ok}/{runs}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
