#!/usr/bin/env bash
# Builds the print agent, the stand-ins and their tests with the sanitizers and
# runs the unit and integration tests under each: AddressSanitizer with
# UndefinedBehaviorSanitizer in build-asan/, ThreadSanitizer in build-tsan/
# (beside $KASSORA_BUILD_DIR when set). Every process halts on its first
# report and writes it into the build folder's sanitizer-reports/, children
# the tests start too; any report fails the script, with the report shown.
#   bash scripts/sanitize.sh [address|thread]...   (default: both)
# Extra ctest arguments after --, e.g. `scripts/sanitize.sh thread -- -R Journal`.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
base="${KASSORA_BUILD_DIR:-$root/build}"
kinds=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do kinds+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)

bash "$root/scripts/install-deps.sh"
status=0
for kind in "${kinds[@]}"; do
  case "$kind" in
    address) build="$base-asan" ;;
    thread) build="$base-tsan" ;;
    *) echo "sanitize: unknown kind $kind (address or thread)"; exit 2 ;;
  esac
  # The shell's GTK and WebKit are not built with the sanitizers: its tests stay with the plain build.
  cmake -S "$root" -B "$build" -DKASSORA_SANITIZE="$kind" -DKASSORA_BUILD_SHELL=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)"
  reports="$build/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  common="halt_on_error=1:print_stacktrace=1:log_path=$reports/report"
  echo "sanitize: $kind: unit and integration tests"
  ASAN_OPTIONS="$common:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1" \
  UBSAN_OPTIONS="$common" \
  TSAN_OPTIONS="$common:second_deadlock_stack=1" \
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -L 'unit|integration' "$@" || status=1
  if compgen -G "$reports/report*" >/dev/null; then
    for report in "$reports"/report*; do
      echo "==== $report"
      cat "$report"
    done
    echo "sanitize: $kind: the sanitizer reported the above (also in $reports/)"
    status=1
  fi
done
exit $status
