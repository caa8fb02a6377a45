#!/usr/bin/env bash
# Runs one Windows test program under Wine, for ctest (the Windows build's
# CMAKE_CROSSCOMPILING_EMULATOR):
#   wine-run.sh BUILD-DIR SIMULATOR [--plain] PROGRAM [ARGS...]
# In the Wine prefix scripts/windows.sh made under BUILD-DIR/wine, with Qt's
# variables passed the way Wine lets them through (WINE + the name), Qt's
# output on standard error instead of the debugger, and the modem-line shim
# that a pseudo-terminal behind a COM port needs. A Qt Test program that
# prints no result line failed, whatever its exit status says (--plain: a
# program that is no Qt Test).
#
# While the program runs this script serves its simulators: Wine cannot
# start a Linux program, so the program asks for one through files in a
# folder of its own (VILAN8_SIM_SPOOL, tests/support/simulator.h), and this
# script starts SIMULATOR, points a free one of the mapped COM ports at its
# pseudo-terminal and answers with the port's name.
set -uo pipefail
build=$1 simulator=$2
shift 2
plain=0
if [ "${1:-}" = --plain ]; then
  plain=1
  shift
fi
wine_dir=$build/wine
if [ ! -f "$wine_dir/prefix/system.reg" ]; then
  echo "wine-run.sh: no Wine prefix in $wine_dir/prefix (scripts/windows.sh makes it; test.sh runs it)" >&2
  exit 1
fi
# This program's copy of the prefix: hard links, but the registry's own
# files, which its server rewrites.
mkdir -p "$wine_dir/runs"
run=$(mktemp -d "$wine_dir/runs/XXXXXXXX")
cp -al "$wine_dir/prefix" "$run/prefix"
for reg in "$run"/prefix/*.reg; do
  cp --remove-destination "$wine_dir/prefix/${reg##*/}" "$reg"
done
export WINEPREFIX=$run/prefix
ports=$WINEPREFIX/ports
spool=$run/spool
mkdir -p "$ports" "$spool"
# A crash ends the program instead of waiting in Wine's debugger.
export WINEDLLOVERRIDES="${VILAN8_WINE_DEBUGGER:+winedbg.exe=n}${VILAN8_WINE_DEBUGGER:-winedbg.exe=d}"
export WINEDEBUG=-all WINEQT_FORCE_STDERR_LOGGING=1 WINEQT_QPA_PLATFORM=offscreen
# The Windows build has no PostgreSQL driver: the tests of a journal server
# are Linux's, and are skipped here as without a test server.
unset VILAN8_TEST_PG_URL
# The offscreen platform reads fonts from a folder: the ones the Linux tests
# lay out with.
if [ -d /usr/share/fonts/truetype/liberation2 ]; then
  export WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/liberation2
fi
export LD_PRELOAD=$wine_dir/libptymodem.so${LD_PRELOAD:+:$LD_PRELOAD}
for name in $(compgen -e); do
  case $name in
    QT_*) export "WINE$name=${!name}" ;;
  esac
done

export VILAN8_SIM_SPOOL="Z:$spool"

# A simulator per request N.args (its options, one a line): N.port answers
# "COMk"; N.end or N.kill ends it (terminated, or killed as a pulled
# adapter), and N.gone says its port is free again.
start_simulator() {
  local n=$1 device="" k options=()
  mapfile -t options <"$n.args"
  rm -f "$n.args"
  # A file the test names by its Windows path (C:/..., Z:/...) is the
  # simulator's by its Linux one.
  for k in "${!options[@]}"; do
    case ${options[$k]} in
      [Cc]:[/\\]*) options[$k]=$WINEPREFIX/drive_c/${options[$k]:3} ;;
      [Zz]:[/\\]*) options[$k]=/${options[$k]:3} ;;
      *) continue ;;
    esac
    options[$k]=${options[$k]//\\//}
  done
  "$simulator" --log "$n.log" "${options[@]}" >"$n.out" 2>"$n.err" &
  echo $! >"$n.pid"
  for _ in $(seq 500); do
    IFS= read -r device <"$n.out" && [ -n "$device" ] && break
    kill -0 "$(<"$n.pid")" 2>/dev/null || break
    read -r -t 0.01 -u "$tick" || true
  done
  if [ -z "$device" ]; then
    echo "failed: $(<"$n.err")" >"$n.port"
    return
  fi
  for k in $(seq 1 "${VILAN8_WINE_PORTS:-32}"); do
    if mkdir "$ports/COM$k.lock" 2>/dev/null; then
      ln -sfn "$device" "$ports/COM$k"
      echo "$k" >"$n.slot"
      echo "COM$k" >"$n.port.tmp" && mv "$n.port.tmp" "$n.port"
      return
    fi
  done
  echo "failed: no free COM port" >"$n.port"
}
stop_simulator() { # N signal
  local n=$1 pid k
  pid=$(<"$n.pid")
  kill -"$2" "$pid" 2>/dev/null
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    read -r -t 0.01 -u "$tick" || true
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [ -f "$n.slot" ]; then
    k=$(<"$n.slot")
    rm -f "$ports/COM$k" "$n.slot"
    rmdir "$ports/COM$k.lock"
  fi
  rm -f "$n.pid"
  touch "$n.gone"
}
serve() {
  local request n
  while :; do
    for request in "$spool"/*.args "$spool"/*.end "$spool"/*.kill; do
      [ -e "$request" ] || continue
      n=${request%.*}
      case $request in
        *.args) start_simulator "$n" ;;
        *.end) rm -f "$request"; [ -f "$n.pid" ] && stop_simulator "$n" TERM ;;
        *.kill) rm -f "$request"; [ -f "$n.pid" ] && stop_simulator "$n" KILL ;;
      esac
    done
    [ -e "$spool/.stop" ] && break
    read -r -t 0.02 -u "$tick" || true
  done
  for request in "$spool"/*.pid; do
    [ -e "$request" ] && stop_simulator "${request%.pid}" TERM
  done
}
# A pipe nobody writes to: reading it with a time limit is a sleep without
# starting a program.
mkfifo "$spool/.tick"
exec {tick}<>"$spool/.tick"
serve &
server=$!
finish() {
  touch "$spool/.stop"
  wait "$server"
  wineserver -k >/dev/null 2>&1
  wineserver -w 2>/dev/null
  rm -rf "$run"
}
trap finish EXIT
# Its own server for the whole run, so the programs it starts start fast;
# Wine's own services started first, with no output of this script held
# open (a pipe they held would never end).
wineserver -p >/dev/null 2>&1
wine cmd /c exit 0 </dev/null >/dev/null 2>&1

# Listing the test functions (a shard's share) prints no result line.
listing=0
for arg in "$@"; do
  [ "$arg" = -functions ] && listing=1
done
if [ "$plain" = 1 ] || [ "$listing" = 1 ]; then
  wine "$@"
  exit $?
fi
output=$spool/.output
wine "$@" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
if ! grep -q '^Totals: ' "$output"; then
  echo "wine-run.sh: $1 printed no Qt Test result line (exit status $status)"
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
