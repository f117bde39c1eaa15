"""A capture run inside repositories built with the git command line (plain, linked worktree, submodule,
branch only in packed-refs, and the workspace-root fallback) must carry the branch, commit, worktree
root, git dir and common dir that git itself reports. Under Wine paths are compared in their Windows
spelling."""

import json
import os
from pathlib import Path

import pytest

from harness import Home, git, have_git

pytestmark = pytest.mark.skipif(not have_git(), reason="git is not installed")

FIELDS = ("branch", "commit_sha", "worktree_root", "gitdir", "commondir")


def facts(repo: Path) -> list[str]:
    """Branch, commit, worktree root, git dir and common dir as git reports them."""
    branch = git("rev-parse", "--abbrev-ref", "HEAD", cwd=repo)
    if branch == "HEAD":  # detached
        branch = ""
    common = git("rev-parse", "--git-common-dir", cwd=repo)
    return [branch, git("rev-parse", "HEAD", cwd=repo), git("rev-parse", "--show-toplevel", cwd=repo),
            git("rev-parse", "--absolute-git-dir", cwd=repo), os.path.realpath(repo / common)]


class Repos:
    def __init__(self, build, work: Path):
        self.build, self.work = build, work
        self.home = Home(work / "home", build.path(work / "home"))
        self.home.run.mkdir(parents=True)
        (self.home.run / "run-mode").touch()
        # Wine keeps no security descriptors, so a spool the hook created would fail the owner-only check.
        self.home.spool.mkdir(mode=0o700)

        main, wt, lib, packed = work / "main", work / "wt", work / "lib", work / "packed"
        git("init", str(main))
        (main / "src/deep").mkdir(parents=True)
        (main / "src/deep/file.txt").write_text("one\n")
        git("-C", str(main), "add", "-A")
        git("-C", str(main), "commit", "-m", "one")
        git("-C", str(main), "checkout", "-b", "feature/e2e")
        with open(main / "src/deep/file.txt", "a") as f:
            f.write("two\n")
        git("-C", str(main), "commit", "-am", "two")

        git("-C", str(main), "worktree", "add", "-b", "wt/topic", str(wt))
        (wt / "docs").mkdir()
        (wt / "docs/notes.txt").write_text("wt\n")
        git("-C", str(wt), "add", "-A")
        git("-C", str(wt), "commit", "-m", "worktree commit")

        git("init", str(lib))
        (lib / "lib.txt").write_text("lib\n")
        git("-C", str(lib), "add", "-A")
        git("-C", str(lib), "commit", "-m", "lib")
        git("-C", str(main), "submodule", "add", str(lib), "vendor/lib")
        git("-C", str(main), "commit", "-m", "add lib")
        # As after `git submodule update`: the submodule's HEAD is detached.
        git("-C", str(main / "vendor/lib"), "checkout", "--detach")

        git("init", str(packed))
        (packed / "p.txt").write_text("packed\n")
        git("-C", str(packed), "add", "-A")
        git("-C", str(packed), "commit", "-m", "packed")
        git("-C", str(packed), "checkout", "-b", "release/1.0")
        git("-C", str(packed), "pack-refs", "--all")
        loose = [p for p in (packed / ".git/refs").rglob("*") if p.is_file()]
        assert not loose, f"pack-refs left loose references: {loose}"

        (work / "outside/nothing").mkdir(parents=True)

        # Taken before the pointer files below are rewritten: the Linux git cannot read those.
        self.expected = {}
        for name, repo in (("plain", main / "src/deep"), ("worktree", wt / "docs"), ("submodule", main / "vendor/lib"),
                           ("packed", packed), ("roots", wt)):
            f = facts(repo)
            if build.wine:
                f = f[:2] + build.windows_paths(work, *map(Path, f[2:]))
            self.expected[name] = f
        self.shell_facts = [facts(r)[:2] for r in (main, packed, lib)]

        if build.wine:
            # Git for Windows writes the linked worktree's pointer files with drive paths; the Linux git
            # that built this one wrote Linux paths, which mean nothing to a Windows program.
            wt_gitdir = (wt / ".git").read_text().split("gitdir: ", 1)[1].strip()
            (wt / ".git").write_text(f"gitdir: Z:{wt_gitdir}\n")
            back = Path(wt_gitdir) / "gitdir"
            back.write_text(f"Z:{back.read_text().strip()}\n")

    def json_path(self, p: Path) -> str:
        return json.dumps(self.build.windows_paths(self.work, p)[0] if self.build.wine else str(p))

    def capture(self, event: str, payload: str, cwd: Path):
        """One capture; the header of the one entry it left, after the inspector verified it."""
        for f in self.home.spool.iterdir():
            f.unlink()
        sent = self.work / "payload.json"
        sent.write_text(payload)
        r = self.build.capture("claude-code", event, self.work, home=self.home, stdin=sent, cwd=cwd)
        evs, drops = self.home.entries()
        assert r.rc == 0 and len(evs) == 1, \
            f"exit status {r.rc}, {len(evs)} entry files; hook said: {(r.out + r.err_bytes).decode(errors='replace')}"
        assert r.out == b"", f"standard output: {r.out[:200]!r}"
        entry, _ = self.build.verified_entry(self.work, evs[0])
        return entry


@pytest.fixture(scope="module")
def repos(build, module_work):
    return Repos(build, module_work)


@pytest.mark.parametrize("cwd, roots", [
    # working directory of the capture, workspace roots; the stamp expected is the case's own
    pytest.param("main/src/deep", [], id="plain"),
    pytest.param("wt/docs", [], id="worktree"),
    pytest.param("main/vendor/lib", [], id="submodule"),
    pytest.param("packed", [], id="packed"),
    pytest.param("outside", ["outside/nothing", "wt"], id="roots"),
])
def test_stamp(repos, request, cwd, roots):
    name = request.node.callspec.id
    payload = '{"session_id":"e2e-git","hook_event_name":"PostToolUse","tool_name":"Read"'
    if roots:
        payload += ',"workspace_roots":[' + ",".join(repos.json_path(repos.work / r) for r in roots) + "]"
    payload += "}\n"
    entry = repos.capture("PostToolUse", payload, repos.work / cwd)
    stamp = entry.header.get("git", {})
    got = [stamp.get(f, "") for f in FIELDS]
    assert got == repos.expected[name], \
        f"stamp {json.dumps(stamp)}, git says {dict(zip(FIELDS, repos.expected[name]))}; header {entry.header_line!r}"


def test_shell_repositories(repos):
    # A Bash call about to cd into two repositories and write into a third: the entry's shell
    # repositories are those three, in the command's order, each with the branch and commit git reports.
    w, at = repos.work, repos.build.path
    command = f"cd {at(w / 'main/src/deep')} && git status; cd {at(w / 'packed')} && ls; touch {at(w / 'lib/new.txt')}"
    payload = ('{"session_id":"e2e-git","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":'
               + json.dumps(command) + '},"cwd":' + repos.json_path(w / "outside") + "}\n")
    entry = repos.capture("PreToolUse", payload, w / "outside")
    shell = entry.header.get("shell_repos", [])
    assert len(shell) == 3, f"{len(shell)} shell repositories, want 3; header {entry.header_line!r}"
    for i, (got, want) in enumerate(zip(shell, repos.shell_facts)):
        assert [got.get("branch", ""), got.get("commit_sha", "")] == want, \
            f"repository {i} is {got}, git says {want}; header {entry.header_line!r}"
