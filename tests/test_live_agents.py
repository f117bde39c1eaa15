"""The real agents, run headless against a stand-in model on 127.0.0.1, with the hook installed from the README's
own snippets: Claude Code, Codex, Copilot and opencode, at the versions tests/live/package-lock.json pins
(scripts/live-agents installs them into the user's cache). Each agent runs one session in a fresh home, in a
repository that holds a nested repository: it creates a file, reads one, edits it, edits one in the nested
repository, runs a shell command that changes into the nested repository, one with the tool's working-directory
argument where it has one, applies a patch where it offers apply_patch (update, add, delete, move), and makes an edit
and a shell command that fail; Codex also runs a session started in the nested repository. Every entry the
hook leaves must verify with velmor-spool and say, call by call, what the table below says. Native build only:
the agents are Linux programs here.

VELMOR_LIVE_RECORD=<dir> keeps each call's payloads there, as the agents sent them: the decoders' table rows are
taken from such payloads. VELMOR_LIVE_AGENTS=<dir> runs the agents found in <dir> instead of the installed ones."""

from __future__ import annotations

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from harness import SOURCE_DIR, git, read_entry
from standin import StandIn, Step

AGENT_TIMEOUT_S = 180
AGENT_EXECUTABLES = {"claude-code": "claude", "codex": "codex", "copilot": "copilot", "opencode": "opencode"}

# What the files hold before the session; the calls below change them.
NOTES = "line-one\nline-two\n"
NOTES_EDITED = "line-one\nline-2-edited\n"
# Works in the repository, then in the nested one.
NESTED = "git status --short && cd sub && git status --short"
# A hook started in the nested repository reads nothing of the enclosing one; the nested one lies in the tree of the
# enclosing one, whose files a hook started there does read.
OUT_OF_TREE = "skip:path_out_of_tree"
INNER_EDITED = "inner-edited\n"
FILES = {"outer.txt": "outer\n", "notes.txt": NOTES, "patched.txt": "patch-me\n", "doomed.txt": "doomed\n",
         "old-name.txt": "moving\n"}
SUB_FILES = {"inner.txt": "inner\n"}

PATCH = ("*** Begin Patch\n*** Update File: patched.txt\n@@\n-patch-me\n+patched\n*** Add File: added.txt\n+added\n"
         "*** Delete File: doomed.txt\n*** Update File: old-name.txt\n*** Move to: new-name.txt\n@@\n-moving\n+moved\n"
         "*** End Patch\n")
# The patch's files as the hook reads them: before it applies (updated and deleted files, in text order) and after
# (updated files under their final names and added files, in closing order); attributed: after, then before.
PATCH_BEFORE = [("patched.txt", "patch-me\n"), ("doomed.txt", "doomed\n"), ("old-name.txt", "moving\n")]
PATCH_AFTER = [("patched.txt", "patched\n"), ("added.txt", "added\n"), ("new-name.txt", "moved\n")]
PATCH_TOUCHED = ["patched.txt", "added.txt", "new-name.txt", "doomed.txt", "old-name.txt"]


def agents_dir() -> Path:
    override = os.environ.get("VELMOR_LIVE_AGENTS")
    if override:
        return Path(override)
    r = subprocess.run([str(SOURCE_DIR / "scripts" / "live-agents"), "--dir"], capture_output=True, text=True)
    if r.returncode != 0:
        pytest.skip(f"scripts/live-agents cannot say where the agents are: {r.stderr.strip()}")
    return Path(r.stdout.strip()) / "node_modules" / ".bin"


# ---- what an entry must say


@dataclass
class Want:
    """One entry. Paths are relative to the repository ("sub/x" lies in the nested one); repositories are "repo",
    "repo/sub", or None for none."""

    tool: str
    event: str
    git: str | None = "repo"                    # the entry's own stamp: the repository of the hook's directory
    edits: list[str] = field(default_factory=list)    # attributed paths, in order
    disk: list[tuple[str, str]] = field(default_factory=list)  # (path as written, content or "skip:<reason>")
    shell: list[str] = field(default_factory=list)    # shell_repos' worktrees, in order
    via: str = ""


@dataclass
class Call:
    name: str
    step: Step
    sign: str          # a word that only this call's arguments hold: it finds the call's entries
    entries: list[Want]
    # The agent's session the call is played in: the second offers apply_patch where only some models get it
    # (Copilot, opencode), or starts in the nested repository (Codex).
    session: int = 0
    note: str = ""     # what the agent does that one might not expect, shown when the call's entries are wrong


def repo_of(path: str) -> str:
    return "repo/sub" if path.startswith("sub/") else "repo"


# ---- the four agents' sessions


def makers(tool: str, before: str, after: str):
    """What makes the Want of an agent's event before a call and of its event after."""
    return (lambda **kw: Want(tool, before, **kw)), (lambda **kw: Want(tool, after, **kw))


def claude_calls(r: str) -> list[Call]:
    """r: how the model spells the repository's directory in paths ("" for relative)."""
    pre, post = makers("claude-code", "PreToolUse", "PostToolUse")

    return [
        Call("create", Step("Write", {"file_path": f"{r}created.txt", "content": "created\n"}), "created.txt",
             [pre(), post(edits=["created.txt"])]),
        Call("read", Step("Read", {"file_path": f"{r}notes.txt", "limit": 20}), "limit", [pre(), post()]),
        Call("edit", Step("Edit", {"file_path": f"{r}notes.txt", "old_string": "line-two",
                                   "new_string": "line-2-edited"}), "line-2-edited",
             [pre(), post(edits=["notes.txt"])]),
        Call("create-nested", Step("Write", {"file_path": f"{r}sub/made-in-sub.txt", "content": "sub\n"}),
             "made-in-sub", [pre(), post(edits=["sub/made-in-sub.txt"])]),
        Call("failed-edit", Step("Edit", {"file_path": f"{r}notes.txt", "old_string": "absent-text",
                                          "new_string": "x"}), "absent-text", [],
             note="Claude Code checks an Edit before any hook runs: one whose old_string is not in the file runs none"),
        # Claude Code's shell keeps its directory, and so do its hooks: from here on they start in sub.
        Call("cd-nested", Step("Bash", {"command": NESTED}), "cd sub",
             [pre(shell=["repo", "repo/sub"]), post(git="repo/sub")],
             note="the post hook already runs in sub: Claude Code starts hooks in its shell's current directory"),
        Call("failed-shell", Step("Bash", {"command": "ls missing-file"}), "missing-file",
             [pre(git="repo/sub", shell=["repo/sub"]),
              Want("claude-code", "PostToolUseFailure", git="repo/sub")],
             note="a command that exits non-zero is a failure to Claude Code: PostToolUseFailure, not PostToolUse"),
    ]


def codex_calls(r: str) -> list[Call]:
    pre, post = makers("codex", "PreToolUse", "PostToolUse")

    def patch(body: str) -> str:
        return f"*** Begin Patch\n{body}*** End Patch\n"

    return [
        Call("create", Step("apply_patch", patch("*** Add File: created.txt\n+created\n")), "created.txt",
             [pre(edits=["created.txt"]), post(edits=["created.txt"], disk=[("created.txt", "created\n")])]),
        Call("read", Step("exec_command", {"cmd": "cat notes.txt"}), "cat notes.txt",
             [pre(shell=["repo"]), post()], note="exec_command arrives as tool Bash"),
        Call("edit", Step("apply_patch", patch("*** Update File: notes.txt\n@@\n-line-two\n+line-2-edited\n")),
             "line-2-edited",
             [pre(edits=["notes.txt"], disk=[("notes.txt", NOTES)]),
              post(edits=["notes.txt"], disk=[("notes.txt", NOTES_EDITED)])]),
        Call("cd-nested", Step("exec_command", {"cmd": NESTED}), "cd sub",
             [pre(shell=["repo", "repo/sub"]), post()]),
        Call("workdir", Step("exec_command", {"cmd": "ls -a", "workdir": "sub"}), "ls -a",
             [pre(shell=["repo/sub"]), post()],
             note="the workdir argument arrives only as the payload's cwd; the hook itself runs in the session's"),
        Call("patch", Step("apply_patch", PATCH), "doomed.txt",
             [pre(edits=PATCH_TOUCHED, disk=PATCH_BEFORE), post(edits=PATCH_TOUCHED, disk=PATCH_AFTER)]),
        Call("edit-nested", Step("apply_patch", patch("*** Update File: sub/inner.txt\n@@\n-inner\n+inner-edited\n")),
             "inner.txt", [pre(edits=["sub/inner.txt"], disk=[("sub/inner.txt", "inner\n")]),
                           post(edits=["sub/inner.txt"], disk=[("sub/inner.txt", INNER_EDITED)])]),
        # A second session, started in the nested repository, with the hooks installed for the user.
        Call("edit-enclosing", Step("apply_patch", patch("*** Update File: ../outer.txt\n@@\n-outer\n+outer-edited\n")),
             "outer.txt", [pre(git="repo/sub", edits=["outer.txt"], disk=[("../outer.txt", OUT_OF_TREE)]),
                           post(git="repo/sub", edits=["outer.txt"], disk=[("../outer.txt", OUT_OF_TREE)])],
             session=1, note="the enclosing repository's file is out of the tree of a hook started in the nested one"),
        Call("failed-edit", Step("apply_patch", patch("*** Update File: notes.txt\n@@\n-absent-text\n+x\n")),
             "absent-text", [pre(edits=["notes.txt"], disk=[("notes.txt", NOTES_EDITED)])],
             note="a patch that does not apply runs no post hook"),
        Call("failed-shell", Step("exec_command", {"cmd": "ls missing-file"}), "missing-file",
             [pre(shell=["repo"]), post()], note="a command that exits non-zero is a success to Codex"),
    ]


def copilot_calls(r: str) -> list[Call]:
    # Each call arrives twice: through the repository's .github/hooks (copilot, camelCase) and through its
    # .claude/settings.json, which Copilot runs too, with its own PascalCase payload under claude-code's command.
    def both(pre: dict, post: dict, *, failed: bool = False) -> list[Want]:
        return [Want("copilot", "preToolUse", **pre), Want("copilot", "PreToolUse", via="claude-code", **pre),
                Want("copilot", "postToolUseFailure" if failed else "postToolUse", **post),
                Want("copilot", "PostToolUseFailure" if failed else "PostToolUse", via="claude-code", **post)]

    return [
        Call("create", Step("create", {"path": f"{r}created.txt", "file_text": "created\n"}), "created.txt",
             both({"edits": ["created.txt"]}, {"edits": ["created.txt"]})),
        Call("read", Step("view", {"path": f"{r}notes.txt", "view_range": [1, 2]}), "view_range",
             both({}, {})),
        Call("edit", Step("edit", {"path": f"{r}notes.txt", "old_str": "line-two", "new_str": "line-2-edited"}),
             "line-2-edited",
             both({"edits": ["notes.txt"], "disk": [(f"{r}notes.txt", NOTES)]},
                  {"edits": ["notes.txt"], "disk": [(f"{r}notes.txt", NOTES_EDITED)]})),
        Call("cd-nested", Step("bash", {"command": NESTED, "description": "nested"}),
             "cd sub", both({"shell": ["repo", "repo/sub"]}, {}),
             note="the bash tool has no working-directory argument; each command starts in the session's directory"),
        Call("edit-nested", Step("edit", {"path": f"{r}sub/inner.txt", "old_str": "inner", "new_str": "inner-edited"}),
             "inner.txt", both({"edits": ["sub/inner.txt"], "disk": [(f"{r}sub/inner.txt", "inner\n")]},
                               {"edits": ["sub/inner.txt"], "disk": [(f"{r}sub/inner.txt", INNER_EDITED)]})),
        Call("failed-edit", Step("edit", {"path": f"{r}notes.txt", "old_str": "absent-text", "new_str": "x"}),
             "absent-text",
             both({"edits": ["notes.txt"], "disk": [(f"{r}notes.txt", NOTES_EDITED)]}, {},
                  failed=True)),
        Call("failed-shell", Step("bash", {"command": "ls missing-file", "description": "fails"}), "missing-file",
             both({"shell": ["repo"]}, {}),
             note="a command that exits non-zero is a success to Copilot"),
        Call("patch", Step("apply_patch", PATCH), "doomed.txt",
             both({"edits": PATCH_TOUCHED, "disk": PATCH_BEFORE}, {"edits": PATCH_TOUCHED, "disk": PATCH_AFTER}),
             session=1, note="offered only to GPT-named models, as a freeform tool; PascalCase events name it Edit"),
    ]


def opencode_calls(r: str) -> list[Call]:
    before, after = makers("opencode", "tool.execute.before", "tool.execute.after")

    return [
        Call("create", Step("write", {"filePath": "created.txt", "content": "created\n"}), "created.txt",
             [before(edits=["created.txt"], disk=[("created.txt", "skip:not_found")]),
              after(edits=["created.txt"], disk=[("created.txt", "created\n")])]),
        Call("read", Step("read", {"filePath": "notes.txt", "limit": 20}), "limit", [before(), after()]),
        Call("edit", Step("edit", {"filePath": "notes.txt", "oldString": "line-two", "newString": "line-2-edited"}),
             "line-2-edited", [before(edits=["notes.txt"], disk=[("notes.txt", NOTES)]), after(edits=["notes.txt"])]),
        Call("cd-nested", Step("bash", {"command": NESTED, "description": "nested"}),
             "cd sub", [before(shell=["repo", "repo/sub"]), after()]),
        Call("workdir", Step("bash", {"command": "ls -a", "workdir": "sub", "description": "in sub"}), "ls -a",
             [before(shell=["repo/sub"]), after()], note="workdir is relative, as models write it"),
        Call("edit-nested", Step("edit", {"filePath": "sub/inner.txt", "oldString": "inner",
                                          "newString": "inner-edited"}),
             "inner.txt", [before(edits=["sub/inner.txt"], disk=[("sub/inner.txt", "inner\n")]),
                           after(edits=["sub/inner.txt"])]),
        Call("failed-edit", Step("edit", {"filePath": "notes.txt", "oldString": "absent-text", "newString": "x"}),
             "absent-text", [before(edits=["notes.txt"], disk=[("notes.txt", NOTES_EDITED)])],
             note="a tool that throws gets no tool.execute.after"),
        Call("failed-shell", Step("bash", {"command": "ls missing-file", "description": "fails"}), "missing-file",
             [before(shell=["repo"]), after()], note="a command that exits non-zero is a success to opencode"),
        Call("patch", Step("apply_patch", {"patchText": PATCH}), "doomed.txt",
             [before(edits=PATCH_TOUCHED, disk=PATCH_BEFORE), after(edits=PATCH_TOUCHED, disk=PATCH_AFTER)],
             session=1, note="offered instead of edit and write to models named like gpt-"),
    ]


CALLS = {"claude-code": claude_calls, "codex": codex_calls, "copilot": copilot_calls, "opencode": opencode_calls}
# Whether the model spells paths absolutely; the others write them relative to the session's directory.
ABSOLUTE_PATHS = {"claude-code": True, "codex": False, "copilot": True, "opencode": False}


# ---- the README's snippets


def readme_section(title: str) -> str:
    text = (SOURCE_DIR / "README.md").read_text()
    m = re.search(rf"^### {re.escape(title)}\n(.*?)(?=^##)", text, re.S | re.M)
    assert m, f"the README has no section {title!r}"
    return m.group(1)


def readme_snippet(title: str) -> str:
    """The first JSON block of the README's section for an agent: the configuration users copy."""
    m = re.search(r"```json\n(.*?)```", readme_section(title), re.S)
    assert m, f"the README's {title} section has no JSON snippet"
    return m.group(1)


def readme_plugin() -> Path:
    m = re.search(r"`(integrations/opencode/[^`]+\.js)`", readme_section("opencode"))
    assert m, "the README's opencode section names no plugin file"
    return SOURCE_DIR / m.group(1)


# ---- one session


@dataclass
class Session:
    calls: list[Call]
    entries: list[dict]             # header, payload and contents of each entry, in capture order
    logs: list[StandIn]
    outputs: list[str]
    root: Path


class Sandbox:
    """A fresh home, a velmor home in run mode, velmorw on PATH, and a repository holding a nested one."""

    def __init__(self, work: Path, build, agents: Path):
        self.work = work
        self.home = work / "home"
        self.velmor = work / "velmor"
        self.repo = work / "repo"
        self.bin = work / "bin"
        for d in (self.home, self.velmor / "run", self.bin, self.repo / "sub"):
            d.mkdir(parents=True)
        (self.velmor / "run" / "run-mode").touch()
        (self.bin / "velmorw").symlink_to(build.velmorw)
        self.agents = agents
        for name, text in FILES.items():
            (self.repo / name).write_text(text)
        for name, text in SUB_FILES.items():
            (self.repo / "sub" / name).write_text(text)
        git("init", "-q", cwd=self.repo / "sub")
        git("add", "-A", cwd=self.repo / "sub")
        git("commit", "-qm", "inner", cwd=self.repo / "sub")
        (self.repo / ".gitignore").write_text("sub/\n")
        git("init", "-q", cwd=self.repo)
        git("add", "-A", cwd=self.repo)
        git("commit", "-qm", "outer", cwd=self.repo)

    def env(self, extra: dict[str, str]) -> dict[str, str]:
        node_dir = os.path.dirname(shutil.which("node") or "/usr/bin/node")
        env = {"HOME": str(self.home), "PATH": f"{self.bin}:{node_dir}:/usr/local/bin:/usr/bin:/bin",
               "VELMOR_HOME": str(self.velmor), "LANG": "C.UTF-8", "TERM": "dumb", "NO_COLOR": "1",
               "GIT_CONFIG_NOSYSTEM": "1"}
        env.update(extra)
        return env

    def write(self, path: Path, text: str) -> None:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)

    def run(self, argv: list[str], extra_env: dict[str, str], cwd: Path | None = None) -> str:
        proc = self.start(argv, extra_env, cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
        try:
            stdout, stderr = proc.communicate(timeout=AGENT_TIMEOUT_S)
        finally:
            stop(proc)
        out = f"$ {' '.join(argv[:2])} ... -> {proc.returncode}\n{stdout[-3000:]}\n{stderr[-3000:]}"
        assert proc.returncode == 0, out
        return out

    def start(self, argv: list[str], extra_env: dict[str, str], cwd: Path | None, **pipes) -> subprocess.Popen:
        """The agent in a process group of its own, so that whatever it leaves running can be ended with it."""
        return subprocess.Popen([str(self.agents / argv[0]), *argv[1:]], cwd=cwd or self.repo, env=self.env(extra_env),
                                text=True, start_new_session=True, **pipes)


def stop(proc: subprocess.Popen) -> None:
    """Ends the process group the agent leads, if anything of it is still there."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


CODEX_EXEC = ["codex", "exec", "--skip-git-repo-check", "--dangerously-bypass-approvals-and-sandbox",
              "Work through the task."]


def codex_config(box: Sandbox, s: StandIn) -> None:
    box.write(box.home / ".codex" / "config.toml",
              f'model = "{s.model}"\nmodel_provider = "standin"\n\n[model_providers.standin]\n'
              f'name = "standin"\nbase_url = "{s.url}/v1"\nwire_api = "responses"\n')


def codex_trust(box: Sandbox, cwd: Path) -> None:
    """Trusts the project and each of its hooks the way the CLI's trust prompt and /hooks do, through the app
    server's JSON-RPC on standard input and output: the project's trust level, then each listed hook's current
    hash."""
    proc = box.start(["codex", "app-server"], {}, cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL)
    # A server that stops answering is ended, which ends the reading too.
    watchdog = threading.Timer(AGENT_TIMEOUT_S, stop, [proc])
    watchdog.start()
    lines = iter(proc.stdout.readline, "")

    def call(id_: int, method: str, params: dict) -> dict:
        proc.stdin.write(json.dumps({"jsonrpc": "2.0", "id": id_, "method": method, "params": params}) + "\n")
        proc.stdin.flush()
        for _, line in zip(range(200), lines):
            message = json.loads(line)
            if message.get("id") == id_:
                assert "result" in message, f"codex app-server {method}: {message}"
                return message["result"]
        raise AssertionError(f"codex app-server gave no answer to {method}")

    def write(key: str, value: dict) -> None:
        call(3, "config/batchWrite", {"edits": [{"keyPath": key, "mergeStrategy": "upsert", "value": value}]})

    try:
        call(1, "initialize", {"clientInfo": {"name": "velmor-live-test", "version": "1"}})
        proc.stdin.write(json.dumps({"jsonrpc": "2.0", "method": "initialized"}) + "\n")
        write("projects", {str(cwd): {"trust_level": "trusted"}})
        hooks = [h for d in call(2, "hooks/list", {"cwds": [str(cwd)]})["data"] for h in d["hooks"]]
        assert hooks, f"codex lists no hook in {cwd}"
        write("hooks.state", {h["key"]: {"trusted_hash": h["currentHash"]} for h in hooks})
    finally:
        watchdog.cancel()
        proc.stdin.close()
        stop(proc)


def install_and_run(agent: str, box: Sandbox, s: StandIn, session: int) -> str:
    """Installs the hook as the README says and runs one session of the agent against the stand-in."""
    if agent == "claude-code":
        box.write(box.repo / ".claude" / "settings.json", readme_snippet("claude-code"))
        return box.run(["claude", "-p", "Work through the task.", "--dangerously-skip-permissions"], {
            "ANTHROPIC_BASE_URL": s.url, "ANTHROPIC_API_KEY": "standin", "IS_SANDBOX": "1",
            "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1", "DISABLE_AUTOUPDATER": "1"})
    if agent == "codex":
        # The first session with the project's hooks, the second, in the nested repository, with the user's.
        cwd = box.repo if session == 0 else box.repo / "sub"
        box.write(box.repo / ".codex" / "hooks.json" if session == 0 else box.home / ".codex" / "hooks.json",
                  readme_snippet("codex"))
        codex_config(box, s)
        codex_trust(box, cwd)
        return box.run(CODEX_EXEC, {}, cwd)
    if agent == "copilot":
        box.write(box.repo / ".github" / "hooks" / "velmor.json", readme_snippet("copilot"))
        box.write(box.repo / ".claude" / "settings.json", readme_snippet("claude-code"))
        wire = {"COPILOT_PROVIDER_WIRE_API": "responses"} if s.model.startswith("gpt-") else {}
        return box.run(["copilot", "-p", "Work through the task.", "--allow-all-tools", "--trust-folder"], {
            "COPILOT_OFFLINE": "true", "COPILOT_PROVIDER_BASE_URL": f"{s.url}/v1",
            "COPILOT_PROVIDER_API_KEY": "standin", "COPILOT_MODEL": s.model, **wire})
    plugins = box.repo / ".opencode" / "plugins"
    plugins.mkdir(parents=True, exist_ok=True)
    shutil.copy(readme_plugin(), plugins)
    provider = {"npm": "@ai-sdk/openai-compatible", "name": "standin",
                "options": {"baseURL": f"{s.url}/v1", "apiKey": "standin"}, "models": {s.model: {}}}
    box.write(box.home / ".config" / "opencode" / "opencode.json",
              json.dumps({"provider": {"standin": provider}, "autoupdate": False}))
    return box.run(["opencode", "run", "--model", f"standin/{s.model}", "Work through the task."], {})


# The model each session's stand-in claims to be: the agents choose their tools by it.
MODELS = {"claude-code": ["claude-sonnet-4-5"], "codex": ["gpt-5.5", "gpt-5.5"],
          "copilot": ["claude-sonnet-4.5", "gpt-5.5"], "opencode": ["standin-model", "gpt-5.5"]}


def run_session(agent: str, work: Path, build, agents: Path) -> Session:
    box = Sandbox(work, build, agents)
    calls = CALLS[agent](f"{box.repo}/" if ABSOLUTE_PATHS[agent] else "")
    standins = [StandIn([c.step for c in calls if c.session == i], model) for i, model in enumerate(MODELS[agent])]
    outputs = []
    for i, s in enumerate(standins):
        with s:
            outputs.append(install_and_run(agent, box, s, i))
    entries = []
    spool = box.velmor / "run" / "spool"
    markers = sorted(spool.glob("*.drop")) if spool.is_dir() else []
    assert not markers, f"drop markers: {[m.read_text() for m in markers]}"
    for path in sorted(spool.glob("*.ev")) if spool.is_dir() else []:
        entry, payload = build.verified_entry(work, path)
        contents, at = [], len(entry.body)
        for item in reversed(disk_items(entry.header)):
            n = item.get("len", 0)
            contents.insert(0, entry.body[at - n:at].decode("utf-8", "replace"))
            at -= n
        entries.append({"key": path.name, "header": entry.header, "payload": json.loads(payload), "raw": payload,
                        "contents": contents})
    return Session(calls, entries, standins, outputs, box.repo)


# ---- matching entries to calls


def disk_items(header: dict) -> list[dict]:
    """The header's disk items: one alone is written as the object itself."""
    items = header.get("disk") or []
    return [items] if isinstance(items, dict) else items


def tool_input(payload: dict) -> str:
    for value in (payload.get("tool_input"), payload.get("toolArgs"), (payload.get("payload") or {}).get("input")):
        if value is not None:
            return value if isinstance(value, str) else json.dumps(value)
    return ""


def entries_of(session: Session, call: Call) -> list[dict]:
    return [e for e in session.entries if call.sign in tool_input(e["payload"])]


def rel(root: Path, path: str | None) -> str | None:
    if not path:
        return None
    p = Path(path)
    return str(p.relative_to(root.parent)) if p.is_relative_to(root.parent) else path


def said(session: Session, entry: dict) -> dict:
    """What an entry says, in Want's terms."""
    h, root = entry["header"], session.root
    return {
        "tool": h.get("tool"), "event": h.get("event"), "via": h.get("via", ""),
        "git": rel(root, (h.get("git") or {}).get("worktree_root")),
        "edits": [(rel(root, e.get("resolved")), rel(root, e.get("worktree_root"))) for e in h.get("edit_repos") or []],
        "disk": [(item.get("path", ""), f"skip:{item['skip_reason']}" if item.get("skip_reason") else content)
                 for item, content in zip(disk_items(h), entry["contents"])],
        "shell": [rel(root, e.get("worktree_root")) for e in h.get("shell_repos") or []],
    }


def wanted(want: Want) -> dict:
    return {
        "tool": want.tool, "event": want.event, "via": want.via, "git": want.git,
        "edits": [(f"repo/{p}", repo_of(p)) for p in want.edits],
        "disk": list(want.disk),
        "shell": list(want.shell),
    }


# ---- the tests


@pytest.fixture(scope="module")
def agents() -> Path:
    found = agents_dir()
    missing = [exe for exe in AGENT_EXECUTABLES.values() if not (found / exe).is_file()]
    if missing:
        pytest.skip(f"the agents are not installed in {found} (missing {', '.join(missing)}): scripts/live-agents "
                    f"installs them from the npm registry, which this machine did not reach")
    return found


@pytest.fixture(scope="module")
def session_of(build, agents, module_work):
    """Runs each agent's session once, at its first call's test; a session that failed fails each of them."""
    sessions: dict[str, Session | BaseException] = {}

    def get(agent: str) -> Session:
        if agent not in sessions:
            work = module_work / agent
            work.mkdir()
            try:
                sessions[agent] = run_session(agent, work, build, agents)
            except Exception as e:  # noqa: BLE001 (kept for the agent's other calls)
                sessions[agent] = e
        found = sessions[agent]
        if isinstance(found, BaseException):
            raise AssertionError(f"{agent}'s session failed: {found}") from found
        return found
    return get


def record(agent: str, call: Call, entries: list[dict]) -> None:
    into = os.environ.get("VELMOR_LIVE_RECORD")
    if not into:
        return
    Path(into).mkdir(parents=True, exist_ok=True)
    for i, e in enumerate(entries):
        h = e["header"]
        name = f"{agent}-{call.name}-{i}-{h.get('via') or h.get('tool')}-{h.get('event')}.json"
        (Path(into) / name).write_bytes(e["raw"])


def call_ids():
    for agent, calls in CALLS.items():
        for call in calls(""):
            yield pytest.param(agent, call.name, id=f"{agent}-{call.name}")


@pytest.mark.parametrize("agent, name", list(call_ids()))
def test_each_call_leaves_the_entries_it_should(session_of, agent, name):
    session = session_of(agent)
    call = next(c for c in session.calls if c.name == name)
    record(agent, call, entries_of(session, call))
    unmatched = [said(session, e) for e in entries_of(session, call)]
    problems = []
    for want in map(wanted, call.entries):
        if want in unmatched:
            unmatched.remove(want)
            continue
        # What the agent sent for this event, whatever the hook made of it.
        near = next((g for g in unmatched if g["event"] == want["event"]), None)
        problems.append(f"want {want}\n   got {near if near else 'no such entry'}")
    problems += [f"unexpected entry {g}" for g in unmatched]
    said_of_agent = f"\n  ({agent}: {call.note})" if call.note else ""
    assert not problems, f"{agent} {name}:\n  " + "\n  ".join(problems) + said_of_agent


@pytest.mark.parametrize("agent", CALLS)
def test_each_sign_finds_its_own_call_only(agent):
    calls = CALLS[agent]("/r/")
    for call in calls:
        holders = [c.name for c in calls if call.sign in json.dumps(c.step.args) or call.sign in str(c.step.args)]
        assert holders == [call.name], f"{agent}: {call.sign!r} is in the arguments of {holders}"


def test_every_scripted_call_was_served_and_nothing_else_went_wrong(session_of, agents):
    for agent in CALLS:
        session = session_of(agent)
        for s in session.logs:
            assert not s.problems, f"{agent}: {s.problems}\n" + "\n".join(session.outputs)
            served = [e.served for e in s.log if e.served.startswith("step")]
            assert len(set(served)) == len(s.steps), f"{agent}: served {served} of {len(s.steps)} steps"
        signs = {c.sign for c in session.calls}
        stray = [e["key"] for e in session.entries if not any(sign in tool_input(e["payload"]) for sign in signs)]
        assert not stray, f"{agent}: entries of no scripted call: {stray}"


# The README's trust steps are needed: without them the agent runs its calls and, silently, no hook.
UNTRUSTED = {
    "codex": (Step("exec_command", {"cmd": "cat notes.txt"}), "gpt-5.5", CODEX_EXEC),
    "copilot": (Step("bash", {"command": "cat notes.txt", "description": "reads"}), "claude-sonnet-4.5",
                ["copilot", "-p", "Work through the task.", "--allow-all-tools"]),
}


@pytest.mark.parametrize("agent", UNTRUSTED)
def test_a_hook_not_trusted_runs_silently_never(build, agents, work, agent):
    box = Sandbox(work, build, agents)
    step, model, argv = UNTRUSTED[agent]
    with StandIn([step], model) as s:
        if agent == "codex":
            box.write(box.repo / ".codex" / "hooks.json", readme_snippet("codex"))
            codex_config(box, s)
            env = {}
        else:
            box.write(box.repo / ".github" / "hooks" / "velmor.json", readme_snippet("copilot"))
            env = {"COPILOT_OFFLINE": "true", "COPILOT_PROVIDER_BASE_URL": f"{s.url}/v1",
                   "COPILOT_PROVIDER_API_KEY": "standin", "COPILOT_MODEL": model}
        output = box.run(argv, env)
    assert "call_00" in s.results(), f"the call did not run:\n{output}"
    spool = box.velmor / "run" / "spool"
    assert not (spool.is_dir() and any(spool.iterdir())), f"{agent} ran an untrusted hook: {list(spool.iterdir())}"


def test_opencode_runs_the_plugin_once_per_folder_it_sits_in(build, agents, work):
    """Why the README says to use one plugins folder: with the plugin in both, each call is captured twice."""
    box = Sandbox(work, build, agents)
    with StandIn([Step("bash", {"command": "cat notes.txt", "description": "reads"})], "standin-model") as s:
        box.write(box.home / ".config" / "opencode" / "plugins" / readme_plugin().name, readme_plugin().read_text())
        output = install_and_run("opencode", box, s, 0)
    assert "call_00" in s.results(), f"the call did not run:\n{output}"
    events = sorted(read_entry(p).header["event"] for p in (box.velmor / "run" / "spool").glob("*.ev"))
    assert events == ["tool.execute.after"] * 2 + ["tool.execute.before"] * 2, events


def test_without_the_agents_the_test_skips_saying_why(tmp_path):
    one = f"{__file__}::test_each_call_leaves_the_entries_it_should[claude-code-create]"
    r = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q", "-rs", one],
                       cwd=SOURCE_DIR / "tests", capture_output=True, text=True, timeout=120,
                       env={**os.environ, "VELMOR_LIVE_AGENTS": str(tmp_path)})
    assert r.returncode == 0, r.stdout[-2000:]
    assert "1 skipped" in r.stdout and "the agents are not installed" in r.stdout, r.stdout[-2000:]
