#!/usr/bin/env bash
# Command-line behaviour of the built compiler: usage, options, targets,
# output names, the container header and write failures.
#   cli.sh VOZAZ
set -u
vozaz=$1
pass=0 fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

ok() { pass=$((pass + 1)); }
bad() { fail=$((fail + 1)); echo "FAIL $1"; shift; for l in "$@"; do echo "  $l"; done; }

# run ARGS...: runs the compiler, keeping stdout, stderr and the status.
run() { "$vozaz" "$@" >out.txt 2>err.txt; status=$?; }

# expect NAME STATUS STDOUT-FILE-OR-- STDERR-FILE-OR--: compares a run with expectations.
expect() {
    local name=$1 want=$2 want_out=$3 want_err=$4
    if [ "$status" != "$want" ]; then bad "$name" "status $status, expected $want" "stderr: $(head -3 err.txt)"; return; fi
    if [ "$want_out" != - ] && ! diff -u "$want_out" out.txt >diff.txt; then bad "$name" "stdout differs:" "$(head -20 diff.txt)"; return; fi
    if [ "$want_err" != - ] && ! diff -u "$want_err" err.txt >diff.txt; then bad "$name" "stderr differs:" "$(head -20 diff.txt)"; return; fi
    ok
}

cat >usage.txt <<'EOF'
omucc 1.0 - the OMU C compiler for OMU-OS
usage: omucc [options] file.c [more.c ...]
  -t vm|x64|rv32|kq32  target: OMU-VM32 bytecode (default), native x86-64,
                   native RISC-V RV32, or native KQ-32 (the Voltmire CPU)
  -o FILE          output file (default: first source with .zpx)
  -S               print the generated IR instead of writing a file
  --no-libc        do not link the built-in OMU libc
  --sandbox        no #include of files from disk (server mode)
  --version        print the version
Run VM and KQ-32 programs with omurun, or copy the .ZPX to OMU-OS and type its name.
EOF
: >empty.txt
echo 'vozaz 1.0' >version.txt
mkdir -p src build.d
printf 'int main() { return 5; }\n' >prog.c
cp prog.c src/prog.c
cp prog.c build.d/prog
cp prog.c a.b.c

# --- usage, help, version -------------------------------------------------
run;                      expect "no arguments: usage on stderr" 1 empty.txt usage.txt
run -h;                   expect "-h: usage on stdout" 0 usage.txt empty.txt
run --help;               expect "--help: usage on stdout" 0 usage.txt empty.txt
run --no-libc;            expect "no source file: usage" 1 empty.txt usage.txt
run --version;            expect "--version" 0 version.txt empty.txt
run missing.c --version;  expect "--version after a source compiles nothing" 0 version.txt empty.txt
run --version missing.c;  expect "--version before a source" 0 version.txt empty.txt

# --- unknown options and targets -------------------------------------------
for opt in -x -o -t -ofile.zpx --targets -S-; do
    { echo "vozaz: unknown option '$opt'"; cat usage.txt; } >want.txt
    run prog.c $opt;     expect "unknown option $opt" 1 empty.txt want.txt
done
echo "vozaz: unknown target 'arm' (vm, x64, rv32, kq32)" >want.txt
run -t arm prog.c;        expect "unknown -t target, no usage" 1 empty.txt want.txt
run -t --target=x64 prog.c
echo "vozaz: unknown target '--target=x64' (vm, x64, rv32, kq32)" >want.txt
expect "-t consumes the next argument" 1 empty.txt want.txt

# --- source files ----------------------------------------------------------
echo "vozaz: cannot open 'missing.c'" >want.txt
run --no-libc missing.c;  expect "missing source" 1 empty.txt want.txt
run --no-libc prog.c missing.c
expect "missing second source: nothing written" 1 empty.txt want.txt
[ -e prog.zpx ] && bad "missing second source wrote prog.zpx"
names=()
for i in $(seq 1 64); do printf 'int f%d;\n' "$i" >"s$i.c"; names+=("s$i.c"); done
printf 'int main() { return 0; }\n' >s1.c
for i in $(seq 65 70); do names+=("absent$i.c"); done
run --no-libc -S "${names[@]}"; expect "only the first 64 sources are read" 0 - empty.txt

# --- output names and the summary line ---------------------------------------
summary() { echo "vozaz: wrote $1 (OMU-VM32, $2 bytes code, 0 bytes data)"; }
for case in "prog.c prog.zpx" "src/prog.c src/prog.zpx" "build.d/prog build.d/prog.zpx" "a.b.c a.b.zpx"; do
    set -- $case
    rm -f "$2"
    run --no-libc "$1"
    if [ "$status" != 0 ] || [ ! -f "$2" ]; then bad "output name for $1" "status $status, no $2" "$(head -3 err.txt)"; continue; fi
    code=$(($(stat -c %s "$2") - 40))
    summary "$2" "$code" >want.txt
    expect "output name and summary for $1" 0 empty.txt want.txt
done
# A path longer than any fixed buffer still gets its output beside the source.
long=$(printf 'd%.0s' $(seq 1 250))
mkdir -p "$long/$long/$long/$long/$long"
cp prog.c "$long/$long/$long/$long/$long/prog.c"
run --no-libc "$long/$long/$long/$long/$long/prog.c"
[ "$status" = 0 ] && [ -f "$long/$long/$long/$long/$long/prog.zpx" ] && ok || bad "a long source path keeps its output name" "status $status"
rm -f a.zpx
"$vozaz" --no-libc - <prog.c >out.txt 2>err.txt; status=$?
[ -f a.zpx ] && [ "$status" = 0 ] && ok || bad "standard input compiles to a.zpx" "status $status"
run --no-libc -o custom.out prog.c
[ -f custom.out ] && [ "$status" = 0 ] && ok || bad "-o names the output" "status $status"
run --no-libc -o first.zpx -o second.zpx prog.c
[ -f second.zpx ] && [ ! -e first.zpx ] && ok || bad "a later -o replaces an earlier one"
rm -f prog.zpx
run --no-libc -S -o listing.zpx prog.c
if [ "$status" = 0 ] && [ ! -e listing.zpx ] && [ ! -e prog.zpx ] && grep -q '^main:$' out.txt; then ok; else bad "-S with -o prints the listing and writes nothing" "status $status"; fi
run --no-libc -o - prog.c
if [ "$status" = 0 ] && [ "$(head -c 4 out.txt)" = ZPX1 ] && [ ! -s err.txt ]; then ok; else bad "-o - writes the container to stdout without summary" "status $status"; fi
run --no-libc -o -- prog.c
[ -f ./-- ] && ok || bad "-o -- is an ordinary file name"

# --- the container header ---------------------------------------------------
# header FILE: the 40 header bytes as hex, one field per word.
header() { od -An -tx1 -N40 -v "$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
u32() { printf '%02x %02x %02x %02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
check_header() {  # name file target entry datalen bsslen
    local file=$2 codelen=$(($(stat -c %s "$2") - 40 - $5))
    local want="5a 50 58 31 $(printf %02x "$3") 01 00 00 $(u32 4096) $(u32 "$4") $(u32 "$5") $(u32 "$6") $(u32 $codelen) $(u32 0) $(u32 0) $(u32 0)"
    [ "$(header "$file")" = "$want" ] && ok || bad "$1" "header: $(header "$file")" "wanted: $want"
}
run --no-libc -o h0.zpx prog.c
check_header "header: no data at all, code at 4096" h0.zpx 0 4096 0 0
printf 'char s[5] = "abcd";\nint main() { return s[0]; }\n' >five.c
run --no-libc -o h5.zpx five.c
check_header "header: 5 data bytes pad the code to 4112" h5.zpx 0 4112 5 11
run --no-libc --target=riscv -o hr.zpx prog.c
check_header "header: --target=riscv means the VM" hr.zpx 0 4096 0 0
run --no-libc --target=x86_64 -o hx.zpx prog.c
check_header "header: --target=x86_64 means the VM" hx.zpx 0 4096 0 0
run --no-libc --target= -o he.zpx prog.c
check_header "header: an empty --target= means the VM" he.zpx 0 4096 0 0
printf 'int one() { return 1; }\nint (*fp)() = one;\nint main() { return fp(); }\n' >fp.c
run --no-libc -o fp.zpx fp.c
# The start stub is 14 bytes at 4112 (code after 4 data bytes); main, then one:
# the data word must hold one's absolute address, which the code's call to
# nothing else reveals, so check it points inside the code.
addr=$(od -An -tu4 -j40 -N4 fp.zpx | tr -d ' ')
codelen=$(($(stat -c %s fp.zpx) - 44))
if [ "$addr" -gt 4112 ] && [ "$addr" -lt $((4112 + codelen)) ]; then ok; else bad "function address in data" "got $addr"; fi

# --- word size follows the target --------------------------------------------
printf 'long main() { return sizeof(long) * 1000 + sizeof(char *); }\n' >ws.c
run --no-libc -S -t x64 ws.c
grep -q '^  imm     8$' out.txt && ! grep -q '^  imm     4$' out.txt && ok || bad "-t x64 makes long and pointers 8 bytes" "$(head -5 out.txt)"
run --no-libc -S ws.c
grep -q '^  imm     4$' out.txt && ! grep -q '^  imm     8$' out.txt && ok || bad "the VM makes long and pointers 4 bytes" "$(head -5 out.txt)"

# --- write failures --------------------------------------------------------------
echo "vozaz: cannot write no/such/dir.zpx" >want.txt
run --no-libc -o no/such/dir.zpx prog.c; expect "unwritable path" 1 empty.txt want.txt
if [ -w /dev/full ]; then
    echo "vozaz: cannot write /dev/full" >want.txt
    run --no-libc -o /dev/full prog.c; expect "a full device is a failure" 1 empty.txt want.txt
fi
# A file size limit makes the write fail part way: no truncated program may stay.
printf '#include <stdio.h>\nint main() { printf("%%d %%s\\n", 1, "x"); return 0; }\n' >big.c
(trap '' XFSZ; ulimit -f 1; "$vozaz" -o big.zpx big.c >out.txt 2>err.txt); status=$?
echo "vozaz: cannot write big.zpx" >want.txt
expect "a failed write reports and removes the file" 1 empty.txt want.txt
[ -e big.zpx ] && bad "a partly written file was left behind"

# --- limits for a compile server ------------------------------------------
printf 'char big[1000000000] = {1};\nint main() { return big[0]; }\n' >bigdata.c
printf 'bigdata.c:1:6: error: initialized data over the limit of 67108864 bytes (--max-data)\n  char big[1000000000] = {1};\n       ^\n' >want.txt
run --sandbox bigdata.c; expect "--sandbox caps initialized data" 1 empty.txt want.txt
printf 'bigdata.c:1:6: error: initialized data over the limit of 1024 bytes (--max-data)\n  char big[1000000000] = {1};\n       ^\n' >want.txt
run --max-data=1K bigdata.c; expect "--max-data sets the cap" 1 empty.txt want.txt
printf 'char small[1024] = {1};\nint main() { return small[0]; }\n' >smalldata.c
run --no-libc --max-data=1K -o small.zpx smalldata.c; expect "data at the cap compiles" 0 empty.txt -
echo "vozaz: bad size in '--max-data=1X' (a number of bytes, with K, M or G)" >want.txt
run --max-data=1X prog.c; expect "a bad size" 1 empty.txt want.txt
# Ten million elements lowered one by one make 60 MB of code, in room
# reserved for more: over a ceiling of 100M the run ends as out of memory. (Not under the address sanitizer,
# where the ceiling is not set.)
if [ -z "${VOZAZ_SANITIZED:-}" ]; then
    printf 'int main() { char a[10000000] = "x"; return a[0]; }\n' >hog.c
    echo "vozaz: out of memory" >want.txt
    run --sandbox --max-memory=100M hog.c; expect "--max-memory is a ceiling" 2 empty.txt want.txt
    # Under a ceiling its code fits in, the same array compiles: a function
    # that long goes to the back end a window of instructions at a time.
    run --sandbox --max-memory=150M -o hog.zpx hog.c; expect "a huge function fits a ceiling" 0 empty.txt -
    [ "$(stat -c %s hog.zpx)" -gt 60000000 ] && ok || bad "a huge function fits a ceiling" "hog.zpx: $(stat -c %s hog.zpx) bytes"
    # Such functions together may not pass a billion instructions, which
    # would once have taken 16 GB; the run ends before counting them all.
    # (Outside the sanitizer only for its time: 1.1 billion steps counted.)
    for i in $(seq 55); do echo "int f$i() { char a[10000000] = {1}; return a[0]; }"; done >hogs.c
    echo 'int main() { return f1(); }' >>hogs.c
    run hogs.c; expect "huge functions have a ceiling together" 2 empty.txt want.txt
fi

# --- colour on a terminal -------------------------------------------------
# Diagnostics are coloured only when standard error is a terminal, and not
# with NO_COLOR set; every run above wrote plain bytes into a file.
if command -v script >/dev/null; then
    printf 'int main() {\n\treturn x;\n}\n' >colour.c
    on_tty() { script -qec "$*" /dev/null </dev/null | tr -d '\r'; }
    esc=$(printf '\033')
    on_tty "$vozaz --no-libc -S colour.c" >tty.txt
    if grep -q "${esc}\[1;31merror${esc}\[0m: undeclared" tty.txt && grep -q "${esc}\[1;32m^" tty.txt; then ok
    else bad "a terminal gets colour" "$(cat -v tty.txt | head -3)"; fi
    on_tty "env NO_COLOR=1 $vozaz --no-libc -S colour.c" >tty.txt
    if grep -q "$esc" tty.txt; then bad "NO_COLOR turns colour off" "$(cat -v tty.txt | head -3)"; else ok; fi
fi

echo "cli: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
