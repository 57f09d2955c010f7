#!/usr/bin/env bash
# Runs one directory of golden-file tests and prints a diff for each failure.
#
#   golden.sh diag     VOZAZ ZPXRUN DIR   NAME.c -> NAME.err (stderr), NAME.rc (status, default 1)
#   golden.sh ir       VOZAZ ZPXRUN DIR   NAME.c -> NAME.ir (the -S listing)
#   golden.sh programs VOZAZ ZPXRUN DIR   NAME.c -> NAME.out (stdout of the program on every
#                                         target), NAME.rc (exit status, default 0), NAME.in (stdin)
#
# A program whose output depends on the word size keeps NAME.out for the
# 4-byte targets and NAME.out.w8 beside it for the 8-byte one (x64); a
# target whose word size has a NAME.out.wN uses that instead of NAME.out.
#
# A first line "// args: ..." in NAME.c gives extra compiler arguments. The
# compiler runs inside DIR with the bare file name, so diagnostics name NAME.c.
# TARGETS names the targets of the programs mode (default: vm); the build
# registers one programs_<target> test per target the runner can execute.
# ONLY (a shell pattern of names, e.g. ONLY='lang_*') runs those cases alone:
#   ONLY=lang_arith ctest -R programs_x64 --output-on-failure
set -u
mode=$1 vozaz=$2 zpxrun=$3 dir=$4
targets=${TARGETS:-vm}
pass=0 fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

args_of() { sed -n '1s|^// args: *||p' "$1"; }

# The word size of a target, as the compiler itself has it: sizeof(long).
word_size() {
    echo 'int main(void) { return sizeof(long); }' >"$tmp/word.c"
    "$vozaz" --no-libc -t "$1" -S "$tmp/word.c" | awk '$1 == "imm" { print $2; exit }'
}

report() {  # name, command, expected file, actual file
    fail=$((fail + 1))
    echo "FAIL $1"
    echo "  reproduce: (cd $dir && $2)"
    diff -u "$3" "$4" | head -40 | sed 's/^/  /'
}

check_status() {  # name, command, expected, actual
    if [ "$3" != "$4" ]; then
        fail=$((fail + 1))
        echo "FAIL $1: exit status $4, expected $3"
        echo "  reproduce: (cd $dir && $2)"
        return 1
    fi
}

if [ "$mode" = programs ] && [ -z "$zpxrun" ]; then
    echo "programs: no runner built yet; 0 passed, 0 failed"
    exit 0
fi
declare -A word
if [ "$mode" = programs ]; then
    for t in $targets; do word[$t]=$(word_size "$t"); done
fi
cd "$dir" || exit 1
shopt -s nullglob
for src in ${ONLY:-*}.c; do
    name=${src%.c}
    args=$(args_of "$src")
    case $mode in
    diag)
        cmd="$vozaz $args -S $src"
        $vozaz $args -S "$src" >/dev/null 2>"$tmp/err"
        status=$?
        want_rc=1
        [ -f "$name.rc" ] && want_rc=$(cat "$name.rc")
        check_status "$name" "$cmd" "$want_rc" "$status" || continue
        if cmp -s "$name.err" "$tmp/err"; then pass=$((pass + 1)); else report "$name" "$cmd" "$name.err" "$tmp/err"; fi
        ;;
    ir)
        cmd="$vozaz $args -S $src"
        $vozaz $args -S "$src" >"$tmp/ir" 2>"$tmp/err"
        status=$?
        check_status "$name" "$cmd" 0 "$status" || { cat "$tmp/err"; continue; }
        if cmp -s "$name.ir" "$tmp/ir"; then pass=$((pass + 1)); else report "$name" "$cmd" "$name.ir" "$tmp/ir"; fi
        ;;
    programs)
        for t in $targets; do
            want_out=$name.out
            [ -f "$name.out.w${word[$t]}" ] && want_out=$name.out.w${word[$t]}
            # The command a failure prints must work after this run: it writes
            # the program where it stays, and feeds the same input.
            cmd="$vozaz $args -t $t -o ${TMPDIR:-/tmp}/$name.zpx $src && $zpxrun ${TMPDIR:-/tmp}/$name.zpx"
            [ -f "$name.in" ] && cmd="$cmd < $name.in"
            if ! $vozaz $args -t "$t" -o "$tmp/$name.zpx" "$src" 2>"$tmp/err"; then
                fail=$((fail + 1))
                echo "FAIL $name [$t]: does not compile"
                sed 's/^/  /' "$tmp/err"
                continue
            fi
            # The end-to-end programs are meant to compile cleanly.
            if grep -q 'warning:' "$tmp/err"; then
                fail=$((fail + 1))
                echo "FAIL $name [$t]: compiles with a warning"
                sed 's/^/  /' "$tmp/err"
                continue
            fi
            input=/dev/null
            [ -f "$name.in" ] && input=$name.in
            timeout 20 "$zpxrun" "$tmp/$name.zpx" <"$input" >"$tmp/out" 2>"$tmp/err"
            status=$?
            want_rc=0
            [ -f "$name.rc" ] && want_rc=$(cat "$name.rc")
            check_status "$name [$t]" "$cmd" "$want_rc" "$status" || { sed 's/^/  /' "$tmp/err"; continue; }
            if cmp -s "$want_out" "$tmp/out"; then pass=$((pass + 1)); else report "$name [$t]" "$cmd" "$want_out" "$tmp/out"; fi
        done
        ;;
    *)
        echo "golden.sh: unknown mode '$mode'" >&2
        exit 2
        ;;
    esac
done
echo "$mode: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
