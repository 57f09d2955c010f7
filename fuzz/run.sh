#!/usr/bin/env bash
# Runs the two fuzz targets of a fuzz build side by side, FUZZ_SECONDS each
# (default 300), with AFL++:
#   compile  fuzz_compile on C sources: every stage of the compiler and
#            every back end there is; seeded with tests/programs, tests/diag,
#            tests/ir and examples/
#   run      zpxrun --max-steps on ZPX files: the loader, the executors and
#            the system calls; seeded with the test programs compiled for
#            every target fuzz_compile finds a back end for
#   run.sh BUILD_DIR
# A campaign goes on from the corpus the last one left in BUILD_DIR/fuzz-out.
# Findings land in BUILD_DIR/fuzz-out/NAME/default/{crashes,hangs}; the run
# ends with status 1 if there are any.
set -euo pipefail
build=$(realpath "$1")
root=$(realpath "$(dirname "$0")/..")
seconds=${FUZZ_SECONDS:-300}
out=$build/fuzz-out
seeds=$out/seeds
mkdir -p "$seeds/compile" "$seeds/run"

# Under --sandbox an #include "file" is refused, so a seed gets the files it
# includes from beside it pasted in (one level: the tests need no more). A
# source without such a line is copied byte for byte.
inline_includes() {
    local dir line
    dir=$(dirname "$1")
    if ! grep -q '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$1"; then
        cat "$1"
        return
    fi
    while IFS= read -r line || [ -n "$line" ]; do
        if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]*)\" ]] &&
            [ -f "$dir/${BASH_REMATCH[1]}" ]; then
            cat "$dir/${BASH_REMATCH[1]}"
        else
            printf '%s\n' "$line"
        fi
    done <"$1"
}

for src in "$root"/tests/programs/*.c "$root"/tests/diag/*.c "$root"/tests/ir/*.c "$root"/examples/*.c; do
    kind=$(basename "$(dirname "$src")")
    inline_includes "$src" >"$seeds/compile/${kind}_$(basename "$src")"
done
targets=$(FUZZ_COMPILE_LIST=1 "$build/fuzz/fuzz_compile" -)
for src in "$root"/tests/programs/*.c; do
    for t in $targets; do
        zpx=$seeds/run/$(basename "${src%.c}").$t.zpx
        inline_includes "$src" | "$build/vozaz" -t "$t" -o "$zpx" - 2>/dev/null || rm -f "$zpx"
    done
done
# A fuzz build whose compiles all fail would fuzz nothing but the first
# error, and look like a clean campaign.
if [ -z "$targets" ] || [ -z "$(ls "$seeds/run")" ]; then
    echo "fuzz: the fuzz build compiles nothing (targets: '$(echo $targets)')"
    exit 1
fi
echo "fuzz: targets $(echo $targets), $(ls "$seeds/compile" | wc -l) C seeds, $(ls "$seeds/run" | wc -l) ZPX seeds"

# AFL++ wants the sanitizers to abort (and not symbolize) so that a report is
# a crash; a failing allocation is the compiler's own "out of memory", and
# a run past 2.5 GB is a finding of its own. The leak check at every exit
# would double the time of a run: leaks are the sanitized test suite's to
# find.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1:hard_rss_limit_mb=2560
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1:symbolize=0
export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 AFL_AUTORESUME=1
export AFL_NO_AFFINITY=1

# A compile of every target may take 12 s under the sanitizers before it
# counts as a hang: a macro bomb stopped at the expansion cap (2^22 tokens)
# takes 0.1 s a target plainly and about 1.5 s sanitized, four times over,
# and at 5 s AFL++ kept such inputs as hangs. A run is cut at 20,000 steps,
# so 2 s is plenty, and gets 1 MB of memory, which the test programs fit in
# (the default 16 MB costs more to map under the sanitizers than the run
# itself).
# The file calls have no --dir: a mutated program could fill the disk.
compile_cmd=("$build/fuzz/fuzz_compile")
run_cmd=("$build/tools/zpxrun/zpxrun" --max-steps 20000 --mem 1M --stack 256K)
afl-fuzz -V "$seconds" -m none -t 12000 -x "$root/fuzz/c.dict" -i "$seeds/compile" -o "$out/compile" \
    -- "${compile_cmd[@]}" @@ >"$out/compile.log" 2>&1 &
compile_pid=$!
afl-fuzz -V "$seconds" -m none -t 2000 -i "$seeds/run" -o "$out/run" \
    -- "${run_cmd[@]}" @@ >"$out/run.log" 2>&1 &
run_pid=$!
status=0
wait $compile_pid || status=$?
wait $run_pid || status=$?
[ $status -eq 0 ] || { echo "fuzz: afl-fuzz failed; see $out/*.log"; exit $status; }

found=0
declare -A command=([compile]="${compile_cmd[*]}" [run]="${run_cmd[*]}")
for name in compile run; do
    dir=$out/$name/default
    echo "fuzz $name: $(grep -E '^execs_done' "$dir/fuzzer_stats" | tr -s ' ')," \
        "$(grep -E '^corpus_count' "$dir/fuzzer_stats" | tr -s ' ')"
    for kind in crashes hangs; do
        n=$(find "$dir/$kind" -name 'id:*' | wc -l)
        [ "$n" -eq 0 ] || echo "fuzz $name: $n $kind in $dir/$kind; reproduce one with" \
            "${command[$name]} FILE"
        found=$((found + n))
    done
done
[ $found -eq 0 ]
