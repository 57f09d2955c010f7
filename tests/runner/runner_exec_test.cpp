// Every target has an executor, and a file of an unknown target is refused
// by name before anything of it runs. The file of each case is the same
// program: VM code, or the target's own for x86-64 and RV32.
#include <gtest/gtest.h>

#include "zpx_asm.h"

using namespace zpx;

namespace {

// write(1, "ran\n", 4); exit(3) in x86-64 code, with the string at 0x1000
// (an Asm's data starts with its result slots; this file has none).
std::string x64_file() {
    Asm a;
    a.data.clear();
    uint32_t ran = a.str("ran\n");
    a.code = {0x48, 0xC7, 0xC0, SYS_WRITE, 0, 0, 0, 0x48, 0xC7, 0xC7, 1, 0, 0, 0,  // mov rax, 1; mov rdi, 1
              0x48, 0xC7, 0xC6, uint8_t(ran), uint8_t(ran >> 8), 0, 0,             // mov rsi, ran
              0x48, 0xC7, 0xC2, 4, 0, 0, 0, 0x0F, 0x05,                            // mov rdx, 4; syscall
              0x48, 0xC7, 0xC0, SYS_EXIT, 0, 0, 0, 0x48, 0xC7, 0xC7, 3, 0, 0, 0,   // mov rax, 0; mov rdi, 3
              0x0F, 0x05};
    return a.file(0, TARGET_X64);
}

// The same in RV32 code: a7 the call number, a0..a2 the arguments.
std::string rv32_file() {
    Asm a;
    a.data.clear();
    uint32_t ran = a.str("ran\n");
    auto addi = [](unsigned rd, unsigned rs1, uint32_t imm) { return imm << 20 | rs1 << 15 | rd << 7 | 0x13; };
    const unsigned a0 = 10, a1 = 11, a2 = 12, a7 = 17;
    uint32_t words[] = {
        addi(a7, 0, SYS_WRITE), addi(a0, 0, 1),
        (ran >> 12) << 12 | a1 << 7 | 0x37,  // lui a1, ran's upper bits
        addi(a1, a1, ran & 0x7FF), addi(a2, 0, 4), 0x00000073,  // ecall
        addi(a7, 0, SYS_EXIT), addi(a0, 0, 3), 0x00000073,
    };
    a.code.clear();
    for (uint32_t w : words)
        for (int b = 0; b < 4; b++) a.code.push_back(uint8_t(w >> (8 * b)));
    return a.file(0, TARGET_RV32);
}

TEST(RunnerExec, EveryTargetRunsAndUnknownTargetsAreRefused) {
    Asm a;
    uint32_t ran = a.str("ran\n");
    a.call_os(SYS_WRITE, {1, ran, 4}).op(VM_DROP);
    a.call_os(SYS_EXIT, {3});
    struct Case {
        int target;
        const char *refusal;  // null: the file runs
    } cases[] = {
        {TARGET_VM, nullptr},
        {TARGET_X64, nullptr},
        {TARGET_RV32, nullptr},
        {NUM_TARGETS, "unknown target 4"},
        {255, "unknown target 255"},
    };
    for (auto &c : cases) {
        Outcome r = run_file(c.target == TARGET_X64    ? x64_file()
                             : c.target == TARGET_RV32 ? rv32_file()
                                                       : a.file(0, c.target));
        if (!c.refusal) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, "ran\n");
            EXPECT_EQ(r.status, 3);
            continue;
        }
        EXPECT_EQ(r.status, 126) << c.refusal;
        EXPECT_EQ(r.out, "") << c.refusal;
        EXPECT_TRUE(r.err.starts_with("zpxrun: ")) << r.err;
        EXPECT_TRUE(r.err.ends_with(".zpx: " + std::string(c.refusal) + "\n")) << r.err << " instead of " << c.refusal;
    }
}

}  // namespace
