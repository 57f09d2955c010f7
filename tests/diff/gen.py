#!/usr/bin/env python3
"""Random OMU C programs for differential testing.

    gen.py SEED            prints the program for SEED on standard output

The same seed always gives the same program. A program uses what the dialect
has (char, int and long arithmetic that wraps, arrays, structs, pointers,
function pointers, loops, switch, goto, calls and bounded recursion), prints
what it computes with printf and returns a checksum as its exit status, so that
host gcc and vozaz can be compared on stdout and status alone.

Every program is meant to be a valid C program whose output is fixed by the
language, built with gcc -fwrapv, so that the host's output is the truth:

- No undefined behaviour: signed arithmetic wraps (-fwrapv); a divisor is never
  0 nor -1; a shift count is masked into range; every index is masked into its
  array, every pointer keeps a known number of valid elements after it (its
  "span") and is only ever aimed at objects that outlive it; every variable is
  initialized where it is declared; recursion is bounded by a depth argument.
- No dependence on evaluation order. Functions are "pure" (they read globals and
  pointers but write only their own locals, and print nothing) or "effectful";
  an effectful call is a statement of its own (`f(...);` or `v = f(...);` with
  a plain variable v), while pure calls may appear anywhere. Side effects inside
  an expression (x++, (x = 3), ...) are only put on private locals (whose
  address is never taken) that occur exactly once in the whole statement.
- Nothing that the dialect reads differently from C: no short (4 bytes here),
  no unsigned, no _Bool, no constants beyond int, sizeof always cast to int,
  printf only with %d %i %x %X %u %c %s and widths (no '+' or ' ' flags, no
  precision on numbers, no length modifiers: the library skips them).

Word size: long is 8 bytes on x86-64 and 4 on the other targets. Programs use
long freely and print it as two ints; the driver compiles the host reference
twice, natively for x86-64 and with long defined as int for the 4-byte targets
(host32.h), since the machines we test on cannot run -m32 binaries. Pointers
stay 8 bytes on the host, so a program never shows a pointer's size or value,
nor the size of a struct holding one (structs here hold no pointers).
"""

import random
import sys

INT_MIN = -2**31
INT_MAX = 2**31 - 1
SCALARS = ('char', 'int', 'long')


# ---------------------------------------------------------------- types

class Array:
    def __init__(self, elem, n, dim=None):
        self.elem, self.n = elem, n
        self.dim = dim      # the size as written, when it is a constant expression


class Struct:
    def __init__(self, name, fields):
        self.name, self.fields = name, fields   # fields: [(name, type)]


class Ptr:
    """A pointer to elem with `span` valid elements from where it points and
    `back` more before it (p[-back] .. p[span - 1] may be used)."""
    def __init__(self, elem, span, back=0):
        self.elem, self.span, self.back = elem, span, back


class Func:
    def __init__(self, name, ret, params, pure, recursive):
        self.name, self.ret, self.params = name, ret, params
        self.pure, self.recursive = pure, recursive
        self.cost = 1


class Var:
    def __init__(self, name, ty, depth, private=False, readonly=False, is_global=False):
        self.name, self.ty, self.depth = name, ty, depth
        self.private = private      # address never taken: may carry an inline side effect
        self.readonly = readonly    # loop counters: read in the body, written by the loop only
        self.is_global = is_global
        self.string = False         # a char array holding a string: read only, printed with %s
        self.breakable = True       # a loop counter of a loop that break and continue leave


def is_scalar(ty):
    return isinstance(ty, str)


def type_name(ty):
    if is_scalar(ty):
        return ty
    if isinstance(ty, Struct):
        return 'struct ' + ty.name
    if isinstance(ty, Ptr):
        return type_name(ty.elem) + ' *'
    raise ValueError(ty)


def declare(ty, name):
    """C declaration text of `name` with type ty."""
    dims = ''
    while isinstance(ty, Array):
        dims += '[%s]' % (ty.dim or ty.n)
        ty = ty.elem
    if isinstance(ty, Ptr):
        return '%s *%s%s' % (type_name(ty.elem), name, dims)
    return '%s %s%s' % (type_name(ty), name, dims)


def size_of(ty):
    """Bytes of ty with 8-byte longs: enough to estimate what copying costs."""
    if is_scalar(ty):
        return {'char': 1, 'int': 4, 'long': 8}[ty]
    if isinstance(ty, Array):
        return ty.n * size_of(ty.elem)
    if isinstance(ty, Struct):
        return sum(size_of(f) for _, f in ty.fields)
    return 8


def wrap(v, bits=32):
    """v as a signed number of that many bits."""
    m = 1 << bits
    v &= m - 1
    return v - m if v >> (bits - 1) else v


def overflows(n):
    """Whether an int constant expression wraps somewhere (by C's rules,
    evaluated again without wrapping)."""
    def exact(n):
        k = n.kind
        if k == 'num':
            return n.value
        if k == 'sizeof':
            return {'int': 4, 'char': 1, 'int[5]': 20, 'char[3]': 3}[n.value]
        if k == 'cast':
            return wrap(exact(n.a), 8)
        if k == 'un':
            v = exact(n.a)
            return {'-': -v, '~': ~v, '!': int(v == 0)}[n.op]
        if k == 'tern':
            return exact(n.b) if exact(n.a) else exact(n.c)
        a, b = exact(n.a), exact(n.b)
        return {'+': lambda: a + b, '-': lambda: a - b, '*': lambda: a * b,
                '&': lambda: a & b, '|': lambda: a | b, '^': lambda: a ^ b,
                '<<': lambda: a << b, '>>': lambda: a >> b,
                '/': lambda: c_div(a, b), '%': lambda: a - b * c_div(a, b),
                '<': lambda: int(a < b), '<=': lambda: int(a <= b),
                '==': lambda: int(a == b), '!=': lambda: int(a != b),
                '&&': lambda: int(bool(a) and bool(b)), '||': lambda: int(bool(a) or bool(b))}[n.op]()
    try:
        for node in walk(n):
            if node.kind in ('bin', 'un') and exact(node) != wrap(exact(node)):
                return True
        return False
    except ZeroDivisionError:
        return True


def c_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def same_type(a, b):
    if is_scalar(a) or is_scalar(b):
        return a == b
    if isinstance(a, Struct) or isinstance(b, Struct):
        return a is b
    if isinstance(a, Array) and isinstance(b, Array):
        return a.n == b.n and same_type(a.elem, b.elem)
    return False


def arith(a, b):
    """Type of a binary arithmetic result (char and int promote to int)."""
    return 'long' if 'long' in (a, b) else 'int'


def promote(a):
    return 'long' if a == 'long' else 'int'


# ---------------------------------------------------------------- expressions
#
# An expression is a tree of Node; show() prints it with the parentheses that
# C's precedence needs (plus a few extra ones), so the compiler's parser is
# exercised as well as its code generation.

PREC = {'primary': 16, 'postfix': 15, 'unary': 14,
        '*': 13, '/': 13, '%': 13, '+': 12, '-': 12, '<<': 11, '>>': 11,
        '<': 10, '<=': 10, '>': 10, '>=': 10, '==': 9, '!=': 9,
        '&': 8, '^': 7, '|': 6, '&&': 5, '||': 4, '?:': 3, '=': 2, ',': 1}


class Node:
    __slots__ = ('kind', 'ty', 'a', 'b', 'c', 'op', 'var', 'value', 'paren')

    def __init__(self, kind, ty, a=None, b=None, c=None, op=None, var=None, value=None):
        self.kind, self.ty, self.a, self.b, self.c = kind, ty, a, b, c
        self.op, self.var, self.value, self.paren = op, var, value, False


def num(v):
    return Node('num', 'int', value=v)


def var_node(v):
    return Node('var', v.ty, var=v)


def binop(op, l, r):
    if op in ('<', '<=', '>', '>=', '==', '!=', '&&', '||'):
        ty = 'int'
    elif op in ('<<', '>>'):
        ty = promote(l.ty)
    else:
        ty = arith(l.ty, r.ty)
    return Node('bin', ty, l, r, op=op)


def show(n):
    """(text, precedence) of a node."""
    text, prec = show_bare(n)
    if n.paren and prec < 16:
        return '(' + text + ')', 16
    return text, prec


def sub(n, need):
    text, prec = show(n)
    return ('(' + text + ')') if prec < need else text


def show_bare(n):
    k = n.kind
    if k == 'num':
        if n.value == INT_MIN:
            return '(-2147483647 - 1)', 16
        digits = {'hex': '0x%x', 'HEX': '0X%X', 'oct': '0%o'}.get(n.op, '%d') % abs(n.value)
        if n.value < 0:
            return '-' + digits, 14
        return digits, 16
    if k == 'char':
        return n.value, 16
    if k == 'var':
        return n.var.name, 16
    if k == 'raw':
        return n.value, 16
    if k == 'index':
        return sub(n.a, 15) + '[' + show(n.b)[0] + ']', 15
    if k == 'member':
        return sub(n.a, 15) + ('->' if n.op else '.') + n.value, 15
    if k == 'call':
        callee = n.value if isinstance(n.value, str) else sub(n.value, 15)
        return callee + '(' + ', '.join(sub(x, 2) for x in n.a) + ')', 15
    if k == 'post':
        return sub(n.a, 15) + n.op, 15
    if k == 'pre':
        return n.op + sub(n.a, 14), 14
    if k in ('un', 'deref', 'addr'):
        op = {'deref': '*', 'addr': '&'}.get(k, n.op)
        inner = sub(n.a, 14)
        if inner[0] in '-+&*' and inner[0] == op[0]:
            inner = ' ' + inner
        return op + inner, 14
    if k == 'cast':
        return '(' + type_name(n.ty) + ')' + sub(n.a, 14), 14
    if k == 'sizeof':
        return '(int)sizeof(' + n.value + ')', 14
    if k == 'bin':
        p = PREC[n.op]
        return sub(n.a, p) + ' ' + n.op + ' ' + sub(n.b, p + 1), p
    if k == 'tern':
        return sub(n.a, 4) + ' ? ' + sub(n.b, 1) + ' : ' + sub(n.c, 3), 3
    if k == 'assign':
        return sub(n.a, 14) + ' ' + n.op + ' ' + sub(n.b, 2), 2
    if k == 'comma':
        return sub(n.a, 1) + ', ' + sub(n.b, 2), 1
    raise ValueError(k)


def text(n):
    return show(n)[0]


def walk(n):
    """Every node of a tree, a node shared by two parents visited twice."""
    if n is None:
        return
    yield n
    if n.kind == 'call':
        if not isinstance(n.value, str):
            yield from walk(n.value)
        for x in n.a:
            yield from walk(x)
        return
    for child in (n.a, n.b, n.c):
        if isinstance(child, Node):
            yield from walk(child)


# ---------------------------------------------------------------- the generator

class Ctx:
    """Where code is being generated: one function, its scopes and loops."""
    def __init__(self, func, budget):
        self.func = func
        self.scopes = [[]]
        self.depth = 1              # 0: parameters, 1: the function's block
        self.loops = []             # the counter variables of enclosing loops
        self.in_switch = 0
        self.mult = 1               # how often the current statement runs per call
        self.cost = 0
        self.budget = budget
        self.self_calls = 0
        self.label = None           # the label a goto may jump to, inside a goto block
        self.hidden = ()            # a name being redeclared: its initializer must not read it
        self.no_self = False        # in the base case of a recursive function
        self.no_decl = False        # right under a case label, where C takes no declaration


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.seed = seed
        self.counter = 0
        self.structs = []
        self.globals = []
        self.funcs = []
        self.out = []
        self.enum_names = []
        self.indent = 0

    # -- small helpers

    def chance(self, p):
        return self.r.random() < p

    def pick(self, seq):
        return self.r.choice(seq)

    def fresh(self, prefix):
        self.counter += 1
        return '%s%d' % (prefix, self.counter)

    def emit(self, line):
        self.out.append('    ' * self.indent + line)

    def constant(self, ty='int'):
        r = self.r.random()
        if r < 0.45:
            v = self.r.randint(-9, 20)
        elif r < 0.7:
            v = self.r.randint(-300, 300)
        elif r < 0.85:
            # edges of the immediate fields of the native targets too
            v = self.pick([0, 1, -1, 2, 7, 8, 15, 16, 31, 32, 127, -128, 128, 255, 256,
                           65535, 65536, 32767, -32768, 32768, -32769, 1000000, INT_MAX, INT_MIN,
                           INT_MAX - 1, INT_MIN + 1, 0x7f7f7f7f, 0x12345678, -0x12345678,
                           2047, 2048, -2048, -2049, 4095, 4096, 0xfffff, 0x100000, 0x7ffff800,
                           0x800, 0xfff, -0x801, 0x10000, 0xffff0000 - 2**32, 0x1000000,
                           -4096, -4097, 8191, 8192, 0x7ffff, -0x80000])
        else:
            v = self.r.randint(INT_MIN, INT_MAX)
        if ty == 'char':
            v = (v + 128) % 256 - 128
        node = num(v)
        if v != 0:
            node.op = self.pick([None] * 6 + ['hex', 'HEX', 'oct'])
        return node

    # -- constant expressions (array sizes, case labels, enumerators,
    #    global initializers), with the value C gives them: int arithmetic
    #    that wraps at 32 bits

    def const_expr(self, d):
        """(node, value) of an int constant expression."""
        r = self.r.random()
        if d <= 0 or r < 0.2:
            if self.chance(0.15):
                t, size = self.pick([('int', 4), ('char', 1), ('int[5]', 20), ('char[3]', 3)])
                return Node('sizeof', 'int', value=t), size
            n = self.constant()
            return n, n.value
        if r < 0.35:
            op = self.pick(['-', '~', '!'])
            a, v = self.const_expr(d - 1)
            value = {'-': wrap(-v), '~': ~v, '!': int(v == 0)}[op]
            return Node('un', 'int', a, op=op), value
        if r < 0.42:
            a, v = self.const_expr(d - 1)
            return Node('cast', 'char', a), wrap(v, 8)
        if r < 0.5:
            c, cv = self.const_expr(d - 1)
            a, av = self.const_expr(d - 1)
            b, bv = self.const_expr(d - 1)
            return Node('tern', 'int', c, a, b), av if cv else bv
        op = self.pick(['+', '-', '*', '&', '|', '^', '<<', '>>', '/', '%', '<', '<=', '==', '!=', '&&', '||'])
        a, av = self.const_expr(d - 1)
        if op in ('<<', '>>'):
            count = self.r.randrange(32)
            b, bv = num(count), count
        else:
            b, bv = self.const_expr(d - 1)
            if op in ('/', '%') and bv in (0, -1):
                b = num(self.pick([3, -7, 16]))
                bv = b.value
        value = {
            '+': lambda: wrap(av + bv), '-': lambda: wrap(av - bv), '*': lambda: wrap(av * bv),
            '&': lambda: av & bv, '|': lambda: av | bv, '^': lambda: av ^ bv,
            '<<': lambda: wrap(av << bv), '>>': lambda: av >> bv,
            '/': lambda: wrap(c_div(av, bv)), '%': lambda: av - bv * c_div(av, bv),
            '<': lambda: int(av < bv), '<=': lambda: int(av <= bv),
            '==': lambda: int(av == bv), '!=': lambda: int(av != bv),
            '&&': lambda: int(bool(av) and bool(bv)), '||': lambda: int(bool(av) or bool(bv)),
        }[op]()
        return binop(op, a, b), value

    def const_size(self):
        """An array size written as a constant expression: 1 to 8. gcc takes a
        size whose computation overflows for a variable one: none of those."""
        for _ in range(20):
            e, v = self.const_expr(2)
            if not overflows(e):
                return binop('+', binop('&', e, num(7)), num(1)), (v & 7) + 1
        n = self.r.randint(1, 8)
        return num(n), n

    # -- variables in scope

    def visible(self, ctx):
        seen, result = set(ctx.hidden), []
        for scope in reversed(ctx.scopes):
            for v in reversed(scope):
                if v.name not in seen:
                    seen.add(v.name)
                    result.append(v)
        for v in self.globals:
            if v.name not in seen:
                result.append(v)
        return result

    def add_local(self, ctx, v):
        ctx.scopes[-1].append(v)

    # -- leaf and lvalue forms

    def safe_index(self, ctx, n, d):
        """An index expression in [0, n)."""
        r = self.r.random()
        for counter in reversed(ctx.loops):
            if counter.bound <= n and r < 0.35:
                return var_node(counter)
        if r < 0.25 or d <= 0:
            return num(self.r.randrange(n))
        e = self.int_expr(ctx, d - 1)
        if n & (n - 1) == 0:
            return binop('&', e, num(n - 1))
        # ((e % n) + n) % n: in range for every e, negative ones included
        inner = binop('%', e, num(n))
        return binop('%', binop('+', inner, num(n)), num(n))

    def element(self, ctx, base, ty, d):
        """base[i] for an array-typed or pointer-typed node."""
        if isinstance(ty, Ptr) and ty.back:
            # p[i - back]: negative indices, which a 64-bit target must widen with their sign
            i = binop('-', self.safe_index(ctx, ty.span + ty.back, d), num(ty.back))
            return Node('index', ty.elem, base, i)
        n = ty.n if isinstance(ty, Array) else ty.span
        return Node('index', ty.elem, base, self.safe_index(ctx, n, d))

    def objects(self, ctx, want_write):
        """Variables whose parts may be read (or written, when want_write)."""
        result = []
        for v in self.visible(ctx):
            if want_write:
                if v.readonly or v.string:
                    continue
                if ctx.func.pure and (v.is_global or v.depth < 0):
                    continue
                if ctx.func.pure and isinstance(v.ty, Ptr):
                    # A pure function writes no memory it was pointed at, but
                    # may still move its own pointers.
                    pass
            result.append(v)
        return result

    def scalar_place(self, ctx, d, want_write, ty=None):
        """An lvalue node of scalar type (ty, or any scalar) built from a
        visible variable: x, a[i], s.f, s.a[i], p[i], *p, p->f ..."""
        cands = self.objects(ctx, want_write)
        self.r.shuffle(cands)
        for v in cands[:12]:
            node = self.descend(ctx, var_node(v), v.ty, d, want_write, ty)
            if node is not None:
                return node
        return None

    def descend(self, ctx, node, ty, d, want_write, want_ty):
        if is_scalar(ty):
            if want_ty is None or want_ty == ty:
                return node
            return None
        if isinstance(ty, Array):
            return self.descend(ctx, self.element(ctx, node, ty, d), ty.elem, d, want_write, want_ty)
        if isinstance(ty, Struct):
            name, fty = self.pick(ty.fields)
            return self.descend(ctx, Node('member', fty, node, value=name), fty, d, want_write, want_ty)
        if isinstance(ty, Ptr):
            if want_write and ctx.func.pure:
                return None
            if isinstance(ty.elem, Struct):
                name, fty = self.pick(ty.elem.fields)
                if (ty.span > 1 or ty.back) and self.chance(0.5):
                    base = Node('member', fty, self.element(ctx, node, ty, d), value=name)
                else:
                    base = Node('member', fty, node, value=name, op='->')
                return self.descend(ctx, base, fty, d, want_write, want_ty)
            if (ty.span > 1 or ty.back) and self.chance(0.6):
                target = self.element(ctx, node, ty, d)
            else:
                target = Node('deref', ty.elem, node)
            return self.descend(ctx, target, ty.elem, d, want_write, want_ty)
        return None

    # -- pointers

    def pointer_expr(self, ctx, elem, span, d, back=0):
        """A pointer to elem with at least span valid elements (and back
        before it), pointing at an object that lives at least as long as the
        current scope."""
        forms = []
        for v in self.visible(ctx):
            self.pointer_forms(ctx, var_node(v), v.ty, v, elem, span, back, d, forms)
        if not forms:
            return None
        if self.chance(0.1):
            return Node('tern', Ptr(elem, span, back), self.cond_expr(ctx, 1),
                        self.pick(forms)(), self.pick(forms)())
        return self.pick(forms)()

    def pointer_forms(self, ctx, node, ty, v, elem, span, back, d, forms):
        if v.string:
            return
        single = span == 1 and back == 0
        if elem == 'char' and back == 0 and not v.private and not v.readonly:
            # the bytes of an int or a long (its first four on every target)
            if ty in ('int', 'long') and span <= 4:
                forms.append(lambda: Node('cast', Ptr('char', 4), Node('addr', Ptr(ty, 1), node)))
            elif isinstance(ty, Array) and ty.elem in ('int', 'long') and span <= 4 * ty.n:
                forms.append(lambda: Node('cast', Ptr('char', 4 * ty.n), node))
        if is_scalar(ty):
            if ty == elem and single and not v.private and not v.readonly:
                forms.append(lambda: Node('addr', Ptr(elem, 1), node))
            return
        if isinstance(ty, Ptr):
            if same_type(ty.elem, elem) and ty.span >= span and ty.back >= back:
                # p + k for k from -(ty.back - back) to ty.span - span
                lo, hi = ty.back - back, ty.span - span
                def moved(node=node, lo=lo, hi=hi):
                    if (lo == 0 and hi == 0) or self.chance(0.4):
                        return node
                    k = self.safe_index(ctx, lo + hi + 1, d - 1)
                    if lo:
                        k = binop('-', k, num(lo))
                    return binop_ptr(node, k, elem, span, back)
                forms.append(moved)
            return
        if isinstance(ty, Array):
            if same_type(ty.elem, elem) and ty.n >= span + back:
                def make(node=node, extra=ty.n - span - back):
                    if (extra == 0 and back == 0) or (back == 0 and self.chance(0.3)):
                        return node
                    i = self.safe_index(ctx, extra + 1, d - 1)
                    if back:
                        i = binop('+', i, num(back)) if self.chance(0.7) else binop('+', num(back), i)
                    if self.chance(0.5):
                        return Node('addr', Ptr(elem, span, back), Node('index', elem, node, i))
                    return binop_ptr(node, i, elem, span, back)
                forms.append(make)
            elif isinstance(ty.elem, (Struct, Array)):
                self.pointer_forms(ctx, self.element(ctx, node, ty, d - 1), ty.elem, v, elem, span, back, d, forms)
            return
        if isinstance(ty, Struct):
            if same_type(ty, elem) and single and not v.private:
                forms.append(lambda: Node('addr', Ptr(elem, 1), node))
            for name, fty in ty.fields:
                if not is_scalar(fty) or (fty == elem and single):
                    self.pointer_forms(ctx, Node('member', fty, node, value=name), fty, v, elem, span, back, d, forms)

    # -- integer expressions

    def int_leaf(self, ctx, d):
        r = self.r.random()
        if r < 0.25:
            return self.constant()
        if r < 0.3:
            return Node('char', 'int', value=self.pick(["'a'", "'Z'", "'0'", "' '", "'\\n'", "'\\t'", "'\\0'", "'\\\\'", "'~'",
                                                        "'\\101'", "'\\x7f'", "'\\377'", "'\\xff'", "'\\''", "'\"'"]))
        if r < 0.31:
            lit = self.string_literal(12)
            length = len(lit) - 2 + 1
            return Node('index', 'char', Node('raw', None, value=lit), self.safe_index(ctx, length, d - 1))
        if r < 0.33 and self.enum_names:
            return Node('raw', 'int', value=self.pick(self.enum_names))
        if r < 0.36:
            return self.sizeof_expr(ctx)
        if r < 0.365:
            # sizeof does not evaluate its operand: the ++ never happens
            private = [v for v in self.visible(ctx) if v.private and is_scalar(v.ty) and not v.readonly]
            if private:
                return Node('sizeof', 'int', value=self.pick(private).name + '++')
        if r < 0.38:
            strings = [v for v in self.visible(ctx) if v.string]
            if strings:
                a = var_node(self.pick(strings))
                if self.chance(0.5):
                    return Node('cast', 'int', Node('call', 'long', [a], value='strlen'))
                # only the sign of strcmp is fixed
                b = var_node(self.pick(strings))
                return binop(self.pick(['<', '>', '==']), Node('call', 'int', [a, b], value='strcmp'), num(0))
        node = self.scalar_place(ctx, max(d - 1, 0), False)
        return node if node is not None else self.constant()

    def sizeof_expr(self, ctx):
        opts = ['char', 'int', 'long', 'int[5]', 'char[3]']
        for s in self.structs:
            opts.append('struct ' + s.name)
        for v in self.visible(ctx):
            if not isinstance(v.ty, Ptr):
                opts.append(v.name)
        return Node('sizeof', 'int', value=self.pick(opts))

    def int_expr(self, ctx, d):
        if d <= 0 or self.chance(0.15):
            return self.int_leaf(ctx, d)
        r = self.r.random()
        if r < 0.45:
            return self.arith_expr(ctx, d)
        if r < 0.55:
            op = self.pick(['-', '~', '!', '-'])
            a = self.int_expr(ctx, d - 1)
            return Node('un', 'int' if op == '!' else promote(a.ty), a, op=op)
        if r < 0.62:
            ty = self.pick(SCALARS)
            return Node('cast', ty, self.int_expr(ctx, d - 1))
        if r < 0.70:
            c = self.cond_expr(ctx, d - 1)
            a, b = self.int_expr(ctx, d - 1), self.int_expr(ctx, d - 1)
            return Node('tern', arith(a.ty, b.ty), c, a, b)
        if r < 0.80:
            call = self.pure_call(ctx, d)
            if call is not None:
                return call
        if r < 0.82:
            ty = self.pick(['int', 'long'])
            k = self.r.randint(0, 7)
            args = [num(k)] + [Node('cast', ty, self.int_expr(ctx, d - 1)) for _ in range(k)]
            return Node('call', ty, args, value='vsum' if ty == 'int' else 'vsuml')
        if r < 0.85:
            a, b = self.int_expr(ctx, d - 1), self.int_expr(ctx, d - 1)
            return Node('comma', b.ty, a, b)
        if r < 0.90:
            return self.cond_expr(ctx, d)
        if r < 0.94:
            diff = self.pointer_difference(ctx, d)
            if diff is not None:
                return diff
        if r < 0.97:
            return self.chain(ctx, d)
        return self.int_leaf(ctx, d)

    def chain(self, ctx, d):
        """a + (b * (c - ...)): many operands pending at once, so that a back
        end runs out of registers and must keep values elsewhere."""
        leaves = [self.int_leaf(ctx, 1) if self.chance(0.7) else self.int_expr(ctx, 1)
                  for _ in range(self.r.randint(4, 14))]
        node = leaves.pop()
        for leaf in reversed(leaves):
            op = self.pick(['+', '-', '*', '^', '|', '&', '+', '-'])
            if self.chance(0.5):
                node = binop(op, leaf, node)
            else:
                node = binop(op, node, leaf)
        return node

    def arith_expr(self, ctx, d):
        op = self.pick(['+', '-', '*', '+', '-', '*', '&', '|', '^', '<<', '>>', '/', '%', '/', '%'])
        a = self.int_expr(ctx, d - 1)
        if op in ('<<', '>>'):
            if self.chance(0.4):
                count = num(self.r.randrange(32))
            else:
                mask = num(31) if promote(a.ty) == 'int' or self.chance(0.3) else Node('raw', 'int', value='LBITS')
                count = binop('&', self.int_expr(ctx, d - 1), mask)
            return binop(op, a, count)
        if op in ('/', '%'):
            return binop(op, a, self.divisor(ctx, d - 1))
        b = self.int_expr(ctx, d - 1)
        return binop(op, a, b)

    def divisor(self, ctx, d):
        """Never 0 and never -1, so that neither x / 0 nor INT_MIN / -1 occurs.
        Nor 1 unless written as the constant 1: gcc folds x - a / (y + 1)
        into x + a / ~y even with -fwrapv, which traps for a = INT_MIN when
        y + 1 is 1, and may do the like with any divisor it can negate."""
        r = self.r.random()
        if r < 0.3:
            return num(self.pick([2, 3, 5, 7, 10, 16, 100, -2, -3, -7, 1, 255, 65536, INT_MAX, INT_MIN]))
        e = self.int_expr(ctx, d)
        if r < 0.6:
            return binop('+', binop('&', e, num(self.pick([7, 15, 255, 65535]))), num(2))
        # -1 <= e <= 1 ? k : e   (e is free of side effects here: it occurs
        # twice, so the side-effect pass leaves its variables alone)
        test = binop('&&', binop('>=', e, num(-1)), binop('<=', e, num(1)))
        return Node('tern', promote(e.ty), test, num(self.pick([3, -5, 11])), e)

    def cond_expr(self, ctx, d):
        r = self.r.random()
        a = self.int_expr(ctx, max(d - 1, 0))
        if r < 0.6:
            op = self.pick(['<', '<=', '>', '>=', '==', '!='])
            return binop(op, a, self.int_expr(ctx, max(d - 1, 0)))
        if r < 0.8:
            return binop(self.pick(['&&', '||']), a, self.int_expr(ctx, max(d - 1, 0)))
        if r < 0.9:
            return Node('un', 'int', a, op='!')
        pe = self.pointer_compare(ctx, d)
        return pe if pe is not None else a

    def pointer_compare(self, ctx, d):
        elem = self.pick(['int', 'char', 'long'] + self.structs)
        p = self.pointer_expr(ctx, elem, 1, d - 1)
        q = self.pointer_expr(ctx, elem, 1, d - 1)
        if p is None or q is None:
            return None
        # Only == and !=: < between different objects is undefined, and the
        # objects are laid out differently on each target.
        return binop(self.pick(['==', '!=']), p, q)

    def pointer_difference(self, ctx, d):
        """(int)(&a[i] - &a[j]): both inside one array."""
        arrays = [v for v in self.visible(ctx) if isinstance(v.ty, Array) and is_scalar(v.ty.elem)]
        if not arrays:
            return None
        v = self.pick(arrays)
        i = Node('addr', Ptr(v.ty.elem, 1), Node('index', v.ty.elem, var_node(v), self.safe_index(ctx, v.ty.n, d - 1)))
        j = Node('addr', Ptr(v.ty.elem, 1), Node('index', v.ty.elem, var_node(v), self.safe_index(ctx, v.ty.n, d - 1)))
        diff = Node('bin', 'long', i, j, op='-')
        return Node('cast', 'int', diff)

    # -- calls

    def callable(self, ctx, pure_only):
        me = ctx.func
        result = []
        for f in self.funcs:
            if f is me:
                break
            if pure_only and not f.pure:
                continue
            if f.ret is None and pure_only:
                continue
            if ctx.cost + ctx.mult * f.cost > ctx.budget:
                continue
            result.append(f)
        return result

    def self_call_allowed(self, ctx):
        # Outside loops and at most twice per body, so that depth d costs at
        # most 2^d calls.
        return ctx.func.recursive and ctx.self_calls < 2 and not ctx.loops and not ctx.no_self

    def pure_call(self, ctx, d):
        me = ctx.func
        if me.pure and self.self_call_allowed(ctx) and self.can_call_with(ctx, me) and self.chance(0.5):
            ctx.self_calls += 1
            return self.call_node(ctx, me, d, recursive=True)
        fs = [f for f in self.callable(ctx, True) if f.ret is not None and self.can_call_with(ctx, f)]
        if not fs:
            return None
        f = self.pick(fs)
        tables = [t for t in self.fptr_tables if f in t[1]]
        if tables and self.chance(0.3):
            # ft[i](...): any function of the table may be the one called
            name, table = self.pick(tables)
            ctx.cost += ctx.mult * max(g.cost for g in table)
            i = self.safe_index(ctx, len(table), d - 1)
            node = self.call_node(ctx, f, d, recursive=False)
            node.value = Node('index', None, Node('raw', None, value=name), i)
            return node
        ctx.cost += ctx.mult * f.cost
        return self.call_node(ctx, f, d, recursive=False)

    def call_node(self, ctx, f, d, recursive):
        args = []
        for i, (pname, pty) in enumerate(f.params):
            if i == 0 and f.recursive:
                if recursive:
                    # d - 1 or d - 2: the depth always falls
                    depth = Node('raw', 'int', value='d')
                    args.append(binop('-', binop('-', depth, num(1)),
                                      binop('&', self.int_expr(ctx, d - 2), num(1))))
                else:
                    args.append(binop('&', self.int_expr(ctx, max(d - 2, 0)), num(3)))
                continue
            if isinstance(pty, Ptr):
                p = self.pointer_expr(ctx, pty.elem, pty.span, d - 1, pty.back)
                args.append(p)
            else:
                args.append(self.int_expr(ctx, max(d - 1, 0)))
        return Node('call', f.ret, args, value=f.name)

    def can_call_with(self, ctx, f):
        """Whether every pointer parameter of f can be given an argument here."""
        for pname, pty in f.params:
            if isinstance(pty, Ptr) and self.pointer_expr(ctx, pty.elem, pty.span, 1, pty.back) is None:
                return False
        return True

    # -- side effects inside expressions

    def add_side_effects(self, ctx, roots):
        """Turns up to two reads of private locals that occur exactly once in
        the statement into x++, --x, (x = k), (x += k) ..."""
        nodes = [n for root in roots if root is not None for n in walk(root)]
        # x++ and (x = k) are no lvalues: a variable being assigned stays as it is
        targets = {id(n.a) for n in nodes if n.kind in ('assign', 'post', 'pre')}
        counts = {}
        for n in nodes:
            if n.kind == 'var':
                counts[n.var.name] = counts.get(n.var.name, 0) + 1
        cands = [n for n in nodes if n.kind == 'var' and n.var.private and not n.var.readonly
                 and is_scalar(n.var.ty) and counts[n.var.name] == 1 and id(n) not in targets]
        self.r.shuffle(cands)
        for n in cands[:self.r.randint(0, 2)]:
            inner = Node('var', n.ty, var=n.var)
            r = self.r.random()
            if r < 0.3:
                n.kind, n.op, n.a = 'post', self.pick(['++', '--']), inner
            elif r < 0.55:
                n.kind, n.op, n.a = 'pre', self.pick(['++', '--']), inner
            else:
                n.kind, n.op, n.a = 'assign', self.pick(['=', '+=', '^=', '-=', '*=']), inner
                n.b = self.constant(n.ty)
                n.paren = True
            n.var = None

    # -- statements

    def block(self, ctx, n, new_scope=True):
        if new_scope:
            ctx.scopes.append([])
            ctx.depth += 1
        for _ in range(n):
            if ctx.cost > ctx.budget:
                break
            self.statement(ctx)
        if new_scope:
            ctx.scopes.pop()
            ctx.depth -= 1

    def statement(self, ctx):
        ctx.cost += ctx.mult
        nest = len(ctx.loops) + self.indent
        r = self.r.random()
        if r < 0.16:
            return self.declaration(ctx)
        if r < 0.38:
            return self.assignment(ctx)
        if r < 0.44:
            return self.incdec(ctx)
        if r < 0.52 and nest < 6:
            return self.if_stmt(ctx)
        if r < 0.62 and len(ctx.loops) < 3 and nest < 6:
            return self.loop(ctx)
        if r < 0.68 and nest < 6:
            return self.switch(ctx)
        if r < 0.78:
            return self.call_stmt(ctx)
        if r < 0.86 and not ctx.func.pure:
            return self.print_stmt(ctx)
        if r < 0.89:
            return self.struct_copy(ctx)
        if r < 0.92 and any(c.breakable for c in ctx.loops):
            return self.jump(ctx)
        if r < 0.94 and nest < 5 and ctx.label is None:
            return self.goto_block(ctx)
        if r < 0.96:
            return self.early_return(ctx)
        if r < 0.975 and len(ctx.loops) < 3 and nest < 6:
            return self.goto_loop(ctx)
        if r < 0.985:
            return self.memory_call(ctx)
        if nest < 6:
            return self.pointer_walk(ctx)
        return self.assignment(ctx)

    def pointer_walk(self, ctx):
        """for (T *q = a; q < a + n; q++), backwards with q[-1], or along a
        string to its zero byte."""
        arrays = [v for v in self.visible(ctx) if isinstance(v.ty, Array)
                  and (is_scalar(v.ty.elem) or isinstance(v.ty.elem, Struct))]
        acc = self.scalar_place(ctx, 1, True)
        if not arrays or acc is None:
            return self.assignment(ctx)
        v = self.pick(arrays)
        elem, n = v.ty.elem, v.ty.n
        q = self.fresh('q')
        qv = Var(q, Ptr(elem, 1), ctx.depth + 1, readonly=True)
        writable = v in self.objects(ctx, True)
        r = self.r.random()
        if v.string and r < 0.5:
            self.emit('for (char *%s = %s; *%s; %s++) {' % (q, v.name, q, q))
            item = Node('deref', elem, var_node(qv))
        elif r < 0.7:
            self.emit('for (%s = %s; %s < %s + %d; %s++) {' % (declare(Ptr(elem, 1), q), v.name, q, v.name, n, q))
            item = Node('deref', elem, var_node(qv))
        else:
            self.emit('for (%s = %s + %d; %s > %s; %s--) {' % (declare(Ptr(elem, 1), q), v.name, n, q, v.name, q))
            item = Node('index', elem, var_node(qv), num(-1))
        place = self.descend(ctx, item, elem, 1, False, None)
        saved = ctx.mult
        ctx.mult *= n
        ctx.scopes.append([])
        self.indent += 1
        if writable and self.chance(0.4):
            stmt = Node('assign', place.ty, place, self.int_expr(ctx, 2), op=self.pick(['=', '+=', '^=']))
        else:
            value = binop(self.pick(['+', '^', '*', '-']), place, self.int_expr(ctx, 1))
            stmt = Node('assign', acc.ty, acc, value, op=self.pick(['+=', '^=', '=', '-=']))
        self.add_side_effects(ctx, [stmt])
        self.emit(text(stmt) + ';')
        self.indent -= 1
        ctx.scopes.pop()
        ctx.mult = saved
        self.emit('}')

    def goto_loop(self, ctx):
        """A loop made of a label and a backward goto."""
        bound = self.r.randint(1, 5)
        name, label = self.fresh('k'), self.fresh('L')
        counter = Var(name, 'int', ctx.depth, readonly=True)
        counter.bound, counter.breakable = bound + 1, False
        self.emit('int %s = 0;' % name)
        self.emit('%s:' % label)
        self.emit('%s++;' % name)
        self.emit('{')
        ctx.loops.append(counter)
        saved = ctx.mult
        ctx.mult *= bound
        self.nested(ctx, self.r.randint(1, 3))
        ctx.mult = saved
        ctx.loops.pop()
        self.emit('}')
        self.emit('if (%s < %d) goto %s;' % (name, bound, label))
        ctx.scopes[-1].append(counter)

    def memory_call(self, ctx):
        """memset, memcpy and memmove of whole arrays and structs."""
        writable = [v for v in self.objects(ctx, True) if isinstance(v.ty, (Array, Struct))]
        if not writable:
            return self.assignment(ctx)
        dst = self.pick(writable)
        ctx.cost += ctx.mult * size_of(dst.ty) // 4
        same = [v for v in self.objects(ctx, False) if v is not dst and same_type(v.ty, dst.ty)
                and not v.string]
        addr = (lambda v: v.name) if isinstance(dst.ty, Array) else (lambda v: '&' + v.name)
        if same and self.chance(0.6):
            fn = self.pick(['memcpy', 'memmove'])
            self.emit('%s(%s, %s, sizeof(%s));' % (fn, addr(dst), addr(self.pick(same)), dst.name))
        else:
            self.emit('memset(%s, %d, sizeof(%s));' % (addr(dst), self.r.randint(-200, 300), dst.name))

    def declaration(self, ctx):
        if ctx.no_decl:
            return self.emit(';')
        name = self.fresh('v')
        if self.chance(0.2):
            # Shadow a variable of an enclosing block: the new one hides it here.
            # (parameters share the scope of the function's outermost block)
            scopes = ctx.scopes[:-1] if len(ctx.scopes) > 2 else []
            here = {v.name for v in ctx.scopes[-1]}
            outer = [v for v in [v for scope in scopes for v in scope] + self.globals
                     if not v.readonly and v.name not in here]
            if outer:
                name = self.pick(outer).name
        # In C the new name is in scope in its own initializer: keep the
        # hidden outer one out of it.
        ctx.hidden = (name,)
        v = self.declared(ctx, name)
        ctx.hidden = ()
        if v is not None:
            self.add_local(ctx, v)

    def declared(self, ctx, name):
        v = self.declared_var(ctx, name)
        if v is not None:
            ctx.cost += ctx.mult * size_of(v.ty) // 4
        return v

    def declared_var(self, ctx, name):
        r = self.r.random()
        if r < 0.55:
            ty = self.pick(SCALARS)
            init = self.int_expr(ctx, 3)
            v = Var(name, ty, ctx.depth, private=self.chance(0.6))
            self.add_side_effects(ctx, [init])
            self.emit('%s = %s;' % (declare(ty, name), sub(init, 2)))
        elif r < 0.75:
            ty = self.array_type()
            v = Var(name, ty, ctx.depth)
            self.emit('%s = %s;' % (declare(ty, name), self.initializer(ctx, ty, True)))
        elif r < 0.87 and self.structs:
            ty = self.pick(self.structs)
            v = Var(name, ty, ctx.depth)
            same = [x for x in self.visible(ctx) if x.ty is ty]
            if same and self.chance(0.3):
                self.emit('%s = %s;' % (declare(ty, name), self.pick(same).name))
            else:
                self.emit('%s = %s;' % (declare(ty, name), self.initializer(ctx, ty, True)))
        else:
            elem = self.pick(['int', 'char', 'long'] + self.structs)
            span = self.pick([1, 1, 2, 4])
            back = self.pick([0, 0, 0, 1, 2])
            p = self.pointer_expr(ctx, elem, span, 2, back)
            if p is None:
                return None
            ty = Ptr(elem, span, back)
            v = Var(name, ty, ctx.depth)
            self.emit('%s = %s;' % (declare(ty, name), text(p)))
        return v

    def array_type(self):
        elem = self.pick(['int', 'int', 'char', 'long'] + self.structs)
        n = self.pick([1, 2, 3, 4, 5, 8, 8, 16])
        if self.chance(0.1):
            node, n = self.const_size()
            return Array(elem, n, text(node))
        if is_scalar(elem) and self.chance(0.06):
            # frame offsets and addresses beyond the short immediates
            return Array(elem, self.pick([100, 300, 513, 1000, 2100]))
        if is_scalar(elem) and self.chance(0.15):
            return Array(Array(elem, self.pick([2, 3, 4])), self.pick([2, 3]))
        return Array(elem, n)

    def initializer(self, ctx, ty, local, top=True):
        """Braced initializer text; a local's may hold expressions (free of
        side effects: the order in which a list is evaluated is not fixed)."""
        if is_scalar(ty):
            if local and ctx is not None and self.chance(0.5):
                return sub(self.int_expr(ctx, 2), 2)
            if self.chance(0.25):
                return sub(self.const_expr(3)[0], 2)
            return text(self.constant(ty))
        if isinstance(ty, Array):
            if ty.elem == 'char' and self.chance(0.3):
                return self.string_literal(ty.n)
            k = ty.n if self.chance(0.6) else self.r.randint(0 if top else 1, ty.n)
            if ty.n > 16:
                k = self.r.randint(0, 6)
            return '{' + ', '.join(self.initializer(ctx, ty.elem, local, False) for _ in range(k)) + '}'
        if isinstance(ty, Struct):
            k = len(ty.fields) if self.chance(0.7) else self.r.randint(1, len(ty.fields))
            return '{' + ', '.join(self.initializer(ctx, f, local, False) for _, f in ty.fields[:k]) + '}'
        raise ValueError(ty)

    def string_literal(self, n):
        length = self.r.randint(0, min(n - 1, 24))
        chars = ''.join(self.pick('abcdefghijklmnopqrstuvwxyz0123456789 ABC') for _ in range(length))
        return '"' + chars + '"'

    def assignment(self, ctx):
        lv = self.scalar_place(ctx, 2, True)
        if lv is None:
            return self.declaration(ctx)
        r = self.r.random()
        rhs = self.int_expr(ctx, 3)
        if r < 0.55:
            stmt = Node('assign', lv.ty, lv, rhs, op='=')
        else:
            op = self.pick(['+=', '-=', '*=', '&=', '|=', '^=', '<<=', '>>=', '/=', '%='])
            if op in ('<<=', '>>='):
                rhs = binop('&', rhs, num(31 if promote(lv.ty) == 'int' else 15))
            elif op in ('/=', '%='):
                rhs = self.divisor(ctx, 2)
            stmt = Node('assign', lv.ty, lv, rhs, op=op)
        self.add_side_effects(ctx, [stmt])
        self.emit(text(stmt) + ';')

    def incdec(self, ctx):
        lv = self.scalar_place(ctx, 2, True)
        if lv is None:
            return self.declaration(ctx)
        op = self.pick(['++', '--'])
        node = Node(self.pick(['post', 'pre']), lv.ty, lv, op=op)
        self.add_side_effects(ctx, [node])
        self.emit(text(node) + ';')

    def if_stmt(self, ctx):
        c = self.cond_expr(ctx, 3) if self.chance(0.7) else self.int_expr(ctx, 3)
        self.add_side_effects(ctx, [c])
        self.emit('if (%s) {' % text(c))
        self.nested(ctx, self.r.randint(1, 3))
        if self.chance(0.4):
            self.emit('} else {')
            self.nested(ctx, self.r.randint(1, 3))
        self.emit('}')

    def nested(self, ctx, n):
        self.indent += 1
        self.block(ctx, n)
        self.indent -= 1

    def loop(self, ctx):
        bound = self.r.randint(1, 6)
        name = self.fresh('i')
        counter = Var(name, 'int', ctx.depth + 1, readonly=True)
        counter.bound = bound
        kind = self.pick(['for', 'for', 'for_down', 'while', 'do'])
        extra = ''
        if self.chance(0.2):
            c = self.cond_expr(ctx, 2)
            extra = ' && ' + sub(c, 6)
        ctx.scopes.append([counter])
        ctx.depth += 1
        if kind == 'for':
            self.emit('for (int %s = 0; %s < %d%s; %s++) {' % (name, name, bound, extra, name))
        elif kind == 'for_down':
            self.emit('for (int %s = %d; %s > 0%s; %s--) {' % (name, bound, name, extra, name))
            counter.bound = bound + 1
        elif kind == 'while':
            self.emit('int %s = 0;' % name)
            self.emit('while (%s < %d%s) {' % (name, bound, extra))
            self.emit('    %s++;' % name)
            counter.bound = bound + 1
        else:
            self.emit('int %s = 0;' % name)
            self.emit('do {')
            self.emit('    %s++;' % name)
            counter.bound = bound + 1
        ctx.loops.append(counter)
        saved = ctx.mult
        ctx.mult *= bound
        self.nested(ctx, self.r.randint(1, 4))
        ctx.mult = saved
        ctx.loops.pop()
        if kind == 'do':
            self.emit('} while (%s < %d%s);' % (name, bound, extra))
        else:
            self.emit('}')
        ctx.scopes.pop()
        ctx.depth -= 1
        if kind in ('while', 'do'):
            # the counter was declared in the enclosing block; keep the
            # generator's view of it (read-only) there too
            ctx.scopes[-1].append(counter)

    def switch(self, ctx):
        sel = self.int_expr(ctx, 2)
        r = self.r.random()
        if r < 0.5:
            values = sorted(set(self.r.randint(-2, 9) for _ in range(self.r.randint(1, 5))))
        elif r < 0.75:
            first = self.r.randint(-3, 3)
            values = [v for v in range(first, first + self.r.randint(6, 14)) if self.chance(0.85)] or [first]
        else:
            values = sorted(set(self.pick([0, 1, -1, 100, 1000, -1000, 65536, INT_MAX, INT_MIN, 7, 255])
                                for _ in range(self.r.randint(2, 6))))
        if self.r.random() < 0.4:
            sel = binop('&', sel, num(self.pick([7, 15])))
        elif self.r.random() < 0.4:
            sel = binop('%', sel, num(self.pick([5, 9])))
        self.add_side_effects(ctx, [sel])
        self.emit('switch (%s) {' % text(sel))
        labels, seen = [], set()
        for v in values:
            node = num(v)
            if self.chance(0.3):
                node, v = self.const_expr(2)
                if self.chance(0.5):
                    node, v = binop('&', node, num(7)), v & 7
            if v not in seen:
                seen.add(v)
                labels.append('case %s:' % text(node))
        if self.chance(0.7):
            labels.insert(self.r.randrange(len(labels) + 1), 'default:')
        ctx.in_switch += 1
        for i, label in enumerate(labels):
            self.emit(label)
            if self.chance(0.2) and i + 1 < len(labels):
                continue      # several labels on one statement
            self.indent += 1
            if self.chance(0.3):
                self.emit('{')
                self.nested(ctx, self.r.randint(1, 2))
                self.emit('}')
            else:
                self.case_body(ctx)
            if self.chance(0.75):
                self.emit('break;')
            self.indent -= 1
        ctx.in_switch -= 1
        self.emit('}')

    def case_body(self, ctx):
        # Statements directly under a case label share the switch's scope, and
        # a jump past a declaration to a later case would leave it unset: no
        # declarations here.
        ctx.no_decl = True
        for _ in range(self.r.randint(1, 2)):
            r = self.r.random()
            if r < 0.5:
                self.assignment(ctx)
            elif r < 0.7 and not ctx.func.pure:
                self.print_stmt(ctx)
            elif r < 0.85:
                self.call_stmt(ctx)
            else:
                self.incdec(ctx)
        ctx.no_decl = False

    def call_stmt(self, ctx):
        if self.self_call_allowed(ctx) and self.can_call_with(ctx, ctx.func) and self.chance(0.3):
            ctx.self_calls += 1
            f = ctx.func
            call = self.call_node(ctx, f, 3, recursive=True)
        else:
            fs = [f for f in self.callable(ctx, ctx.func.pure) if self.can_call_with(ctx, f)]
            if not fs:
                return self.assignment(ctx)
            f = self.pick(fs)
            ctx.cost += ctx.mult * f.cost
            call = self.call_node(ctx, f, 3, recursive=False)
        if f.ret is not None and self.chance(0.6):
            # Only a plain variable takes the result of an effectful call: an
            # index or a pointer in the target might be changed by the call.
            targets = [v for v in self.objects(ctx, True) if is_scalar(v.ty)]
            if targets:
                t = self.pick(targets)
                # (t += f() reads t unsequenced with the call, which may change it)
                op = self.pick(['=', '=', '+=', '^=']) if f.pure else '='
                stmt = Node('assign', t.ty, var_node(t), call, op=op)
                self.add_side_effects(ctx, [stmt])
                return self.emit(text(stmt) + ';')
        self.add_side_effects(ctx, call.a)
        self.emit(text(call) + ';')

    def print_stmt(self, ctx):
        parts, args = [], []
        for _ in range(self.r.randint(1, 3)):
            e = self.int_expr(ctx, 3)
            if e.ty == 'long' and self.chance(0.5):
                # the upper half: the sign on 4-byte targets
                e = binop('>>', binop('>>', e, num(16)), num(16))
            fmt = self.pick(['%d', '%d', '%i', '%x', '%X', '%u', '%5d', '%-4d|', '%08x', '%03d', '%c'])
            if fmt == '%c':
                e = binop('+', num(ord('A')), binop('&', e, num(31)))
            args.append(Node('cast', 'int', e))
            parts.append(fmt)
        strings = [v for v in self.visible(ctx) if v.string]
        if strings and self.chance(0.2):
            parts.append(self.pick(['%s', '[%6s]', '%.2s']))
            args.append(var_node(self.pick(strings)))
        self.add_side_effects(ctx, args)
        fmt = '"%s: %s\\n"' % (self.fresh('p'), ' '.join(parts))
        self.emit('printf(%s);' % ', '.join([fmt] + [text(a) for a in args]))

    def struct_copy(self, ctx):
        if not self.structs:
            return self.assignment(ctx)
        s = self.pick(self.structs)
        dst = self.struct_place(ctx, s, True)
        src = self.struct_place(ctx, s, False)
        if dst is None or src is None:
            return self.assignment(ctx)
        ctx.cost += ctx.mult * size_of(s) // 4
        if self.chance(0.25):
            other = self.struct_place(ctx, s, False)
            src = Node('tern', s, self.cond_expr(ctx, 2), src, other)
        self.emit('%s = %s;' % (text(dst), text(src)))

    def struct_place(self, ctx, s, want_write):
        forms = []
        for v in self.objects(ctx, want_write):
            self.struct_forms(ctx, var_node(v), v.ty, s, want_write, forms)
        return self.pick(forms)() if forms else None

    def struct_forms(self, ctx, node, ty, s, want_write, forms):
        if ty is s:
            forms.append(lambda: node)
        elif isinstance(ty, Array) and (ty.elem is s or isinstance(ty.elem, Struct)):
            self.struct_forms(ctx, self.element(ctx, node, ty, 1), ty.elem, s, want_write, forms)
        elif isinstance(ty, Struct):
            for name, fty in ty.fields:
                if isinstance(fty, Struct):
                    self.struct_forms(ctx, Node('member', fty, node, value=name), fty, s, want_write, forms)
        elif isinstance(ty, Ptr) and ty.elem is s and not (want_write and ctx.func.pure):
            if ty.span > 1 or ty.back:
                forms.append(lambda: self.element(ctx, node, ty, 1))
            else:
                forms.append(lambda: Node('deref', s, node))

    def jump(self, ctx):
        c = self.cond_expr(ctx, 2)
        word = self.pick(['break', 'continue']) if not ctx.in_switch else 'break'
        if ctx.in_switch and self.chance(0.5):
            # inside a switch, continue still belongs to the loop
            word = 'continue'
        self.emit('if (%s) %s;' % (text(c), word))

    def goto_block(self, ctx):
        label = self.fresh('L')
        self.emit('{')
        ctx.label = label
        self.nested(ctx, self.r.randint(2, 4))
        ctx.label = None
        self.emit('%s:;' % label)
        self.emit('}')

    def early_return(self, ctx):
        if ctx.label is not None and self.chance(0.6):
            c = self.cond_expr(ctx, 2)
            return self.emit('if (%s) goto %s;' % (text(c), ctx.label))
        if ctx.func.name == 'main':
            return self.assignment(ctx)
        c = self.cond_expr(ctx, 2)
        ret = ctx.func.ret
        if ret is None:
            self.emit('if (%s) return;' % text(c))
        else:
            e = self.int_expr(ctx, 2)
            self.add_side_effects(ctx, [c, e])
            self.emit('if (%s) return %s;' % (text(c), text(e)))

    # -- program parts

    def make_structs(self):
        for i in range(self.r.randint(0, 3)):
            fields = []
            for j in range(self.r.randint(1, 5)):
                r = self.r.random()
                if r < 0.6:
                    fty = self.pick(SCALARS)
                elif r < 0.75:
                    fty = Array(self.pick(['int', 'char', 'long']), self.pick([1, 2, 3, 4]))
                elif r < 0.85:
                    fty = Array('char', self.pick([1, 3, 5, 6, 7]))
                elif r < 0.87:
                    fty = Array('char', self.pick([300, 2100, 5000]))
                elif self.structs:
                    fty = self.pick(self.structs)
                else:
                    fty = 'int'
                fields.append(('f%d' % j, fty))
            s = Struct('S%d' % i, fields)
            self.structs.append(s)
            self.out.append('struct %s {' % s.name)
            for name, fty in fields:
                self.out.append('    %s;' % declare(fty, name))
            self.out.append('};')
        if self.chance(0.5):
            names = ['E%d' % i for i in range(self.r.randint(1, 4))]
            vals, v = [], self.r.randint(-3, 5)
            for n in names:
                if self.chance(0.2) or v >= INT_MAX:
                    node, v = self.const_expr(2)
                    vals.append('%s = %s' % (n, text(node)))
                elif self.chance(0.4):
                    v = self.r.randint(-5, 9)
                    vals.append('%s = %d' % (n, v))
                else:
                    vals.append(n)
                v += 1
            self.out.append('enum { %s };' % ', '.join(vals))
            self.enum_names = names

    def make_globals(self):
        for i in range(self.r.randint(2, 8)):
            name = 'g%d' % i
            r = self.r.random()
            if r < 0.45:
                ty = self.pick(SCALARS)
            elif r < 0.75:
                ty = self.array_type()
            elif self.structs:
                ty = self.pick(self.structs)
            else:
                ty = 'int'
            v = Var(name, ty, -1, is_global=True)
            if self.chance(0.8):
                init = self.initializer(None, ty, False)
                v.string = isinstance(ty, Array) and init.startswith('"')
                self.out.append('%s%s = %s;' % (self.pick(['', '', 'static ']), declare(ty, name), init))
            else:
                self.out.append('%s;' % declare(ty, name))
            self.globals.append(v)
        # pointers into the globals, initialized with constant addresses
        for i in range(self.r.randint(0, 3)):
            elem = self.pick(['int', 'char', 'long'] + self.structs)
            span = self.pick([1, 2])
            back = self.pick([0, 0, 1])
            targets = []
            for v in self.globals:
                if v.string:
                    continue
                if isinstance(v.ty, Array) and same_type(v.ty.elem, elem) and v.ty.n >= span + back:
                    k = self.r.randint(back, v.ty.n - span)
                    targets.append('&%s[%d]' % (v.name, k) if k else v.name)
                elif same_type(v.ty, elem) and span == 1 and back == 0:
                    targets.append('&' + v.name)
            if targets:
                name = 'gp%d' % i
                ty = Ptr(elem, span, back)
                self.out.append('%s = %s;' % (declare(ty, name), self.pick(targets)))
                self.globals.append(Var(name, ty, -1, is_global=True))

    def make_function(self, index):
        pure = self.chance(0.45)
        recursive = self.chance(0.3)
        ret = self.pick(['int', 'int', 'long', 'char'] + ([None] if not pure else []))
        params = []
        if recursive:
            params.append(('d', 'int'))
        for j in range(self.pick([0, 1, 2, 2, 3, 3, 4, 5, 6, 7, 8, 9])):
            if self.chance(0.3):
                elem = self.pick(['int', 'char', 'long'] + self.structs)
                pty = Ptr(elem, self.pick([1, 1, 2, 4]), self.pick([0, 0, 0, 1]))
            else:
                pty = self.pick(SCALARS)
            params.append(('a%d' % j, pty))
        f = Func('f%d' % index, ret, params, pure, recursive)
        ctx = Ctx(f, budget=self.r.choice([300, 1000, 3000]))
        pvars = []
        for pname, pty in params:
            v = Var(pname, pty, 0, private=is_scalar(pty) and self.chance(0.7), readonly=(pname == 'd'))
            pvars.append(v)
        f.params_vars = pvars
        ctx.scopes = [pvars, []]
        rtext = type_name(ret) if ret else 'void'
        ptext = ', '.join(declare(pty, pname) for pname, pty in params) or 'void'
        self.out.append('')
        self.out.append('// %s' % ('pure' if pure else 'effectful') + (', recursive' if recursive else ''))
        self.out.append('%s%s %s(%s) {' % (self.pick(['', 'static ']), rtext, f.name, ptext))
        self.indent = 1
        f.params = params
        ctx.func.params = params
        if recursive:
            ctx.no_self = True
            base = self.int_expr(ctx, 2) if ret else None
            ctx.no_self = False
            self.emit('if (d <= 0) return%s;' % ((' ' + text(base)) if base is not None else ''))
        if not pure and self.chance(0.4):
            name = self.fresh('s')
            ty = self.pick(['int', 'int', 'long', 'char', Array('int', 4)] + self.structs[:1])
            self.emit('static %s = %s;' % (declare(ty, name), self.initializer(None, ty, False)))
            sv = Var(name, ty, 1, is_global=False)
            self.add_local(ctx, sv)
        ctx.mult = 1
        self.block(ctx, self.r.randint(3, 10), new_scope=False)
        if not pure:
            self.trace_locals(ctx)
        if ret is not None:
            e = self.int_expr(ctx, 3)
            self.add_side_effects(ctx, [e])
            self.emit('return %s;' % text(e))
        self.indent = 0
        self.out.append('}')
        body_cost = max(ctx.cost, 1) + 2
        if recursive:
            # depth arguments from outside are at most 3
            calls = sum(max(ctx.self_calls, 1) ** k for k in range(5))
            body_cost *= calls
        f.cost = body_cost
        self.funcs.append(f)

    def make_fptr_tables(self):
        """Tables of pure functions of one signature, called through an index."""
        self.fptr_tables = []
        by_sig = {}
        for f in self.funcs:
            if f.pure and f.ret is not None:
                key = (f.ret, tuple((type_name(t), getattr(t, 'span', 0), getattr(t, 'back', 0))
                                    for _, t in f.params), f.recursive)
                by_sig.setdefault(key, []).append(f)
        for key, fs in by_sig.items():
            if len(fs) >= 2 or self.chance(0.3):
                n = self.fresh('ft')
                ptext = ', '.join(t[0] for t in key[1]) or 'void'
                self.out.append('')
                self.out.append('%s (*%s[%d])(%s) = {%s};' % (type_name(key[0]), n, len(fs), ptext,
                                                               ', '.join(f.name for f in fs)))
                self.fptr_tables.append((n, fs))

    def make_main(self):
        f = Func('main', 'int', [], False, False)
        ctx = Ctx(f, budget=30000)
        self.out.append('')
        self.out.append('int main(void) {')
        self.indent = 1
        self.block(ctx, self.r.randint(10, 24), new_scope=False)
        self.trace_locals(ctx)
        self.emit('show_globals();')
        self.emit('return (int)(%s & 255);' % text(self.int_expr(ctx, 2)))
        self.indent = 0
        self.out.append('}')

    def trace_locals(self, ctx):
        """Prints the function's scalar locals and parameters as they end."""
        names = [v for v in self.visible(ctx) if not v.is_global and is_scalar(v.ty)][:8]
        if names:
            fmt = ' '.join('%d' for _ in names)
            args = ', '.join('(int)' + v.name if v.ty == 'long' else v.name for v in names)
            self.emit('printf("%s: %s\\n", %s);' % (ctx.func.name, fmt, args))

    def dump_globals(self):
        """Every global's final value, word-size independent: longs in two halves."""
        self.out.append('')
        self.out.append('static void show_globals(void) {')
        self.indent = 1
        for v in self.globals:
            if isinstance(v.ty, Ptr):
                continue
            for path, ty in flatten(v.name, v.ty):
                if isinstance(ty, Array):
                    self.emit('printf("%s = %%d\\n", hash_%s(%s, %d));' % (path, ty.elem, path, ty.n))
                elif ty == 'long':
                    self.emit('dump("%s", %s);' % (path, path))
                else:
                    self.emit('printf("%s = %%d\\n", %s);' % (path, path))
        self.indent = 0
        self.out.append('}')

    def program(self):
        self.out.append('// vozaz differential test, seed %d' % self.seed)
        self.out.append('#include <stdio.h>')
        self.out.append('#include <string.h>')
        self.out.append('#include <stdarg.h>')
        self.out.append('')
        self.out.append('// the bits a long shift may use: 31 or 63')
        self.out.append('#define LBITS ((int)sizeof(long) * 8 - 1)')
        self.out.append('')
        self.out.append('static void dump(char *name, long v) {')
        self.out.append('    printf("%s = %d %d\\n", name, (int)v, (int)(v >> 16 >> 16));')
        self.out.append('}')
        for ty in SCALARS:
            self.out.append('')
            self.out.append('static int hash_%s(%s *p, int n) {' % (ty, ty))
            self.out.append('    int h = 0;')
            self.out.append('    for (int i = 0; i < n; i++)')
            self.out.append('        h = h * 31 + (int)p[i] + (int)(p[i] >> 16 >> 16);')
            self.out.append('    return h;')
            self.out.append('}')
        self.out.append(VARIADIC)
        self.make_structs()
        self.make_globals()
        self.fptr_tables = []
        for i in range(self.r.randint(3, 9)):
            self.make_function(i)
            if i == 2:
                self.make_fptr_tables()
        self.dump_globals()
        self.make_main()
        return '\n'.join(self.out) + '\n'


VARIADIC = '''
// variable arguments: ints, and longs
static int vsum(int n, ...) {
    va_list ap;
    va_start(ap, n);
    int s = 0;
    for (int i = 0; i < n; i++)
        s = s * 7 + va_arg(ap, int);
    va_end(ap);
    return s;
}

static long vsuml(int n, ...) {
    va_list ap;
    va_start(ap, n);
    long s = 0;
    for (int i = 0; i < n; i++)
        s = s * 7 + va_arg(ap, long);
    va_end(ap);
    return s;
}'''


def binop_ptr(node, idx, elem, span, back=0):
    return Node('bin', Ptr(elem, span, back), node, idx, op='+')


def flatten(path, ty):
    if is_scalar(ty):
        yield path, ty
    elif isinstance(ty, Array) and ty.n > 16 and is_scalar(ty.elem):
        yield path, ty
    elif isinstance(ty, Array):
        for i in range(ty.n):
            yield from flatten('%s[%d]' % (path, i), ty.elem)
    elif isinstance(ty, Struct):
        for name, fty in ty.fields:
            yield from flatten('%s.%s' % (path, name), fty)


def main():
    if len(sys.argv) != 2 or not sys.argv[1].lstrip('-').isdigit():
        sys.stderr.write('usage: gen.py SEED\n')
        return 2
    sys.stdout.write(Gen(int(sys.argv[1])).program())
    return 0


if __name__ == '__main__':
    sys.exit(main())
