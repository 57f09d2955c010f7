// Program assembly: function numbering, data layout, addresses inside data,
// frame layout and the enter operand, the start stub, and pruning.
#include <gtest/gtest.h>

#include "gen_tree.h"

using namespace gt;

namespace {

using GenProgram = GenTest;

// Picks function names out of a listing by its layout: a line that starts with neither a space nor
// a dot counts as a function label, and its final colon is cut off, so "_start:" gives "_start".
// This relies on there being no blank lines, and text after the last newline is not looked at.
std::vector<std::string> listed_functions(IrProgram *prog) {
    std::vector<std::string> names;
    std::string text = listing(prog);
    size_t start = 0;
    // end stops at each newline and start moves one past it; the length end - start - 1 is what
    // drops the colon.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (text[start] != ' ' && text[start] != '.') names.push_back(text.substr(start, end - start - 1));
    return names;
}

// Gives the pruning tests an edge in the call graph: a body holding this statement makes fn
// reachable from its owner.
Node *call_stmt(Symbol *fn) { return expr_stmt(call(fn, {})); }

// Index 0 belongs to the start stub, which has no symbol, so four functions give nfuncs 5. The
// body-less a still uses up number 1, while the variable v uses none. With two defined mains, the
// operand of IR_START is the index of the later one, 4.
TEST_F(GenProgram, FunctionsAreNumberedInListOrderWithTheLastDefinedMain) {
    Symbol *a = func("a"), *m2 = func("main", block({})), *b = func("b", block({}));
    Symbol *m1 = func("main", block({}));
    IrProgram *prog = gen_program(globals({a, m2, gvar("v", t_int()), b, m1}));
    EXPECT_EQ(prog->nfuncs, 5);
    EXPECT_EQ(a->fn_index, 1);
    EXPECT_EQ(m2->fn_index, 2);
    EXPECT_EQ(b->fn_index, 3);
    EXPECT_EQ(m1->fn_index, 4);
    EXPECT_EQ(prog->fn_syms[3], b);
    EXPECT_EQ(prog->fn_syms[0], nullptr);
    ASSERT_EQ(prog->funcs[0].ninsns, 1);
    EXPECT_EQ(prog->funcs[0].insns[0].op, IR_START);
    EXPECT_EQ(prog->funcs[0].insns[0].val, 4);
}

// The char b, created last, takes the byte at -1. The int a then needs 1 + 4 = 5 bytes, rounded up
// to its alignment, so it lands at -8. The frame is 8 bytes, but the enter operand is rounded
// further, to 16.
TEST_F(GenProgram, LocalsAreLaidOutNewestFirst) {
    Symbol *m = func("main", block({}));
    Symbol *a = local(m, "a", t_int());
    Symbol *b = local(m, "b", t_char());
    Symbol *p = param(m, "p", t_int(), 0);
    IrProgram *prog = gen_program(globals({m}));
    EXPECT_EQ(b->offset, -1);
    EXPECT_EQ(a->offset, -8);
    EXPECT_EQ(p->offset, 0);  // parameters live above the frame pointer
    EXPECT_EQ(m->frame_size, 8);
    EXPECT_EQ(prog->funcs[1].insns[0].op, IR_ENTER);
    EXPECT_EQ(prog->funcs[1].insns[0].val, 16);
}

// A single char uses one byte, yet frame_size becomes a whole 8-byte word; the enter operand is
// again the next multiple of 16.
TEST_F(GenProgram, FrameSizeIsRoundedToTheWord) {
    W = 8;
    Symbol *m = func("main", block({}));
    local(m, "c", t_char());
    IrProgram *prog = gen_program(globals({m}));
    EXPECT_EQ(m->frame_size, 8);
    EXPECT_EQ(prog->funcs[1].insns[0].val, 16);
}

// The locals i and j fill the frame down to -8, so the slots that hold the two switch values are
// at -12 and -16. Together that is 16 bytes, already a valid enter operand. A switch with no cases
// still evaluates and stores its value, then jumps to its own end label.
TEST_F(GenProgram, EachSwitchGetsItsOwnSlotBelowTheLocals) {
    Symbol *m = func("main");
    local(m, "i", t_int());
    local(m, "j", t_int());
    Node *s1 = stmt(NODE_SWITCH), *s2 = stmt(NODE_SWITCH);
    s1->cond = num(1);
    s1->then = block({});
    s2->cond = num(2);
    s2->then = block({});
    m->body = block({s1, s2});
    // func() was called without a body, so the symbol has to be marked as defined by hand once the
    // body is attached.
    m->is_defined = true;
    IrProgram *prog = gen_program(globals({m}));
    EXPECT_EQ(body_listing(prog, m), ir("local -12; imm 1; store 4; drop; jmp .L2; .L2:; "
                                        "local -16; imm 2; store 4; drop; jmp .L3; .L3:"));
    EXPECT_EQ(prog->funcs[1].insns[0].val, 16);
}

// The initialized s and i come first although z stands between them in the list. The 5 bytes of s
// are padded to 8 for the int i, which ends the data at 12. Zero-filled variables start at the
// next multiple of 16.
TEST_F(GenProgram, DataIsLaidOutInListOrderThenZeroFilledFromSixteen) {
    const char text[5] = {'a', 'b', 'c', 'd', 0};
    const int seven = 7;
    Symbol *s = gvar("s", t_array(t_char(), 5), text);
    Symbol *i = gvar("i", t_int(), &seven);
    Symbol *z = gvar("z", t_int());
    Symbol *empty = gvar("empty", t_struct(0));
    Symbol *c = gvar("c", t_char());
    Symbol *ext = sym("ext", t_int());  // declared only: no place
    IrProgram *prog = gen_program(globals({s, z, i, empty, ext, c, func("main", block({}))}));
    EXPECT_EQ(s->offset, DATA_BASE);
    EXPECT_EQ(i->offset, DATA_BASE + 8);
    EXPECT_EQ(z->offset, DATA_BASE + 16);
    EXPECT_EQ(empty->offset, DATA_BASE + 20);
    EXPECT_EQ(c->offset, DATA_BASE + 24);  // the empty struct took a word
    EXPECT_EQ(prog->data.len, 12);
    // Four bytes of gap from 12 to 16, then nine for z (4), the empty struct (4) and c (1).
    EXPECT_EQ(prog->bss_size, 4 + 9);
    const uint8_t want[12] = {'a', 'b', 'c', 'd', 0, 0, 0, 0, 7, 0, 0, 0};
    EXPECT_EQ(memcmp(prog->data.data, want, 12), 0);
}

// With no initialized bytes there is no gap to count, so bss_size is just the int.
TEST_F(GenProgram, ZeroFilledDataStartsAtDataBaseWithoutInitializedData) {
    Symbol *z = gvar("z", t_int());
    IrProgram *prog = gen_program(globals({z, func("main", block({}))}));
    EXPECT_EQ(z->offset, DATA_BASE);
    EXPECT_EQ(prog->data.len, 0);
    EXPECT_EQ(prog->bss_size, 4);
}

// p precedes x in the list, so x must have its offset before the bytes of p are patched. The value
// is 4096 + 16 + 12 = 4124, or 0x101c, stored low byte first: 0x1c at byte w and 0x10 at w + 1.
// Both word sizes put x at 16, since 8 and 16 bytes of p round to the same start.
TEST_F(GenProgram, AddressesOfVariablesAreWrittenIntoData) {
    for (int w : {4, 8}) {
        W = w;
        const int64_t zero[2] = {0, 0};
        Symbol *x = gvar("x", t_array(t_int(), 4));
        Symbol *p = gvar("p", t_array(t_ptr(t_int()), 2), zero);
        add_init_reloc(p, w, x, 12);  // p[1] = &x[3]
        IrProgram *prog = gen_program(globals({p, x, func("main", block({}))}));
        ASSERT_EQ(x->offset, DATA_BASE + 16);
        uint8_t want[16] = {};
        want[w] = uint8_t((DATA_BASE + 16 + 12) & 0xff);
        want[w + 1] = uint8_t((DATA_BASE + 16 + 12) >> 8);
        EXPECT_EQ(memcmp(prog->data.data, want, 2 * w), 0) << "W=" << w;
        // A variable's address is final once the data is laid out, so nothing is left to relocate.
        EXPECT_EQ(prog->nrelocs, 0);
    }
}

// Function addresses stay symbolic: each relocation carries a function index and an addend.
// Nothing calls h1 or h2 and main never mentions table, so being stored in data is enough to keep
// them.
TEST_F(GenProgram, FunctionAddressesInDataBecomeRelocationsAndKeepTheirFunctions) {
    const int32_t zero[3] = {0, 0, 0};
    Symbol *h1 = func("h1", block({})), *h2 = func("h2", block({}));
    Symbol *table = gvar("table", t_array(t_ptr(t_func(t_int())), 3), zero);
    // Added with the higher offset first, while the expected relocations start with offset 0.
    add_init_reloc(table, 8, h2, 0);
    add_init_reloc(table, 0, h1, 5);
    IrProgram *prog = gen_program(globals({table, h1, func("main", block({})), h2}));
    ASSERT_EQ(prog->nrelocs, 2);
    EXPECT_EQ(prog->relocs[0].offset, 0);  // the owner's reloc list order
    EXPECT_EQ(prog->relocs[0].func, h1->fn_index);
    EXPECT_EQ(prog->relocs[0].addend, 5);
    EXPECT_EQ(prog->relocs[1].offset, 8);
    EXPECT_EQ(prog->relocs[1].func, h2->fn_index);
    EXPECT_EQ(listed_functions(prog), (std::vector<std::string>{"_start", "h1", "main", "h2"}));
}

// A call and a plain mention of a function both count as uses, which is why taken survives.
// References from dead code do not count: used is kept through rec, not through dead. Pruned
// functions keep their index but have no instructions.
TEST_F(GenProgram, OnlyFunctionsReachableFromMainOrDataAreKept) {
    Symbol *leaf = func("leaf", block({}));
    Symbol *used = func("used", block({call_stmt(leaf)}));
    Symbol *taken = func("taken", block({}));
    Symbol *only_from_dead = func("only_from_dead", block({}));
    Symbol *dead = func("dead", block({call_stmt(used), expr_stmt(var(only_from_dead))}));
    // Created without a body because the body has to refer to rec itself; the self-call checks
    // that the walk ends on a cycle.
    Symbol *rec = func("rec", nullptr);
    rec->body = block({call_stmt(rec), call_stmt(used)});
    rec->is_defined = true;
    Symbol *m = func("main", block({call_stmt(rec), expr_stmt(var(taken))}));
    Symbol *declared = func("declared");
    IrProgram *prog =
        gen_program(globals({dead, only_from_dead, m, taken, declared, rec, used, leaf}));
    EXPECT_EQ(listed_functions(prog),
              (std::vector<std::string>{"_start", "main", "taken", "rec", "used", "leaf"}));
    EXPECT_EQ(prog->funcs[dead->fn_index].ninsns, 0);
    EXPECT_EQ(prog->funcs[only_from_dead->fn_index].ninsns, 0);
    EXPECT_EQ(prog->funcs[declared->fn_index].ninsns, 0);
}

// Every function pending at once: main calls all of them.
TEST_F(GenProgram, PruningFollowsThousandsOfPendingFunctions) {
    // Each leaf is reachable only through its own mid, so a leaf with code proves that its mid was
    // followed too.
    const int n = 5000;
    std::vector<Symbol *> callees;
    Node *body = block({});
    Node **link = &body->stmts;
    Symbol *list = nullptr;
    for (int i = 0; i < n; i++) {
        Symbol *leaf = func(format("leaf%d", i), block({}));
        Symbol *mid = func(format("mid%d", i), block({call_stmt(leaf)}));
        // The program list is linked by hand, each new pair going in front; main is put at the
        // head after the loop.
        leaf->next = list;
        mid->next = leaf;
        list = mid;
        *link = call_stmt(mid);
        // link always points at the next field of the last statement, so calls are appended
        // without walking the chain.
        link = &(*link)->next;
        callees.push_back(leaf);
    }
    Symbol *m = func("main", body);
    m->next = list;
    IrProgram *prog = gen_program(m);
    for (Symbol *leaf : callees) ASSERT_NE(prog->funcs[leaf->fn_index].ninsns, 0) << leaf->name;
}

struct ErrorCase {
    const char *name;
    // A plain function pointer, so the tree is built only when the test runs, after W has been
    // set.
    Symbol *(*build)();
    // A regular expression searched for in the error output, hence the escaped parentheses; ^ and
    // $ tie it to the whole text where they are used.
    const char *message;
};

const ErrorCase error_cases[] = {
    {"empty program", []() -> Symbol * { return nullptr; },
     "^vozaz: error: no main\\(\\) function\n$"},
    {"main only declared", []() { return globals({func("main"), func("f", block({}))}); },
     "^vozaz: error: no main\\(\\) function\n$"},
    {"main a variable", []() { return globals({gvar("main", t_int())}); },
     "^vozaz: error: no main\\(\\) function\n$"},
    {"data holds an undefined function",
     []() {
         // Four bytes make one whole pointer, since AssemblyError sets W to 4.
         const int32_t zero = 0;
         Symbol *fp = gvar("fp", t_ptr(t_func(t_int())), &zero);
         add_init_reloc(fp, 0, func("nowhere"), 0);
         return globals({fp, func("main", block({}))});
     },
     "t.c:1:1: error: undefined function 'nowhere'"},
    {"data holds an undefined variable",
     []() {
         const int32_t zero = 0;
         Symbol *p = gvar("p", t_ptr(t_int()), &zero);
         add_init_reloc(p, 0, sym("ext", t_int()), 0);
         return globals({p, func("main", block({}))});
     },
     "error: undefined variable 'ext' \\(declared extern but never defined\\)"},
    {"an error in a function never called",
     []() { return globals({func("main", block({})), func("unused", block({stmt(NODE_BREAK)}))}); },
     "error: 'break' outside of a loop or switch"},
    {"locals beyond 1 GB",
     []() {
         Symbol *m = func("main", block({}));
         local(m, "a", t_array(t_char(), 1 << 29));
         // a and b add up to exactly 1 << 30 bytes, so the single byte of c goes over the limit.
         local(m, "b", t_array(t_char(), 1 << 29));
         local(m, "c", t_array(t_char(), 1));
         return globals({m});
     },
     "t.c:1:1: error: local variables too large \\(max 1 GB\\)"},
    {"zero-filled data beyond 1 GB",
     []() {
         return globals({gvar("a", t_array(t_char(), 1 << 29)), gvar("b", t_array(t_char(), 1 << 29)),
                         gvar("c", t_char()), func("main", block({}))});
     },
     "t.c:1:1: error: global data too large \\(max 1 GB\\)\n  c\n"},
};

class AssemblyError : public testing::TestWithParam<ErrorCase> {};
// gen_program ends the process on an error, so it runs in a child process that must exit with
// status 1. The build call is inside the same statement and happens there too.
TEST_P(AssemblyError, IsReported) {
    W = 4;
    EXPECT_EXIT(gen_program(GetParam().build()), testing::ExitedWithCode(1), GetParam().message);
}
INSTANTIATE_TEST_SUITE_P(Gen, AssemblyError, testing::ValuesIn(error_cases), case_name<ErrorCase>);

}  // namespace
