#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (unit, integration, gui,
# package), then, on a full run, the agent's unit and integration tests again under the
# sanitizers (scripts/sanitize.sh) and each fuzz target of its readers for a few seconds.
# Extra arguments go to ctest, e.g. `scripts/test.sh -L unit`, and skip the fuzzing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KASSORA_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
if [ $# -eq 0 ]; then
  bash "$root/scripts/sanitize.sh"
  KASSORA_FUZZ_BUILD_DIR="${KASSORA_FUZZ_BUILD_DIR:-$build-fuzz}" bash "$root/scripts/fuzz.sh" "${KASSORA_FUZZ_SECONDS:-5}"
fi
