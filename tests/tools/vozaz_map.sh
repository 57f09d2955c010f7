#!/usr/bin/env bash
# vozaz --map: where the map goes, what it holds (worked out by hand for a
# small program), and its failures.
#   vozaz_map.sh VOZAZ
set -u
vozaz=$1
pass=0 fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

ok() { pass=$((pass + 1)); }
bad() { fail=$((fail + 1)); echo "FAIL $1"; shift; for l in "$@"; do echo "  $l"; done; }

printf 'int main() { return 5; }\n' >five.c
printf 'char buf[64] = "x";\nint count;\nint one() { return 1; }\nint main() { return one(); }\n' >two.c

# five.c: the 14-byte start stub at 0x1000 (no data), then main's 23 bytes.
cat >five.want <<'EOF2'
# vozaz symbol map
target vm
code 0x00001000 37
function 0x00001000 14 .start
function 0x0000100e 23 main
EOF2
"$vozaz" --no-libc --map five.c 2>err.txt
if [ $? = 0 ] && diff -u five.want five.zpx.map >diff.txt; then ok; else bad "--map beside the output" "$(cat err.txt diff.txt)"; fi

# two.c: buf is initialized data at 0x1000; count is zero-filled from the
# next 16-byte boundary, 0x1040; the code follows at 0x1050, the start stub
# first, then main and one.
"$vozaz" --no-libc -o out.bin --map=two.map two.c 2>err.txt
status=$?
grep -v '^function' two.map >two.rest
printf '# vozaz symbol map\ntarget vm\ncode 0x00001050 %d\nglobal 0x00001000 64 buf\nglobal 0x00001040 4 count\n' \
    $(($(stat -c %s out.bin) - 40 - 64)) >two.want
if [ $status = 0 ] && [ ! -e out.bin.map ] && diff -u two.want two.rest >diff.txt &&
   [ "$(grep -c '^function' two.map)" = 3 ] && grep -q '^function 0x00001050 14 .start$' two.map; then ok
else bad "--map=FILE names the map" "$(cat err.txt diff.txt two.map)"; fi

echo "vozaz: --map needs a file name (--map=FILE) when the output is standard output" >want.txt
"$vozaz" --no-libc -o - --map five.c >/dev/null 2>err.txt
status=$?
[ $status = 1 ] && diff -q want.txt err.txt >/dev/null && ok || bad "-o - with a bare --map" "status $status" "$(cat err.txt)"
"$vozaz" --no-libc -o - --map=stdout.map five.c >stdout.zpx 2>err.txt
[ $? = 0 ] && [ -s stdout.map ] && cmp -s stdout.zpx five.zpx && ok || bad "-o - with --map=FILE"

rm -f five.zpx five.zpx.map
"$vozaz" --no-libc -S --map five.c >/dev/null 2>err.txt
[ $? = 0 ] && [ ! -e five.zpx.map ] && ok || bad "-S writes no map"

"$vozaz" --no-libc --map= five.c >/dev/null 2>err.txt
[ $? = 1 ] && [ "$(head -1 err.txt)" = "vozaz: unknown option '--map='" ] && ok || bad "--map= with no name" "$(head -1 err.txt)"

"$vozaz" --no-libc --map=no/such/dir.map five.c 2>err.txt
status=$?
[ $status = 1 ] && [ "$(cat err.txt)" = "vozaz: cannot write no/such/dir.map" ] && [ -f five.zpx ] && ok ||
    bad "an unwritable map" "status $status" "$(cat err.txt)"

echo "vozaz_map: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
