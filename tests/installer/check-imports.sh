#!/usr/bin/env bash
# Checks that a Windows installation's folder holds every library that its
# programs and plugins import, as Windows looks for them: beside the
# program (a plugin's libraries too), names without regard to case. Only
# Windows' own libraries may be missing. Prints each one missing, with who
# imports it, and fails.
#   check-imports.sh FOLDER
#   check-imports.sh --install BUILD-DIR   (installs BUILD-DIR into a temporary folder first)
set -euo pipefail
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
if [ "${1:-}" = --install ]; then
  folder=$(mktemp -d /tmp/vilan8-installed.XXXXXX)
  trap 'rm -rf "$folder"' EXIT
  "${CMAKE:-cmake}" --install "$2" --prefix "$folder" >/dev/null
else
  folder=$1
fi

# Windows' own: part of every Windows 10 and later.
system=" advapi32.dll authz.dll bcrypt.dll cfgmgr32.dll comctl32.dll comdlg32.dll crypt32.dll
  d2d1.dll d3d11.dll d3d9.dll dbghelp.dll dnsapi.dll dwmapi.dll dwrite.dll dxgi.dll gdi32.dll
  imm32.dll iphlpapi.dll kernel32.dll mpr.dll msvcrt.dll ncrypt.dll netapi32.dll normaliz.dll
  ntdll.dll ole32.dll oleaut32.dll rpcrt4.dll secur32.dll setupapi.dll shcore.dll shell32.dll
  shlwapi.dll user32.dll userenv.dll usp10.dll uxtheme.dll version.dll winhttp.dll winmm.dll
  winspool.drv ws2_32.dll wtsapi32.dll "
system=$(echo $system | tr ' ' '\n')

mapfile -t programs < <(find "$folder" -maxdepth 1 -iname '*.exe' | sort)
[ ${#programs[@]} -gt 0 ] || { echo "no program in $folder" >&2; exit 1; }
for required in vilan8-configurator.exe vilan8-cli.exe platforms/qwindows.dll \
    sqldrivers/qsqlite.dll styles/qwindowsvistastyle.dll imageformats/qsvg.dll; do
  case $required in
    */*) path=$folder/plugins/$required ;;
    *) path=$folder/$required ;;
  esac
  [ -f "$path" ] || { echo "missing: $required" >&2; exit 1; }
done

present=$(find "$folder" -maxdepth 1 -iname '*.dll' -printf '%f\n' | tr '[:upper:]' '[:lower:]')
status=0
while IFS= read -r file; do
  while IFS= read -r name; do
    lower=$(tr '[:upper:]' '[:lower:]' <<<"$name")
    case $lower in api-ms-* | ext-ms-*) continue ;; esac
    grep -qxF "$lower" <<<"$present" && continue
    grep -qxF "$lower" <<<"$system" && continue
    echo "missing: $name, imported by ${file#"$folder"/}" >&2
    status=1
  done < <("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
done < <(find "$folder" -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort)
[ "$status" -eq 0 ] && echo "check-imports.sh: every import of the programs and plugins in $folder is there"
exit "$status"
