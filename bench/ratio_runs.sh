# Shared by the ratio scripts, which source it with their own arguments: the benchmark folder
# (bin, from the build folder given first, build/linux by default), the number of runs (RUNS,
# 5 by default), a work folder removed on exit, and the median of the numbers on standard input.
bin=${1:-build/linux}/bin
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() {
  sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
