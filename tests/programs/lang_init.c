// Initializers of globals and locals: arrays sized by their initializer,
// nested braces, strings into char arrays, partial initializers leaving the
// rest zero, addresses of globals, strings and functions stored in data,
// enumerators and constant expressions.
#include "lang_check.h"
#include <string.h>

// Passes check a label, a value read back from an initialized object and the value expected. main
// runs globals, enums and locals in turn and returns the result of finish. globals reads the
// file-scope objects and sets g_int to 6 near its end, so the comparisons with 5 have to come
// before that. locals does the same for objects declared in a block, and calls dirty before each
// of the fresh_ functions so that zeroed tails are tested over a used stack.
enum color { RED, GREEN = 5, BLUE, };
// AFTER_NEG counts on from -3 to -2, and SUM uses enumerators of the enum above: 5 + 6 = 11.
enum { NEG = -3, AFTER_NEG, SHIFTED = 1 << 3, LETTER = 'A', SUM = GREEN + BLUE };

struct point {
    int x;
    int y;
};

// A scalar, a nested struct and a char array together, so that {1, {2, 3}, "xy"} has to place its
// values at three levels.
struct labelled {
    int id;
    struct point at;
    char name[4];
};

static int twice(int v) { return v * 2; }
static int square(int v) { return v * v; }

struct command {
    char *name;
    int (*fn)(int);
};

int g_int = 5;
int g_zero;
// 300 does not fit in a char; the low byte is kept, 300 - 256 = 44.
char g_char = 300;
// One more than the largest 32-bit int, so the stored value wraps to -2147483648.
int g_truncated = 2147483648;
long g_long = -1;
// This is 2^32 + 1: an initializer cut to 32 bits would read back as 1.
long g_wide = 4294967297;
int g_braced = {7};
// Folded to a constant, since static data cannot wait for run time: 4 * 2 + 1 = 9.
int g_expr = sizeof(int) * 2 + (3 > 2);
int g_ternary = 1 ? 2 : 3;
// The trailing comma adds no element, so the size is 3 * 4 = 12 bytes.
int g_sized[] = {1, 2, 3,};
int g_partial[5] = {1, 2};
// The inner brace {4} fills only the start of row 1; the 4 must land in g_matrix[1][0] and the
// rest of that row stays zero.
int g_matrix[2][3] = {{1, 2, 3}, {4}};
char g_word[] = "hello";
// Only 'a', 'b' and 'c' are stored. There is no terminator, so this array must not be passed to
// string functions.
char g_cut[3] = "abcdef";
char g_roomy[10] = "ab";
char *g_text = "text";
char *g_joined = "ab" "cd";
char *g_names[] = {"one", "two", 0};
int *g_ptr = &g_int;
int *g_elem = &g_sized[2];
int *g_moved = &g_sized[0] + 1;
int *g_decayed = g_sized;
char *g_tail = "hi" + 1;
// Points at the terminating zero, as "hello" has five letters.
char *g_end = g_word + 5;
long g_addr_as_long = (long)&g_int;
struct point g_point = {3, 4};
int *g_member = &g_point.y;
struct labelled g_labelled = {1, {2, 3}, "xy"};
struct point g_points[] = {{1, 2}, {3, 4}, {5, 6}};
int (*g_fn)(int) = twice;
struct command g_commands[] = {{"double", twice}, {"square", square}};
enum color g_color = BLUE;
// The elements become 1, -1 and 44, which gives the checked sum -1 * 100 + 44 = -56.
char g_bytes[] = {1, -1, 300};
// Only the first dimension may be left open: two strings of row length 4 make 8 bytes, and the
// "ab" row ends in two zeros.
char g_table[][4] = {"ab", "cde"};
char g_pieces[] = "ab" "cd";
int *g_ptrs[] = {&g_int, &g_zero, 0};
// A braced value without a designator goes to the first member, i.
union {
    int i;
    char c;
} g_union = {0x1234};
int g_by_enum[BLUE];

// Leaves non-zero bytes on the stack where the next call's locals will be.
static int dirty(void) {
    int junk[16];
    int i;
    // Fills in -1 to -16, so every element is non-zero; junk[3] is -1 - 3 = -4, the value locals
    // expects back.
    for (i = 0; i < 16; i++)
        junk[i] = -1 - i;
    return junk[3];
}

// Sums all sixteen elements, so stale values from dirty would pull the result away from 1.
static int fresh_big(void) {
    int part[16] = {1};
    int s = 0;
    int i;
    for (i = 0; i < 16; i++)
        s += part[i];
    return s;
}

// Leaves tail[0] out of the sum; the expected 7 comes from part[0] alone and the other five terms
// must be zero.
static int fresh_small(void) {
    int part[4] = {7};
    char tail[3] = {1};
    return part[0] + part[1] + part[2] + part[3] + tail[1] + tail[2];
}

static int fresh_struct(void) {
    struct labelled l = {9};
    return l.id + l.at.x + l.at.y + l.name[0] + l.name[3];
}

// Both statics keep their values between calls and pos starts at zero, so the results run 4, 5, 6
// and then 4 again.
static int next_id(void) {
    static int ids[3] = {4, 5, 6};
    static int pos;
    return ids[pos++ % 3];
}

static int *global_via_static(void) {
    static int *p = &g_int;
    return p;
}

static void globals(void) {
    check(113, g_int, 5);
    check(114, g_zero, 0);
    check(115, g_char, 44);
    check(116, g_truncated, -2147483647 - 1);
    check(117, g_long, -1);
    check(118, g_wide, 4294967297);
    check(119, g_braced, 7);
    check(120, g_expr, 9);
    check(121, g_ternary, 2);
    check(122, sizeof g_sized, 12);
    check(123, g_sized[2], 3);
    check(124, g_partial[1], 2);
    check(125, g_partial[2] + g_partial[3] + g_partial[4], 0);
    check(126, g_matrix[0][2], 3);
    check(127, g_matrix[1][0], 4);
    check(128, g_matrix[1][2], 0);
    check(129, sizeof g_word, 6);
    check(130, g_word[4], 'o');
    check(131, g_word[5], 0);
    check(132, sizeof g_cut, 3);
    check(133, g_cut[2], 'c');
    check(134, g_roomy[1], 'b');
    check(135, g_roomy[2] + g_roomy[9], 0);
    check(136, g_text[1], 'e');
    check(137, strlen(g_joined), 4);
    check(138, g_joined[2], 'c');
    check(139, sizeof g_names, 3 * sizeof(char *));
    check(140, g_names[1][0], 't');
    check(141, g_names[2] == 0, 1);
    check(142, *g_ptr, 5);
    check(143, g_ptr == &g_int, 1);
    check(144, *g_elem, 3);
    check(145, *g_moved, 2);
    check(146, g_decayed[0], 1);
    check(147, *g_tail, 'i');
    check(148, g_end - g_word, 5);
    check(149, g_addr_as_long, (long)&g_int);
    check(150, g_point.y, 4);
    check(151, *g_member, 4);
    check(152, g_labelled.at.y, 3);
    check(153, g_labelled.name[1], 'y');
    check(154, g_labelled.name[2], 0);
    check(155, sizeof g_points, 24);
    check(156, g_points[2].x, 5);
    check(157, g_fn(21), 42);
    check(158, g_commands[1].fn(5), 25);
    check(159, g_commands[0].name[0], 'd');
    check(160, g_color, 6);
    check(161, sizeof g_by_enum, 24);
    check(162, sizeof g_bytes, 3);
    check(163, g_bytes[1] * 100 + g_bytes[2], -56);
    check(164, sizeof g_table, 8);
    check(165, g_table[1][2], 'e');
    check(166, g_table[0][2] + g_table[0][3], 0);
    check(167, sizeof g_pieces, 5);
    check(168, g_pieces[3], 'd');
    check(169, *g_ptrs[0] + *g_ptrs[1], g_int);
    check(170, g_ptrs[2] == 0, 1);
    check(171, g_union.i, 0x1234);
    // p in global_via_static holds the address of g_int and not a copy of its value, so the new 6
    // must show through it.
    g_int = 6;
    check(173, *global_via_static(), 6);
}

static void enums(void) {
    enum color c = GREEN;
    enum color *pc = &c;
    check(179, RED, 0);
    check(180, GREEN, 5);
    check(181, BLUE, 6);
    check(182, NEG, -3);
    check(183, AFTER_NEG, -2);
    check(184, SHIFTED, 8);
    check(185, LETTER, 65);
    check(186, SUM, 11);
    check(187, sizeof(enum color), 4);
    check(188, c, 5);
    *pc = RED;
    check(190, c, 0);
    // c is 0 here, so the RED case runs and leaves c at 5.
    switch (c) {
    case GREEN:
        c = BLUE;
        break;
    case RED:
        c = GREEN;
    }
    check(198, c, GREEN);
}

static void locals(void) {
    int a[] = {1, 2, 3};
    int b[5] = {1, 2};
    int m[2][2] = {{1, 2}, {3}};
    char s[] = "abc";
    char s2[8] = "hi";
    // Holds 'x' and 'y' with no terminator.
    char s3[2] = "xyz";
    char joined[] = "x" "yz";
    char names[][3] = {"a", "bc"};
    struct point p = {1};
    // Copies the whole struct, including the y that p's initializer left at zero.
    struct point q = p;
    struct labelled n = {1, {2, 3}, "xy"};
    struct point pts[] = {{1, 2}, {3, 4}};
    int x = {5};
    int y = x * 2;
    // Each declarator is in scope for the next: i2 is 1 + 1 = 2 and ip points at it.
    int i1 = 1, i2 = i1 + 1, *ip = &i2;
    // These elements are computed at run time, one of them by a call: 5, 6 and 10.
    int v[3] = {x, x + 1, twice(x)};
    char *cp = "str";
    int *ap = &a[1];
    check(220, sizeof a, 12);
    check(221, a[2], 3);
    check(222, b[1], 2);
    check(223, b[2] + b[3] + b[4], 0);
    check(224, m[1][0], 3);
    check(225, m[1][1], 0);
    check(226, sizeof s, 4);
    check(227, s[3], 0);
    check(228, s2[1], 'i');
    check(229, s2[2] + s2[7], 0);
    check(230, s3[1], 'y');
    check(231, sizeof joined, 4);
    check(232, joined[2], 'z');
    check(233, sizeof names, 6);
    check(234, names[1][1] * 1000 + names[0][1], 'c' * 1000);
    check(235, p.y, 0);
    check(236, q.x, 1);
    check(237, n.at.x + n.at.y, 5);
    check(238, n.name[1], 'y');
    check(239, sizeof pts, 16);
    check(240, pts[1].y, 4);
    check(241, x, 5);
    check(242, y, 10);
    check(243, *ip, 2);
    check(244, v[2], 10);
    check(245, cp[2], 'r');
    // Depends on being the first use of next_id in the program; another call before it would shift
    // both results.
    check(246, *ap, 2);
    check(247, next_id(), 4);
    // Each dirty call must stay directly before its fresh_ call, or other calls could overwrite
    // the stack in between.
    check(248, next_id(), 5);
    check(249, dirty(), -4);
    check(250, fresh_big(), 1);
    check(251, dirty(), -4);
    check(252, fresh_small(), 7);
    check(253, dirty(), -4);
    check(254, fresh_struct(), 9);
}

int main() {
    globals();
    enums();
    locals();
    return finish("init");
}
