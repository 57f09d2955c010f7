// The IR records and the -S listing: every line format, the start stub and
// the trailer of a function, and the growth of instruction arrays.
#include <gtest/gtest.h>

#include "gen_tree.h"

using namespace gt;

namespace {

using GenIr = GenTest;

IrFunction fn_of(std::initializer_list<IrInsn> insns) {
    IrFunction f{};
    f.ninsns = int(insns.size());
    f.insns = static_cast<IrInsn *>(arena_alloc(insns.size() * sizeof(IrInsn)));
    int i = 0;
    for (IrInsn in : insns) f.insns[i++] = in;
    return f;
}

TEST_F(GenIr, ListingFormatsEveryKindOfLine) {
    Symbol *f = func("f", block({})), *g = func("g");
    IrProgram prog{};
    IrFunction funcs[3] = {
        fn_of({{IR_START, 1, 0}}),
        fn_of({
            {IR_ENTER, 16, 0},   {IR_LABEL, 5, 0},   {IR_JMP, 5, 0},      {IR_JZ, 6, 0},
            {IR_JNZ, 7, 0},      {IR_FNADDR, 2, 0},  {IR_CALL, 2, 3},     {IR_CALL, 9, 1},
            {IR_CALLI, 0, 2},    {IR_SYSCALL, 3, 0}, {IR_IMM, -7, 0},     {IR_DROP, 0, 0},
            {IR_SEXT32, 0, 0},   {IR_COPY, 12, 0},   {IR_LEAVE, 0, 0},
        }),
        IrFunction{},  // declared only, or pruned: no lines at all
    };
    Symbol *syms[3] = {nullptr, f, g};
    prog.funcs = funcs;
    prog.nfuncs = 3;
    prog.fn_syms = syms;
    EXPECT_EQ(listing(&prog),
              "_start:\n"
              "  start   f\n"
              "f:\n"
              "  enter   16\n"
              ".L5:\n"
              "  jmp     .L5\n"
              "  jz      .L6\n"
              "  jnz     .L7\n"
              "  fnaddr  g\n"
              "  call    g, 3\n"
              "  call    ?, 1\n"
              "  calli   0, 2\n"
              "  syscall 3\n"
              "  imm     -7\n"
              "  drop    0\n"
              "  sext32  0\n"
              "  copy    12\n"
              "  leave   0\n");
}

TEST_F(GenIr, ListingPrintsTheExtremeConstants) {
    IrProgram prog{};
    IrFunction funcs[1] = {fn_of({{IR_IMM, INT64_MIN, 0}, {IR_IMM, INT64_MAX, 0}})};
    Symbol *syms[1] = {nullptr};
    prog.funcs = funcs;
    prog.nfuncs = 1;
    prog.fn_syms = syms;
    EXPECT_EQ(listing(&prog),
              "_start:\n  imm     -9223372036854775808\n  imm     9223372036854775807\n");
}

TEST_F(GenIr, ListingPrintsNumbersOfEveryLength) {
    const int64_t values[] = {0, 9, 10, 99, 100, 4096, -1, -9, -10, -100, 1000000007,
                              INT32_MIN, int64_t(1) << 40, INT64_MAX / 10, -(INT64_MAX / 10) - 1};
    std::vector<IrInsn> insns;
    std::string want = "_start:\n";
    for (int64_t v : values) {
        insns.push_back({IR_IMM, v, 0});
        insns.push_back({IR_LABEL, v, 0});
        want += "  imm     " + std::to_string(v) + "\n.L" + std::to_string(v) + ":\n";
    }
    IrProgram prog{};
    IrFunction fn{nullptr, insns.data(), int(insns.size())};
    Symbol *syms[1] = {nullptr};
    prog.funcs = &fn;
    prog.nfuncs = 1;
    prog.fn_syms = syms;
    EXPECT_EQ(listing(&prog), want);
}

// The listing goes out through a buffer of 64 KiB: names longer than the
// buffer, and lines that cross its end at many different places.
TEST_F(GenIr, ListingOfLongNamesAndManyLines) {
    std::string long_name(100000, 'n');
    Symbol *syms[3] = {nullptr, func(long_name.c_str()), func("g")};
    std::vector<IrInsn> insns;
    std::string want = "_start:\n";
    for (int i = 0; i < 20000; i++) {
        insns.push_back({IR_FNADDR, 2, 0});
        insns.push_back({IR_CALLI, i, 63});
        want += "  fnaddr  g\n  calli   " + std::to_string(i) + ", 63\n";
        if (i % 5000 == 0) {
            insns.push_back({IR_CALL, 1, 2});
            want += "  call    " + long_name + ", 2\n";
        }
    }
    IrProgram prog{};
    IrFunction funcs[3] = {{nullptr, insns.data(), int(insns.size())}, {}, {}};
    prog.funcs = funcs;
    prog.nfuncs = 3;
    prog.fn_syms = syms;
    std::string got = listing(&prog);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

TEST_F(GenIr, EmptyMainIsTheStubAndTheFunctionTrailer) {
    EXPECT_EQ(listing(globals({func("main", block({}))})),
              "_start:\n"
              "  start   main\n"
              "main:\n"
              "  enter   0\n"
              "  imm     0\n"
              "  setrv   0\n"
              ".L1:\n"
              "  leave   0\n");
}

// A function's instructions as a back end reads them, streamed or not.
std::vector<IrInsn> instructions_of(const IrFunction *f) {
    std::vector<IrInsn> all;
    for_each_piece(f, [&all](const IrInsn *in, const IrInsn *stop, const IrInsn *) {
        all.insert(all.end(), in, stop);
        return stop;
    });
    return all;
}

// Functions lowered one after another into shared blocks of instructions:
// many short ones that fill several blocks, the one that outgrows the rest of
// a block moving on to a new one; and ones far longer than a block, which
// move into arrays of their own (the start stub, lowered last, then begins a
// new block), or past stream_insns are streamed. Each function keeps its own
// instructions, in order.
TEST_F(GenIr, LongFunctionsKeepEveryInstruction) {
    // n statements "first + i;", then the given ones
    auto counting_body = [](int n, int64_t first, const std::vector<Node *> &more) {
        Node *body = block({});
        Node **link = &body->stmts;
        for (int i = 0; i < n; i++) {
            *link = expr_stmt(num(first + i));
            link = &(*link)->next;
        }
        for (Node *s : more) {
            *link = s;
            link = &s->next;
        }
        return body;
    };
    struct Layout {
        std::vector<int> callees;  // statements of each function main calls
        int main_statements;
    } layouts[] = {
        {{70000}, 140000},
        {std::vector<int>(14, 5000), 5000},
        {{3000, 100000, 3000, 40000, 3000}, 3000},
    };
    for (const Layout &layout : layouts) {
        std::vector<Symbol *> fns;
        std::vector<Node *> calls;
        for (size_t k = 0; k < layout.callees.size(); k++) {
            std::string name = "f" + std::to_string(k);
            int64_t first = int64_t(k + 1) * 1000000;
            Node *body = counting_body(layout.callees[k], first, {});
            Symbol *f = func(xstrndup(name.c_str(), int(name.size())), body);
            fns.push_back(f);
            calls.push_back(expr_stmt(call(f, {})));
        }
        Symbol *m = func("main", counting_body(layout.main_statements, 0, calls));
        Symbol *list = m;
        for (Symbol *f : fns) {
            f->next = list;
            list = f;
        }
        IrProgram *prog = gen_program(list);
        struct Want {
            Symbol *fn;
            int n;
            int64_t first;
            int after;  // instructions after the counting ones, before the function's trailer
        };
        std::vector<Want> wants;
        for (size_t k = 0; k < fns.size(); k++)
            wants.push_back({fns[k], layout.callees[k], int64_t(k + 1) * 1000000, 0});
        wants.push_back({m, layout.main_statements, 0, 3 * int(fns.size())});  // call, sext32, drop
        for (Want w : wants) {
            IrFunction *ir = &prog->funcs[w.fn->fn_index];
            ASSERT_EQ(ir->ninsns, 1 + 2 * w.n + w.after + 4) << w.fn->name;
            std::vector<IrInsn> insns = instructions_of(ir);
            ASSERT_EQ(insns.size(), size_t(ir->ninsns)) << w.fn->name;
            for (int i = 0; i < w.n; i++) {
                ASSERT_EQ(insns[1 + 2 * i].op, IR_IMM) << w.fn->name << " " << i;
                ASSERT_EQ(insns[1 + 2 * i].val, w.first + i) << w.fn->name << " " << i;
                ASSERT_EQ(insns[2 + 2 * i].op, IR_DROP) << w.fn->name << " " << i;
            }
            EXPECT_EQ(insns.back().op, IR_LEAVE) << w.fn->name;
        }
        std::vector<IrInsn> main_insns = instructions_of(&prog->funcs[m->fn_index]);
        const IrFunction &main_ir = prog->funcs[m->fn_index];
        EXPECT_EQ(main_ir.insns == nullptr, size_t(main_ir.ninsns) > stream_insns);  // the first main streams
        for (size_t k = 0; k < fns.size(); k++) {
            IrInsn in = main_insns[1 + 2 * layout.main_statements + 3 * k];
            EXPECT_EQ(in.op, IR_CALL);
            EXPECT_EQ(in.val, fns[k]->fn_index);
        }
        EXPECT_EQ(prog->funcs[0].ninsns, 1);
    }
}

TEST_F(GenIr, ProgramStateIsFreshOnEveryRun) {
    Symbol *a = func("main", block({}));
    gen_program(globals({a}));
    Symbol *b = func("main", block({}));
    IrProgram *prog = gen_program(globals({func("other", block({})), b}));
    EXPECT_EQ(prog->nfuncs, 3);
    EXPECT_EQ(b->fn_index, 2);
    EXPECT_EQ(prog->funcs[0].insns[0].val, 2);
    EXPECT_EQ(prog->funcs[1].ninsns, 0);  // unreached
}

}  // namespace
