#!/usr/bin/env bash
# zpxrun with C sources in place of a ZPX file: it compiles them with the
# vozaz it finds (beside itself, else on PATH), runs the result and passes
# the program's exit status through; the compiler's errors and a missing
# compiler end in status 126; a fault names its function.
#   run_sources.sh VOZAZ ZPXRUN
set -u
vozaz=$1 zpxrun=$2
pass=0 fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir bin tmp
ln -s "$vozaz" bin/vozaz
export TMPDIR=$work/tmp
onpath=$work/bin:/usr/bin:/bin

# expect NAME STATUS STDOUT STDERR-PATTERN -- ARGS...: one run of zpxrun with
# vozaz on PATH; an empty pattern wants an empty standard error.
expect() {
    local name=$1 want=$2 want_out=$3 want_err=$4
    shift 5
    PATH=$onpath "$zpxrun" "$@" <input >out 2>err
    local status=$?
    local err_ok=true
    if [ -z "$want_err" ]; then [ -s err ] && err_ok=false; else grep -qE -- "$want_err" err || err_ok=false; fi
    if [ "$status" != "$want" ] || [ "$(cat out)" != "$want_out" ] || ! $err_ok; then
        fail=$((fail + 1))
        echo "FAIL $name: status $status (expected $want)"
        echo "  reproduce: (cd $work && PATH=$onpath $zpxrun $*)"
        sed 's/^/  stdout: /' out | head -5
        sed 's/^/  stderr: /' err | head -5
        return
    fi
    pass=$((pass + 1))
}

cat >exit42.c <<'EOF2'
#include <stdio.h>
int main(void) { printf("hello\n"); return 42; }
EOF2
cat >echo.c <<'EOF2'
#include <stdio.h>
int main(void) { int c; while ((c = getchar()) != EOF) putchar(c); return 0; }
EOF2
printf 'int twice(int x);\nint main(void) { return twice(21); }\n' >main2.c
printf 'int twice(int x) { return 2 * x; }\n' >twice.c
printf 'int main(void) { return missing; }\n' >broken.c
cat >crash.c <<'EOF2'
int parse_line(int *p) { return p[1]; }
int main(void) { return parse_line((int *)0x01000000); }
EOF2
printf 'some input\n' >input

expect "exit status passes through" 42 hello '' -- exit42.c
expect "standard input goes to the program" 0 "some input" '' -- echo.c
expect "several sources are one program" 42 "" '' -- main2.c twice.c
expect "-t goes to vozaz" 42 hello '' -- -t vm exit42.c
expect "a bad -t is vozaz's message" 126 "" "^vozaz: unknown target 'arm'" -- -t arm exit42.c
expect "compile errors: vozaz's diagnostic, status 126" 126 "" "^broken.c:1:25: error: undeclared variable 'missing'" -- broken.c
expect "a missing source" 126 "" "^vozaz: cannot open 'absent.c'" -- absent.c
expect "runner options still apply" 125 "" "^zpxrun: fault: step limit of 5 instructions reached" -- --max-steps=5 exit42.c
expect "a fault names its function" 125 "" \
    '^zpxrun: fault: memory access out of range \(0x01000004\) at 0x[0-9a-f]{8} in parse_line\+0x[0-9a-f]+$' -- crash.c
expect "a ZPX file cannot follow sources" 2 "" "^zpxrun: not a C source: 'x.zpx'" -- exit42.c x.zpx

# Without vozaz anywhere.
PATH=/usr/bin:/bin "$zpxrun" exit42.c </dev/null >out 2>err
status=$?
if [ $status = 126 ] && [ "$(cat err)" = "zpxrun: exit42.c: cannot find vozaz beside zpxrun or on PATH" ]; then
    pass=$((pass + 1))
else
    fail=$((fail + 1)); echo "FAIL no vozaz: status $status"; sed 's/^/  /' err
fi

# Nothing is left in the temporary directory.
if [ -z "$(ls -A tmp)" ]; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAIL left in TMPDIR: $(ls -A tmp)"; fi

echo "run_sources: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
