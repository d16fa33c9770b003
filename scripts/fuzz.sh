#!/usr/bin/env bash
# Builds the print agent's libFuzzer targets with clang (in build-fuzz/, or
# $KASSORA_FUZZ_BUILD_DIR) and runs each for SECONDS (default 60) on its seed
# corpus. New inputs go to the build folder, never into the tree; a crash
# leaves its input there as crash-* and fails the script.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KASSORA_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
targets=(json options base64 config envelope)

bash "$root/scripts/install-deps.sh"
# The sanitizers check what the hardening flags would (and do not mix with fortify).
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKASSORA_FUZZ=ON -DKASSORA_HARDENING=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target agent_fuzzers

for name in "${targets[@]}"; do
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work" "$build/fuzz-artifacts"
  echo "fuzz_$name: ${seconds}s"
  # The seed corpus is read, the work corpus collects what the run finds.
  "$build/printagent/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=0 \
    -artifact_prefix="$build/fuzz-artifacts/$name-" "$work" "$root/printagent/fuzz/corpus/$name" 2>"$build/fuzz-$name.log" ||
    { tail -n 40 "$build/fuzz-$name.log"; echo "fuzz_$name failed; input in $build/fuzz-artifacts/"; exit 1; }
  tail -n 1 "$build/fuzz-$name.log"
done
