# Sourced by run.sh, test.sh and scripts/fuzz.sh: installs what is missing and builds.
# Debian 12; as root, or as a user with sudo.

packages=(
  g++ make cmake
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-svg-dev qt6-charts-dev
  libqt6opengl6-dev   # Qt Charts asks for it
  qt6-qpa-plugins qt6-translations-l10n libgl-dev
  libqt6sql6-sqlite libqt6sql6-psql   # the journal: SQLite, and PostgreSQL when shared
  fonts-liberation2
  dpkg-dev file desktop-file-utils   # the Debian package's computed Depends; desktop entry check
  lintian   # the Debian package's check
  poppler-utils   # pdftotext, pdftoppm: the protocol tests read the PDF
  clang-14 libclang-rt-14-dev libfuzzer-14-dev   # the fuzzer over the core
)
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

# scripts/fuzz.sh wants the packages only; it builds a folder of its own.
[ "${SETUP_INSTALL_ONLY:-0}" = 1 ] && return 0

build_dir="$PWD/build"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING="${BUILD_TESTING:-ON}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
