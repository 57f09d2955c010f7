#!/usr/bin/env python3
"""Writes a large C program that is valid both as OMU C and as ordinary C.

Usage: gen_program.py [LINES]       (default 50000; the program goes to stdout)
       gen_program.py --bytes N    (as many units as fit in N bytes)

Each unit mixes what a real program has: a struct with an array and a
self-pointer, initialized and zero-filled globals, a function with loops, a
switch, pointer walks, member access and calls to the previous unit. main
calls the last unit, so a whole-program compiler keeps everything.
"""
import sys

UNIT = """\
struct rec{i} {{
    int key;
    char tag;
    long weight;
    int slots[8];
    struct rec{i} *next;
}};

int table{i}[32] = {{ {i}, 1, 2, 3, 5, 8, 13, 21 }};
long total{i};
static int hits{i} = {i} % 7;

int mix{i}(int x, int *p, int n) {{
    struct rec{i} r;
    struct rec{i} *q = &r;
    int s = 0;
    int k;
    r.key = x;
    r.tag = 'a' + (x & 15);
    r.next = q;
    for (k = 0; k < 8; k++) {{
        r.slots[k] = table{i}[k] * x + p[k % n];
        s += q->next->slots[k] ^ (k << 2);
    }}
    switch (s & 7) {{
    case 0: s += 3; break;
    case 1: s -= 1; break;
    case 2:
    case 3: s = s * 2 + 1; break;
    default: s = s / 3;
    }}
    while (s > 100000 || s < -100000)
        s = s / 2;
    hits{i} = hits{i} + (s > 0 ? 1 : -1);
    total{i} += s;
    return s + {prev}(x - 1, p, n);
}}

"""

def main():
    args = sys.argv[1:]
    max_bytes = int(args[1]) if args[:1] == ["--bytes"] else None
    lines = int(args[0]) if args and max_bytes is None else 50000
    head = "int mix0(int x, int *p, int n) { return x + p[0] + n; }\n\n"
    tail = ("int main() {\n"
            "    int args[4] = { 1, 2, 3, 4 };\n"
            "    return mix%d(7, args, 4) & 127;\n"
            "}\n")
    per_unit = UNIT.count("\n")
    units = max(1, (lines - 12) // per_unit)
    out = [head]
    size = len(head)
    i = 1
    while True:
        if max_bytes is None and i > units:
            break
        unit = UNIT.format(i=i, prev="mix%d" % (i - 1))
        if max_bytes is not None and i > 1 and size + len(unit) + len(tail % i) > max_bytes:
            break
        out.append(unit)
        size += len(unit)
        i += 1
    out.append(tail % (i - 1))
    sys.stdout.write("".join(out))

main()
