#!/usr/bin/env bash
# Builds the server and the host (optimised) and runs the load benchmark once against a real dimesc-server.
# Usage: bench/load_bench.sh [BUILD_DIR] [load_bench.py options: --lines N --budget MIB --parallel K ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-bench}
shift || true
cmake -S "$root" -B "$dir" -G Ninja -DDIMESC_GUI=OFF >/dev/null
cmake --build "$dir" -j"${DIMESC_JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}" --target dimesc-server dimesc-host dimesc
/usr/bin/python3 "$root/bench/load_bench.py" --bin "$dir/bin" "$@"
