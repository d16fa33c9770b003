#!/usr/bin/env bash
# The main job on local stand-ins. Until the stand-ins land, this builds the agent and shows its version and usage.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KASSORA_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target kassora-print-agent
"$build/printagent/kassora-print-agent" -version
"$build/printagent/kassora-print-agent" -help || true
