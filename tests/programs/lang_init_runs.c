// Local initializers that leave long runs of elements untouched: the rest of
// the object is still zero, the named elements hold their values, and a
// later element breaks a run. Each local is made dirty first by an earlier
// call that used the same stack, so a missing clear would show.
#include "lang_check.h"

struct cell {
    int id;
    char tag[3];
    long weight;
};

static long dirty() {
    long junk[3000];
    long i;
    for (i = 0; i < 3000; i++)
        junk[i] = i * 7 + 1;
    return junk[2999];
}

static long sum_ints(int *p, int n) {
    long s = 0;
    int i;
    for (i = 0; i < n; i++)
        s += p[i];
    return s;
}

static void long_run() {
    int a[20000] = {5, 6};
    check(31, a[0], 5);
    check(32, a[1], 6);
    check(33, a[2], 0);
    check(34, a[19999], 0);
    check(35, sum_ints(a, 20000), 11);
}

static void broken_runs() {
    char s[12] = {1, 0, 0, 4};
    int grid[3][5] = {{1}, {0, 0, 7}};
    check(41, s[0] + s[3], 5);
    check(42, s[11], 0);
    check(43, grid[0][0], 1);
    check(44, grid[1][2], 7);
    check(45, sum_ints(&grid[0][0], 15), 8);
}

static void untouched_structs() {
    struct cell cells[400] = {{1, "ab", 9}, {2}};
    int i;
    long total = 0;
    check(52, cells[0].tag[1], 'b');
    check(53, cells[1].id, 2);
    check(54, cells[1].weight, 0);
    for (i = 0; i < 400; i++)
        total += cells[i].id + cells[i].tag[0] + cells[i].weight;
    check(57, total, 1 + 'a' + 9 + 2);
}

int main() {
    dirty();
    long_run();
    dirty();
    broken_runs();
    dirty();
    untouched_structs();
    return finish("init runs");
}
