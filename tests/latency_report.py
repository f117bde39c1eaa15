#!/usr/bin/python3
"""Latency report: whole-process cost of the capture hook in both builds, each command side by side with
hyperfine against a floor built here, all in one run:
  gated-off       a call with no markers             vs a static do-nothing program      (bar 1.2x)
  typical         claude-code PostToolUse, 5 KB,     vs a static program that writes the payload
                  run-mode, plain repository            durably (temp file, fsync, rename) (bar 1.5x)
  100k refs       a capture that reads no file, in   vs `git rev-parse HEAD` there       (bar: less)
                  a repository whose branch lives only in a sorted packed-refs of 100,000 references
  worst disk      a 2 MiB payload (opencode patch     vs a static program that writes the same
                  call) over nine 1 MiB files: eight    10 MiB (payload and eight files) durably
                  read, the ninth over the 8 MiB budget (bar 3x); peak resident memory (bar 32 MiB)
The Windows build runs under Wine, floors included (built with mingw-w64), so its figures show Wine's
start-up more than the hook; `git rev-parse HEAD` is the native git in both. Bars are judged on the
native build's medians only. Timings are noisy on a shared machine: run on a quiet one.
usage: tests/latency_report.py [--quick] [--native-only] [--bars]
  --bars: exit status 1 when a native bar fails.
"""

import json
import math
import os
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import SOURCE_DIR, git, json_text  # noqa: E402

NOOP_C = "int main(void) { return 0; }\n"
FLOOR_C = r"""/* Reads standard input, writes it to a new temporary file in DIR, flushes it to disk and renames it
   into place: the least a durable atomic write can do. */
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#define fsync _commit
#define O_CLOEXEC 0
#define OPEN_FLAGS O_BINARY
#else
#define OPEN_FLAGS 0
#endif

static char buf[12 << 20];

int main(int argc, char **argv) {
  if (argc != 2) return 2;
#ifdef _WIN32
  _setmode(0, O_BINARY);
#endif
  size_t n = 0;
  long r;
  while (n < sizeof buf && (r = read(0, buf + n, sizeof buf - n)) > 0) n += (size_t)r;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  char tmp[4096], dst[4096];
  snprintf(tmp, sizeof tmp, "%s/.floor-%lld%09ld-%d.tmp", argv[1], (long long)ts.tv_sec, ts.tv_nsec, (int)getpid());
  snprintf(dst, sizeof dst, "%s/%lld%09ld-%d.floor", argv[1], (long long)ts.tv_sec, ts.tv_nsec, (int)getpid());
  int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | OPEN_FLAGS, 0600);
  if (fd < 0) return 1;
  for (size_t off = 0; off < n;) {
    long w = write(fd, buf + off, n - off);
    if (w <= 0) return 1;
    off += (size_t)w;
  }
  if (fsync(fd) != 0 || close(fd) != 0) return 1;
  return rename(tmp, dst) == 0 ? 0 : 1;
}
"""
FEED_C = r"""/* feed FILE PROG [ARG...]: runs PROG with FILE as standard input (hyperfine before 1.16 cannot). */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || dup2(fd, 0) < 0) { perror(argv[1]); return 2; }
  execvp(argv[2], argv + 2);
  perror(argv[2]);
  return 127;
}
"""


def die(text: str) -> None:
    print(f"latency-report: {text}", file=sys.stderr)
    sys.exit(1)


def sh(*args, **kw):
    return subprocess.run(args, check=True, **kw)


def ensure_built(configs: list[str]) -> None:
    sh(str(SOURCE_DIR / "scripts/ensure-packages"), "cmake", "ninja-build", "g++", "git", "hyperfine", "time")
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


def payloads(d: Path, at: str, repo: Path, eight_mib: bytes) -> None:
    """Payloads name paths the way the build under test sees them (at: "" or "Z:")."""
    d.mkdir(parents=True)
    step7 = 'int step07(int value) { return value * 7 + offset(value, \\"step 07\\"); }'
    typical = (
        '{"session_id":"7d3c9a51-2f64-4c1e-9b0a-5e8f1d2c3b4a","transcript_path":"/home/dev/.claude/projects/repo/7d3c9a51-2f64-4c1e-9b0a-5e8f1d2c3b4a.jsonl",'
        f'"cwd":"{at}{repo}","permission_mode":"default","hook_event_name":"PostToolUse","tool_name":"Edit",'
        f'"tool_input":{{"file_path":"{at}{repo}/src/parser.cpp","old_string":"return value * 7 + offset","new_string":"return value * 7 - offset"}},'
        f'"tool_response":{{"filePath":"{at}{repo}/src/parser.cpp","oldString":"return value * 7 + offset","newString":"return value * 7 - offset",'
        f'"originalFile":"{json_text((repo / "src/parser.cpp").read_text())}",'
        f'"structuredPatch":[{{"oldStart":8,"oldLines":1,"newStart":8,"newLines":1,"lines":["-{step7}","+{step7.replace("* 7 +", "* 7 -")}"]}}],'
        '"userModified":false,"replaceAll":false}}\n')
    (d / "typical").write_text(typical)
    # What stamps the working directory and nothing else: the measure of the git metadata alone.
    (d / "plain").write_text('{"session_id":"s","hook_event_name":"PostToolUse","tool_name":"Read","tool_input":{"file_path":"README"},"tool_response":{}}')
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
    (d / "worst-bytes").write_bytes(worst + eight_mib)


def median(values: list[float]) -> float:
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def sd(values: list[float]) -> float:
    n = len(values)
    mean = sum(values) / n
    return math.sqrt(max(0.0, sum(x * x for x in values) / n - mean * mean))


class Report:
    def __init__(self, work: Path):
        self.work = work
        self.status = 0
        self.table = work / "table"

    def line(self, text: str) -> None:
        print(text, flush=True)
        with open(self.table, "a") as t:
            t.write(text + "\n")

    def measure(self, config: str, name: str, bar: float, strict: bool, cwd: Path, runs: int, env: dict,
                hook_cmd: str, floor_cmd: str) -> None:
        """Times both commands in alternating rounds (which one goes first swaps each round) and compares
        the medians of all their runs, so that a machine whose speed drifts during the run weighs on both
        sides alike."""
        rounds = 1 if runs < 2 * 5 else 5
        out = self.work / f"{config}-{name}"
        out.mkdir()
        times = {"hook": [], "floor": []}
        for rnd in range(rounds):
            order = ["-n", "hook", hook_cmd, "-n", "floor", floor_cmd]
            if rnd % 2:
                order = ["-n", "floor", floor_cmd, "-n", "hook", hook_cmd]
            exported = out / f"{rnd}.json"
            r = subprocess.run(["hyperfine", "--warmup", "2", "--runs", str(runs // rounds), "-N", "--style", "none",
                                "--export-json", str(exported), *order], cwd=cwd, env=env, stdout=subprocess.DEVNULL)
            if r.returncode != 0:
                print(f"{config:<8} {name:<11} failed to run", flush=True)
                self.status = 1
                return
            for result in json.loads(exported.read_text())["results"]:
                times[result["command"]].extend(result["times"])
        hook, floor = times["hook"], times["floor"]
        ratio = median(hook) / median(floor)
        verdict = "-"
        if config == "native" and bar > 0:
            ok = ratio < bar if strict else ratio <= bar
            verdict = ("PASS" if ok else "FAIL") + f" (bar {'<' if strict else '<='} {bar:.1f})"
            if not ok:
                self.status = 1
        self.line(f"{config:<8} {name:<11} {median(hook) * 1000:9.3f} ms  ±{sd(hook) * 1000:7.3f}   "
                  f"{median(floor) * 1000:9.3f} ms  ±{sd(floor) * 1000:7.3f}   {ratio:6.2f}   {verdict}")


def main(argv: list[str]) -> int:
    runs = 200
    configs = ["native", "windows"]
    bars = False
    for arg in argv:
        if arg == "--quick":
            runs = 30
        elif arg == "--native-only":
            configs = ["native"]
        elif arg == "--bars":
            bars = True
        else:
            print(f"usage: {sys.argv[0]} [--quick] [--native-only] [--bars]", file=sys.stderr)
            return 2
    ensure_built(configs)
    wine = "windows" in configs
    os.environ.update(harness.wine_environment(SOURCE_DIR / "build/windows"))
    os.environ.pop("WINEARCH", None)  # the prefix the tests made decides
    work = harness.make_work()
    try:
        return report(work, runs, configs, bars)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        # The Wine server started here would otherwise stay and take CPU from later measurements.
        if wine:
            subprocess.run(["wineserver", "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def report(work: Path, runs: int, configs: list[str], bars: bool) -> int:
    # --- floor programs, all static so that none pays for a dynamic loader ---
    for prog, src in (("noop", NOOP_C), ("floor", FLOOR_C), ("feed", FEED_C)):
        (work / f"{prog}.c").write_text(src)
        sh("gcc", "-O2", "-static", "-o", str(work / prog), str(work / f"{prog}.c"))
    if "windows" in configs:
        for prog in ("noop", "floor"):
            sh("x86_64-w64-mingw32-gcc", "-O2", "-static", "-o", str(work / f"{prog}.exe"), str(work / f"{prog}.c"))

    def git_quiet(*args):
        git("-c", "user.name=bench", "-c", "user.email=bench@example.invalid", *args)

    # --- a plain repository with a source file the typical payload edits, and nine 1 MiB files ---
    repo = work / "repo"
    (repo / "src").mkdir(parents=True)
    (repo / "data").mkdir()
    (repo / "src/parser.cpp").write_text("".join(
        f'int step{i:02d}(int value) {{ return value * {i} + offset(value, "step {i:02d}"); }}\n' for i in range(60)))
    for i in range(1, 10):
        rows = "".join(f"row {i:02d}-{n:07d}: the quick brown fox jumps over\n" for n in range(24000)).encode()
        (repo / f"data/table{i}.txt").write_bytes(rows[:1048576].ljust(1048576, b"\0"))
    git_quiet("init", str(repo))
    git_quiet("-C", str(repo), "add", "-A")
    git_quiet("-C", str(repo), "commit", "-m", "parser steps and tables")
    eight_mib = b"".join((repo / f"data/table{i}.txt").read_bytes() for i in range(1, 9))

    # --- a repository whose branch lives only in a sorted packed-refs file of 100,000 references ---
    big = work / "big"
    git_quiet("init", str(big))
    git_quiet("-C", str(big), "commit", "--allow-empty", "-m", "root")
    sha = git("-C", str(big), "rev-parse", "HEAD")
    refs = [f"refs/heads/topic/{i:06d}" for i in range(60000)] + [f"refs/tags/build-{i:06d}" for i in range(40000)]
    (big / ".git/packed-refs").write_text("# pack-refs with: peeled fully-peeled sorted \n"
                                          + "".join(f"{sha} {r}\n" for r in sorted(refs)))
    git("-C", str(big), "symbolic-ref", "HEAD", "refs/heads/topic/031415")
    (big / ".git/refs/heads/main").unlink(missing_ok=True)
    if any(p.is_file() for p in (big / ".git/refs").rglob("*")):
        die("loose references left")
    if git("-C", str(big), "rev-parse", "HEAD") != sha:
        die("git does not resolve HEAD")
    if len(git("-C", str(big), "for-each-ref").splitlines()) != 100000:
        die("not 100,000 references")

    payloads(work / "native", "", repo, eight_mib)
    payloads(work / "windows", "Z:", repo, eight_mib)

    # --- homes: off has no markers (gated off), on has the run-mode marker ---
    (work / "home-off/run").mkdir(parents=True)
    (work / "home-on/run").mkdir(parents=True)
    (work / "home-on/run/run-mode").touch()
    spool = work / "home-on/run/spool"
    spool.mkdir(mode=0o700)

    def tool_version(argv):
        r = subprocess.run(argv, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        return r.stdout.strip() if r.returncode == 0 else None

    packed_lines = len((big / ".git/packed-refs").read_text().splitlines())
    print(f"runs: {runs} natively, {(runs + 9) // 10} under Wine; typical payload {(work / 'native/typical').stat().st_size} bytes; "
          f"packed-refs {packed_lines} lines")
    load = " ".join(Path("/proc/loadavg").read_text().split()[:3])
    print(f"tools: {tool_version(['hyperfine', '--version'])}, {tool_version(['git', '--version'])}, "
          f"{tool_version(['wine', '--version']) or 'no wine'}; load average: {load}", flush=True)

    rep = Report(work)
    rep.line(f"{'build':<8} {'case':<11} {'hook median':>12} {'stddev':>11} {'floor median':>12} {'stddev':>11} {'ratio':>8}   bar")
    q = shlex.quote
    for config in configs:
        config_runs = runs
        if config == "native":
            hook = q(str(SOURCE_DIR / "build/native/velmorw"))
            noop, floor, d = q(str(work / "noop")), q(str(work / "floor")), work / "native"
            home_off, home_on, spool_arg = str(work / "home-off"), str(work / "home-on"), str(spool)
        else:
            hook = "wine " + q(str(SOURCE_DIR / "build/windows/velmorw.exe"))
            noop, floor = "wine " + q(str(work / "noop.exe")), "wine " + q(str(work / "floor.exe"))
            # Every Wine process pays about half a second of start-up: fewer runs say as much.
            config_runs = (runs + 9) // 10
            d = work / "windows"
            home_off, home_on, spool_arg = f"Z:{work / 'home-off'}", f"Z:{work / 'home-on'}", f"Z:{spool}"
            subprocess.run(["wineserver", "-p"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["wine", str(work / "noop.exe")], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        capture = f"{hook} hooks capture"
        feed = q(str(work / "feed"))
        off = dict(os.environ, VELMOR_HOME=home_off)
        on = dict(os.environ, VELMOR_HOME=home_on)
        rep.measure(config, "gated-off", 1.2, False, repo, config_runs, off, f"{capture} claude-code PostToolUse", noop)
        rep.measure(config, "typical", 1.5, False, repo, config_runs, on,
                    f"{feed} {q(str(d / 'typical'))} {capture} claude-code PostToolUse",
                    f"{feed} {q(str(d / 'typical'))} {floor} {q(spool_arg)}")
        rep.measure(config, "100k refs", 1.0, True, big, config_runs, on,
                    f"{feed} {q(str(d / 'plain'))} {capture} claude-code PostToolUse",
                    f"{q(shutil.which('git'))} rev-parse HEAD")
        rep.measure(config, "worst disk", 3.0, False, repo, config_runs, on,
                    f"{feed} {q(str(d / 'worst'))} {capture} opencode tool.execute.after",
                    f"{feed} {q(str(d / 'worst-bytes'))} {floor} {q(spool_arg)}")
        clear(spool)

    # Peak resident memory of the worst case, the highest of five runs (bar: under 32 MiB).
    hook_native = str(SOURCE_DIR / "build/native/velmorw")
    on = dict(os.environ, VELMOR_HOME=str(work / "home-on"))
    peak = 0
    for _ in range(5):
        with open(work / "native/worst", "rb") as stdin:
            r = subprocess.run(["/usr/bin/time", "-f", "%M", hook_native, "hooks", "capture", "opencode", "tool.execute.after"],
                               cwd=repo, env=on, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        peak = max(peak, int(r.stderr.strip().splitlines()[-1]))
    clear(spool)
    verdict = "PASS"
    if peak >= 32768:
        verdict = "FAIL"
        rep.status = 1
    print()
    print(f"worst disk peak resident memory (native, highest of 5): {peak // 1024}.{(peak % 1024) * 10 // 1024} MiB "
          f"({peak} KiB)   {verdict} (bar < 32 MiB)")

    # The captures must have done their work: one more of each, checked with the inspector.
    with open(work / "native/worst", "rb") as stdin:
        subprocess.run([hook_native, "hooks", "capture", "opencode", "tool.execute.after"], cwd=repo, env=on, stdin=stdin)
    entry = next(spool.rglob("*.ev"))
    shown = subprocess.run([str(SOURCE_DIR / "build/native/velmor-spool"), str(entry)], capture_output=True)
    line = shown.stdout.split(b"\n", 1)[0]
    header = json.loads(line)
    read_n = len(list(harness.members(header, "len")))
    over = line.count(b'"aggregate_budget_exceeded"')
    print()
    print(f"worst disk entry: {entry.stat().st_size} bytes; {read_n} files read, {over} over the budget")
    return rep.status if bars else 0


def clear(spool: Path) -> None:
    for p in spool.iterdir():
        if p.is_dir():
            shutil.rmtree(p)
        else:
            p.unlink()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
