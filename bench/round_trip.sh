# Sourced by the benchmark scripts. zorvel_round_trip FILE LEVEL compresses
# FILE (in the current directory) into a.zorvel with $zorvel, extracts it into
# out/ and checks the copy; sets zbytes (archive size) and zsecs (compression
# seconds). A copy that differs ends the benchmark.
zorvel_round_trip() {
  rm -rf a.zorvel out
  local t0 t1
  t0=$(date +%s.%N)
  "$zorvel" "-$2" a "$1" >/dev/null </dev/null
  t1=$(date +%s.%N)
  "$zorvel" -d a.zorvel out >/dev/null </dev/null
  cmp -s "$1" "out/$1" || { echo " ROUND TRIP FAILED"; exit 1; }
  zbytes=$(stat -c %s a.zorvel)
  zsecs=$(echo "$t1 - $t0" | bc)
}
