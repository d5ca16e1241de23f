#!/usr/bin/env bash
# Builds (optimised, as the project builds by default) the export benchmark with the host, the server and the module, and runs it once.
# Usage: bench/export_bench.sh [BUILD_DIR] [export_bench options: --lines N --small-lines N --width W ...]
# Add `--postgresql auto` for a second run of the large declaration with the server on PostgreSQL (a
# throwaway cluster; loading a million lines into it takes about 15 s).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-bench}
shift || true
cmake -S "$root" -B "$dir" -G Ninja -DDIMESC_BENCH=ON -DDIMESC_GUI=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target export_bench dimesc-host dimesc
"$dir/bin/export_bench" "$@"
