#!/usr/bin/env bash
# The Windows installer and the portable zip under Wine, as a user has them:
#   wine-install.sh WINDOWS-BUILD-DIR LINUX-SIMULATOR
# In a copy of the prefix that scripts/windows.sh made for the Windows tests
# (COM1 mapped to ports/COM1 inside it): a silent install for the current
# user; the installed vilan8-cli reads the simulated transducer through
# COM1; the installed window answers --version and starts offscreen with the
# plugins installed beside it; a second install over the first keeps the
# user's settings file, journal and protocols; the uninstaller, run silently
# and waited for, leaves exactly those; an install for all users goes into
# Program Files and its programs keep their journal in %APPDATA%; the zip unpacked into a folder with
# spaces in its name reads the same and keeps its journal beside itself.
# cpack must have made the installer and the zip in WINDOWS-BUILD-DIR.
set -euo pipefail
build=$(cd "$1" && pwd)
simulator=$2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
installer=$build/vilan8-configurator-$version-win64.exe
zip=$build/vilan8-configurator-$version-win64.zip
for file in "$installer" "$zip" "$build/wine/prefix/system.reg"; do
  [ -f "$file" ] || { echo "wine-install.sh: no $file (cpack, scripts/windows.sh)" >&2; exit 1; }
done

fail() {
  echo "wine-install.sh: FAIL: $*" >&2
  exit 1
}
step() {
  echo "wine-install.sh: $*"
}

work=$build/wine/install
rm -rf "$work"
mkdir -p "$work"
# Hard links, but the registry's own files, which the server rewrites.
cp -al "$build/wine/prefix" "$work/prefix"
for reg in "$work"/prefix/*.reg; do
  cp --remove-destination "$build/wine/prefix/${reg##*/}" "$reg"
done
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
export WINEQT_FORCE_STDERR_LOGGING=1 WINEQT_QPA_PLATFORM=offscreen
[ -d /usr/share/fonts/truetype/liberation2 ] &&
  export WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/liberation2
export LD_PRELOAD=$build/wine/libptymodem.so${LD_PRELOAD:+:$LD_PRELOAD}

sim_pid="" window_pid=""
finish() {
  [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
  wait 2>/dev/null
  rm -rf "$work/prefix"
}
trap finish EXIT
wineserver -p >/dev/null 2>&1
wine cmd /c exit 0 </dev/null >/dev/null 2>&1

# The simulated transducer behind COM1.
mkdir -p "$WINEPREFIX/ports"
"$simulator" --log "$work/sim.log" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
device=""
for _ in $(seq 100); do
  IFS= read -r device <"$work/sim.out" && [ -n "$device" ] && break
  sleep 0.05
done
[ -n "$device" ] || fail "the simulator did not start: $(cat "$work/sim.err")"
ln -sfn "$device" "$WINEPREFIX/ports/COM1"

windows_path() { # Unix path -> Windows path in this prefix
  winepath -w "$1" 2>/dev/null | tr -d '\r'
}
unix_path() {
  winepath -u "$1" 2>/dev/null | tr -d '\r'
}
local_appdata=$(unix_path "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')")
appdata=$(unix_path "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')")
folder=$local_appdata/Programs/vilan8-configurator
shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/Конфигуратор Вилан-8.lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\vilan8-configurator'

# The simulator's factory configuration, as vilan8-cli prints it.
expected_read="Тип датчика: TXA (K)
Диапазон (град. С): -200 +1350
Рабочий диапазон (град С): min -200.0 max 1350.0
Уровень сигнала \"Обрыв\": 100.0 %
Коррекция температуры хол. концов (град. С): 0.0
Компенсация: Вкл. (датчик холодных концов: Внутр.)
Тип выхода: 0 - 10 В"
read_through_com1() { # FOLDER: its vilan8-cli reads COM1
  local out status=0
  out=$(wine "$1/vilan8-cli.exe" --port COM1 read 2>"$work/cli.err") || status=$?
  [ "$status" -eq 0 ] || fail "vilan8-cli in $1 read COM1 with exit status $status: $(cat "$work/cli.err")"
  [ "$out" = "$expected_read" ] || fail "vilan8-cli in $1 read:
$out"
}

# The uninstaller run in place and waited for: given _?=FOLDER it neither
# copies itself away nor returns at once. NSIS takes the rest of the line
# after _?= as the folder, unquoted, which wine's own quoting of an argument
# with spaces would break: so through a batch file.
run_uninstaller() { # FOLDER [OPTIONS...]
  local folder=$1 win
  shift
  win=$(windows_path "$folder")
  printf '@"%s\\Uninstall.exe" /S %s _?=%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$win" "$*" "$win" \
    >"$work/uninstall.bat"
  wine cmd /c "$(windows_path "$work/uninstall.bat")" </dev/null
}

step "silent install for the current user"
wine "$installer" /S || fail "the installer exited with $?"
for file in vilan8-configurator.exe vilan8-cli.exe Uninstall.exe qt.conf \
    plugins/platforms/qwindows.dll plugins/sqldrivers/qsqlite.dll doc/vilan8-cli.txt doc/README.md; do
  [ -f "$folder/$file" ] || fail "no $file in $folder"
done
[ ! -e "$WINEPREFIX/drive_c/Program Files/vilan8-configurator" ] || fail "installed into Program Files"
[ -f "$shortcut" ] || fail "no Start-menu entry $shortcut"
registered=$(wine reg query "$uninstall_key" /v UninstallString 2>/dev/null | tr -d '\r') ||
  fail "no uninstaller registered under $uninstall_key"
grep -qF "$(windows_path "$folder")\\Uninstall.exe" <<<"$registered" ||
  fail "the registered uninstaller is not the installed one: $registered"
bash "$(dirname "$0")/check-imports.sh" "$folder" >/dev/null

step "the installed vilan8-cli reads COM1"
read_through_com1 "$folder"
[ -f "$folder/vilan8-records.sqlite" ] || fail "the read's journal is not beside the program"

step "the installed window answers --version and starts offscreen"
version_line=$(wine "$folder/vilan8-configurator.exe" --version 2>&1 | tr -d '\r')
[ "$version_line" = "vilan8-configurator $version" ] || fail "--version answered: $version_line"
WINEQT_DEBUG_PLUGINS=1 wine "$folder/vilan8-configurator.exe" >"$work/window.out" 2>"$work/window.err" &
window_pid=$!
# Started once it has opened its journal through the installed SQL driver.
loaded="$(windows_path "$folder" | tr '\\' /)/plugins/sqldrivers/qsqlite.dll\" loaded library"
for _ in $(seq 600); do
  grep -qF "$loaded" "$work/window.err" && break
  kill -0 "$window_pid" 2>/dev/null || break
  sleep 0.1
done
grep -qF "$loaded" "$work/window.err" || fail "the window did not start: $(tail -5 "$work/window.err")"
grep -qF "$(windows_path "$folder" | tr '\\' /)/plugins/platforms/qoffscreen.dll\" loaded library" \
  "$work/window.err" || fail "the window did not load the installed offscreen platform"
kill -0 "$window_pid" 2>/dev/null || fail "the window ended after its start"
kill "$window_pid"
wait "$window_pid" 2>/dev/null || true
window_pid=""

step "a second install over the first keeps the user's files"
printf '[ComPort]\r\nPort=COM1\r\n' >"$folder/vilan8-configurator.INI"
mkdir -p "$folder/Протоколы"
echo "%PDF-1.4 a protocol" >"$folder/Протоколы/K7QX2M-0001.pdf"
user_files="vilan8-configurator.INI
vilan8-records.sqlite
Протоколы
Протоколы/K7QX2M-0001.pdf"
(cd "$folder" && sha256sum vilan8-configurator.INI vilan8-records.sqlite Протоколы/K7QX2M-0001.pdf) \
  >"$work/user-files.sum"
wine "$installer" /S || fail "the second install exited with $?"
(cd "$folder" && sha256sum --quiet -c "$work/user-files.sum") || fail "the second install changed the user's files"
[ -f "$folder/vilan8-cli.exe" ] && [ -f "$folder/Uninstall.exe" ] || fail "the second install left no programs"
read_through_com1 "$folder"

step "the uninstaller leaves only the user's files"
(cd "$folder" && sha256sum vilan8-configurator.INI vilan8-records.sqlite Протоколы/K7QX2M-0001.pdf) \
  >"$work/user-files.sum"
run_uninstaller "$folder" || fail "the uninstaller exited with $?"
# Run in place (_?=), it cannot remove itself.
rm -f "$folder/Uninstall.exe"
left=$(cd "$folder" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
[ "$left" = "$(LC_ALL=C sort <<<"$user_files")" ] || fail "after the uninstaller $folder holds:
$left"
(cd "$folder" && sha256sum --quiet -c "$work/user-files.sum") || fail "the uninstaller changed the user's files"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
! wine reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstaller is still registered"

step "an install for all users keeps the settings and journal in %APPDATA%"
wine "$installer" /S /AllUsers || fail "the install for all users exited with $?"
system_folder=$(unix_path "$(wine cmd /c echo %ProgramW6432% 2>/dev/null | tr -d '\r')")/vilan8-configurator
common_shortcut="$(unix_path "$(wine cmd /c echo %ProgramData% 2>/dev/null | tr -d '\r')")/Microsoft/Windows/Start Menu/Programs/Конфигуратор Вилан-8.lnk"
[ -f "$system_folder/vilan8-cli.exe" ] || fail "no vilan8-cli.exe in $system_folder"
[ -f "$common_shortcut" ] || fail "no Start-menu entry for all users"
wine reg query "${uninstall_key/HKCU/HKLM}" /v UninstallString >/dev/null 2>&1 ||
  fail "no uninstaller registered for all users"
read_through_com1 "$system_folder"
[ -f "$appdata/vilan8-configurator/vilan8-records.sqlite" ] || fail "the journal is not in %APPDATA%"
[ ! -e "$system_folder/vilan8-records.sqlite" ] || fail "the journal is beside the program in Program Files"
run_uninstaller "$system_folder" /AllUsers ||
  fail "the uninstaller for all users exited with $?"
rm -f "$system_folder/Uninstall.exe"
rmdir "$system_folder" || fail "the uninstaller for all users left: $(ls -A "$system_folder")"
[ -f "$appdata/vilan8-configurator/vilan8-records.sqlite" ] || fail "the uninstaller removed the journal in %APPDATA%"
[ ! -e "$common_shortcut" ] || fail "the Start-menu entry for all users is still there"
rm -rf "$appdata/vilan8-configurator"

step "the zip unpacked into a folder with spaces reads COM1"
portable="$work/Portable copy"
mkdir -p "$portable"
(cd "$portable" && unzip -q "$zip")
portable="$portable/vilan8-configurator-$version-win64"
bash "$(dirname "$0")/check-imports.sh" "$portable" >/dev/null
read_through_com1 "$portable"
[ -f "$portable/vilan8-records.sqlite" ] || fail "the portable copy's journal is not beside it"
[ ! -e "$appdata/vilan8-configurator" ] || fail "the portable copy wrote into %APPDATA%"
step "passed"
