// Lowering of expressions and statements: the instruction pattern of every
// node kind, the normalization by type, label order, and every diagnostic.
// Each case builds one statement (or expression statement) of main, whose
// body listing is compared.
#include <gtest/gtest.h>

#include "gen_tree.h"

using namespace gt;

namespace {

// Builds small syntax trees by hand, lowers each as the body of main and compares the resulting
// instructions with a compact expected text. A table row supplies a builder that receives a Ctx,
// adds the locals or parameters it needs to main and returns one node; lower_program completes the
// program around it and runs gen_program. Diagnostics run as exit tests, while limits, pruning and
// very long chains have tests of their own. Labels and function indexes are predictable because
// lower_program sets up the same starting state each time.
struct Ctx {
    Symbol *fn;  // main, to which locals and parameters are added
    Symbol *f;   // int f(), defined
    Symbol *g;   // int g, zero-filled global
};

// Tells whether the program has a memset: not at all, as a prototype without a body, or with a
// body. Only the last lets a large clear become a call; with a mere declaration the clear must
// fall back to stores.
enum MemsetKind { NO_MEMSET, MEMSET_DECLARED, MEMSET_DEFINED };

// build is a plain function pointer, so the lambdas in the tables capture nothing and get what
// they need through Ctx. w is the word size in bytes; rows with long variables set it to 8.
struct Case {
    const char *name;
    Node *(*build)(Ctx &);
    const char *expect;  // compact listing, see ir()
    int w = 4;
    MemsetKind memset = NO_MEMSET;
};

IrProgram *lower_program(Node *(*build)(Ctx &), int w, MemsetKind ms, Ctx *out = nullptr) {
    // Both globals must be set before build runs. The word size decides offsets: parameter 1 lies
    // at 2 * 4 + 4 = 12 with W 4 and at 2 * 8 + 8 = 24 with W 8. Resetting label_count makes label
    // numbers repeatable; .L1 is the return label, so a statement's own labels start at .L2.
    W = w;
    label_count = 0;
    Ctx c{func("main"), func("f", block({})), gvar("g", t_int())};
    Node *s = build(c);
    // Node kinds below NODE_RETURN are taken as expressions and wrapped in a statement, which is
    // where the final drop in the expected texts comes from. This depends on the order of the
    // enum.
    if (s->kind < NODE_RETURN) s = expr_stmt(s);
    c.fn->body = block({s});
    c.fn->is_defined = true;
    // main comes first in the list and gets function index 1, after the start stub at 0; tests
    // below use funcs[1] directly. memset is hung behind g only after globals has linked the
    // three.
    Symbol *list = globals({c.fn, c.f, c.g});
    if (ms != NO_MEMSET) c.g->next = func("memset", ms == MEMSET_DEFINED ? block({}) : nullptr);
    if (out) *out = c;
    return gen_program(list);
}

std::string lower(const Case &k) {
    Ctx c;
    IrProgram *prog = lower_program(k.build, k.w, k.memset, &c);
    return body_listing(prog, c.fn);
}

Node *loop(Node *init, Node *cond, Node *step, Node *body) {
    Node *n = stmt(NODE_LOOP);
    n->init = init;
    n->cond = cond;
    n->step = step;
    n->then = body;
    return n;
}

Node *case_node(int64_t value, int label_no, Node *s) {
    Node *n = stmt(NODE_CASE, s);
    n->value = value;
    n->label_no = label_no;
    return n;
}

// The chain fixes the order of the tests, while body fixes where the labels are placed, so a case
// has to appear in both. The default node stays out of the chain and is passed separately.
Node *switch_node(Node *cond, Node *body, std::initializer_list<Node *> chain, Node *dflt) {
    Node *n = stmt(NODE_SWITCH);
    n->cond = cond;
    n->then = body;
    Node **link = &n->next_case;
    for (Node *c : chain) {
        *link = c;
        link = &c->next_case;
    }
    n->default_node = dflt;
    return n;
}

// For ++ and -- value is the step in elements, 1 or -1, before scaling by the pointed-to size.
// operand may be null, as for NODE_SYSCALL.
Node *unary(NodeKind kind, Node *operand, int64_t value, Type *ty) {
    Node *n = node(kind, ty, operand);
    n->value = value;
    return n;
}


// f(0, 1, ..., n - 1)
Node *call_with_args(Symbol *f, int n) {
    Node *c = call(f, {});
    Node **link = &c->args;
    for (int i = 0; i < n; i++) {
        *link = num(i);
        link = &(*link)->next;
    }
    return c;
}

// The clearing of a fresh local char array of the given size.
Node *zero_local(Ctx &c, int size) {
    Node *n = node(NODE_ZERO, t_void());
    // The size sets the pattern. Seven bytes give one word store at -7, then byte stores at -3, -2
    // and -1. With a defined memset, 33 bytes become a call while 32 are still eight word stores.
    // The store form ends with imm 0, which gives the enclosing statement a value to drop.
    n->sym = local(c.fn, "a", t_array(t_char(), size));
    return n;
}

// A store takes an address and a value and leaves the value, hence the drop after it. && and ||
// give exactly 0 or 1 and jump as soon as the result is known. The outer operator takes its labels
// before its operands are lowered, so a nested && starts at .L4.
const Case expr_cases[] = {
    {"and", [](Ctx &) { return bin(NODE_LAND, num(1), num(2)); },
     "imm 1; jz .L2; imm 2; jz .L2; imm 1; jmp .L3; .L2:; imm 0; .L3:; drop"},
    {"or", [](Ctx &) { return bin(NODE_LOR, num(0), num(2)); },
     "imm 0; jnz .L2; imm 2; jnz .L2; imm 0; jmp .L3; .L2:; imm 1; .L3:; drop"},
    {"inner && takes later labels",
     [](Ctx &) { return bin(NODE_LAND, bin(NODE_LAND, num(1), num(2)), num(3)); },
     "imm 1; jz .L4; imm 2; jz .L4; imm 1; jmp .L5; .L4:; imm 0; .L5:; "
     "jz .L2; imm 3; jz .L2; imm 1; jmp .L3; .L2:; imm 0; .L3:; drop"},
    {"ternary",
     [](Ctx &c) {
         Node *n = node(NODE_TERNARY, t_int());
         n->cond = var(local(c.fn, "i", t_int()));
         n->then = num(1);
         n->otherwise = num(2);
         return n;
     },
     "local -4; load 4; jz .L2; imm 1; jmp .L3; .L2:; imm 2; .L3:; drop"},
    {"comma", [](Ctx &) { return node(NODE_COMMA, t_int(), num(1), num(2)); },
     "imm 1; drop; imm 2; drop"},
    {"call pushes the last argument first",
     [](Ctx &c) { return call(c.f, {num(1), num(2), num(3)}); },
     "imm 3; imm 2; imm 1; call f, 3; sext32; drop"},
    {"call through a pointer",
     [](Ctx &c) {
         Node *n = node(NODE_CALL, t_char());
         n->left = var(local(c.fn, "fp", t_ptr(t_func(t_char()))));
         n->args = num(7);
         return n;
     },
     "imm 7; local -4; load 4; calli 0, 1; sext8; drop"},
    {"p++ on int *",
     [](Ctx &c) {
         // The address is duplicated so that the operand is evaluated once. Postfix needs the old
         // value, which is recovered from the new one: with p at 100, 104 is stored and 104 - 4
         // gives 100 again. For int this also holds on overflow, because both results are
         // sign-extended from 32 bits.
         Node *p = var(local(c.fn, "p", t_ptr(t_int())));
         return unary(NODE_POSTINC, p, 1, p->type);
     },
     "local -4; dup; load 4; imm 4; add; store 4; imm 4; sub; drop"},
    {"p++ on long * steps by the word",
     [](Ctx &c) {
         Node *p = var(local(c.fn, "p", t_ptr(t_long())));
         return unary(NODE_POSTINC, p, 1, p->type);
     },
     "local -8; dup; load 8; imm 8; add; store 8; imm 8; sub; drop", 8},
    {"i++ on int",
     [](Ctx &c) { return unary(NODE_POSTINC, var(local(c.fn, "i", t_int())), 1, t_int()); },
     "local -4; dup; load 4; imm 1; add; sext32; store 4; imm 1; sub; sext32; drop"},
    {"--c on char",
     [](Ctx &c) { return unary(NODE_PREINC, var(local(c.fn, "c", t_char())), -1, t_char()); },
     "local -1; dup; load 1; imm -1; add; sext8; store 1; drop"},
    {"c += 1 normalizes before the store",
     [](Ctx &c) {
         // value holds the operator of a compound assignment. With c at 127 the sum 128 becomes
         // -128 by sext8 before the store, so the expression's value agrees with what a later load
         // of c yields.
         Node *n = bin(NODE_OPASSIGN, var(local(c.fn, "c", t_char())), num(1), t_char());
         n->value = NODE_ADD;
         return n;
     },
     "local -1; dup; load 1; imm 1; add; sext8; store 1; drop"},
    {"l <<= 2 on long",
     [](Ctx &c) {
         Node *n = bin(NODE_OPASSIGN, var(local(c.fn, "l", t_long())), num(2), t_long());
         n->value = NODE_SHL;
         return n;
     },
     "local -8; dup; load 8; imm 2; shl; store 8; drop", 8},
    {"char to char cast", [](Ctx &c) { return cast(var(local(c.fn, "c", t_char())), t_char()); },
     "local -1; load 1; drop"},
    {"int to char cast", [](Ctx &c) { return cast(var(local(c.fn, "i", t_int())), t_char()); },
     "local -4; load 4; sext8; drop"},
    {"long to int cast", [](Ctx &c) { return cast(var(local(c.fn, "l", t_long())), t_int()); },
     "local -8; load 8; sext32; drop", 8},
    {"int to long cast", [](Ctx &c) { return cast(var(local(c.fn, "i", t_int())), t_long()); },
     "local -4; load 4; drop", 8},
    {"pointer to int cast",
     [](Ctx &c) { return cast(var(local(c.fn, "p", t_ptr(t_int()))), t_int()); },
     "local -4; load 4; sext32; drop"},
    {"void cast", [](Ctx &) { return cast(num(1), t_void()); }, "imm 1; drop"},
    {"int converted to char",
     [](Ctx &c) { return converted(var(local(c.fn, "i", t_int())), CONV_CHAR); },
     "local -4; load 4; sext8; drop"},
    {"long converted to int",
     [](Ctx &c) { return converted(var(local(c.fn, "l", t_long())), CONV_INT); },
     "local -8; load 8; sext32; drop", 8},
    {"pointer converted to long",
     [](Ctx &c) { return converted(var(local(c.fn, "p", t_ptr(t_int()))), CONV_LONG); },
     "local -4; load 4; drop"},
    {"a number converted to char", [](Ctx &) { return converted(num(300), CONV_CHAR); },
     "imm 300; sext8; drop"},
    {"a variable not yet typed is typed on the way",
     [](Ctx &c) {
         Node *n = converted(var(local(c.fn, "l", t_long())), CONV_INT);
         n->type = nullptr;
         return n;
     },
     "local -8; load 8; sext32; drop", 8},
    {"a sum converted after its own normalization",
     [](Ctx &) { return converted(bin(NODE_ADD, num(1), num(2)), CONV_CHAR); },
     "imm 1; imm 2; add; sext32; sext8; drop"},
    {"a cast of a converted value casts from the converted type",
     [](Ctx &c) { return cast(converted(var(local(c.fn, "c", t_char())), CONV_INT), t_char()); },
     "local -1; load 1; sext8; drop"},
    {"member at offset 4",
     [](Ctx &c) { return mem(var(local(c.fn, "s", t_struct(2))), 1); },
     "local -8; imm 4; add; load 4; drop"},
    {"member at offset 0", [](Ctx &c) { return mem(var(local(c.fn, "s", t_struct(2))), 0); },
     "local -8; load 4; drop"},
    {"member through a pointer",
     [](Ctx &c) { return mem(deref(var(local(c.fn, "ps", t_ptr(t_struct(2))))), 1); },
     "local -4; load 4; imm 4; add; load 4; drop"},
    {"struct assignment copies",
     [](Ctx &c) {
         // s is created first and lies at -8, t at -16. For a struct the source address is pushed
         // before the destination, the reverse of a scalar assignment, where the target's address
         // comes first.
         Symbol *s = local(c.fn, "s", t_struct(2));
         Symbol *t = local(c.fn, "t", t_struct(2));
         return assign(var(s), var(t));
     },
     "local -16; local -8; copy 8; drop"},
    {"int assignment", [](Ctx &c) { return assign(var(local(c.fn, "i", t_int())), num(5)); },
     "local -4; imm 5; store 4; drop"},
    {"comma as an lvalue",
     [](Ctx &c) {
         Node *target = node(NODE_COMMA, t_int(), num(1), var(local(c.fn, "i", t_int())));
         return assign(target, num(2));
     },
     "imm 1; drop; local -4; imm 2; store 4; drop"},
    {"global variable", [](Ctx &c) { return var(c.g); }, "addr 4096; load 4; drop"},
    {"function name", [](Ctx &c) { return var(c.f); }, "fnaddr f; drop"},
    {"parameter", [](Ctx &c) { return var(param(c.fn, "n", t_int(), 1)); },
     "local 12; load 4; drop"},
    {"parameter with W 8", [](Ctx &c) { return var(param(c.fn, "n", t_int(), 1)); },
     "local 24; load 4; drop", 8},
    {"dereference", [](Ctx &c) { return deref(var(local(c.fn, "p", t_ptr(t_int())))); },
     "local -4; load 4; load 4; drop"},
    {"address of a local", [](Ctx &c) { return addr(var(local(c.fn, "i", t_int()))); },
     "local -4; drop"},
    {"syscall",
     [](Ctx &) {
         // System call arguments are pushed in source order, the opposite of an ordinary call,
         // where the last goes first.
         Node *n = unary(NODE_SYSCALL, nullptr, 2, t_long());
         n->args = num(1);
         n->args->next = num(2);
         return n;
     },
     "imm 1; imm 2; syscall 2; drop"},
    {"va_start",
     [](Ctx &c) {
         // ap is set to the slot behind the last named parameter: parameter 0 lies at 8, so the
         // first unnamed argument is at 12.
         Symbol *last = param(c.fn, "n", t_int(), 0);
         Node *n = node(NODE_VA_START, t_void(), var(local(c.fn, "ap", t_ptr(t_char()))));
         n->sym = last;
         return n;
     },
     "local -4; local 12; store 4; drop"},
    {"va_arg",
     [](Ctx &c) {
         // Works like a postfix increment by one word: ap at 100 is advanced to 104, then 4 is
         // subtracted again and the int is loaded from 100.
         return node(NODE_VA_ARG, t_int(), var(local(c.fn, "ap", t_ptr(t_char()))));
     },
     "local -4; dup; load 4; imm 4; add; store 4; imm 4; sub; load 4; drop"},
    {"negation", [](Ctx &c) {
         return node(NODE_NEG, t_int(), cast(var(local(c.fn, "c", t_char())), t_int()));
     },
     "local -1; load 1; neg; sext32; drop"},
    {"complement of a long",
     [](Ctx &c) { return node(NODE_BITNOT, t_long(), var(local(c.fn, "l", t_long()))); },
     "local -8; load 8; bnot; drop", 8},
    {"logical not", [](Ctx &c) { return node(NODE_LNOT, t_int(), var(local(c.fn, "i", t_int()))); },
     "local -4; load 4; not; drop"},
    {"comparison is not normalized", [](Ctx &) { return bin(NODE_LT, num(1), num(2)); },
     "imm 1; imm 2; lt; drop"},
    {"arithmetic is normalized", [](Ctx &) { return bin(NODE_SUB, num(5), num(2)); },
     "imm 5; imm 2; sub; sext32; drop"},
    {"nop", [](Ctx &) { return node(NODE_NOP); }, "imm 0; drop"},
    {"zero 7 bytes: a word, then bytes",
     [](Ctx &c) { return zero_local(c, 7); },
     "local -7; imm 0; store 4; drop; local -3; imm 0; store 1; drop; "
     "local -2; imm 0; store 1; drop; local -1; imm 0; store 1; drop; imm 0; drop"},
    {"zero 33 bytes with memset",
     [](Ctx &c) { return zero_local(c, 33); },
     "imm 33; imm 0; local -33; call memset, 3; drop", 4, MEMSET_DEFINED},
    {"zero 32 bytes with memset: word stores",
     [](Ctx &c) { return zero_local(c, 32); },
     "local -32; imm 0; store 4; drop; local -28; imm 0; store 4; drop; "
     "local -24; imm 0; store 4; drop; local -20; imm 0; store 4; drop; "
     "local -16; imm 0; store 4; drop; local -12; imm 0; store 4; drop; "
     "local -8; imm 0; store 4; drop; local -4; imm 0; store 4; drop; imm 0; drop",
     4, MEMSET_DEFINED},
    {"zero 33 bytes with memset only declared",
     [](Ctx &c) { return zero_local(c, 33); },
     "local -33; imm 0; store 4; drop; local -29; imm 0; store 4; drop; "
     "local -25; imm 0; store 4; drop; local -21; imm 0; store 4; drop; "
     "local -17; imm 0; store 4; drop; local -13; imm 0; store 4; drop; "
     "local -9; imm 0; store 4; drop; local -5; imm 0; store 4; drop; "
     "local -1; imm 0; store 1; drop; imm 0; drop",
     4, MEMSET_DECLARED},
};

// A return jumps to .L1, past the two instructions that set main's default result 0, so the value
// given to setrv survives.
const Case stmt_cases[] = {
    {"return a value", [](Ctx &) { return ret(num(5)); }, "imm 5; setrv; jmp .L1"},
    {"return nothing", [](Ctx &) { return ret(nullptr); }, "jmp .L1"},
    {"if without else keeps both labels",
     [](Ctx &) {
         Node *n = stmt(NODE_IF);
         n->cond = num(1);
         n->then = block({});
         return n;
     },
     "imm 1; jz .L2; jmp .L3; .L2:; .L3:"},
    {"if else",
     [](Ctx &) {
         Node *n = stmt(NODE_IF);
         n->cond = num(1);
         n->then = expr_stmt(num(2));
         n->otherwise = expr_stmt(num(3));
         return n;
     },
     "imm 1; jz .L2; imm 2; drop; jmp .L3; .L2:; imm 3; drop; .L3:"},
    {"for with every clause",
     [](Ctx &c) {
         // A loop takes three labels at once: .L2 for the top, .L3 for continue, .L4 for the end.
         // continue must land before the step, or i would never advance.
         Symbol *i = local(c.fn, "i", t_int());
         return loop(expr_stmt(assign(var(i), num(0))), bin(NODE_LT, var(i), num(3)),
                     unary(NODE_POSTINC, var(i), 1, t_int()), stmt(NODE_CONTINUE));
     },
     "local -4; imm 0; store 4; drop; .L2:; local -4; load 4; imm 3; lt; jz .L4; "
     "jmp .L3; .L3:; local -4; dup; load 4; imm 1; add; sext32; store 4; imm 1; sub; "
     "sext32; drop; jmp .L2; .L4:"},
    {"for (;;) break", [](Ctx &) { return loop(nullptr, nullptr, nullptr, stmt(NODE_BREAK)); },
     ".L2:; jmp .L4; .L3:; jmp .L2; .L4:"},
    {"do while",
     [](Ctx &) {
         Node *n = stmt(NODE_DO);
         n->then = block({});
         n->cond = num(0);
         return n;
     },
     ".L2:; .L3:; imm 0; jnz .L2; .L4:"},
    {"switch without default jumps to its end",
     [](Ctx &c) {
         // The condition is evaluated once into a hidden 4-byte local at -8, below i at -4, and
         // each test reloads it from there. With no match and no default the jump goes to the end
         // label .L2.
         Node *c1 = case_node(1, 100, expr_stmt(num(7)));
         return switch_node(var(local(c.fn, "i", t_int())), block({c1}), {c1}, nullptr);
     },
     "local -8; local -4; load 4; store 4; drop; local -8; load 4; imm 1; eq; jnz .L100; "
     "jmp .L2; .L100:; imm 7; drop; .L2:"},
    {"switch tests cases in chain order, then default",
     [](Ctx &) {
         // The chain lists 2 before 1 while the body has 1 first, so tests and labels appear in
         // opposite orders. 9 matches neither and goes to .L102; the default's value 0 is not
         // tested. Case 2 has no break and falls into the default.
         Node *c1 = case_node(1, 100, stmt(NODE_BREAK));
         Node *c2 = case_node(2, 101, expr_stmt(num(5)));
         Node *d = case_node(0, 102, block({}));
         return switch_node(num(9), block({c1, c2, d}), {c2, c1}, d);
     },
     "local -4; imm 9; store 4; drop; local -4; load 4; imm 2; eq; jnz .L101; "
     "local -4; load 4; imm 1; eq; jnz .L100; jmp .L102; .L100:; jmp .L2; "
     ".L101:; imm 5; drop; .L102:; .L2:"},
    {"continue in a switch reaches the loop",
     [](Ctx &) {
         // The switch provides a new target for break, .L5, but continue still goes to .L3 of the
         // enclosing loop. With no cases to test, the switch jumps straight to .L5.
         Node *sw = switch_node(num(0), block({stmt(NODE_CONTINUE)}), {}, nullptr);
         return loop(nullptr, nullptr, nullptr, sw);
     },
     ".L2:; local -4; imm 0; store 4; drop; jmp .L5; jmp .L3; .L5:; .L3:; jmp .L2; .L4:"},
    {"goto a later label",
     [](Ctx &) { return block({goto_stmt("out"), label_stmt("out", block({}))}); },
     "jmp .L2; .L2:"},
    {"goto an earlier label",
     [](Ctx &) {
         return block({label_stmt("top", block({})), goto_stmt("top"), goto_stmt("top")});
     },
     ".L2:; jmp .L2; jmp .L2"},
};

class ExprLowering : public testing::TestWithParam<Case> {};
TEST_P(ExprLowering, EmitsItsPattern) { EXPECT_EQ(lower(GetParam()), ir(GetParam().expect)); }
INSTANTIATE_TEST_SUITE_P(Gen, ExprLowering, testing::ValuesIn(expr_cases), case_name<Case>);

class StmtLowering : public testing::TestWithParam<Case> {};
TEST_P(StmtLowering, EmitsItsPattern) { EXPECT_EQ(lower(GetParam()), ir(GetParam().expect)); }
INSTANTIATE_TEST_SUITE_P(Gen, StmtLowering, testing::ValuesIn(stmt_cases), case_name<Case>);

TEST(GenLowering, SixtyFourArgumentsAreAccepted) {
    IrProgram *prog = lower_program(
        [](Ctx &c) { return call_with_args(c.f, 64); },
        4, NO_MEMSET);
    // Instruction 0 is the enter, 1 to 64 are the pushes from 63 down to 0, and the call follows
    // at 65. One argument more is an error case below.
    IrFunction *main_ir = &prog->funcs[1];
    EXPECT_EQ(main_ir->insns[1].val, 63);  // the last argument is pushed first
    EXPECT_EQ(main_ir->insns[65].op, IR_CALL);
    EXPECT_EQ(main_ir->insns[65].nargs, 64);
}

// Clearing a large local is a call like any other: it keeps memset alive.
TEST(GenLowering, MemsetCalledOnlyToClearALocalIsKept) {
    Ctx c;
    IrProgram *prog = lower_program([](Ctx &ctx) { return zero_local(ctx, 33); }, 4,
                                    MEMSET_DEFINED, &c);
    // lower_program linked memset behind g. No call node names it, so pruning has to take note of
    // the call that the clear itself generates; a pruned function has no instructions.
    Symbol *memset_sym = c.g->next;
    EXPECT_NE(prog->funcs[memset_sym->fn_index].ninsns, 0);
    EXPECT_EQ(prog->funcs[c.f->fn_index].ninsns, 0);  // named by nothing
}

// A chain of a million additions, as a 4 MB source can produce, is lowered
// without deep native recursion (this test runs on an ordinary stack).
TEST(GenLowering, LongLeftChainsNeedNoDeepRecursion) {
    const int n = 1000000;
    IrProgram *prog = lower_program(
        [](Ctx &c) {
            // A cast around each sum makes the left chain alternate between two node kinds, so
            // neither may cost a level of recursion. The int to int cast emits nothing.
            Node *sum = num(0);
            for (int i = 1; i < n; i++) sum = bin(NODE_ADD, cast(sum, t_int()), num(1));
            return sum;
        },
        4, NO_MEMSET);
    // The enter, the first imm, then imm, add and sext32 for each of the n - 1 additions, the drop
    // and the four closing instructions: 3000004 in all. Only the count is checked, since a
    // function this long is streamed and has no array.
    EXPECT_EQ(prog->funcs[1].ninsns, 1 + 1 + 3 * (n - 1) + 1 + 4);
}

struct ErrorCase {
    const char *name;
    Node *(*build)(Ctx &);
    // A regular expression searched for in the error output, so plus signs, parentheses and carets
    // need escaping, and a part of the message is enough.
    const char *message;
};

const ErrorCase error_cases[] = {
    {"assignment to a constant", [](Ctx &) { return assign(num(1), num(2)); },
     "t.c:1:1: error: not an lvalue"},
    {"assignment to a converted variable",
     [](Ctx &c) { return assign(converted(var(local(c.fn, "i", t_int())), CONV_INT), num(2)); },
     "error: not an lvalue"},
    {"assignment to an array",
     [](Ctx &c) { return assign(var(local(c.fn, "a", t_array(t_int(), 2))), num(2)); },
     "error: not assignable"},
    {"++ on a struct",
     [](Ctx &c) { return unary(NODE_PREINC, var(local(c.fn, "s", t_struct(1))), 1, t_struct(1)); },
     "error: invalid \\+\\+/--"},
    {"65 arguments",
     [](Ctx &c) { return call_with_args(c.f, 65); },
     "error: too many arguments \\(max 64\\)"},
    {"call of an undefined function", [](Ctx &) { return call(func("h"), {}); },
     "error: undefined reference to 'h'"},
    {"address of an undefined function", [](Ctx &) { return var(func("h")); },
     "t.c:1:1: error: undefined function 'h'"},
    {"extern variable never defined",
     [](Ctx &) {
         Symbol *e = sym("e", t_int());
         return var(e);
     },
     "error: undefined variable 'e' \\(declared extern but never defined\\)"},
    {"break outside a loop", [](Ctx &) { return stmt(NODE_BREAK); },
     "error: 'break' outside of a loop or switch"},
    {"continue in a switch outside a loop",
     [](Ctx &) { return switch_node(num(0), stmt(NODE_CONTINUE), {}, nullptr); },
     "error: 'continue' outside of a loop"},
    {"expression where a statement belongs", [](Ctx &) { return block({num(1)}); },
     "error: invalid statement"},
    {"goto a label never defined",
     [](Ctx &) { return block({goto_stmt("nowhere"), goto_stmt("nowhere")}); },
     "t.c:1:1: error: label 'nowhere' used but not defined\n  goto nowhere;\n  \\^"},
    {"label defined twice",
     [](Ctx &) { return block({label_stmt("L", block({})), label_stmt("L", block({}))}); },
     "error: duplicate label 'L'"},
    {"257 label names",
     [](Ctx &) {
         // One name more than the limit. This message carries no source position, and the anchors
         // in the pattern demand that nothing else is printed.
         Node *b = block({});
         Node **link = &b->stmts;
         for (int i = 0; i < 257; i++) {
             *link = label_stmt(format("L%d", i), block({}));
             link = &(*link)->next;
         }
         return b;
     },
     "^vozaz: error: too many labels in one function\n$"},
};

class LoweringError : public testing::TestWithParam<ErrorCase> {};
TEST_P(LoweringError, IsReported) {
    // A diagnostic ends the process with status 1, so the lowering runs in a child process; that
    // also keeps its half-built state out of later tests.
    EXPECT_EXIT(lower_program(GetParam().build, 4, NO_MEMSET), testing::ExitedWithCode(1),
                GetParam().message);
}
INSTANTIATE_TEST_SUITE_P(Gen, LoweringError, testing::ValuesIn(error_cases), case_name<ErrorCase>);

TEST(GenLowering, TwoHundredFiftySixLabelNamesAreAccepted) {
    IrProgram *prog = lower_program(
        [](Ctx &) {
            Node *b = block({});
            Node **link = &b->stmts;
            for (int i = 0; i < 256; i++) {
                *link = block({goto_stmt(format("L%d", i)), label_stmt(format("L%d", i), block({}))});
                link = &(*link)->next;
            }
            return b;
        },
        4, NO_MEMSET);
    // A jump and a label per round, the enter and the four closing instructions: 517. Each name is
    // mentioned twice, by goto and by label, but counts once towards the limit.
    EXPECT_EQ(prog->funcs[1].ninsns, 1 + 2 * 256 + 4);
}

}  // namespace
