#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# then the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
# then a minute of fuzzing, shared by the core, the settings file and the
# profile reader (VILAN8_FUZZ_SECONDS to change it).
set -euo pipefail
cd "$(dirname "$0")"

# Prints how long each step took, for keeping CI's time in view.
step_start=$SECONDS
took() {
  echo "test.sh: $1 took $((SECONDS - step_start)) s"
  step_start=$SECONDS
}

BUILD_TESTING=ON source scripts/setup.sh
took "the build"

# Real timers and pseudo-terminals: one test at a time keeps the timing honest.
ctest --test-dir "$build_dir" --output-on-failure
took "the tests"

sanitize_dir="$PWD/build-sanitize"
cmake -S . -B "$sanitize_dir" -DVILAN8_SANITIZE=ON -DBUILD_TESTING=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$sanitize_dir" -j"$(nproc)"
took "the sanitizer build"
# The sanitizers write their reports here, also those of the simulator and
# the command line that the tests start; any report fails the run.
reports="$sanitize_dir/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
status=0
ctest --test-dir "$sanitize_dir" --output-on-failure || status=$?
if compgen -G "$reports/*" >/dev/null; then
  echo "Sanitizer reports ($reports):" >&2
  cat "$reports"/* >&2
  status=1
fi
[ "$status" -eq 0 ] || exit "$status"
took "the tests under the sanitizers"

scripts/fuzz.sh --seconds "${VILAN8_FUZZ_SECONDS:-60}"
took "fuzzing (build and run)"
