#!/usr/bin/env bash
# Runs every command of cases.txt in real bash under strace, in a fresh scratch tree, and records
# what bash and its children did: directories entered, programs run and where, paths written.
# Then runs today's analysis over the same commands and writes rows.md.
#   run.sh [scratch dir, default /tmp/bashtruth]
# Needs strace, git, make, npm, python3, g++ and a native build of the shellreach library
# (cmake --build build/native --target velmor_shellreach).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../../.." && pwd)
root=${1:-/tmp/bashtruth}
mkdir -p "$root"

# The template tree: /w maps to $root/w, /home/u to $root/home/u.
make_template() {
  local t=$root/tmpl
  rm -rf "$t"
  mkdir -p "$t/w" "$t/home/u"
  cd "$t/w"
  mkdir -p X Y sub/deeper src out A B build web tools
  mkdir -p X/Y Y/X A/B
  printf 'x\n' > old.txt
  printf 'x\n' > src/a.txt
  printf 'x\n' > src/b.txt
  touch build/x.o build/y.o build/keep.txt
  printf 'all:\n\ttouch made\n\tpwd > where.txt\n' > sub/Makefile
  printf 'all:\n\ttouch made-top\n' > Makefile
  printf '{"name":"web","version":"1.0.0","scripts":{"x":"pwd > ran.txt","build":"touch built"}}\n' > web/package.json
  cat > "$t/home/u/.gitconfig" <<'CFG'
[user]
	name = u
	email = u@example.invalid
[init]
	defaultBranch = main
[safe]
	directory = *
CFG
  for r in r1 r2 repo "$t/home/u/proj"; do
    mkdir -p "$r/sub"
    (cd "$r" && HOME=$t/home/u git init -q && echo x > sub/file && HOME=$t/home/u git add . &&
      HOME=$t/home/u git commit -qm init)
  done
  mkdir -p "$t/home/u/src"
}

# A clean copy of the template for one command.
fresh() {
  rm -rf "$root/w" "$root/home"
  cp -a "$root/tmpl/w" "$root/w"
  mkdir -p "$root/home"
  cp -a "$root/tmpl/home/u" "$root/home/u"
}

make_template
python3 "$here/truth.py" split "$here/cases.txt" "$root/cases"
n=$(cat "$root/cases/count")
for ((i = 0; i < n; i++)); do
  fresh
  cd "$root/w"
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$root/home/u" TRUTH_ROOT="$root" NO_UPDATE_NOTIFIER=1 \
    npm_config_update_notifier=false npm_config_audit=false npm_config_fund=false LANG=C \
    timeout 60 strace -f -qq -y -s 4096 -o "$root/cases/$i.trace" \
    -e trace=chdir,fchdir,openat,open,creat,execve,mkdir,mkdirat,rename,renameat,renameat2,unlink,unlinkat,rmdir,clone,clone3,fork,vfork \
    -e signal=none \
    bash -c "$(cat "$root/cases/$i.sh")" </dev/null >"$root/cases/$i.out" 2>&1 || true
done

g++ -std=c++23 -O1 -I"$repo" "$here/driver.cpp" \
  "$repo"/build/native/internal/{shellreach/libvelmor_shellreach,filepath/libvelmor_filepath,winpath/libvelmor_winpath,unicase/libvelmor_unicase}.a \
  -o "$root/driver"
python3 "$here/truth.py" analyse "$here/cases.txt" "$root/cases" "$root/driver" "$root" > "$here/rows.md"
