#!/usr/bin/env python3
"""Writes tables.inc, the case-mapping runs used by unicase.cpp.

Usage: python3 internal/unicase/gen_tables.py [UNICODE_DATA_DIR]

UNICODE_DATA_DIR defaults to /usr/share/unicode (Debian's unicode-data) and must hold
UnicodeData.txt (simple lowercase mapping, field 13) and CaseFolding.txt (statuses C and S).
ASCII is left out of the tables because the C++ code maps it without a lookup.
"""

import os
import re
import sys

ASCII_END = 0x80
MAX_SPAN = (1 << 9) - 1  # width of CaseRange::span
OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tables.inc")


def read_lower(path):
    lower = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            if fields[13]:
                lower[int(fields[0], 16)] = int(fields[13], 16)
    return lower


def read_fold(path):
    fold = {}
    version = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if version is None:
                match = re.match(r"# CaseFolding-(\S+)\.txt", line)
                if match:
                    version = match.group(1)
            data = line.split("#", 1)[0].strip()
            if not data:
                continue
            code, status, mapping = (x.strip() for x in data.split(";")[:3])
            if status in ("C", "S"):
                fold[int(code, 16)] = int(mapping, 16)
    if version is None:
        sys.exit("gen_tables: no version line in " + path)
    return fold, version


def check_ascii(name, mapping):
    for c in range(ASCII_END):
        want = c + 32 if ord("A") <= c <= ord("Z") else c
        if mapping.get(c, c) != want:
            sys.exit("gen_tables: %s maps ASCII U+%04X unexpectedly" % (name, c))


def runs(mapping):
    """Greedy runs of (lo, span, stride, delta) over the sorted non-ASCII mappings.

    A run takes consecutive entries of the sorted list, so runs never overlap.
    """
    items = sorted((c, t - c) for c, t in mapping.items() if c >= ASCII_END)
    out = []
    i = 0
    while i < len(items):
        lo, delta = items[i]
        j = i + 1
        stride = 1
        if j < len(items) and items[j][1] == delta and items[j][0] - lo in (1, 2):
            stride = items[j][0] - lo
            while (j < len(items) and items[j][1] == delta and items[j][0] == items[j - 1][0] + stride
                   and items[j][0] - lo <= MAX_SPAN):
                j += 1
        out.append((lo, items[j - 1][0] - lo, stride, delta))
        i = j
    return out


def check_runs(name, mapping, table):
    expanded = {}
    for lo, span, stride, delta in table:
        for c in range(lo, lo + span + 1, stride):
            expanded[c] = c + delta
    want = {c: t for c, t in mapping.items() if c >= ASCII_END}
    if expanded != want:
        sys.exit("gen_tables: %s runs do not reproduce the mapping" % name)


def emit(out, name, table):
    out.write("constexpr CaseRange %s[] = {\n" % name)
    for lo, span, stride, delta in table:
        out.write("    {0x%04X, %d, %d, %d},\n" % (lo, span, stride, delta))
    out.write("};\n")


def main():
    data_dir = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    lower = read_lower(os.path.join(data_dir, "UnicodeData.txt"))
    fold, version = read_fold(os.path.join(data_dir, "CaseFolding.txt"))
    tables = (("kLowerRanges", lower), ("kFoldRanges", fold))
    with open(OUTPUT, "w", encoding="utf-8") as out:
        out.write("// Generated from Unicode %s data by gen_tables.py; do not edit.\n" % version)
        out.write("// Regenerate: python3 internal/unicase/gen_tables.py [UNICODE_DATA_DIR]\n")
        for name, mapping in tables:
            check_ascii(name, mapping)
            table = runs(mapping)
            check_runs(name, mapping, table)
            out.write("\n")
            emit(out, name, table)


if __name__ == "__main__":
    main()
