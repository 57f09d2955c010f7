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
expect "runner options still apply" 125 "" "^zpxrun: fault: step limit of 5 steps reached" -- --max-steps=5 exit42.c
expect "a fault names its function" 125 "" \
    '^zpxrun: fault: memory access out of range \(0x01000004\) at 0x[0-9a-f]{8} in parse_line\+0x[0-9a-f]+$' -- crash.c
expect "a ZPX file cannot follow sources" 2 "" "^zpxrun: not a C source: 'x.zpx'" -- exit42.c x.zpx

# Work beyond one instruction is charged in steps. Without the charge, a
# million copies of a 6 MB struct would run for hours before the step limit.
cat >bigcopy.c <<'EOF2'
struct big { char bytes[6000000]; } a, b;
int main(void) { for (;;) a = b; }
EOF2
for target in vm x64 rv32 kq32; do
    expect "a block copy is charged by its bytes ($target)" 125 "" \
        "^zpxrun: fault: step limit of 1000000 steps reached" -- -t $target --max-steps 1000000 bigcopy.c
done

# A loop over a large --dir listing reads it once, not once per entry (that
# would be 2,000 x 2,000 steps charged); it sees the program's own changes.
cat >listing.c <<'EOF2'
#include <stdio.h>
#include <omu.h>
int count(void) {
    char name[64];
    int n = 0;
    while (readdir(n, name, sizeof name) >= 0)
        n++;
    return n;
}
int main(void) {
    int before = count();
    int fd = open("zzz-new", O_WRITE);
    close(fd);
    int created = count();
    rename("zzz-new", "zzz-moved");
    char name[64];
    readdir(created - 1, name, sizeof name);
    unlink("zzz-moved");
    printf("%d %d %s %d\n", before, created, name, count());
    return 0;
}
EOF2
mkdir listing
(cd listing && seq 2000 | xargs touch)
expect "a directory listing is read once per change" 0 "2000 2001 zzz-moved 2000" '' -- \
    --dir listing --max-steps 1000000 listing.c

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
