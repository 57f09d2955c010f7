// The IR records and the -S listing: every line format, the start stub and
// the trailer of a function, and the growth of instruction arrays.
#include <gtest/gtest.h>

#include "gen_tree.h"

using namespace gt;

namespace {

using GenIr = GenTest;

IrFunction fn_of(std::initializer_list<IrInsn> insns) {
    IrFunction f{};
    f.ninsns = f.capinsns = int(insns.size());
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

TEST_F(GenIr, InstructionArraysGrowByDoublingAndKeepTheirContents) {
    Node *body = block({});
    Node **link = &body->stmts;
    for (int i = 0; i < 100; i++) {
        *link = expr_stmt(num(i));
        link = &(*link)->next;
    }
    Symbol *m = func("main", body);
    IrProgram *prog = gen_program(globals({m}));
    IrFunction *f = &prog->funcs[m->fn_index];
    ASSERT_EQ(f->ninsns, 1 + 2 * 100 + 4);
    EXPECT_EQ(f->capinsns, 256);
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(f->insns[1 + 2 * i].op, IR_IMM);
        EXPECT_EQ(f->insns[1 + 2 * i].val, i);
        EXPECT_EQ(f->insns[2 + 2 * i].op, IR_DROP);
    }
    EXPECT_EQ(f->insns[f->ninsns - 1].op, IR_LEAVE);
    EXPECT_EQ(prog->funcs[0].capinsns, 64);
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
