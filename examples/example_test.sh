#!/usr/bin/env bash
# demo_test.sh <qvtrak_demo> <qvsim-precision>: the demo against an emulated tracker on a
# pseudo-terminal, in a temporary folder of its own; passes when it printed live data.
set -euo pipefail
demo=$1 emulator=$2
work=$(mktemp -d /tmp/qvtrak-demo-test.XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -f "$work/emulator.out" "$work/qvports.ini" "$work/qvtrak.log" "$work/demo.out"
  rmdir "$work" 2>/dev/null || true
}
trap cleanup EXIT
"$emulator" --model 3 --firmware 4.300 --yaw-rate 20 --seconds 30 >"$work/emulator.out" &
pid=$!
for _ in $(seq 100); do [ -s "$work/emulator.out" ] && break; sleep 0.05; done
echo "port1 = $(head -n 1 "$work/emulator.out")" >"$work/qvports.ini"
(cd "$work" && QVPORTS_INI_DIR=$work "$demo" 1 1 >"$work/demo.out")
cat "$work/demo.out"
grep -q "Tracker 1: QV-700 Series" "$work/demo.out"
grep -qE "^ +[0-9.]+ +1 +-?[0-9]+\.[0-9]+" "$work/demo.out"
grep -q "^Closed.$" "$work/demo.out"
