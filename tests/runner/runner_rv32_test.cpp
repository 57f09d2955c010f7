// The RV32 executor: system calls through a7 and a0..a3, what the M
// extension gives where the VM faults, and every fault with its message,
// address and status, on hand-encoded RV32IM words.
#include <gtest/gtest.h>

#include <functional>

#include "zpx_asm.h"

using namespace zpx;

namespace {

enum { ZERO = 0, RA = 1, SP = 2, T0 = 5, A0 = 10, A1 = 11, A7 = 17 };

// RV32 words appended to an Asm's code, little-endian.
struct Rv32 {
    Asm &a;

    uint32_t here() const { return a.here(); }
    Rv32 &word(uint32_t w) {
        for (int i = 0; i < 4; i++)
            a.op(static_cast<uint8_t>(w >> (8 * i)));
        return *this;
    }
    Rv32 &addi(int rd, int rs1, int32_t imm) {
        return word(static_cast<uint32_t>(imm) << 20 | rs1 << 15 | rd << 7 | 0x13);
    }
    Rv32 &lui(int rd, uint32_t upper) { return word(upper << 12 | rd << 7 | 0x37); }
    Rv32 &ecall() { return word(0x00000073); }
    std::string file() const { return a.file(0, TARGET_RV32); }
};

TEST(RunnerRv32, SystemCallsTakeTheirArgumentsInRegisters) {
    Asm a;
    Rv32 r{a};
    uint32_t hi = a.str("hi\n");
    r.addi(A7, ZERO, SYS_WRITE).addi(A0, ZERO, 1).lui(A1, hi >> 12).addi(A1, A1, hi & 0x7FF);
    r.addi(A0 + 2, ZERO, 3).ecall();                  // a2 = 3; the result, 3, is in a0
    r.addi(A7, ZERO, SYS_EXIT).addi(A0, A0, 4).ecall();  // exit(3 + 4)
    Outcome o = run_file(r.file());
    EXPECT_EQ(o.out, "hi\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 7);
}

// RV32IM defines division by zero: the quotient is all ones (the VM faults).
TEST(RunnerRv32, DivisionByZeroGivesAllOnes) {
    Asm a;
    Rv32 r{a};
    r.addi(T0, ZERO, 7).word(0x0202C533);  // div a0, t0, zero
    r.addi(A7, ZERO, SYS_EXIT).ecall();
    Outcome o = run_file(r.file());
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 255);  // exit(-1)
}

TEST(RunnerRv32, EachFaultHasItsMessageAndStatus) {
    struct Case {
        const char *what;
        std::function<uint32_t(Rv32 &)> build;  // returns the faulting instruction's address
        std::string args = "";
    } cases[] = {
        {"memory access out of range (0x00000000)",
         [](Rv32 &r) { uint32_t pc = r.here(); r.word(0x00002283); return pc; }},  // lw t0, 0(zero)
        {"invalid instruction", [](Rv32 &r) { uint32_t pc = r.here(); r.word(0); return pc; }},
        {"jump outside the code (0x00001000)",  // data is not code
         [](Rv32 &r) { r.lui(T0, 1); uint32_t pc = r.here(); r.word(0x00028067); return pc; }},  // jalr zero, 0(t0)
        {"stack overflow",  // endless recursion: addi sp, sp, -4; sw ra, 0(sp); jal ra, back 8
         [](Rv32 &r) {
             r.word(0xFFC10113);
             uint32_t pc = r.here();
             r.word(0x00112023).word(0xFF9FF0EF);
             return pc;
         }},
        {"ran past the end of the code", [](Rv32 &r) { r.word(0x00000013); return r.here(); }},  // nop
        {"step limit of 1000 steps reached",
         [](Rv32 &r) { uint32_t pc = r.here(); r.word(0x0000006F); return pc; }, "--max-steps 1000"},  // jal zero, 0
    };
    for (auto &c : cases) {
        Asm a;
        Rv32 r{a};
        uint32_t pc = c.build(r);
        Outcome o = run_file(r.file(), c.args);
        EXPECT_EQ(o.err, fault_line(c.what, pc)) << c.what;
        EXPECT_EQ(o.status, 125) << c.what;
    }
}

}  // namespace
