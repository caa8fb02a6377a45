#!/usr/bin/env bash
# Installs what is missing, builds and starts the configurator.
#   ./run.sh          on the serial ports of this machine
#   ./run.sh --demo   on the built-in simulated transducer (its COM1), with a
#                     simulated calibrator and meter on the bench
set -euo pipefail
start_dir=$PWD
cd "$(dirname "$0")"

demo=0
case "${1:-}" in
  --demo) demo=1 ;;
  "") ;;
  *) echo "usage: $0 [--demo]" >&2; exit 2 ;;
esac

BUILD_TESTING=OFF source scripts/setup.sh

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: run this from a desktop session (or set DISPLAY)." >&2
  exit 1
fi

if [ "$demo" -eq 0 ]; then
  exec "$build_dir/vilan8-configurator"
fi

# The demo has its own settings file, so the user's own is never touched.
demo_dir=$(mktemp -d /tmp/vilan8-demo.XXXXXX)
# The wire log outlives the demo: it goes where the demo was started from
# (the home folder when that cannot be written).
kept_dir=$start_dir
[ -w "$kept_dir" ] || kept_dir=${HOME:-/tmp}
kept_log="$kept_dir/vilan8-demo-wire-$(date +%Y%m%d-%H%M%S).log"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true # its last lines are in the log
    sim_pid=""
  fi
  if [ -f "$demo_dir/wire.log" ]; then
    if cp "$demo_dir/wire.log" "$kept_log" 2>/dev/null; then
      echo "Demo: the wire log is kept in $kept_log"
    else
      echo "Demo: the wire log could not be kept in $kept_log" >&2
    fi
  fi
  rm -rf "$demo_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The demo's bench: the simulated transducer with a simulated 5522A
# calibrator (on a pty, as on a serial port) that drives its input and a
# simulated multimeter (on a loopback TCP port) that reads its output. "#0"
# carries an error the input calibrations take away.
start_sim() {
  : > "$demo_dir/sim.out"
  "$build_dir/sim/vilan8-sim" --link "$demo_dir/transducer" --log "$demo_dir/wire.log" \
    --input-error 1.5,0.008 --noise 0.05 "$@" > "$demo_dir/sim.out" 2> "$demo_dir/sim.err" &
  sim_pid=$!
  for _ in $(seq 50); do
    [ -s "$demo_dir/sim.out" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
}
instruments=1
start_sim --calibrator-link "$demo_dir/calibrator" --meter-tcp 0
for _ in $(seq 20); do
  grep -q '^meter-tcp ' "$demo_dir/sim.out" && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
meter_port=$(sed -n 's/^meter-tcp //p' "$demo_dir/sim.out")
if [ -z "$meter_port" ] || ! kill -0 "$sim_pid" 2>/dev/null; then
  # Without the instruments the demo still runs: the check's window applies
  # each point itself through [Check] ReferenceHook, as on a bench without a
  # calibrator.
  echo "Demo: the simulated calibrator and meter did not start ($(head -c 300 "$demo_dir/sim.err" | tr "\n" " "));" \
    "the demo goes on without them" >&2
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  instruments=0
  printf '20.0\n' > "$demo_dir/applied"
  start_sim --input-file "$demo_dir/applied"
fi
device=$(head -n1 "$demo_dir/sim.out")
[ -n "$device" ] || { echo "The simulated transducer did not start." >&2; exit 1; }
printf '[ComPort]\nPort=COM1\n\n[Ports]\nCOM1=%s\n\n' "$device" > "$demo_dir/demo.INI"
if [ "$instruments" -eq 1 ]; then
  printf '[Calibrator]\nAddress=ASRL%s::INSTR\nDriver=5500A\n\n' "$demo_dir/calibrator" \
    >> "$demo_dir/demo.INI"
  printf '[Meter]\nAddress=TCPIP0::127.0.0.1::%s::SOCKET\nDriver=scpi\n\n' "$meter_port" \
    >> "$demo_dir/demo.INI"
  printf '[Check]\nWiring=thermocouple\nSettle=0.5\n' >> "$demo_dir/demo.INI"
else
  printf '[Check]\nReferenceHook=sh -c %s\nSettle=0.5\n' \
    "'printf \"%s\\n\" \"\$0\" > $demo_dir/applied'" >> "$demo_dir/demo.INI"
fi
# A laboratory and a standard in its register, so a check can name both;
# the standard's serial number is the simulated calibrator's.
printf '\n[Lab]\nName=Демонстрационная лаборатория\nAddress=стенд с имитатором\n' \
  >> "$demo_dir/demo.INI"
"$build_dir/vilan8-cli" --settings "$demo_dir/demo.INI" standards add \
  --name "Калибратор Fluke 5522A (имитатор)" --type "калибратор температуры" --serial 1234567 \
  --certificate "ДЕМО-1" --valid-until "$(date -d '+1 year' +%F)" \
  --u-constant 0.1 --u-per-degree 0.0002 --meter-u 0.002 --meter-unit V > /dev/null \
  || echo "Demo: the standard was not added to the register; the check runs without one" >&2
if [ "$instruments" -eq 1 ]; then
  echo "Demo: the simulated calibrator is on $demo_dir/calibrator, the simulated meter on" \
    "127.0.0.1:$meter_port"
fi
echo "Demo: COM1 is the simulated transducer ($device); wire log: $demo_dir/wire.log," \
  "kept in $kept_log when the demo ends"
"$build_dir/vilan8-configurator" --settings "$demo_dir/demo.INI"
