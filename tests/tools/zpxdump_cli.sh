#!/usr/bin/env bash
# zpxdump's output and command line on small programs whose code is worked
# out by hand, and on damaged files and maps.
#   zpxdump_cli.sh VOZAZ ZPXDUMP
set -u
vozaz=$1 zpxdump=$2
pass=0 fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# expect NAME STATUS STDOUT-FILE STDERR-FILE -- ARGS...
expect() {
    local name=$1 want=$2 want_out=$3 want_err=$4
    shift 5
    "$zpxdump" "$@" >out.txt 2>err.txt
    local status=$?
    if [ "$status" != "$want" ] || ! diff -u "$want_out" out.txt >diff.txt || ! diff -u "$want_err" err.txt >>diff.txt; then
        fail=$((fail + 1))
        echo "FAIL $name: status $status (expected $want)"
        echo "  reproduce: (cd $work && $zpxdump $*)"
        head -30 diff.txt | sed 's/^/  /'
        return
    fi
    pass=$((pass + 1))
}

: >empty.txt
printf 'int main() { return 5; }\n' >five.c
"$vozaz" --no-libc --map five.c 2>/dev/null
# The start stub calls main, pushes 0 (exit) and main's result, makes the
# system call and halts; main is enter 0, push 5, setrv, jmp to its leave,
# the fall-through return of 0, leave. No data: the code is at 0x1000.
cat >five.txt <<'EOF2'
five.zpx: ZPX version 1, 77 bytes
  target       OMU-VM32 (0), word size 4
  entry        0x00001000 <.start>
  data         0x00001000, 0 bytes
  zero-filled  0x00001000, 0 bytes
  code         0x00001000, 37 bytes
  symbol map   five.zpx.map (2 functions, 0 globals)

Data at 0x00001000, 0 bytes; 0 zero-filled bytes follow:

Globals: none

OMU-VM32 code at 0x00001000, 37 bytes:

00001000 <.start>:
  00001000:  33 0e 10 00 00  call    0x0000100e <main>
  00001005:  01 00 00 00 00  push    0
  0000100a:  38              pushrv
  0000100b:  3a 02           syscall 2
  0000100d:  00              halt

0000100e <main>:
  0000100e:  35 00 00 00 00  enter   0
  00001013:  01 05 00 00 00  push    5
  00001018:  39              setrv
  00001019:  30 24 10 00 00  jmp     0x00001024 <main+0x16>
  0000101e:  01 00 00 00 00  push    0
  00001023:  39              setrv
  00001024:  36              leave
EOF2
expect "everything, with the map" 0 five.txt empty.txt -- five.zpx
sed -n '1,7p' five.txt >header.txt
expect "--header" 0 header.txt empty.txt -- --header five.zpx
{ echo "OMU-VM32 code of main:"; sed -n '/^0000100e/,$p' five.txt | sed '1i\\'; } >main.txt
expect "-f main" 0 main.txt empty.txt -- -f main five.zpx
expect "--function=main" 0 main.txt empty.txt -- five.zpx --function=main

# Without a map: one stretch of code, targets unnamed.
cp five.zpx bare.zpx
{ sed -n '/^OMU-VM32 code/p' five.txt; echo; echo "00001000:"; sed -n '/^  0000/p' five.txt | sed 's/ <[^>]*>$//'; } >bare.txt
expect "--code without a map" 0 bare.txt empty.txt -- --code bare.zpx
echo "zpxdump: bare.zpx: no function 'main' in the symbol map (there is none; vozaz --map writes it)" >want.txt
expect "-f without a map" 1 empty.txt want.txt -- -f main bare.zpx
echo "zpxdump: five.zpx: no function 'nope' in five.zpx.map" >want.txt
expect "-f with an unknown name" 1 empty.txt want.txt -- -f nope five.zpx

# A map of another build is not used, and said so.
cp five.zpx stale.zpx
sed 's/^code 0x00001000 37$/code 0x00001000 38/' five.zpx.map >stale.zpx.map
echo "zpxdump: stale.zpx.map was written for another build of stale.zpx; not used" >want.txt
sed 's/^00001000:$/00001000:/' bare.txt >stale.txt
expect "a map of another build" 0 stale.txt want.txt -- --code stale.zpx
printf 'code 0x00001000 37\nfunction 0x1000 x main\n' >broken.zpx.map
cp five.zpx broken.zpx
echo "zpxdump: broken.zpx.map:2: not a symbol map line; not used" >want.txt
expect "a damaged map" 0 bare.txt want.txt -- --code broken.zpx

# Data: hex and ASCII, a run of equal lines as "*", the globals from the map.
printf 'char buf[64] = "x";\nint main() { return buf[0]; }\n' >buf.c
"$vozaz" --no-libc --map buf.c 2>/dev/null
cat >buf.txt <<'EOF2'
Data at 0x00001000, 64 bytes; 0 zero-filled bytes follow:
00001000  78 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |x...............|
00001010  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|
*
00001040

Globals:
  0x00001000       64  buf
EOF2
expect "--data" 0 buf.txt empty.txt -- --data buf.zpx

# Bytes that are no instruction: the halt of the start stub made 0x03.
cp five.zpx bad.zpx
printf '\003' | dd of=bad.zpx bs=1 seek=$((40 + 13)) conv=notrunc 2>/dev/null
sed 's/^  0000100d:  00              halt$/  0000100d:  03              (not an instruction)/' bare.txt >badcode.txt
echo "zpxdump: bad.zpx: 1 byte of code is not an instruction" >want.txt
expect "a byte that is no instruction" 1 badcode.txt want.txt -- --code bad.zpx

# A target without a decoder: header and data still shown.
cp five.zpx other.zpx
printf '\011' | dd of=other.zpx bs=1 seek=4 conv=notrunc 2>/dev/null
sed -n '1,2p' header.txt | sed 's/five.zpx/other.zpx/; s/OMU-VM32 (0), word size 4/unknown (9)/' >other.txt
echo "  entry        0x00001000" >>other.txt
sed -n '4,6p' header.txt >>other.txt
echo "  symbol map   none (vozaz --map writes other.zpx.map)" >>other.txt
echo "zpxdump: other.zpx: unknown target 9" >want.txt
expect "no decoder: the header is shown" 1 other.txt want.txt -- --header --code other.zpx

# Files that are no ZPX file, and the command line.
echo "zpxdump: missing.zpx: cannot open: No such file or directory" >want.txt
expect "a missing file" 1 empty.txt want.txt -- missing.zpx
cat five.c five.c >notzpx
echo "zpxdump: notzpx: not a ZPX file (bad magic)" >want.txt
expect "not a ZPX file" 1 empty.txt want.txt -- notzpx
head -c 60 five.zpx >short.zpx
echo "zpxdump: short.zpx: truncated: the header announces 77 bytes, the file has 60" >want.txt
expect "a truncated file" 1 empty.txt want.txt -- short.zpx
"$zpxdump" -h >usage.txt
expect "--help" 0 usage.txt empty.txt -- --help
expect "no file: the usage" 2 empty.txt usage.txt --
for c in "--bogus|unknown option '--bogus'" "five.zpx bare.zpx|more than one file: 'bare.zpx'" \
         "-f|-f needs a value" "--header=yes five.zpx|--header takes no value"; do
    echo "zpxdump: ${c#*|}" >want.txt
    expect "command line: ${c%%|*}" 2 empty.txt want.txt -- ${c%%|*}
done

echo "zpxdump_cli: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
