"""The costliest payloads within the size limits: what the bounded-work tests capture and the
bounded-work report times. Each shape builds its files under a directory and gives the payload, with
paths spelled as the program under test sees them (spell)."""

import json
import shlex
from dataclasses import dataclass
from pathlib import Path

COMMAND_LIMIT = 64 * 1024  # the shell analysis reads no more of a command


@dataclass
class Shape:
    tool: str
    event: str
    payload: bytes
    cwd: Path  # where the hook runs


def _repo(root: Path) -> Path:
    """A fresh repository made from git's files alone: HEAD on an unborn main."""
    repo = root / "repo"
    (repo / ".git/refs/heads").mkdir(parents=True, exist_ok=True)
    (repo / ".git/HEAD").write_text("ref: refs/heads/main\n")
    return repo


def patch_deleting(root: Path, spell=str, files: int = 10_000) -> Shape:
    """codex applying a patch that deletes files in directories of their own, none of which exist: each
    path is attributed to a repository and looked for on disk."""
    repo = _repo(root)
    patch = "*** Begin Patch\n" + "".join(f"*** Delete File: d{i}/x.txt\n" for i in range(files)) + "*** End Patch\n"
    payload = {"session_id": "s", "hook_event_name": "PreToolUse", "cwd": spell(repo), "tool_name": "apply_patch",
               "tool_input": {"command": patch}}
    return Shape("codex", "PreToolUse", json.dumps(payload).encode(), repo)


def patch_repeating(root: Path, spell=str, files: int = 2_000, times: int = 10) -> Shape:
    """opencode's patch tool naming each of many existing files several times."""
    repo = _repo(root)
    (repo / "src").mkdir(exist_ok=True)
    for i in range(files):
        (repo / f"src/f{i}.txt").write_text("x\n")
    patch = "*** Begin Patch\n" + "".join(
        f"*** Update File: src/f{i % files}.txt\n@@\n-x\n+y\n" for i in range(files * times)) + "*** End Patch\n"
    payload = {"event": "tool.execute.before", "cwd": spell(repo),
               "payload": {"tool": "patch", "sessionID": "s", "callID": "c", "status": "running",
                           "input": {"patchText": patch}}}
    return Shape("opencode", "tool.execute.before", json.dumps(payload).encode(), repo)


def _nesting_body(dir_bytes: int) -> str:
    """A long directory, the pushd stack and the subshells filled to their limits, then a command."""
    elements = max(1, dir_bytes // 100)
    long_dir = "/".join("d" * 99 for _ in range(elements))
    return f"cd {long_dir}; " + "pushd .; " * 32 + "( " * 32 + "git status" + " )" * 32


def nested_command(levels: int) -> str:
    """The nesting body inside `levels` nested `bash -c` strings, as long as fits in 64 KiB."""
    def wrap(dir_bytes: int) -> str:
        text = _nesting_body(dir_bytes)
        for _ in range(levels):
            text = "bash -c " + shlex.quote(text)
        return text
    lo, hi = 0, COMMAND_LIMIT
    while lo < hi:  # the longest directory that keeps the whole command within the limit
        mid = (lo + hi + 1) // 2
        if len(wrap(mid).encode()) <= COMMAND_LIMIT:
            lo = mid
        else:
            hi = mid - 1
    return wrap(lo)


def shell_nesting(root: Path, spell=str, levels: int = 0) -> Shape:
    """claude-code about to run the worst nesting shape, optionally inside nested shells."""
    repo = _repo(root)
    payload = {"session_id": "s", "hook_event_name": "PreToolUse", "cwd": spell(repo), "tool_name": "Bash",
               "tool_input": {"command": nested_command(levels)}}
    return Shape("claude-code", "PreToolUse", json.dumps(payload).encode(), repo)


def nine_roots(root: Path, spell=str) -> Shape:
    """cursor about to run the worst nesting shape with no working directory and nine workspace roots,
    so that the start directory has to be chosen among them."""
    roots = []
    for i in range(9):
        r = root / f"root{i}"
        (r / ".git").mkdir(parents=True, exist_ok=True)
        (r / ".git/HEAD").write_text("ref: refs/heads/main\n")
        roots.append(spell(r))
    outside = root / "outside"
    outside.mkdir(exist_ok=True)
    payload = {"command": nested_command(0), "cwd": "", "workspace_roots": roots, "hook_event_name": "beforeShellExecution"}
    return Shape("cursor", "beforeShellExecution", json.dumps(payload).encode(), outside)


SHAPES = {
    "patch-deleting-10000-files": patch_deleting,
    "patch-naming-2000-files-ten-times": patch_repeating,
    "64KiB-command-pushd-and-subshells": shell_nesting,
    "64KiB-command-five-nested-shells": lambda root, spell=str: shell_nesting(root, spell, levels=5),
    "nine-workspace-roots": nine_roots,
}
