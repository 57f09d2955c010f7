// Syntax trees and symbols: the node shapes later stages rely on, the case
// chains, the order of globals and locals, scopes and name lookup.
#include "parse_util.h"

namespace {

// The statements of f's body in `src`.
Node *body_of(const std::string &src, int w = 4) {
    Symbol *f = find_sym(parse_src(src, w), "f");
    EXPECT_NE(f, nullptr) << src;
    return f ? f->body->stmts : nullptr;
}

// The expression of the last expression statement of f's body.
Node *last_expr(const std::string &src, int w = 4) {
    Node *s = body_of(src, w);
    while (s && s->next)
        s = s->next;
    EXPECT_TRUE(s && s->kind == NODE_EXPR_STMT) << src;
    return s ? s->left : nullptr;
}

// The node under the cast nodes over it (those written, and conversions to
// pointer types); conversions to char, int and long are fields of the node.
Node *bare(Node *n) {
    while (n && n->kind == NODE_CAST)
        n = n->left;
    return n;
}

std::string name_of(Node *var) {
    var = bare(var);
    return var && var->kind == NODE_VAR ? var->sym->name : "?";
}

TEST(ParseTree, GreaterThanIsLessThanWithSwappedOperands) {
    struct {
        const char *op;
        NodeKind kind;
        const char *left;
    } cases[] = {
        {"<", NODE_LT, "a"}, {"<=", NODE_LE, "a"}, {">", NODE_LT, "b"}, {">=", NODE_LE, "b"},
    };
    for (auto &c : cases) {
        Node *e = last_expr(std::string("void f() { int a; int b; a ") + c.op + " b; }");
        ASSERT_EQ(e->kind, c.kind) << c.op;
        EXPECT_EQ(e->left->conv, CONV_INT);
        EXPECT_EQ(name_of(e->left), c.left) << c.op;
    }
}

// Checks NUM(size) typed long, the scale factor of pointer arithmetic, and
// the index converted once, to the common type of long (int if long is 4
// bytes wide).
void expect_scale(Node *mul, int size) {
    mul = bare(mul);
    ASSERT_EQ(mul->kind, NODE_MUL);
    EXPECT_NE(mul->left->kind, NODE_CAST);
    EXPECT_EQ(mul->left->conv, W == 8 ? CONV_LONG : CONV_INT);
    ASSERT_EQ(bare(mul->right)->kind, NODE_NUM);
    EXPECT_EQ(bare(mul->right)->value, size);
    EXPECT_EQ(bare(mul->right)->type->kind, TY_LONG);
}

TEST(ParseTree, PointerArithmeticIsScaled) {
    for (const char *e : {"p + 1", "1 + p"}) {
        Node *n = last_expr(std::string("void f() { int *p; ") + e + "; }");
        ASSERT_EQ(n->kind, NODE_ADD) << e;
        // the pointer always ends up on the left
        EXPECT_EQ(n->left->kind, NODE_CAST) << e;
        EXPECT_EQ(name_of(n->left->left), "p") << e;
        expect_scale(n->right, 4);
    }
    Node *sub = last_expr("void f() { int *p; p - 1; }");
    ASSERT_EQ(sub->kind, NODE_SUB);
    expect_scale(sub->right, 4);

    Node *diff = last_expr("void f() { int *p; int *q; p - q; }", 8);
    ASSERT_EQ(diff->kind, NODE_DIV);
    EXPECT_EQ(diff->type->kind, TY_LONG);
    EXPECT_EQ(bare(diff->left)->kind, NODE_SUB);
    EXPECT_EQ(bare(diff->left)->type->kind, TY_LONG);
    EXPECT_EQ(bare(diff->right)->value, 4);

    Node *op = last_expr("void f() { long *lp; lp += 2; }", 8);
    ASSERT_EQ(op->kind, NODE_OPASSIGN);
    EXPECT_EQ(op->value, NODE_ADD);
    expect_scale(op->right, 8);

    Node *shl = last_expr("void f() { int x; x <<= 3; }");
    EXPECT_EQ(shl->kind, NODE_OPASSIGN);
    EXPECT_EQ(shl->value, NODE_SHL);

    // a[i] is *(a + i) carrying the [
    Node *idx = last_expr("void f() { char a[4]; a[2]; }");
    ASSERT_EQ(idx->kind, NODE_DEREF);
    EXPECT_TRUE(equal(idx->tok, "["));
    EXPECT_EQ(idx->left->kind, NODE_ADD);
    expect_scale(idx->left->right, 1);
}

// The two-operand operators of a tree as nested parentheses, by the token
// each node was made at; names and numbers as spelled, casts skipped.
std::string shape(Node *n) {
    n = bare(n);
    if (n->kind == NODE_VAR || n->kind == NODE_NUM)
        return std::string(n->tok->text, size_t(n->tok->length));
    return "(" + shape(n->left) + " " + std::string(n->tok->text, size_t(n->tok->length)) + " " +
           shape(n->right) + ")";
}

TEST(ParseTree, TwoOperandPrecedenceAndAssociativity) {
    struct {
        const char *expr;
        const char *tree;  // `>` and `>=` swap their operands
    } cases[] = {
        {"a - b - c", "((a - b) - c)"},
        {"a / b * c % d", "(((a / b) * c) % d)"},
        {"a + b * c - d", "((a + (b * c)) - d)"},
        {"a * b + c * d", "((a * b) + (c * d))"},
        {"a << b + c", "(a << (b + c))"},
        {"a < b << c == d", "((a < (b << c)) == d)"},
        {"a > b", "(b > a)"},
        {"a & b == c", "(a & (b == c))"},
        {"a | b ^ c & d", "(a | (b ^ (c & d)))"},
        {"a & b ^ c | d", "(((a & b) ^ c) | d)"},
        {"a || b && c || d", "((a || (b && c)) || d)"},
        {"a == b != c < d <= e", "((a == b) != ((c < d) <= e))"},
        {"a || b | c && d == e < f << g + h * i",
         "(a || ((b | c) && (d == (e < (f << (g + (h * i)))))))"},
        {"a * b || c", "((a * b) || c)"},
        {"(a + b) * c", "((a + b) * c)"},
    };
    for (auto &c : cases) {
        std::string src = std::string("void f() { int a, b, c, d, e, f, g, h, i; ") + c.expr + "; }";
        EXPECT_EQ(shape(last_expr(src)), c.tree) << c.expr;
    }
}

TEST(ParseTree, RightAssociativeChains) {
    Node *c = last_expr("void f() { int a; int b; int d; a, b, d; }");
    ASSERT_EQ(c->kind, NODE_COMMA);
    EXPECT_EQ(name_of(c->left), "a");
    ASSERT_EQ(c->right->kind, NODE_COMMA);
    EXPECT_EQ(name_of(c->right->left), "b");

    Node *a = last_expr("void f() { int a; int b; int d; a = b += d; }");
    ASSERT_EQ(a->kind, NODE_ASSIGN);
    EXPECT_EQ(name_of(a->left), "a");
    EXPECT_EQ(a->right->kind, NODE_OPASSIGN);
    EXPECT_EQ(a->right->conv, CONV_INT);

    Node *t = last_expr("void f() { int a; int b; int d; a ? b : d ? a : b; }");
    ASSERT_EQ(t->kind, NODE_TERNARY);
    EXPECT_TRUE(equal(t->tok, "?"));
    EXPECT_EQ(bare(t->otherwise)->kind, NODE_TERNARY);
}

// Operands take the types they have when their statement ends: a struct
// defined again later in the statement, or an array sized by its own
// initializer, decides the type of what was read before.
// A conversion to char, int or long is a field of the converted node; one
// to any other type, and every cast written, is a NODE_CAST node.
TEST(ParseTree, ImplicitConversionsAreFieldsOfIntegerTargets) {
    struct {
        const char *decls;
        const char *assigned;
        NodeKind kind;
        Conversion conv;
    } cases[] = {
        {"char x;", "300", NODE_NUM, CONV_CHAR},
        {"long x; int i;", "i", NODE_VAR, CONV_LONG},
        {"int x; long l;", "l + 1", NODE_ADD, CONV_INT},
        {"int x;", "(char)x", NODE_CAST, CONV_INT},
        {"int *x;", "0", NODE_CAST, CONV_NONE},
        {"enum E { A } x;", "1", NODE_CAST, CONV_NONE},
        {"long x;", "(long)1", NODE_CAST, CONV_LONG},
    };
    for (auto &c : cases) {
        std::string src = std::string("void f() { ") + c.decls + " x = " + c.assigned + "; }";
        Node *a = last_expr(src, 8);
        ASSERT_EQ(a->kind, NODE_ASSIGN) << src;
        EXPECT_EQ(a->right->kind, c.kind) << src;
        EXPECT_EQ(a->right->conv, c.conv) << src;
        EXPECT_EQ(value_type(a->right)->kind, a->left->type->kind) << src;
    }
    // a written cast keeps its own token and leaves its operand unconverted
    Node *e = last_expr("void f() { int i; (char)i; }");
    ASSERT_EQ(e->kind, NODE_CAST);
    EXPECT_TRUE(equal(e->tok, "("));
    EXPECT_EQ(e->left->conv, CONV_NONE);
}

// Constants take the truncation of every conversion on the way, written
// or implicit.
TEST(ParseTree, ConstantsAreTruncatedByTheirConversions) {
    struct {
        const char *label;
        int64_t value;
    } cases[] = {
        {"(char)300", 44},
        {"(char)300 + 0", 44},
        {"(0x7fffffff + 1) + 0", -2147483648LL},
        {"(0x17fffffff + 1) + 0", 0x180000000LL},
        {"(char)(0x17f + 1) + 0", -128},
    };
    for (auto &c : cases) {
        std::string src = std::string("void f() { int v; switch (v) { case ") + c.label + ": ; } }";
        Node *sw = body_of(src, 8)->next;
        ASSERT_EQ(sw->kind, NODE_SWITCH) << src;
        ASSERT_NE(sw->next_case, nullptr) << src;
        EXPECT_EQ(sw->next_case->value, c.value) << src;
    }
}

TEST(ParseTree, TypesAreThoseAtTheEndOfTheStatement) {
    // S has grown to 8 bytes by then, so *p & 1 is long
    Node *c = last_expr("void f() { struct S { int a; } *p; *p & 1, sizeof(struct S { long a; }); }", 8);
    ASSERT_EQ(c->kind, NODE_COMMA);
    ASSERT_EQ(c->left->kind, NODE_BITAND);
    EXPECT_EQ(c->left->type->kind, TY_LONG);

    // COMMA(ZERO, INIT): a[0] = a is typed at the end of the statement (a
    // late assignment); the a being stored is the int[2] the initializer
    // makes, not an unsized array
    Node *init = body_of("void f() { int a[] = {a, 0}; }")->stmts->left;
    ASSERT_EQ(init->right->kind, NODE_INIT);
    Node *a0 = init->right->late_assigns;
    ASSERT_NE(a0, nullptr);
    EXPECT_EQ(a0->next, nullptr);
    EXPECT_EQ(init->right->items->values[0], a0);
    ASSERT_EQ(a0->kind, NODE_ASSIGN);
    Node *a = bare(a0->right);
    ASSERT_EQ(a->kind, NODE_VAR);
    EXPECT_EQ(a->type->kind, TY_ARRAY);
    EXPECT_EQ(a->type->array_len, 2);
    EXPECT_FALSE(a->type->is_incomplete);
}

TEST(ParseTree, CaseChainsAndDefault) {
    label_count = 0;
    Node *sw = body_of("void a(); void b(); void f() { int v; switch (v) { case 1: a(); case 2: b(); } }")->next;
    ASSERT_EQ(sw->kind, NODE_SWITCH);
    ASSERT_NE(sw->next_case, nullptr);
    EXPECT_EQ(sw->next_case->value, 2);
    EXPECT_EQ(sw->next_case->label_no, 2);
    ASSERT_NE(sw->next_case->next_case, nullptr);
    EXPECT_EQ(sw->next_case->next_case->value, 1);
    EXPECT_EQ(sw->next_case->next_case->label_no, 1);
    EXPECT_EQ(sw->next_case->next_case->next_case, nullptr);

    Node *sw2 = body_of("void g(); void f() { int v; switch (v) { case 1: case 2: g(); } }")->next;
    Node *c1 = sw2->next_case;
    ASSERT_EQ(c1->value, 1);
    EXPECT_EQ(c1->next_case->value, 2);
    EXPECT_EQ(c1->left, c1->next_case);

    // the second default replaces the first; case values fold constants
    Node *sw3 = body_of("void f() { int v; switch (v) { default: ; case 2 * 3: ; default: ; } }")->next;
    ASSERT_NE(sw3->default_node, nullptr);
    EXPECT_TRUE(equal(sw3->default_node->tok, "default"));
    EXPECT_EQ(sw3->next_case->value, 6);
    EXPECT_GT(sw3->default_node->label_no, sw3->next_case->label_no);

    // a case in a nested block and inside a nested switch
    Node *sw4 = body_of("void f() { int v; switch (v) { { case 7: ; } switch (v) { case 8: ; } } }")->next;
    ASSERT_NE(sw4->next_case, nullptr);
    EXPECT_EQ(sw4->next_case->value, 7);
    EXPECT_EQ(sw4->next_case->next_case, nullptr);
}

TEST(ParseTree, StatementShapes) {
    Node *s = body_of("void f() { int n; for (;;) ; for (int i = 0; i < n; i++) ; while (n) n--;"
                      " do ; while (0); lab: goto lab; goto 5; if (n) ; else ; { } }");
    Node *s0 = s->next;
    ASSERT_EQ(s0->kind, NODE_LOOP);
    EXPECT_EQ(s0->init, nullptr);
    EXPECT_EQ(s0->cond, nullptr);
    EXPECT_EQ(s0->step, nullptr);
    EXPECT_EQ(s0->then->kind, NODE_BLOCK);
    Node *s1 = s0->next;
    EXPECT_EQ(s1->init->kind, NODE_BLOCK);
    EXPECT_EQ(s1->init->stmts->kind, NODE_EXPR_STMT);
    EXPECT_NE(s1->cond, nullptr);
    EXPECT_EQ(s1->step->kind, NODE_POSTINC);
    Node *s2 = s1->next;
    EXPECT_TRUE(s2->kind == NODE_LOOP && equal(s2->tok, "while") && !s2->init && !s2->step);
    Node *s3 = s2->next;
    EXPECT_EQ(s3->kind, NODE_DO);
    Node *s4 = s3->next;
    ASSERT_EQ(s4->kind, NODE_LABEL);
    EXPECT_STREQ(s4->label_name, "lab");
    EXPECT_EQ(s4->left->kind, NODE_GOTO);
    EXPECT_STREQ(s4->left->label_name, "lab");
    EXPECT_STREQ(s4->next->label_name, "5");
    EXPECT_EQ(s4->next->next->kind, NODE_IF);
    EXPECT_NE(s4->next->next->otherwise, nullptr);
    EXPECT_EQ(s4->next->next->next->kind, NODE_BLOCK);

    // return converts its value; typedef names used as labels are labels
    Node *r = body_of("typedef int T; long f() { char c; T: return c; }")->next;
    ASSERT_EQ(r->kind, NODE_LABEL);
    ASSERT_EQ(r->left->kind, NODE_RETURN);
    EXPECT_EQ(r->left->left->kind, NODE_VAR);
    EXPECT_EQ(r->left->left->conv, CONV_LONG);
    EXPECT_EQ(value_type(r->left->left)->kind, TY_LONG);
}

TEST(ParseTree, CallsDirectAndThroughPointers) {
    Node *s = body_of("int g(int); void f() { int (*fp)(int) = g; g(1); (*g)(1); fp(1); (*fp)(1); }");
    Node *call = s->next;
    for (int i = 0; i < 4; i++, call = call->next) {
        Node *c = call->left;
        ASSERT_EQ(c->kind, NODE_CALL) << i;
        EXPECT_EQ(c->callee != nullptr, i < 2) << i;
        EXPECT_EQ(c->left != nullptr, i >= 2) << i;
        EXPECT_EQ(c->args->kind, NODE_NUM) << i;
        EXPECT_EQ(c->args->conv, CONV_INT) << i;
    }
    // variadic and unprototyped calls widen char arguments to int only
    Node *v = last_expr("int h(); void f() { char c; long l; h(c, l); }", 8);
    EXPECT_EQ(v->args->kind, NODE_VAR);
    EXPECT_EQ(v->args->conv, CONV_INT);
    EXPECT_EQ(value_type(v->args)->kind, TY_INT);
    EXPECT_EQ(v->args->next->kind, NODE_VAR);
    EXPECT_EQ(v->args->next->conv, CONV_NONE);
}

TEST(ParseTree, BuiltinsAndSizeof) {
    Node *sc = last_expr("void f() { __syscall(1, 2, 3, 4, 5); }");
    ASSERT_EQ(sc->kind, NODE_SYSCALL);
    EXPECT_EQ(sc->value, 5);
    Node *va = body_of("void f(int n, ...) { va_list ap; va_start(ap, n); va_end(ap); }")->next;
    ASSERT_EQ(va->left->kind, NODE_VA_START);
    EXPECT_STREQ(va->left->sym->name, "n");
    EXPECT_EQ(va->next->left->kind, NODE_NUM);

    struct {
        const char *expr;
        int64_t size;
    } sizes[] = {
        {"sizeof a", 40},        {"sizeof(a)", 40},   {"sizeof a[3]", 4},     {"sizeof(char)", 1},
        {"sizeof(void)", 1},     {"sizeof(short)", 4}, {"sizeof(int (*)[3])", 4},
        {"sizeof(int[3][2])", 24}, {"sizeof *sp", 0},    {"sizeof(int (((*))))", 4},
        {"sizeof(int ())", 1},
    };
    for (auto &c : sizes) {
        Node *n = last_expr(std::string("struct S; void f() { int a[10]; struct S *sp; ") + c.expr + "; }");
        ASSERT_EQ(n->kind, NODE_NUM) << c.expr;
        EXPECT_EQ(n->value, c.size) << c.expr;
        EXPECT_EQ(n->type->kind, TY_LONG) << c.expr;
    }
}

TEST(ParseTree, GlobalsAndLocalsOrder) {
    Symbol *g = parse_src("int f(); int x; char *s = \"a\"; void g() { static int k; \"b\"; }");
    std::vector<std::string> names;
    for (Symbol *s = g; s; s = s->next)
        names.push_back(s->name);
    EXPECT_EQ(names, (std::vector<std::string>{".L2", ".L1", "g", ".L0", "s", "x", "f"}));

    Symbol *f = find_sym(parse_src("int f(int a, int b) { int x; { int y; } int z; }"), "f");
    names.clear();
    for (Symbol *s = f->locals; s; s = s->next)
        names.push_back(s->name);
    EXPECT_EQ(names, (std::vector<std::string>{"z", "y", "x", "b", "a"}));
    EXPECT_EQ(f->locals->next->next->next->param_index, 1);
    EXPECT_TRUE(f->locals->next->next->next->is_param);
    EXPECT_FALSE(f->locals->is_param);

    // prototypes and redeclarations keep one Symbol
    Symbol *h = parse_src("int f(); int f(int a, int b) { return a; } int x; int x; extern int x;");
    EXPECT_EQ(find_sym(h, "f"), h->next);
    EXPECT_EQ(h->next->next, nullptr);
    EXPECT_TRUE(find_sym(h, "x")->is_defined);
}

TEST(ParseTree, JoinedStringLiteral) {
    Symbol *l = global("char *p = \"ab\" \"cd\";", ".L0");
    EXPECT_EQ(l->type->array_len, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(l->init_bytes), 5), std::string("abcd\0", 5));
    EXPECT_TRUE(l->is_defined);
}

TEST(ParseTree, ScopesHideAndReveal) {
    // a local hides the global until its block ends
    Node *s = body_of("int x; void f() { { char x; x; } x; }");
    EXPECT_EQ(s->stmts->next->left->sym->is_local, true);
    EXPECT_EQ(s->next->left->sym->is_local, false);
    // the same local twice: later uses see the second
    Node *t = body_of("void f() { int y; char y; y; }");
    EXPECT_EQ(t->next->next->left->sym->type->kind, TY_CHAR);
    // a typedef redeclared as a variable in a block is a variable there
    Node *u = body_of("typedef int T; void f() { { T T; T * 2; } T z; }");
    EXPECT_EQ(u->stmts->next->left->kind, NODE_MUL);
    EXPECT_EQ(u->next->kind, NODE_BLOCK);
    // enumerators and static locals
    Node *e = body_of("void f() { enum { P = 3 }; static int k = P; k; P; }");
    ASSERT_EQ(e->kind, NODE_BLOCK);  // the static local's, empty
    EXPECT_EQ(e->stmts, nullptr);
    EXPECT_STREQ(e->next->left->sym->name, ".L0");
    EXPECT_EQ(e->next->next->left->kind, NODE_NUM);
    EXPECT_EQ(e->next->next->left->value, 3);
}

TEST(ParseTree, LocalInitializerShape) {
    // int a[2] = {x}: clear, then the initializer's items (an array of
    // scalars: its values alone), each value converted to its element's type
    // already; the assignments are made as they are lowered
    Node *s = body_of("void f() { char x; int a[2] = {x}; }")->next;
    ASSERT_EQ(s->kind, NODE_BLOCK);
    Node *init = s->stmts;
    ASSERT_EQ(init->kind, NODE_EXPR_STMT);
    EXPECT_TRUE(equal(init->tok, ";"));
    EXPECT_TRUE(init->is_typed_stmt);
    Node *c = init->left;
    ASSERT_EQ(c->kind, NODE_COMMA);
    EXPECT_EQ(c->left->kind, NODE_ZERO);
    Node *items = c->right;
    ASSERT_EQ(items->kind, NODE_INIT);
    EXPECT_TRUE(equal(items->tok, "{"));
    EXPECT_STREQ(items->sym->name, "a");
    EXPECT_EQ(items->late_assigns, nullptr);
    EXPECT_NE(items->type, nullptr);  // nothing left for the typing walk
    InitItem *root = items->items;
    ASSERT_EQ(root->type, items->sym->type);
    EXPECT_EQ(root->numbers, nullptr);
    Node *x = root->values[0];
    ASSERT_EQ(x->kind, NODE_VAR);
    EXPECT_EQ(x->conv, CONV_INT);
    EXPECT_EQ(init_value_or_null(root, 1), nullptr);  // never reached
    EXPECT_FALSE(init_reached(root, 1));

    // a list of plain numbers keeps its tokens, not an item or a node per
    // element; untouched elements take nothing either
    Node *big = body_of("void f() { int a[1000000] = {1, 2,}; }")->stmts->left->right;
    ASSERT_EQ(big->kind, NODE_INIT);
    EXPECT_EQ(big->items->made, 0);
    Token *one = big->items->numbers;
    ASSERT_EQ(one->kind, TOK_NUMBER);
    EXPECT_EQ(one->value, 1);
    Token *two = next_listed_number(one);
    ASSERT_EQ(two->kind, TOK_NUMBER);
    EXPECT_EQ(two->value, 2);
    EXPECT_TRUE(equal(next_listed_number(two), "}"));
    // an array sized by such a list is counted from its tokens too
    Node *sized = body_of("void f() { char a[] = {1, 2,}; }")->stmts->left->right;
    ASSERT_EQ(sized->kind, NODE_INIT);
    EXPECT_EQ(sized->sym->type->array_len, 2);
    EXPECT_EQ(sized->items->numbers->value, 1);
    // a row of them too; a list with anything else is read element by element
    Node *grid = body_of("void f() { int g[3][4] = {{1}, {2, 3, 4, ~5}}; }")->stmts->left->right;
    ASSERT_EQ(grid->kind, NODE_INIT);
    EXPECT_EQ(grid->items->numbers, nullptr);
    EXPECT_EQ(init_elem_or_null(grid->items, 0)->numbers->value, 1);
    InitItem *row1 = init_elem_or_null(grid->items, 1);
    EXPECT_EQ(row1->numbers, nullptr);
    EXPECT_EQ(row1->values[0]->value, 2);
    EXPECT_EQ(init_elem_or_null(grid->items, 2), nullptr);
    // a minus and a number count as a plain number, with or without a space
    Node *neg = body_of("void f() { int a[4] = {-1, - 2, 3}; }")->stmts->left->right;
    Token *minus = neg->items->numbers;
    ASSERT_TRUE(equal(minus, "-"));
    EXPECT_EQ(minus->next->value, 1);
    Token *spaced = next_listed_number(minus);
    ASSERT_TRUE(equal(spaced, "-"));
    EXPECT_EQ(spaced->next->value, 2);
    Token *three = next_listed_number(spaced);
    EXPECT_EQ(three->value, 3);
    EXPECT_FALSE(at_listed_number(next_listed_number(three)));
    // a char array given as a string keeps the string's bytes, not a node
    // per byte, up to the array's length
    Node *str = body_of("void f() { char s[4] = \"ab\" \"cdef\"; }")->stmts->left->right;
    ASSERT_TRUE(holds_string(str->items));
    EXPECT_EQ(str->items->made, 0);
    EXPECT_EQ(std::string(str->items->bytes, 4), "abcd");
    EXPECT_EQ(string_init_len(str->items), 4);
    Node *short_str = body_of("void f() { char s[9] = \"ab\"; }")->stmts->left->right;
    EXPECT_EQ(string_init_len(short_str->items), 3);  // the terminator among them

    // a value converted to a pointer element takes a cast node of its own
    Node *ptrs = body_of("void f() { char *p[1] = {0}; }")->stmts->left->right;
    EXPECT_EQ(ptrs->items->values[0]->kind, NODE_CAST);

    // scalars and struct copies clear with a NOP
    Node *sc = body_of("struct P { int a; }; void f() { struct P p; int x = 3; struct P q = p; }");
    EXPECT_EQ(sc->next->stmts->left->left->kind, NODE_NOP);
    EXPECT_EQ(sc->next->next->stmts->left->left->kind, NODE_NOP);
    EXPECT_EQ(sc->next->next->stmts->left->right->kind, NODE_ASSIGN);

    // a scalar, with or without braces: a NOP, then the local assigned its
    // value at the value's first token
    struct {
        const char *decl;
        const char *at;
        NodeKind value;
    } scalars[] = {
        {"int x = 3;", "3", NODE_NUM},
        {"int x = {3};", "{", NODE_NUM},
        {"long x = 1 + 2;", "1", NODE_ADD},
        {"char *x = 0;", "0", NODE_CAST},
        {"enum E { A } x = A;", "A", NODE_CAST},
        {"int y = 1, x = y;", "y", NODE_VAR},
    };
    for (auto &c : scalars) {
        Node *decl = body_of(std::string("void f() { ") + c.decl + " }");
        ASSERT_EQ(decl->kind, NODE_BLOCK) << c.decl;
        Node *init = decl->stmts;
        while (init->next)
            init = init->next;
        ASSERT_EQ(init->kind, NODE_EXPR_STMT) << c.decl;
        EXPECT_TRUE(equal(init->tok, ";")) << c.decl;
        ASSERT_EQ(init->left->kind, NODE_COMMA) << c.decl;
        EXPECT_EQ(init->left->left->kind, NODE_NOP) << c.decl;
        Node *a = init->left->right;
        ASSERT_EQ(a->kind, NODE_ASSIGN) << c.decl;
        EXPECT_TRUE(equal(a->tok, c.at)) << c.decl;
        ASSERT_EQ(a->left->kind, NODE_VAR) << c.decl;
        EXPECT_STREQ(a->left->sym->name, "x") << c.decl;
        EXPECT_EQ(a->right->kind, c.value) << c.decl;
    }

    // string into an unsized char array sizes it; declarations without
    // initializers produce no statement
    Symbol *f = find_sym(parse_src("void f() { char s[] = \"ab\" \"c\"; int n; }"), "f");
    EXPECT_EQ(f->locals->next->type->array_len, 4);
    EXPECT_EQ(f->body->stmts->next->stmts, nullptr);
}

TEST(ParseTree, ReparsingResetsState) {
    for (int i = 0; i < 3; i++) {
        Symbol *g = parse_src("char *s = \"x\";");
        EXPECT_STREQ(g->name, ".L0");
    }
    // names of an earlier parse are gone
    EXPECT_EXIT(parse_src("int f() { return s; }"), testing::ExitedWithCode(1), "undeclared variable 's'");
}

}  // namespace
