#!/usr/bin/env bash
# The Kalman ratios as the targets count them: the two builds of the Kalman benchmark (project
# flags, and Eigen built -O3 -march=native), run in turn RUNS times (5 by default), and for each
# shape and path the median of the runs' ratios ours / fastest Eigen form.
# Usage: bench/kalman_ratios.sh [build folder, default build/linux]
set -euo pipefail
source "$(dirname "$0")/ratio_runs.sh"

for ((r = 1; r <= runs; r++)); do
  for b in kalman_bench kalman_bench_native; do
    # The table after the header line: name, ours ns, Eigen ns, ratio, Eigen form.
    "$bin/$b" 2>/dev/null |
      awk '/^update\/states/ {t = 1; next} t && NF >= 4 {print $1, $2, $3, $4, $5}' >"$work/$b.$r"
  done
done

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
printf '%-24s %14s %14s\n' "update/states x meas/path" "generic Eigen" "native Eigen"
for name in $(awk '{print $1}' "$work/kalman_bench.1"); do
  row=$(printf '%-24s' "$name")
  for b in kalman_bench kalman_bench_native; do
    median=$(cat "$work/$b".* | awk -v n="$name" '$1 == n {print $4}' | median)
    row+=$(printf ' %14s' "$median")
  done
  echo "$row"
done
