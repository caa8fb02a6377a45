#!/usr/bin/env bash
# Installs what is missing, builds the libFuzzer target over the core with
# clang under AddressSanitizer and UndefinedBehaviorSanitizer (build-fuzz/),
# and runs it from the seeds in tests/fuzz/corpus.
#
#   scripts/fuzz.sh --runs N        run N inputs
#   scripts/fuzz.sh --seconds S     run for S seconds
#   scripts/fuzz.sh ... -- ARGS     pass ARGS on to libFuzzer
#
# The seeds are only read: new corpus entries go to build-fuzz/fuzz/corpus,
# crash files to build-fuzz/fuzz/findings, the whole output to
# build-fuzz/fuzz/last-run.log. Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 --runs N | --seconds S [-- LIBFUZZER-ARGS...]" >&2
  exit 2
}

budget=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [ $# -ge 2 ] || usage; budget=(-runs="$2"); shift 2 ;;
    --seconds) [ $# -ge 2 ] || usage; budget=(-max_total_time="$2"); shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
[ ${#budget[@]} -gt 0 ] || usage

SETUP_INSTALL_ONLY=1 source scripts/setup.sh

build_dir="$PWD/build-fuzz"
cmake -S . -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++-14 -DVILAN8_FUZZ=ON \
  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --target fuzz_core -j"$(nproc)"

work="$build_dir/fuzz"
mkdir -p "$work/corpus" "$work/findings"
log="$work/last-run.log"
before=$(ls "$work/findings" | wc -l)

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
status=0
# The first folder takes what the run finds; the seeds are read alongside.
"$build_dir/tests/fuzz/fuzz_core" "${budget[@]}" -print_final_stats=1 -timeout=10 \
  -dict=tests/fuzz/core.dict -artifact_prefix="$work/findings/" \
  "$@" "$work/corpus" tests/fuzz/corpus >"$log" 2>&1 || status=$?

found=$(( $(ls "$work/findings" | wc -l) - before ))
grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' "$log" || true
if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
  echo "fuzz_core: FINDING (exit status $status, $found new file(s) in $work/findings)" >&2
  grep -E -A40 'VIOLATION|ERROR: |runtime error' "$log" | head -n 80 >&2 || tail -n 40 "$log" >&2
  echo "Full output: $log. Replay: $build_dir/tests/fuzz/fuzz_core FILE" >&2
  exit 1
fi
echo "fuzz_core: no findings; corpus $(ls "$work/corpus" | wc -l) entries in $work/corpus"
