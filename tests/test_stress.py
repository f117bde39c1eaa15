"""Many processes at once into one spool.

Capture stress: COUNT hook processes started at once, with a mix of agents, payload sizes up to the
limits, captures inside a repository and shell commands. Every capture must exit 0 within the bound,
and leave exactly one entry that verifies or one drop marker, and no staged temporary file. The one
allowed exception is a capture that the watchdog's grace ended while its timeout marker was still being
written (the file system can stall that long when dozens of captures flush megabytes at once): it
leaves nothing, or only its staged files, and it ran at least the 1.1 s the watchdog and its grace take.
For the same reason a timeout marker may come with the capture's own staged files, which the grace
ended the sweep of.

Spool stress: PROCS processes append ENTRIES entries each into one fresh spool directory at the same
moment. Every entry must verify, no drop marker and no staged temporary file may remain.

Sizes come from the environment (ctest sets them per build):
  VELMOR_STRESS_CAPTURES, VELMOR_STRESS_BOUND_MS, VELMOR_STRESS_STAGGER_MS   (200, 4000, 0; Wine 50, 30000, 100)
  VELMOR_SPOOL_STRESS_PROCS, VELMOR_SPOOL_STRESS_ENTRIES                     (64, 20)
"""

import collections
import os
import signal
import subprocess
import threading
import time
from pathlib import Path


from harness import Home, git, json_text, note, now_us, read_entry, read_marker, spool_files, staged_files

# The watchdog (1 s) and its grace (100 ms) end every capture by then.
CUT_MS = 1100


def setting(name: str, native: int, wine: int, build) -> int:
    return int(os.environ.get(name) or (wine if build.wine else native))


def pad(n: int, prefix: str) -> bytes:
    """A JSON object of exactly n bytes: prefix members, then "pad" filling the rest."""
    return ("{" + prefix + '"pad":"' + "x" * (n - 10 - len(prefix)) + '"}').encode()


def payloads(build, repo: Path) -> list[tuple[bytes, str, str]]:
    """Each payload and the tool and event it is sent as."""
    wrepo = build.path(repo)
    wfile = f"{wrepo}/src/parser.c"
    patch = json_text(f"*** Begin Patch\n*** Update File: {wfile}\n@@\n-line 2 of the parser\n+line two\n"
                      f"*** Add File: {wrepo}/docs/new.md\n+new\n*** End Patch\n")
    return [
        (f'{{"session_id":"s","cwd":"{wrepo}","hook_event_name":"PostToolUse","tool_name":"Edit","tool_input":{{"file_path":"{wfile}","old_string":"line 1","new_string":"line one"}},"tool_response":{{"filePath":"{wfile}"}}}}'.encode(),
         "claude-code", "PostToolUse"),
        (f'{{"session_id":"s","cwd":"{wrepo}","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{{"command":"cd src && git status > ../docs/status.txt; (cd /tmp && ls)"}}}}'.encode(),
         "claude-code", "PreToolUse"),
        (f'{{"conversation_id":"c","hook_event_name":"postToolUse","tool_name":"Write","tool_input":{{"file_path":"{wfile}","content":"x"}},"workspace_roots":["{wrepo}"]}}'.encode(),
         "cursor", "postToolUse"),
        (f'{{"session_id":"s","cwd":"{wrepo}","hook_event_name":"PostToolUse","tool_name":"apply_patch","tool_input":{{"command":"{patch}"}}}}'.encode(),
         "codex", "PostToolUse"),
        (pad(1048576, f'"cwd":"{wrepo}",'), "claude-code", "PreToolUse"),
        (pad(2097152, '"toolName":"edit",'), "copilot", "postToolUse"),
        (f'{{"tool":"write","sessionID":"s","callID":"c","payload":{{"tool":"write","input":{{"path":"{wfile}","content":"x"}}}},"cwd":"{wrepo}"}}'.encode(),
         "opencode", "tool.execute.after"),
        (b"not JSON at all {{{", "vscode", "PostToolUse"),
    ]


class Capture:
    def __init__(self, i: int):
        self.i = i
        self.pid = 0
        self.rc: int | None = None
        self.start_us = self.end_us = 0

    @property
    def ms(self) -> int:
        return (self.end_us - self.start_us) // 1000


def sizes(paths) -> str:
    return " ".join(f"{p.name} ({p.stat().st_size} bytes)" for p in paths)


def entry_beside_its_timeout_marker(left):
    if len(left) != 2 or [p.suffix for p in left] != [".ev", ".drop"] or left[0].stem != left[1].stem:
        return False
    return read_marker(left[1]).get("reason") == "hook_timeout"


def test_capture_stress(build, work):
    count = setting("VELMOR_STRESS_CAPTURES", 200, 50, build)
    # The watchdog ends a capture 1.1 s after it starts; the rest of the bound is the wait to be
    # scheduled at all among COUNT processes on a small machine (and Wine's start-up).
    bound_ms = setting("VELMOR_STRESS_BOUND_MS", 4000, 30000, build)
    # Under Wine every process start costs about half a second of CPU; started all in the same instant on
    # a small machine, the starts alone would push captures past their watchdog. A few milliseconds
    # between starts keep dozens of captures running at once without that.
    stagger_ms = setting("VELMOR_STRESS_STAGGER_MS", 0, 100, build)

    home = Home(work / "home", build.path(work / "home"))
    spool = home.spool
    home.run.mkdir(parents=True)
    (home.run / "run-mode").touch()
    # Natively the racing processes create the spool directory themselves; Wine keeps no security
    # descriptors, so there it is made beforehand.
    if build.wine:
        spool.mkdir(mode=0o700)

    repo = work / "repo"
    (repo / "src").mkdir(parents=True)
    (repo / "docs").mkdir()
    git("init", "-q", str(repo))
    (repo / "src/parser.c").write_text("".join(f"line {i} of the parser\n" for i in range(40)))
    (repo / "docs/notes.md").write_text("# notes\n")
    git("-C", str(repo), "add", "-A")
    git("-C", str(repo), "commit", "-q", "-m", "init")

    kinds = []
    for n, (payload, tool, event) in enumerate(payloads(build, repo)):
        path = work / f"payload.{n}"
        path.write_bytes(payload)
        kinds.append((path, tool, event))

    env = build.environment({"VELMOR_HOME": home.arg})
    captures = [Capture(i) for i in range(count)]
    procs: dict[int, subprocess.Popen] = {}
    waiters = []

    def wait(c: Capture, proc: subprocess.Popen):
        c.rc = proc.wait()
        c.end_us = now_us()

    # Without a stagger all start at the same moment: each waits in a shell on a gate that opens when the
    # last one is there, then becomes the capture (same process). Started one by one from here, the first
    # would be done before the last began.
    gate_r, gate_w = os.pipe() if not stagger_ms else (-1, -1)
    start = now_us()
    for c in captures:
        path, tool, event = kinds[c.i % len(kinds)]
        argv = build.argv(build.velmorw, "hooks", "capture", tool, event)
        if gate_r >= 0:
            argv = ["bash", "-c", f'read -r -u {gate_r} x; exec {gate_r}<&- "$@"', "gate", *argv]
        with open(path, "rb") as stdin, open(work / f"out.{c.i}", "wb") as out, open(work / f"err.{c.i}", "wb") as err:
            c.start_us = now_us()
            proc = subprocess.Popen(argv, cwd=repo, env=env, stdin=stdin, stdout=out, stderr=err,
                                    pass_fds=(gate_r,) if gate_r >= 0 else ())
        # Natively this is the capture's own process id, which its keys and staged files carry.
        c.pid = proc.pid
        procs[c.i] = proc
        t = threading.Thread(target=wait, args=(c, proc), daemon=True)
        t.start()
        waiters.append(t)
        if stagger_ms:
            time.sleep(stagger_ms / 1000)
    if gate_r >= 0:
        os.close(gate_r)
        opened = now_us()
        for c in captures:
            c.start_us = opened
        os.close(gate_w)
    # A capture that hangs is killed well after the bound and fails the run instead of stalling it.
    deadline = time.monotonic() + bound_ms / 1000 + 60
    for t in waiters:
        t.join(timeout=max(0.0, deadline - time.monotonic()))
    for i, proc in procs.items():
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
    for t in waiters:
        t.join(timeout=10)
    total_ms = (now_us() - start) // 1000

    failures = []
    fail = failures.append
    done = [c for c in captures if c.rc is not None]
    for c in captures:
        if c.rc is None:
            fail(f"capture {c.i} did not report")
            continue
        if c.rc != 0:
            fail(f"capture {c.i} exited {c.rc}: {(work / f'err.{c.i}').read_bytes()[:200]!r}")
        out = (work / f"out.{c.i}").read_bytes()
        if out:
            fail(f"capture {c.i} wrote to standard output: {out[:200]!r}")
    max_ms = max((c.ms for c in done), default=0)
    slow = sum(1 for c in done if c.ms > bound_ms)
    if slow:
        fail(f"{slow} captures took longer than {bound_ms} ms")

    evs, drops = spool_files(spool)
    temps = staged_files(spool)
    if not build.wine:
        # Keys carry the process id in hexadecimal, staged files in decimal: each capture's traces are its own.
        own = 0
        cut = 0
        for c in done:
            left = sorted(spool.glob(f"*-{c.pid:x}-*.ev")) + sorted(spool.glob(f"*-{c.pid:x}-*.drop"))
            staged = sorted(spool.glob(f".atomicfile-{c.pid}-*.tmp"))
            own += len(left) + len(staged)
            if len(left) > 1 and not (c.ms >= CUT_MS and entry_beside_its_timeout_marker(left)):
                # Only the grace can end a capture between its entry's rename, stalled past the recorder's
                # wait, and the marker giving way; the two then share the event's key.
                fail(f"capture {c.i} left {len(left)} files: {[p.name for p in left]}")
            elif not left and c.ms < CUT_MS:
                fail(f"capture {c.i} left neither an entry nor a drop marker, and ended after {c.ms} ms")
            elif not left:
                cut += 1
            elif staged and not (c.ms >= CUT_MS and (left[0].suffix == ".ev"
                                                     or read_marker(left[0]).get("reason") == "hook_timeout")):
                # Only the grace may end a capture while it sweeps its staged files after its timeout marker,
                # or while it writes a timeout marker that was to give way to the entry renamed into place
                # meanwhile: an entry's own staged file becomes the entry, so one beside it is the marker's.
                fail(f"capture {c.i} left staged files besides {[p.name for p in left]}: {sizes(staged)}")
        if own != len(evs) + len(drops) + len(temps):
            fail(f"{len(evs) + len(drops) + len(temps) - own} files in the spool belong to no capture")
    else:
        # Under Wine keys carry Windows process ids, which the test does not see: count instead.
        long_runs = sum(1 for c in done if c.ms >= CUT_MS)
        # An entry and its timeout marker under one key are one capture the grace ended (as above).
        marked = {d.stem for d in drops}
        shared = sum(1 for e in evs if e.stem in marked and entry_beside_its_timeout_marker(
            [e, e.with_suffix(".drop")]))
        cut = count - len(evs) - len(drops) + shared
        if not 0 <= cut <= long_runs:
            fail(f"{len(evs)} entries and {len(drops)} drop markers for {count} captures, "
                 f"{long_runs} of which ran {CUT_MS} ms or more")
        timeouts = sum(1 for d in drops if read_marker(d).get("reason") == "hook_timeout")
        if len(temps) > 2 * cut + timeouts:
            fail(f"{len(temps)} staged temporary files left: {sizes(temps)}")

    verify = evs + drops
    for k in range(0, len(verify), 50):
        shown = build.inspect(work, *verify[k:k + 50])
        if shown.rc != 0:
            fail(f"entries or markers do not verify: {shown.err_lines()[:5]}")
            break

    reasons = collections.Counter(read_marker(d).get("reason") for d in drops)
    headers = [read_entry(e).header for e in evs]
    with_disk = sum(1 for h in headers if "disk" in h)
    with_shell = sum(1 for h in headers if "shell_repos" in h)
    # The most captures that were running at the same moment.
    moments = sorted([(c.start_us, 1) for c in done] + [(c.end_us, -1) for c in done])
    running = peak = 0
    for _, step in moments:
        running += step
        peak = max(peak, running)
    reason_text = ", ".join(f"{n} {r}" for r, n in sorted(reasons.items()))
    note(f"capture stress: {count} captures in {total_ms} ms, at most {peak} at once: {len(evs)} entries "
         f"({with_disk} with disk content, {with_shell} with shell repositories), {len(drops)} drop markers"
         f"{f' ({reason_text})' if reason_text else ''}, {cut} whose timeout marker missed the grace; "
         f"slowest {max_ms} ms, bound {bound_ms} ms")
    assert not failures, "\n".join(failures)


def test_spool_stress(build, work):
    procs = setting("VELMOR_SPOOL_STRESS_PROCS", 64, 64, build)
    entries = setting("VELMOR_SPOOL_STRESS_ENTRIES", 20, 20, build)
    assert build.spool_load.is_file(), f"not built: {build.spool_load}"
    spool = work / "spool"
    if build.wine:
        # Wine keeps no security descriptors, so a spool it created would fail the owner-only check.
        spool.mkdir(mode=0o700)

    env = build.environment()
    start = time.monotonic()
    running = []
    for p in range(procs):
        with open(work / f"out.{p}", "wb") as out:
            running.append(subprocess.Popen(build.argv(build.spool_load, build.path(spool), str(entries)), env=env,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT))
    failed = sum(1 for proc in running if proc.wait() != 0)
    seconds = time.monotonic() - start

    want = procs * entries
    evs, drops = spool_files(spool)
    temps = staged_files(spool)
    mode = oct(spool.stat().st_mode & 0o777)[2:]
    note(f"spool stress: {procs} processes x {entries} entries in {seconds:.2f} s: {len(evs)} entries, "
         f"{len(drops)} drop markers, {len(temps)} temporary files, mode {mode}")
    assert failed == 0, f"{failed} processes failed: " + "".join(
        (work / f"out.{p}").read_text(errors="replace") for p in range(procs))[:2000]
    assert len(evs) == want, f"{len(evs)} entries, expected {want}"
    assert not drops and not temps, f"drop markers or temporary files left: {drops + temps}"
    assert mode == "700", f"spool directory mode {mode}, want 700"

    # Every entry verified by the inspector; under Wine in batches (a Windows command line holds at
    # most 32,767 characters), with names relative to the spool.
    batch = 300 if build.wine else len(evs)
    verified = 0
    for k in range(0, len(evs), batch):
        names = [p.name for p in evs[k:k + batch]]
        shown = build.inspect(work, *names, cwd=spool)
        lines = (shown.out + shown.err_bytes).decode(errors="replace").splitlines()
        assert shown.rc == 0, f"entries do not verify: {[l for l in lines if 'velmor-spool:' in l][:5]}"
        verified += sum(1 for line in lines if line.startswith("payload: "))
    assert verified == want, f"verified: {verified}, want {want}"
