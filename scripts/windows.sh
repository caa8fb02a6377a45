# Sourced by test.sh after scripts/setup.sh: the Windows build, cross-compiled
# with MinGW-w64 in build-windows/, and the Wine prefix its tests run in.

# Its packages are in scripts/setup.sh's list.

windows_dir="$PWD/build-windows"
windows_wine="$windows_dir/wine"
windows_cache="${XDG_CACHE_HOME:-$HOME/.cache}/vilan8-configurator"

# Qt 6.4.2 for MinGW x86_64, in the user's cache so every clone shares it:
# VILAN8_QT_MINGW (an unpacked prefix or its tarball), else the tarball in
# ../shared/windows/ beside the clone, else built once from Debian's sources
# by scripts/qt-mingw/build-qt-mingw.sh (about 13 minutes on 2 cores).
# Sets windows_qt to the prefix.
windows_toolkit() {
  local given="${VILAN8_QT_MINGW:-}" tarball="" key unpack
  if [ -n "$given" ] && [ -f "$given/bin/Qt6Core.dll" ]; then
    windows_qt=$(cd "$given" && pwd)
    return
  fi
  if [ -n "$given" ]; then
    [ -f "$given" ] || { echo "VILAN8_QT_MINGW=$given: neither a Qt prefix nor a tarball" >&2; return 1; }
    tarball=$given
  elif [ -f ../shared/windows/qt6-mingw-6.4.2.tar.xz ]; then
    tarball=../shared/windows/qt6-mingw-6.4.2.tar.xz
  fi
  if [ -n "$tarball" ]; then
    key=$(sha256sum "$tarball" | cut -c1-16)
    windows_qt="$windows_cache/qt6-mingw-6.4.2-$key/qt6-mingw"
    if [ ! -f "$windows_qt/bin/Qt6Core.dll" ]; then
      echo "Unpacking $tarball into $windows_cache"
      mkdir -p "$windows_cache"
      unpack=$(mktemp -d "$windows_cache/unpack.XXXXXX")
      tar -xf "$tarball" -C "$unpack"
      rm -rf "${windows_qt%/qt6-mingw}"
      mv "$unpack" "${windows_qt%/qt6-mingw}"
    fi
    return
  fi
  # Built here, keyed by the script and what it applies.
  key=$(cat scripts/qt-mingw/build-qt-mingw.sh scripts/qt-mingw/mingw-toolchain.cmake \
    scripts/qt-mingw/patches/* | sha256sum | cut -c1-16)
  windows_qt="$windows_cache/qt6-mingw-6.4.2-built-$key/qt6-mingw"
  if [ ! -f "$windows_qt/bin/Qt6Core.dll" ]; then
    echo "No Qt for Windows found: building it once into $windows_cache (about 13 minutes on 2 cores)"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo bash scripts/qt-mingw/build-qt-mingw.sh "$windows_cache/qt-mingw-work"
    rm -rf "${windows_qt%/qt6-mingw}"
    mkdir -p "${windows_qt%/qt6-mingw}"
    tar -xf "$windows_cache/qt-mingw-work/qt6-mingw-6.4.2.tar.xz" -C "${windows_qt%/qt6-mingw}"
    $sudo rm -rf "$windows_cache/qt-mingw-work"
  fi
}

# The Windows programs, the core and the tests that run under Wine; the
# Linux build's simulator serves those tests (build_dir, from setup.sh).
build_windows() {
  windows_toolkit
  configure_build "$windows_dir" -DCMAKE_TOOLCHAIN_FILE="$windows_qt/mingw-toolchain.cmake" \
    -DQT_MINGW_PREFIX="$windows_qt" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DVILAN8_LINUX_SIM="$build_dir/sim/vilan8-sim"
  cmake --build "$windows_dir" -j"$(nproc)"
}

# A fresh Wine prefix under the build folder, with COM1...COM32 mapped to
# ports/COM1... inside the prefix itself (a path relative to its devices).
# Each test program runs in a copy of it made of hard links, with its own
# server and so its own COM ports, which tests/wine/wine-run.sh points at
# that program's simulators: the first is COM1, as on Linux. A new mapping
# would need the server restarted; there is none to make while tests run.
windows_ports=32
windows_wine_start() {
  export WINEPREFIX="$windows_wine/prefix" WINEDEBUG=-all
  rm -rf "$windows_wine/prefix" "$windows_wine/runs"
  mkdir -p "$windows_wine/runs"
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1
  local reg="$windows_wine/ports.reg" k
  {
    printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
    for k in $(seq 1 "$windows_ports"); do
      printf '"COM%d"="../ports/COM%d"\r\n' "$k" "$k"
    done
  } >"$reg"
  wine regedit /S "$(winepath -w "$reg")" >/dev/null 2>&1
  wineserver -k
  wineserver -w
  export VILAN8_WINE_PORTS=$windows_ports
}
# Ends what is left of the test programs' servers.
windows_wine_stop() {
  local prefix
  for prefix in "$windows_wine"/runs/*/prefix; do
    [ -d "$prefix" ] && WINEPREFIX="$prefix" wineserver -k 2>/dev/null
  done
  return 0
}
