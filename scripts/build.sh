#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh [DIR] [extra cmake options...]
# DIMESC_JOBS sets the parallel jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
launcher=()
if command -v ccache >/dev/null; then
  # Paths relative to the checkout, so that another clone of the tree hits the same cache.
  export CCACHE_BASEDIR=$root
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$dir" -G Ninja -DDIMESC_WERROR=ON "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -j"${DIMESC_JOBS:-$(nproc)}"
