# Sourced by run.sh, test.sh and scripts/fuzz.sh: installs what is missing and builds.
# Debian 12; as root, or as a user with sudo.

packages=(
  g++ make cmake ninja-build
  ccache   # compiler cache, shared by every clone on this machine
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-svg-dev qt6-charts-dev
  libqt6opengl6-dev   # Qt Charts asks for it
  qt6-qpa-plugins qt6-translations-l10n libgl-dev
  libqt6sql6-sqlite libqt6sql6-psql   # the journal: SQLite, and PostgreSQL when shared
  fonts-liberation2
  dpkg-dev file desktop-file-utils   # the Debian package's computed Depends; desktop entry check
  lintian   # the Debian package's check
  poppler-utils   # pdftotext, pdftoppm: the protocol tests read the PDF
  clang-14 libclang-rt-14-dev libfuzzer-14-dev   # the fuzzer over the core
  g++-mingw-w64-x86-64-posix   # the Windows build (posix threads: Qt needs std::thread)
  nsis unzip groff-base   # the Windows installer and zip; its manual pages as text
  xz-utils   # the Windows build's Qt comes as a tarball
)
# The Windows build's tests run under Wine (scripts/windows.sh).
[ "${BUILD_TESTING:-ON}" = OFF ] || packages+=(wine wine64)
# A throwaway server for the tests of the shared journal; the program itself
# never needs one.
[ "${BUILD_TESTING:-ON}" = OFF ] || packages+=(postgresql)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The compiler cache lives outside the clone (ccache's own folder in the
# user's cache), so a fresh clone on this machine reuses it; paths under the
# clone are hashed relative to it. The precompiled headers stay cacheable
# with this sloppiness (and, under clang, -fno-pch-timestamp: CMakeLists.txt).
export CCACHE_BASEDIR="$PWD"
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Debug information names the sources relative to the clone
# (-ffile-prefix-map, set in CMakeLists.txt), so the build folder's path
# need not be hashed.
export CCACHE_NOHASHDIR=1
# Qt's resource compiler writes each file's time into the program; a fresh
# clone's files are all new, so one fixed time keeps that source cacheable.
export QT_RCC_SOURCE_DATE_OVERRIDE=1

# configure_build DIR CMAKE-ARGS...: a Ninja build folder with ccache, with
# the compiler CXX_FOR_BUILD names if set; a folder made by another
# generator or compiler is made again.
configure_build() {
  local dir="$1" compiler="${CXX_FOR_BUILD:-}" cached
  shift
  if [ -f "$dir/CMakeCache.txt" ]; then
    cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
    if ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt" ||
      { [ -n "$compiler" ] && [ "${cached##*/}" != "$compiler" ]; }; then
      rm -rf "$dir"
    fi
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    ${compiler:+"-DCMAKE_CXX_COMPILER=$compiler"} "$@" >/dev/null
}

# The one build under the sanitizers: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, every test of our code and the libFuzzer
# targets, in build-sanitize/ (test.sh and scripts/fuzz.sh).
sanitize_dir="$PWD/build-sanitize"
configure_sanitize_build() {
  CXX_FOR_BUILD=clang++-14 configure_build "$sanitize_dir" -DVILAN8_SANITIZE=ON -DVILAN8_FUZZ=ON \
    -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
}

# scripts/fuzz.sh wants the packages and the functions only.
[ "${SETUP_INSTALL_ONLY:-0}" = 1 ] && return 0

build_dir="$PWD/build"
configure_build "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING="${BUILD_TESTING:-ON}"
cmake --build "$build_dir" -j"$(nproc)"
