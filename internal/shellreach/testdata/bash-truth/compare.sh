#!/usr/bin/env bash
# Compares the analysis of this tree with the traces a run of run.sh left in the scratch directory,
# without running bash again: rebuilds the driver and rewrites rows.md.
#   compare.sh [scratch dir, default /tmp/bashtruth]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../../.." && pwd)
root=${1:-/tmp/bashtruth}
g++ -std=c++23 -O1 -I"$repo" "$here/driver.cpp" \
  "$repo"/build/native/internal/{shellreach/libvelmor_shellreach,filepath/libvelmor_filepath,winpath/libvelmor_winpath,unicase/libvelmor_unicase}.a \
  -o "$root/driver"
python3 "$here/truth.py" analyse "$here/cases.txt" "$root/cases" "$root/driver" "$root" > "$here/rows.md"
