"""The capture hook driven end to end into broken surroundings and with hostile payloads. Every case must
end with status 0, nothing on standard output, and an entry that verifies or a drop marker that says
why; where the spool itself cannot take a marker, one diagnostic line instead."""

import json
import os
import re
import shutil
import subprocess

import pytest

from harness import CLOSED, Feed, payload_of, staged_files, spool_files, touch_aged


@pytest.fixture
def home(new_home):
    return new_home(run_mode=True)


def expect_run(r):
    assert r.rc == 0, f"exit status {r.rc}"
    assert r.out == b"", f"standard output: {r.out[:200]!r}"


def expect_entry(build, work, home, r, sent):
    """The spool holds exactly one entry, which verifies and carries the bytes sent."""
    evs, drops = home.entries()
    assert len(evs) == 1 and not drops, f"{len(evs)} entries, {len(drops)} markers; want 1 entry"
    assert r.err == "", f"standard error: {r.err}"
    _, payload = build.verified_entry(work, evs[0])
    assert payload == sent, "captured payload differs from what was sent"


def expect_marker(build, work, home, r, text):
    """The spool holds exactly one drop marker whose error contains text; one diagnostic line."""
    evs, drops = home.entries()
    assert not evs and len(drops) == 1, f"{len(evs)} entries, {len(drops)} markers; want 1 marker"
    shown = build.inspect(work, drops[0])
    assert shown.rc == 0, f"marker does not verify: {shown.err[:300]}"
    marker = drops[0].read_text()
    assert text in marker, f"marker {marker} does not say {text!r}"
    assert len(r.err_lines()) == 1, f"want one diagnostic line, got: {r.err}"


def expect_line(build, home, r, text):
    """Nothing can be written into the spool: exactly one diagnostic line that names the cause."""
    evs, drops = spool_files(home.spool)
    assert not evs and not drops, f"files left in the spool: {evs + drops}"
    assert len(r.err_lines()) == 1, f"want one diagnostic line, got: {r.err}"
    assert re.match(f"{re.escape(build.producer)} hooks capture: dropped event: .*{re.escape(text)}", r.err), \
        f"diagnostic line {r.err!r} does not say {text!r}"


# ---- Standard input.
def test_standard_input_closed(build, work, home):
    r = build.capture("claude-code", "PostToolUse", work, home=home, stdin=CLOSED)
    expect_run(r)
    expect_marker(build, work, home, r, "read event payload")


def test_standard_input_ends_in_the_middle_of_the_payload(build, work, home):
    early = b'{"session_id":"s","tool_name":"Edit","tool_input":{"file_path":"/w/a'
    # The writer goes away in the middle of the payload.
    feed = Feed(early)
    try:
        r = build.capture("claude-code", "PostToolUse", work, home=home, stdin=feed)
    finally:
        feed.close()
    expect_run(r)
    expect_entry(build, work, home, r, early)


# ---- Hostile payloads, each captured byte for byte.
ONE_STRING = (b'{"tool_name":"Write","tool_input":{"file_path":"big.txt","content":"'
              + b"y" * (2097152 - 64) + b'"}}')

HOSTILE = [
    pytest.param(b'{"tool_name":"Write","tool_input":{"file_path":"a.txt","content":"x"', "cursor", "postToolUse",
                 id="truncated-JSON"),
    pytest.param(b'this is not JSON {"tool_name":', "codex", "PostToolUse", id="not-JSON"),
    pytest.param(b"[" * 1000000, "claude-code", "PostToolUse", id="1000000-nested-brackets"),
    pytest.param(ONE_STRING[:2097152], "claude-code", "PostToolUse", id="2MiB-one-string"),
    pytest.param(b'{"tool_name":"Write","tool_input":{"file_path":"\xff\xfe\xc3\x28.txt","content":"\xed\xa0\x80 \xf8\x88\x80\x80\x80"}}',
                 "opencode", "tool.execute.after", id="invalid-UTF-8-in-paths-and-contents"),
    pytest.param(b'{"tool_name":"Bash","tool_input":{"command":"cd \\"$(printf \\u0000)\\" && echo \\ud800 > /dev/tcp/x"}}',
                 "claude-code", "PreToolUse", id="NUL-and-lone-surrogate-escapes-in-a-shell-command"),
]


@pytest.mark.parametrize("payload, tool, event", HOSTILE)
def test_hostile_payload(build, work, home, payload, tool, event):
    sent = work / "sent"
    sent.write_bytes(payload)
    r = build.capture(tool, event, work, home=home, stdin=sent)
    expect_run(r)
    expect_entry(build, work, home, r, payload)


# ---- The spool itself.
SMALL = b"{}\n"


def test_spool_path_is_a_file(build, work, home):
    shutil.rmtree(home.spool, ignore_errors=True)
    home.spool.write_text("occupied\n")
    (work / "small").write_bytes(SMALL)
    r = build.capture("claude-code", "PostToolUse", work, home=home, stdin=work / "small")
    expect_run(r)
    expect_line(build, home, r, "spool")


def can_mount(work) -> bool:
    probe = work / "probe"
    probe.mkdir()
    if os.geteuid() != 0:
        return False
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(probe)],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        return False
    subprocess.run(["umount", str(probe)], check=True)
    return True


@pytest.fixture
def mounts(work):
    """A read-only or full file system under the spool needs a mount of our own."""
    mounted = []

    def mount_spool(home, options):
        # A fresh tmpfs, owner-only, as the spool directory.
        shutil.rmtree(home.spool, ignore_errors=True)
        home.spool.mkdir(mode=0o700)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"mode=0700,{options}", "tmpfs", str(home.spool)], check=True)
        mounted.append(home.spool)

    mount_spool.possible = can_mount(work)
    yield mount_spool
    for m in reversed(mounted):
        subprocess.run(["umount", str(m)], stderr=subprocess.DEVNULL)


def test_spool_directory_not_writable(build, work, home, mounts):
    (work / "small").write_bytes(SMALL)
    if os.geteuid() != 0:
        home.spool.mkdir(mode=0o700, exist_ok=True)
        home.spool.chmod(0o500)
        try:
            r = build.capture("claude-code", "PostToolUse", work, home=home, stdin=work / "small")
        finally:
            home.spool.chmod(0o700)
    elif mounts.possible:
        # Root writes anywhere: a read-only file system stands in for the missing permission.
        mounts(home, "size=64k")
        subprocess.run(["mount", "-o", "remount,ro", str(home.spool)], check=True)
        r = build.capture("claude-code", "PostToolUse", work, home=home, stdin=work / "small")
    else:
        pytest.skip("running as root, which writes anywhere, and no tmpfs can be mounted here")
    expect_run(r)
    expect_line(build, home, r, "spool")


def test_disk_full_while_writing_the_entry(build, work, home, mounts):
    if not mounts.possible:
        pytest.skip("needs root and a tmpfs mount to simulate, neither available here")
    mounts(home, "size=256k")
    # Fill it so that a marker still fits but a 200 KB entry does not.
    filler = home.spool / "filler"
    try:
        filler.write_bytes(b"\0" * (256 * 1024 - 16 * 1024))
    except OSError:
        pass
    (work / "200k").write_bytes(b'{"pad":"' + b"z" * 200000 + b'"}')
    r = build.capture("claude-code", "PostToolUse", work, home=home, stdin=work / "200k")
    filler.unlink(missing_ok=True)
    expect_run(r)
    expect_marker(build, work, home, r, "spool")
    staged = staged_files(home.spool)
    assert not staged, f"staged temporary file left: {staged}"


# ---- A process the system refuses or stalls (Linux only: the limits and the stall act on Linux
# processes; the Windows build's equivalents, a job object or a file-system filter, have no stand-in
# under Wine).

NOBODY = 65534
SMALL = b'{"session_id":"s","hook_event_name":"PostToolUse","tool_name":"Read","tool_input":{"file_path":"x"}}'


@pytest.fixture
def nobody_home(build, work):
    """A run-mode home that an unprivileged user owns, and a copy of the hook that user may run."""
    if build.wine:
        pytest.skip("process limits and system-call stalls act on Linux processes, not on Wine's")
    if os.geteuid() != 0:
        pytest.skip("needs root to run the hook as another user")
    for tool in ("setpriv", "prlimit", "strace"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed")
    # Outside the work directory, whose mode keeps other users out.
    root = work.parent / (work.name + "-nobody")
    root.mkdir(mode=0o755)
    os.chmod(root, 0o755)
    shutil.copy(build.velmorw, root / "velmorw")
    home = root / "home"
    (home / "run/spool").mkdir(parents=True)
    (home / "run/run-mode").touch()
    for path in (home, home / "run", home / "run/spool", home / "run/run-mode"):
        os.chown(path, NOBODY, NOBODY)
    os.chmod(home / "run/spool", 0o700)
    (root / "payload.json").write_bytes(SMALL)
    yield root
    shutil.rmtree(root, ignore_errors=True)


def run_as_nobody(root, *wrapper):
    argv = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *wrapper,
            str(root / "velmorw"), "hooks", "capture", "claude-code", "PostToolUse"]
    with open(root / "payload.json", "rb") as stdin:
        r = subprocess.run(argv, stdin=stdin, capture_output=True, env=dict(os.environ, VELMOR_HOME=str(root / "home")),
                           timeout=30)
    spool = root / "home/run/spool"
    return r, sorted(spool.glob("*.ev")), sorted(spool.glob("*.drop"))


def test_no_thread_can_be_started(nobody_home):
    """With a process limit that refuses every new thread, the capture goes on without its watchdog."""
    r, evs, drops = run_as_nobody(nobody_home, "prlimit", "--nproc=1:1")
    assert r.returncode == 0, f"exit status {r.returncode}: {r.stderr[:300]!r}"
    assert r.stdout == b"" and r.stderr == b"", f"output: {r.stdout[:200]!r} {r.stderr[:300]!r}"
    assert len(evs) == 1 and not drops, f"{len(evs)} entries and {len(drops)} markers, want 1 entry"


def test_a_stalled_gate_ends_in_a_timeout_marker(nobody_home):
    """The gate's first status read stalls for 3 s: the watchdog, armed before the gate, marks the event."""
    stall = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=newfstatat",
             "-e", "inject=newfstatat:delay_enter=3000000:when=1"]
    # strace runs as the user, so that the first status read it stalls is the hook's own.
    argv = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *stall,
            str(nobody_home / "velmorw"), "hooks", "capture", "claude-code", "PostToolUse"]
    with open(nobody_home / "payload.json", "rb") as stdin:
        r = subprocess.run(argv, stdin=stdin, capture_output=True, timeout=30,
                           env=dict(os.environ, VELMOR_HOME=str(nobody_home / "home")))
    spool = nobody_home / "home/run/spool"
    evs, drops = sorted(spool.glob("*.ev")), sorted(spool.glob("*.drop"))
    assert r.returncode == 0, f"exit status {r.returncode}"
    assert r.stdout == b""
    # strace itself may say that it delays a call; the hook says nothing.
    said = [line for line in r.stderr.splitlines() if not line.startswith(b"strace:")]
    assert said == [], f"standard error: {said[:3]!r}"
    assert not evs and len(drops) == 1, f"{len(evs)} entries and {len(drops)} markers, want 1 marker"
    marker = json.loads(drops[0].read_text())
    assert marker["reason"] == "hook_timeout"
    assert marker["wait"] == "syscall"
    assert marker["stuck_at"].endswith(" harness.Capture.Run"), marker["stuck_at"]


# ---- A memory limit (an address-space limit here; a job object's commit limit on Windows has no stand-in
# under Wine): a small event is captured in what it needs, a large one is captured or dropped with a
# marker that says memory, never lost without a trace.

AS_LIMIT = 12_288_000  # 12,000 KiB


@pytest.mark.parametrize("size", [pytest.param(150, id="150-bytes"), pytest.param(1 << 20, id="1-MiB")])
def test_under_an_address_space_limit(build, work, home, size):
    if build.wine:
        pytest.skip("an address-space limit acts on Linux processes; Wine's Windows build has its own memory")
    if shutil.which("prlimit") is None:
        pytest.skip("prlimit is not installed")
    sent = payload_of(size)
    (work / "payload").write_bytes(sent)
    argv = ["prlimit", f"--as={AS_LIMIT}", str(build.velmorw), "hooks", "capture", "claude-code", "PreToolUse"]
    r = build.run(argv, work, stdin=work / "payload", env=build.environment({"VELMOR_HOME": home.arg}), name="hook")
    expect_run(r)
    evs, drops = home.entries()
    if size < 1024 or evs:
        expect_entry(build, work, home, r, sent)
    else:
        expect_marker(build, work, home, r, "memory")


# ---- Staged files that killed captures left behind.

def test_a_stale_staged_file_is_removed_by_the_next_capture(build, work, home):
    """A capture killed while staging leaves its temporary file: one older than any capture lives, of a
    process that is gone, goes with the next capture; one that a live capture may still commit stays."""
    home.spool.mkdir(parents=True, exist_ok=True)
    # No process has this id: it lies above every system's largest.
    stale = home.spool / ".atomicfile-999999999-1.tmp"
    fresh = home.spool / ".atomicfile-999999999-2.tmp"
    stale.write_bytes(b"x" * 4096)
    fresh.write_bytes(b"y" * 4096)
    touch_aged(stale, 24 * 3600)
    (work / "payload").write_bytes(SMALL)
    r = build.capture("claude-code", "PostToolUse", work, home=home, stdin=work / "payload")
    expect_run(r)
    expect_entry(build, work, home, r, SMALL)
    assert staged_files(home.spool) == [fresh], f"staged files left: {staged_files(home.spool)}"
