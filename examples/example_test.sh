#!/usr/bin/env bash
# example_test.sh [--tcp] [--wine WINE] <qvsim-precision> <example program>: runs an example
# against an emulated QV-700 tracker, on a pseudo-terminal or (--tcp) on a loopback TCP port,
# in a temporary folder of its own whose qvports.ini maps port 1 to it; passes when the example
# printed the tracker, live data of station 1 and its close. --wine runs a Windows example.
set -euo pipefail
tcp= wine=
while [ $# -gt 0 ]; do
  case $1 in
    --tcp) tcp=1; shift ;;
    --wine) wine=$2; shift 2 ;;
    *) break ;;
  esac
done
emulator=$1 example=$2
work=$(mktemp -d /tmp/qvtrak-example-test.XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -f "$work/emulator.out" "$work/qvports.ini" "$work/qvtrak.log" "$work/example.out"
  rmdir "$work" 2>/dev/null || true
}
trap cleanup EXIT
"$emulator" --model 3 --firmware 4.300 --yaw-rate 20 --seconds 60 ${tcp:+--tcp 0} >"$work/emulator.out" &
pid=$!
for _ in $(seq 100); do [ -s "$work/emulator.out" ] && break; sleep 0.05; done
echo "port1 = $(head -n 1 "$work/emulator.out")" >"$work/qvports.ini"
(cd "$work" && QVPORTS_INI_DIR=$work $wine "$example" 1 1 | tr -d '\r' >"$work/example.out")
cat "$work/example.out"
grep -q "Tracker 1: QV-700 Series" "$work/example.out"
grep -qE "^ +[0-9.]+ +1 +-?[0-9]+\.[0-9]+" "$work/example.out"
grep -q "^Closed.$" "$work/example.out"
