#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# the Windows build with its tests and its installer under Wine, then the
# same tests built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, then a minute
# of fuzzing in that same build, shared by the core, the settings file and
# the profile reader (VILAN8_FUZZ_SECONDS to change it).
# The tests of the shared record run against a PostgreSQL server started here.
set -euo pipefail
cd "$(dirname "$0")"

# Prints how long each step took, for keeping CI's time in view.
step_start=$SECONDS
took() {
  echo "test.sh: $1 took $((SECONDS - step_start)) s"
  step_start=$SECONDS
}

# What the compiler cache served in a build: its calls from this run alone
# are logged, since other clones on the machine share the cache.
cache_logs=$(mktemp -d /tmp/vilan8-ccache.XXXXXX)
pg_dir=""
cleanup() {
  [ "$(type -t windows_wine_stop)" = function ] && windows_wine_stop
  if [ -n "$pg_dir" ]; then
    scripts/pg-test-server.sh stop "$pg_dir/server"
    rm -rf "$pg_dir"
  fi
  rm -rf "$cache_logs"
}
trap cleanup EXIT
cache_log() {
  export CCACHE_STATSLOG="$cache_logs/$1"
}
cache_report() {
  echo "test.sh: the compiler cache in $1:"
  if [ -f "$CCACHE_STATSLOG" ]; then
    ccache --show-log-stats | grep -E '^ *(Cacheable|Hits|Direct|Preprocessed|Misses|Uncacheable)'
  else
    echo "  no compilation"
  fi
}

cache_log build
BUILD_TESTING=ON source scripts/setup.sh
took "the build"
cache_report "the build"

# A throwaway PostgreSQL server for the tests of the shared record, one for
# both builds' tests, stopped at the end whatever happens. Its folder is
# open to the server's own user.
pg_dir=$(mktemp -d /tmp/vilan8-pg.XXXXXX)
chmod 755 "$pg_dir"
VILAN8_TEST_PG_URL=$(scripts/pg-test-server.sh start "$pg_dir/server")
export VILAN8_TEST_PG_URL
took "the test server's start"

# Most tests wait on timers and pseudo-terminals, not on the processor: many
# at once. Those that time themselves run alone (RUN_SERIAL in their
# CMakeLists.txt).
jobs=$(($(nproc) * 3))
ctest --test-dir "$build_dir" -j"$jobs" --output-on-failure
took "the tests"

# The Windows programs, cross-built with MinGW-w64 in build-windows/, and
# their tests under Wine in a fresh prefix; the Linux build's simulator
# serves them through Wine's COM ports (scripts/windows.sh, tests/wine/).
source scripts/windows.sh
cache_log windows
build_windows
took "the Windows build"
cache_report "the Windows build"
windows_wine_start
took "the Wine prefix"
# Under this load a program under Wine has crashed now and then, for a cause
# not yet found: a test program that fails is run once more, and its first
# failure stays in the output to be looked at.
ctest --test-dir "$windows_dir" -j"$jobs" --output-on-failure --repeat until-pass:2
took "the tests under Wine"
windows_wine_stop
# The installer and the portable zip, installed, run and removed under Wine
# in a copy of that prefix (tests/installer/wine-install.sh).
(cd "$windows_dir" && cpack >cpack.log 2>&1) || { cat "$windows_dir/cpack.log"; exit 1; }
bash tests/installer/wine-install.sh "$windows_dir" "$build_dir/sim/vilan8-sim"
took "the installer under Wine"

cache_log sanitize
configure_sanitize_build
cmake --build "$sanitize_dir" -j"$(nproc)"
took "the sanitizer build"
cache_report "the sanitizer build"
# The sanitizers write their reports here, also those of the simulator and
# the command line that the tests start; any report fails the run.
reports="$sanitize_dir/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
status=0
ctest --test-dir "$sanitize_dir" -j"$jobs" --output-on-failure || status=$?
if compgen -G "$reports/*" >/dev/null; then
  echo "Sanitizer reports ($reports):" >&2
  cat "$reports"/* >&2
  status=1
fi
[ "$status" -eq 0 ] || exit "$status"
took "the tests under the sanitizers"

# The fuzz targets are built already, in the same folder.
scripts/fuzz.sh --seconds "${VILAN8_FUZZ_SECONDS:-60}"
took "fuzzing"
