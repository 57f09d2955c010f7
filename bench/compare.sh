#!/usr/bin/env bash
# Times the whole compile of a generated 50,000-line program with vozaz and
# with tcc -c, for every target whose back end exists. Runs alternate (vozaz,
# tcc, vozaz, tcc, ...; timing.py) so that a change of machine load hits both
# alike; the best of RUNS (default 11) of each counts. Also prints the peak
# resident memory of each, from one more run under /usr/bin/time.
# A benchmark, not a test.
#   compare.sh [VOZAZ] [LINES]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vozaz=${1:-$here/../build/vozaz}
lines=${2:-50000}
runs=${RUNS:-11}
command -v tcc >/dev/null || bash "$here/../tools/install-deps.sh" tcc
[ -x /usr/bin/time ] || bash "$here/../tools/install-deps.sh" time
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/gen_program.py" "$lines" >"$work/big.c"
echo "program: $(wc -l <"$work/big.c") lines, $(wc -c <"$work/big.c") bytes; best of $runs, alternating"

# peak resident memory of one run, KiB
peak_kib() {
    /usr/bin/time -f %M -o "$work/mem" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    tail -1 "$work/mem"
}

printf '%-6s %10s %10s %7s %12s %12s\n' target "vozaz ms" "tcc ms" ratio "vozaz peak" "tcc peak"
targets=$("$vozaz" --help 2>&1 | sed -n 's/^ *-t \([a-z0-9|]*\).*/\1/p' | tr '|' ' ')
for t in ${targets:-vm}; do
    if [[ $("$vozaz" -t "$t" -o "$work/big.zpx" "$work/big.c" 2>&1) == *"not available yet"* ]]; then
        continue
    fi
    { read -r v; read -r c; } < <(python3 "$here/timing.py" "$runs" \
        "$vozaz" -t "$t" "$work/big.c" -o "$work/big.zpx" -- tcc -c "$work/big.c" -o "$work/big.o")
    [ -n "${c:-}" ] || exit 1
    vm=$(peak_kib "$vozaz" -t "$t" "$work/big.c" -o "$work/big.zpx")
    cm=$(peak_kib tcc -c "$work/big.c" -o "$work/big.o")
    awk -v t="$t" -v v="$v" -v c="$c" -v vm="$vm" -v cm="$cm" 'BEGIN {
        printf "%-6s %10.1f %10.1f %7.2f %8.1f MiB %8.1f MiB\n", t, v, c, v / c, vm / 1024, cm / 1024
    }'
done
echo "ratio vozaz/tcc below 1 is faster than tcc"
