"""Payloads within the limits that cost the most: each still ends in its entry, not in a timeout
marker, so that the watchdog never decides. The report `tests/bounded_report.py` times them."""

import pytest

import shapes
from harness import members


@pytest.mark.parametrize("name", list(shapes.SHAPES))
def test_worst_shape_ends_in_an_entry(build, work, new_home, name):
    shape = shapes.SHAPES[name](work, build.path)
    home = new_home(run_mode=True)
    sent = work / "sent"
    sent.write_bytes(shape.payload)
    r = build.capture(shape.tool, shape.event, work, home=home, stdin=sent, cwd=shape.cwd)
    assert r.rc == 0, f"exit status {r.rc}"
    assert r.out == b"" and r.err == "", f"output: {r.out[:200]!r} {r.err[:200]!r}"
    evs, drops = home.entries()
    assert len(evs) == 1 and not drops, f"{len(evs)} entries and {len(drops)} markers, want 1 entry"
    entry, payload = build.verified_entry(work, evs[0])
    assert payload == shape.payload


# The budgets show in what the entry says: past them, files are recorded without being looked at. What
# was looked at comes first; how much of it depends also on the time the looks took (the deadline).
def test_a_patch_past_the_budgets_records_every_path(build, work, new_home):
    shape = shapes.patch_deleting(work, build.path)
    home = new_home(run_mode=True)
    sent = work / "sent"
    sent.write_bytes(shape.payload)
    r = build.capture(shape.tool, shape.event, work, home=home, stdin=sent, cwd=shape.cwd)
    assert r.rc == 0
    evs, _ = home.entries()
    entry, _ = build.verified_entry(work, evs[0])
    disk = entry.header["disk"]
    assert len(disk) == 10_000
    reasons = [d.get("skip_reason") for d in disk]
    # How many are looked at before the event's disk time runs out depends on the machine's load (on
    # a saturated one, none); the count budgets themselves are shown by the hook's unit tests.
    looked = reasons.count("not_found")
    assert looked <= 1000, f"{looked} files looked at"
    assert reasons == ["not_found"] * looked + ["aggregate_budget_exceeded"] * (10_000 - looked)
    repos = entry.header["edit_repos"]
    assert len(repos) == 10_000
    searched = sum(1 for r in repos if r.get("worktree_root"))
    assert searched <= 4096, f"{searched} directories searched"
    assert all(r.get("worktree_root") for r in repos[:searched])
    assert all(r.get("unresolved") and "worktree_root" not in r for r in repos[searched:])
    assert len(list(members(entry.header, "resolved"))) == 10_000
