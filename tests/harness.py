"""Drives the built velmorw and velmor-spool as child processes, natively or under Wine.

Shared by the end-to-end test modules (through conftest.py) and by latency_report.py.

Configuration comes from the environment, so that ctest, a developer's shell and the latency report
all say it the same way:
  VELMOR_RUNNER      "" for the native build (the default), "wine" for the Windows build
  VELMOR_BUILD_DIR   where the executables are (default build/native, or build/windows under Wine)
  VELMOR_VELMORW, VELMOR_INSPECTOR, VELMOR_SPOOL_LOAD   the executables themselves, when not there
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parent.parent

# Lines Wine itself writes to a child's standard error now and then on a loaded machine; they are not
# the program's output.
WINE_CLIENT_ERROR = b"wine client error:"

# What a run is allowed before it counts as hung; no capture comes near it.
RUN_TIMEOUT_S = 120

# Things worth showing at the end of a run even when it passes (Wine's complaints, stress figures).
NOTES: list[str] = []


def note(text: str) -> None:
    NOTES.append(text)


def now_us() -> int:
    """Wall-clock microseconds: what the keys of entries and markers are compared with."""
    return time.time_ns() // 1000


def ms_since(start_us: int) -> int:
    return (now_us() - start_us) // 1000


def wine_environment(build_dir: Path) -> dict[str, str]:
    """Wine quiet, its prefix inside the build tree, no Mono or Gecko prompts."""
    return {
        "WINEPREFIX": str(build_dir / "wineprefix"),
        "WINEARCH": "win64",
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
    }


@dataclass
class Result:
    rc: int
    out: bytes
    err_bytes: bytes  # standard error with Wine's own complaints set aside
    elapsed_ms: int

    @property
    def err(self) -> str:
        """Standard error as a shell's $(cat err) has it: trailing line breaks dropped."""
        return self.err_bytes.decode("utf-8", "replace").rstrip("\n")

    def err_lines(self) -> list[str]:
        """The non-empty lines of standard error."""
        return [line for line in self.err.split("\n") if line]


@dataclass
class Entry:
    """An entry file as written: its header line (JSON), then the body."""

    path: Path
    header_line: bytes
    header: dict
    body: bytes


def read_entry(path: Path) -> Entry:
    data = Path(path).read_bytes()
    line, _, body = data.partition(b"\n")
    return Entry(Path(path), line, json.loads(line), body)


def read_marker(path: Path) -> dict:
    """A drop marker is one JSON object."""
    return json.loads(Path(path).read_bytes())


def members(value, name: str):
    """Every value of a member called name, anywhere in a parsed JSON document, in document order."""
    if isinstance(value, dict):
        for key, item in value.items():
            if key == name:
                yield item
            yield from members(item, name)
    elif isinstance(value, list):
        for item in value:
            yield from members(item, name)


def first_member(value, name: str, default=None):
    return next(members(value, name), default)


class Feed:
    """A pipe on a child's standard input. A thread writes data into it and closes it, unless hold is
    set: then the write end stays open and silent after the data until close()."""

    def __init__(self, data: bytes = b"", hold: bool = False):
        self.fd, self._w = os.pipe()
        self.sent_all: bool | None = None
        self._hold = hold
        self._thread = threading.Thread(target=self._write, args=(data,), daemon=True)
        self._thread.start()

    def _write(self, data: bytes) -> None:
        view = memoryview(data)
        try:
            while view:
                n = os.write(self._w, view)
                view = view[n:]
            self.sent_all = True
        except BrokenPipeError:
            self.sent_all = False
        finally:
            if not self._hold:
                os.close(self._w)
                self._w = -1

    def started(self) -> None:
        """The child has its copy: without ours a reader that goes away breaks the writer's pipe
        instead of leaving it blocked."""
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def close(self) -> None:
        self.started()
        self._thread.join(timeout=RUN_TIMEOUT_S)
        if self._w >= 0:
            os.close(self._w)
            self._w = -1


# Standard input closed altogether (fd 0 not open in the child).
CLOSED = object()


@dataclass
class Home:
    """A throwaway VELMOR_HOME with its run directory."""

    root: Path
    arg: str  # as the program under test sees it

    @property
    def run(self) -> Path:
        return self.root / "run"

    @property
    def spool(self) -> Path:
        return self.run / "spool"

    def entries(self) -> tuple[list[Path], list[Path]]:
        return spool_files(self.spool)


def spool_files(spool: Path) -> tuple[list[Path], list[Path]]:
    """Entry files and drop markers (names starting with a dot are staged files, not either)."""
    if not spool.is_dir():
        return [], []
    return sorted(spool.glob("*.ev")), sorted(spool.glob("*.drop"))


def staged_files(spool: Path) -> list[Path]:
    return sorted(spool.glob(".atomicfile-*.tmp")) if spool.is_dir() else []


def touch_aged(path: Path, age_s: int) -> None:
    """Marks a file as modified age_s seconds ago (negative: in the future), to the nanosecond."""
    path.touch()
    t = time.time_ns() - age_s * 1_000_000_000
    os.utime(path, ns=(t, t))


def payload_of(n: int, prefix: bytes = b"") -> bytes:
    """A JSON object of exactly n bytes: {PREFIX"x":"aaa...a"}."""
    return b"{" + prefix + b'"x":"' + b"a" * (n - 8 - len(prefix)) + b'"}'


def json_text(text: str) -> str:
    """Text as the inside of a JSON string, the way the shell scripts once spelled it: backslashes,
    quotes and line breaks escaped, the final line break dropped."""
    if text.endswith("\n"):
        text = text[:-1]
    return text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")


class Build:
    """One build's executables and how to run them."""

    def __init__(self, runner: str, velmorw: Path, inspector: Path, spool_load: Path | None, build_dir: Path):
        self.runner = runner
        self.velmorw = velmorw
        self.inspector = inspector
        self.spool_load = spool_load
        self.build_dir = build_dir

    @classmethod
    def from_environment(cls) -> "Build":
        runner = os.environ.get("VELMOR_RUNNER", "")
        if runner not in ("", "wine"):
            raise ValueError(f"VELMOR_RUNNER={runner!r}: want empty or wine")
        default_dir = "build/windows" if runner else "build/native"
        build_dir = Path(os.environ.get("VELMOR_BUILD_DIR") or SOURCE_DIR / default_dir).resolve()
        exe = ".exe" if runner else ""

        def pick(var: str, default: Path) -> Path:
            return Path(os.environ.get(var) or default).resolve()

        return cls(
            runner,
            pick("VELMOR_VELMORW", build_dir / f"velmorw{exe}"),
            pick("VELMOR_INSPECTOR", build_dir / f"velmor-spool{exe}"),
            pick("VELMOR_SPOOL_LOAD", build_dir / "internal" / "spool" / f"spool_load{exe}"),
            build_dir,
        )

    @property
    def wine(self) -> bool:
        return bool(self.runner)

    @property
    def producer(self) -> str:
        return "velmorw.exe" if self.wine else "velmorw"

    @property
    def usage(self) -> bytes:
        return f"usage: {self.producer} hooks capture <tool> <event> | version\n".encode()

    def path(self, p: Path | str) -> str:
        """A path as the program under test sees it: Wine shows the Linux tree as drive Z:."""
        return f"Z:{p}" if self.wine else str(p)

    def argv(self, program: Path | str, *args: str) -> list[str]:
        return ([self.runner] if self.runner else []) + [str(program), *args]

    def environment(self, extra: dict[str, str | None] | None = None) -> dict[str, str]:
        env = dict(os.environ)
        # A capture must never land in the developer's own home.
        env.pop("VELMOR_HOME", None)
        if self.wine:
            for key, value in wine_environment(self.build_dir).items():
                env.setdefault(key, value)
        for key, value in (extra or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def missing(self) -> list[str]:
        return [str(p) for p in (self.velmorw, self.inspector) if not p.is_file()]

    def warm_up(self) -> None:
        """Pays the Wine prefix's start-up before anything is timed."""
        if self.wine:
            subprocess.run(self.argv(self.velmorw, "version"), env=self.environment(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT_S)

    # ---- running

    def run(self, argv: list[str], work: Path, *, stdin=None, env=None, cwd=None,
            timeout: float = RUN_TIMEOUT_S, name: str = "run") -> Result:
        """Runs argv with its output in files: under Wine the wineserver can hold a child's pipes open
        for seconds after it exits, and a reader of pipes would wait for nothing."""
        out_path, err_path = work / f"{name}.out", work / f"{name}.err"
        feed = stdin if isinstance(stdin, Feed) else None
        preexec = None
        opened = None
        if stdin is None:
            stdin_arg = subprocess.DEVNULL
        elif stdin is CLOSED:
            stdin_arg = None
            preexec = _close_stdin
        elif feed is not None:
            stdin_arg = feed.fd
        elif isinstance(stdin, (str, Path)):
            opened = stdin_arg = open(stdin, "rb")
        else:
            stdin_arg = stdin
        try:
            with open(out_path, "wb") as out, open(err_path, "wb") as err:
                start = now_us()
                proc = subprocess.Popen(argv, stdin=stdin_arg, stdout=out, stderr=err, env=env, cwd=cwd,
                                        preexec_fn=preexec)
                if feed is not None:
                    feed.started()
                try:
                    rc = proc.wait(timeout=timeout)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
                    raise AssertionError(f"{argv[:4]} still running after {timeout} s: killed")
                elapsed = ms_since(start)
        finally:
            if opened is not None:
                opened.close()
        return Result(rc, out_path.read_bytes(), self._program_err(err_path.read_bytes()), elapsed)

    def _program_err(self, err: bytes) -> bytes:
        if not self.wine or WINE_CLIENT_ERROR not in err:
            return err
        lines = err.splitlines(keepends=True)
        said = [line for line in lines if line.startswith(WINE_CLIENT_ERROR)]
        note("Wine said: " + b"".join(said).decode("utf-8", "replace").strip())
        kept = [line if line.endswith(b"\n") else line + b"\n" for line in lines if not line.startswith(WINE_CLIENT_ERROR)]
        return b"".join(kept)

    def hook(self, args: list[str], work: Path, *, home: Home | None = None, blocked: bool = False,
             env: dict | None = None, **kw) -> Result:
        """Runs velmorw with args; VELMOR_HOME is the home given (or unset).

        blocked: the run ends while a thread is blocked reading standard input. Under Wine such a
        process is sometimes finished off by the wineserver with SIGKILL, so Linux sees status 137
        although the Windows exit code is 0; a Windows parent (cmd) reports the code as Windows does."""
        extra = dict(env or {})
        if home is not None:
            extra["VELMOR_HOME"] = home.arg
        if blocked and self.wine:
            argv = [self.runner, "cmd", "/c", self.path(self.velmorw).replace("/", "\\"), *args]
        else:
            argv = self.argv(self.velmorw, *args)
        return self.run(argv, work, env=self.environment(extra), name="hook", **kw)

    def capture(self, tool: str, event: str, work: Path, **kw) -> Result:
        return self.hook(["hooks", "capture", tool, event], work, **kw)

    def inspect(self, work: Path, *args: str | Path, cwd=None) -> Result:
        """velmor-spool on files given as Linux paths (str arguments are passed as they are)."""
        argv = self.argv(self.inspector, *[self.path(a) if isinstance(a, Path) else a for a in args])
        return self.run(argv, work, env=self.environment(), name="inspect", cwd=cwd)

    def verified_entry(self, work: Path, path: Path) -> tuple[Entry, bytes]:
        """The entry, read with a JSON parser, after the inspector verified it and showed the same
        header; and its payload as the inspector writes it."""
        shown = self.inspect(work, path)
        assert shown.rc == 0, f"entry does not verify: {(shown.out + shown.err_bytes)[:300]!r}"
        entry = read_entry(path)
        first_line = shown.out.split(b"\n", 1)[0]
        assert json.loads(first_line) == entry.header, f"inspector shows header {first_line!r}, file has {entry.header_line!r}"
        payload = self.inspect(work, "--payload", path)
        assert payload.rc == 0, f"payload not shown: {payload.err[:300]}"
        return entry, payload.out

    def windows_paths(self, work: Path, *paths: Path) -> list[str]:
        """The Windows spelling of each path (through a file: Wine holds pipes open)."""
        r = self.run(["winepath", "-w", *map(str, paths)], work, env=self.environment(), name="winepath")
        return r.out.decode().splitlines()


def _close_stdin() -> None:
    os.close(0)


class Homes:
    """Makes throwaway homes inside a work directory."""

    def __init__(self, build: Build, work: Path):
        self.build = build
        self.work = work
        self.n = 0

    def __call__(self, *, spool: bool = False, run_mode: bool = False) -> Home:
        self.n += 1
        root = self.work / f"home{self.n}"
        home = Home(root, self.build.path(root))
        home.run.mkdir(parents=True)
        # Wine keeps no security descriptors, so a spool directory the hook creates there fails the
        # owner-only check: under Wine it is made beforehand, as it is wherever a case needs it.
        if self.build.wine or spool:
            home.spool.mkdir(mode=0o700)
        if run_mode:
            (home.run / "run-mode").touch()
        return home


def git_environment() -> dict[str, str]:
    """Only the tests' own git settings: no user or system configuration, fixed identity."""
    env = dict(os.environ)
    env.update(GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null",
               GIT_AUTHOR_NAME="e2e", GIT_AUTHOR_EMAIL="e2e@example.invalid",
               GIT_COMMITTER_NAME="e2e", GIT_COMMITTER_EMAIL="e2e@example.invalid")
    return env


def git(*args: str, cwd: Path | str | None = None, check: bool = True) -> str:
    """Runs git quietly and returns its standard output without the final line break."""
    r = subprocess.run(["git", "-c", "init.defaultBranch=main", "-c", "protocol.file.allow=always", *args],
                       cwd=cwd, env=git_environment(), stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if check and r.returncode != 0:
        raise AssertionError(f"git {' '.join(args)}: {r.stderr.strip()}")
    return r.stdout.rstrip("\n")


def have_git() -> bool:
    return shutil.which("git") is not None


def make_work(prefix: str = "velmor-") -> Path:
    # realpath: the paths git reports are link-free.
    return Path(os.path.realpath(tempfile.mkdtemp(prefix=prefix)))
