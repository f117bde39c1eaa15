"""The opencode plugin end to end: Node imports integrations/opencode/velmor.js from a plugins folder of its
own, as opencode would, calls its tool hooks, and the entry the real native velmorw wrote is read back and
verified. Native build only: the plugin runs under the agent's JavaScript runtime, not under Wine."""

import json
import os
import shutil
import stat
import subprocess
import time
from pathlib import Path

import pytest

from harness import SOURCE_DIR, git

if os.environ.get("VELMOR_RUNNER"):
    pytest.skip("the opencode plugin is tested against the native build", allow_module_level=True)

PLUGIN_DIR = SOURCE_DIR / "integrations" / "opencode"
PLUGIN = PLUGIN_DIR / "velmor.js"
NODE_TIMEOUT_S = 60

# Imports the plugin the way opencode's loader does (every exported function is a plugin), calls one hook with
# arguments given as JavaScript expressions (the job, on standard input, may be megabytes), and reports on
# standard output, as one JSON line, whether the hook threw, how long it took and what the spool held the
# moment it resolved.
DRIVER = r"""
import { readdirSync, readFileSync } from "node:fs"
import { pathToFileURL } from "node:url"
const job = JSON.parse(readFileSync(0, "utf8"))
const mod = await import(pathToFileURL(job.plugin).href)
const exported = Object.entries(mod)
const plugins = exported.filter(([, value]) => typeof value === "function")
const hooks = await plugins[0][1]({ directory: job.directory, worktree: job.worktree, project: {} })
const input = new Function(`return (${job.input})`)()
const output = new Function(`return (${job.output})`)()
let threw = null
const start = performance.now()
try {
  // A plugin without the hook (it found nothing to run) is not called, as in opencode.
  if (job.event in hooks) await hooks[job.event](input, output)
} catch (error) {
  threw = String(error)
}
const elapsedMs = performance.now() - start
let spool = []
try { spool = readdirSync(job.spool).filter((name) => name.endsWith(".ev")) } catch {}
const report = { exports: exported.map(([name]) => name), threw, elapsedMs, spool }
process.stdout.write(JSON.stringify(report) + "\n")
"""


def node_executable() -> str:
    found = shutil.which("node") or "/usr/bin/node"
    if not Path(found).is_file():
        pytest.fail("node is not installed (scripts/test installs Debian's nodejs)", pytrace=False)
    return found


@pytest.fixture
def installed(work) -> Path:
    """The plugin dropped alone into a project's plugins folder: no package.json, no node_modules above it."""
    folder = work / "project" / ".opencode" / "plugins"
    folder.mkdir(parents=True)
    return Path(shutil.copy(PLUGIN, folder / "velmor.js"))


def run_hook(build, work, installed, home, event, input_js, output_js, env, *, cwd=None, directory=None, says=None):
    """Runs one hook under Node, started in cwd (the work directory by default), for a session in directory (the
    project by default). Standard error must be empty or, when says is given, the plugin's one line saying why
    it captures nothing, which must hold it."""
    directory = str(directory or work / "project")
    job = {"plugin": str(installed), "directory": directory, "worktree": directory,
           "spool": str(home.spool), "event": event, "input": input_js, "output": output_js}
    start = time.monotonic()
    r = subprocess.run([node_executable(), "--input-type=module", "-e", DRIVER], input=json.dumps(job).encode(),
                       env=build.environment({"VELMOR_HOME": home.arg, **env}), capture_output=True,
                       cwd=cwd or work, timeout=NODE_TIMEOUT_S)
    node_s = time.monotonic() - start
    assert r.returncode == 0, f"node exited {r.returncode}: {r.stderr.decode(errors='replace')[-2000:]}"
    if says is None:
        assert r.stderr == b"", f"standard error: {r.stderr[:500]!r}"
    else:
        err = r.stderr.decode(errors="replace")
        assert err.count("\n") == 1 and err.startswith("velmor: capturing nothing: ") and says in err, \
            f"standard error {err[:500]!r}, want one line saying {says!r}"
    lines = r.stdout.splitlines()
    assert len(lines) == 1, f"standard output is not the driver's one line: {r.stdout[:500]!r}"
    report = json.loads(lines[0])
    # opencode calls every exported function as a plugin: a helper exported beside it would be one too.
    assert report["exports"] == ["VelmorCapture"], f"exports {report['exports']}"
    assert report["threw"] is None, f"the hook threw into opencode: {report['threw']}"
    report["node_s"] = node_s
    return report


def capture_env(build) -> dict:
    return {"VELMOR_CAPTURE": str(build.velmorw)}


def envelope(event, directory, payload) -> dict:
    return {"event": event, "cwd": str(directory), "payload": payload}


EDIT_ARGS = {"filePath": "/p/src/m\u00e4in.txt", "oldString": "old line\n", "newString": "new line \u2713\n"}
BASH_ARGS = {"command": "git status --short && ls -la", "workdir": "/p/sub dir", "description": "Shows status"}
PATCH_ARGS = {"patchText": "*** Begin Patch\n*** Update File: src/a.txt\n@@\n-x\n+y\n*** Add File: b.txt\n+b\n"
                           "*** Delete File: c.txt\n*** End Patch"}
EDIT_RESULT = {"title": "src/m\u00e4in.txt", "output": "Edit applied successfully.",
               "metadata": {"diagnostics": {}, "diff": "--- a\n+++ b\n@@ -1 +1 @@\n-old line\n+new line \u2713\n"}}
BASH_RESULT = {"title": "git status --short && ls -la", "output": " M src/a.txt\ntotal 0\n",
               "metadata": {"output": " M src/a.txt\ntotal 0\n", "exit": 0, "description": "Shows status"}}
PATCH_RESULT = {"title": "Success. Updated the following files:", "output": "M src/a.txt\nA b.txt\nD c.txt",
                "metadata": {"diff": "--- a/src/a.txt\n+++ b/src/a.txt\n"}}


CALLS = [("edit", EDIT_ARGS, EDIT_RESULT), ("bash", BASH_ARGS, BASH_RESULT), ("apply_patch", PATCH_ARGS, PATCH_RESULT)]


@pytest.mark.parametrize("event, tool, args, result, status", [
    *(pytest.param(event, tool, args, result, "completed", id=f"{tool}-{event}")
      for tool, args, result in CALLS for event in ("tool.execute.before", "tool.execute.after")),
    # The SDK's failed call: an error string where a completed one has its output.
    pytest.param("tool.execute.after", "bash", BASH_ARGS, {"error": "Command timed out", "metadata": {"exit": None}},
                 "error", id="bash-failed-tool.execute.after"),
])
def test_a_tool_call_leaves_its_envelope(build, work, new_home, installed, event, tool, args, result, status):
    home = new_home(run_mode=True)
    ids = {"tool": tool, "sessionID": "ses_3f1a9c2e7ffe", "callID": "toolu_01XyZ"}
    if event == "tool.execute.before":
        hook_input, hook_output = ids, {"args": args}
        payload = {**ids, "status": "running", "input": args}
    else:
        hook_input, hook_output = {**ids, "args": args}, result
        payload = {**ids, "status": status, "input": args, **result}
    report = run_hook(build, work, installed, home, event, json.dumps(hook_input), json.dumps(hook_output),
                      capture_env(build))

    evs, drops = home.entries()
    assert len(evs) == 1 and not drops, f"{len(evs)} entries and {len(drops)} markers, want 1 entry"
    # The hook resolves only after the capture is done: the before-capture reads files the tool then changes.
    assert report["spool"] == [evs[0].name], f"the spool held {report['spool']} when the hook resolved"
    entry, sent = build.verified_entry(work, evs[0])
    assert entry.header.get("tool") == "opencode", f"header {entry.header_line!r}"
    assert entry.header.get("event") == event, f"header {entry.header_line!r}"
    assert json.loads(sent) == envelope(event, work / "project", payload)


# opencode may run elsewhere than the session's directory: the capture still reads the session's files, named
# relative to it, and finds their repository; a session directory that is gone does not stop the capture (run
# where opencode runs, it still attributes the edit; what it may read from there is not this plugin's concern).
@pytest.mark.parametrize("tool, args, directory", [
    pytest.param("edit", {"filePath": "src/a.txt", "oldString": "a", "newString": "b"}, "project", id="edit"),
    pytest.param("bash", {"command": "touch made.txt", "workdir": "sub", "description": "d"}, "project",
                 id="bash-relative-workdir"),
    pytest.param("edit", {"filePath": "PROJECT/src/a.txt", "oldString": "a", "newString": "b"}, "gone",
                 id="session-directory-gone"),
])
def test_the_session_directory_counts_wherever_opencode_runs(build, work, new_home, installed, needs_git, tool,
                                                             args, directory):
    project = work / "project"
    git("init", "-q", str(project))
    (project / "src").mkdir()
    (project / "src" / "a.txt").write_bytes(b"the session's a\n")
    (project / "sub").mkdir()
    # The same names where opencode runs, in another repository: the wrong files, were they taken.
    elsewhere = work / "elsewhere"
    git("init", "-q", str(elsewhere))
    (elsewhere / "src").mkdir()
    (elsewhere / "src" / "a.txt").write_bytes(b"another a\n")
    (elsewhere / "sub").mkdir()
    home = new_home(run_mode=True)
    args = json.loads(json.dumps(args).replace("PROJECT", str(project)))
    run_hook(build, work, installed, home, "tool.execute.before",
             json.dumps({"tool": tool, "sessionID": "s", "callID": "c"}), json.dumps({"args": args}),
             capture_env(build), cwd=elsewhere, directory=work / directory)
    evs, drops = home.entries()
    assert len(evs) == 1 and not drops, f"{len(evs)} entries and {len(drops)} markers, want 1 entry"
    entry, _ = build.verified_entry(work, evs[0])
    repos = entry.header.get("shell_repos" if tool == "bash" else "edit_repos", [])
    assert [r.get("worktree_root") for r in repos] == [str(project)], f"header {entry.header_line!r}"
    if tool == "edit" and directory == "project":
        content = build.inspect(work, "--content", "0", entry.path)
        assert content.rc == 0, f"no disk item: {content.err[:300]}"
        assert content.out == b"the session's a\n"


def write_script(path: Path, text: str, mode: int = 0o755) -> Path:
    path.write_text(text)
    path.chmod(mode)
    return path


# How the plugin finds velmorw, with planted ones in the project (where node runs, as opencode does) that leave
# a mark if they ever run. Each row: PATH ("GOOD" a directory holding a link to the real one, "PROJECT" the
# project, "LINKED" a link to a directory in it), VELMOR_CAPTURE ("REAL" the real one), whether an entry is
# captured, and what the plugin says when it captures nothing.
@pytest.mark.parametrize("path, chosen, captured, says", [
    pytest.param("GOOD:/usr/bin:/bin", None, True, None, id="on-path"),
    pytest.param(":GOOD", None, True, None, id="empty-entry-first"),
    pytest.param(".:GOOD", None, True, None, id="relative-entry-first"),
    pytest.param("PROJECT:PROJECT/tools/bin:GOOD", None, True, None, id="project-entries-first"),
    pytest.param("LINKED:GOOD", None, True, None, id="entry-linked-into-the-project"),
    pytest.param(":/usr/bin:/bin", None, False, "no velmorw on PATH outside the project", id="only-the-planted"),
    pytest.param("GOOD", "velmorw", False, "VELMOR_CAPTURE", id="relative-VELMOR_CAPTURE"),
    pytest.param("GOOD", "PROJECT/tools", False, "VELMOR_CAPTURE", id="VELMOR_CAPTURE-a-directory"),
    pytest.param("", "REAL", True, None, id="VELMOR_CAPTURE"),
])
def test_only_a_full_path_outside_the_project_is_run(build, work, new_home, installed, path, chosen, captured,
                                                       says):
    home = new_home(run_mode=True)
    project = work / "project"
    mark = work / "planted-ran"
    planted = f"#!/bin/sh\necho \"$0\" >> '{mark}'\nexec '{build.velmorw}' \"$@\"\n"
    write_script(project / "velmorw", planted)
    (project / "tools" / "bin").mkdir(parents=True)
    write_script(project / "tools" / "bin" / "velmorw", planted)
    linked = work / "linked-bin"
    linked.symlink_to(project / "tools" / "bin")
    good = work / "bin"
    good.mkdir()
    (good / "velmorw").symlink_to(build.velmorw)

    def spelled(text: str) -> str:
        for name, value in (("GOOD", good), ("PROJECT", project), ("LINKED", linked), ("REAL", build.velmorw)):
            text = text.replace(name, str(value))
        return text

    env = {"PATH": spelled(path), "VELMOR_CAPTURE": spelled(chosen) if chosen else None}
    run_hook(build, work, installed, home, "tool.execute.before",
             json.dumps({"tool": "bash", "sessionID": "s", "callID": "c"}), json.dumps({"args": BASH_ARGS}), env,
             cwd=project, says=says)
    assert not mark.exists(), f"the planted velmorw ran: {mark.read_text()!r}"
    evs, drops = home.entries()
    assert not drops and len(evs) == (1 if captured else 0), f"{len(evs)} entries, {len(drops)} markers"
    if captured:
        entry, _ = build.verified_entry(work, evs[0])
        assert entry.header.get("event") == "tool.execute.before"


LARGE_EDIT_ARGS = {**EDIT_ARGS, "newString": "x" * (1 << 20)}


# Each row: how the capture executable is broken, how long the hook may take before resolving (seconds), and
# what the plugin says, once, when it finds nothing to run.
@pytest.mark.parametrize("broken, min_s, max_s, says", [
    pytest.param("missing", 0, 1.0, "VELMOR_CAPTURE", id="missing-executable"),
    pytest.param("not-on-path", 0, 1.0, "no velmorw on PATH", id="not-on-path"),
    pytest.param("not-executable", 0, 1.0, None, id="not-executable"),
    # Gone before reading the payload, which is larger than a pipe holds: the write fails with EPIPE.
    pytest.param("exits-unread", 0, 1.0, None, id="exits-without-reading"),
    # Noisy on both outputs and never ending: killed after its 1.5 s, its output kept away from opencode's.
    pytest.param("hangs", 1.4, 3.0, None, id="hangs"),
])
def test_a_broken_executable_never_holds_up_or_breaks_opencode(build, work, new_home, installed, broken, min_s, max_s,
                                                               says):
    home = new_home(run_mode=True)
    pid_file = work / "hung.pid"
    env = {"VELMOR_CAPTURE": None, "PATH": "/usr/bin:/bin"}
    if broken == "missing":
        env["VELMOR_CAPTURE"] = str(work / "nowhere" / "velmorw")
    elif broken == "not-on-path":
        empty = work / "empty-bin"
        empty.mkdir()
        env["PATH"] = str(empty)
    elif broken == "not-executable":
        env["VELMOR_CAPTURE"] = str(write_script(work / "velmorw", "#!/bin/sh\nexit 0\n", 0o644))
    elif broken == "exits-unread":
        env["VELMOR_CAPTURE"] = str(write_script(work / "velmorw", "#!/bin/sh\nexec 0<&-\nexit 0\n"))
    else:
        env["VELMOR_CAPTURE"] = str(write_script(
            work / "velmorw", f"#!/bin/sh\necho $$ > '{pid_file}'\necho noise\necho noise >&2\nexec sleep 30\n"))
    report = run_hook(build, work, installed, home, "tool.execute.before",
                      json.dumps({"tool": "edit", "sessionID": "s", "callID": "c"}),
                      json.dumps({"args": LARGE_EDIT_ARGS}), env, says=says)
    elapsed_s = report["elapsedMs"] / 1000
    assert min_s <= elapsed_s <= max_s, f"the hook resolved after {elapsed_s:.3f} s, want {min_s}..{max_s} s"
    # Node stays up while a child it started lives: a quick exit means the hung one was killed.
    assert report["node_s"] < 15, f"node ran {report['node_s']:.1f} s"
    if broken == "hangs":
        pid = int(pid_file.read_text())
        with pytest.raises(ProcessLookupError):
            os.kill(pid, 0)
    evs, drops = home.entries()
    assert not evs and not drops


# Arguments opencode should never pass but a plugin must survive: each row is the hook's two arguments as
# JavaScript, and the envelope's payload that should arrive (None: nothing can be sent, nothing arrives).
@pytest.mark.parametrize("event, input_js, output_js, want", [
    pytest.param("tool.execute.before", "{tool: 'edit', sessionID: 's', callID: 'c'}",
                 "(() => { const a = {filePath: 'x'}; a.self = a; return {args: a} })()", None, id="circular-args"),
    pytest.param("tool.execute.after", "{tool: 'bash', sessionID: 's', callID: 'c', args: {command: 'ls'}}",
                 "{title: 't', output: 'o', metadata: {size: 10n}}", None, id="bigint-metadata"),
    pytest.param("tool.execute.after", "{tool: 'bash', sessionID: 's', callID: 'c', args: {command: 'ls'}}",
                 "undefined", {"tool": "bash", "sessionID": "s", "callID": "c", "status": "error",
                               "input": {"command": "ls"}}, id="no-output"),
    pytest.param("tool.execute.before", "undefined", "null", {"status": "running"}, id="no-arguments"),
])
def test_odd_arguments_never_throw(build, work, new_home, installed, event, input_js, output_js, want):
    home = new_home(run_mode=True)
    run_hook(build, work, installed, home, event, input_js, output_js, capture_env(build))
    evs, drops = home.entries()
    if want is None:
        assert not evs and not drops, f"{len(evs)} entries and {len(drops)} markers, want none"
        return
    assert len(evs) == 1, f"{len(evs)} entries, want 1"
    _, sent = build.verified_entry(work, evs[0])
    assert json.loads(sent) == envelope(event, work / "project", want)


# Mutants of the plugin that the type-check must reject: without them a check that sees no types passes.
@pytest.mark.parametrize("old, new", [
    pytest.param("input: output?.args,", "input: output?.argz,", id="a-member-the-hook-output-lacks"),
    pytest.param('"tool.execute.before": async', '"tool.execute.befor": async', id="a-hook-opencode-lacks"),
    pytest.param('child.kill("SIGKILL")', 'child.kil("SIGKILL")', id="a-node-call-that-does-not-exist"),
    pytest.param(None, None, id="the-plugin-itself-passes"),
])
def test_the_type_check_sees_the_published_types(work, old, new):
    tsc = PLUGIN_DIR / "node_modules" / "typescript" / "bin" / "tsc"
    if not tsc.is_file():
        pytest.fail(f"{tsc} missing: run npm ci in {PLUGIN_DIR} (scripts/test does)", pytrace=False)
    # Inside node_modules (ignored by git), so that the mutant resolves the same packages.
    mutant_dir = PLUGIN_DIR / "node_modules" / f".velmor-mutant-{os.getpid()}-{work.name}"
    mutant_dir.mkdir()
    try:
        text = PLUGIN.read_text()
        if old is not None:
            assert text.count(old) == 1, f"{old!r} is not once in the plugin"
            text = text.replace(old, new)
        (mutant_dir / "velmor.js").write_text(text)
        (mutant_dir / "tsconfig.json").write_text(json.dumps(
            {"extends": "../../tsconfig.json", "files": ["velmor.js", "../../node-builtins.d.ts"]}))
        r = subprocess.run([node_executable(), str(tsc), "--noEmit", "-p", str(mutant_dir)], capture_output=True,
                           timeout=300)
    finally:
        shutil.rmtree(mutant_dir, ignore_errors=True)
    if old is None:
        assert r.returncode == 0, f"type-check failed: {r.stdout.decode(errors='replace')[-2000:]}"
    else:
        assert r.returncode != 0, "the type-check accepted the mutant"
        assert b"velmor.js" in r.stdout, f"the failure is not in the plugin: {r.stdout[-2000:]!r}"
