#!/usr/bin/env python3
"""Splits cases.txt into scripts for run.sh, reads the strace logs back, compares with today's analysis.

cases.txt: "@@ title" starts a family; a case is one or more ">> " command lines, an optional "%% "
line per extra run-time variant (shell text run, untraced, before the command in a fresh tree), one
"=> " line with the proposed targets, and optional "## " note lines.
"""
import os
import re
import subprocess
import sys

MARK = "__truth_mark__"


def parse_cases(path):
    cases, family, cur = [], "", None
    for raw in open(path, encoding="utf-8").read().split("\n"):
        if raw.startswith("@@ "):
            family = raw[3:].strip()
        elif raw.startswith(">>"):
            if cur is None or cur["want"] is not None:
                cur = {"family": family, "cmd": [], "variants": [], "want": None, "note": []}
                cases.append(cur)
            cur["cmd"].append(raw[3:] if raw.startswith(">> ") else raw[2:])
        elif raw.startswith("%% "):
            cur["variants"].append(raw[3:])
        elif raw.startswith("=> ") or raw == "=>":
            cur["want"] = ["%s(%s)" % t for t in re.findall(r"(Cwd|Wd|Wr|Cr)\(([^)]*)\)", raw)]
        elif raw.startswith("## "):
            cur["note"].append(raw[3:])
    for c in cases:
        paths = [t[t.index("(") + 1 : -1] for t in c["want"]]
        if len(set(paths)) != len(paths):
            sys.exit("a path twice in the row of %r" % c["cmd"])
        c["cmd"] = "\n".join(c["cmd"])
        c["note"] = " ".join(c["note"])
    return cases


def real_paths(text, root):
    text = re.sub(r"(?<![\w./~-])/home/u(?=[/\s'\")`;:}]|$)", root + "/home/u", text)
    return re.sub(r"(?<![\w./~-])/w(?=[/\s'\")`;:}]|$)", root + "/w", text)


def split(cases_path, outdir):
    root = os.path.dirname(outdir.rstrip("/"))
    os.makedirs(outdir, exist_ok=True)
    n = 0
    for c in parse_cases(cases_path):
        for v in [""] + c["variants"]:
            prelude = real_paths(v, root) + "\n" if v else ""
            text = prelude + ": <" + root + "/" + MARK + "\n" + real_paths(c["cmd"], root)
            with open(os.path.join(outdir, "%d.sh" % n), "w", encoding="utf-8") as f:
                f.write(text)
            n += 1
    with open(os.path.join(outdir, "count"), "w") as f:
        f.write(str(n))
    open(os.path.join(root, MARK), "w").close()


CALL = re.compile(r"^(\d+) (.*)$")
STR = r'"((?:[^"\\]|\\.)*)"'


def unescape(s):
    return bytes(s, "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8", "replace")


def stitch(lines):
    pending, out = {}, []
    for line in lines:
        m = CALL.match(line)
        if not m:
            continue
        pid, rest = int(m.group(1)), m.group(2)
        if rest.endswith("<unfinished ...>"):
            pending[pid] = rest[: -len("<unfinished ...>")].rstrip()
            continue
        r = re.match(r"<\.\.\. \w+ resumed>(.*)$", rest)
        if r:
            rest = pending.pop(pid, "") + r.group(1)
        out.append((pid, rest))
    return out


def ret_of(rest):
    m = re.search(r"\) += (.*)$", rest)
    return m.group(1) if m else "?"


def trace_events(path, root):
    """Steps in order: ("cd", prog, dir), ("run", prog, cwd), ("w", path)."""
    calls = stitch(open(path, encoding="utf-8", errors="replace").read().split("\n"))
    parent = {}
    for pid, rest in calls:
        if re.match(r"(clone3?|vfork|fork)\(", rest):
            r = ret_of(rest)
            if r.isdigit():
                parent[int(r)] = pid
    cwd, prog, steps, started, first = {}, {}, [], False, None

    def where(pid):
        if pid not in cwd and pid in parent:
            cwd[pid] = where(parent[pid])
            prog[pid] = prog.get(parent[pid], "bash")
        return cwd.get(pid, root + "/w")

    def absolute(pid, p):
        return os.path.normpath(p if p.startswith("/") else where(pid) + "/" + p)

    def fdpath(pid, fdtext, p):
        m = re.match(r"(?:AT_FDCWD|\d+)<([^>]*)>", fdtext)
        base = m.group(1) if m else where(pid)
        return os.path.normpath(p if p.startswith("/") else base + "/" + p)

    for pid, rest in calls:
        if first is None:
            first = pid
            cwd[pid], prog[pid] = root + "/w", "bash"
        where(pid)
        name = rest.split("(", 1)[0]
        ret = ret_of(rest)
        ok = ret == "0" or re.match(r"^\d", ret) is not None
        m = re.search(r"AT_FDCWD<([^>]*)>", rest)
        if m:
            cwd[pid] = m.group(1)
        if not started:
            if name in ("openat", "open") and MARK in rest:
                started = True
            continue
        args = re.findall(STR, rest)
        if name == "execve" and ok:
            prog[pid] = os.path.basename(unescape(args[0]))
            argv = re.search(r"\[(.*?)\]", rest)
            words = [unescape(a) for a in re.findall(STR, argv.group(1))] if argv else []
            steps.append(("run", prog[pid], where(pid), words))
        elif name in ("chdir", "fchdir") and ok:
            if name == "chdir":
                d = absolute(pid, unescape(args[0]))
            else:
                fm = re.search(r"\(\d+<([^>]*)>", rest)
                d = fm.group(1) if fm else None
            if d:
                cwd[pid] = d
                steps.append(("cd", prog[pid], d))
        elif name in ("openat", "open", "creat") and ok:
            if name == "creat" or re.search(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC", rest):
                fm = re.search(r"= \d+<([^>]*)>", rest)
                steps.append(("w", fm.group(1) if fm else absolute(pid, unescape(args[0]))))
        elif name in ("mkdir", "rmdir", "unlink") and ok:
            steps.append(("w", absolute(pid, unescape(args[0]))))
        elif name in ("mkdirat", "unlinkat") and ok:
            fd = rest.split("(", 1)[1].split(",", 1)[0]
            steps.append(("w", fdpath(pid, fd, unescape(args[0]))))
        elif name in ("rename",) and ok:
            steps.append(("w", absolute(pid, unescape(args[0]))))
            steps.append(("w", absolute(pid, unescape(args[1]))))
        elif name in ("renameat", "renameat2") and ok:
            parts = rest.split("(", 1)[1]
            fds = re.findall(r"(AT_FDCWD<[^>]*>|\d+<[^>]*>|AT_FDCWD)", parts)
            steps.append(("w", fdpath(pid, fds[0] if fds else "", unescape(args[0]))))
            steps.append(("w", fdpath(pid, fds[1] if len(fds) > 1 else "", unescape(args[1]))))
    return steps


def mapped(p, root):
    for real, fake in ((root + "/w", "/w"), (root + "/home/u", "/home/u")):
        if p == real or p.startswith(real + "/"):
            return fake + p[len(real):]
    return None


def summarise(steps, root):
    """(text, dirs, writes): a short account, every directory a process was in, every path written."""
    dirs, writes, parts, last = {"/w"}, [], [], None
    ignore = re.compile(r"^/home/u/\.(npm|cache|config)(/|$)")
    for s in steps:
        if s[0] == "w":
            p = mapped(s[1], root)
            if p is None or ignore.match(p):
                continue
            g = re.match(r"^(.*?/\.git)(/|$)", p)
            if g:
                p = g.group(1)
            if any(p == q or p.startswith(q + "/") for q in writes):
                continue
            writes.append(p)
            item = "W " + p
        else:
            d = mapped(s[2], root)
            if d is None:
                continue
            dirs.add(d)
            if s[0] == "cd":
                item = ("cd " if s[1] in ("bash", "sh", "dash") else s[1] + " cd ") + d
            else:
                if s[1] in ("timeout", "strace"):
                    continue
                item = s[1] + "@" + d
                if s[1] == "git" and len(s[3]) > 1:
                    item = "git " + " ".join(s[3][1:3]) + "@" + d
        if item != last:
            parts.append(item)
        last = item
    if len(parts) > 14:
        parts = parts[:14] + ["…"]
    return "; ".join(parts), dirs, writes


def grounded(target, dirs, writes, loose=False):
    """Whether some run of bash was in the target or wrote it. Loose: a written path also counts
    when bash was in, or wrote into, the directory that holds it (same place, another name)."""
    kind, p = target.split("(", 1)[0], target[target.index("(") + 1 : -1]
    places = [p]
    if loose and kind == "Wr":
        places.append(os.path.dirname(p))
    for q in places:
        if q in dirs:
            return True
        if kind in ("Wr", "Cr") and any(w == q or w.startswith(q + "/") for w in writes):
            return True
    return False


def cxx(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\t", "\\t") + '"'


def row_text(cmd, targets):
    ts = ", ".join('%s("%s")' % (t.split("(", 1)[0], t[t.index("(") + 1 : -1]) for t in targets)
    return "{%s, {%s}}" % (cxx(cmd), ts)


def cell(s):
    return "`" + s.replace("|", "\\|") + "`" if s else ""


def analyse(cases_path, outdir, driver, root):
    cases = parse_cases(cases_path)
    blob = "\0".join(c["cmd"] for c in cases)
    today = subprocess.run([driver], input=blob.encode(), capture_output=True, check=True).stdout.decode()
    today = today.split("\n")
    n, counts = 0, {"rows": 0, "agree": 0, "differ": 0, "wrong": 0, "unwritten": 0}
    out = ["# What bash does, and the rows that say so", "",
           "Each command ran in real bash 5.2 (`bash -c`) under strace in a scratch tree standing for `/w`",
           "(home `/home/u`), started in `/w`. *What bash did*: `cd D` is a directory a shell entered, `prog@D`",
           "a program run in D (`git -C r1`'s own chdir shows as `git cd`), `W p` a path opened for writing,",
           "created, renamed or removed (`.git` internals fold into the `.git` directory). A second account",
           "after `‖` is the same command with the run-time outcome flipped (the note says how).",
           "*Proposed*: the row for the table tests, started in /w. `Wd` is `Target{..., Kind::kWorkdir}`.",
           "*Today*: what the analysis of this branch answers, when it differs; *WRONG-REPO* when it names",
           "a directory no run of bash was in, or a written path in a directory no run was in or wrote to."]
    family, review = None, []
    for i, c in enumerate(cases):
        accounts, dirs, writes = [], set(), []
        for v in range(1 + len(c["variants"])):
            text, d, w = summarise(trace_events(os.path.join(outdir, "%d.trace" % n), root), root)
            n += 1
            accounts.append(text or "(nothing)")
            dirs |= d
            writes += w
        got = ["%s(%s)" % t for t in re.findall(r"(Cwd|Wd|Wr|Cr)\(([^)]*)\)", today[i])] if i < len(today) else []
        counts["rows"] += 1
        if got == c["want"]:
            counts["agree"] += 1
            mark = "agrees"
        else:
            counts["differ"] += 1
            mark = "differs"
        bad = [t for t in got if not grounded(t, dirs, writes, loose=True)]
        unwritten = [t for t in got if not grounded(t, dirs, writes) and t not in bad]
        if bad:
            counts["wrong"] += 1
            mark = "WRONG-REPO " + " ".join(bad)
        elif unwritten:
            counts["unwritten"] += 1
            mark += "; never written: " + " ".join(unwritten)
        mine = [t for t in c["want"] if not grounded(t, dirs, writes)]
        if mine:
            review.append("%d %r proposed ungrounded: %s | %s" % (i + 1, c["cmd"], mine, " ‖ ".join(accounts)))
        if c["family"] != family:
            family = c["family"]
            out += ["", "## " + family, "",
                    "| # | command | what bash did | proposed row | today | |", "|---|---|---|---|---|---|"]
        did = " ‖ ".join(accounts)
        if c["note"]:
            did += " — " + c["note"].replace("|", "\\|")
        now = "" if got == c["want"] else cell(" ".join(got) or "(nothing)")
        out.append("| %d | %s | %s | %s | %s | %s |" % (
            i + 1, cell(c["cmd"].replace("\n", "⏎")), cell(did.split(" — ")[0]) + (
                " — " + c["note"].replace("|", "\\|") if c["note"] else ""),
            cell(row_text(c["cmd"], c["want"])), now, mark))
    out[10:10] = ["", "Rows %(rows)d: %(agree)d agree today, %(differ)d differ; %(wrong)d WRONG-REPO, and %(unwritten)d more"
                  " name a file no run wrote in a directory bash was in." % counts]
    print("\n".join(out))
    for r in review:
        print(r, file=sys.stderr)
    print(counts, file=sys.stderr)


if __name__ == "__main__":
    if sys.argv[1] == "split":
        split(sys.argv[2], sys.argv[3])
    else:
        analyse(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
