// Declarations and names: block and for-loop scopes, shadowing, typedef
// names (also hidden by a variable of the same name), declarations with no
// type word, repeated file-scope declarations, and declarators that nest
// pointers, arrays and functions, also in casts and sizeof.
#include "lang_check.h"

// Reuses the same names at file scope, in blocks and in a loop, then reads them back to show which
// declaration each use reaches. main runs scopes, declarations and declarators, and each gives
// check a label, the value found and the value expected. scopes changes the file-scope shadowed
// from 1 to 4, so its checks depend on their order. declarators fills cells of grid first and then
// reads them through first_cell, last_cell and row_of. Some declarations go beyond what standard C
// accepts.
int shadowed = 1;
static implicit = 3;
no_specifier = 5;
unsigned plain_unsigned = -2;
// Type words may come in this order too; the size expected is that of a long.
long unsigned long wide;
// Without an initializer, repeated file-scope declarations name one single object.
int declared_twice;
int declared_twice;
int initialized_twice = 1;
// The later initializer is the one expected to hold.
int initialized_twice = 2;

typedef int T;
typedef int row4[4];
typedef int fn_t(int);
// Struct tags and typedef names live in separate name spaces, so pair can be both, even before the
// struct is complete.
typedef struct pair pair;
struct pair {
    int a;
    int b;
};

// Lets ref_a hold a pointer to a struct whose members come later; the two types refer to each
// other.
struct ref_b;
struct ref_a {
    struct ref_b *b;
    int v;
};
struct ref_b {
    struct ref_a *a;
    int v;
};

enum { SHADOWED_ENUM = 7 };

int grid[3][4];

static int twice(int v) { return 2 * v; }
static int *first_cell(void) { return &grid[0][0]; }
static int *last_cell(void) { return &grid[2][3]; }

// A function returning a pointer to a row of four ints.
static int (*row_of(int i))[4] { return grid + i; }

static void scopes(void) {
    int k = 100;
    int d = 1;
    int d = 2;
    int SHADOWED_ENUM = 8;
    check(52, shadowed, 1);
    {
        int shadowed = 2;
        check(55, shadowed, 2);
        {
            // The inner declaration has not been reached yet, so this sets the variable of the
            // enclosing block, which reads 3 once this block ends.
            shadowed = 3;
            int shadowed = 4;
            check(59, shadowed, 4);
        }
        check(61, shadowed, 3);
    }
    check(63, shadowed, 1);
    // The loop has its own k and leaves the outer 100 alone; its body adds 0 + 1 + 2 to the
    // file-scope shadowed, 1 + 3 = 4.
    for (int k = 0; k < 3; k++)
        shadowed += k;
    check(66, k, 100);
    check(67, shadowed, 4);
    check(68, d, 2);
    check(69, SHADOWED_ENUM, 8);
    {
        // The first T is still the type; from its declarator on, T means the variable until the
        // block closes.
        T T = 5;
        check(72, T, 5);
    }
    {
        T x = 6;
        check(76, x, 6);
    }
    int here = 1;
    // Labels have their own name space, so this jumps to the label and skips the assignment,
    // leaving the variable at 1.
    goto here;
    here = 2;
here:
    check(82, here, 1);
}

static void declarations(void) {
    row4 r;
    fn_t *fp = twice;
    pair p;
    struct ref_a a;
    struct ref_b b;
    int (x) = 5;
    // Declares y; the extra parentheses do not make this a call.
    int((y));
    const int c = 6;
    volatile char vc = 'v';
    register int rg = 7;
    auto int au = 8;
    int a1, *p1, arr1[3], (*fp1)(int);
    check(98, implicit, 3);
    check(99, sizeof(implicit), 4);
    check(100, no_specifier, 5);
    check(101, plain_unsigned, -2);
    check(102, sizeof(wide), sizeof(long));
    check(103, initialized_twice, 2);
    declared_twice = 9;
    check(105, declared_twice, 9);
    check(106, sizeof r, 16);
    check(107, fp(4), 8);
    p.b = 3;
    check(109, p.b, 3);
    a.v = 1;
    b.v = 2;
    a.b = &b;
    b.a = &a;
    // Goes once round the ring, from a to b, back to a and to b again, whose v is 2.
    check(114, a.b->a->b->v, 2);
    y = x + c + vc + rg + au;
    check(116, y, 5 + 6 + 'v' + 7 + 8);
    a1 = 1;
    p1 = &a1;
    arr1[2] = *p1;
    fp1 = twice;
    check(121, fp1(arr1[2]), 2);
}

static void declarators(void) {
    // An array of two pointers to functions that take nothing and return int *.
    int *(*pick[2])(void);
    int (*rp)[4];
    int **pp;
    int ***ppp;
    int *q;
    grid[0][0] = 11;
    grid[1][0] = 10;
    grid[2][1] = 21;
    grid[2][3] = 23;
    pick[0] = first_cell;
    pick[1] = last_cell;
    // The call binds tighter than *, so the function runs first and its result is dereferenced.
    check(136, *pick[0](), 11);
    check(137, *pick[1](), 23);
    check(138, *(*pick[1])(), 23);
    rp = row_of(2);
    check(140, (*rp)[1], 21);
    check(141, row_of(1)[0][0], 10);
    check(142, ((int (*)[4])first_cell())[2][3], 23);
    // The cast turns a plain int pointer back into a row pointer, so [2][3] lies 2 * 4 + 3 = 11
    // ints on.
    q = first_cell();
    pp = &q;
    ppp = &pp;
    check(146, ***ppp, 11);
    check(147, sizeof(int[3][4]), 48);
    check(148, sizeof(int *[3]), 3 * sizeof(long));
    check(149, sizeof(int (*)[3]), sizeof(long));
    check(150, sizeof(int (*)(int)), sizeof(long));
    check(151, sizeof(row4), 16);
    check(152, sizeof(T), 4);
    check(153, sizeof(fn_t *), sizeof(long));
    check(154, sizeof(pick), 2 * sizeof(long));
    check(155, sizeof(*rp), 16);
    check(156, sizeof(**grid), 4);
}

int main() {
    scopes();
    declarations();
    declarators();
    return finish("scopes");
}
