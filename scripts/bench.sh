#!/usr/bin/env bash
# Builds and runs the print agent's benchmarks on the local stand-ins and prints
# their table: idle cost (60 s), backlog throughput with confirmation, a long run
# (20,000 invoices, the paper out every 2,000: memory at its start and end),
# invoice-to-printer latency (alone, on printer B while printer A never reads, and
# with 1,000 unreported outcomes on a server slow to take reports).
# Extra arguments go to the benchmark, e.g. `scripts/bench.sh --idle-seconds 20`, or
# `--only backlog` (or long, latency, idle, search) for one group of rows. The search row
# (a /24 with one printer) runs on network namespaces it makes, as root.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KASSORA_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target kassora_bench kassora-print-agent
"$build/bench/kassora_bench" "$@"
