"""The capture hook end to end: the real executable as a child process with throwaway homes, and what
it left read back and verified with the inspector. Every capture run must exit 0 and print nothing on
standard output."""

import re
from pathlib import Path

import pytest

from harness import SOURCE_DIR, Feed, Home, git, members, now_us, payload_of, read_marker, touch_aged

EMPTY_OBJECT = b"{}\n"


def case(id, *values):
    return pytest.param(*values, id=id)


def expect_capture_run(r, want_err=""):
    """Status 0, nothing on standard output, want_err (default nothing) on standard error."""
    assert r.rc == 0, f"exit status {r.rc}, want 0"
    assert r.out == b"", f"standard output: {r.out[:200]!r}"
    assert r.err == want_err, f"standard error: {r.err!r}, want {want_err!r}"
    if want_err:
        assert r.err_bytes.count(b"\n") == 1, "more than one line on standard error"


def expect_entry(build, work, home, tool, event, via, sent):
    """Exactly one entry with this tool, event and via, whose payload is the bytes sent."""
    evs, drops = home.entries()
    assert len(evs) == 1 and not drops, f"{len(evs)} entries and {len(drops)} markers, want 1 entry"
    entry, payload = build.verified_entry(work, evs[0])
    h = entry.header
    assert h.get("tool", "") == tool, f"tool in {entry.header_line!r}, want {tool!r}"
    assert h.get("event", "") == event, f"event in {entry.header_line!r}, want {event!r}"
    assert h.get("via", "") == via, f"via in {entry.header_line!r}, want {via!r}"
    assert h.get("producer", "") == build.producer, f"producer in {entry.header_line!r}, want {build.producer!r}"
    assert payload == sent, "payload differs from what was sent"
    return entry


def expect_nothing_left(home):
    evs, drops = home.entries()
    assert not evs and not drops, f"{len(evs)} entries and {len(drops)} markers, want none"


def write(path: Path, data: bytes) -> Path:
    path.write_bytes(data)
    return path


# ---- Command dispatch: each row runs with a run-mode home and the payload {} on standard input.
VERSION = re.compile(rb"velmor [0-9]+\.[0-9]+\.[0-9]+( \([0-9a-f]{1,12}(-dirty)?(, [^)]+)?\))?")


@pytest.mark.parametrize("args, want_rc, want_out, want_err, want_entry", [
    # arguments | status | stdout (version or None) | stderr (usage or None) | captured tool/event (or None)
    case("hooks-capture-with-tool-and-event", "hooks capture claude-code PostToolUse", 0, None, None, ("claude-code", "PostToolUse")),
    case("hooks-capture-without-tool-and-event", "hooks capture", 0, None, None, ("", "")),
    case("hooks-capture-without-event", "hooks capture codex", 0, None, None, ("codex", "")),
    case("arguments-beyond-the-event-are-ignored", "hooks capture claude-code PostToolUse extra more", 0, None, None, ("claude-code", "PostToolUse")),
    case("version", "version", 0, "version", None, None),
    case("version-with-an-extra-argument", "version now", 1, None, "usage", None),
    case("hooks-alone", "hooks", 1, None, "usage", None),
    case("capitalised-Hooks", "Hooks capture claude-code PostToolUse", 1, None, "usage", None),
    case("capitalised-Capture", "hooks Capture claude-code PostToolUse", 1, None, "usage", None),
    case("service-wait-exit-without-the-service-installed", "service wait-exit", 0, None, None, None),
    case("service-wait-exit-with-an-extra-argument", "service wait-exit now", 1, None, "usage", None),
    case("garbage", "frobnicate", 1, None, "usage", None),
])
def test_dispatch(build, work, new_home, args, want_rc, want_out, want_err, want_entry):
    home = new_home(run_mode=True)
    sent = write(work / "empty-object", EMPTY_OBJECT)
    r = build.hook(args.split(), work, home=home, stdin=sent)
    assert r.rc == want_rc, f"exit status {r.rc}, want {want_rc}"
    if want_out == "version":
        assert r.out.count(b"\n") == 1 and r.out.endswith(b"\n"), f"standard output is not exactly one line: {r.out!r}"
        assert VERSION.fullmatch(r.out[:-1]), f"version line {r.out!r}"
    else:
        assert r.out == b"", f"standard output: {r.out!r}"
    if want_err == "usage":
        assert r.err_bytes == build.usage, f"standard error {r.err!r}, want the usage line"
    else:
        assert r.err_bytes == b"", f"standard error: {r.err!r}"
    if want_entry is None:
        expect_nothing_left(home)
    else:
        expect_entry(build, work, home, *want_entry, "", EMPTY_OBJECT)


# ---- Bare invocation: status 0 always; the usage line only when nobody seems to be talking.
@pytest.mark.parametrize("stdin, want_usage", [
    case("standard-input-is-a-character-device", "devnull", True),
    case("empty-pipe-closed-at-once", "empty-pipe", True),
    case("pipe-with-a-payload", "payload-pipe", False),
    case("pipe-open-and-silent", "silent-pipe", False),
])
def test_bare(build, work, stdin, want_usage):
    feed = {"devnull": None,
            "empty-pipe": Feed(b""),
            "payload-pipe": Feed(b'{"hook_event_name":"Stop"}'),
            "silent-pipe": Feed(hold=True)}[stdin]
    try:
        r = build.hook([], work, stdin=feed, blocked=stdin == "silent-pipe")
    finally:
        if feed is not None:
            feed.close()
    assert r.rc == 0, f"exit status {r.rc}, want 0"
    assert r.out == b"", f"standard output: {r.out!r}"
    if want_usage:
        assert r.err_bytes == build.usage, f"standard error {r.err!r}, want the usage line"
    else:
        assert r.err_bytes == b"", f"standard error: {r.err!r}"
    if stdin == "silent-pipe":
        # The drain window is 500 ms; waiting for the end of the input would take 30 s. Wine's start-up
        # alone can take seconds on a loaded machine.
        bound = 15000 if build.wine else 4000
        assert 500 <= r.elapsed_ms < bound, f"took {r.elapsed_ms} ms, want the 500 ms window"


# ---- The capture gate.
@pytest.mark.parametrize("privacy, run_mode, heartbeat, captured", [
    # privacy-effective | run-mode | heartbeat age in s (None: absent) | captured
    case("privacy-run-mode-heartbeat-0", True, True, 0, False),
    case("privacy-heartbeat-0", True, False, 0, False),
    case("run-mode-no-heartbeat", False, True, None, True),
    case("run-mode-heartbeat-601", False, True, 601, True),
    case("heartbeat-0", False, False, 0, True),
    case("heartbeat-599", False, False, 599, True),
    case("heartbeat-601", False, False, 601, False),
    case("no-heartbeat", False, False, None, False),
    case("heartbeat-in-the-future", False, False, -3600, True),
])
def test_gate(build, work, new_home, privacy, run_mode, heartbeat, captured):
    sent = write(work / "empty-object", EMPTY_OBJECT)
    # A heartbeat one second short of the limit says nothing once the run took a second (Wine's start-up
    # on a loaded machine can): such a run is repeated.
    for _ in range(3):
        home = new_home(run_mode=run_mode)
        if privacy:
            (home.run / "privacy-effective").touch()
        if heartbeat is not None:
            touch_aged(home.run / "heartbeat", heartbeat)
        r = build.capture("claude-code", "Stop", work, home=home, stdin=sent)
        if heartbeat != 599 or r.elapsed_ms < 1000:
            break
    expect_capture_run(r)
    if captured:
        expect_entry(build, work, home, "claude-code", "Stop", "", EMPTY_OBJECT)
    else:
        expect_nothing_left(home)


# Neither a closed gate nor a refusal reads standard input: a read would block on the silent pipe until
# the watchdog left a timeout marker.
@pytest.mark.parametrize("closed_by", ["gate", "refusal"])
def test_closed_does_not_read_standard_input(build, work, new_home, closed_by):
    home = new_home(spool=True)
    want_err = ""
    if closed_by == "refusal":
        (home.run / "run-mode").touch()
        (home.run / "spool-full").touch()
        want_err = f"{build.producer} hooks capture: dropped event: spool: full, event refused"
    feed = Feed(hold=True)
    try:
        r = build.capture("claude-code", "PreToolUse", work, home=home, stdin=feed, blocked=True)
    finally:
        feed.close()
    expect_capture_run(r, want_err)
    expect_nothing_left(home)


# ---- Refusal: one line per call, and the refusals file grows by one byte per call.
def test_refusal_line_and_one_byte_per_call(build, work, new_home):
    home = new_home(spool=True, run_mode=True)
    (home.run / "spool-full").touch()
    sent = write(work / "empty-object", EMPTY_OBJECT)
    refused = home.run / "spool-refused"
    for call in (1, 2, 3):
        r = build.capture("claude-code", "PostToolUse", work, home=home, stdin=sent)
        expect_capture_run(r, f"{build.producer} hooks capture: dropped event: spool: full, event refused")
        size = refused.stat().st_size if refused.exists() else 0
        assert size == call, f"spool-refused holds {size} bytes, want {call}"
    expect_nothing_left(home)


def test_refusal_marker_601_s_old_no_longer_refuses(build, work, new_home):
    home = new_home(run_mode=True)
    touch_aged(home.run / "spool-full", 601)
    sent = write(work / "empty-object", EMPTY_OBJECT)
    r = build.capture("claude-code", "PostToolUse", work, home=home, stdin=sent)
    expect_capture_run(r)
    expect_entry(build, work, home, "claude-code", "PostToolUse", "", EMPTY_OBJECT)
    assert not (home.run / "spool-refused").exists(), "spool-refused written"


# ---- Payload limits: exactly the limit is captured; one byte more is dropped without a trace, after the
# rest of the input has been consumed (the writer would otherwise be cut off by a broken pipe).
LIMITS = [case("PreToolUse-1MiB", "claude-code", "PreToolUse", 1048576),
          case("PostToolUse-2MiB", "claude-code", "PostToolUse", 2097152)]


@pytest.mark.parametrize("tool, event, limit", LIMITS)
def test_limit_exactly_captured(build, work, new_home, tool, event, limit):
    home = new_home(spool=True, run_mode=True)
    sent = payload_of(limit)
    feed = Feed(sent)
    try:
        r = build.capture(tool, event, work, home=home, stdin=feed)
    finally:
        feed.close()
    expect_capture_run(r)
    expect_entry(build, work, home, tool, event, "", sent)


@pytest.mark.parametrize("tool, event, limit", LIMITS)
def test_limit_one_byte_more_dropped_after_draining(build, work, new_home, tool, event, limit):
    home = new_home(spool=True, run_mode=True)
    extra = 3 * 1048576
    feed = Feed(payload_of(limit + 1 + extra))
    try:
        r = build.capture(tool, event, work, home=home, stdin=feed)
    finally:
        feed.close()
    expect_capture_run(r)
    expect_nothing_left(home)
    assert feed.sent_all, "the sender's pipe broke: the rest was not consumed"


# ---- Foreign "cursor_version" members.
@pytest.mark.parametrize("tool, captured, payload", [
    case("claude-code-top-level", "claude-code", False, b'{"cursor_version":"1.0","x":1}'),
    case("cursor-top-level", "cursor", True, b'{"cursor_version":"1.0","x":1}'),
    case("codex-nested-with-blanks-before-colon", "codex", False, b'{"meta":{"cursor_version"  \t:"1.0"}}'),
    case("inside-a-string", "claude-code", True, b'{"text":"say \\"cursor_version\\": 1"}'),
    case("array-element", "claude-code", True, b'{"list":["cursor_version", 2]}'),
    # A member name, white space with a line break, then the colon.
    case("line-break-before-colon", "claude-code", False, b'{"cursor_version" \r\n :"1.0"}'),
])
def test_cursor_version(build, work, new_home, tool, captured, payload):
    home = new_home(run_mode=True)
    sent = write(work / "sent", payload)
    r = build.capture(tool, "preToolUse", work, home=home, stdin=sent)
    expect_capture_run(r)
    if captured:
        expect_entry(build, work, home, tool, "preToolUse", "", payload)
    else:
        expect_nothing_left(home)


# ---- Re-identification of VS Code payloads that arrive under "copilot".
BOM = b"\xef\xbb\xbf"


@pytest.mark.parametrize("event, payload, want, via", [
    # event on the command line | payload | entry tool/event | via
    case("PostToolUse-payload", "postToolUse", b'{"hook_event_name":"PostToolUse"}', ("vscode", "PostToolUse"), "copilot"),
    case("with-sessionId", "postToolUse", b'{"hook_event_name":"PostToolUse","sessionId":"s-1"}', ("copilot", "postToolUse"), ""),
    case("after-a-BOM", "postToolUse", BOM + b'{"hook_event_name":"PostToolUse"}', ("vscode", "PostToolUse"), "copilot"),
    case("PostToolUse-on-the-command-line", "PostToolUse", b'{"hook_event_name":"PostToolUse"}', ("copilot", "PostToolUse"), ""),
    case("Notification-payload", "preToolUse", b'{"hook_event_name":"Notification"}', ("copilot", "preToolUse"), ""),
])
def test_reidentify(build, work, new_home, event, payload, want, via):
    home = new_home(run_mode=True)
    sent = write(work / "sent", payload)
    r = build.capture("copilot", event, work, home=home, stdin=sent)
    expect_capture_run(r)
    expect_entry(build, work, home, *want, via, payload)


def test_reidentify_keeps_the_command_line_limit(build, work, new_home):
    # The limit follows the command-line pair (2 MiB), not the re-identified one (1 MiB).
    home = new_home(spool=True, run_mode=True)
    payload = payload_of(3 * 524288, b'"hook_event_name":"PreToolUse",')
    sent = write(work / "sent", payload)
    r = build.capture("copilot", "postToolUse", work, home=home, stdin=sent)
    expect_capture_run(r)
    expect_entry(build, work, home, "vscode", "PreToolUse", "copilot", payload)


# ---- Unusable homes: nothing captured, nothing printed, status 0.
def tree(root: Path) -> list[str]:
    return sorted(str(p) for p in [root, *root.rglob("*")])


def test_home_relative_captures_nothing(build, work):
    cwd = work / "cwd"
    spool = cwd / "home" / "run" / "spool"
    spool.mkdir(parents=True)
    spool.chmod(0o700)
    (cwd / "home" / "run" / "run-mode").touch()
    sent = write(work / "empty-object", EMPTY_OBJECT)
    before = tree(cwd)
    r = build.capture("claude-code", "PostToolUse", work, env={"VELMOR_HOME": "home"}, stdin=sent, cwd=cwd)
    expect_capture_run(r)
    assert tree(cwd) == before, f"files written: {sorted(set(tree(cwd)) - set(before))}"


def test_home_empty_falls_back_to_profile(build, work):
    if build.wine:
        pytest.skip("an empty VELMOR_HOME under Wine (the profile directory is the Wine prefix's)")
    profile = Home(work / "profile" / ".velmor", "")
    profile.run.mkdir(parents=True)
    (profile.run / "run-mode").touch()
    sent = write(work / "empty-object", EMPTY_OBJECT)
    r = build.capture("claude-code", "PostToolUse", work, env={"HOME": str(work / "profile"), "VELMOR_HOME": ""},
                      stdin=sent)
    expect_capture_run(r)
    expect_entry(build, work, profile, "claude-code", "PostToolUse", "", EMPTY_OBJECT)


# ---- Watchdog: standard input stays open and silent. The process must be gone 1.1 s after the capture
# started, leaving a timeout marker that names the blocked read. Natively the whole run is timed; under
# Wine its start-up can take seconds on a loaded machine, so there the marker's time (its key) stands for
# the moment the watchdog fired: not before 1 s, and the process gone within the grace after it.
MARGIN_MS = 400
STUCK_AT = re.compile(r"internal/hook/hook\.cpp:([0-9]+) hook\.readBounded")


@pytest.mark.parametrize("before_silence", [
    case("silent-from-the-start", b""),
    case("silent-after-part-of-a-payload", b'{"hook_event_name":"PostToolUse","tool_input":'),
])
def test_watchdog(build, work, new_home, before_silence):
    home = new_home(spool=True, run_mode=True)
    feed = Feed(before_silence, hold=True)
    try:
        start = now_us()
        r = build.capture("claude-code", "PostToolUse", work, home=home, stdin=feed, blocked=True)
    finally:
        feed.close()
    expect_capture_run(r)
    if not build.wine:
        assert r.elapsed_ms <= 1100 + MARGIN_MS, f"exited after {r.elapsed_ms} ms, want at most {1100 + MARGIN_MS}"
    evs, drops = home.entries()
    assert not evs and len(drops) == 1, f"{len(evs)} entries and {len(drops)} markers, want one marker"
    marker = read_marker(drops[0])
    key_ns = int(marker["key"].split("-", 1)[0])
    fired = (key_ns // 1000 - start) // 1000
    assert fired >= 1000, f"marker written {fired} ms after the start, before the watchdog's second"
    assert r.elapsed_ms - fired <= 100 + MARGIN_MS, \
        f"process gone {r.elapsed_ms - fired} ms after the marker, want at most {100 + MARGIN_MS}"
    assert marker.get("reason") == "hook_timeout", f"reason in {marker}"
    assert (marker.get("tool"), marker.get("event")) == ("claude-code", "PostToolUse"), f"tool/event in {marker}"
    assert marker.get("wait") == "syscall", f"wait in {marker}"
    stuck = marker.get("stuck_at", "")
    m = STUCK_AT.fullmatch(stuck)
    assert m, f"stuck_at {stuck!r} is not the payload read"
    # The line is the blocking read's own.
    line = (SOURCE_DIR / "internal/hook/hook.cpp").read_text().splitlines()[int(m.group(1)) - 1]
    assert "VELMOR_WAIT(stuckframe::Wait::kSyscall)" in line, f"stuck_at line {m.group(1)} of hook.cpp is not the read: {line}"


# ---- Disk content: edits inside a real repository. Each disk item of the entry, read back, holds the
# file's bytes exactly; every attributed path has its edit repository.
PATCH = ("*** Begin Patch\\n*** Add File: added.txt\\n+added by the patch\\n"
         "*** Update File: src/old.txt\\n*** Move to: src/moved.txt\\n@@\\n-old\\n+moved and updated\\n*** End Patch\\n")


@pytest.mark.parametrize("tool, event, payload, files, attributed", [
    # tool | event | payload (REPO: the repository) | files read, in order | attributed paths
    case("cursor-Write-absolute-path", "cursor", "postToolUse",
         '{"tool_name":"Write","tool_input":{"file_path":"REPO/src/written.txt","content":"x"}}', ["src/written.txt"], 1),
    case("codex-apply_patch-relative-paths", "codex", "PostToolUse",
         '{"tool_name":"apply_patch","tool_input":{"command":"' + PATCH + '"}}', ["added.txt", "src/moved.txt"], 3),
])
def test_disk_content(build, work, new_home, needs_git, tool, event, payload, files, attributed):
    repo = work / "repo"
    git("init", "-q", str(repo))
    (repo / "src").mkdir()
    (repo / "src/written.txt").write_bytes(b"written by cursor\r\nwith a CRLF, caf\xc3\xa9 and a tab\there\n")
    (repo / "added.txt").write_bytes(b"added by the patch\n")
    (repo / "src/moved.txt").write_bytes(b"moved and updated\n")
    home = new_home(run_mode=True)
    sent = payload.replace("REPO", build.path(repo)).encode()
    # Relative paths are taken against the hook's working directory.
    r = build.capture(tool, event, work, home=home, stdin=write(work / "sent", sent), cwd=repo)
    expect_capture_run(r)
    entry = expect_entry(build, work, home, tool, event, "", sent)
    for i, name in enumerate(files):
        content = build.inspect(work, "--content", str(i), entry.path)
        assert content.rc == 0, f"disk item {i} not shown: {content.err[:300]}"
        assert content.out == (repo / name).read_bytes(), f"disk item {i} differs from {name}"
    beyond = build.inspect(work, "--content", str(len(files)), entry.path)
    assert beyond.rc != 0, f"more than {len(files)} disk items"
    repos = [r for r in entry.header.get("edit_repos", []) if "resolved" in r]
    assert len(repos) == attributed, f"{len(repos)} edit repositories, want {attributed}: {entry.header_line!r}"
    resolved = list(members(entry.header, "resolved"))
    assert len(resolved) == attributed, f"resolved paths besides the edit repositories: {entry.header_line!r}"
