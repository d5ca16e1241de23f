#!/usr/bin/env bash
# Installs what is needed (PostgreSQL included), builds with warnings as errors, runs every test; then
# again under the address and undefined-behaviour sanitizers. Each ctest run starts a throwaway
# PostgreSQL cluster of its own (scripts/pg-cluster.sh, as the postgres user when run as root) for the
# PostgreSQL cases, and stops it at the end. Last, each fuzz target runs its seed corpus and 10 s of new
# inputs (scripts/fuzz.sh, a clang build tree of its own).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
jobs=$(nproc)

bash "$root/scripts/build.sh" "$root/build"
# The main job, as the README gives it, on the tree just built: it must keep exporting.
bash "$root/scripts/run-export.sh"
# The Debian packages, once, from the tree just built; a test installs and runs them.
bash "$root/scripts/package.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j"$jobs")

bash "$root/scripts/build.sh" "$root/build-asan" -DDIMESC_SANITIZE=ON -DDIMESC_BENCH=OFF
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs")

bash "$root/scripts/fuzz.sh" all 10
