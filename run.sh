#!/usr/bin/env bash
# Installs what is missing, builds and starts the configurator.
#   ./run.sh          on the serial ports of this machine
#   ./run.sh --demo   on the built-in simulated transducer (its COM1)
set -euo pipefail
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
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$demo_dir"
}
trap cleanup EXIT INT TERM

"$build_dir/sim/vilan8-sim" --link "$demo_dir/transducer" --log "$demo_dir/wire.log" \
  > "$demo_dir/sim.out" &
sim_pid=$!
for _ in $(seq 50); do
  [ -s "$demo_dir/sim.out" ] && break
  sleep 0.1
done
device=$(head -n1 "$demo_dir/sim.out")
[ -n "$device" ] || { echo "The simulated transducer did not start." >&2; exit 1; }
printf '[ComPort]\nPort=COM1\n\n[Ports]\nCOM1=%s\n' "$device" > "$demo_dir/demo.INI"
echo "Demo: COM1 is the simulated transducer ($device); wire log: $demo_dir/wire.log"
"$build_dir/vilan8-configurator" --settings "$demo_dir/demo.INI"
