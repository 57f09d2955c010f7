// Functions: recursion, mutual recursion through prototypes, many
// parameters, argument and return conversions, function pointers alone, in
// tables and in structs, variadic functions walking va_list (also handed to
// a helper), static locals that keep their state between calls.
#include "lang_check.h"
#include <stdarg.h>

typedef int (*binop)(int, int);

struct handler {
    char *name;
    binop fn;
};

// is_even calls is_odd before its body appears, so the pair needs prototypes.
static int is_even(int n);
static int is_odd(int n);

static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

// Both arguments must be zero or more, or the recursion misses its end cases. The inner call is
// itself an argument, so m must survive it.
static int ackermann(int m, int n) {
    if (m == 0)
        return n + 1;
    if (n == 0)
        return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

// Keeps n + 1 calls open at once, so 1000 tests stack depth as well as the sum; n must not be
// negative.
static int depth_sum(int n) { return n == 0 ? 0 : n + depth_sum(n - 1); }

static int is_even(int n) { return n == 0 ? 1 : is_odd(n - 1); }
static int is_odd(int n) { return n == 0 ? 0 : is_even(n - 1); }

// Each position has its own weight, so exchanging two unequal arguments changes the sum. The
// values 1 to 10 give 385, then k = -1 takes off 11 and l = -2 takes off 24.
static long weigh(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, char k, long l) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 10 * j + 11 * k + 12 * l;
}

// Uses the first, last and two middle parameters: 1 - 16 + 8 * 9 is 57.
static int sixteen(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11,
                   int a12, int a13, int a14, int a15, int a16) {
    return a1 - a16 + a8 * a9;
}

static int take_char(char c) { return c; }
static int take_int(int i) { return i; }
// The conversion happens on return: 200 comes back as -56.
static char give_char(int v) { return v; }
static int give_int(long v) { return v; }
static long widen(char c) { return c; }

static int add(int a, int b) { return a + b; }
static int sub(int a, int b) { return a - b; }
static int mul(int a, int b) { return a * b; }

// The table is a local array, filled again on each call. k must be 0 to 2, as it is not checked.
static binop choose(int k) {
    binop table[3] = {add, sub, mul};
    return table[k];
}

static int apply(binop f, int a, int b) { return f(a, b); }

static void set_to(int *p, int v) {
    if (!p)
        return;
    *p = v;
}

// The empty list leaves the parameters unstated; the definition that follows supplies them.
static int old_style();
static int old_style(int a, int b) { return a * b; }

// The count is the sole guide to how many arguments to read, so it must match the call. With 0 the
// loop reads none and returns 0.
static int sum_ints(int n, ...) {
    va_list ap;
    int s = 0;
    va_start(ap, n);
    while (n-- > 0)
        s += va_arg(ap, int);
    va_end(ap);
    return s;
}

// Letters of the format pick the next argument's type: i int, l long, s string.
static long mixed(char *fmt, ...) {
    va_list ap;
    long s = 0;
    char *str;
    va_start(ap, fmt);
    for (; *fmt; fmt++) {
        if (*fmt == 'i')
            s += va_arg(ap, int);
        else if (*fmt == 'l')
            s += va_arg(ap, long);
        else {
            // Every letter other than i and l lands here and is read as a string, of which only
            // the first byte is added. The format must match the arguments in type and order.
            str = va_arg(ap, char *);
            s += str[0];
        }
    }
    va_end(ap);
    return s;
}

static int vmax(int n, va_list ap) {
    // Starts from the first argument rather than 0, so that max_of(1, -5) gives -5. This read is
    // unconditional, so n must be at least 1.
    int best = va_arg(ap, int);
    int v;
    while (--n > 0) {
        v = va_arg(ap, int);
        if (v > best)
            best = v;
    }
    return best;
}

static int max_of(int n, ...) {
    va_list ap;
    int r;
    va_start(ap, n);
    // The helper does the reading, while va_start and va_end stay in this function; ap is not read
    // again afterwards.
    r = vmax(n, ap);
    va_end(ap);
    return r;
}

static int sum_chars(int n, ...) {
    va_list ap;
    int s = 0;
    va_start(ap, n);
    // Reading as char cuts each argument to one byte: 300 counts as 44, so the check expects 97 +
    // 44.
    while (n-- > 0)
        s += va_arg(ap, char);
    va_end(ap);
    return s;
}

static int touched;
static void touch(int v) { touched = v; }

static int counter(void) {
    static int n;
    return ++n;
}

static int other_counter(void) {
    static int n = 100;
    n += 10;
    return n;
}

// A ring of three slots: each call returns what was stored three calls before, and the first three
// return the initial 0. After 5, 6 and 7, storing 8 gives back 5.
static int remember(int v) {
    static int last[3];
    static int pos;
    int old = last[pos % 3];
    last[pos % 3] = v;
    pos++;
    return old;
}

static void recursion(void) {
    check(152, fib(0), 0);
    check(153, fib(1), 1);
    check(154, fib(15), 610);
    check(155, ackermann(2, 3), 9);
    check(156, ackermann(3, 3), 61);
    check(157, depth_sum(1000), 500500);
    check(158, is_even(10), 1);
    check(159, is_odd(7), 1);
    check(160, is_even(7), 0);
}

static void arguments(void) {
    long big;
    int x = 0;
    check(166, weigh(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), 78);
    check(167, weigh(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1, -2), 385 - 11 - 24);
    check(168, sixteen(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), 57);
    check(169, take_char(300), 44);
    check(170, take_char(255), -1);
    // Does not fit in 32 bits; as an int parameter only the low word, 5, arrives.
    big = 0x100000005;
    check(172, take_int(big), 5);
    check(173, give_char(200), -56);
    check(174, give_int(0x1ffffffff), -1);
    check(175, widen(-3), -3);
    check(176, old_style(6, 7), 42);
    set_to(&x, 8);
    // The null pointer must return early, leaving x at 8.
    set_to(0, 9);
    check(179, x, 8);
}

static void pointers_to_functions(void) {
    binop f;
    binop ops[3];
    int (*g)(int, int);
    struct handler h[2];
    int i;
    int s;
    f = add;
    check(190, f(2, 3), 5);
    check(191, (*f)(2, 3), 5);
    check(192, (*add)(4, 4), 8);
    // The & is optional, as a function name already converts to its address; likewise f(2, 3) and
    // (*f)(2, 3) make the same call.
    g = &sub;
    check(194, g(9, 4), 5);
    check(195, f == add, 1);
    check(196, f != g, 1);
    ops[0] = add;
    ops[1] = sub;
    ops[2] = mul;
    s = 0;
    // Packs the results in base 100 so that their order shows: 10, then 1004, then 1004 * 100 +
    // 21.
    for (i = 0; i < 3; i++)
        s = s * 100 + ops[i](7, 3);
    check(203, s, 100421);
    check(204, choose(2)(6, 7), 42);
    check(205, apply(sub, 1, 10), -9);
    check(206, apply(choose(0), 1, 10), 11);
    h[0].name = "add";
    h[0].fn = add;
    h[1].name = "mul";
    h[1].fn = mul;
    check(211, h[1].fn(5, 5), 25);
    check(212, (&h[0])->fn(5, 5), 10);
    f = 0;
    check(214, f == 0, 1);
    i = 1;
    check(216, (i ? ops[1] : ops[2])(10, 4), 6);
    // Both arms return nothing, so touched is what shows that just one of them ran.
    i ? touch(1) : touch(2);
    check(218, touched, 1);
    check(219, add(mul(2, 3), sub(mul(4, 5), add(1, 1))), 24);
}

static void variadics(void) {
    long l = 1000;
    char c = -2;
    check(225, sum_ints(0), 0);
    check(226, sum_ints(3, 1, 2, 3), 6);
    check(227, sum_ints(5, -1, -2, -3, -4, 10), 0);
    // The char arrives as an int with its sign kept: -2 + 97 is 95.
    check(228, sum_ints(2, c, 'a'), 95);
    check(229, mixed("ili", 1, l, 2), 1003);
    check(230, mixed("sls", "A", l, "b"), 65 + 1000 + 98);
    check(231, mixed(""), 0);
    check(232, max_of(4, 3, 9, -2, 7), 9);
    check(233, max_of(1, -5), -5);
    check(234, sum_chars(2, 'a', 300), 97 + 44);
    // The arguments are themselves variadic calls, so an inner argument list must not disturb the
    // outer one: 3 + 6.
    check(235, sum_ints(2, sum_ints(2, 1, 2), max_of(3, 4, 6, 5)), 9);
}

// These checks depend on their order, since each call changes the state the next one sees. The
// counters alternate to show that the two variables named n are separate.
static void statics(void) {
    check(239, counter(), 1);
    check(240, counter(), 2);
    check(241, other_counter(), 110);
    check(242, counter(), 3);
    check(243, other_counter(), 120);
    check(244, remember(5), 0);
    check(245, remember(6), 0);
    check(246, remember(7), 0);
    check(247, remember(8), 5);
    check(248, remember(9), 6);
}

int main() {
    recursion();
    arguments();
    pointers_to_functions();
    variadics();
    statics();
    return finish("functions");
}
