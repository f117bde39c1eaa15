"""Files rewritten while the capture reads them: whatever mix of old and new bytes the capture got, its
entry must verify (the body's checksum covers exactly the bytes written), a file skipped for its size or
a NUL must leave no byte in the body, and the files after it must sit at their places in full."""

import threading

from harness import git, json_text, note

KIB = 1024
MIB = 1024 * KIB
# What the rewritten file goes through, over and over: shorter, the limit exactly, past the limit, and
# text with a NUL in it. Rewritten in place, in steps, so that a read meets every stage of a rewrite.
VERSIONS = [300 * KIB, MIB, MIB + 5, 700 * KIB]
STEP = 64 * KIB
LETTERS = b"abcdefghijklmnopqrstuvwxyz\n"


def version(i: int) -> bytes:
    size = VERSIONS[i % len(VERSIONS)]
    line = (chr(ord("a") + i % 26) * 63 + "\n").encode()
    data = (line * (size // len(line) + 1))[:size]
    if i % len(VERSIONS) == 3:
        data = data[: size // 2] + b"\0" + data[size // 2 + 1:]
    return data


def rewrite(path, stop: threading.Event, rounds: list[int]) -> None:
    i = 0
    with open(path, "r+b", buffering=0) as f:
        while not stop.is_set():
            data = version(i)
            f.seek(0)
            for at in range(0, len(data), STEP):
                f.write(data[at:at + STEP])
            f.truncate()
            i += 1
    rounds.append(i)


def test_an_entry_read_while_its_file_is_rewritten_verifies(build, work, new_home, needs_git):
    repo = work / "repo"
    repo.mkdir()
    before, churn, after = repo / "before.txt", repo / "churn.txt", repo / "after.txt"
    before.write_bytes(b"before\n" * 1000)
    after.write_bytes(b"after\n" * 10)
    churn.write_bytes(version(0))
    git("init", "-q", str(repo))
    patch = "".join(f"*** Update File: {build.path(p)}\n@@\n-row\n+row\n" for p in (before, churn, after))
    payload = ('{"payload":{"tool":"patch","status":"completed","input":{"patchText":"'
               + json_text(f"*** Begin Patch\n{patch}*** End Patch\n") + '"},"output":"ok"}}').encode()
    sent = work / "sent"
    sent.write_bytes(payload)
    home = new_home(run_mode=True)
    captures = 6 if build.wine else 40

    stop, rounds = threading.Event(), []
    writer = threading.Thread(target=rewrite, args=(churn, stop, rounds))
    writer.start()
    try:
        for _ in range(captures):
            r = build.capture("opencode", "tool.execute.after", work, home=home, stdin=sent, cwd=repo)
            assert r.rc == 0 and r.err == "", f"exit status {r.rc}: {r.err[:300]}"
    finally:
        stop.set()
        writer.join()

    evs, drops = home.entries()
    assert len(evs) == captures and not drops, f"{len(evs)} entries, {len(drops)} markers"
    outcomes: dict[str, int] = {}
    for ev in evs:
        entry, _ = build.verified_entry(work, ev)
        disk = entry.header["disk"]
        assert [d["path"] for d in disk] == [build.path(p) for p in (before, churn, after)]
        assert [d.get("len", 0) for d in (disk[0], disk[2])] == [before.stat().st_size, after.stat().st_size]
        reason = disk[1].get("skip_reason", "read")
        outcomes[reason.split(":")[0]] = outcomes.get(reason.split(":")[0], 0) + 1
        first, cut = before.read_bytes(), disk[1].get("len", 0)
        got = entry.body[len(payload):]
        assert got[: len(first)] == first
        if reason == "read":
            # Any mix of the versions' text, never a NUL.
            assert cut <= MIB and got[len(first): len(first) + cut].translate(None, LETTERS) == b""
        else:
            assert reason.startswith("file_too_large:") or reason == "binary_or_non_utf8", reason
            assert cut == 0
        assert got[len(first) + cut:] == after.read_bytes()
    note(f"{captures} captures over {rounds[0]} rewrites: {outcomes}")
