#!/usr/bin/env python3
"""Best wall time of commands run in turn, in milliseconds.

Usage: timing.py RUNS COMMAND... [-- COMMAND...]...

Each round runs every command once (A, B, A, B, ...), so that a change of
machine load hits all alike; prints the best time of each command, one line
each. Starting a process from Python costs about half what it costs from
bash, which matters for a run of a few milliseconds. Stops on a failed run.
"""
import subprocess
import sys
import time


def main():
    runs = int(sys.argv[1])
    commands = [[]]
    for arg in sys.argv[2:]:
        if arg == "--":
            commands.append([])
        else:
            commands[-1].append(arg)
    best = [float("inf")] * len(commands)
    for _ in range(runs):
        for i, command in enumerate(commands):
            start = time.perf_counter()
            status = subprocess.run(command, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL).returncode
            elapsed = time.perf_counter() - start
            if status != 0:
                sys.exit("failed (exit %d): %s" % (status, " ".join(command)))
            best[i] = min(best[i], elapsed)
    for b in best:
        print("%.2f" % (b * 1000))


main()
