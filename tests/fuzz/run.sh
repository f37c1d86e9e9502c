#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a short fixed time on
# its corpus in the repository. Any crash, leak, timeout or out-of-memory fails the run; the
# input that found it is kept in build-fuzz/findings/. New inputs go to a scratch folder, so the
# repository's corpora change only by hand.
#
#   tests/fuzz/run.sh                 every target, FUZZ_SECONDS (20) each
#   tests/fuzz/run.sh cron_fuzz ...   only these
#   FUZZ_SECONDS=600 FUZZ_CORPUS_DIR=/tmp/fuzz tests/fuzz/run.sh
#                                     long runs (docs/fuzzing.md); the grown corpora stay in
#                                     FUZZ_CORPUS_DIR/<target> for the next run
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${FUZZ_SECONDS:-20}
jobs=${JOBS:-$(nproc)}
targets=(satellite_answer_fuzz request_body_fuzz cron_fuzz compose_fuzz dotenv_fuzz router_fuzz
  http_head_fuzz)
(($#)) && targets=("$@")

CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSKYVANE_TESTS=OFF -DSKYVANE_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
[ -x /usr/bin/llvm-symbolizer ] && export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer}
findings=build-fuzz/findings
mkdir -p "$findings"
failed=()
for target in "${targets[@]}"; do
  dir=tests/fuzz/${target%_fuzz}
  if [ -n "${FUZZ_CORPUS_DIR:-}" ]; then
    scratch=$FUZZ_CORPUS_DIR/$target
    mkdir -p "$scratch"
  else
    scratch=$(mktemp -d)
  fi
  args=("$scratch" "$dir/corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/$target-")
  [ -f "$dir/${target%_fuzz}.dict" ] && args+=(-dict="$dir/${target%_fuzz}.dict")
  echo "== $target (${seconds}s)"
  if ! build-fuzz/tests/fuzz/"$target" "${args[@]}" >"$findings/$target.log" 2>&1; then
    tail -n 40 "$findings/$target.log"
    failed+=("$target")
  else
    grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec' \
      "$findings/$target.log" | tr '\n' ' '
    echo
  fi
  [ -n "${FUZZ_CORPUS_DIR:-}" ] || rm -rf "$scratch"
done
if ((${#failed[@]})); then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $findings)"
  exit 1
fi
