# Sourced by the end-to-end scripts. A case records its faults with `problem TEXT` and ends with
# `verdict NAME`; `skip NAME` says why a case cannot run here; `summary TITLE` prints the counts and
# fails when a case failed. Needs $runner: empty natively, "wine" for the Windows build.

# A path as the program under test sees it: Wine shows the Linux tree as drive Z:.
winpath() { if [ -n "$runner" ]; then printf 'Z:%s' "$1"; else printf '%s' "$1"; fi; }

passed=0 failed=0 skipped=0
problems=()
problem() { problems+=("$*"); }
verdict() {
  if [ ${#problems[@]} -eq 0 ]; then
    passed=$((passed + 1))
    echo "ok   $1"
  else
    failed=$((failed + 1))
    echo "FAIL $1"
    printf '       %s\n' "${problems[@]}"
  fi
  problems=()
}
skip() {
  skipped=$((skipped + 1))
  echo "skip $1"
}
summary() {
  echo "$1: $passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
}
