// The OMU-VM32 executor: instructions, calls and frames, faults.
#include <gtest/gtest.h>

#include <climits>

#include "zpx_asm.h"

using namespace zpx;

namespace {

TEST(RunnerVm, WritesAndExitsWithTheLow8BitsOfTheCode) {
    for (int code : {0, 7, 255, 300, -1}) {
        Asm a;
        uint32_t hi = a.str("hi\n");
        a.call_os(1, {1, hi, 3}).op(DROP);
        a.call_os(0, {code}).op(HALT);
        Outcome r = run(a);
        EXPECT_EQ(r.out, "hi\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, code & 255) << "exit(" << code << ")";
    }
}

// Every operation on a table of operands, in one program: a b OP -> slot.
TEST(RunnerVm, ArithmeticAndComparisons) {
    struct Case {
        int32_t a, b;
        Op op;
        int32_t want;
    } cases[] = {
        {7, 5, ADD, 12},
        {INT_MAX, 1, ADD, INT_MIN},
        {3, 5, SUB, -2},
        {65536, 65536, MUL, 0},
        {-7, 2, DIV, -3},
        {-7, 2, MOD, -1},
        {7, -2, MOD, 1},
        {INT_MIN, -1, DIV, INT_MIN},
        {INT_MIN, -1, MOD, 0},
        {12, 10, AND, 8},
        {12, 10, OR, 14},
        {12, 10, XOR, 6},
        {1, 4, SHL, 16},
        {1, 33, SHL, 2},  // counts use their low 5 bits
        {-16, 2, SHR, -4},
        {-1, 1, LT, 1},
        {1, -1, LT, 0},
        {2, 2, LE, 1},
        {-1, 1, GT, 0},
        {2, 2, GE, 1},
        {3, 3, EQ, 1},
        {3, 4, NE, 1},
    };
    Asm a;
    for (auto &c : cases)
        a.result([&] { a.imm(c.a).imm(c.b).op(c.op); });
    // unary: NEG, NOT, BNOT, SEXT8; SWAP and DUP through a subtraction
    a.result([&] { a.imm(INT_MIN).op(NEG); });
    a.result([&] { a.imm(0).op(NOT); });
    a.result([&] { a.imm(9).op(NOT); });
    a.result([&] { a.imm(5).op(BNOT); });
    a.result([&] { a.imm(0x1FF).op(SEXT8); });
    a.result([&] { a.imm(3).imm(10).op(SWAP).op(SUB); });
    a.result([&] { a.imm(6).op(DUP).op(MUL); });
    a.finish();
    Outcome r = run(a);
    ASSERT_EQ(r.status, 0) << r.err;
    auto got = r.results();
    ASSERT_EQ(got.size(), std::size(cases) + 7);
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(got[i], cases[i].want) << cases[i].a << " op 0x" << std::hex << int(cases[i].op) << " "
                                         << std::dec << cases[i].b;
    std::vector<int32_t> unary(got.end() - 7, got.end());
    EXPECT_EQ(unary, (std::vector<int32_t>{INT_MIN, 1, 0, -6, -1, 7, 36}));
}

TEST(RunnerVm, MemoryBytesWordsAndCopy) {
    Asm a;
    uint32_t buf = a.str("ABCDEFGH");
    a.result([&] { a.imm(buf).imm(0xFF).op(STORE8).op(DROP).imm(buf).op(LOAD8); });  // sign-extended
    a.result([&] { a.imm(buf + 1).imm(0x12345678).op(STORE32); });                    // store leaves v
    a.result([&] { a.imm(buf).op(LOAD32); });                                         // unaligned
    a.result([&] { a.imm(buf + 4).imm(buf).op32(COPY, 4); });                         // copy leaves d
    a.result([&] { a.imm(buf + 4).op(LOAD32); });
    a.finish();
    Outcome r = run(a);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.results(), (std::vector<int32_t>{-1, 0x12345678, 0x345678FF, int32_t(buf + 4), 0x345678FF}));
}

// A start sequence calling main, which calls diff(10, 3) and keeps the
// result in a local: parameters at fp+8 and fp+12, locals below fp.
TEST(RunnerVm, CallsFramesAndTheStartSequence) {
    Asm a;
    uint32_t start = a.here();
    uint32_t main_fix = static_cast<uint32_t>(a.code.size()) + 1;
    a.op32(CALL, 0).imm(0).op(PUSHRV).sys(2).op(HALT);
    uint32_t main_addr = a.here();
    a.op32(ENTER, 16);
    a.op32(LOCAL, -4).imm(3).imm(10);
    uint32_t diff_fix = static_cast<uint32_t>(a.code.size()) + 1;
    a.op32(CALL, 0).op32(POPN, 2).op(PUSHRV).op(STORE32).op(DROP);
    // through a function pointer: calli with no arguments
    uint32_t seven_fix = static_cast<uint32_t>(a.code.size()) + 1;
    a.imm(0).op(CALLI).op(PUSHRV);
    a.op32(LOCAL, -4).op(LOAD32).op(MUL).op(SETRV).op(LEAVE);  // 7 * (10 - 3)
    uint32_t diff_addr = a.here();
    a.op32(ENTER, 0).op32(LOCAL, 8).op(LOAD32).op32(LOCAL, 12).op(LOAD32).op(SUB).op(SETRV).op(LEAVE);
    uint32_t seven_addr = a.here();
    a.op32(ENTER, 0).imm(7).op(SETRV).op(LEAVE);
    memcpy(&a.code[main_fix], &main_addr, 4);
    memcpy(&a.code[diff_fix], &diff_addr, 4);
    memcpy(&a.code[seven_fix], &seven_addr, 4);
    Outcome r = run_file(a.file(start));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 49);
}

std::string at(uint32_t addr) {
    char text[32];
    snprintf(text, sizeof text, " at 0x%08x\n", addr);
    return text;
}

TEST(RunnerVm, EachFaultHasItsMessageAndStatus) {
    struct Case {
        const char *what;
        std::function<uint32_t(Asm &)> build;  // returns the faulting instruction's address
        std::string args = "";
    } cases[] = {
        {"unknown opcode 0x03", [](Asm &a) { a.imm(1); uint32_t pc = a.here(); a.op(0x03); return pc; }},
        {"unknown opcode 0xff", [](Asm &a) { uint32_t pc = a.here(); a.op(0xFF); return pc; }},
        {"memory access out of range (0x00000000)",
         [](Asm &a) { a.imm(0); uint32_t pc = a.here(); a.op(LOAD32); return pc; }},
        {"memory access out of range (0x00fffffd)",  // the last 3 bytes of 16 MiB
         [](Asm &a) { a.imm(0xFFFFFD).imm(1); uint32_t pc = a.here(); a.op(STORE32); return pc; }},
        {"memory access out of range (0x00001000)",
         [](Asm &a) { a.imm(0x1000).imm(0x1000); uint32_t pc = a.here(); a.op32(COPY, 0x7FFFFFFF); return pc; }},
        {"division by zero", [](Asm &a) { a.imm(1).imm(0); uint32_t pc = a.here(); a.op(DIV); return pc; }},
        {"division by zero", [](Asm &a) { a.imm(1).imm(0); uint32_t pc = a.here(); a.op(MOD); return pc; }},
        {"stack overflow",  // endless recursion
         [](Asm &a) { uint32_t f = a.here(); a.op32(CALL, f); return f; }},
        {"stack overflow", [](Asm &a) { uint32_t pc = a.here(); a.op32(ENTER, 0x7FFFFFF0); return pc; }},
        {"stack underflow", [](Asm &a) { uint32_t pc = a.here(); a.op(DROP); return pc; }},
        {"stack underflow", [](Asm &a) { a.imm(1); uint32_t pc = a.here(); a.op(ADD); return pc; }},
        {"stack underflow", [](Asm &a) { uint32_t pc = a.here(); a.op32(POPN, 1); return pc; }},
        {"jump outside the code (0x00000000)", [](Asm &a) { uint32_t pc = a.here(); a.op32(JMP, 0); return pc; }},
        {"jump outside the code (0x00001000)",  // data is not code
         [](Asm &a) { a.imm(0x1000); uint32_t pc = a.here(); a.op(CALLI); return pc; }},
        {"system call without a number", [](Asm &a) { uint32_t pc = a.here(); a.sys(0); return pc; }},
        {"step limit of 1000 instructions reached",
         [](Asm &a) { uint32_t pc = a.here(); a.op32(JMP, pc); return pc; }, "--max-steps 1000"},
        {"unknown opcode 0xff",  // running off the end of the code
         [](Asm &a) { a.imm(1); return a.here(); }},
    };
    for (auto &c : cases) {
        Asm a;
        uint32_t pc = c.build(a);
        Outcome r = run(a, c.args);
        EXPECT_EQ(r.err, "zpxrun: fault: " + std::string(c.what) + at(pc)) << c.what;
        EXPECT_EQ(r.status, 125) << c.what;
    }
}

TEST(RunnerVm, OutputBeforeAFaultIsKept) {
    Asm a;
    uint32_t s = a.str("partial");
    a.call_os(1, {1, s, 7}).imm(1).imm(0).op(DIV);
    Outcome r = run(a);
    EXPECT_EQ(r.out, "partial");
    EXPECT_EQ(r.status, 125);
}

TEST(RunnerVm, StatsCountInstructions) {
    Asm a;
    a.call_os(0, {0});  // 3 instructions: two pushes and the call
    Outcome r = run(a, "--stats");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("zpxrun: 3 instructions in ", 0), 0u) << r.err;
}

}  // namespace
