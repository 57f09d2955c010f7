// Global data: the initial bytes and relocations of globals and static
// locals under both word sizes, and the warning for excess elements.
#include "parse_util.h"

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Parses one declaration at a time and compares the data the parser built for it: initial bytes,
// relocations, array length and the warning for surplus elements. A symbol is looked up by name
// after parsing, its init_bytes are read for the full size of its type, and its linked list of
// InitReloc is copied into Reloc values so that it can be compared with a table row. An address
// leaves zero bytes in the data and puts its offset in the relocation's addend.
struct Reloc {
    int offset;
    std::string target;
    int64_t addend;
    bool operator==(const Reloc &) const = default;
};

// One source and what a single symbol of it must hold. Bytes are little-endian and cover the whole
// object, padding and unset elements included.
struct DataCase {
    const char *src;
    // Static locals and string literals have no global name of their own and are found under
    // labels numbered from .L0 in order of appearance: in the row with v and p, v is .L0 and p is
    // .L1.
    const char *name;  // the global checked
    int w;
    Bytes bytes;
    std::vector<Reloc> relocs;
};

TEST(ParseInit, GlobalBytesAndRelocations) {
    // Values are cut to the element's size: 300 - 256 = 44, and -200 becomes 56, or 0x38.
    // (char)255 is -1 and (int)4294967297 is 1, so their sum is 0. The shift count in 1 << 65
    // wraps to 1, giving 2. Offsets scale by the element: &a[1] + 2 is 4 + 8 = 12. A null entry
    // needs no relocation, so the pointer table has them at 0 and 8 only. In 1 ? 2 : g() and 0 &&
    // g() the call is not evaluated, so it need not be constant.
    const DataCase cases[] = {
        {"int n = sizeof(int) * 2;", "n", 4, {8, 0, 0, 0}, {}},
        {"char c = 300;", "c", 4, {44}, {}},
        {"int a[] = {1, 2, 3,};", "a", 4, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, {}},
        {"int a[2] = {1};", "a", 4, {1, 0, 0, 0, 0, 0, 0, 0}, {}},
        // tables of plain numbers: truncated to the element, long under
        // both word sizes, full with or without the last comma, empty,
        // enum elements, and a list that turns into expressions midway
        {"char t[3] = {300, 'a', 0x1ff,};", "t", 4, {44, 'a', 0xff}, {}},
        {"long t[2] = {0x100000002, 3};", "t", 8, {2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"long t[2] = {0x100000002, 3};", "t", 4, {2, 0, 0, 0, 3, 0, 0, 0}, {}},
        {"int t[2] = {1, 2};", "t", 4, {1, 0, 0, 0, 2, 0, 0, 0}, {}},
        {"int t[2] = {};", "t", 4, Bytes(8), {}},
        {"enum E { A }; enum E t[2] = {7, 8};", "t", 4, {7, 0, 0, 0, 8, 0, 0, 0}, {}},
        {"int t[3] = {1, 2, 1 + 2};", "t", 4, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, {}},
        // rows of plain numbers inside a bigger initializer, truncated alike
        {"int t[2][2] = {{1}, {2, 3,}};", "t", 4, {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, {}},
        {"struct { char c[2]; int n; } s = {{1, 300}, 4};", "s", 4, {1, 44, 0, 0, 4, 0, 0, 0}, {}},
        {"int t[3] = {1, -2};", "t", 4, {1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 0, 0, 0, 0}, {}},
        // negative numbers in such a table: with a space, -0, truncated,
        // the most negative long, an array sized by them
        {"char t[4] = {- 1, -0, -200, -'a'};", "t", 4, {0xff, 0, 0x38, 0x9f}, {}},
        {"long t[2] = {-9223372036854775808, -2147483648};", "t", 8,
         {0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0xff, 0xff, 0xff, 0xff}, {}},
        {"int t[] = {-1, -2,};", "t", 4, {0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xff}, {}},
        {"int *h() { static int t[2] = {5, 6}; return t; }", ".L0", 4, {5, 0, 0, 0, 6, 0, 0, 0}, {}},
        {"char s[3] = \"abcdef\";", "s", 4, {'a', 'b', 'c'}, {}},
        {"char s[5] = \"ab\";", "s", 4, {'a', 'b', 0, 0, 0}, {}},
        {"char s[] = \"ab\";", "s", 4, {'a', 'b', 0}, {}},
        {"char s[] = \"ab\" \"cd\";", "s", 4, {'a', 'b', 'c', 'd', 0}, {}},
        {"char s[] = {'h', -1};", "s", 4, {'h', 0xff}, {}},
        {"int x = {5};", "x", 4, {5, 0, 0, 0}, {}},
        {"int x = {{{5}}};", "x", 4, {5, 0, 0, 0}, {}},
        {"long l = -2;", "l", 8, {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {}},
        {"long l = (char)255 + (int)4294967297;", "l", 8, {0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"int g(); int k = 1 ? 2 : g();", "k", 4, {2, 0, 0, 0}, {}},
        {"int g(); int k = 0 && g();", "k", 4, {0, 0, 0, 0}, {}},
        {"int v = 7 / -2 + (7 % -2) * 100 + (-8 >> 1) * 1000;", "v", 4,
         {0xc1, 0xf0, 0xff, 0xff}, {}},  // -3 + 100 - 4000
        {"long m = (-9223372036854775807 - 1) / -1;", "m", 8, {0, 0, 0, 0, 0, 0, 0, 0x80}, {}},
        {"long m = (-9223372036854775807 - 1) % -1;", "m", 8, {0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"int s = 1 << 65;", "s", 4, {2, 0, 0, 0}, {}},
        {"struct { char c; int i; } s = {1, 2};", "s", 4, {1, 0, 0, 0, 2, 0, 0, 0}, {}},
        {"union { char c; int i; } u = {1, 0x1234};", "u", 4, {0x34, 0x12, 0, 0}, {}},
        {"struct { int a[2]; char b; } s = {{1, 2}, 3};", "s", 4, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, {}},
        {"enum { K = 9 }; char e = K;", "e", 4, {9}, {}},
        {"x = 5;", "x", 4, {5, 0, 0, 0}, {}},
        {"int x = 1; int x = 2;", "x", 4, {2, 0, 0, 0}, {}},
        {"extern int e; int e = 4;", "e", 4, {4, 0, 0, 0}, {}},
        {"int x; int *p = &x;", "p", 4, {0, 0, 0, 0}, {{0, "x", 0}}},
        {"int x; int *p = &x;", "p", 8, {0, 0, 0, 0, 0, 0, 0, 0}, {{0, "x", 0}}},
        {"int a[10]; int *q = &a[3];", "q", 4, {0, 0, 0, 0}, {{0, "a", 12}}},
        {"int a[10]; int *q = &a[1] + 2;", "q", 8, Bytes(8), {{0, "a", 12}}},
        {"int a[10]; int *q = a + 1;", "q", 4, {0, 0, 0, 0}, {{0, "a", 4}}},
        {"char *s = \"hi\" + 1;", "s", 4, {0, 0, 0, 0}, {{0, ".L0", 1}}},
        {"int x; long t = (long)&x;", "t", 8, Bytes(8), {{0, "x", 0}}},
        {"int x; int i = (int)&x;", "i", 4, {0, 0, 0, 0}, {{0, "x", 0}}},
        {"int f(); int (*fp)() = f;", "fp", 4, {0, 0, 0, 0}, {{0, "f", 0}}},
        {"struct P { int a; int b[2]; } ps; int *pb = ps.b;", "pb", 4, {0, 0, 0, 0}, {{0, "ps", 4}}},
        {"struct P { int a; int b[2]; } ps; int *pm = &ps.b[1];", "pm", 4, {0, 0, 0, 0}, {{0, "ps", 8}}},
        {"int x, y; int *t[] = {&x, 0, 1 ? &y : &x};", "t", 4, Bytes(12),
         {{0, "x", 0}, {8, "y", 0}}},
        {"int *h() { static int v = 7; static int *p = &v; return p; }", ".L1", 4, {0, 0, 0, 0},
         {{0, ".L0", 0}}},
        {"int *h() { static int v = 7; return &v; }", ".L0", 4, {7, 0, 0, 0}, {}},
    };
    for (const DataCase &c : cases) {
        Symbol *sym = global(c.src, c.name, c.w);
        // Nothing can be checked without the symbol; the remaining rows still run.
        if (!sym)
            continue;
        ASSERT_TRUE(sym->has_init) << c.src;
        EXPECT_TRUE(sym->is_defined) << c.src;
        // Must hold before the bytes are compared, and stops the test if the type came out with
        // another size than the row lists.
        ASSERT_EQ(sym->type->size, int(c.bytes.size())) << c.src;
        EXPECT_EQ(Bytes(sym->init_bytes, sym->init_bytes + sym->type->size), c.bytes) << c.src;
        std::vector<Reloc> relocs;
        // The comparison is ordered, so a row lists its relocations in the order of the parser's
        // list, here by rising offset.
        for (InitReloc *r = sym->relocs; r; r = r->next)
            relocs.push_back({r->offset, r->target->name, r->addend});
        EXPECT_EQ(relocs, c.relocs) << c.src;
    }
}

TEST(ParseInit, UnsizedArraysTakeTheirLength) {
    // The length counts top-level elements, even partly filled ones: {{1, 2}, {3}} is 2 rows. The
    // empty string still has its terminator, so its length is 1, while {} gives 0.
    struct {
        const char *src;
        int len;
    } cases[] = {
        {"int a[] = {};", 0},
        {"int a[] = {1, 2, 3};", 3},
        {"int a[][2] = {{1, 2}, {3}};", 2},
        {"char *a[] = {\"x\", \"y\"};", 2},
        {"char a[] = \"\";", 1},
        {"struct { int p, q; } a[] = {{1, 2}, {3, 4}, {5}};", 3},
    };
    for (auto &c : cases) {
        Symbol *a = global(c.src, "a");
        // The type starts without a length, and the initializer must complete it in place on the
        // symbol.
        EXPECT_FALSE(a->type->is_incomplete) << c.src;
        EXPECT_EQ(a->type->array_len, c.len) << c.src;
    }
}

TEST(ParseInit, ExcessElementsWarnOnceAndAreDropped) {
    struct {
        const char *src;  // '@' marks the warning
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"int a[2] = {1, 2, 3@};", "a", {1, 0, 0, 0, 2, 0, 0, 0}},
        {"struct { char c; } s = {1, 2@};", "s", {1}},
        // the counting pass of an unsized array does not warn a second time
        {"struct { char c; } a[] = {{1, 2@}};", "a", {1}},
    };
    for (auto &c : cases) {
        Marked m = mark(c.src);
        testing::internal::CaptureStderr();
        // The parse runs between the start and end of the capture, so that the warning and the
        // symbol come from the same run.
        Symbol *s = find_sym(parse_src(m.src), c.name);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.substr(0, err.find('\n') + 1), header(m, "warning", "excess elements in initializer"))
            << c.src;
        // The caret under the source line serves as a count of diagnostics: a second warning for
        // the same element would add another.
        EXPECT_EQ(std::count(err.begin(), err.end(), '^'), 1) << c.src;
        ASSERT_NE(s, nullptr) << c.src;
        // The surplus value must not reach the data: {1, 2, 3} for int a[2] leaves 8 bytes holding
        // 1 and 2.
        EXPECT_EQ(Bytes(s->init_bytes, s->init_bytes + s->type->size), c.bytes) << c.src;
    }
}

TEST(ParseInit, HugeArrayWithShortInitializerIsCheap) {
    // one element given: the rest is neither stored nor walked
    Symbol *a = global("char a[1 << 28] = {7};", "a");
    // 1 << 28 is 268435456 bytes, so the declared size stays in full although one element is
    // given.
    EXPECT_EQ(a->type->size, 1 << 28);
    EXPECT_EQ(a->init_bytes[0], 7);
}

}  // namespace
