#!/usr/bin/env bash
# Fuzzes the readers of outside input with libFuzzer under the address and undefined-behaviour sanitizers.
#   scripts/fuzz.sh TARGET SECONDS   one target for that long, its findings in fuzz/findings/TARGET
#   scripts/fuzz.sh all SECONDS      each target: its seed corpus, then SECONDS of fuzzing from a fixed
#                                    seed (CI)
# The build (clang 16, a tree of its own: build-fuzz) is made first. A target's seeds are in
# fuzz/corpus/TARGET; what it finds new is kept beside them in the build tree, never in the checkout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: scripts/fuzz.sh TARGET|all SECONDS}
seconds=${2:?usage: scripts/fuzz.sh TARGET|all SECONDS}
build=${DIMESC_FUZZ_BUILD:-$root/build-fuzz}
targets=(fuzz_value fuzz_envelope fuzz_http_request fuzz_csv fuzz_host_config fuzz_dataset)

launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$root
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDIMESC_FUZZ=ON -DDIMESC_GUI=OFF -DDIMESC_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j"${DIMESC_JOBS:-$(nproc)}" --target fuzz_all

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One target: its seeds and what earlier runs found, then `seconds` of new inputs.
fuzz_one() {
  local name=$1 found=$build/fuzz-found/$1 crashes=$root/fuzz/findings/$1
  mkdir -p "$found" "$crashes"
  echo "fuzzing $name for ${seconds}s" >&2
  "$build/bin/$name" -max_total_time="$seconds" "${seed[@]}" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$crashes/" -print_final_stats=1 "$found" "$root/fuzz/corpus/$name" 2>"$build/$name.log" || {
    tail -n 60 "$build/$name.log" >&2
    echo "$name found a fault; the input is in $crashes" >&2
    return 1
  }
  grep -E '^stat::number_of_executed_units' "$build/$name.log" >&2 || true
}

# The run for CI draws its inputs from a fixed seed, so that a slower machine tries a part of what a
# faster one tried, never other inputs: a finding shows on the developer's machine first. One target
# alone draws them afresh each time.
seed=()
if [ "$target" = all ]; then
  seed=(-seed=1)
  for name in "${targets[@]}"; do
    fuzz_one "$name"
  done
else
  fuzz_one "$target"
fi
