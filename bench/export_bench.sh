#!/usr/bin/env bash
# Builds (optimised, as the project builds by default) the export benchmark with the host, the server and the module, and runs it once.
# Usage: bench/export_bench.sh [BUILD_DIR] [export_bench options: --lines N --small-lines N --width W ...]
# A first argument that starts with a dash is an option: the build tree is then build-bench/.
# Add `--postgresql auto` for runs of the large declaration with the server on PostgreSQL (a throwaway
# cluster; loading a million lines into it takes about 15 s). Needs curl and nginx (nginx-light).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build-bench
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  dir=$1
  shift
fi
for program in /usr/bin/curl /usr/sbin/nginx; do
  if [ ! -x "$program" ]; then
    echo "the benchmark needs $program (scripts/setup.sh installs it)" >&2
    exit 2
  fi
done
mkdir -p "$dir"
log=$dir/build.log
echo "building the benchmark in $dir (log: $log)..." >&2
if ! { cmake -S "$root" -B "$dir" -G Ninja -DDIMESC_BENCH=ON -DDIMESC_GUI=OFF &&
  cmake --build "$dir" -j"${DIMESC_JOBS:-$(nproc)}" --target export_bench dimesc-host dimesc-server dimesc; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "the build failed; its log is $log" >&2
  exit 2
fi
"$dir/bin/export_bench" "$@"
