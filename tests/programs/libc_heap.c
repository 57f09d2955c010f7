// The heap: sizes rounded to 8 bytes (0 and negative requests take 8),
// first fit, splitting of big free blocks, merging with the free blocks that
// follow only, realloc that never shrinks, calloc, and the failures.
// Distances are printed less one header so that they read the same on every
// word size.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int H;  // header bytes: three words

int gap(char *a, char *b) { return b - a - H; }

char *yes(int cond) { return cond ? "yes" : "no"; }

int main(void) {
    char *p[6];
    char *a;
    char *b;
    char *c;
    char *d;
    char *e;
    char *f;
    char *g;
    long most = ~((long)1 << (sizeof(long) * 8 - 1));
    int i;
    int zero;
    H = 3 * sizeof(long);

    p[0] = malloc(0);
    p[1] = malloc(1);
    p[2] = malloc(8);
    p[3] = malloc(9);
    p[4] = malloc(-5);
    p[5] = malloc(1);
    printf("sizes: %d %d %d %d %d\n", gap(p[0], p[1]), gap(p[1], p[2]), gap(p[2], p[3]),
           gap(p[3], p[4]), gap(p[4], p[5]));

    a = malloc(100);
    strcpy(a, "keep me");
    printf("realloc in place: %s %s\n", yes(realloc(a, 50) == a), yes(realloc(a, 104) == a));
    b = realloc(a, 105);
    printf("realloc moved: %s, copied: %s\n", yes(b != a), b);
    c = malloc(104);
    printf("old block freed and reused: %s\n", yes(c == a));
    d = realloc(0, 10);
    printf("realloc(0, 10) is a fresh block after the last: %s\n", yes(d > b));

    // free a then b: a cannot look ahead at b (still used), b never looks back.
    a = malloc(8);
    b = malloc(8);
    c = malloc(8);
    free(a);
    free(b);
    d = malloc(16);
    printf("freed in address order merge: %s\n", yes(d == a));
    c = malloc(8);
    d = malloc(8);
    printf("the pieces are reused: %s %s\n", yes(c == a), yes(d == b));
    // free b then a: a absorbs b; three in a row all merge into the first.
    a = malloc(8);
    b = malloc(8);
    c = malloc(8);
    free(b);
    free(a);
    printf("freed in reverse order merge: %s\n", yes(malloc(16) == a));
    a = malloc(8);
    b = malloc(8);
    c = malloc(8);
    d = malloc(8);
    free(b);
    free(c);
    free(a);
    printf("three merge: %s\n", yes(malloc(24 + 2 * H) == a));

    // A free block of 64 bytes is not split for 48; one of 200 is split for 16.
    a = malloc(64);
    b = malloc(8);
    free(a);
    f = malloc(48);
    printf("whole block taken: %s %s", yes(f == a), yes(realloc(f, 64) == f));
    g = realloc(f, 65);
    c = malloc(64);
    printf(" %s %s\n", yes(g != f), yes(c == f));
    a = malloc(200);
    b = malloc(8);
    free(a);
    d = malloc(16);
    e = malloc(16);
    printf("split: %s %d\n", yes(d == a), gap(d, e));

    a = calloc(4, 8);
    memset(a, 85, 32);
    free(a);
    b = calloc(8, 4);
    zero = 1;
    for (i = 0; i < 32; i++)
        if (b[i])
            zero = 0;
    printf("calloc reuses and clears: %s %s\n", yes(b == a), yes(zero));
    printf("calloc(0, 5): %s\n", yes(calloc(0, 5) != 0));

    strcpy(b, "still here");
    printf("too big for memory: %s\n", yes(malloc(1 << 29) == 0));
    printf("too big to round: %s %s\n", yes(malloc(most) == 0), yes(malloc(most - 3) == 0));
    printf("realloc failure keeps the block: %s %s\n", yes(realloc(b, most) == 0), b);
    printf("calloc overflow: %s\n", yes(calloc(((long)1 << (sizeof(long) * 8 - 4)) + 1, 16) == 0));
    g = malloc(8);
    printf("heap still works: %s\n", yes(g != 0 && g != b));
    free(0);
    return 0;
}
