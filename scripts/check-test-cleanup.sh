#!/bin/bash
# Kills a running GUI test as ctest does on a timeout (SIGKILL to the test and
# every process below it at once) and checks that it leaves no process and no
# folder behind: its Xvfb, session bus, shell and WebKit processes end, and its
# scratch root is removed with the sockets they made.
# Usage: scripts/check-test-cleanup.sh [build folder]
set -euo pipefail
build=$(realpath "${1:-build}")
tests="$build/shell/tests/shell_gui_tests"
[ -x "$tests" ] || { echo "no $tests: build shell_gui_tests first" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
TMPDIR=$scratch "$tests" --gtest_filter='OfflinePage.*' >"$scratch/out.txt" 2>&1 &
test_pid=$!

# Wait (at most two minutes) until the test's shell runs its WebKit processes.
deadline=$((SECONDS + 120))
shell_pid=""
while [ -z "$shell_pid" ]; do
  [ $SECONDS -lt $deadline ] || { echo "FAIL: the shell never started"; cat "$scratch/out.txt"; exit 1; }
  kill -0 $test_pid 2>/dev/null || { echo "FAIL: the test ended before its shell started"; cat "$scratch/out.txt"; exit 1; }
  shell_pid=$(pgrep -P $test_pid -f "^$build/shell/Kassora-loopback" || true)
  [ -n "$shell_pid" ] && ! pgrep -P "$shell_pid" -f WebKit >/dev/null && shell_pid=""
  sleep 0.2
done
root=$(ls -d "$scratch"/kassora-test-* 2>/dev/null | head -1)
[ -n "$root" ] || { echo "FAIL: no scratch root under $scratch"; exit 1; }
# Every process below the test, its guard included.
descendants() {
  ps -e -o pid=,ppid= | awk -v top="$1" '{ parent[$1] = $2 }
    END { for (p in parent) { for (q = parent[p]; q > 1; q = parent[q]) if (q == top) { print p; break } } }'
}
children=$(descendants $test_pid | paste -sd' ')
[ -n "$children" ] || { echo "FAIL: found no processes below the test"; exit 1; }
echo "the test runs: $(ps -o comm= -p "${children// /,}" | sort | uniq -c | paste -sd' ')"
# A process killed with SIGKILL cannot remove its sockets, so the test's own
# must be made inside its root (X servers' have their fixed place).
outside=$(ss -xlpH | while read -r _ _ _ _ path _ _ _ users; do
  case "$path" in '*' | @* | /tmp/.X11-unix/* | "$root"/*) continue ;; esac  # '*': no name
  for pid in $(grep -o 'pid=[0-9]*' <<<"$users" | cut -d= -f2); do
    [[ " $children " == *" $pid "* ]] && echo "$path ($(ps -o comm= -p "$pid"))"
  done
done || true)
echo "killing test $test_pid and all below it (shell $shell_pid, scratch root $root)"
kill -KILL $test_pid $children 2>/dev/null || true
wait $test_pid 2>/dev/null || true
[ -z "$outside" ] || { echo "FAIL: sockets outside the scratch root, left behind: $outside"; exit 1; }

deadline=$((SECONDS + 30))
while :; do
  left=""
  for pid in $children; do
    stat=$(ps -o stat= -p "$pid" 2>/dev/null || true)
    if [ -n "$stat" ] && [ "${stat:0:1}" != Z ]; then left="$left $pid"; fi
  done
  if [ -z "$left" ] && [ ! -e "$root" ]; then break; fi
  if [ $SECONDS -ge $deadline ]; then
    echo "FAIL: left behind after 30 s: processes [${left# }], root $([ -e "$root" ] && echo present || echo removed)"
    [ -n "$left" ] && ps -o pid,args -p "${left// /,}" || true
    exit 1
  fi
  sleep 0.2
done
echo "OK: no process and no folder left behind"
