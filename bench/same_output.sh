#!/usr/bin/env bash
# Checks that two builds of vozaz behave byte for byte the same: stdout (the
# -S listing, or the ZPX written with -o -), stderr and exit status, for every
# target, with -S and without (targets whose back end is "not available yet"
# in both builds are left out). Corpus: the big programs of big_inputs.sh,
# tests/programs, tests/ir, tests/diag and examples. Each test runs inside its
# own directory with the bare file name and its "// args: ..." line.
#
#   same_output.sh OLD_VOZAZ NEW_VOZAZ
#
# Prints a line with a command to reproduce for each mismatch, then
# "N same, M different"; exits 1 on any difference. Environment: JOBS (light
# runs in parallel, default nproc), HEAVY_JOBS (big programs in parallel,
# default 2: an older build takes up to 3 GB on one of them).
set -uo pipefail
if [ $# -ne 2 ]; then
    echo "usage: same_output.sh OLD_VOZAZ NEW_VOZAZ" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
export old new work
old=$(realpath "$1") new=$(realpath "$2")
for v in "$old" "$new"; do [ -x "$v" ] || { echo "not an executable: $v" >&2; exit 2; }; done
work=$(mktemp -d)
different=0
trap 'rm -rf "$work/runs"; [ "$different" -eq 0 ] && rm -rf "$work"' EXIT
mkdir -p "$work/runs" "$work/big"

# Targets: those the help of either build lists.
targets=$( { "$old" --help; "$new" --help; } 2>&1 | sed -n 's/^ *-t \([a-z0-9|]*\).*/\1/p' | tr '|' '\n' | awk '!seen[$0]++')
[ -n "$targets" ] || targets="vm x64 rv32 kq32"

# Modes of each target that at least one build supports: "T -S", "T -o -".
echo 'int main(void) { return 0; }' >"$work/probe.c"
modes=()
for t in $targets; do
    for m in "-S" "-o -"; do
        for v in "$old" "$new"; do
            # shellcheck disable=SC2086
            if [[ $("$v" --no-libc -t "$t" $m "$work/probe.c" 2>&1 >/dev/null) != *"not available yet"* ]]; then
                modes+=("$t $m")
                break
            fi
        done
    done
done
echo "modes: $(printf '[%s] ' "${modes[@]}")"

# One job per line: directory, file, extra arguments, target and mode, apart
# by \x1f (a tab would not keep an empty field).
jobs_of() {  # directory, files...
    local dir=$1 src args m
    shift
    for src in "$@"; do
        args=$(sed -n '1s|^// args: *||p' "$src")
        for m in "${modes[@]}"; do
            printf '%s\x1f%s\x1f%s\x1f%s\n' "$dir" "$(basename "$src")" "$args" "$m"
        done
    done
}
bash "$here/big_inputs.sh" "$work/big"
jobs_of "$work/big" "$work"/big/*.c >"$work/heavy"
: >"$work/light"
for d in tests/programs tests/ir tests/diag examples; do
    jobs_of "$root/$d" "$root/$d"/*.c >>"$work/light"
done

# Runs one job with both builds; prints "same" or a line to reproduce.
run_one() {
    local dir file args mode out which diffs="" cmd
    IFS=$'\x1f' read -r dir file args mode <<<"$1"
    cmd="${args:+$args }-t $mode $file"
    out=$(mktemp -d "$work/runs/XXXXXX")
    for which in old new; do
        # shellcheck disable=SC2086
        (cd "$dir" && timeout 600 "${!which}" $cmd >"$out/$which.out" 2>"$out/$which.err"
         echo $? >"$out/$which.rc")
    done
    cmp -s "$out/old.out" "$out/new.out" || diffs+=" stdout"
    cmp -s "$out/old.err" "$out/new.err" || diffs+=" stderr"
    cmp -s "$out/old.rc" "$out/new.rc" || diffs+=" status($(cat "$out/old.rc") -> $(cat "$out/new.rc"))"
    rm -rf "$out"
    if [ -z "$diffs" ]; then
        echo same
    else
        echo "DIFF${diffs}: cd $dir && cmp <($old $cmd 2>&1; echo \"exit \$?\") <($new $cmd 2>&1; echo \"exit \$?\")"
    fi
}
export -f run_one

run_all() {  # job file, parallel runs
    xargs -d '\n' -P "$2" -I{} bash -c 'run_one "$1"' _ {} <"$1"
}
echo "$(wc -l <"$work/heavy") big runs and $(wc -l <"$work/light") others, each with both builds"
{ run_all "$work/heavy" "${HEAVY_JOBS:-2}" & run_all "$work/light" "${JOBS:-$(nproc)}"; wait; } \
    | tee "$work/results" | grep -v '^same$'
same=$(grep -c '^same$' "$work/results")
different=$(grep -c '^DIFF' "$work/results")
lost=$(( $(cat "$work/heavy" "$work/light" | wc -l) - same - different ))
[ "$lost" -eq 0 ] || { echo "$lost runs gave no result"; different=$((different + lost)); }
echo "$same same, $different different"
[ "$different" -eq 0 ] || echo "generated programs kept in $work/big"
[ "$different" -eq 0 ]
