#!/usr/bin/env bash
# The real-path figures as the targets count them: the data-call benchmark run RUNS times (5 by
# default), and for each figure the median of the runs.
# Usage: bench/real_path_ratios.sh [build folder, default build/linux]
set -euo pipefail
source "$(dirname "$0")/ratio_runs.sh"

for ((r = 1; r <= runs; r++)); do
  # "name value" lines: the two call ratios, then per real path its line-rate multiple and its
  # ratio to one bare read().
  "$bin/get_tracking_data_bench" 2>/dev/null |
    awk '/no new data:/ {print "no-new-data/bare-read", $5}
         /one new record:/ {print "one-new-record/bare-read", $5}
         /^(ascii|binary)\// {print $1 "/line-rate", $4; print $1 "/bare-read", $5}' >"$work/$r"
done

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs; medians of $runs runs"
printf '%-28s %10s   %s\n' "figure" "median" "runs"
for name in $(awk '{print $1}' "$work/1"); do
  values=$(cat "$work"/* | awk -v n="$name" '$1 == n {print $2}')
  printf '%-28s %10s   %s\n' "$name" "$(echo "$values" | median)" "$(echo $values)"
done
echo "targets: 1 record at most 2 x one bare read(); 50 records at least 10,000 x the line rate;"
echo "         no new data at most 1.5 x one bare read()"
