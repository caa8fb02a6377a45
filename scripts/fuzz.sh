#!/usr/bin/env bash
# Installs what is missing, builds the libFuzzer targets with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer in the sanitizer build
# (build-sanitize/, the one test.sh runs the tests in), and runs each from its
# seeds in tests/fuzz/corpus/<name>: core (the exchange engine and every
# operation), settings (the settings file), profile (the profile reader).
#
#   scripts/fuzz.sh --runs N        run N inputs of each target
#   scripts/fuzz.sh --seconds S     run for S seconds, shared out among the targets
#   scripts/fuzz.sh --only NAME ... run that target alone (core, settings, profile)
#   scripts/fuzz.sh ... -- ARGS     pass ARGS on to libFuzzer
#
# The seeds are only read: new corpus entries go to build-sanitize/fuzz/<name>/corpus,
# crash files to build-sanitize/fuzz/<name>/findings, the whole output to
# build-sanitize/fuzz/<name>/last-run.log. Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 --runs N | --seconds S [--only core|settings|profile] [-- LIBFUZZER-ARGS...]" >&2
  exit 2
}

runs=""
seconds=""
targets=(core settings profile)
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [ $# -ge 2 ] || usage; runs="$2"; shift 2 ;;
    --seconds) [ $# -ge 2 ] || usage; seconds="$2"; shift 2 ;;
    --only)
      [ $# -ge 2 ] || usage
      case "$2" in core|settings|profile) targets=("$2") ;; *) usage ;; esac
      shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
[ -n "$runs" ] || [ -n "$seconds" ] || usage

SETUP_INSTALL_ONLY=1 source scripts/setup.sh

build_dir="$sanitize_dir"
configure_sanitize_build
cmake --build "$build_dir" --target "${targets[@]/#/fuzz_}" -j"$(nproc)"

if [ -n "$runs" ]; then
  budget=(-runs="$runs")
else
  # Each target its share of the time, at least a second.
  share=$(( seconds / ${#targets[@]} ))
  [ "$share" -ge 1 ] || share=1
  budget=(-max_total_time="$share")
fi

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
failed=0
for name in "${targets[@]}"; do
  program="$build_dir/tests/fuzz/fuzz_$name"
  work="$build_dir/fuzz/$name"
  mkdir -p "$work/corpus" "$work/findings"
  log="$work/last-run.log"
  before=$(ls "$work/findings" | wc -l)
  status=0
  # The first folder takes what the run finds; the seeds are read alongside.
  "$program" "${budget[@]}" -print_final_stats=1 -timeout=10 \
    -dict="tests/fuzz/$name.dict" -artifact_prefix="$work/findings/" \
    "$@" "$work/corpus" "tests/fuzz/corpus/$name" >"$log" 2>&1 || status=$?

  found=$(( $(ls "$work/findings" | wc -l) - before ))
  echo "fuzz_$name:"
  grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' "$log" || true
  grep -E '^#[0-9]+[[:space:]]+DONE[[:space:]]+cov:' "$log" | tail -n 1 || true
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    echo "fuzz_$name: FINDING (exit status $status, $found new file(s) in $work/findings)" >&2
    grep -E -A40 'VIOLATION|ERROR: |runtime error' "$log" | head -n 80 >&2 || tail -n 40 "$log" >&2
    echo "Full output: $log. Replay: $program FILE" >&2
    failed=1
    continue
  fi
  echo "fuzz_$name: no findings; corpus $(ls "$work/corpus" | wc -l) entries in $work/corpus"
done
exit "$failed"
