#!/usr/bin/env bash
# make install into a staging directory (DESTDIR), as a packager would: the
# three programs and their manual pages land under PREFIX, every page renders
# without a warning and names every option its program's usage text lists,
# and the installed zpxrun finds the installed vozaz beside it.
#   install.sh SOURCE_DIR BUILD_DIR
set -u
src=$1 build=$2
pass=0 fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage prefix=/opt/omu

ok() { pass=$((pass + 1)); }
bad() { fail=$((fail + 1)); echo "FAIL $1"; shift; for l in "$@"; do echo "  $l"; done; }

# -o build: the programs are built already, by the build this test belongs to.
if ! make -s -C "$src" -o build install BUILD="$build" DESTDIR="$stage" PREFIX="$prefix" >"$work/log" 2>&1; then
    bad "make install" "$(tail -5 "$work/log")"
fi
for f in bin/vozaz bin/zpxrun bin/zpxdump; do
    [ -x "$stage$prefix/$f" ] && ok || bad "installed $f"
done

# options TEXT-FILE: every option a usage text names, one a line.
options() { grep -oE '(^|[ ,])--?[a-zA-Z][-a-zA-Z]*' "$1" | sed 's/^[ ,]//' | sort -u; }

"$stage$prefix/bin/zpxrun" -h >"$work/zpxrun.usage"
"$stage$prefix/bin/zpxdump" -h >"$work/zpxdump.usage"
{ "$stage$prefix/bin/vozaz" -h; echo "--map --ir --target --help"; } >"$work/vozaz.usage"
for page in vozaz zpxrun zpxdump; do
    file=$stage$prefix/share/man/man1/$page.1
    if [ ! -f "$file" ]; then bad "installed man page $page.1"; continue; fi
    LC_ALL=C MANWIDTH=80 man --warnings -l "$file" >"$work/$page.txt" 2>"$work/$page.err"
    status=$?
    if [ $status != 0 ] || [ -s "$work/$page.err" ] || ! grep -q '^NAME' "$work/$page.txt"; then
        bad "man -l $page.1: status $status" "$(head -5 "$work/$page.err")"
        continue
    fi
    missing=$(options "$work/$page.usage" | while read -r opt; do grep -qe "$opt" "$work/$page.txt" || echo "$opt"; done)
    [ -z "$missing" ] && ok || bad "$page(1) does not describe:" $missing
done

# The installed runner compiles with the installed compiler, with none on PATH.
printf 'int main(void) { return 7; }\n' >"$work/seven.c"
PATH=/usr/bin:/bin "$stage$prefix/bin/zpxrun" "$work/seven.c" 2>"$work/err"
status=$?
[ $status = 7 ] && ok || bad "installed zpxrun runs a C source with the vozaz beside it: status $status" "$(cat "$work/err")"

echo "install: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
