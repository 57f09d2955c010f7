// Structs and unions: layout (offsets rounded up to each member's
// alignment, the size rounded up to the largest one, union members all at
// 0), nested and self-referential structs, copies by assignment, pointers
// to members, forward declarations completed later.
#include "lang_check.h"

// Checks struct and union layout first, then what copies, pointers and shared union bytes do to
// stored values. layout takes offsets by subtracting char * addresses and reads no member, so its
// locals need no values. The other groups fill their own objects, change one side of a copy or an
// alias, and give check the value found and the one expected. Statements within a group depend on
// the ones before them, so their order matters.
struct mixed {
    char c;
    int i;
    char d;
};

union overlay {
    char c;
    int i;
    char d;
};

struct point {
    int x;
    int y;
};

struct node {
    int val;
    struct node *next;
};

// tag is followed by three bytes of padding, in starts at 4 and last sits at 12; rounding up to a
// multiple of 4 gives 16. The tag inner is also usable outside this struct.
struct outer {
    char tag;
    struct inner {
        int x;
        int y;
    } in;
    char last;
};

struct buf {
    int n;
    char data[8];
};

// A pointer may be declared before the members of its struct are known; sizeof *early works later
// because the type is complete by then.
struct fwd *early;
struct fwd {
    int a;
    int b;
};

typedef struct {
    long id;
    char *name;
} record;

static void move(struct point *p, int dx, int dy) {
    p->x += dx;
    p->y += dy;
}

// Returns one of the caller's own pointers and not a copy, so a write through the result changes
// that struct.
static struct point *pick(struct point *a, struct point *b, int first) { return first ? a : b; }

static void layout(void) {
    struct mixed m;
    struct outer o;
    struct {
        char c;
        long l;
    } cl;
    struct {
        char c;
        char *p;
    } cp;
    struct {
        char a[3];
    } three;
    // The checks expect s at offset 4 and a total of 8, so short takes the layout of a 4-byte type
    // here.
    struct {
        char c;
        short s;
    } cs;
    // The union takes the alignment of its int, so it starts at 4 even though its first member is
    // a char.
    struct {
        char c;
        union {
            char a;
            int b;
        } u;
    } cu;
    // A struct without members is expected to have size 0, as in GNU C.
    struct empty {
    } e;
    union {
        char c;
        long l;
    } ul;
    record r;
    check(93, sizeof(struct mixed), 12);
    check(94, (char *)&m.c - (char *)&m, 0);
    check(95, (char *)&m.i - (char *)&m, 4);
    check(96, (char *)&m.d - (char *)&m, 8);
    check(97, sizeof(union overlay), 4);
    check(98, sizeof cl, 2 * sizeof(long));
    check(99, (char *)&cl.l - (char *)&cl, sizeof(long));
    check(100, sizeof cp, 2 * sizeof(long));
    check(101, sizeof three, 3);
    check(102, sizeof cs, 8);
    check(103, (char *)&cs.s - (char *)&cs, 4);
    check(104, sizeof cu, 8);
    check(105, (char *)&cu.u - (char *)&cu, 4);
    check(106, (char *)&cu.u.b - (char *)&cu, 4);
    check(107, sizeof e, 0);
    check(108, sizeof ul, sizeof(long));
    check(109, sizeof(struct outer), 16);
    check(110, (char *)&o.in - (char *)&o, 4);
    check(111, (char *)&o.in.y - (char *)&o, 8);
    check(112, (char *)&o.last - (char *)&o, 12);
    check(113, sizeof(struct inner), 8);
    check(114, sizeof(struct buf), 12);
    check(115, sizeof r, 2 * sizeof(long));
    // sizeof does not evaluate its operand, so the null pointer early is not followed.
    check(116, sizeof *early, 8);
}

static void values(void) {
    struct point a;
    struct point b;
    struct point c;
    struct point pts[3];
    struct point *pp;
    struct outer o;
    struct buf x;
    struct buf y;
    int *px;
    int n;
    a.x = 1;
    a.y = 2;
    b = a;
    check(133, b.x * 10 + b.y, 12);
    b.x = 5;
    check(135, a.x, 1);
    c.x = 7;
    c.y = 8;
    // Assignment groups from the right: b takes c first and a then gets the same 7 and 8, so a.x +
    // b.y is 15.
    a = b = c;
    check(139, a.x + b.y, 15);
    {
        struct point d = c;
        check(142, d.y, 8);
    }
    pp = &a;
    pp->x = 3;
    check(146, a.x, 3);
    check(147, (*pp).x, 3);
    check(148, (&a)->y, 8);
    px = &a.y;
    *px = 40;
    check(151, a.y, 40);
    // Changes a through its address, from 3 and 40 to 4 and 42.
    move(&a, 1, 2);
    check(153, a.x, 4);
    check(154, a.y, 42);
    pts[2].y = 9;
    check(156, pts[2].y, 9);
    check(157, sizeof pts, 24);
    pp = pts;
    (pp + 1)->x = 6;
    check(160, pts[1].x, 6);
    // Counted in ints: two whole points make 4, plus 1 for y.
    check(161, &pts[2].y - &pts[0].x, 5);
    o.in.x = 11;
    o.in.y = 12;
    o.tag = 'T';
    o.last = -1;
    check(166, o.in.x + o.in.y, 23);
    check(167, o.last, -1);
    c = o.in;
    check(169, c.y, 12);
    x.n = 3;
    x.data[3] = 'q';
    y = x;
    // Changing x after the copy shows that y received its own array and not a reference to x's.
    x.data[3] = 'r';
    check(174, y.data[3], 'q');
    check(175, y.n, 3);
    n = 0;
    // n is 0, so b is chosen and the whole struct is copied.
    c = n ? a : b;
    check(178, c.x, b.x);
    check(179, pick(&a, &b, 1)->x, 4);
    pick(&a, &b, 0)->y = 77;
    check(181, b.y, 77);
}

static void lists_and_unions(void) {
    struct node n1;
    struct node n2;
    struct node n3;
    struct node *p;
    union overlay u;
    union {
        int i;
        char c[4];
    } bytes;
    int total = 0;
    int count = 0;
    n1.val = 1;
    n1.next = &n2;
    n2.val = 20;
    n2.next = &n3;
    n3.val = 300;
    n3.next = 0;
    // Stops at the null next of n3, so it has to run before the list is closed into a ring below.
    for (p = &n1; p; p = p->next) {
        total += p->val;
        count++;
    }
    check(206, total, 321);
    check(207, count, 3);
    check(208, n1.next->next->val, 300);
    n3.next = &n1;
    check(210, n1.next->next->next->val, 1);
    // Expects little-endian order: c[0] is the low byte 4 and c[3] the high byte 1.
    bytes.i = 0x01020304;
    check(212, bytes.c[0], 4);
    check(213, bytes.c[3], 1);
    bytes.c[1] = 0;
    check(215, bytes.i, 0x01020004);
    // The low byte is 0xff, which a signed char reads as -1; both char members share that byte.
    u.i = 0x1ff;
    check(217, u.c, -1);
    check(218, u.d, -1);
    // Clears only the low byte, so 0x1ff becomes 0x100.
    u.c = 0;
    check(220, u.i, 0x100);
    check(221, (char *)&u.i == (char *)&u.c, 1);
}

struct three_chars {
    char a;
    char b;
    char c;
};

struct seven {
    char c[7];
};

// Copies structs of 3 and 7 bytes, sizes that are no multiple of a word. A copy that wrote whole
// words would spill into the next object, which y[1] and guard are there to show.
static void odd_copies(void) {
    struct three_chars x;
    struct three_chars y[2];
    struct seven s;
    struct seven t;
    struct outer o;
    struct point p;
    int guard = 0x55;
    x.a = 'a';
    x.b = 'b';
    x.c = 'c';
    y[1].a = 0;
    y[1].b = 0;
    y[1].c = 0;
    y[0] = x;
    check(249, y[0].c, 'c');
    check(250, y[1].a, 0);
    y[1] = y[0];
    check(252, y[1].b, 'b');
    check(253, sizeof s, 7);
    s.c[0] = 1;
    s.c[6] = 7;
    t = s;
    check(257, t.c[0] + t.c[6], 8);
    p.x = 1;
    p.y = 2;
    o.in = p;
    check(261, o.in.y, 2);
    check(262, guard, 0x55);
}

static void scopes(void) {
    // A variable may share its name with a struct tag, because tags have their own name space.
    struct point point;
    point.x = 4;
    check(268, point.x, 4);
    {
        // Hides the outer struct point until the block ends; after it the tag means the 8-byte
        // type again.
        struct point {
            char a;
        } inner;
        check(273, sizeof inner, 1);
    }
    check(275, sizeof(struct point), 8);
}

int main() {
    layout();
    values();
    lists_and_unions();
    odd_copies();
    scopes();
    return finish("structs");
}
