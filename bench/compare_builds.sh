#!/usr/bin/env bash
# Times two builds of zorvel against each other on the same inputs. Single
# timings on a shared machine move by a third, so the builds run in pairs,
# A then B, then B then A, and so on; each pair gives one ratio A/B of
# processor seconds (user + system), and the spread of those ratios says
# whether a difference is real. Every run compresses and extracts, and the
# copy is checked against its input; the two builds' archives are compared
# too ("same" or "DIFFERENT").
# Prints per file and level: the best-of seconds per MB of A and B for
# compression and extraction, the median (min..max) of the per-pair ratios
# A/B (above 1: B is faster), and the peak memory of each build.
# usage: bench/compare_builds.sh [-l "1 5 8"] [-n PAIRS] [-w] A/zorvel B/zorvel FILE...
#   -n pairs per file and level (default 5); -w wall-clock instead of
#   processor seconds. Exits 1 when a copy differs from its input.
set -uo pipefail
levels="1 5 8"
pairs=5
clock=cpu
while getopts "l:n:w" opt; do
  case $opt in
    l) levels=$OPTARG ;;
    n) pairs=$OPTARG ;;
    w) clock=wall ;;
    *) sed -n '2,14p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 3 ] || { sed -n '2,14p' "$0"; exit 2; }
builds=("$(realpath "$1")" "$(realpath "$2")")
shift 2
for b in "${builds[@]}"; do [ -x "$b" ] || { echo "not a program: $b"; exit 2; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run WHICH FILE LEVEL: compresses and extracts FILE with build WHICH (0 or
# 1) in its own directory; appends "csecs xsecs peakKB" to $work/times.WHICH.
run() {
  local d=$work/run$1 name
  name=$(basename "$2")
  rm -rf "$d" && mkdir -p "$d/in" && cp "$2" "$d/in/$name"
  (cd "$d/in" && /usr/bin/time -f "%e %U %S %M" -o "$d/c" "${builds[$1]}" "-$3" ../a "$name" >/dev/null 2>&1 </dev/null)
  (cd "$d" && /usr/bin/time -f "%e %U %S %M" -o "$d/x" "${builds[$1]}" -d a.zorvel out >/dev/null 2>&1 </dev/null)
  cmp -s "$2" "$d/out/$name" || { echo "MISMATCH: ${builds[$1]} -$3 $2"; exit 1; }
  awk -v clock=$clock 'FNR == 1 { t[NR] = clock == "wall" ? $1 : $2 + $3; m = $4 > m ? $4 : m }
    END { print t[1], t[2], m }' "$d/c" "$d/x" >>"$work/times.$1"
}

printf '%-14s %2s %8s | %7s %7s %-20s | %7s %7s %-20s | %6s %6s %s\n' file lv KB \
  "A c s/MB" "B c s/MB" "A/B compress" "A x s/MB" "B x s/MB" "A/B extract" "A MB" "B MB" archives
for f in "$@"; do
  [ -f "$f" ] || { echo "skip $f: not a file"; continue; }
  bytes=$(stat -c %s "$f")
  for l in $levels; do
    : >"$work/times.0"
    : >"$work/times.1"
    for ((p = 0; p < pairs; p++)); do
      if ((p % 2 == 0)); then run 0 "$f" "$l" && run 1 "$f" "$l"; else run 1 "$f" "$l" && run 0 "$f" "$l"; fi || exit 1
    done
    same=same
    cmp -s "$work/run0/a.zorvel" "$work/run1/a.zorvel" || same=DIFFERENT
    paste -d' ' "$work/times.0" "$work/times.1" | awk -v name="$(basename "$f")" -v l="$l" -v bytes="$bytes" -v same=$same '
      function sort(a, n,   i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t } }
      function median(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
      function best(v, b) { return b == "" || v < b ? v : b }
      function ratio(a, b) { return b > 0 ? a / b : 1 }
      { n++; ac = best($1, ac); ax = best($2, ax); bc = best($4, bc); bx = best($5, bx)
        am = $3 > am ? $3 : am; bm = $6 > bm ? $6 : bm
        rc[n] = ratio($1, $4); rx[n] = ratio($2, $5) }
      END {
        sort(rc, n); sort(rx, n); mb = bytes / 1048576
        printf "%-14s %2s %8d | %7.3f %7.3f %5.3f (%5.3f..%5.3f) | %7.3f %7.3f %5.3f (%5.3f..%5.3f) | %6.0f %6.0f %s\n",
          substr(name, 1, 14), l, bytes / 1024, ac / mb, bc / mb, median(rc, n), rc[1], rc[n],
          ax / mb, bx / mb, median(rx, n), rx[1], rx[n], am / 1024, bm / 1024, same }'
  done
done
