"""Names on a share that a payload or a command holds, read from Wine's trace of the file calls: on
Windows opening anything on a share connects to its server and signs in there, so nothing on a share
is opened unless the event's own directory lies on it. Wine maps a share's name into its prefix, so
the cases reach no network; its trace shows what Windows would have connected to."""

import json
import re
from pathlib import Path

import pytest

from harness import Home

REFUSED = "velmor-refused"
# Calls that only compute a name: GetFullPathNameW opens nothing.
NAME_ONLY = {"RtlGetFullPathName_U"}
TRACE_LINE = re.compile(r"^[0-9a-f]+:[a-z]+:[a-z]+:([A-Za-z0-9_]+)")


@pytest.fixture(autouse=True)
def windows_only(build):
    if not build.wine:
        pytest.skip("shares are Windows names: on POSIX //host/share is a local path")


def traced(build, argv, work: Path, **kw):
    """Runs argv with Wine tracing its file calls; the trace's lines."""
    r = build.run(argv, work, env=build.environment({"WINEDEBUG": "+file"}), **kw)
    assert r.rc == 0, f"exit status {r.rc}"
    return r.err_lines()


def calls_naming(lines: list[str], host: str) -> list[str]:
    """The traced calls, other than name computations, that name host."""
    got = []
    for line in lines:
        m = TRACE_LINE.match(line)
        if m and m.group(1) not in NAME_ONLY and host.lower() in line.lower():
            got.append(line[:200])
    return got


def test_prober_opens_no_share_but_the_events(build, work):
    exe = build.build_dir / "internal" / "platform" / "confined" / "confined_test.exe"
    if not exe.is_file():
        pytest.fail(f"not built: {exe}", pytrace=False)
    lines = traced(build, build.argv(exe, "--gtest_filter=ProberTest.OpensNoShareButTheEvents"), work)
    # The test's own look at the share of its event shows how an open of a share reads in the trace.
    assert any("NtCreateFile" in line and "UNC\\\\velmor-allowed" in line for line in lines), \
        "the trace shows no open of the event's share: it cannot show one of another"
    opened = calls_naming(lines, REFUSED) + calls_naming(lines, "velmor-elsewhere")
    assert not opened, "opened on a share other than the event's:\n" + "\n".join(opened[:5])


SHARE_FORMS = [
    "\\\\velmor-refused\\share\\x.txt",
    "//velmor-refused/share/x.txt",
    "\\\\?\\UNC\\velmor-refused\\share\\x.txt",
    "\\\\.\\UNC\\velmor-refused\\share\\x.txt",
]


def write(path: str, root: str) -> dict:
    return {"tool_name": "Write", "tool_input": {"file_path": path, "content": "x"}, "workspace_roots": [root]}


@pytest.mark.parametrize("tool, event, payload", [
    *[pytest.param("cursor", "postToolUse", write(p, "{here}"), id=f"file-path-{i}")
      for i, p in enumerate(SHARE_FORMS)],
    pytest.param("cursor", "postToolUse", write("x.txt", "\\\\velmor-refused\\share\\w"), id="workspace-root"),
    pytest.param("cursor", "postToolUse", write("//velmor-refused/share/w/x.txt", "//velmor-refused/share/w"),
                 id="file-in-a-workspace-root-on-the-share"),
    pytest.param("claude-code", "PreToolUse",
                 {"hook_event_name": "PreToolUse", "tool_name": "Bash",
                  "tool_input": {"command": "cd //velmor-refused/share && git status"}}, id="shell-cd"),
    pytest.param("claude-code", "PreToolUse",
                 {"hook_event_name": "PreToolUse", "tool_name": "Bash",
                  "tool_input": {"command": "git -C '\\\\velmor-refused\\share\\w' log; touch \\\\velmor-refused\\share\\y"}},
                 id="shell-git-c-and-touch"),
    pytest.param("copilot", "preToolUse",
                 {"toolName": "powershell", "toolArgs": {"command": "Set-Location \\\\velmor-refused\\share; git log"}},
                 id="powershell-set-location"),
    pytest.param("cursor", "postToolUse", {"tool_name": "Read", "workspace_roots": ["\\\\velmor-refused\\share"]},
                 id="workspace-root-alone"),
])
def test_capture_in_a_local_directory_opens_no_share(build, work, tool, event, payload):
    # No repository here: the workspace roots are stamped instead.
    here = work / "here"
    here.mkdir()
    home = Home(work / "home", build.path(work / "home"))
    home.spool.mkdir(parents=True, mode=0o700)
    (home.run / "run-mode").touch()
    text = json.dumps(payload).replace("{here}", build.path(here).replace("\\", "\\\\"))
    sent = work / "sent"
    sent.write_text(text)
    argv = build.argv(build.velmorw, "hooks", "capture", tool, event)
    env = build.environment({"WINEDEBUG": "+file", "VELMOR_HOME": home.arg})
    r = build.run(argv, work, stdin=sent, env=env, cwd=here, name="hook")
    assert r.rc == 0, f"exit status {r.rc}"
    entries, drops = home.entries()
    assert len(entries) == 1 and not drops, f"{len(entries)} entries, {len(drops)} markers; want 1 entry"
    lines = r.err_lines()
    assert any("NtCreateFile" in line for line in lines), "the trace shows no open at all"
    opened = calls_naming(lines, REFUSED)
    assert not opened, "opened on a share:\n" + "\n".join(opened[:5])
