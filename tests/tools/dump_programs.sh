#!/usr/bin/env bash
# zpxdump and vozaz --map on every end-to-end program, on every target whose
# back end exists:
#   - --map leaves the program's bytes as they are;
#   - zpxdump decodes every byte of the code (no "not an instruction");
#   - the map matches the code: decoded straight through without the map,
#     every mapped function starts on an instruction boundary, with its
#     target's prologue, the entry is .start, and every direct call lands on
#     the first instruction of a mapped function.
#   dump_programs.sh VOZAZ ZPXDUMP PROGRAMS_DIR [TARGET...]
# Without targets, all four; ctest runs one target per test, side by side.
set -u
vozaz=$1 zpxdump=$2 dir=$3
shift 3
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(vm x64 rv32 kq32)
pass=0 fail=0 skipped=()
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The first instruction of every function but the start stub, per target.
declare -A PROLOGUE=([vm]='enter ' [x64]='push    rbp' [rv32]='addi    sp, sp, -8' [kq32]='enter ')
# A direct call, as each target's decoder writes it.
declare -A CALL=([vm]='call    0x' [x64]='call    0x' [rv32]='jal     ra, 0x' [kq32]='call    0x')

bad() { fail=$((fail + 1)); echo "FAIL $1"; shift; for l in "$@"; do echo "  $l"; done; }

# check_map NAME MAP LISTING: the map against a listing made without it.
check_map() {
    local name=$1 map=$2 listing=$3 t=$4
    # Instruction addresses and texts of the straight-through listing: "addr text".
    sed -n 's/^  \([0-9a-f]\{8\}\):  [0-9a-f ]*  *\(.*\)$/\1 \2/p' "$listing" >"$work/insns"
    awk -v prologue="${PROLOGUE[$t]}" -v call="${CALL[$t]}" -v entry="$(sed -n 's/^  entry *0x\([0-9a-f]*\).*/\1/p' "$work/header")" '
        function addr8(s) { s = tolower(s); sub(/^0x/, "", s); while (length(s) < 8) s = "0" s; return s }
        FNR == NR {  # the listing
            text = substr($0, 10); insn[$1] = text
            if (index(text, call) == 1) { split(substr(text, length(call) - 1), f, /[ ,]/); calls[$1] = addr8(f[1]) }
            next
        }
        $1 == "function" {
            a = addr8($2); starts[a] = $4
            if (!(a in insn)) { print "function " $4 " at " a " starts inside an instruction"; bad++ }
            else if ($4 == ".start") { if (a != entry) { print ".start at " a ", entry at " entry; bad++ } }
            else if (index(insn[a], prologue) != 1) { print "function " $4 " starts with \"" insn[a] "\""; bad++ }
        }
        END {
            for (c in calls)
                if (!(calls[c] in starts)) { print "the call at " c " goes to " calls[c] ", where no function starts"; bad++ }
            exit bad > 0
        }' "$work/insns" "$map" >"$work/why"
}

cd "$dir" || exit 1
probe=$work/probe.c
printf 'int main() { return 0; }\n' >"$probe"
for t in "${targets[@]}"; do
    if ! "$vozaz" --no-libc -t "$t" -o "$work/probe.zpx" "$probe" 2>"$work/err"; then
        if grep -q "back end is not available" "$work/err"; then skipped+=("$t"); continue; fi
        bad "[$t] the probe does not compile" "$(cat "$work/err")"
        continue
    fi
    for src in *.c; do
        name=${src%.c}
        args=$(sed -n '1s|^// args: *||p' "$src")
        out=$work/$name.zpx plain=$work/plain/$name.zpx
        mkdir -p "$work/plain"
        cmd="$vozaz $args -t $t -o $out --map $src && $zpxdump $out"
        if ! $vozaz $args -t "$t" -o "$out" --map "$src" 2>"$work/err" ||
           ! $vozaz $args -t "$t" -o "$plain" "$src" 2>"$work/err"; then
            bad "$name [$t]: does not compile" "$(head -3 "$work/err")"
            continue
        fi
        if ! cmp -s "$out" "$plain"; then bad "$name [$t]: --map changed the program's bytes" "reproduce: (cd $dir && $cmd)"; continue; fi
        "$zpxdump" --code "$out" >"$work/listing" 2>"$work/err"
        status=$?
        if [ $status != 0 ] || grep -q 'not an instruction' "$work/listing"; then
            bad "$name [$t]: zpxdump status $status" "reproduce: (cd $dir && $cmd)" "$(head -3 "$work/err")" \
                "$(grep -m3 'not an instruction' "$work/listing")"
            continue
        fi
        # The same code decoded straight through: the plain copy has no map beside it.
        "$zpxdump" "$plain" >"$work/plain.txt" 2>"$work/err"
        sed -n '1,/^Data/p' "$work/plain.txt" >"$work/header"
        if ! check_map "$name" "$out.map" "$work/plain.txt" "$t"; then
            bad "$name [$t]: the map does not match the code" "reproduce: (cd $dir && $cmd)" "$(head -5 "$work/why")"
            continue
        fi
        pass=$((pass + 1))
    done
done
[ ${#skipped[@]} -gt 0 ] && echo "no back end yet, not checked: ${skipped[*]}"
echo "dump_programs: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
