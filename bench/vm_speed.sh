#!/usr/bin/env bash
# Measures the runner on a compute-bound program: compiles vm_loop.c for
# TARGET (default vm; kq32 or x64 measure the KQ-32 simulator or the x86-64
# executor instead), runs it five times with --stats and reports the best run:
# its time, and the speed in instructions (of the VM, or of the CPU for a
# native target) per second. Targets differ in how many instructions the same
# program takes, so compare them by time. A benchmark, not a test.
#   [TARGET=...] vm_speed.sh [VOZAZ [ZPXRUN]]   (defaults: the binaries of build/)
# Build with -DCMAKE_BUILD_TYPE=Release (as `make` does) for figures worth comparing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vozaz=${1:-$here/../build/vozaz}
zpxrun=${2:-$here/../build/tools/zpxrun/zpxrun}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

target=${TARGET:-vm}
"$vozaz" --no-libc -t "$target" -o "$tmp/vm_loop.zpx" "$here/vm_loop.c" 2>/dev/null
best=0 best_seconds=
for i in 1 2 3 4 5; do
    "$zpxrun" --stats "$tmp/vm_loop.zpx" >"$tmp/out" 2>"$tmp/stats"
    # "zpxrun: N steps in T s (R per second)"
    read -r count seconds rate < <(sed -E 's/^zpxrun: ([0-9]+) steps in ([0-9.]+) s \(([0-9]+) per second\)$/\1 \2 \3/' "$tmp/stats")
    if [ "$rate" -gt "$best" ]; then best=$rate best_seconds=$seconds; fi
done
cat "$tmp/out"
echo "$count $target instructions; best of 5: $best_seconds s, $((best / 1000000)) million instructions per second"
