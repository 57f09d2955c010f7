// The x86-64 executor: system calls through registers, and every fault with
// its message, address and status, on hand-assembled machine code.
#include <gtest/gtest.h>

#include <climits>

#include "zpx_asm.h"

using namespace zpx;

namespace {

enum { RAX = 0, RCX = 1, RDX = 2, RSI = 6, RDI = 7, R10 = 10 };

// x86-64 machine code appended to an Asm's code; data is added to the Asm
// as for the VM.
struct X64 {
    Asm &a;

    uint32_t here() const { return a.here(); }
    X64 &bytes(std::initializer_list<uint8_t> b) {
        for (uint8_t x : b)
            a.op(x);
        return *this;
    }
    X64 &imm32(uint32_t v) {
        for (int i = 0; i < 4; i++)
            a.op(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // mov reg, imm64
    X64 &mov(int reg, int64_t v) {
        bytes({static_cast<uint8_t>(0x48 | (reg >> 3)), static_cast<uint8_t>(0xB8 + (reg & 7))});
        imm32(static_cast<uint32_t>(v));
        return imm32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    }
    // A system call: the number in rax, the arguments in rdi, rsi, rdx, r10.
    X64 &os(int nr, std::vector<int64_t> args = {}) {
        static const int regs[] = {RDI, RSI, RDX, R10};
        mov(RAX, nr);
        for (size_t i = 0; i < args.size(); i++)
            mov(regs[i], args[i]);
        return bytes({0x0F, 0x05});
    }
    // exit(rax)
    X64 &exit_with_rax() {
        bytes({0x48, 0x89, 0xC7});  // mov rdi, rax
        return os(SYS_EXIT);
    }
    std::string file() const { return a.file(0, TARGET_X64); }
};

TEST(RunnerX64, SystemCallsTakeTheirArgumentsInRegisters) {
    Asm a;
    X64 x{a};
    uint32_t hi = a.str("hi\n");
    x.os(SYS_WRITE, {1, hi, 3}).os(SYS_EXIT, {300});
    Outcome r = run_file(x.file());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "hi\n");
    EXPECT_EQ(r.status, 300 & 255);
}

// A register beyond the 32-bit range never reaches the OS layer cut to a
// valid address: writing from hi + 4 GiB fails with EFAULT (-14), and the
// result comes back sign-extended to 64 bits.
TEST(RunnerX64, WideArgumentsAreRefusedAndResultsSignExtended) {
    struct Case {
        const char *what;
        std::initializer_list<uint8_t> after_write;  // then exit(rax)
        int status;
    } cases[] = {
        {"the result", {}, -14 & 255},
        {"its upper half", {0x48, 0xC1, 0xF8, 0x20}, 255},  // sar rax, 32
    };
    for (auto &c : cases) {
        Asm a;
        X64 x{a};
        uint32_t hi = a.str("hi\n");
        x.os(SYS_WRITE, {1, (int64_t(1) << 32) + hi, 3}).bytes(c.after_write).exit_with_rax();
        Outcome r = run_file(x.file());
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

TEST(RunnerX64, EachFaultHasItsMessageAndStatus) {
    struct Case {
        const char *what;
        std::function<uint32_t(X64 &)> build;  // returns the faulting instruction's address
        std::string args = "";
    } cases[] = {
        {"memory access out of range (0x00000000)",
         [](X64 &x) { x.mov(RAX, 0); uint32_t pc = x.here(); x.bytes({0x48, 0x8B, 0x00}); return pc; }},
        {"memory access out of range (0x01000100)",  // past the top of 16 MiB
         [](X64 &x) { x.mov(RAX, 0x1000100); uint32_t pc = x.here(); x.bytes({0x48, 0x8B, 0x00}); return pc; }},
        {"memory access out of range (0x02000000)",  // a write
         [](X64 &x) { x.mov(RAX, 0x2000000); uint32_t pc = x.here(); x.bytes({0x48, 0x89, 0x00}); return pc; }},
        {"memory access out of range (0x123456789a0)",
         [](X64 &x) { x.mov(RAX, 0x123456789A0); uint32_t pc = x.here(); x.bytes({0x48, 0x8B, 0x00}); return pc; }},
        {"invalid instruction", [](X64 &x) { uint32_t pc = x.here(); x.bytes({0x0F, 0x0B}); return pc; }},  // ud2
        {"division by zero",
         [](X64 &x) {
             x.mov(RAX, 1).mov(RCX, 0).bytes({0x48, 0x99});  // cqo
             uint32_t pc = x.here();
             x.bytes({0x48, 0xF7, 0xF9});  // idiv rcx
             return pc;
         }},
        {"division overflow",
         [](X64 &x) {
             x.mov(RAX, INT64_MIN).mov(RCX, -1).bytes({0x48, 0x99});
             uint32_t pc = x.here();
             x.bytes({0x48, 0xF7, 0xF9});
             return pc;
         }},
        {"stack overflow",  // endless recursion: call itself
         [](X64 &x) { uint32_t pc = x.here(); x.bytes({0xE8}).imm32(uint32_t(-5)); return pc; }},
        {"stack overflow",  // a frame just too big for the 4 MiB stack: sub rsp, 4 MiB + 8; push rax
         [](X64 &x) { x.bytes({0x48, 0x81, 0xEC}).imm32((4 << 20) + 8); uint32_t pc = x.here(); x.bytes({0x50}); return pc; }},
        {"stack overflow",  // a frame bigger than memory: sub rsp, 32 MiB; push rax
         [](X64 &x) { x.bytes({0x48, 0x81, 0xEC}).imm32(32 << 20); uint32_t pc = x.here(); x.bytes({0x50}); return pc; }},
        {"stack underflow", [](X64 &x) { uint32_t pc = x.here(); x.bytes({0xC3}); return pc; }},  // ret
        {"jump outside the code (0x00001000)",  // data is not code
         [](X64 &x) { x.mov(RAX, 0x1000); uint32_t pc = x.here(); x.bytes({0xFF, 0xE0}); return pc; }},  // jmp rax
        {"jump outside the code (0x00000000)",
         [](X64 &x) { x.mov(RAX, 0); uint32_t pc = x.here(); x.bytes({0xFF, 0xD0}); return pc; }},  // call rax
        {"ran past the end of the code", [](X64 &x) { x.bytes({0x90}); return x.here(); }},
        {"step limit of 1000 steps reached",
         [](X64 &x) { uint32_t pc = x.here(); x.bytes({0xEB, 0xFE}); return pc; }, "--max-steps 1000"},
        {"halt instruction", [](X64 &x) { uint32_t pc = x.here(); x.bytes({0xF4}); return pc; }},
        {"breakpoint", [](X64 &x) { uint32_t pc = x.here(); x.bytes({0xCC}); return pc; }},
    };
    for (auto &c : cases) {
        Asm a;
        X64 x{a};
        uint32_t pc = c.build(x);
        Outcome r = run_file(x.file(), c.args);
        EXPECT_EQ(r.err, fault_line(c.what, pc)) << c.what;
        EXPECT_EQ(r.status, 125) << c.what;
    }
}

// Code that fills whole pages cannot be written; a store there is named.
TEST(RunnerX64, CodePagesAreReadOnly) {
    Asm a;
    X64 x{a};
    uint32_t target = a.code_base() + 4096;
    x.mov(RAX, target);
    uint32_t pc = x.here();
    x.bytes({0x48, 0x89, 0x00});  // mov [rax], rax
    while (a.code.size() < 2 * 4096 + 16)
        x.bytes({0x90});
    Outcome r = run_file(x.file());
    EXPECT_EQ(r.err, fault_line("write into the code (" + hex32(target) + ")", pc));
    EXPECT_EQ(r.status, 125);
}

// The heap may grow right up to the stack: the guard below the stack gives
// way, and the last heap byte can be written.
TEST(RunnerX64, HeapReachesTheStack) {
    const uint32_t mem = 1 << 20, stack = 64 << 10;
    Asm a;
    X64 x{a};
    x.mov(RAX, SYS_SBRK);
    size_t increment_at = a.code.size() + 2;  // the imm64 of the next mov
    x.mov(RDI, 0).bytes({0x0F, 0x05});
    x.bytes({0x88, 0x80});  // mov [rax + disp32], al: the last byte the heap got
    size_t last_at = a.code.size();
    x.imm32(0).os(SYS_EXIT, {7});
    uint32_t heap_start = (a.here() + 15) & ~15u;
    uint32_t increment = mem - stack - heap_start;
    memcpy(&a.code[increment_at], &increment, 4);
    uint32_t last = increment - 1;
    memcpy(&a.code[last_at], &last, 4);
    Outcome r = run_file(x.file(), "--mem 1M --stack 64K");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 7);
}

TEST(RunnerX64, StatsCountInstructions) {
    Asm a;
    X64 x{a};
    x.os(SYS_EXIT, {0});  // 3 instructions: two movs and the syscall
    Outcome r = run_file(x.file(), "--stats");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("zpxrun: 3 steps in ", 0), 0u) << r.err;
}

}  // namespace
