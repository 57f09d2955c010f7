// Byte-exact checks of the KQ-32 back end on hand-built IR programs. The
// expected words were worked out by hand from the instruction word (opcode
// 31..26, rd 25..22, rs1 21..18, rs2 17..14, L 13, imm13 12..0); the comment
// beside each gives the instruction it stands for, with "r2+5" for the
// second operand, register plus immediate.
#include <gtest/gtest.h>

#include <vector>

#include "be_program.h"

namespace {

using Words = std::vector<uint32_t>;

struct Built {
    CodeImage *image;
    Words code;
};

// The program of back_end_run through be_kq32 at code_base.
Built build(const std::vector<Insns> &funcs, uint32_t code_base = 0x1000, int labels = 8) {
    BackEndRun run = back_end_run(funcs, labels);
    be_kq32(run.prog, code_base, run.image);
    ByteBuf *bytes = &run.image->code;
    EXPECT_EQ(bytes->len % 4, 0);
    Words code(size_t(bytes->len / 4));
    for (size_t i = 0; i < code.size(); i++)
        code[i] = buf_get32(bytes, int(4 * i));
    return {run.image, code};
}

// The code of function 1 alone, at 0x1000.
Words code_of(const Insns &body) { return build({{}, body}).code; }

struct Case {
    const char *what;
    Insns ir;
    Words want;
};

void expect_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases)
        EXPECT_EQ(code_of(c.ir), c.want) << c.what;
}

// Shorthands for the IR
IrInsn imm(int64_t v) { return {IR_IMM, v}; }
IrInsn local(int64_t o) { return {IR_LOCAL, o}; }
IrInsn op(int o, int64_t v = 0) { return {o, v}; }
IrInsn call(int f, int nargs) { return {IR_CALL, f, nargs}; }
// A word value in a register: r2 when the pool is untouched.
const Insns loaded = {local(-4), op(IR_LOAD, 4)};

Insns cat(std::initializer_list<Insns> parts) {
    Insns out;
    for (const Insns &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// setrv of a constant c is "add r1, r0, r0+c": folding shows there.
TEST(BeKq32, ConstantsFoldIn32Bits) {
    expect_cases({
        {"2 * 3", {imm(2), imm(3), op(IR_MUL), op(IR_SETRV)}, {0x04400006}},  // add r1, r0, r0+6
        {"2147483647 + 1 wraps", {imm(2147483647), imm(1), op(IR_ADD), op(IR_SETRV)},
         {0x04402000, 0x80000000}},  // add r1, r0, r0+long -2147483648
        {"-7 / 2 truncates", {imm(-7), imm(2), op(IR_DIV), op(IR_SETRV)}, {0x04401FFD}},
        {"-7 % 2", {imm(-7), imm(2), op(IR_MOD), op(IR_SETRV)}, {0x04401FFF}},
        {"INT_MIN / -1", {imm(INT32_MIN), imm(-1), op(IR_DIV), op(IR_SETRV)}, {0x04402000, 0x80000000}},
        {"INT_MIN % -1", {imm(INT32_MIN), imm(-1), op(IR_MOD), op(IR_SETRV)}, {0x04400000}},
        {"1 << 33 uses the low 5 bits", {imm(1), imm(33), op(IR_SHL), op(IR_SETRV)}, {0x04400002}},
        {"-16 >> 2 is arithmetic", {imm(-16), imm(2), op(IR_SHR), op(IR_SETRV)}, {0x04401FFC}},
        {"12 & 10", {imm(12), imm(10), op(IR_AND), op(IR_SETRV)}, {0x04400008}},
        {"12 | 10", {imm(12), imm(10), op(IR_OR), op(IR_SETRV)}, {0x0440000E}},
        {"12 ^ 10", {imm(12), imm(10), op(IR_XOR), op(IR_SETRV)}, {0x04400006}},
        {"3 - 5", {imm(3), imm(5), op(IR_SUB), op(IR_SETRV)}, {0x04401FFE}},
        {"-1 < 1 is signed", {imm(-1), imm(1), op(IR_LT), op(IR_SETRV)}, {0x04400001}},
        {"2 <= 2", {imm(2), imm(2), op(IR_LE), op(IR_SETRV)}, {0x04400001}},
        {"-1 > 1", {imm(-1), imm(1), op(IR_GT), op(IR_SETRV)}, {0x04400000}},
        {"2 >= 3", {imm(2), imm(3), op(IR_GE), op(IR_SETRV)}, {0x04400000}},
        {"3 == 3", {imm(3), imm(3), op(IR_EQ), op(IR_SETRV)}, {0x04400001}},
        {"3 != 3", {imm(3), imm(3), op(IR_NE), op(IR_SETRV)}, {0x04400000}},
        {"-5", {imm(5), op(IR_NEG), op(IR_SETRV)}, {0x04401FFB}},
        {"-INT_MIN wraps", {imm(INT32_MIN), op(IR_NEG), op(IR_SETRV)}, {0x04402000, 0x80000000}},
        {"!0", {imm(0), op(IR_NOT), op(IR_SETRV)}, {0x04400001}},
        {"!9", {imm(9), op(IR_NOT), op(IR_SETRV)}, {0x04400000}},
        {"~5", {imm(5), op(IR_BNOT), op(IR_SETRV)}, {0x04401FFA}},
        {"sext8 of 0x1FF", {imm(0x1FF), op(IR_SEXT8), op(IR_SETRV)}, {0x04401FFF}},
        {"imm keeps its low 32 bits", {imm(0x123456789LL), op(IR_SETRV)}, {0x04402000, 0x23456789}},
        {"addr is a constant", {{IR_ADDR, 0x1010}, op(IR_SETRV)}, {0x04402000, 0x00001010}},
        // not folded: the division by 0 happens when the program runs
        {"7 / 0", {imm(7), imm(0), op(IR_DIV), op(IR_SETRV)},
         {0x04800007, 0x14880000, 0x04408000}},  // add r2, r0, r0+7; div r2, r2, r0+0; add r1, r0, r2+0
        {"7 % 0", {imm(7), imm(0), op(IR_MOD), op(IR_SETRV)}, {0x04800007, 0x18880000, 0x04408000}},
    });
}

TEST(BeKq32, ImmediatesFromMinus4096To4095FitTheWord) {
    expect_cases({
        {"4095", {imm(4095), op(IR_SETRV)}, {0x04400FFF}},
        {"4096", {imm(4096), op(IR_SETRV)}, {0x04402000, 0x00001000}},
        {"-4096", {imm(-4096), op(IR_SETRV)}, {0x04401000}},
        {"-4097", {imm(-4097), op(IR_SETRV)}, {0x04402000, 0xFFFFEFFF}},
        {"offset 4095", {local(4095), op(IR_LOAD, 4)}, {0x70830FFF}},  // ldw r2, r12+4095
        {"offset 4096", {local(4096), op(IR_LOAD, 4)}, {0x70832000, 0x00001000}},
        {"a global", {{IR_ADDR, 0x1010}, op(IR_LOAD, 4)}, {0x70802000, 0x00001010}},  // ldw r2, r0+0x1010
        {"enter 16", {op(IR_ENTER, 16)}, {0x90000010}},
        {"enter 8192", {op(IR_ENTER, 8192)}, {0x90002000, 0x00002000}},
        {"copy 4096 bytes", {local(-8), imm(0), op(IR_COPY, 4096)},
         {0x04831FF8, 0xA4802000, 0x00001000}},  // add r2, r0, r12-8; copy r2, r0, long 4096
    });
}

TEST(BeKq32, TwoOperandRules) {
    expect_cases({
        {"constant + offset folds into the address", {local(-4), imm(1), op(IR_ADD), op(IR_LOAD, 4)},
         {0x70831FFD}},  // ldw r2, r12-3
        {"offset - constant", cat({loaded, {imm(3), op(IR_SUB), op(IR_LOAD, 4)}}),
         {0x70831FFC, 0x70809FFD}},  // ldw r2, r12-4; ldw r2, r2-3
        {"constant + value", cat({{imm(3)}, loaded, {op(IR_ADD), op(IR_LOAD, 4)}}),
         {0x70831FFC, 0x70808003}},  // ldw r2, r2+3
        {"5 - v", cat({{imm(5)}, loaded, {op(IR_SUB)}}), {0x70831FFC, 0x0C880005}},  // rsub r2, r2, r0+5
        {"3 * v", cat({{imm(3)}, loaded, {op(IR_MUL)}}), {0x70831FFC, 0x10880003}},  // mul r2, r2, r0+3
        {"5 < v", cat({{imm(5)}, loaded, {op(IR_LT)}}), {0x70831FFC, 0x50880005}},   // sgt r2, r2, r0+5
        {"5 <= v", cat({{imm(5)}, loaded, {op(IR_LE)}}), {0x70831FFC, 0x54880005}},  // sge
        {"5 > v", cat({{imm(5)}, loaded, {op(IR_GT)}}), {0x70831FFC, 0x48880005}},   // slt
        {"5 >= v", cat({{imm(5)}, loaded, {op(IR_GE)}}), {0x70831FFC, 0x4C880005}},  // sle
        {"5 == v", cat({{imm(5)}, loaded, {op(IR_EQ)}}), {0x70831FFC, 0x40880005}},  // seq
        {"v * 1 is not folded away", cat({loaded, {imm(1), op(IR_MUL)}}),
         {0x70831FFC, 0x10880001}},  // mul r2, r2, r0+1
        {"v - w", cat({loaded, {local(-8), op(IR_LOAD, 4), op(IR_SUB)}}),
         {0x70831FFC, 0x70C31FF8, 0x0888C000}},  // sub r2, r2, r3+0
        {"v + a frame address", cat({loaded, {local(-8), op(IR_ADD)}}),
         {0x70831FFC, 0x048B1FF8}},  // add r2, r2, r12-8
        {"1 << v loads the constant", cat({{imm(1)}, loaded, {op(IR_SHL)}}),
         {0x70831FFC, 0x04C00001, 0x30CC8000}},  // add r3, r0, r0+1; shl r3, r3, r2+0
        {"v / 10", cat({loaded, {imm(10), op(IR_DIV)}}), {0x70831FFC, 0x1488000A}},
        {"v >> 3", cat({loaded, {imm(3), op(IR_SHR)}}), {0x70831FFC, 0x34880003}},
        {"a dup adds a register to itself", cat({loaded, {op(IR_DUP), op(IR_ADD)}}),
         {0x70831FFC, 0x04888000}},  // add r2, r2, r2+0
    });
}

TEST(BeKq32, UnaryOperations) {
    expect_cases({
        {"neg", cat({loaded, {op(IR_NEG)}}), {0x70831FFC, 0x0C880000}},    // rsub r2, r2, r0+0
        {"not", cat({loaded, {op(IR_NOT)}}), {0x70831FFC, 0x40880000}},    // seq r2, r2, r0+0
        {"bnot", cat({loaded, {op(IR_BNOT)}}), {0x70831FFC, 0x2C881FFF}},  // xor r2, r2, r0-1
        {"sext32 is nothing", cat({loaded, {op(IR_SEXT32)}}), {0x70831FFC}},
        {"unknown IR opcodes are nothing", {op(IR_NUM_OPS), op(-1), op(99)}, {}},
    });
}

// A copy shows both materialized operands: copy rd, rs1, n.
TEST(BeKq32, MaterializeCopiesOrAddsInPlace) {
    expect_cases({
        {"r0 + 0 is r0, a frame address is copied even with offset 0", {local(0), imm(0), op(IR_COPY, 4)},
         {0x04830000, 0xA4800004}},  // add r2, r0, r12+0; copy r2, r0, 4
        {"a constant goes to the first free register", {local(-8), imm(5), op(IR_COPY, 4)},
         {0x04800005, 0x04C31FF8, 0xA4C80004}},  // add r2, r0, r0+5; add r3, r0, r12-8; copy r3, r2, 4
        {"an unshared register takes its offset in place",
         cat({loaded, {local(-8), op(IR_LOAD, 4), imm(8), op(IR_ADD), op(IR_COPY, 4)}}),
         {0x70831FFC, 0x70C31FF8, 0x04C0C008, 0xA48C0004}},  // add r3, r0, r3+8; copy r2, r3, 4
        {"a shared register keeps its value", cat({loaded, {op(IR_DUP), imm(8), op(IR_ADD), op(IR_COPY, 4)}}),
         {0x70831FFC, 0x04C08008, 0xA48C0004}},  // add r3, r0, r2+8; copy r2, r3, 4
        {"r1 with an offset is never added in place", {call(2, 0), imm(4), op(IR_ADD), op(IR_NEG)},
         {0x84002000, 0, 0x04804004, 0x0C880000}},  // call; add r2, r0, r1+4; rsub r2, r2, r0+0
        {"copy s to d leaves d", {local(-8), local(-16), op(IR_COPY, 8), op(IR_SETRV)},
         {0x04831FF0, 0x04C31FF8, 0xA4C80008, 0x0440C000}},  // ...; copy r3, r2, 8; add r1, r0, r3+0
    });
}

TEST(BeKq32, StoresLeaveTheValue) {
    expect_cases({
        {"the constant 0 stores r0", {local(-4), imm(0), op(IR_STORE, 4)}, {0x7C031FFC}},  // stw r0, r12-4
        {"another constant goes through a register and stays a constant",
         {local(-4), imm(5), op(IR_STORE, 4), op(IR_SETRV)},
         {0x04800005, 0x7C831FFC, 0x04400005}},  // add r2, r0, r0+5; stw r2, r12-4; add r1, r0, r0+5
        {"a byte", {local(-1), local(-8), op(IR_LOAD, 4), op(IR_STORE, 1)},
         {0x70831FF8, 0x74831FFF}},  // ldw r2, r12-8; stb r2, r12-1
        {"through a register plus offset", cat({loaded, {imm(8), op(IR_ADD), imm(7), op(IR_STORE, 4)}}),
         {0x70831FFC, 0x04C00007, 0x7CC08008}},  // add r3, r0, r0+7; stw r3, r2+8
    });
}

TEST(BeKq32, Sext8AfterAByteLoadIsNothing) {
    expect_cases({
        {"after a byte load", {local(-1), op(IR_LOAD, 1), op(IR_SEXT8), op(IR_SETRV)},
         {0x60831FFF, 0x04408000}},  // ldb r2, r12-1; add r1, r0, r2+0
        {"after a word load", cat({loaded, {op(IR_SEXT8)}}), {0x70831FFC, 0x3C808000}},  // sext8 r2, r2+0
        {"twice", cat({loaded, {op(IR_SEXT8), op(IR_SEXT8)}}), {0x70831FFC, 0x3C808000}},
        {"a byte plus 1 is no byte", {local(-1), op(IR_LOAD, 1), imm(1), op(IR_ADD), op(IR_SEXT8)},
         {0x60831FFF, 0x3C808001}},  // sext8 r2, r2+1
    });
}

// Thirteen values at once: the thirteenth load spills the deepest, r2.
TEST(BeKq32, SpillsTheDeepestWhenThePoolRunsOut) {
    Insns ir;
    for (int k = 1; k <= 13; k++) {
        ir.push_back(local(-4 * k));
        ir.push_back(op(IR_LOAD, 4));
    }
    ir.push_back(op(IR_ADD));
    Words want = {
        0x70831FFC, 0x70C31FF8, 0x71031FF4, 0x71431FF0, 0x71831FEC, 0x71C31FE8,  // ldw r2..r7
        0x72031FE4, 0x72431FE0, 0x72831FDC, 0x72C31FD8, 0x73831FD4, 0x73C31FD0,  // r8..r11, r14, r15
        0x98008000,  // push r2+0
        0x70831FCC,  // ldw r2, r12-52
        0x07FC8000,  // add r15, r15, r2+0
    };
    EXPECT_EQ(code_of(ir), want);

    // A frame address and a constant below them: spilling those frees no
    // register, so the spills go on to the first value.
    Insns below = cat({{local(-100), imm(9)}, Insns(ir.begin(), ir.end() - 1)});
    Words spills = {0x98031F9C, 0x98000009, 0x98008000};  // push r12-100; push r0+9; push r2+0
    Words got = code_of(below);
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(Words(got.begin() + 12, got.begin() + 15), spills);
    EXPECT_EQ(got.back(), 0x70831FCCu);
}

TEST(BeKq32, JumpsOnConstantsAndFusedCompares) {
    expect_cases({
        {"jz on 0 always jumps", {imm(0), op(IR_JZ, 5), op(IR_LABEL, 5)}, {0x80000001}},
        {"jz on 3 never does", {imm(3), op(IR_JZ, 5), op(IR_LABEL, 5)}, {}},
        {"jnz on 0 never does", {imm(0), op(IR_JNZ, 5), op(IR_LABEL, 5)}, {}},
        {"jnz on 3 always does", {imm(3), op(IR_JNZ, 5), op(IR_LABEL, 5)}, {0x80000001}},
        {"jz on a value", cat({loaded, {op(IR_JZ, 5), op(IR_LABEL, 5)}}),
         {0x70831FFC, 0x80480001}},  // br eq r2, r0
        {"jnz on a value", cat({loaded, {op(IR_JNZ, 5), op(IR_LABEL, 5)}}), {0x70831FFC, 0x80880001}},
        {"jz on a frame address", {local(-8), op(IR_JZ, 5), op(IR_LABEL, 5)},
         {0x04831FF8, 0x80480001}},  // add r2, r0, r12-8; br eq r2, r0
        {"eq 0 then jz: one branch, against r0", cat({loaded, {imm(0), op(IR_EQ), op(IR_JZ, 5), op(IR_LABEL, 5)}}),
         {0x70831FFC, 0x80880001}},  // br ne r2, r0
        {"lt 5 then jnz", cat({loaded, {imm(5), op(IR_LT), op(IR_JNZ, 5), op(IR_LABEL, 5)}}),
         {0x70831FFC, 0x04C00005, 0x80C8C001}},  // add r3, r0, r0+5; br lt r2, r3
        {"constants are not folded when fused", {imm(1), imm(2), op(IR_EQ), op(IR_JZ, 5), op(IR_LABEL, 5)},
         {0x04800001, 0x04C00002, 0x8088C001}},  // br ne r2, r3
        {"a comparison at the end is not fused", cat({loaded, {imm(5), op(IR_GE)}}), {0x70831FFC, 0x54880005}},
    });
    struct Cond {
        const char *name;
        int cmp;
        uint32_t jnz, jz;  // condition codes: 1 eq, 2 ne, 3 lt, 4 ge, 5 le, 6 gt
    } conds[] = {
        {"eq", IR_EQ, 1, 2}, {"ne", IR_NE, 2, 1}, {"lt", IR_LT, 3, 4},
        {"le", IR_LE, 5, 6}, {"gt", IR_GT, 6, 5}, {"ge", IR_GE, 4, 3},
    };
    for (const Cond &c : conds) {
        Insns ir = cat({loaded, {local(-8), op(IR_LOAD, 4), op(c.cmp)}});
        Words jnz = code_of(cat({ir, {op(IR_JNZ, 5), op(IR_LABEL, 5)}}));
        Words jz = code_of(cat({ir, {op(IR_JZ, 5), op(IR_LABEL, 5)}}));
        EXPECT_EQ(jnz.back(), 0x8008C001 | c.jnz << 22) << c.name << " jnz";  // br cc r2, r3
        EXPECT_EQ(jz.back(), 0x8008C001 | c.jz << 22) << c.name << " jz";
    }
}

// Every jump and label spills what the value stack holds.
TEST(BeKq32, LabelsAndJumpsSpillEverything) {
    expect_cases({
        {"a spilled value comes back with pop", {imm(1), op(IR_JMP, 5), op(IR_LABEL, 5), op(IR_SETRV)},
         {0x98000001, 0x80000001, 0x9C800000, 0x04408000}},  // push r0+1; br; pop r2; add r1, r0, r2+0
        {"drop of a spilled slot", {imm(1), op(IR_LABEL, 5), op(IR_DROP)}, {0x98000001, 0x07740004}},
        {"drop of a value", {imm(1), op(IR_DROP)}, {}},
        {"swap of two spilled slots", {imm(1), imm(2), op(IR_LABEL, 5), op(IR_SWAP), op(IR_SUB)},
         {0x98000001, 0x98000002, 0x9C800000, 0x9CC00000, 0x0888C000}},  // pop r2; pop r3; sub r2, r2, r3
    });
}

// c ? 5 : 7 and its return: where the arms meet, the value stack keeps the
// depth the jumps had, not the slot the first arm left behind.
TEST(BeKq32, ConditionalOperatorsLeaveNoSlotBehind) {
    Insns ternary = cat({loaded, {op(IR_JZ, 1), imm(5), op(IR_JMP, 2), op(IR_LABEL, 1), imm(7), op(IR_LABEL, 2)}});
    Words want = {
        0x70831FFC,  // ldw r2, r12-4
        0x80480003,  // br eq r2, r0 -> .L1
        0x98000005,  // push r0+5
        0x80000002,  // br -> .L2
        0x98000007,  // .L1: push r0+7
        0x9C800000,  // .L2: pop r2
        0x04408000,  // add r1, r0, r2+0
    };
    EXPECT_EQ(code_of(cat({ternary, {op(IR_SETRV)}})), want);

    // 1,100 of them in one function: more than the value stack's 1024 entries
    Insns many;
    for (int i = 0; i < 1100; i++) {
        Insns one = ternary;
        one[2].val = one[5].val = 1 + 2 * i;  // jz and its label
        one[4].val = one[7].val = 2 + 2 * i;  // jmp and its label
        many.insert(many.end(), one.begin(), one.end());
        many.push_back(op(IR_DROP));
    }
    // each: ldw, br, push, br, push, and the drop of the spilled result
    EXPECT_EQ(build({{}, many}, 0x1000, 2200).code.size(), 1100u * 6);
}

TEST(BeKq32, SetrvEndsInR1) {
    expect_cases({
        {"r1 itself", {call(2, 0), op(IR_SETRV)}, {0x84002000, 0}},
        {"an earlier result moves out of r1 first", {call(2, 0), imm(7), op(IR_SETRV), op(IR_SETRV)},
         {0x84002000, 0, 0x04840000, 0x04400007, 0x04408000}},  // add r2, r1, r0+0; add r1, r0, r0+7; add r1, r0, r2+0
        {"r1 plus an offset", {call(2, 0), imm(4), op(IR_ADD), op(IR_SETRV)},
         {0x84002000, 0, 0x04840000, 0x04404004}},  // add r2, r1, r0+0; add r1, r0, r1+4
    });
}

TEST(BeKq32, CallsAndSystemCalls) {
    expect_cases({
        {"arguments are pushed, then removed", {imm(1), imm(2), call(2, 2)},
         {0x98000001, 0x98000002, 0x84002000, 0, 0x07740008}},  // push 1; push 2; call; add r13, r13, r0+8
        {"calli", {imm(9), local(-4), op(IR_LOAD, 4), {IR_CALLI, 0, 1}},
         {0x70831FFC, 0x98000009, 0x84080000, 0x07740004}},  // ldw r2; push r0+9; call r2; add r13, r13, r0+4
        {"calli of the constant 0", {imm(0), {IR_CALLI, 0, 0}}, {0x84000000}},
        {"the result is r1", {call(2, 0), op(IR_NEG)}, {0x84002000, 0, 0x0C840000}},  // rsub r2, r1, r0+0
        {"syscall 3", {imm(1), imm(2), imm(3), op(IR_SYSCALL, 3), op(IR_SETRV)},
         {0x98000001, 0x98000002, 0x98000003, 0x9CC00000, 0x9C800000, 0x9C400000, 0xA0000000}},
        {"syscall 1", {loaded[0], loaded[1], op(IR_SYSCALL, 1)}, {0x70831FFC, 0x98008000, 0x9C400000, 0xA0000000}},
        {"enter and leave", {op(IR_ENTER, 16), op(IR_LEAVE)}, {0x90000010, 0x94000000}},
    });
    Insns many;
    for (int i = 0; i < 1024; i++)
        many.push_back(imm(i));
    many.push_back(call(2, 1024));
    Words got = code_of(many);
    ASSERT_EQ(got.size(), 1024u + 4);
    EXPECT_EQ(got[1023], 0x980003FFu);  // push r0+1023
    EXPECT_EQ(Words(got.end() - 2, got.end()), (Words{0x07742000, 0x00001000}));  // add r13, r13, long 4096
}

// Function 2 follows function 1; calls and fnaddr carry its address.
TEST(BeKq32, FunctionAddressesAndTheStartSequence) {
    Built b = build({{{IR_START, 1}}, {call(2, 0), op(IR_DROP), {IR_FNADDR, 2}, op(IR_SETRV)}, {op(IR_LEAVE)}},
                    0x2000);
    uint32_t main_addr = 0x2000 + 24, callee = main_addr + 20;
    Words want = {
        0x84002000, main_addr, 0x04840000, 0x04400000, 0xA0000000, 0xFC000000,  // start
        0x84002000, callee,  // call
        0x04802000, callee,  // add r2, r0, long address (fnaddr)
        0x04408000,          // add r1, r0, r2+0
        0x94000000,          // function 2: leave
    };
    EXPECT_EQ(b.code, want);
    EXPECT_EQ(b.image->entry, 0x2000u);
    EXPECT_EQ(b.image->func_addr[0], 0x2000u);
    EXPECT_EQ(b.image->func_addr[1], main_addr);
    EXPECT_EQ(b.image->func_addr[2], callee);

    // pruned or unknown functions and undefined labels have the address 0
    Built none = build({{}, {call(3, 0), {IR_FNADDR, 99}, op(IR_JMP, 7)}, {}, {}}, 0x10000);
    // (the jump spills the call's result, r1, and the address, r2)
    EXPECT_EQ(none.code, (Words{0x84002000, 0, 0x04802000, 0, 0x98004000, 0x98008000, 0x80002000, 0}));
}

// n plain words, each of one instruction.
Insns filler(int n) { return Insns(size_t(n), op(IR_ENTER, 0)); }

TEST(BeKq32, BranchesReach4095WordsForwardAnd4096Back) {
    // forward: the branch at 0x1000, its label 4095 or 4096 words on
    Words at4095 = code_of(cat({{op(IR_JMP, 1)}, filler(4094), {op(IR_LABEL, 1)}}));
    EXPECT_EQ(at4095.front(), 0x80000FFFu);
    EXPECT_EQ(at4095.size(), 4095u);
    Words at4096 = code_of(cat({{op(IR_JMP, 1)}, filler(4095), {op(IR_LABEL, 1)}}));
    EXPECT_EQ(Words(at4096.begin(), at4096.begin() + 2), (Words{0x80002000, 0x1000 + 8 + 4 * 4095}));
    EXPECT_EQ(at4096.size(), 4097u);

    // backward
    Words back4096 = code_of(cat({{op(IR_LABEL, 1)}, filler(4096), {op(IR_JMP, 1)}}));
    EXPECT_EQ(back4096.back(), 0x80001000u);
    Words back4097 = code_of(cat({{op(IR_LABEL, 1)}, filler(4097), {op(IR_JMP, 1)}}));
    EXPECT_EQ(Words(back4097.end() - 2, back4097.end()), (Words{0x80002000, 0x1000}));

    // conditional branches keep their registers in the long form
    Words fused = code_of(cat({loaded, {imm(0), op(IR_NE), op(IR_JNZ, 1)}, filler(5000), {op(IR_LABEL, 1)}}));
    EXPECT_EQ(Words(fused.begin() + 1, fused.begin() + 3), (Words{0x80882000, 0x1000 + 12 + 4 * 5000}));
}

// A branch made long moves the code after it: a branch that reached exactly
// 4095 words across it no longer does, in the next pass.
TEST(BeKq32, AWidenedBranchCanWidenAnother) {
    Insns ir = cat({{op(IR_JMP, 2)}, filler(4093), {op(IR_JMP, 1), op(IR_LABEL, 2)}, filler(4095), {op(IR_LABEL, 1)}});
    Words got = code_of(ir);
    uint32_t label2 = 0x1000 + 8 + 4 * 4093 + 8, label1 = label2 + 4 * 4095;
    ASSERT_EQ(got.size(), 2u + 4093 + 2 + 4095);
    EXPECT_EQ(Words(got.begin(), got.begin() + 2), (Words{0x80002000, label2}));
    EXPECT_EQ(Words(got.begin() + 4095, got.begin() + 4097), (Words{0x80002000, label1}));
}

// Each pass measures from the labels' places of the pass before and the
// branches' places as widened so far: a backward branch behind a branch
// widened in the same pass sees its label 4 bytes farther, and that is what
// it keeps.
TEST(BeKq32, BranchesAreMeasuredFromTheLastPlacementOfTheirLabels) {
    Insns ir = cat({{op(IR_JMP, 1)}, filler(10), {op(IR_LABEL, 2)}, filler(4096), {op(IR_JMP, 2), op(IR_LABEL, 1)}});
    Words got = code_of(ir);
    uint32_t label2 = 0x1000 + 8 + 4 * 10;
    ASSERT_EQ(got.size(), 2u + 10 + 4096 + 2);
    EXPECT_EQ(Words(got.end() - 2, got.end()), (Words{0x80002000, label2}));
}

TEST(BeKq32, FatalErrors) {
    struct Fatal {
        Insns ir;
        const char *message;
    } cases[] = {
        {Insns(1025, imm(1)), "kq32: expression too deep"},
        {{imm(1), op(IR_ADD)}, "kq32: IR stack underflow"},
        {{op(IR_DROP)}, "kq32: IR stack underflow"},
        {{op(IR_SETRV)}, "kq32: IR stack underflow"},
        {{imm(1), call(2, 2)}, "kq32: IR stack underflow at call"},
        {{imm(1), {IR_CALLI, 0, 1}}, "kq32: IR stack underflow at call"},
        {{imm(1), call(2, -1)}, "kq32: IR stack underflow at call"},
        {{imm(1), op(IR_SYSCALL, 6)}, "kq32: system calls take 1 to 5 values"},
        {{op(IR_SYSCALL, 0)}, "kq32: system calls take 1 to 5 values"},
        // fewer values than the call takes: stopped, never read below the stack
        {{imm(0), imm(1), op(IR_SYSCALL, 3)}, "kq32: IR stack underflow"},
    };
    for (const Fatal &c : cases)
        EXPECT_EXIT(code_of(c.ir), testing::ExitedWithCode(1), std::string("^vozaz: error: ") + c.message + "\n$")
            << c.message;
}

}  // namespace
