#!/usr/bin/env bash
# Times the preprocessor's macro lookup and keyword marking at scale: a run
# with 10,000 macros and 1,000,000 identifier tokens (macro uses and plain
# names), spread over four source files so each stays under the 4 MB limit.
# Macros stay defined from one file to the next, as in every run.
#
#   bench/pp_macros.sh [VOZAZ]   (default: the binary of build/)
#
# The whole `vozaz -S --no-libc` run is timed, parsing and IR included. Build
# with -DCMAKE_BUILD_TYPE=Release for figures worth comparing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
vozaz=${1:-$here/../build/vozaz}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

awk 'BEGIN {
    for (i = 0; i < 10000; i++) printf "#define M%d %d\n", i, i % 7
    print "int y;"
}' >"$tmp/defs.c"
# Each file: one function of 12,500 statements with 20 identifiers each
# (x, y and 18 macro uses), 250,000 identifiers per file.
for f in 1 2 3 4; do
    awk -v f=$f 'BEGIN {
        printf "int f%d(int x) {\n", f
        m = f * 7919
        for (s = 0; s < 12500; s++) {
            printf "    x = x + y"
            for (k = 0; k < 18; k++) { m = (m * 31 + 17) % 10000; printf " + M%d", m }
            printf ";\n"
        }
        print "    return x;"
        print "}"
    }' >"$tmp/f$f.c"
done
echo 'int main(void) { return f1(1) + f2(2) + f3(3) + f4(4); }' >>"$tmp/f4.c"

bytes=$(cat "$tmp"/*.c | wc -c)
start=$EPOCHREALTIME
"$vozaz" -S --no-libc "$tmp/defs.c" "$tmp/f1.c" "$tmp/f2.c" "$tmp/f3.c" "$tmp/f4.c" >/dev/null
end=$EPOCHREALTIME
awk -v s="$start" -v e="$end" -v b="$bytes" \
    'BEGIN { printf "pp_macros: 10000 macros, 1000000 identifiers, %d bytes: %.3f s\n", b, e - s }'
