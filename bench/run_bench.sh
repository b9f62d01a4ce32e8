#!/usr/bin/env bash
# Runs the real program on real files at the given levels and prints, per file
# and level, the archive size, compression and extraction seconds and peak
# memory, beside xz -9e, zstd -19 and bzip2 -9. Every zorvel archive is
# extracted and checked against its input.
# Tools that are missing are skipped. Corpus: bench/fetch_corpus.sh.
# usage: bench/run_bench.sh [-l "1 5 8"] [-t "xz zstd bzip2"] [FILE...]
#   default files: bench/corpus/*; -t "" runs zorvel alone; ZORVEL=path/to/zorvel
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
zorvel=${ZORVEL:-$here/build/zorvel}
levels="1 5 8"
tools="xz zstd bzip2"
while getopts "l:t:" opt; do
  case $opt in
    l) levels=$OPTARG ;;
    t) tools=$OPTARG ;;
    *) sed -n '2,9p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || set -- "$here"/bench/corpus/*
[ -x "$zorvel" ] || { echo "no zorvel at $zorvel (build it first)"; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure CMD...: runs CMD (output dropped); sets secs and peak_mb. Uses
# /usr/bin/time for the peak resident memory when it is there.
measure() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 </dev/null
    local rc=$?
    read -r secs kb <"$work/time"
    peak_mb=$((kb / 1024))
    return $rc
  fi
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 </dev/null
  local rc=$?
  t1=$(date +%s.%N)
  secs=$(echo "$t1 - $t0" | bc)
  peak_mb=-
  return $rc
}

row() { printf '%-16s %-14s %11s %7s %8s %8s %8s\n' "$@"; }
row file method size ratio c_sec x_sec peak_MB

for f in "$@"; do
  [ -f "$f" ] || { echo "skip $f: not a file"; continue; }
  name=$(basename "$f")
  size=$(stat -c %s "$f")
  ratio() { awk -v a="$1" -v b="$size" 'BEGIN { if (b > 0) printf "%.4f", a / b; else print "-" }'; }
  rm -rf "$work/in" && mkdir -p "$work/in" && cp "$f" "$work/in/$name"
  row "$name" original "$size" 1 - - -
  for l in $levels; do
    rm -rf "$work/out" "$work/a.zorvel"
    (cd "$work/in" && measure "$zorvel" "-$l" ../a "$name"; echo "$secs $peak_mb" >"$work/c")
    read -r cs cpeak <"$work/c"
    (cd "$work" && measure "$zorvel" -d a.zorvel out; echo "$secs $peak_mb" >"$work/x")
    read -r xs xpeak <"$work/x"
    asize=$(stat -c %s "$work/a.zorvel" 2>/dev/null || echo 0)
    ok=""
    cmp -s "$f" "$work/out/$name" || ok=" MISMATCH"
    peak=$cpeak
    [ "$xpeak" != - ] && [ "$cpeak" != - ] && [ "$xpeak" -gt "$cpeak" ] && peak=$xpeak
    row "$name" "zorvel -$l$ok" "$asize" "$(ratio "$asize")" "$cs" "$xs" "$peak"
  done
  for t in $tools; do
    rm -rf "$work/t" && mkdir -p "$work/t"
    case $t in
      xz|zstd|bzip2) command -v "$t" >/dev/null || continue
        case $t in xz) o="-9e"; e=xz ;; zstd) o="-19"; e=zst ;; bzip2) o="-9"; e=bz2 ;; esac
        out=$work/t/a.$e
        measure sh -c "$t $o -c '$work/in/$name' >'$out'"; cs=$secs; cp=$peak_mb
        measure sh -c "$t -d -c '$out' >'$work/t/x'"; label="$t $o" ;;
      *) echo "unknown tool $t"; continue ;;
    esac
    peak=$cp
    [ "$peak_mb" != - ] && [ "$cp" != - ] && [ "$peak_mb" -gt "$cp" ] && peak=$peak_mb
    osize=$(stat -c %s "$out" 2>/dev/null || echo 0)
    row "$name" "$label" "$osize" "$(ratio "$osize")" "$cs" "$secs" "$peak"
  done
done
