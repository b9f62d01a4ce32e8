#!/usr/bin/env bash
# Release build with link-time and profile-guided optimisation, in two steps
# in one build tree (the profile is keyed to the tree's object paths):
#   1. an instrumented program (-DZORVEL_PGO=generate) codes slices of the
#      benchmark corpus (bench/corpus/, see bench/fetch_corpus.sh) at levels
#      1, 5 and 8, compressing and extracting, and records its profile;
#   2. the tree is rebuilt with that profile (-DZORVEL_PGO=use).
# The optimised program must write the same archives as any other build: the
# slices' archives are compared with those of REFERENCE (default build/zorvel,
# when it is there), and any difference fails the script.
# usage: bench/pgo_build.sh [BUILD_DIR [REFERENCE]]   (default build-pgo)
#   CORPUS=dir trains on another directory of corpus files; CXX=clang++
#   builds with clang (its profile is merged by llvm-profdata).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$here/build-pgo}")
reference=${2:-$here/build/zorvel}
corpus=${CORPUS:-$here/bench/corpus}
ls "$corpus"/* >/dev/null 2>&1 || { echo "no corpus in $corpus (run bench/fetch_corpus.sh)"; exit 2; }
gen=()
command -v ninja >/dev/null && [ ! -f "$dir/CMakeCache.txt" ] && gen=(-G Ninja)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$here" -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release -DZORVEL_TESTS=OFF \
  -DZORVEL_LTO=ON -DZORVEL_PGO=generate >/dev/null
profile=$(sed -n 's/^ZORVEL_PGO_DIR:PATH=//p' "$dir/CMakeCache.txt")
rm -rf "$profile"
cmake --build "$dir" --target zorvel -j 6 >/dev/null

# Training: every corpus file, a slice per level (the higher levels are
# slower, so their slices are smaller); each archive is also extracted.
mkdir -p "$work/in"
train() {  # train LEVEL BYTES
  local f name
  for f in "$corpus"/*; do
    name=$(basename "$f")
    head -c "$2" "$f" >"$work/in/$name"
    (cd "$work/in" && "$dir/zorvel" "-$1" "../$name-$1" "$name" >/dev/null </dev/null)
    (cd "$work" && rm -rf out && "$dir/zorvel" -d "$name-$1.zorvel" out >/dev/null </dev/null)
    cmp -s "$work/in/$name" "$work/out/$name" || { echo "instrumented build: $name -$1 does not extract"; exit 1; }
  done
}
echo "training on $(ls "$corpus" | wc -l) corpus files"
train 1 65536
train 5 16384
train 8 16384
if [ -n "$(ls "$profile"/*.profraw 2>/dev/null)" ]; then
  llvm-profdata merge -o "$profile/zorvel.profdata" "$profile"/*.profraw
fi

cmake -S "$here" -B "$dir" -DZORVEL_PGO=use >/dev/null
cmake --build "$dir" --target zorvel -j 6 >/dev/null

if [ -x "$reference" ]; then
  for f in "$corpus"/*; do
    name=$(basename "$f")
    for l in 1 5 8; do
      bytes=65536
      [ "$l" = 1 ] || bytes=16384
      head -c "$bytes" "$f" >"$work/in/$name"
      (cd "$work/in" && "$dir/zorvel" "-$l" ../a "$name" >/dev/null </dev/null &&
        "$reference" "-$l" ../b "$name" >/dev/null </dev/null)
      cmp -s "$work/a.zorvel" "$work/b.zorvel" || { echo "DIFFERENT archive: $name -$l"; exit 1; }
    done
  done
  echo "same archives as $reference"
fi
echo "built $dir/zorvel"
