#!/usr/bin/env python3
"""Writes print_table.inc, the printable code points used by Quote in quote.cpp.

Usage: python3 internal/appinfo/gen_print_table.py [UNICODE_DATA_DIR]

UNICODE_DATA_DIR defaults to /usr/share/unicode (Debian's unicode-data) and must hold
UnicodeData.txt. Printable means a letter, mark, number, punctuation or symbol (general categories
L, M, N, P, S) or the ASCII space; every other space, control, format, private-use, surrogate and
unassigned code point is escaped.
"""

import os
import re
import sys

PRINTABLE = ("L", "M", "N", "P", "S")
OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "print_table.inc")


def read_printable(path):
    printable = {0x20}
    first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            code, name, category = int(fields[0], 16), fields[1], fields[2]
            # Large blocks (CJK, Hangul, planes 15 and 16) are given as a First/Last pair.
            if name.endswith(", First>"):
                first = code
                continue
            lo = first if name.endswith(", Last>") else code
            first = None
            if category.startswith(PRINTABLE):
                printable.update(range(lo, code + 1))
    return printable


def read_version(data_dir):
    with open(os.path.join(data_dir, "ReadMe.txt"), encoding="utf-8") as f:
        match = re.search(r"Version (\d+\.\d+\.\d+)", f.read())
    if not match:
        sys.exit("gen_print_table: no version in ReadMe.txt")
    return match.group(1)


def ranges(points):
    out = []
    for c in sorted(points):
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def main():
    data_dir = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    printable = read_printable(os.path.join(data_dir, "UnicodeData.txt"))
    table = ranges(printable)
    with open(OUTPUT, "w", encoding="utf-8") as out:
        out.write("// Generated from Unicode %s data by gen_print_table.py; do not edit.\n" % read_version(data_dir))
        out.write("// Regenerate: python3 internal/appinfo/gen_print_table.py [UNICODE_DATA_DIR]\n\n")
        out.write("constexpr PrintRange kPrintRanges[] = {\n")
        for lo, hi in table:
            out.write("    {0x%04X, 0x%04X},\n" % (lo, hi))
        out.write("};\n")


if __name__ == "__main__":
    main()
