// Pointers and arrays: arithmetic scaled by the element size, differences
// counted in elements, arrays of arrays, pointers to arrays, arrays
// decaying to pointers in expressions and parameters. Pointers are one
// word, so sizes are compared with sizeof(long).
#include "lang_check.h"

// Works through pointers in four groups, each of which sets up its own locals and then gives check
// a label, the value found and the value expected. Byte distances come from casting both pointers
// to char * before subtracting, while plain subtraction gives element counts. struct triple
// supplies a 12-byte element, a step that is not a power of two. Within a group the statements
// build on each other: the checks read pointers and elements as earlier lines left them, so their
// order matters.
struct triple {
    int a;
    int b;
    int c;
};

int g[5] = {10, 20, 30, 40, 50};

// Tests n before lowering it, so exactly n elements are read and a zero or negative n gives 0. p
// is a copy, and the caller's pointer does not move.
static int sum(int *p, int n) {
    int s = 0;
    while (n-- > 0)
        s += *p++;
    return s;
}

// An array parameter is really a pointer, so this yields the size of a pointer and not the 16
// bytes of the array passed in.
static int param_size(int a[]) { return sizeof(a); }

// rows points to whole rows of four ints, so rows[row] steps 16 bytes at a time. The parentheses
// matter: int *rows[4] would be an array of pointers.
static int row_sum(int (*rows)[4], int row) {
    int s = 0;
    int j;
    for (j = 0; j < 4; j++)
        s += rows[row][j];
    return s;
}

static void swap(int *x, int *y) {
    int t = *x;
    *x = *y;
    *y = t;
}

static void scaling(void) {
    int a[5];
    int *p;
    int *q;
    long *lp;
    char *cp;
    struct triple t[2];
    struct triple *tp;
    void *v;
    int i;
    for (i = 0; i < 5; i++)
        a[i] = i * i;
    p = a;
    check(51, (char *)(p + 1) - (char *)p, 4);
    lp = 0;
    check(53, (char *)(lp + 1) - (char *)lp, sizeof(long));
    cp = (char *)a;
    check(55, (cp + 3) - cp, 3);
    tp = t;
    check(57, (char *)(tp + 1) - (char *)tp, 12);
    v = a;
    // Standard C defines no arithmetic on void *; the step expected here is one byte, as in GNU C.
    check(59, (char *)(v + 1) - (char *)v, 1);
    check(60, (int *)v == a, 1);
    check(61, p[2], 4);
    check(62, *(p + 3), 9);
    // Indexing is addition and a dereference, so 3[p] means *(3 + p), the same element as p[3].
    check(63, 3[p], 9);
    check(64, *(1 + p), 1);
    q = &a[4];
    check(66, q - p, 4);
    // The difference is signed, so swapping the operands gives -4.
    check(67, p - q, -4);
    check(68, sizeof(q - p), sizeof(long));
    check(69, q[-1], 9);
    q -= 2;
    check(71, *q, 4);
    q += 1;
    check(73, *q, 9);
    // Reads a[3] first and then steps back to a[2]; the later *++q steps first and then reads.
    check(74, *q--, 9);
    check(75, *q, 4);
    check(76, *++q, 9);
    (*q)++;
    // (*q)++ raised the element and not the pointer: a[3] went from 9 to 10 while q stayed put.
    check(78, a[3], 10);
    check(79, q > p, 1);
    check(80, q <= p, 0);
    check(81, &a[1] > &a[0], 1);
    check(82, p == a, 1);
    check(83, p != q, 1);
    check(84, (long)(p + 1) - (long)p, 4);
    check(85, *&a[2], 4);
    check(86, &*p == p, 1);
    p = 0;
    check(88, !p, 1);
    check(89, p == 0, 1);
}

static void steps(void) {
    long l[3];
    long *lp = l;
    struct triple t[3];
    struct triple *tp = t;
    int a[3];
    int *p = a;
    lp++;
    check(100, (char *)lp - (char *)l, sizeof(long));
    check(101, lp - l, 1);
    tp++;
    check(103, (char *)tp - (char *)t, 12);
    tp->b = 7;
    tp = t;
    (++tp)->c = 8;
    // Both writes reached t[1], one through tp after tp++ and one through (++tp): 7 * 10 + 8 = 78.
    check(107, t[1].b * 10 + t[1].c, 78);
    tp = t;
    // Writes through the old pointer into t[0], then leaves tp at t[1].
    tp++->a = 3;
    check(110, t[0].a, 3);
    check(111, tp == &t[1], 1);
    *p++ = 1;
    *p++ = 2;
    *p = 3;
    check(115, a[0] * 100 + a[1] * 10 + a[2], 123);
    // The last store did not advance p, so it still points at a[2] and stepping back reads the 2
    // in a[1].
    check(116, *--p, 2);
    check(117, p && lp, 1);
    lp = 0;
    check(119, p && lp, 0);
    check(120, p || lp, 1);
    check(121, lp ? 1 : 2, 2);
}

static void arrays(void) {
    int a[5];
    char s[6];
    char *names[3];
    int m[3][4];
    int cube[2][3][4];
    int (*ra)[4];
    int i;
    int j;
    check(133, sizeof a, 20);
    check(134, sizeof a / sizeof a[0], 5);
    check(135, sizeof(a + 0), sizeof(long));
    check(136, sizeof(&a[0]), sizeof(long));
    check(137, (char *)&a == (char *)a, 1);
    check(138, sizeof s, 6);
    check(139, sizeof names, 3 * sizeof(long));
    for (i = 0; i < 3; i++)
        for (j = 0; j < 4; j++)
            m[i][j] = i * 10 + j;
    check(143, sizeof m, 48);
    check(144, sizeof m[0], 16);
    check(145, sizeof m[0][0], 4);
    check(146, m[1][2], 12);
    // Rows lie end to end, so the distance is 1 * 4 + 2 = 6 ints.
    check(147, &m[1][2] - &m[0][0], 6);
    check(148, (char *)m[1] - (char *)m, 16);
    check(149, *(*(m + 2) + 3), 23);
    check(150, m[0][7], 13);
    // m decays to a pointer to its first row, so ra + 1 moves a whole row of 16 bytes.
    ra = m;
    check(152, sizeof ra, sizeof(long));
    check(153, sizeof *ra, 16);
    check(154, (char *)(ra + 1) - (char *)ra, 16);
    check(155, (*ra)[1], 1);
    check(156, ra[2][3], 23);
    check(157, (*(ra + 1))[0], 10);
    check(158, row_sum(m, 2), 20 + 21 + 22 + 23);
    check(159, sizeof cube, 96);
    cube[1][2][3] = 7;
    check(161, *(*(*(cube + 1) + 2) + 3), 7);
    check(162, &cube[1][0][0] - &cube[0][0][0], 12);
    // Each plane holds 3 * 4 = 12 ints, so the distance is 12 + 2 * 4 + 3 = 23.
    check(163, &cube[1][2][3] - &cube[0][0][0], 23);
    names[0] = "ab";
    names[1] = "cd";
    names[2] = "ef";
    check(167, names[1][1], 'd');
    check(168, *names[2], 'e');
    check(169, **(names + 1), 'c');
    s[0] = 'x';
    s[1] = 0;
    check(172, *s, 'x');
}

static void decay_and_indirection(void) {
    int a[4];
    int x;
    int y;
    int *p;
    int **pp;
    char *str;
    a[0] = 1;
    a[1] = 2;
    a[2] = 3;
    a[3] = 4;
    check(186, sum(a, 4), 10);
    check(187, sum(a + 1, 2), 5);
    check(188, sum(&a[2], 2), 7);
    check(189, sum(g, 5), 150);
    check(190, *(g + 4), 50);
    check(191, param_size(a), sizeof(long));
    x = 1;
    y = 2;
    swap(&x, &y);
    check(195, x * 10 + y, 21);
    p = &x;
    // pp holds the address of p: **pp writes x, while *pp redirects p itself, here to y, which is
    // 1 after the swap.
    pp = &p;
    **pp = 9;
    check(199, x, 9);
    *pp = &y;
    check(201, *p, 1);
    str = "hello";
    check(203, str[1], 'e');
    check(204, *(str + 4), 'o');
    check(205, str[5], 0);
    check(206, "xyz"[2], 'z');
    x = 0x11223344;
    // Expects little-endian order: the lowest byte, 0x44, comes first, and clearing byte 1 turns
    // 0x3344 into 0x0044.
    check(208, ((char *)&x)[0], 0x44);
    check(209, ((char *)&x)[3], 0x11);
    ((char *)&x)[1] = 0;
    check(211, x, 0x11220044);
}

int main() {
    scaling();
    steps();
    arrays();
    decay_and_indirection();
    return finish("pointers");
}
