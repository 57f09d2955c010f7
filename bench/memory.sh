#!/usr/bin/env bash
# Peak resident memory of vozaz (whole compile, -t vm) on the big programs of
# big_inputs.sh and on hello world; bytes of peak memory per source byte where
# the source is big; and the wall time of hello world, best of 20 runs.
# A benchmark, not a test.
#   memory.sh [VOZAZ]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vozaz=${1:-$here/../build/vozaz}
hello=$here/../examples/hello.c
[ -x /usr/bin/time ] || bash "$here/../tools/install-deps.sh" time
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/big_inputs.sh" "$work"

peak() {  # name, source, per-byte (yes/no)
    local status=0 kib bytes note=""
    /usr/bin/time -f %M -o "$work/mem" "$vozaz" "$2" -o "$work/out.zpx" >/dev/null 2>"$work/err" || status=$?
    kib=$(tail -1 "$work/mem")
    bytes=$(wc -c <"$2")
    [ "$status" -eq 0 ] || note="  (failed, exit $status: $(head -c 60 "$work/err" | head -1))"
    if [ "$3" = yes ]; then
        awk -v n="$1" -v k="$kib" -v b="$bytes" -v note="$note" \
            'BEGIN { printf "%-28s %9.1f MiB peak, %6.1f bytes per source byte (%d bytes)%s\n", n, k / 1024, k * 1024 / b, b, note }'
    else
        awk -v n="$1" -v k="$kib" -v b="$bytes" -v note="$note" \
            'BEGIN { printf "%-28s %9.1f MiB peak (%d bytes)%s\n", n, k / 1024, b, note }'
    fi
}
peak "50,000-line program" "$work/lines50k.c" yes
peak "3.9 MB program" "$work/bytes4m.c" yes
peak "10M-char initializer" "$work/init10m.c" no
peak "10M-char, 1.9M values listed" "$work/init10m_list.c" yes
peak "3.8 MB string initializer" "$work/init_string.c" yes
peak "1.2M negative values listed" "$work/init_negative.c" yes
peak "hello world" "$hello" no

{ read -r hello_ms; read -r true_ms; } < <(python3 "$here/timing.py" 20 \
    "$vozaz" "$hello" -o "$work/hello.zpx" -- /bin/true)
[ -n "${true_ms:-}" ] || exit 1
printf '%-28s %9s ms, best of 20 (starting /bin/true: %s ms)\n' "hello world time" "$hello_ms" "$true_ms"
