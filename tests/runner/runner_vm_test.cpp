// The OMU-VM32 executor: instructions, calls and frames, faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "zpx_asm.h"

using namespace zpx;

namespace {

TEST(RunnerVm, WritesAndExitsWithTheLow8BitsOfTheCode) {
    for (int code : {0, 7, 255, 300, -1}) {
        Asm a;
        uint32_t hi = a.str("hi\n");
        a.call_os(SYS_WRITE, {1, hi, 3}).op(VM_DROP);
        a.call_os(SYS_EXIT, {code}).op(VM_HALT);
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
        VmOpcode op;
        int32_t want;
    } cases[] = {
        {7, 5, VM_ADD, 12},
        {INT_MAX, 1, VM_ADD, INT_MIN},
        {3, 5, VM_SUB, -2},
        {65536, 65536, VM_MUL, 0},
        {-7, 2, VM_DIV, -3},
        {-7, 2, VM_MOD, -1},
        {7, -2, VM_MOD, 1},
        {INT_MIN, -1, VM_DIV, INT_MIN},
        {INT_MIN, -1, VM_MOD, 0},
        {12, 10, VM_AND, 8},
        {12, 10, VM_OR, 14},
        {12, 10, VM_XOR, 6},
        {1, 4, VM_SHL, 16},
        {1, 33, VM_SHL, 2},  // counts use their low 5 bits
        {-16, 2, VM_SHR, -4},
        {-1, 1, VM_LT, 1},
        {1, -1, VM_LT, 0},
        {2, 2, VM_LE, 1},
        {-1, 1, VM_GT, 0},
        {2, 2, VM_GE, 1},
        {3, 3, VM_EQ, 1},
        {3, 4, VM_NE, 1},
    };
    Asm a;
    for (auto &c : cases)
        a.result([&] { a.imm(c.a).imm(c.b).op(c.op); });
    // unary: neg, not, bnot, sext8; swap and dup through a subtraction
    a.result([&] { a.imm(INT_MIN).op(VM_NEG); });
    a.result([&] { a.imm(0).op(VM_NOT); });
    a.result([&] { a.imm(9).op(VM_NOT); });
    a.result([&] { a.imm(5).op(VM_BNOT); });
    a.result([&] { a.imm(0x1FF).op(VM_SEXT8); });
    a.result([&] { a.imm(3).imm(10).op(VM_SWAP).op(VM_SUB); });
    a.result([&] { a.imm(6).op(VM_DUP).op(VM_MUL); });
    a.finish();
    Outcome r = run(a);
    ASSERT_EQ(r.status, 0) << r.err;
    auto got = r.results();
    ASSERT_EQ(got.size(), std::size(cases) + 7);
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(got[i], cases[i].want) << cases[i].a << " " << vm_op_info(cases[i].op)->name << " " << cases[i].b;
    std::vector<int32_t> unary(got.end() - 7, got.end());
    EXPECT_EQ(unary, (std::vector<int32_t>{INT_MIN, 1, 0, -6, -1, 7, 36}));
}

TEST(RunnerVm, MemoryBytesWordsAndCopy) {
    Asm a;
    uint32_t buf = a.str("ABCDEFGH");
    a.result([&] { a.imm(buf).imm(0xFF).op(VM_STORE8).op(VM_DROP).imm(buf).op(VM_LOAD8); });  // sign-extended
    a.result([&] { a.imm(buf + 1).imm(0x12345678).op(VM_STORE32); });                    // store leaves v
    a.result([&] { a.imm(buf).op(VM_LOAD32); });                                         // unaligned
    a.result([&] { a.imm(buf + 4).imm(buf).op32(VM_COPY, 4); });                         // copy leaves d
    a.result([&] { a.imm(buf + 4).op(VM_LOAD32); });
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
    a.op32(VM_CALL, 0).imm(0).op(VM_PUSHRV).sys(2).op(VM_HALT);
    uint32_t main_addr = a.here();
    a.op32(VM_ENTER, 16);
    a.op32(VM_LOCAL, -4).imm(3).imm(10);
    uint32_t diff_fix = static_cast<uint32_t>(a.code.size()) + 1;
    a.op32(VM_CALL, 0).op32(VM_POPN, 2).op(VM_PUSHRV).op(VM_STORE32).op(VM_DROP);
    // through a function pointer: calli with no arguments
    uint32_t seven_fix = static_cast<uint32_t>(a.code.size()) + 1;
    a.imm(0).op(VM_CALLI).op(VM_PUSHRV);
    a.op32(VM_LOCAL, -4).op(VM_LOAD32).op(VM_MUL).op(VM_SETRV).op(VM_LEAVE);  // 7 * (10 - 3)
    uint32_t diff_addr = a.here();
    a.op32(VM_ENTER, 0).op32(VM_LOCAL, 8).op(VM_LOAD32).op32(VM_LOCAL, 12).op(VM_LOAD32).op(VM_SUB).op(VM_SETRV).op(VM_LEAVE);
    uint32_t seven_addr = a.here();
    a.op32(VM_ENTER, 0).imm(7).op(VM_SETRV).op(VM_LEAVE);
    memcpy(&a.code[main_fix], &main_addr, 4);
    memcpy(&a.code[diff_fix], &diff_addr, 4);
    memcpy(&a.code[seven_fix], &seven_addr, 4);
    Outcome r = run_file(a.file(start));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 49);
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
         [](Asm &a) { a.imm(0); uint32_t pc = a.here(); a.op(VM_LOAD32); return pc; }},
        {"memory access out of range (0x00fffffd)",  // the last 3 bytes of 16 MiB
         [](Asm &a) { a.imm(0xFFFFFD).imm(1); uint32_t pc = a.here(); a.op(VM_STORE32); return pc; }},
        {"memory access out of range (0x00001000)",
         [](Asm &a) { a.imm(0x1000).imm(0x1000); uint32_t pc = a.here(); a.op32(VM_COPY, 0x7FFFFFFF); return pc; }},
        {"division by zero", [](Asm &a) { a.imm(1).imm(0); uint32_t pc = a.here(); a.op(VM_DIV); return pc; }},
        {"division by zero", [](Asm &a) { a.imm(1).imm(0); uint32_t pc = a.here(); a.op(VM_MOD); return pc; }},
        {"stack overflow",  // endless recursion
         [](Asm &a) { uint32_t f = a.here(); a.op32(VM_CALL, f); return f; }},
        {"stack overflow", [](Asm &a) { uint32_t pc = a.here(); a.op32(VM_ENTER, 0x7FFFFFF0); return pc; }},
        {"stack underflow", [](Asm &a) { uint32_t pc = a.here(); a.op(VM_DROP); return pc; }},
        {"stack underflow", [](Asm &a) { a.imm(1); uint32_t pc = a.here(); a.op(VM_ADD); return pc; }},
        {"stack underflow", [](Asm &a) { uint32_t pc = a.here(); a.op32(VM_POPN, 1); return pc; }},
        {"jump outside the code (0x00000000)", [](Asm &a) { uint32_t pc = a.here(); a.op32(VM_JMP, 0); return pc; }},
        {"jump outside the code (0x00001000)",  // data is not code
         [](Asm &a) { a.imm(0x1000); uint32_t pc = a.here(); a.op(VM_CALLI); return pc; }},
        {"system call without a number", [](Asm &a) { uint32_t pc = a.here(); a.sys(0); return pc; }},
        {"step limit of 1000 steps reached",
         [](Asm &a) { uint32_t pc = a.here(); a.op32(VM_JMP, pc); return pc; }, "--max-steps 1000"},
        {"unknown opcode 0xff",  // running off the end of the code
         [](Asm &a) { a.imm(1); return a.here(); }},
    };
    for (auto &c : cases) {
        Asm a;
        uint32_t pc = c.build(a);
        Outcome r = run(a, c.args);
        EXPECT_EQ(r.err, fault_line(c.what, pc)) << c.what;
        EXPECT_EQ(r.status, 125) << c.what;
    }
}

// The bytes to try as opcodes: every byte up to one past the highest opcode,
// and above that one in each 16, ending with 0xff. A run per byte is what
// costs, and the bytes left out add little.
std::vector<int> opcode_bytes_to_try() {
    int highest = 0;
    for (const VmOpInfo &op : VM_OPS)
        highest = std::max<int>(highest, op.opcode);
    std::vector<int> bytes;
    for (int byte = 0; byte < 256; byte++)
        if (byte <= highest + 1 || byte % 16 == 15)
            bytes.push_back(byte);
    return bytes;
}

// Each byte as the opcode of an instruction that has two words to work on
// and is followed by halt; an operand, when the opcode takes one, names the
// halt (or, for a system call, one word). Every opcode of the instruction set
// is executed, whatever it then does; every other byte is refused.
TEST(RunnerVm, EveryOpcodeIsExecutedAndEveryOtherByteIsUnknown) {
    std::vector<int> bytes = opcode_bytes_to_try();
    std::vector<std::string> files;
    std::vector<uint32_t> op_addr;
    for (int byte : bytes) {
        const VmOpInfo *info = vm_op_info(static_cast<uint8_t>(byte));
        Asm a;
        uint32_t halt = a.here() + 2 * vm_op_size(VM_OPND_U32) + (info ? vm_op_size(info->operand) : 1);
        a.imm(halt).imm(halt);
        op_addr.push_back(a.here());
        if (info && info->operand == VM_OPND_U32)
            a.op32(static_cast<uint8_t>(byte), halt);
        else if (info && info->operand == VM_OPND_U8)
            a.op(static_cast<uint8_t>(byte)).op(1);
        else
            a.op(static_cast<uint8_t>(byte));
        EXPECT_EQ(a.here(), halt);
        a.op(VM_HALT);
        files.push_back(a.file());
    }
    std::vector<Outcome> outcomes = run_each(files);
    for (size_t i = 0; i < bytes.size(); i++) {
        const Outcome &r = outcomes[i];
        if (const VmOpInfo *info = vm_op_info(static_cast<uint8_t>(bytes[i]))) {
            EXPECT_EQ(r.err.find("unknown opcode"), std::string::npos) << info->name << ": " << r.err;
            EXPECT_TRUE(r.status == 0 || r.status == 125) << info->name << ": " << r.status;
        } else {
            char want[64];
            snprintf(want, sizeof want, "zpxrun: fault: unknown opcode 0x%02x at 0x%08x\n", bytes[i], op_addr[i]);
            EXPECT_EQ(r.err, want);
            EXPECT_EQ(r.status, 125) << want;
        }
    }
}

TEST(RunnerVm, OutputBeforeAFaultIsKept) {
    Asm a;
    uint32_t s = a.str("partial");
    a.call_os(SYS_WRITE, {1, s, 7}).imm(1).imm(0).op(VM_DIV);
    Outcome r = run(a);
    EXPECT_EQ(r.out, "partial");
    EXPECT_EQ(r.status, 125);
}

TEST(RunnerVm, StatsCountInstructions) {
    Asm a;
    a.call_os(SYS_EXIT, {0});  // 3 instructions: two pushes and the call
    Outcome r = run(a, "--stats");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("zpxrun: 3 steps in ", 0), 0u) << r.err;
}

}  // namespace
