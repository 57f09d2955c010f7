// Byte-exact checks of the x86-64 back end on hand-built IR programs. Every
// expected byte is written out from the instruction encodings (opcode, ModRM,
// REX.W = 48), with the instruction it stands for beside it.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "be_program.h"

namespace {

Built build(const std::vector<Insns> &funcs, uint32_t code_base, int labels = 8) {
    return build_with(be_x64, funcs, code_base, labels, 8);
}

Bytes le64(uint64_t v) { return cat({le32(uint32_t(v)), le32(uint32_t(v >> 32))}); }

// Each IR sequence alone in function 1 at 0x1000: the templates, with the
// peephole applied inside the sequence only.
TEST(BeX64, EncodingOfEveryTemplate) {
    const Bytes push_rax = {0x50}, pop_rax = {0x58}, pop_rcx = {0x59};
    struct Case {
        Insns in;
        Bytes want;
    } cases[] = {
        // imm: the three mov forms, at the edges of the 32-bit immediate
        {{{IR_IMM, 0}}, {0x31, 0xC0, 0x50}},                                        // xor eax, eax
        {{{IR_IMM, -1}}, {0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0x50}},         // mov rax, -1
        {{{IR_IMM, INT32_MAX}}, {0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0x7F, 0x50}},
        {{{IR_IMM, INT32_MIN}}, {0x48, 0xC7, 0xC0, 0x00, 0x00, 0x00, 0x80, 0x50}},
        {{{IR_IMM, 0x80000000LL}}, cat({{0x48, 0xB8}, le64(0x80000000), push_rax})},  // mov rax, imm64
        {{{IR_IMM, int64_t(INT32_MIN) - 1}}, cat({{0x48, 0xB8}, le64(0xFFFFFFFF7FFFFFFF), push_rax})},
        {{{IR_IMM, INT64_MIN}}, cat({{0x48, 0xB8}, le64(0x8000000000000000), push_rax})},
        {{{IR_ADDR, 0x1010}}, {0x48, 0xC7, 0xC0, 0x10, 0x10, 0x00, 0x00, 0x50}},
        // local: lea rax, [rbp + disp32], at the limits of disp32 and past them (low 32 bits)
        {{{IR_LOCAL, -8}}, {0x48, 0x8D, 0x85, 0xF8, 0xFF, 0xFF, 0xFF, 0x50}},
        {{{IR_LOCAL, 16}}, {0x48, 0x8D, 0x85, 0x10, 0x00, 0x00, 0x00, 0x50}},
        {{{IR_LOCAL, INT32_MAX}}, {0x48, 0x8D, 0x85, 0xFF, 0xFF, 0xFF, 0x7F, 0x50}},
        {{{IR_LOCAL, INT32_MIN}}, {0x48, 0x8D, 0x85, 0x00, 0x00, 0x00, 0x80, 0x50}},
        {{{IR_LOCAL, 0x100000010LL}}, {0x48, 0x8D, 0x85, 0x10, 0x00, 0x00, 0x00, 0x50}},
        // load: movsx rax, byte [rax] / movsxd rax, dword [rax] / mov rax, [rax]
        {{{IR_LOAD, 1}}, {0x58, 0x48, 0x0F, 0xBE, 0x00, 0x50}},
        {{{IR_LOAD, 4}}, {0x58, 0x48, 0x63, 0x00, 0x50}},
        {{{IR_LOAD, 8}}, {0x58, 0x48, 0x8B, 0x00, 0x50}},
        // store: value in rax, address in rcx: mov [rcx], al / eax / rax
        {{{IR_STORE, 1}}, {0x58, 0x59, 0x88, 0x01, 0x50}},
        {{{IR_STORE, 4}}, {0x58, 0x59, 0x89, 0x01, 0x50}},
        {{{IR_STORE, 8}}, {0x58, 0x59, 0x48, 0x89, 0x01, 0x50}},
        {{{IR_DUP, 0}}, {0x58, 0x50, 0x50}},
        {{{IR_DROP, 0}}, {0x48, 0x83, 0xC4, 0x08}},  // add rsp, 8
        {{{IR_SWAP, 0}}, {0x58, 0x59, 0x50, 0x51}},
        {{{IR_SEXT8, 0}}, {0x58, 0x48, 0x0F, 0xBE, 0xC0, 0x50}},  // movsx rax, al
        {{{IR_SEXT32, 0}}, {0x58, 0x48, 0x63, 0xC0, 0x50}},       // movsxd rax, eax
        // two operands: pop rcx (right); pop rax (left); op; push rax
        {{{IR_ADD, 0}}, cat({pop_rcx, pop_rax, {0x48, 0x01, 0xC8}, push_rax})},
        {{{IR_SUB, 0}}, cat({pop_rcx, pop_rax, {0x48, 0x29, 0xC8}, push_rax})},
        {{{IR_MUL, 0}}, cat({pop_rcx, pop_rax, {0x48, 0x0F, 0xAF, 0xC1}, push_rax})},
        {{{IR_DIV, 0}}, cat({pop_rcx, pop_rax, {0x48, 0x99, 0x48, 0xF7, 0xF9}, push_rax})},  // cqo; idiv rcx
        {{{IR_MOD, 0}}, cat({pop_rcx, pop_rax, {0x48, 0x99, 0x48, 0xF7, 0xF9, 0x48, 0x89, 0xD0}, push_rax})},
        {{{IR_AND, 0}}, cat({pop_rcx, pop_rax, {0x48, 0x21, 0xC8}, push_rax})},
        {{{IR_OR, 0}}, cat({pop_rcx, pop_rax, {0x48, 0x09, 0xC8}, push_rax})},
        {{{IR_XOR, 0}}, cat({pop_rcx, pop_rax, {0x48, 0x31, 0xC8}, push_rax})},
        {{{IR_SHL, 0}}, cat({pop_rcx, pop_rax, {0x48, 0xD3, 0xE0}, push_rax})},  // shl rax, cl
        {{{IR_SHR, 0}}, cat({pop_rcx, pop_rax, {0x48, 0xD3, 0xF8}, push_rax})},  // sar rax, cl
        // comparisons: cmp rax, rcx; setcc al; movzx eax, al
        {{{IR_EQ, 0}}, cat({pop_rcx, pop_rax, {0x48, 0x39, 0xC8, 0x0F, 0x94, 0xC0, 0x0F, 0xB6, 0xC0}, push_rax})},
        {{{IR_NE, 0}}, cat({pop_rcx, pop_rax, {0x48, 0x39, 0xC8, 0x0F, 0x95, 0xC0, 0x0F, 0xB6, 0xC0}, push_rax})},
        {{{IR_LT, 0}}, cat({pop_rcx, pop_rax, {0x48, 0x39, 0xC8, 0x0F, 0x9C, 0xC0, 0x0F, 0xB6, 0xC0}, push_rax})},
        {{{IR_LE, 0}}, cat({pop_rcx, pop_rax, {0x48, 0x39, 0xC8, 0x0F, 0x9E, 0xC0, 0x0F, 0xB6, 0xC0}, push_rax})},
        {{{IR_GT, 0}}, cat({pop_rcx, pop_rax, {0x48, 0x39, 0xC8, 0x0F, 0x9F, 0xC0, 0x0F, 0xB6, 0xC0}, push_rax})},
        {{{IR_GE, 0}}, cat({pop_rcx, pop_rax, {0x48, 0x39, 0xC8, 0x0F, 0x9D, 0xC0, 0x0F, 0xB6, 0xC0}, push_rax})},
        {{{IR_NEG, 0}}, {0x58, 0x48, 0xF7, 0xD8, 0x50}},
        {{{IR_NOT, 0}}, {0x58, 0x48, 0x83, 0xF8, 0x00, 0x0F, 0x94, 0xC0, 0x0F, 0xB6, 0xC0, 0x50}},
        {{{IR_BNOT, 0}}, {0x58, 0x48, 0xF7, 0xD0, 0x50}},
        {{{IR_SETRV, 0}}, {0x58}},
        // enter: no sub for a frame of 0
        {{{IR_ENTER, 0}}, {0x55, 0x48, 0x89, 0xE5}},
        {{{IR_ENTER, 32}}, {0x55, 0x48, 0x89, 0xE5, 0x48, 0x81, 0xEC, 0x20, 0x00, 0x00, 0x00}},
        {{{IR_LEAVE, 0}}, {0x48, 0x89, 0xEC, 0x5D, 0xC3}},  // mov rsp, rbp; pop rbp; ret
        // syscall: the last argument is popped first, into r10, rdx, rsi, rdi; the number into rax
        {{{IR_SYSCALL, 1}}, {0x58, 0x0F, 0x05, 0x50}},
        {{{IR_SYSCALL, 2}}, {0x5F, 0x58, 0x0F, 0x05, 0x50}},
        {{{IR_SYSCALL, 4}}, {0x5A, 0x5E, 0x5F, 0x58, 0x0F, 0x05, 0x50}},
        {{{IR_SYSCALL, 5}}, {0x41, 0x5A, 0x5A, 0x5E, 0x5F, 0x58, 0x0F, 0x05, 0x50}},
        // never written by the lowering: words past the four registers are dropped unread, and
        // fewer than one word is taken as the number alone
        {{{IR_SYSCALL, 7}}, {0x48, 0x81, 0xC4, 0x10, 0x00, 0x00, 0x00, 0x41, 0x5A, 0x5A, 0x5E, 0x5F, 0x58, 0x0F,
                             0x05, 0x50}},
        {{{IR_SYSCALL, 0}}, {0x58, 0x0F, 0x05, 0x50}},
        // copy: pop rsi; pop rdi; push rdi; mov rcx, count; the byte loop only for a count above 0
        {{{IR_COPY, 0}}, {0x5E, 0x5F, 0x57, 0x48, 0xC7, 0xC1, 0x00, 0x00, 0x00, 0x00}},
        {{{IR_COPY, 12}}, {0x5E, 0x5F, 0x57, 0x48, 0xC7, 0xC1, 0x0C, 0x00, 0x00, 0x00, 0x8A, 0x06, 0x88, 0x07, 0x48,
                           0xFF, 0xC6, 0x48, 0xFF, 0xC7, 0x48, 0xFF, 0xC9, 0x75, 0xF1}},
        // calli: call rax; add rsp only when there are arguments
        {{{IR_CALLI, 0, 0}}, {0x58, 0xFF, 0xD0, 0x50}},
        {{{IR_CALLI, 0, 3}}, {0x58, 0xFF, 0xD0, 0x48, 0x81, 0xC4, 0x18, 0x00, 0x00, 0x00, 0x50}},
        {{{IR_LABEL, 5}}, {}},
        {{{IR_NUM_OPS, 0}}, {}},  // no such opcode: no code
        {{{-1, 0}}, {}},
    };
    for (auto &c : cases) {
        Built b = build({{}, c.in}, 0x1000);
        EXPECT_EQ(b.code, c.want) << "IR op " << c.in[0].op << " val " << c.in[0].val;
    }
}

// What the push/pop rule leaves of whole sequences.
TEST(BeX64, PeepholeResults) {
    const Bytes mov_rax_1 = {0x48, 0xC7, 0xC0, 0x01, 0x00, 0x00, 0x00};
    struct Case {
        const char *what;
        Insns in;
        Bytes want;
    } cases[] = {
        {"push rax meets pop rax: both go", {{IR_IMM, 5}, {IR_SETRV, 0}}, {0x48, 0xC7, 0xC0, 0x05, 0x00, 0x00, 0x00}},
        {"pushed then dropped: only what computed it", {{IR_IMM, 5}, {IR_DROP, 0}},
         {0x48, 0xC7, 0xC0, 0x05, 0x00, 0x00, 0x00}},
        {"push rax meets pop rcx: mov rcx, rax",
         {{IR_IMM, 1}, {IR_IMM, 2}, {IR_ADD, 0}},
         cat({mov_rax_1, {0x50}, {0x48, 0xC7, 0xC0, 0x02, 0x00, 0x00, 0x00}, {0x48, 0x89, 0xC1}, {0x58},
              {0x48, 0x01, 0xC8, 0x50}})},
        {"push rax meets pop r10: mov r10, rax",
         {{IR_IMM, 1}, {IR_IMM, 0}, {IR_IMM, 0}, {IR_IMM, 0}, {IR_IMM, 1}, {IR_SYSCALL, 5}},
         cat({mov_rax_1, {0x50, 0x31, 0xC0, 0x50, 0x31, 0xC0, 0x50, 0x31, 0xC0, 0x50}, mov_rax_1,
              {0x49, 0x89, 0xC2}, {0x5A, 0x5E, 0x5F, 0x58, 0x0F, 0x05, 0x50}})},
        {"a label keeps a push and a pop apart", {{IR_IMM, 1}, {IR_LABEL, 3}, {IR_SETRV, 0}},
         cat({mov_rax_1, {0x50, 0x58}})},
        {"a jump keeps them apart too", {{IR_IMM, 1}, {IR_JMP, 3}, {IR_LABEL, 3}, {IR_SETRV, 0}},
         cat({mov_rax_1, {0x50, 0xE9, 0x00, 0x00, 0x00, 0x00, 0x58}})},
        // imm 1; dup; swap = mov; push | pop; push; push | pop rax; pop rcx; push rax; push rcx: the
        // inner pairs go first, then the outer push rax meets pop rcx
        {"pairs that meet once the inner ones are gone", {{IR_IMM, 1}, {IR_DUP, 0}, {IR_SWAP, 0}},
         cat({mov_rax_1, {0x48, 0x89, 0xC1}, {0x50, 0x51}})},
        {"enter's push rbp and leave's pop rbp never meet", {{IR_ENTER, 0}, {IR_LEAVE, 0}},
         {0x55, 0x48, 0x89, 0xE5, 0x48, 0x89, 0xEC, 0x5D, 0xC3}},
    };
    for (auto &c : cases) {
        Built b = build({{}, c.in}, 0x1000, 8);
        EXPECT_EQ(b.code, c.want) << c.what;
    }
}

// A run of 101 values on the stack, dropped again one by one: every push
// finds its pop, however deep the run.
TEST(BeX64, PeepholeUnwindsALongRun) {
    Insns in = {{IR_IMM, 1}};
    for (int i = 0; i < 100; i++)
        in.push_back({IR_DUP, 0});
    for (int i = 0; i < 100; i++)
        in.push_back({IR_DROP, 0});
    in.push_back({IR_SETRV, 0});
    Built b = build({{}, in}, 0x1000);
    EXPECT_EQ(b.code, (Bytes{0x48, 0xC7, 0xC0, 0x01, 0x00, 0x00, 0x00}));
}

// Calls, jumps and fnaddr name function 2 or a label; function 2 follows
// function 1 directly. rel32 counts from the end of the instruction.
TEST(BeX64, CallsJumpsAndFunctionAddresses) {
    struct Case {
        Insns in;
        Bytes want;  // function 1's code, which starts at 0x2000
    } cases[] = {
        // call, no arguments: no add rsp; function 2 at 0x2006, rel = 0x2006 - 0x2005
        {{{IR_CALL, 2, 0}}, {0xE8, 0x01, 0x00, 0x00, 0x00, 0x50}},
        // three arguments: add rsp, 24 with a 32-bit immediate; function 2 at 0x200D
        {{{IR_CALL, 2, 3}}, {0xE8, 0x08, 0x00, 0x00, 0x00, 0x48, 0x81, 0xC4, 0x18, 0x00, 0x00, 0x00, 0x50}},
        // mov rax, imm32 with function 2's absolute address, 0x2008
        {{{IR_FNADDR, 2}}, {0x48, 0xC7, 0xC0, 0x08, 0x20, 0x00, 0x00, 0x50}},
        // back to a label at 0x2000: rel = 0x2000 - 0x2005
        {{{IR_LABEL, 1}, {IR_JMP, 1}}, {0xE9, 0xFB, 0xFF, 0xFF, 0xFF}},
        // forward to a label right after: rel 0; jz and jnz pop and compare first
        {{{IR_JZ, 2}, {IR_LABEL, 2}}, {0x58, 0x48, 0x83, 0xF8, 0x00, 0x0F, 0x84, 0x00, 0x00, 0x00, 0x00}},
        {{{IR_JNZ, 2}, {IR_LABEL, 2}}, {0x58, 0x48, 0x83, 0xF8, 0x00, 0x0F, 0x85, 0x00, 0x00, 0x00, 0x00}},
        // a label no instruction defines has address 0: rel = 0 - 0x2005
        {{{IR_JMP, 3}}, cat({{0xE9}, le32(uint32_t(0 - 0x2005))})},
    };
    const Insns callee = {{IR_LEAVE, 0}};
    for (auto &c : cases) {
        Built b = build({{}, c.in, callee}, 0x2000);
        Bytes want = cat({c.want, {0x48, 0x89, 0xEC, 0x5D, 0xC3}});
        EXPECT_EQ(b.code, want) << "IR op " << c.in.back().op;
        EXPECT_EQ(b.image->func_addr[1], 0x2000u);
        EXPECT_EQ(b.image->func_addr[2], 0x2000u + c.want.size());
    }
}

// The whole code of a program: sum(a, b) returns a + b, main returns
// sum(2, 3), as the lowering writes them for a word size of 8.
TEST(BeX64, WholeProgram) {
    const Insns start = {{IR_START, 1}};
    const Insns main_fn = {{IR_ENTER, 0},  {IR_IMM, 3},    {IR_IMM, 2},   {IR_CALL, 2, 2}, {IR_SEXT32, 0},
                           {IR_SETRV, 0},  {IR_JMP, 1},    {IR_IMM, 0},   {IR_SETRV, 0},   {IR_LABEL, 1},
                           {IR_LEAVE, 0}};
    const Insns sum_fn = {{IR_ENTER, 0}, {IR_LOCAL, 16}, {IR_LOAD, 4},  {IR_LOCAL, 24}, {IR_LOAD, 4},
                          {IR_ADD, 0},   {IR_SEXT32, 0}, {IR_SETRV, 0}, {IR_JMP, 2},    {IR_IMM, 0},
                          {IR_SETRV, 0}, {IR_LABEL, 2},  {IR_LEAVE, 0}};
    Built b = build({start, main_fn, sum_fn}, 0x1000);
    Bytes want = {
        // 0x1000 start: call main; mov rdi, rax; xor eax, eax; syscall; hlt
        0xE8, 0x08, 0x00, 0x00, 0x00, 0x48, 0x89, 0xC7, 0x31, 0xC0, 0x0F, 0x05, 0xF4,
        // 0x100D main: push rbp; mov rbp, rsp
        0x55, 0x48, 0x89, 0xE5,
        0x48, 0xC7, 0xC0, 0x03, 0x00, 0x00, 0x00, 0x50,  // mov rax, 3; push rax
        0x48, 0xC7, 0xC0, 0x02, 0x00, 0x00, 0x00, 0x50,  // mov rax, 2; push rax
        0xE8, 0x16, 0x00, 0x00, 0x00,                    // 0x1021: call sum (0x103C - 0x1026)
        0x48, 0x81, 0xC4, 0x10, 0x00, 0x00, 0x00,        // add rsp, 16; push rax / pop rax gone
        0x48, 0x63, 0xC0,                                // movsxd rax, eax; push / setrv's pop gone
        0xE9, 0x02, 0x00, 0x00, 0x00,                    // 0x1030: jmp .L1 (0x1037 - 0x1035)
        0x31, 0xC0,                                      // xor eax, eax
        0x48, 0x89, 0xEC, 0x5D, 0xC3,                    // 0x1037 .L1: leave
        // 0x103C sum
        0x55, 0x48, 0x89, 0xE5,
        0x48, 0x8D, 0x85, 0x10, 0x00, 0x00, 0x00,  // lea rax, [rbp + 16]
        0x48, 0x63, 0x00, 0x50,                    // movsxd rax, [rax]; push rax
        0x48, 0x8D, 0x85, 0x18, 0x00, 0x00, 0x00,  // lea rax, [rbp + 24]
        0x48, 0x63, 0x00,                          // movsxd rax, [rax]
        0x48, 0x89, 0xC1, 0x58,                    // push rax; pop rcx became mov rcx, rax; pop rax
        0x48, 0x01, 0xC8,                          // add rax, rcx
        0x48, 0x63, 0xC0,                          // movsxd rax, eax
        0xE9, 0x02, 0x00, 0x00, 0x00,              // 0x105F: jmp .L2 (0x1066 - 0x1064)
        0x31, 0xC0,
        0x48, 0x89, 0xEC, 0x5D, 0xC3,  // 0x1066 .L2: leave
    };
    EXPECT_EQ(b.code, want);
    EXPECT_EQ(b.image->entry, 0x1000u);
    EXPECT_EQ(b.image->func_addr[0], 0x1000u);
    EXPECT_EQ(b.image->func_addr[1], 0x100Du);
    EXPECT_EQ(b.image->func_addr[2], 0x103Cu);
}

// A pruned function gets no code and address 0; a call to it counts from 0.
TEST(BeX64, PrunedFunctionHasNoCode) {
    Built b = build({{{IR_START, 2}}, {}, {}}, 0x4000);
    Bytes want = cat({{0xE8}, le32(uint32_t(0 - 0x4005)), {0x48, 0x89, 0xC7, 0x31, 0xC0, 0x0F, 0x05, 0xF4}});
    EXPECT_EQ(b.code, want);
    EXPECT_EQ(b.image->entry, 0x4000u);
    EXPECT_EQ(b.image->func_addr[1], 0u);
    EXPECT_EQ(b.image->func_addr[2], 0u);
}

// The entry is where start's call begins, after the value pushed before it:
// the push is written first, not left to meet a later pop.
TEST(BeX64, EntryComesAfterAPushBeforeStart) {
    Built b = build({{{IR_IMM, 0}, {IR_START, 1}}, {{IR_LEAVE, 0}}}, 0x4000);
    // xor eax, eax; push rax; at 0x4003 call main (0x4010 - 0x4008); the exit; main: leave
    Bytes want = {0x31, 0xC0, 0x50, 0xE8, 0x08, 0x00, 0x00, 0x00, 0x48, 0x89, 0xC7, 0x31, 0xC0, 0x0F, 0x05, 0xF4,
                  0x48, 0x89, 0xEC, 0x5D, 0xC3};
    EXPECT_EQ(b.code, want);
    EXPECT_EQ(b.image->entry, 0x4003u);
    EXPECT_EQ(b.image->func_addr[1], 0x4010u);
}

// More code than the room first taken (which plans on a few bytes an
// instruction): every byte arrives, and past the end the buffer is zero,
// though the last push was written there before a drop took it back.
TEST(BeX64, CodeOutgrowingItsFirstRoomKeepsEveryByte) {
    const int nfuncs = 200, nimm = 100, len = nimm * 11;
    std::vector<Insns> funcs(nfuncs + 1);
    for (int f = 1; f <= nfuncs; f++) {
        for (int i = 0; i < nimm; i++)
            funcs[f].push_back({IR_IMM, (int64_t(f) << 32) + i});
        funcs[f].push_back({IR_DROP, 0});
    }
    Built b = build(funcs, 0x1000);
    ASSERT_EQ(b.code.size(), size_t(nfuncs * (len - 1)));
    for (int f = 1; f <= nfuncs; f++) {
        int at = (f - 1) * (len - 1);
        ASSERT_EQ(b.image->func_addr[f], uint32_t(0x1000 + at)) << "function " << f;
        for (int i = 0; i < nimm; i++) {
            Bytes one(b.code.begin() + at + 11 * i, b.code.begin() + at + 11 * i + 10);
            ASSERT_EQ(one, cat({{0x48, 0xB8}, le64((uint64_t(f) << 32) + i)})) << f << " " << i;
        }
    }
    ByteBuf *code = &b.image->code;
    for (int i = code->len; i < code->cap; i++)
        ASSERT_EQ(code->data[i], 0) << "byte " << i << " past the end";
}

}  // namespace
