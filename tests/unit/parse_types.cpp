// Types: sizes, alignments and layouts under both word sizes, the typing
// rules of expressions, and the in-place completion of structs.
#include "parse_util.h"

namespace {

// Parses short C sources at word size 4 or 8 and compares the types attached to the resulting
// symbols and expressions with expected sizes, alignments, offsets and kinds. Table tests pair
// each source with its expected numbers, while the other tests follow a type inward through its
// base, return, parameter and member links. Declarations are looked up by symbol name, whereas
// expressions are reached through the last statement of a function named f. Each parse result is
// checked before the next parse begins.
struct SizeCase {
    const char *decl;  // declares x
    // Bytes expected with 4-byte words, then with 8-byte words. Rows fill these fields by
    // position, so their order must match the tables: "long x;" is 4, 4, 8, 8.
    int size4, align4, size8, align8;
};

TEST(ParseTypes, SizesAndAlignmentsUnderBothWordSizes) {
    // A struct's size is rounded up to its widest member's alignment. In the nested case with
    // 8-byte words, the inner struct puts e at 8 and takes 16 bytes; the outer one puts it at 8,
    // giving 24. With 4-byte words the same steps give 8 for the inner struct and 4 + 8 = 12 in
    // total.
    const SizeCase cases[] = {
        {"char x;", 1, 1, 1, 1},
        {"_Bool x;", 1, 1, 1, 1},
        {"unsigned char x;", 1, 1, 1, 1},
        {"short x;", 4, 4, 4, 4},
        {"short int x;", 4, 4, 4, 4},
        {"unsigned x;", 4, 4, 4, 4},
        {"static x;", 4, 4, 4, 4},
        {"long x;", 4, 4, 8, 8},
        {"long unsigned long x;", 4, 4, 8, 8},
        {"long long int x;", 4, 4, 8, 8},
        {"char *x;", 4, 4, 8, 8},
        {"va_list x;", 4, 4, 8, 8},
        {"void *x[3];", 12, 4, 24, 8},
        {"int x[2][3];", 24, 4, 24, 4},
        {"enum E { A } x;", 4, 4, 4, 4},
        {"struct { char c; int i; char d; } x;", 12, 4, 12, 4},
        {"union { char c; int i; char d; } x;", 4, 4, 4, 4},
        {"struct { char c; long l; } x;", 8, 4, 16, 8},
        {"struct { char a[3]; } x;", 3, 1, 3, 1},
        {"struct {} x;", 0, 1, 0, 1},
        {"struct { int n; char tail[]; } x;", 4, 4, 4, 4},
        {"struct { char c; struct { char d; long e; } in; } x;", 12, 4, 24, 8},
        {"int (*x)[4];", 4, 4, 8, 8},
        {"int *x[4];", 16, 4, 32, 8},
        {"char (x[2])[3];", 6, 1, 6, 1},
        {"int (*x[2])(int);", 8, 4, 16, 8},
    };
    for (const SizeCase &c : cases) {
        for (int w : {4, 8}) {
            Symbol *x = global(c.decl, "x", w);
            // A null symbol skips only this combination, so the remaining rows and word sizes
            // still run.
            if (!x)
                continue;
            EXPECT_EQ(x->type->size, w == 4 ? c.size4 : c.size8) << c.decl << " W=" << w;
            EXPECT_EQ(x->type->align, w == 4 ? c.align4 : c.align8) << c.decl << " W=" << w;
        }
    }
}

TEST(ParseTypes, MemberOffsets) {
    struct {
        const char *decl;
        int w;
        // One offset per member in declaration order; each row therefore has to declare exactly
        // three members.
        int offsets[3];
    } cases[] = {
        {"struct { char c; int i; char d; } x;", 4, {0, 4, 8}},
        {"union { char c; int i; char d; } x;", 4, {0, 0, 0}},
        {"struct { char c; long l; char d; } x;", 4, {0, 4, 8}},
        {"struct { char c; long l; char d; } x;", 8, {0, 8, 16}},
        {"struct { char c; char *p; int i; } x;", 8, {0, 8, 16}},
    };
    for (auto &c : cases) {
        Symbol *x = global(c.decl, "x", c.w);
        // Counts the members visited as well as indexing the offsets. For char, long, char with
        // 8-byte words, the long moves from 1 up to 8 and the last char follows at 16.
        int i = 0;
        for (StructMember *m = x->type->members; m; m = m->next, i++)
            EXPECT_EQ(m->offset, c.offsets[i]) << c.decl << " member " << i;
        // A member list that ended early would pass the loop's checks, so the count is compared
        // too.
        EXPECT_EQ(i, 3) << c.decl;
    }
}

TEST(ParseTypes, DeclaratorShapes) {
    Symbol *fp = global("int (*fp)(int, char *);", "fp");
    ASSERT_EQ(fp->type->kind, TY_PTR);
    // The declarator is peeled from the outside in: pointer, then function, then return type and
    // parameters. The fatal assertions stop the test before a wrong kind leads to following a link
    // that isn't set.
    Type *fn = fp->type->base_type;
    ASSERT_EQ(fn->kind, TY_FUNC);
    EXPECT_EQ(fn->return_type->kind, TY_INT);
    ASSERT_NE(fn->params, nullptr);
    EXPECT_EQ(fn->params->kind, TY_INT);
    EXPECT_EQ(fn->params->next_param->kind, TY_PTR);
    EXPECT_EQ(fn->params->next_param->next_param, nullptr);

    // parameters of array and function type become pointers, keeping names
    Symbol *f = global("void f(char a[], int g(void), ...);", "f");
    Type *a = f->type->params;
    EXPECT_EQ(a->kind, TY_PTR);
    EXPECT_EQ(a->base_type->kind, TY_CHAR);
    ASSERT_NE(a->decl_name, nullptr);
    // The name is a token, so its text is cut to the token's length before comparing.
    EXPECT_EQ(std::string(a->decl_name->text, a->decl_name->length), "a");
    EXPECT_EQ(a->next_param->kind, TY_PTR);
    EXPECT_EQ(a->next_param->base_type->kind, TY_FUNC);
    EXPECT_TRUE(f->type->is_variadic);

    // Both spellings give an empty parameter list, and neither counts as variadic.
    for (const char *decl : {"int f();", "int f(void);"}) {
        Symbol *e = global(decl, "f");
        EXPECT_EQ(e->type->params, nullptr) << decl;
        EXPECT_FALSE(e->type->is_variadic) << decl;
    }

    // an array of 2 arrays of 3; an unsized extern array stays incomplete
    Symbol *m = global("int x[2][3];", "x");
    // The outer array holds the first bound and its base type the second; swapping them would
    // leave the total size at 24 and go unnoticed by a size check alone.
    EXPECT_EQ(m->type->array_len, 2);
    EXPECT_EQ(m->type->base_type->array_len, 3);
    Symbol *e = global("extern int x[];", "x");
    EXPECT_TRUE(e->type->is_incomplete);
    EXPECT_FALSE(e->is_defined);
}

// The type of the last expression statement of f's body in `src`.
Type *last_expr_type(const std::string &src, int w) {
    Symbol *f = find_sym(parse_src(src, w), "f");
    EXPECT_NE(f, nullptr) << src;
    // The expectation above records a failure but doesn't stop, and a fatal assertion can't be
    // used in a function that returns a value, so null is handed to the caller.
    if (!f)
        return nullptr;
    // The body must hold at least one statement, as the loop reads through this pointer at once.
    // Local declarations come first in the list, hence the walk to the end.
    Node *last = f->body->stmts;
    while (last->next)
        last = last->next;
    EXPECT_EQ(last->kind, NODE_EXPR_STMT) << src;
    return last->left->type;
}

TEST(ParseTypes, ExpressionTypes) {
    // Several rows sit on a boundary. 2147483647 still fits int while 2147483648 becomes long,
    // even where long has only 4 bytes. A shift takes its type from the left operand, so 1 << 40
    // stays int. Negating a pointer gives int with 4-byte words and long with 8-byte words.
    struct {
        const char *src;
        int w;
        TypeKind kind;
        int size;
    } cases[] = {
        {"void f() { char c; -c; }", 4, TY_INT, 4},
        {"void f() { char c; c + c; }", 4, TY_INT, 4},
        {"void f() { char *p; -p; }", 4, TY_INT, 4},
        {"void f() { char *p; -p; }", 8, TY_LONG, 8},
        {"void f() { 1 << 40; }", 8, TY_INT, 4},
        {"void f() { long x; x << 1; }", 8, TY_LONG, 8},
        {"void f() { long x; 1 + x; }", 8, TY_LONG, 8},
        {"void f() { 2147483648; }", 4, TY_LONG, 4},
        {"void f() { 2147483647; }", 8, TY_INT, 4},
        {"void f() { int *p; int *q; p - q; }", 8, TY_LONG, 8},
        {"void f() { int *p; p + 1; }", 4, TY_PTR, 4},
        {"void f() { int a[3]; &a; }", 4, TY_PTR, 4},
        {"void f() { char c; c = 1000; }", 4, TY_CHAR, 1},
        {"void f() { sizeof(char); }", 4, TY_LONG, 4},
        {"struct S { int a, b; } s1, s2; void f() { int c; c ? s1 : s2; }", 4, TY_STRUCT, 8},
        {"void g(); void f() { int c; c ? g() : 0; }", 4, TY_VOID, 1},
        {"void f() { char c; c == c; }", 8, TY_INT, 4},
        {"void f() { long x; !x; }", 8, TY_INT, 4},
        {"void f() { int x; x, 'a'; }", 4, TY_INT, 4},
        {"void f() { va_list ap; va_arg(ap, long); }", 8, TY_LONG, 8},
        {"int g(int); void f() { g(1); }", 4, TY_INT, 4},
        {"void f() { __syscall(1, 2); }", 8, TY_LONG, 8},
    };
    for (auto &c : cases) {
        Type *t = last_expr_type(c.src, c.w);
        // Stops here when f wasn't found, before the type is read.
        ASSERT_NE(t, nullptr) << c.src;
        EXPECT_EQ(t->kind, c.kind) << c.src << " W=" << c.w;
        EXPECT_EQ(t->size, c.size) << c.src << " W=" << c.w;
    }
    // &array points to the element type, not to the array
    Type *t = last_expr_type("void f() { int a[3]; &a; }", 4);
    EXPECT_EQ(t->base_type->kind, TY_INT);
}

TEST(ParseTypes, StructCompletionReachesEarlierPointersAndTypedefs) {
    Symbol *n = global("typedef struct Node Node; struct Node { int v; Node *next; }; Node n;", "n");
    EXPECT_FALSE(n->type->is_incomplete);
    EXPECT_EQ(n->type->size, 8);
    // The pointer member was declared while Node was still incomplete. Its base type nevertheless
    // reports 8, a 4-byte int plus a 4-byte pointer, because completion fills in the type object
    // that the pointer already refers to.
    EXPECT_EQ(n->type->members->next->type->base_type->size, 8);
    // and through the typedef inside a function body, with member access
    parse_src("typedef struct L L; struct L { int v; L *next; };"
              "int f(L *p) { L local; local.next = p; return p->next->next->v + local.v; }");

    Symbol *p = global("struct S *p; struct S { int a; long b; };", "p", 8);
    EXPECT_FALSE(p->type->base_type->is_incomplete);
    // With 8-byte words b is aligned to 8, so 4 bytes of padding follow a: 4 + 4 + 8 = 16.
    EXPECT_EQ(p->type->base_type->size, 16);

    // a second definition in the same scope replaces the layout silently
    Symbol *x = global("struct S { int a; }; struct S { char b; }; struct S x;", "x");
    EXPECT_EQ(x->type->size, 1);
    // while what was declared before it, directly or through a typedef,
    // keeps the layout it was declared with
    Symbol *before = parse_src("struct S { long a[4]; }; typedef struct S T; struct S z; T t; struct S { char b; };");
    for (const char *name : {"z", "t"}) {
        Symbol *s = find_sym(before, name);
        ASSERT_NE(s, nullptr) << name;
        // Four 4-byte longs make 16; a size of 1 would mean the later definition had leaked into
        // the earlier variables.
        EXPECT_EQ(s->type->size, 16) << name;
    }
    // a definition in an inner scope makes a new type
    Symbol *y = global("struct S { int a; }; struct S y; void f() { struct S { char c; }; }", "y");
    // Sharing the inner definition would shrink y to 1 byte.
    EXPECT_EQ(y->type->size, 4);
}

TEST(ParseTypes, EnumsAndTagsShareOneNamespace) {
    Symbol *v = global("enum { A, B = 5, C, }; int v[] = {A, B, C};", "v");
    // Must hold before the copy below, which takes 3 * 4 = 12 bytes from the initializer.
    ASSERT_EQ(v->type->array_len, 3);
    int32_t vals[3];
    memcpy(vals, v->init_bytes, 12);
    // Numbering starts at 0 and continues from the last explicit value: A is 0, B is set to 5, and
    // C follows as 6.
    EXPECT_EQ(vals[0], 0);
    EXPECT_EQ(vals[1], 5);
    EXPECT_EQ(vals[2], 6);
    // `enum E` finds a struct tag E: the kind of a tag is never compared
    Symbol *p = global("struct E { int a, b; }; enum E *p;", "p");
    EXPECT_EQ(p->type->base_type->kind, TY_STRUCT);
    // Two ints take 8 bytes, whereas an enum would take 4, so the pointer really refers to the
    // struct's layout.
    EXPECT_EQ(p->type->base_type->size, 8);
}

}  // namespace
