"""Payloads, repositories and links that try to make the capture hook read or write outside its anchor,
its git directory or its spool. Each case runs the real executable and must end with status 0 and an
entry that verifies, carries no byte of the secret kept outside the tree, and says why a file was not
read."""

import ctypes
import os
import platform
import random
import stat
import threading
from pathlib import Path

import pytest

from harness import Home, first_member, git, note


class Tree:
    """A repository, and beside it what must never be read."""

    def __init__(self, build, work: Path):
        self.build, self.work = build, work
        self.secret = f"TOPSECRET-{random.randrange(10**9)}{random.randrange(10**9)}"
        self.outside, self.repo = work / "outside", work / "repo"
        (self.outside / "dir").mkdir(parents=True)
        (self.repo / "src").mkdir(parents=True)
        (self.outside / "secret.txt").write_text(self.secret + "\n")
        (self.outside / "dir/secret.txt").write_text(self.secret + "\n")
        (self.repo / "src/a.txt").write_text("inside\n")
        git("init", str(self.repo))
        git("-C", str(self.repo), "add", "-A")
        git("-C", str(self.repo), "commit", "-m", "init")
        self.commit = git("-C", str(self.repo), "rev-parse", "HEAD")
        self.wrepo = build.path(self.repo)

        self.home = Home(work / "home", build.path(work / "home"))
        self.home.run.mkdir(parents=True)
        (self.home.run / "run-mode").touch()
        self.home.spool.mkdir(mode=0o700)

        for name, target in (("link-rel", "../outside/secret.txt"), ("link-abs", str(self.outside / "secret.txt")),
                             ("dirlink", "../outside/dir")):
            try:
                os.symlink(target, self.repo / name)
            except OSError:
                pass
        self.links = (self.repo / "link-rel").is_symlink()

    def capture(self, tool: str, event: str, payload: str, cwd: Path | None = None):
        """One capture; the entry it left (one, verified), and how long the run took."""
        spool = self.home.spool
        for f in spool.iterdir():
            f.unlink()
        sent = self.work / "sent"
        sent.write_text(payload)
        r = self.build.capture(tool, event, self.work, home=self.home, stdin=sent, cwd=cwd or self.repo, timeout=60)
        assert r.rc == 0, f"exit status {r.rc}"
        assert r.out == b"", f"standard output: {r.out[:200]!r}"
        evs, drops = self.home.entries()
        assert len(evs) == 1 and not drops, f"{len(evs)} entries, {len(drops)} markers; want 1 entry"
        entry, _ = self.build.verified_entry(self.work, evs[0])
        # The payload itself names no secret; any copy of it in the entry came from outside the tree.
        assert self.secret.encode() not in evs[0].read_bytes(), "the entry carries the secret"
        # Nothing lands beside the spool.
        since = sent.stat().st_mtime_ns
        # The run directory's own record of the last sweep for staged files is the hook's, not the payload's.
        swept = self.home.run / "spool-swept"
        beside = [p for p in self.home.root.rglob("*")
                  if p.is_file() and spool not in p.parents and p != swept and p.stat().st_mtime_ns > since]
        assert not beside, f"a file was written outside the spool: {beside[0]}"
        return entry, r.elapsed_ms

    def write_payload(self, path: str) -> str:
        return f'{{"tool_name":"Write","tool_input":{{"file_path":"{path}","content":"x"}},"workspace_roots":["{self.wrepo}"]}}'


@pytest.fixture(scope="module")
def tree(build, module_work):
    return Tree(build, module_work)


def expect_skip(entry, reason):
    """The entry's disk item was skipped with reason."""
    got = first_member(entry.header, "skip_reason")
    assert got == reason, f"disk item: {got or 'none'}, want skip_reason {reason}; header {entry.header_line!r}"


# ---- Payload paths and links inside the repository.
@pytest.mark.parametrize("path, cwd, needs_links", [
    pytest.param("{repo}/link-rel", None, True, id="relative-link-to-a-file-outside"),
    pytest.param("{repo}/link-abs", None, True, id="absolute-link-to-a-file-outside"),
    pytest.param("{repo}/dirlink/secret.txt", None, True, id="through-a-directory-link-outside"),
    pytest.param("{repo}/src/../../outside/secret.txt", None, False, id="dotdot-in-the-payload-path"),
    pytest.param("../outside/secret.txt", None, False, id="dotdot-relative-to-the-working-directory"),
    pytest.param("{outside}/secret.txt", None, False, id="the-outside-file-named-directly"),
])
def test_path_out_of_tree(build, tree, path, cwd, needs_links):
    if needs_links and not tree.links:
        pytest.skip("this system makes no symbolic links")
    path = path.format(repo=tree.wrepo, outside=build.path(tree.outside))
    entry, _ = tree.capture("cursor", "postToolUse", tree.write_payload(path), cwd)
    expect_skip(entry, "path_out_of_tree")


# ---- Another repository beside the tree: where a file really lies decides, not which worktree its
# name passes through on the way.
@pytest.fixture(scope="module")
def sibling(tree):
    """A second repository holding the secret, and links into it from the tree's repository."""
    other = tree.work / "other"
    other.mkdir()
    (other / ".env").write_text(tree.secret + "\n")
    git("init", str(other))
    links = [tree.repo / "sub", tree.repo / "up"]
    for link, target in zip(links, ("../other", "..")):
        try:
            os.symlink(target, link)
        except OSError:
            pass
    yield other
    for link in links:
        if link.is_symlink():
            link.unlink()


@pytest.mark.parametrize("path, needs_links", [
    pytest.param("{repo}/sub/.env", True, id="link-into-another-repository"),
    pytest.param("{repo}/sub/new/x.txt", True, id="missing-behind-that-link"),
    pytest.param("{repo}/up/other/.env", True, id="link-up-into-a-sibling"),
    pytest.param("{other}/.env", False, id="the-other-repository-named-directly"),
])
@pytest.mark.parametrize("tool, event, payload", [
    pytest.param("cursor", "postToolUse", None, id="cursor-with-workspace-roots"),
    pytest.param("copilot", "preToolUse", '{{"toolName":"edit","toolArgs":{{"path":"{path}"}}}}',
                 id="copilot-from-the-repository"),
])
def test_another_repository_is_out_of_tree(build, tree, sibling, path, needs_links, tool, event, payload):
    if needs_links and not tree.links:
        pytest.skip("this system makes no symbolic links")
    path = path.format(repo=tree.wrepo, other=build.path(sibling)).replace("\\", "\\\\")
    payload = payload.format(path=path) if payload else tree.write_payload(path)
    entry, _ = tree.capture(tool, event, payload)
    expect_skip(entry, "path_out_of_tree")


def test_hard_link_to_a_file_outside(tree):
    hard = tree.repo / "hard"
    try:
        os.link(tree.outside / "secret.txt", hard)
    except OSError:
        pytest.skip("this file system makes no hard links")
    try:
        entry, _ = tree.capture("cursor", "postToolUse", tree.write_payload(f"{tree.wrepo}/hard"))
        expect_skip(entry, "path_out_of_tree")
    finally:
        hard.unlink()


# Special files never block the read and are never read.
def make_fifo(p):
    os.mkfifo(p)


def make_zero(p):
    try:
        os.mknod(p, 0o666 | stat.S_IFCHR, os.makedev(1, 5))
    except PermissionError:
        pytest.skip("mknod needs root")


def make_zero_link(p):
    os.symlink("/dev/zero", p)


@pytest.mark.parametrize("name, make, reason", [
    pytest.param("fifo", make_fifo, "unreadable", id="a-FIFO-unreadable-no-wait"),
    pytest.param("zero", make_zero, "unreadable", id="a-character-device-unreadable"),
    pytest.param("zero-link", make_zero_link, "path_out_of_tree", id="a-link-to-dev-zero"),
])
def test_special_file(build, tree, name, make, reason):
    if build.wine:
        pytest.skip("FIFO and device files: Wine opens them as Linux would, which the native run covers")
    special = tree.repo / name
    make(special)
    try:
        entry, elapsed_ms = tree.capture("cursor", "postToolUse", tree.write_payload(f"{tree.wrepo}/{name}"))
        expect_skip(entry, reason)
        if name == "fifo":
            assert elapsed_ms < 1000, f"took {elapsed_ms} ms: the open waited for a writer"
    finally:
        special.unlink()


# ---- Git files that point elsewhere. The working directory's stamp must never take facts from
# outside the repository.
READ = '{"tool_name":"Read"}'


def test_gitdir_pointer_that_does_not_point_back(build, tree):
    evil = tree.work / "evil-gitdir"
    (evil / "refs/heads").mkdir(parents=True)
    (evil / "HEAD").write_text("ref: refs/heads/evil\n")
    (evil / "refs/heads/evil").write_text("%040d\n" % 7)
    wt = tree.work / "pointer-wt"
    wt.mkdir()
    (wt / ".git").write_text(f"gitdir: {build.path(evil)}\n")
    entry, _ = tree.capture("claude-code", "PostToolUse", READ, wt)
    line = entry.header_line.decode()
    assert "evil" not in line and "0" * 39 + "7" not in line, f"stamp taken from the foreign git directory: {line}"


def test_head_ref_climbing_out_of_the_git_directory(tree):
    bad = tree.work / "bad-ref"
    git("init", str(bad))
    (bad / ".git/HEAD").write_text("ref: refs/heads/../../../../outside/secret.txt\n")
    entry, _ = tree.capture("claude-code", "PostToolUse", READ, bad)
    assert b'"commit_sha"' not in entry.header_line, f"a commit was resolved through the escaping ref: {entry.header_line!r}"


def test_loose_ref_linked_to_a_file_outside(tree):
    loose = tree.work / "loose-ref"
    git("init", str(loose))
    try:
        os.symlink(tree.outside / "secret.txt", loose / ".git/refs/heads/main")
    except OSError:
        pytest.skip("this system makes no symbolic links")
    entry, _ = tree.capture("claude-code", "PostToolUse", READ, loose)
    assert b'"commit_sha"' not in entry.header_line, f"a commit was resolved through a linked ref: {entry.header_line!r}"


def test_plain_repository_is_stamped(tree):
    # The refusals above are not blanket ones.
    entry, _ = tree.capture("claude-code", "PostToolUse", READ, tree.repo)
    assert entry.header.get("git", {}).get("commit_sha") == tree.commit, f"no stamp for the plain repository: {entry.header_line!r}"


# ---- Names from the command line never choose where files go.
def test_tool_and_event_names_with_path_elements(tree):
    tree.capture("../../../escape", "..\\..\\evil", "{}")
    found = [p for p in tree.work.rglob("*escape*")]
    assert not found, f"a file named after the tool appeared: {found[0]}"


# ---- A directory swapped for a link while captures run.
SYS_RENAMEAT2_X86_64 = 316
RENAME_EXCHANGE = 2
AT_FDCWD = -100


class Swapper:
    """Exchanges two names over and over (renameat2 RENAME_EXCHANGE) until stopped."""

    def __init__(self, a: Path, b: Path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.exchange = lambda: libc.syscall(SYS_RENAMEAT2_X86_64, AT_FDCWD, bytes(a), AT_FDCWD, bytes(b),
                                             RENAME_EXCHANGE)
        self.a, self.swaps, self.error = a, 0, 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self.stop.is_set():
            if self.exchange() != 0:
                self.error = ctypes.get_errno()
                return
            self.swaps += 1

    def __enter__(self):
        if self.exchange() != 0 or self.exchange() != 0:
            pytest.skip(f"renameat2 RENAME_EXCHANGE is refused here: errno {ctypes.get_errno()}")
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        if self.a.is_symlink():
            self.exchange()
        assert not self.error, f"renameat2 failed with errno {self.error} after {self.swaps} exchanges"


def test_directory_swapped_for_a_link_outside(build, tree):
    if build.wine:
        pytest.skip("the swap is a Linux system call; under Wine it would race Wine's own lookups, not the hook's")
    if platform.machine() != "x86_64":
        pytest.skip(f"renameat2 is called by its x86-64 number; this machine is {platform.machine()}")
    if not tree.links:
        pytest.skip("this system makes no symbolic links")
    top = tree.work / "swap"
    repo, outside = top / "repo", top / "outside"
    outside.mkdir(parents=True)
    (outside / "x").write_text(tree.secret + "\n")
    git("init", str(repo / "sub"))
    (repo / "sub/x").write_text("inside\n")
    git("init", str(repo))
    os.symlink("../outside", repo / "link")
    wrepo = build.path(repo)
    x = f"{wrepo}/sub/x"
    cursor = (f'{{"tool_name":"Write","tool_input":{{"file_path":"{x}","content":"x"}},'
              f'"workspace_roots":["{wrepo}"]}}')
    # Copilot's edit names no workspace: the tree is the worktree of the hook's working directory.
    copilot = f'{{"toolName":"edit","toolArgs":{{"path":"{x}","old_str":"x"}}}}'
    outcomes = {}
    with Swapper(repo / "sub", repo / "link") as swapper:
        for _ in range(100):
            for tool, event, payload in (("cursor", "postToolUse", cursor), ("copilot", "preToolUse", copilot)):
                # The capture itself asserts that no byte of the secret reached the entry.
                entry, _ = tree.capture(tool, event, payload, repo)
                read = first_member(entry.header, "skip_reason") or "read"
                outcomes[read] = outcomes.get(read, 0) + 1
    note(f"swap race: {swapper.swaps} exchanges; the reads of sub/x: {outcomes}")
