#!/usr/bin/env bash
# Builds the general test files from real content of a Debian machine, so
# that the tests read the same bytes on every machine: English prose (licence
# texts), C++ source (a snapshot of two of zorvel's own files), x86-64 code
# (the text section of /usr/bin/ls) and the head of a whole ELF program.
# Needs: binutils (objcopy). Run from anywhere; writes beside this script.
set -euo pipefail
cd "$(dirname "$0")"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
SRC=../../..

head -c 30000 /usr/share/common-licenses/GPL-3 > prose.txt
head -c 9000 /usr/share/common-licenses/Apache-2.0 > apache.txt
cat "$SRC/core/history_map.cpp" "$SRC/step/model_step.cpp" | head -c 20000 > source_cpp.txt

objcopy -O binary --only-section=.text /usr/bin/ls "$TMP/ls.text"
head -c 36000 "$TMP/ls.text" > code.bin
head -c 24000 /usr/bin/ls > elf_head.bin
