#!/usr/bin/env python3
"""Differential testing: random programs (gen.py) built by host gcc and by
vozaz for every target that zpxrun runs; stdout and exit status must agree.

    diff.py [options] SEED|FIRST-LAST ...     the given seeds
    diff.py [options] --random N              N seeds from a random start

Options:
    --vozaz PATH     the compiler (default: build/vozaz)
    --zpxrun PATH    the runner (default: build/tools/zpxrun/zpxrun)
    --targets LIST   comma-separated targets (default: every target whose back
                     end exists and whose programs zpxrun runs)
    --jobs N         seeds checked at once (default 2)
    --work DIR       where programs are written; a mismatching one is kept
                     there with a README saying how to reproduce it
                     (default: diff-work under the system's temporary directory)
    --host-check     build the host reference under AddressSanitizer and
                     UndefinedBehaviorSanitizer too: a report there is a fault
                     of the generator, not of vozaz

The host reference is gcc -fwrapv: natively for x86-64 (8-byte long) and with
host32.h (long as wide as int) for the 4-byte targets.
"""

import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import gen  # noqa: E402

ALL_TARGETS = ('vm', 'x64', 'rv32', 'kq32')
WORD8 = ('x64',)
NOT_YET = "this target's back end is not available yet"
HOST_FLAGS = ['-std=gnu11', '-O0', '-fwrapv', '-w']
SANITIZE = ['-fsanitize=address,undefined', '-fno-sanitize-recover=all']
HOST_TIMEOUT = 20
RUN_TIMEOUT = 60
MAX_STEPS = '400000000'


def run(cmd, timeout, stdin=subprocess.DEVNULL):
    """(status, stdout bytes, stderr text); status None on a timeout."""
    try:
        p = subprocess.run(cmd, stdin=stdin, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, b'', 'timed out after %d s' % timeout
    return p.returncode, p.stdout, p.stderr.decode('utf-8', 'replace')


def usable_targets(vozaz, zpxrun, work):
    """The targets that the compiler builds and the runner runs, with a note
    for each one left out."""
    probe = os.path.join(work, 'probe.c')
    with open(probe, 'w') as f:
        f.write('int main(void) { return 7; }\n')
    found, notes = [], []
    for t in ALL_TARGETS:
        out = os.path.join(work, 'probe.%s.zpx' % t)
        status, _, err = run([vozaz, '-t', t, '--no-libc', '-o', out, probe], 60)
        if status != 0:
            if NOT_YET not in err:
                notes.append('%s: the probe does not compile: %s' % (t, err.strip()))
            continue
        status, _, err = run([zpxrun, out], 60)
        if status != 7:
            notes.append('%s: zpxrun does not run it: %s' % (t, err.strip()))
            continue
        found.append(t)
    return found, notes


def host_reference(prog, exe, word8, check):
    """Builds and runs the host reference; (status, stdout) or an error text."""
    cmd = ['gcc'] + HOST_FLAGS + (SANITIZE if check else [])
    if not word8:
        cmd += ['-include', os.path.join(HERE, 'host32.h')]
    cmd += ['-o', exe, prog]
    status, _, err = run(cmd, 120)
    if status != 0:
        return 'gcc does not compile it:\n' + err
    status, out, err = run([exe], HOST_TIMEOUT)
    if status is None or status < 0 or err:
        return 'the host reference fails (status %s):\n%s' % (status, err[:2000])
    return status, out


def reproduce_lines(seed, t, prog, opts):
    zpx = prog[:-2] + '.%s.zpx' % t
    expected = os.path.join(os.path.dirname(prog), 'expected%s.out' % ('64' if t in WORD8 else '32'))
    return ('  reproduce: %s -t %s -o %s %s && %s %s; echo "status $?"\n'
            '  expected output: %s\n'
            '  the whole check again: %s %s --vozaz %s --zpxrun %s --targets %s %d\n'
            '  the program again: %s %s %d'
            % (opts.vozaz, t, zpx, prog, opts.zpxrun, zpx, expected,
               sys.executable, os.path.abspath(__file__), opts.vozaz, opts.zpxrun, t, seed,
               sys.executable, os.path.join(HERE, 'gen.py'), seed))


def compare(t, prog, ref, opts):
    """Why target t disagrees with the host's (status, stdout), or None."""
    d = os.path.dirname(prog)
    zpx = prog[:-2] + '.%s.zpx' % t
    status, _, err = run([opts.vozaz, '-t', t, '-o', zpx, prog], 60)
    if status != 0:
        return 'vozaz fails (status %s):\n%s' % (status, err[-2000:])
    status, out, err = run([opts.zpxrun, '--max-steps', MAX_STEPS, zpx], RUN_TIMEOUT)
    if status == ref[0] and out == ref[1]:
        return None
    why = 'exit status %s, expected %s' % (status, ref[0])
    if out != ref[1]:
        why += '; stdout differs (first difference in line %d)' % first_diff(out, ref[1])
    if err:
        why += '\n' + err.strip()[:2000]
    with open(os.path.join(d, 'prog.%s.out' % t), 'wb') as f:
        f.write(out)
    return why


def check_seed(seed, opts):
    """Returns a list of failure texts (empty when every target agrees)."""
    d = os.path.join(opts.work, 'seed-%d' % seed)
    os.makedirs(d, exist_ok=True)
    prog = os.path.join(d, 'prog.c')
    try:
        text = gen.Gen(seed).program()
    except Exception as e:  # a fault of the generator: say so and go on
        return ['seed %d: the generator failed: %r' % (seed, e)]
    with open(prog, 'w') as f:
        f.write(text)
    refs, failures = {}, []
    for word8 in sorted({t in WORD8 for t in opts.targets}):
        exe = os.path.join(d, 'host64' if word8 else 'host32')
        ref = host_reference(prog, exe, word8, opts.host_check)
        if isinstance(ref, str):
            failures.append('seed %d [host %s]: %s' % (seed, '64' if word8 else '32', ref))
        refs[word8] = ref
    for t in opts.targets:
        ref = refs[t in WORD8]
        why = None if isinstance(ref, str) else compare(t, prog, ref, opts)
        if why:
            failures.append('seed %d [%s]: %s\n%s' % (seed, t, why, reproduce_lines(seed, t, prog, opts)))
    if failures:
        for word8, ref in refs.items():
            if not isinstance(ref, str):
                with open(os.path.join(d, 'expected%s.out' % ('64' if word8 else '32')), 'wb') as f:
                    f.write(ref[1])
        with open(os.path.join(d, 'README'), 'w') as f:
            f.write('\n'.join(failures) + '\n')
    else:
        shutil.rmtree(d, ignore_errors=True)
    return failures


def first_diff(a, b):
    la, lb = a.split(b'\n'), b.split(b'\n')
    for i, (x, y) in enumerate(zip(la, lb)):
        if x != y:
            return i + 1
    return min(len(la), len(lb)) + 1


def parse_seeds(words):
    seeds = []
    for w in words:
        try:
            if '-' in w:
                first, last = w.split('-', 1)
                seeds.extend(range(int(first), int(last) + 1))
            else:
                seeds.append(int(w))
        except ValueError:
            raise SystemExit('diff.py: not a seed or a range of seeds: %s' % w)
    return seeds


class Options:
    pass


def parse_args(argv):
    o = Options()
    o.vozaz = os.path.join(ROOT, 'build', 'vozaz')
    o.zpxrun = os.path.join(ROOT, 'build', 'tools', 'zpxrun', 'zpxrun')
    o.targets = None
    o.jobs = 2
    o.work = os.path.join(tempfile.gettempdir(), 'diff-work')
    o.host_check = False
    o.random = None
    words = []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in ('--vozaz', '--zpxrun', '--targets', '--jobs', '--work', '--random'):
            if i + 1 >= len(argv):
                raise SystemExit('diff.py: %s needs a value' % a)
            v = argv[i + 1]
            i += 2
            if a == '--targets':
                o.targets = [t for t in v.split(',') if t]
            elif a in ('--jobs', '--random'):
                setattr(o, a[2:], int(v))
            else:
                setattr(o, a[2:], os.path.abspath(v))
            continue
        if a == '--host-check':
            o.host_check = True
        elif a in ('-h', '--help'):
            sys.stdout.write(__doc__)
            raise SystemExit(0)
        elif a.startswith('-') and not a[1:2].isdigit():
            raise SystemExit('diff.py: unknown option %s' % a)
        else:
            words.append(a)
        i += 1
    if o.random is not None:
        start = random.SystemRandom().randrange(1, 2**31)
        o.seeds = list(range(start, start + o.random))
    else:
        o.seeds = parse_seeds(words)
    if not o.seeds:
        raise SystemExit('diff.py: no seeds given (diff.py -h)')
    return o


def main(argv):
    o = parse_args(argv)
    os.makedirs(o.work, exist_ok=True)
    found, notes = usable_targets(o.vozaz, o.zpxrun, o.work)
    if o.targets is None:
        o.targets = found
        for n in notes:
            print('diff: left out ' + n)
    if not o.targets:
        print('diff: no target to test')
        return 1
    start = time.time()
    print('diff: seeds %d..%d on %s' % (o.seeds[0], o.seeds[-1], ', '.join(o.targets)), flush=True)
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=o.jobs) as pool:
        for seed, failures in zip(o.seeds, pool.map(lambda s: check_seed(s, o), o.seeds)):
            if failures:
                failed += 1
                for f in failures:
                    print('FAIL ' + f, flush=True)
                print('  kept in %s' % os.path.join(o.work, 'seed-%d' % seed), flush=True)
            else:
                passed += 1
    print('diff: %.1f s' % (time.time() - start))
    print('diff: %d passed, %d failed' % (passed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
