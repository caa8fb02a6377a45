#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds the Debian package
# from it, then checks what lands where and what the package depends on, and
# runs lintian on the package. Nothing is installed into the system and
# nothing is fetched.
#   check-package.sh BUILD_DIR   (CMAKE and CPACK name the tools, if not on PATH;
#                                 LINTIAN=0 leaves lintian out)
set -euo pipefail

build=$(cd "$1" && pwd)
cmake=${CMAKE:-cmake}
cpack=${CPACK:-cpack}
tmp=$(mktemp -d /tmp/vilan8-package.XXXXXX)

# Installing and packing both rewrite the build's install_manifest.txt, which
# a source install needs to remove its files again: put it back as it was.
manifest="$build/install_manifest.txt"
saved=""
if [ -f "$manifest" ]; then
  saved="$tmp/install_manifest.txt"
  cp -p "$manifest" "$saved"
fi
cleanup() {
  if [ -n "$saved" ]; then cp -p "$saved" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

programs=(vilan8-configurator vilan8-cli vilan8-sim)
desktop=share/applications/vilan8-configurator.desktop
icon=share/icons/hicolor/scalable/apps/vilan8-configurator.svg
readme=share/doc/vilan8-configurator/README.md
docs=(share/doc/vilan8-configurator/copyright share/doc/vilan8-configurator/changelog.gz)
manpages=("${programs[@]/#/share/man/man1/}")
manpages=("${manpages[@]/%/.1.gz}")

# --- cmake --install -------------------------------------------------------
prefix="$tmp/prefix"
if ! "$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  fail "cmake --install failed"
fi
for p in "${programs[@]}"; do
  [ -x "$prefix/bin/$p" ] || fail "cmake --install: no executable bin/$p"
done
for f in "$desktop" "$icon" "$readme" "${docs[@]}" "${manpages[@]}"; do
  [ -s "$prefix/$f" ] || fail "cmake --install: no $f"
done

# The menu entry must start the installed program and find the installed icon.
if [ -f "$prefix/$desktop" ]; then
  grep -qx 'Exec=vilan8-configurator' "$prefix/$desktop" \
    || fail "$desktop: Exec is not the installed vilan8-configurator"
  grep -qx "Icon=$(basename "$icon" .svg)" "$prefix/$desktop" \
    || fail "$desktop: Icon does not name the installed $(basename "$icon")"
  if command -v desktop-file-validate >/dev/null; then
    if ! report=$(desktop-file-validate "$prefix/$desktop" 2>&1) \
        || grep -qiE 'error|warning' <<<"$report"; then
      fail "desktop-file-validate $desktop: $report"
    fi
  else
    echo "desktop-file-validate not installed: desktop entry not validated"
  fi
fi

# --- cpack -G DEB ----------------------------------------------------------
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/deb" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  fail "cpack -G DEB failed"
  exit 1
fi
debs=("$tmp"/deb/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "cpack made no single .deb: ${debs[*]}"
  exit 1
fi
deb=${debs[0]}

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in "${programs[@]/#/usr/bin/}" "usr/$desktop" "usr/$icon" "${docs[@]/#/usr/}" \
    "${manpages[@]/#/usr/}"; do
  grep -qx "\./$f" <<<"$contents" || fail "$(basename "$deb") lacks /$f"
done

package=$(dpkg-deb -f "$deb" Package)
[ "$package" = vilan8-configurator ] || fail "package name is '$package', not vilan8-configurator"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6core6 libqt6widgets6 libqt6serialport6 libqt6sql6-sqlite libqt6sql6-psql; do
  # Debian 13 names them with a t64 suffix.
  grep -qE "(^|, )$lib(t64)?( |,|$)" <<<"$depends" \
    || fail "Depends lacks $lib (dpkg-shlibdeps from dpkg-dev and 'file' compute it): '$depends'"
done

expected=$(sed -n 's/^VILAN8_PACKAGE_MAINTAINER:[A-Z]*=//p' "$build/CMakeCache.txt")
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[ -n "$maintainer" ] && [ "$maintainer" = "$expected" ] \
  || fail "Maintainer is '$maintainer', VILAN8_PACKAGE_MAINTAINER is '$expected'"

# --- lintian ---------------------------------------------------------------
# The package as Debian's own checker sees it: any error or warning fails.
if [ "${LINTIAN:-1}" = 0 ]; then
  echo "lintian left out (LINTIAN=0)"
elif command -v lintian >/dev/null; then
  report=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
  if grep -qE '^[EW]: ' <<<"$report"; then
    fail "lintian $(basename "$deb"):"$'\n'"$(grep -E '^[EW]: ' <<<"$report")"
  fi
else
  fail "lintian is not installed (scripts/setup.sh installs it)"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed and packed: $(basename "$deb") (Depends: $depends)"
