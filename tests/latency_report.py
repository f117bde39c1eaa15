#!/usr/bin/python3
"""Latency report: the whole-process cost of the capture hook against the least the same work can cost,
measured with pairbench (tests/perf/pairbench.c): the hook and its floor run in turn, A B then B A, each with
the same standard input, and the report gives each side's median and the median of the pairwise ratios, so a
machine whose speed drifts weighs on both sides alike.
  worst      opencode tool.execute.after, a 2 MiB patch   vs copy-floor: the payload and the eight files
             payload naming nine 1 MiB files in a          through one 1 MiB buffer into a new file,
             repository (eight read, the ninth over the    fsync, rename                     (goal <= 2x)
             8 MiB budget)
  typical    claude-code PostToolUse Read, 5 KB, in a     vs durable-write: the payload alone to a new
             repository, run mode on                       file, fsync, rename               (goal <= 1.3x)
  gated-off  the same payload, no marker                  vs noop: a static program that returns 0
                                                                                              (goal <= 1.1x)
  100k refs  a capture in a repository whose branch is    vs `git rev-parse HEAD` there     (goal <= 0.5x)
             one of 100,001 packed references
then the worst case's peak resident memory and page faults (goal <= 16 MiB), and what its entry holds.
The Windows build runs under Wine with floors built by mingw-w64; its figures show Wine's start-up more than
the hook and get no verdict. Not part of the test command: run it on a quiet machine.
usage: tests/latency_report.py [--runs N] [--native-only] [--goals]
  --runs N: pairs per case natively (default 400; the worst case a quarter, Wine a tenth)
  --goals: exit status 1 when a native goal is not met
"""

import json
import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import SOURCE_DIR, git, json_text  # noqa: E402

PERF = Path(__file__).resolve().parent / "perf"
FLOORS = ("noop", "durable-write", "copy-floor")
PAIRBENCH_LINE = re.compile(r"A median ([\d.]+) ms, B median ([\d.]+) ms, ratio of medians [\d.]+, "
                            r"median of pair ratios ([\d.]+)")
PEAK_GOAL_KIB = 16 * 1024


def die(text: str) -> None:
    print(f"latency-report: {text}", file=sys.stderr)
    sys.exit(1)


def sh(*args, **kw):
    return subprocess.run(args, check=True, **kw)


def ensure_built(configs: list[str]) -> None:
    sh(str(SOURCE_DIR / "scripts/ensure-packages"), "cmake", "ninja-build", "g++", "git", "time")
    if "windows" in configs:
        sh(str(SOURCE_DIR / "scripts/ensure-packages"), "g++-mingw-w64-x86-64-posix", "wine", "wine64")
    for config in configs:
        b = SOURCE_DIR / "build" / config
        exe = ".exe" if config == "windows" else ""
        if (b / f"velmorw{exe}").is_file() and (b / f"velmor-spool{exe}").is_file():
            continue
        extra = [f"-DCMAKE_TOOLCHAIN_FILE={SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake"] if config == "windows" else []
        sh("cmake", "-S", str(SOURCE_DIR), "-B", str(b), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", *extra,
           stdout=subprocess.DEVNULL)
        sh("cmake", "--build", str(b), "--target", "velmorw", "velmor-spool")


def build_tools(work: Path, wine: bool) -> None:
    """The floors static, so none pays for a dynamic loader; pairbench as it comes."""
    sh("gcc", "-O2", "-o", str(work / "pairbench"), str(PERF / "pairbench.c"))
    for floor in FLOORS:
        sh("gcc", "-O2", "-static", "-o", str(work / floor), str(PERF / f"{floor}.c"))
        if wine:
            sh("x86_64-w64-mingw32-gcc", "-O2", "-static", "-include", str(PERF / "mingw-compat.h"),
               "-o", str(work / f"{floor}.exe"), str(PERF / f"{floor}.c"))


def make_repos(work: Path) -> tuple[Path, Path]:
    def git_quiet(*args):
        git("-c", "user.name=bench", "-c", "user.email=bench@example.invalid", *args)

    # A plain repository with the source file the typical payload reads, and nine 1 MiB files.
    repo = work / "repo"
    (repo / "src").mkdir(parents=True)
    (repo / "data").mkdir()
    (repo / "src/parser.cpp").write_text("".join(
        f'int step{i:02d}(int value) {{ return value * {i} + offset(value, "step {i:02d}"); }}\n' for i in range(60)))
    for i in range(1, 10):
        rows = "".join(f"row {i:02d}-{n:07d}: the quick brown fox jumps over\n" for n in range(24000)).encode()
        (repo / f"data/table{i}.txt").write_bytes(rows[:1048576])
    git_quiet("init", str(repo))
    git_quiet("-C", str(repo), "add", "-A")
    git_quiet("-C", str(repo), "commit", "-m", "parser steps and tables")

    # A repository whose branch lives only in a sorted packed-refs file of 100,001 references.
    big = work / "big"
    git_quiet("init", str(big))
    git_quiet("-C", str(big), "commit", "--allow-empty", "-m", "root")
    sha = git("-C", str(big), "rev-parse", "HEAD")
    refs = (["refs/heads/main"] + [f"refs/heads/topic/{i:06d}" for i in range(60000)]
            + [f"refs/tags/build-{i:06d}" for i in range(40000)])
    (big / ".git/packed-refs").write_text("# pack-refs with: peeled fully-peeled sorted \n"
                                          + "".join(f"{sha} {r}\n" for r in sorted(refs)))
    git("-C", str(big), "symbolic-ref", "HEAD", "refs/heads/topic/031415")
    (big / ".git/refs/heads/main").unlink(missing_ok=True)
    if any(p.is_file() for p in (big / ".git/refs").rglob("*")):
        die("loose references left")
    if git("-C", str(big), "rev-parse", "HEAD") != sha:
        die("git does not resolve HEAD")
    if len(git("-C", str(big), "for-each-ref").splitlines()) != len(refs):
        die(f"not {len(refs)} references")
    return repo, big


def payloads(d: Path, at: str, repo: Path, big: Path) -> None:
    """Payloads name paths the way the build under test sees them (at: "" or "Z:")."""
    d.mkdir(parents=True)
    source = (repo / "src/parser.cpp").read_text()
    typical = (
        '{"session_id":"7d3c9a51-2f64-4c1e-9b0a-5e8f1d2c3b4a","transcript_path":"/home/dev/.claude/projects/repo/7d3c9a51-2f64-4c1e-9b0a-5e8f1d2c3b4a.jsonl",'
        f'"cwd":"{at}{repo}","permission_mode":"default","hook_event_name":"PostToolUse","tool_name":"Read",'
        f'"tool_input":{{"file_path":"{at}{repo}/src/parser.cpp"}},'
        f'"tool_response":{{"type":"text","file":{{"filePath":"{at}{repo}/src/parser.cpp","content":"{json_text(source)}",'
        f'"numLines":60,"startLine":1,"totalLines":60}}}}}}\n')
    (d / "typical").write_text(typical)
    # The same call made in the repository of many references, so that only its facts are read.
    (d / "typical-big").write_text(typical.replace(f"{at}{repo}", f"{at}{big}"))
    patch = "".join(f"*** Update File: {at}{repo}/data/table{i}.txt\\n@@\\n-row\\n+row\\n" for i in range(1, 10))
    # The largest payload the hook takes (2 MiB, an opencode patch call with its tool output) naming nine
    # 1 MiB files: the worst a capture can be asked to do.
    front = ('{"payload":{"tool":"patch","status":"completed","input":{"patchText":"*** Begin Patch\\n'
             + patch + '*** End Patch\\n"},"output":"').encode()
    back = b'"}}'
    worst = front + b"x" * (2097152 - len(front) - len(back)) + back
    if len(worst) != 2097152:
        die("worst payload is not 2 MiB")
    (d / "worst").write_bytes(worst)


@dataclass
class Case:
    name: str
    goal: float
    cwd: Path
    home: str
    payload: Path
    hook: list[str]
    floor: list[str]
    runs: int


class Report:
    def __init__(self, work: Path, pairbench: Path):
        self.work = work
        self.pairbench = pairbench
        self.missed = False

    def measure(self, config: str, case: Case, clear: list[Path]) -> None:
        env = dict(os.environ, VELMOR_HOME=case.home)
        r = subprocess.run([str(self.pairbench), str(case.runs), str(case.payload), *case.hook, "--vs", *case.floor],
                           cwd=case.cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        for d in clear:
            empty(d)
        m = PAIRBENCH_LINE.search(r.stdout)
        if r.returncode != 0 or not m:
            print(f"{config:<8} {case.name:<10} failed: {r.stderr.strip() or r.stdout.strip()}", flush=True)
            self.missed = True
            return
        hook_ms, floor_ms, ratio = (float(g) for g in m.groups())
        verdict = "-"
        if config == "native":
            met = ratio <= case.goal
            verdict = f"{'met' if met else 'NOT MET'} (goal <= {case.goal}x)"
            self.missed |= not met
        print(f"{config:<8} {case.name:<10} {case.runs:>5} {hook_ms:10.3f} ms {floor_ms:10.3f} ms {ratio:8.3f}   {verdict}",
              flush=True)


def main(argv: list[str]) -> int:
    runs = 400
    configs = ["native", "windows"]
    goals = False
    args = iter(argv)
    for arg in args:
        if arg == "--runs":
            runs = int(next(args, "0"))
        elif arg == "--native-only":
            configs = ["native"]
        elif arg == "--goals":
            goals = True
        else:
            runs = 0
    if runs < 4:
        print(f"usage: {sys.argv[0]} [--runs N] [--native-only] [--goals]", file=sys.stderr)
        return 2
    ensure_built(configs)
    wine = "windows" in configs
    os.environ.update(harness.wine_environment(SOURCE_DIR / "build/windows"))
    os.environ.pop("WINEARCH", None)  # the prefix the tests made decides
    work = harness.make_work()
    try:
        return report(work, runs, configs, goals)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        # The Wine server started here would otherwise stay and take CPU from later measurements.
        if wine:
            subprocess.run(["wineserver", "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def report(work: Path, runs: int, configs: list[str], goals: bool) -> int:
    wine = "windows" in configs
    build_tools(work, wine)
    repo, big = make_repos(work)
    payloads(work / "native", "", repo, big)
    payloads(work / "windows", "Z:", repo, big)
    # Homes: off has no markers (gated off), on has the run-mode marker. The floors write beside the spool,
    # on the same file system, never into it.
    (work / "home-off/run").mkdir(parents=True)
    (work / "home-on/run").mkdir(parents=True)
    (work / "home-on/run/run-mode").touch()
    spool = work / "home-on/run/spool"
    spool.mkdir(mode=0o700)
    sink = work / "sink"
    sink.mkdir()
    tables = [repo / f"data/table{i}.txt" for i in range(1, 9)]

    load = " ".join(Path("/proc/loadavg").read_text().split()[:3])
    print(f"typical payload {(work / 'native/typical').stat().st_size} bytes; {git('--version')}; "
          f"{subprocess.run(['wine', '--version'], capture_output=True, text=True).stdout.strip() if wine else 'no wine'}; "
          f"load average {load}")
    print(f"{'build':<8} {'case':<10} {'pairs':>5} {'hook median':>13} {'floor median':>13} {'ratio':>8}   "
          "(median of pair ratios)", flush=True)
    rep = Report(work, work / "pairbench")
    git_exe = shutil.which("git")
    for config in configs:
        if config == "native":
            hook = [str(SOURCE_DIR / "build/native/velmorw"), "hooks", "capture"]
            tool = {f: [str(work / f)] for f in FLOORS}
            at, scale = "", 1
        else:
            wine_exe = shutil.which("wine")
            hook = [wine_exe, str(SOURCE_DIR / "build/windows/velmorw.exe"), "hooks", "capture"]
            tool = {f: [wine_exe, str(work / f"{f}.exe")] for f in FLOORS}
            # Every Wine process pays a large start-up: fewer pairs say as much.
            at, scale = "Z:", 10
            subprocess.run(["wineserver", "-p"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        d = work / config
        home_on, home_off = f"{at}{work / 'home-on'}", f"{at}{work / 'home-off'}"
        sink_arg = f"{at}{sink}"
        cases = [
            Case("worst", 2.0, repo, home_on, d / "worst", hook + ["opencode", "tool.execute.after"],
                 tool["copy-floor"] + [sink_arg] + [f"{at}{t}" for t in tables], max(2, runs // 4 // scale)),
            Case("typical", 1.3, repo, home_on, d / "typical", hook + ["claude-code", "PostToolUse"],
                 tool["durable-write"] + [sink_arg], max(2, runs // scale)),
            Case("gated-off", 1.1, repo, home_off, d / "typical", hook + ["claude-code", "PostToolUse"],
                 tool["noop"], max(2, runs // scale)),
            Case("100k refs", 0.5, big, home_on, d / "typical-big", hook + ["claude-code", "PostToolUse"],
                 [git_exe, "rev-parse", "HEAD"], max(2, runs // scale)),
        ]
        for case in cases:
            rep.measure(config, case, [spool, sink])

    peak_kib, faults = worst_peak(work, repo, spool)
    met = peak_kib <= PEAK_GOAL_KIB
    rep.missed |= not met
    print(f"\nworst case, native, highest of 5 runs: peak resident memory {peak_kib / 1024:.1f} MiB ({peak_kib} KiB), "
          f"{faults} page faults   {'met' if met else 'NOT MET'} (goal <= 16 MiB)")
    print(check_entry(work, repo, spool))
    return 1 if goals and rep.missed else 0


def worst_peak(work: Path, repo: Path, spool: Path) -> tuple[int, int]:
    on = dict(os.environ, VELMOR_HOME=str(work / "home-on"))
    peak = faults = 0
    for _ in range(5):
        with open(work / "native/worst", "rb") as stdin:
            r = subprocess.run(["/usr/bin/time", "-f", "%M %R", str(SOURCE_DIR / "build/native/velmorw"), "hooks",
                                "capture", "opencode", "tool.execute.after"],
                               cwd=repo, env=on, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               text=True)
        kib, minor = (int(x) for x in r.stderr.strip().splitlines()[-1].split())
        peak, faults = max(peak, kib), max(faults, minor)
    empty(spool)
    return peak, faults


def check_entry(work: Path, repo: Path, spool: Path) -> str:
    """The captures must have done their work: one more worst case, checked with the inspector."""
    on = dict(os.environ, VELMOR_HOME=str(work / "home-on"))
    with open(work / "native/worst", "rb") as stdin:
        subprocess.run([str(SOURCE_DIR / "build/native/velmorw"), "hooks", "capture", "opencode",
                        "tool.execute.after"], cwd=repo, env=on, stdin=stdin)
    entry = next(spool.rglob("*.ev"))
    shown = subprocess.run([str(SOURCE_DIR / "build/native/velmor-spool"), str(entry)], capture_output=True)
    if shown.returncode != 0:
        die(f"the worst case's entry does not verify: {shown.stderr.decode(errors='replace').strip()}")
    line = shown.stdout.split(b"\n", 1)[0]
    read_n = len(list(harness.members(json.loads(line), "len")))
    over = line.count(b'"aggregate_budget_exceeded"')
    return f"worst case entry: {entry.stat().st_size} bytes, verified; {read_n} files read, {over} over the budget"


def empty(d: Path) -> None:
    for p in d.iterdir():
        if p.is_dir():
            shutil.rmtree(p)
        else:
            p.unlink()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
