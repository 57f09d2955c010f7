// Byte-exact checks of the RISC-V RV32IM back end on hand-built IR programs.
// Every expected word was worked out by hand from the instruction formats
// (and agrees with the GNU assembler for -march=rv32im); the comments give
// the instruction each word stands for.
#include <gtest/gtest.h>

#include <vector>

#include "be_program.h"

namespace {

using Words = std::vector<uint32_t>;

struct Built {
    CodeImage *image;
    Words code;
};

// The program of back_end_run through be_rv32 at code_base.
Built build(const std::vector<Insns> &funcs, uint32_t code_base, int labels = 8) {
    BackEndRun run = back_end_run(funcs, labels);
    be_rv32(run.prog, code_base, run.image);
    ByteBuf *bytes = &run.image->code;
    EXPECT_EQ(bytes->len % 4, 0);
    Words code(size_t(bytes->len / 4));
    for (size_t i = 0; i < code.size(); i++)
        code[i] = buf_get32(bytes, int(4 * i));
    return {run.image, code};
}

Words cat(std::initializer_list<Words> parts) {
    Words out;
    for (auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Function 1 alone, at 0x1000.
Words code_of(const Insns &body) { return build({{}, body}, 0x1000).code; }

// The stack moves, and the words that recur everywhere.
const Words PUSH_T0 = {0xFFC10113, 0x00512023};  // addi sp, sp, -4; sw t0, 0(sp)
const Words PUSH_T1 = {0xFFC10113, 0x00612023};  // addi sp, sp, -4; sw t1, 0(sp)
const Words PUSH_A0 = {0xFFC10113, 0x00A12023};  // addi sp, sp, -4; sw a0, 0(sp)
const Words POP_T0 = {0x00012283, 0x00410113};   // lw t0, 0(sp); addi sp, sp, 4
const Words POP_T1 = {0x00012303, 0x00410113};   // lw t1, 0(sp); addi sp, sp, 4
const Words POP_A0 = {0x00012503, 0x00410113};   // lw a0, 0(sp); addi sp, sp, 4
const uint32_t DROP = 0x00410113;                // addi sp, sp, 4
const Words ENTER = {0xFF810113, 0x00112223, 0x00812023, 0x00010413};  // addi sp, sp, -8;
                                  // sw ra, 4(sp); sw s0, 0(sp); addi s0, sp, 0
const Words LEAVE = {0x00040113, 0x00412083, 0x00012403, 0x00810113, 0x00008067};  // addi sp, s0, 0;
                                  // lw ra, 4(sp); lw s0, 0(sp); addi sp, sp, 8; jalr zero, 0(ra)

// li into t0 at the edges of addi's 12 bits and lui's 20: one addi, a lui
// alone when the low 12 bits are 0, else lui of the value rounded to the
// nearest 4096 and an addi of the (sign-extended) rest.
TEST(BeRv32, ConstantsAtTheImmediateLimits) {
    struct Case {
        int64_t value;
        Words li;
    } cases[] = {
        {0, {0x00000293}},                       // addi t0, zero, 0
        {2047, {0x7FF00293}},                    // addi t0, zero, 2047
        {-2048, {0x80000293}},                   // addi t0, zero, -2048
        {2048, {0x000012B7, 0x80028293}},        // lui t0, 0x1; addi t0, t0, -2048
        {-2049, {0xFFFFF2B7, 0x7FF28293}},       // lui t0, 0xFFFFF; addi t0, t0, 2047
        {4096, {0x000012B7}},                    // lui t0, 0x1
        {-4096, {0xFFFFF2B7}},                   // lui t0, 0xFFFFF
        {-4097, {0xFFFFF2B7, 0xFFF28293}},       // lui t0, 0xFFFFF; addi t0, t0, -1
        {8191, {0x000022B7, 0xFFF28293}},        // lui t0, 0x2; addi t0, t0, -1
        {0x7FFFF7FF, {0x7FFFF2B7, 0x7FF28293}},  // lui t0, 0x7FFFF; addi t0, t0, 2047
        {0x7FFFF800, {0x800002B7, 0x80028293}},  // lui t0, 0x80000; addi t0, t0, -2048
        {0x7FFFFFFF, {0x800002B7, 0xFFF28293}},  // lui t0, 0x80000; addi t0, t0, -1
        {-0x80000000LL, {0x800002B7}},           // lui t0, 0x80000
        {0x100000005LL, {0x00500293}},           // low 32 bits only: addi t0, zero, 5
        {0xFFFFFFFFLL, {0xFFF00293}},            // the same as -1
    };
    for (auto &c : cases)
        EXPECT_EQ(code_of({{IR_IMM, c.value}}), cat({c.li, PUSH_T0})) << "imm " << c.value;
    // addr loads its absolute address the same way.
    EXPECT_EQ(code_of({{IR_ADDR, 0x1810}}), cat({{0x000022B7, 0x81028293}, PUSH_T0}));
}

// Each instruction alone in function 1; nothing before it to pair with.
TEST(BeRv32, EncodingOfEveryInstruction) {
    const Words arith_pops = cat({POP_T1, POP_T0});
    struct Case {
        IrInsn in;
        Words want;
    } cases[] = {
        {{IR_LOCAL, -2048}, cat({{0x80040293}, PUSH_T0})},  // addi t0, s0, -2048
        {{IR_LOCAL, 2047}, cat({{0x7FF40293}, PUSH_T0})},   // addi t0, s0, 2047
        // lui t2, 0xFFFFF; addi t2, t2, 2044; add t0, s0, t2
        {{IR_LOCAL, -2052}, cat({{0xFFFFF3B7, 0x7FC38393, 0x007402B3}, PUSH_T0})},
        // lui t2, 0x1; addi t2, t2, -2048; add t0, s0, t2
        {{IR_LOCAL, 2048}, cat({{0x000013B7, 0x80038393, 0x007402B3}, PUSH_T0})},
        {{IR_LOAD, 1}, cat({POP_T0, {0x00028283}, PUSH_T0})},  // lb t0, 0(t0)
        {{IR_LOAD, 4}, cat({POP_T0, {0x0002A283}, PUSH_T0})},  // lw t0, 0(t0)
        {{IR_STORE, 1}, cat({POP_T1, POP_T0, {0x00628023}, PUSH_T1})},  // sb t1, 0(t0)
        {{IR_STORE, 4}, cat({POP_T1, POP_T0, {0x0062A023}, PUSH_T1})},  // sw t1, 0(t0)
        {{IR_DUP, 0}, cat({POP_T0, PUSH_T0, PUSH_T0})},
        {{IR_DROP, 0}, {DROP}},
        {{IR_SWAP, 0}, cat({POP_T0, POP_T1, PUSH_T0, PUSH_T1})},
        // slli t0, t0, 24; srai t0, t0, 24
        {{IR_SEXT8, 0}, cat({POP_T0, {0x01829293, 0x4182D293}, PUSH_T0})},
        {{IR_SEXT32, 0}, {}},
        {{IR_ADD, 0}, cat({arith_pops, {0x006282B3}, PUSH_T0})},  // add t0, t0, t1
        {{IR_SUB, 0}, cat({arith_pops, {0x406282B3}, PUSH_T0})},  // sub
        {{IR_MUL, 0}, cat({arith_pops, {0x026282B3}, PUSH_T0})},  // mul
        {{IR_DIV, 0}, cat({arith_pops, {0x0262C2B3}, PUSH_T0})},  // div
        {{IR_MOD, 0}, cat({arith_pops, {0x0262E2B3}, PUSH_T0})},  // rem
        {{IR_AND, 0}, cat({arith_pops, {0x0062F2B3}, PUSH_T0})},  // and
        {{IR_OR, 0}, cat({arith_pops, {0x0062E2B3}, PUSH_T0})},   // or
        {{IR_XOR, 0}, cat({arith_pops, {0x0062C2B3}, PUSH_T0})},  // xor
        {{IR_SHL, 0}, cat({arith_pops, {0x006292B3}, PUSH_T0})},  // sll
        {{IR_SHR, 0}, cat({arith_pops, {0x4062D2B3}, PUSH_T0})},  // sra
        // sub t0, t0, t1; sltiu t0, t0, 1
        {{IR_EQ, 0}, cat({arith_pops, {0x406282B3, 0x0012B293}, PUSH_T0})},
        // sub t0, t0, t1; sltu t0, zero, t0
        {{IR_NE, 0}, cat({arith_pops, {0x406282B3, 0x005032B3}, PUSH_T0})},
        {{IR_LT, 0}, cat({arith_pops, {0x0062A2B3}, PUSH_T0})},  // slt t0, t0, t1
        // slt t0, t1, t0; xori t0, t0, 1
        {{IR_LE, 0}, cat({arith_pops, {0x005322B3, 0x0012C293}, PUSH_T0})},
        {{IR_GT, 0}, cat({arith_pops, {0x005322B3}, PUSH_T0})},  // slt t0, t1, t0
        // slt t0, t0, t1; xori t0, t0, 1
        {{IR_GE, 0}, cat({arith_pops, {0x0062A2B3, 0x0012C293}, PUSH_T0})},
        {{IR_NEG, 0}, cat({POP_T0, {0x405002B3}, PUSH_T0})},   // sub t0, zero, t0
        {{IR_NOT, 0}, cat({POP_T0, {0x0012B293}, PUSH_T0})},   // sltiu t0, t0, 1
        {{IR_BNOT, 0}, cat({POP_T0, {0xFFF2C293}, PUSH_T0})},  // xori t0, t0, -1
        {{IR_SETRV, 0}, POP_A0},
        {{IR_ENTER, 0}, ENTER},
        // the frame size always goes through t0: addi t0, zero, 16; sub sp, sp, t0
        {{IR_ENTER, 16}, cat({ENTER, {0x01000293, 0x40510133}})},
        {{IR_ENTER, 4096}, cat({ENTER, {0x000012B7, 0x40510133}})},  // lui t0, 0x1; sub
        {{IR_LEAVE, 0}, LEAVE},
        // lw a7, 0(sp); addi sp, sp, 4; ecall
        {{IR_SYSCALL, 1}, cat({{0x00012883, DROP, 0x00000073}, PUSH_A0})},
        {{IR_SYSCALL, 2}, cat({POP_A0, {0x00012883, DROP, 0x00000073}, PUSH_A0})},
        // lw a3; lw a2; lw a1; lw a0; lw a7, each followed by addi sp, sp, 4
        {{IR_SYSCALL, 5}, cat({{0x00012683, DROP, 0x00012603, DROP, 0x00012583, DROP}, POP_A0,
                               {0x00012883, DROP, 0x00000073}, PUSH_A0})},
        // addi t2, zero, 0, then the loop, whose first branch skips it:
        // beq t2, zero, +28; lb t3, 0(t1); sb t3, 0(t0); addi t1, t1, 1;
        // addi t0, t0, 1; addi t2, t2, -1; jal zero, -24
        {{IR_COPY, 0}, cat({POP_T1, POP_T0, PUSH_T0,
                            {0x00000393, 0x00038E63, 0x00030E03, 0x01C28023, 0x00130313, 0x00128293,
                             0xFFF38393, 0xFE9FF06F}})},
        {{IR_COPY, 12}, cat({POP_T1, POP_T0, PUSH_T0,
                             {0x00C00393, 0x00038E63, 0x00030E03, 0x01C28023, 0x00130313,
                              0x00128293, 0xFFF38393, 0xFE9FF06F}})},
        {{IR_CALLI, 0, 0}, cat({POP_T0, {0x000280E7}, PUSH_A0})},  // jalr ra, 0(t0)
        // the arguments leave with addi sp, sp, 4n while 4n fits 12 bits ...
        {{IR_CALLI, 0, 3}, cat({POP_T0, {0x000280E7, 0x00C10113}, PUSH_A0})},
        {{IR_CALLI, 0, 511}, cat({POP_T0, {0x000280E7, 0x7FC10113}, PUSH_A0})},
        // ... and beyond, through t2: lui t2, 0x1; addi t2, t2, -2048; add sp, sp, t2
        {{IR_CALLI, 0, 512}, cat({POP_T0, {0x000280E7, 0x000013B7, 0x80038393, 0x00710133}, PUSH_A0})},
        {{IR_NUM_OPS, 0}, {}},  // no such opcode: no code
        {{-1, 0}, {}},
    };
    for (auto &c : cases)
        EXPECT_EQ(code_of({c.in}), c.want) << "IR op " << c.in.op << " val " << c.in.val;
}

// A push directly followed by a pop or drop of the same register goes; one
// followed by a pop of another register becomes addi b, a, 0; pairs that
// meet once another pair has gone go too. Anything else in between keeps
// them apart.
TEST(BeRv32, PushPopPairs) {
    const Words LI_1 = {0x00100293};  // addi t0, zero, 1
    const Words LI_2 = {0x00200293};  // addi t0, zero, 2
    struct Case {
        const char *what;
        Insns body;
        Words want;
    } cases[] = {
        {"imm, setrv: addi a0, t0, 0", {{IR_IMM, 5}, {IR_SETRV, 0}}, {0x00500293, 0x00028513}},
        {"a value dropped", {{IR_IMM, 5}, {IR_DROP, 0}}, {0x00500293}},
        {"pairs nested in pairs", {{IR_IMM, 1}, {IR_DUP, 0}, {IR_DROP, 0}, {IR_DROP, 0}}, LI_1},
        {"local then load", {{IR_LOCAL, 8}, {IR_LOAD, 4}}, cat({{0x00840293, 0x0002A283}, PUSH_T0})},
        // the right operand moves to t1 (addi t1, t0, 0); the left one is in memory
        {"two operands",
         {{IR_IMM, 1}, {IR_IMM, 2}, {IR_ADD, 0}},
         cat({LI_1, PUSH_T0, LI_2, {0x00028313}, POP_T0, {0x006282B3}, PUSH_T0})},
        // addi t0, s0, -4; ...; addi t1, t0, 0; ...; sw t1, 0(t0): the result dropped
        {"assignment as a statement",
         {{IR_LOCAL, -4}, {IR_IMM, 7}, {IR_STORE, 4}, {IR_DROP, 0}},
         cat({{0xFFC40293}, PUSH_T0, {0x00700293, 0x00028313}, POP_T0, {0x0062A023}})},
        {"swap pops t1 from memory",
         {{IR_IMM, 1}, {IR_IMM, 2}, {IR_SWAP, 0}},
         cat({LI_1, PUSH_T0, LI_2, POP_T1, PUSH_T0, PUSH_T1})},
        {"a label between", {{IR_IMM, 1}, {IR_LABEL, 3}, {IR_SETRV, 0}}, cat({LI_1, PUSH_T0, POP_A0})},
        // jal zero, +4
        {"a jump between",
         {{IR_IMM, 1}, {IR_JMP, 3}, {IR_LABEL, 3}, {IR_DROP, 0}},
         cat({LI_1, PUSH_T0, {0x0040006F, DROP}})},
        {"a word between", {{IR_IMM, 1}, {IR_LOCAL, 0}, {IR_DROP, 0}, {IR_DROP, 0}},
         cat({LI_1, PUSH_T0, {0x00040293, DROP}})},
        {"sext32 is no word", {{IR_IMM, 1}, {IR_SEXT32, 0}, {IR_SETRV, 0}}, {0x00100293, 0x00028513}},
    };
    for (auto &c : cases)
        EXPECT_EQ(code_of(c.body), c.want) << c.what;

    // A function's start keeps a push at the end of the one before apart too.
    Built b = build({{}, {{IR_IMM, 1}}, {{IR_SETRV, 0}}}, 0x1000);
    EXPECT_EQ(b.code, cat({LI_1, PUSH_T0, POP_A0}));
    EXPECT_EQ(b.image->func_addr[2], 0x100Cu);
}

// Jumps in function 1 at 0x1000: jal zero, the label's address minus the
// jal's; a conditional jump is the opposite branch over the jal.
TEST(BeRv32, JumpsToLabels) {
    struct Case {
        Insns body;
        Words want;
    } cases[] = {
        {{{IR_LABEL, 2}, {IR_JMP, 2}}, {0x0000006F}},  // jal zero, 0
        {{{IR_JMP, 2}, {IR_LABEL, 2}}, {0x0040006F}},  // jal zero, +4
        // bne t0, zero, +8; jal zero, +4
        {{{IR_JZ, 2}, {IR_LABEL, 2}}, cat({POP_T0, {0x00029463, 0x0040006F}})},
        // beq t0, zero, +8; jal zero, -12 (from 0x100C back to 0x1000)
        {{{IR_LABEL, 2}, {IR_JNZ, 2}}, cat({POP_T0, {0x00028463, 0xFF5FF06F}})},
    };
    for (auto &c : cases)
        EXPECT_EQ(code_of(c.body), c.want);
}

// Function 2 follows function 1 directly; its address comes from the layout.
TEST(BeRv32, CallsAndFunctionAddresses) {
    const Insns callee = {{IR_LEAVE, 0}};
    struct Case {
        uint32_t code_base;
        IrInsn in;
        Words want;
    } cases[] = {
        {0x1000, {IR_CALL, 2, 0}, cat({{0x00C000EF}, PUSH_A0})},              // jal ra, +12
        {0x1000, {IR_CALL, 2, 3}, cat({{0x010000EF, 0x00C10113}, PUSH_A0})},  // jal ra, +16; addi sp, sp, 12
        // function 2 at 0x13000: lui t0, 0x13; addi t0, t0, 0 (always both)
        {0x12FF0, {IR_FNADDR, 2}, cat({{0x000132B7, 0x00028293}, PUSH_T0})},
        // function 2 at 0x12800 rounds up: lui t0, 0x13; addi t0, t0, -2048
        {0x127F0, {IR_FNADDR, 2}, cat({{0x000132B7, 0x80028293}, PUSH_T0})},
    };
    for (auto &c : cases) {
        Built b = build({{}, {c.in}, callee}, c.code_base);
        EXPECT_EQ(b.code, cat({c.want, LEAVE})) << "IR op " << c.in.op << ", " << c.in.nargs << " args";
        EXPECT_EQ(b.image->func_addr[1], c.code_base);
        EXPECT_EQ(b.image->func_addr[2], c.code_base + 4 * c.want.size());
    }
    // A call's result straight into the return register never touches memory.
    Built b = build({{}, {{IR_CALL, 2, 0}, {IR_SETRV, 0}}, callee}, 0x1000);
    EXPECT_EQ(b.code, cat({{0x004000EF}, LEAVE}));  // jal ra, +4
}

TEST(BeRv32, TargetsWithoutAnAddress) {
    Insns body = {
        {IR_JMP, 3},                     // a label never defined: address 0
        {IR_CALL, 2, 0}, {IR_SETRV, 0},  // a pruned function: address 0
        {IR_FNADDR, 7},                  // no such function index
        {IR_LABEL, -1},                  // names no label, and is no function's ~index
    };
    Built b = build({{}, body, {}}, 0x1000);
    // jal zero, -0x1000; jal ra, -0x1004; lui t0, 0x0; addi t0, t0, 0
    EXPECT_EQ(b.code, cat({{0x800FF06F, 0xFFDFE0EF, 0x000002B7, 0x00028293}, PUSH_T0}));
    EXPECT_EQ(b.image->func_addr[0], 0u);
    EXPECT_EQ(b.image->func_addr[2], 0u);
}

// The whole code of a program whose main returns sum(2, 3), from the IR the
// compiler makes of it (with --no-libc): the start stub, main, sum.
TEST(BeRv32, WholeProgram) {
    const Insns start = {{IR_START, 1}};
    const Insns main_fn = {{IR_ENTER, 0},  {IR_IMM, 3},   {IR_IMM, 2},    {IR_CALL, 2, 2},
                           {IR_SEXT32, 0}, {IR_SETRV, 0}, {IR_JMP, 1},    {IR_IMM, 0},
                           {IR_SETRV, 0},  {IR_LABEL, 1}, {IR_LEAVE, 0}};
    const Insns sum_fn = {{IR_ENTER, 0}, {IR_LOCAL, 8}, {IR_LOAD, 4},  {IR_LOCAL, 12}, {IR_LOAD, 4},
                          {IR_ADD, 0},   {IR_SEXT32, 0}, {IR_SETRV, 0}, {IR_JMP, 2},    {IR_IMM, 0},
                          {IR_SETRV, 0}, {IR_LABEL, 2}, {IR_LEAVE, 0}};
    Built b = build({start, main_fn, sum_fn}, 0x1000);
    Words want = cat({
        // 0x1000 start: jal ra, main (+16); addi a7, zero, 0 (exit); ecall; ebreak
        {0x010000EF, 0x00000893, 0x00000073, 0x00100073},
        // 0x1010 main
        ENTER,
        {0x00300293}, PUSH_T0,  // addi t0, zero, 3
        {0x00200293}, PUSH_T0,  // addi t0, zero, 2
        {0x028000EF},           // 0x1038: jal ra, sum (+0x28)
        {0x00810113},           // addi sp, sp, 8: the two arguments; a0 is the result already
        {0x00C0006F},           // 0x1040: jal zero, .L1 (+12)
        {0x00000293, 0x00028513},  // addi t0, zero, 0; addi a0, t0, 0
        LEAVE,                  // 0x104C: .L1
        // 0x1060 sum
        ENTER,
        {0x00840293, 0x0002A283}, PUSH_T0,  // addi t0, s0, 8; lw t0, 0(t0)
        {0x00C40293, 0x0002A283},           // addi t0, s0, 12; lw t0, 0(t0)
        {0x00028313}, POP_T0,               // addi t1, t0, 0
        {0x006282B3, 0x00028513},           // add t0, t0, t1; addi a0, t0, 0
        {0x00C0006F},                       // 0x109C: jal zero, .L2 (+12)
        {0x00000293, 0x00028513},
        LEAVE,                              // 0x10A8: .L2
    });
    EXPECT_EQ(b.code, want);
    EXPECT_EQ(b.image->entry, 0x1000u);
    EXPECT_EQ(b.image->func_addr[0], 0x1000u);
    EXPECT_EQ(b.image->func_addr[1], 0x1010u);
    EXPECT_EQ(b.image->func_addr[2], 0x1060u);
}

// jal reaches 1 MiB either way: from -0x100000 to +0xFFFFC in whole words.
// A jump or call beyond goes through auipc and jalr (with t2, or a call's
// own ra), a conditional one branches over both; every other jump keeps its
// jal. The programs are runs of n drops, one word each, around the jump.
Insns drops(int n) { return Insns(size_t(n), IrInsn(IR_DROP, 0)); }

Insns join(std::initializer_list<Insns> parts) {
    Insns out;
    for (auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The first and last words of a long code.
Words ends(const Words &code, size_t first, size_t last) {
    Words out(code.begin(), code.begin() + first);
    out.insert(out.end(), code.end() - last, code.end());
    return out;
}

TEST(BeRv32, JumpsAtTheEdgeOfJalsReach) {
    const int n = 262142;  // 4 + 4n = 0xFFFFC
    struct Case {
        const char *what;
        Insns body;
        size_t words;
        Words first;
        Words last;
    } cases[] = {
        {"forward, just in reach", join({{{IR_JMP, 2}}, drops(n), {{IR_LABEL, 2}}}), 1 + n,
         {0x7FDFF06F}, {DROP}},  // jal zero, +0xFFFFC
        // auipc t2, 0x100; jalr zero, 4(t2): +0x100004 from the auipc
        {"forward, a word too far", join({{{IR_JMP, 2}}, drops(n + 1), {{IR_LABEL, 2}}}), 2 + n + 1,
         {0x00100397, 0x00438067}, {DROP}},
        {"backward, just in reach", join({{{IR_LABEL, 2}}, drops(n + 2), {{IR_JMP, 2}}}), n + 3,
         {DROP}, {0x8000006F}},  // jal zero, -0x100000
        // auipc t2, 0xFFF00; jalr zero, -4(t2)
        {"backward, a word too far", join({{{IR_LABEL, 2}}, drops(n + 3), {{IR_JMP, 2}}}), n + 5,
         {DROP}, {0xFFF00397, 0xFFC38067}},
        // bne t0, zero, +8; jal zero, +0xFFFFC
        {"jz in reach", join({{{IR_JZ, 2}}, drops(n), {{IR_LABEL, 2}}}), 4 + n,
         cat({POP_T0, {0x00029463, 0x7FDFF06F}}), {DROP}},
        // bne t0, zero, +12; auipc t2, 0x100; jalr zero, 4(t2)
        {"jz too far", join({{{IR_JZ, 2}}, drops(n + 1), {{IR_LABEL, 2}}}), 5 + n + 1,
         cat({POP_T0, {0x00029663, 0x00100397, 0x00438067}}), {DROP}},
        // beq t0, zero, +12; ...
        {"jnz too far", join({{{IR_JNZ, 2}}, drops(n + 1), {{IR_LABEL, 2}}}), 5 + n + 1,
         cat({POP_T0, {0x00028663, 0x00100397, 0x00438067}}), {DROP}},
        // The far jump pushes the backward one, in reach at first, out of
        // reach: jal zero, -0x100000 would have to become -0x100004. Both
        // end far: auipc t2, 0x100; jalr zero, 12(t2) and auipc t2, 0xFFF00;
        // jalr zero, -4(t2).
        {"one far jump takes another out of reach",
         join({{{IR_LABEL, 3}, {IR_JMP, 2}}, drops(n + 1), {{IR_JMP, 3}, {IR_LABEL, 2}}}), 4 + n + 1,
         {0x00100397, 0x00C38067}, {0xFFF00397, 0xFFC38067}},
    };
    for (auto &c : cases) {
        Built b = build({{}, c.body}, 0x1000);
        ASSERT_EQ(b.code.size(), c.words) << c.what;
        EXPECT_EQ(ends(b.code, c.first.size(), c.last.size()), cat({c.first, c.last})) << c.what;
    }
}

TEST(BeRv32, CallsAtTheEdgeOfJalsReach) {
    // The call's push of a0 meets the first drop; function 2 follows the rest.
    for (int n : {262142, 262143}) {
        bool far = n == 262143;
        Insns caller = join({{{IR_CALL, 2, 0}}, drops(n), {{IR_JMP, 5}, {IR_LABEL, 5}}});
        Built b = build({{}, caller, {{IR_LEAVE, 0}}}, 0x1000);
        uint32_t callee = 0x1000 + 4 * n + (far ? 8 : 4);
        ASSERT_EQ(b.image->func_addr[2], callee) << n;
        // jal ra, +0xFFFFC, or auipc ra, 0x100; jalr ra, 4(ra)
        Words call = far ? Words{0x00100097, 0x004080E7} : Words{0x7FDFF0EF};
        // the short jump after it keeps its jal zero, +4
        EXPECT_EQ(ends(b.code, call.size(), 6), cat({call, {0x0040006F}, LEAVE})) << n;
    }
}

}  // namespace
