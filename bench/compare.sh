#!/usr/bin/env bash
# Times the whole compile of a generated 50,000-line program with vozaz and
# with tcc -c, side by side, and prints the ratio. A benchmark, not a test.
#   compare.sh [VOZAZ] [LINES]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vozaz=${1:-$here/../build/vozaz}
lines=${2:-50000}
command -v tcc >/dev/null || bash "$here/../tools/install-deps.sh" tcc
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/gen_program.py" "$lines" >"$work/big.c"
echo "program: $(wc -l <"$work/big.c") lines, $(wc -c <"$work/big.c") bytes"

# best of N runs, in milliseconds
best_ms() {
    local best=999999999 i t0 t1
    for i in 1 2 3 4 5 6 7; do
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
        t1=$(date +%s%N)
        (( (t1 - t0) < best )) && best=$((t1 - t0))
    done
    echo $((best / 1000))
}
v=$(best_ms "$vozaz" "$work/big.c" -o "$work/big.zpx")
t=$(best_ms tcc -c "$work/big.c" -o "$work/big.o")
awk -v v="$v" -v t="$t" 'BEGIN {
    printf "vozaz   %8.1f ms\n", v / 1000
    printf "tcc -c  %8.1f ms\n", t / 1000
    printf "ratio vozaz/tcc: %.2f (below 1 is faster than tcc)\n", v / t
}'
