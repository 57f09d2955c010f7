// The KQ-32 simulator: every opcode the compiler writes, calls and frames,
// system calls through registers, and every fault.
#include <gtest/gtest.h>

#include <climits>

#include "zpx_asm.h"

using namespace zpx;

namespace {

// KQ-32 code in the Asm's code bytes, with the same result slots: a program
// stores registers in numbered slots and writes them all out at the end.
struct Kq : Asm {
    Kq &word(uint32_t w) {
        for (int i = 0; i < 4; i++)
            code.push_back(static_cast<uint8_t>(w >> (8 * i)));
        return *this;
    }
    // op rd, rs1, rs2+v: one word, or two for a long immediate
    Kq &ins(unsigned op, unsigned rd, unsigned rs1, unsigned rs2, int32_t v = 0) {
        word(kq_word(op, rd, rs1, rs2, v));
        return kq_imm_is_short(v) ? *this : word(static_cast<uint32_t>(v));
    }
    Kq &set(unsigned r, int32_t v) { return ins(KQ_ADD, r, KQ_ZERO, KQ_ZERO, v); }
    Kq &sys() { return ins(KQ_SYSCALL, 0, 0, 0); }
    Kq &halt() { return ins(KQ_HALT, 0, 0, 0); }
    // A short branch to the address target.
    Kq &br(unsigned cond, unsigned ra, unsigned rb, uint32_t target) {
        return word(kq_word(KQ_BR, cond, ra, rb, static_cast<int32_t>(target - here()) / 4));
    }
    Kq &br_long(unsigned cond, unsigned ra, unsigned rb, uint32_t target) {
        return word(kq_word(KQ_BR, cond, ra, rb, 0) | KQ_LONG).word(target);
    }
    Kq &call(uint32_t target) { return word(kq_word(KQ_CALL, 0, 0, 0, 0) | KQ_LONG).word(target); }
    // Stores register r in the next result slot.
    Kq &result(unsigned r) { return ins(KQ_STW, r, 0, KQ_ZERO, static_cast<int32_t>(DATA_BASE + 4 * nresults++)); }
    // Writes the result slots to standard output and exits with code.
    Kq &finish(int code = 0) {
        set(1, SYS_WRITE).set(2, 1).set(3, DATA_BASE).set(4, 4 * nresults).sys();
        return set(1, SYS_EXIT).set(2, code).sys().halt();
    }
    std::string file(uint32_t entry = 0) const { return Asm::file(entry, TARGET_KQ32); }
    // The address of a code word to patch later, and the patch.
    uint32_t mark() const { return static_cast<uint32_t>(code.size()); }
    void patch(uint32_t at, uint32_t w) { memcpy(&code[at], &w, 4); }
};

Outcome run(const Kq &k, const std::string &args = "") { return run_file(k.file(), args); }

TEST(RunnerKq32, WritesAndExitsWithTheLow8BitsOfTheCode) {
    for (int code : {0, 7, 255, 300, -1}) {
        Kq k;
        uint32_t hi = k.str("hi\n");
        k.set(1, SYS_WRITE).set(2, 1).set(3, static_cast<int32_t>(hi)).set(4, 3).sys();
        k.set(1, SYS_EXIT).set(2, code).sys().halt();
        Outcome r = run(k);
        EXPECT_EQ(r.out, "hi\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, code & 255) << "exit(" << code << ")";
    }
}

// r2 := a, r3 := b, then op r4, r2, r3+imm into a slot.
TEST(RunnerKq32, ArithmeticAndComparisons) {
    struct Case {
        int32_t a, b;
        KqOpcode op;
        int32_t want;
        int32_t imm = 0;
    } cases[] = {
        {7, 5, KQ_ADD, 12},
        {7, 5, KQ_ADD, 112, 100},  // the second operand is rs2 plus the immediate
        {INT_MAX, 1, KQ_ADD, INT_MIN},
        {3, 5, KQ_SUB, -2},
        {3, 5, KQ_RSUB, 2},
        {3, 5, KQ_RSUB, 9002, 9000},  // a long immediate
        {65536, 65536, KQ_MUL, 0},
        {-7, 2, KQ_DIV, -3},
        {-7, 2, KQ_MOD, -1},
        {7, -2, KQ_MOD, 1},
        {INT_MIN, -1, KQ_DIV, INT_MIN},
        {INT_MIN, -1, KQ_MOD, 0},
        {12, 10, KQ_AND, 8},
        {12, 10, KQ_OR, 14},
        {12, 10, KQ_XOR, 6},
        {1, 4, KQ_SHL, 16},
        {1, 33, KQ_SHL, 2},  // counts use their low 5 bits
        {-16, 2, KQ_SHR, -4},
        {-16, 34, KQ_SHR, -4},
        {0, 0x1FF, KQ_SEXT8, -1},  // of rs2 + imm; rs1 is not read
        {0, 0x7F, KQ_SEXT8, 127},
        {3, 3, KQ_SEQ, 1},
        {3, 4, KQ_SEQ, 0},
        {3, 4, KQ_SNE, 1},
        {-1, 1, KQ_SLT, 1},
        {1, -1, KQ_SLT, 0},
        {2, 2, KQ_SLE, 1},
        {-1, 1, KQ_SGT, 0},
        {2, 2, KQ_SGE, 1},
        {1, 2, KQ_SGE, 0},
    };
    Kq k;
    for (auto &c : cases)
        k.set(2, c.a).set(3, c.b).ins(c.op, 4, 2, 3, c.imm).result(4);
    // r0 reads as 0 whatever is written to it
    k.set(KQ_ZERO, 5).ins(KQ_ADD, 4, KQ_ZERO, KQ_ZERO, 0).result(4);
    k.finish();
    Outcome r = run(k);
    ASSERT_EQ(r.status, 0) << r.err;
    auto got = r.results();
    ASSERT_EQ(got.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(got[i], cases[i].want) << cases[i].a << " " << kq_op_info(cases[i].op)->name << " " << cases[i].b
                                         << " + " << cases[i].imm;
    EXPECT_EQ(got.back(), 0);
}

TEST(RunnerKq32, MemoryBytesWordsAndCopy) {
    Kq k;
    int32_t buf = static_cast<int32_t>(k.str("ABCDEFGH"));
    k.set(2, buf).set(3, 0xFF).ins(KQ_STB, 3, 0, 2, 0).ins(KQ_LDB, 4, 0, 2, 0).result(4);  // sign-extended
    k.set(3, 0x12345678).ins(KQ_STW, 3, 0, 2, 1).ins(KQ_LDW, 4, 0, 2, 0).result(4);     // unaligned
    k.ins(KQ_LDW, 4, 0, KQ_ZERO, buf).result(4);                                            // address in the immediate
    // copy rd, rs1, n: the regions overlap; it copies as if through a buffer
    k.set(3, buf + 1).ins(KQ_COPY, 3, 2, 0, 4).result(2).result(3);
    k.ins(KQ_LDW, 4, 0, 2, 1).result(4);
    k.finish();
    Outcome r = run(k);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.results(), (std::vector<int32_t>{-1, 0x345678FF, 0x345678FF, buf, buf + 1, 0x345678FF}));
}

// For each condition and pair: 1 if the branch was taken, else 0; then the
// same branch in the long form.
TEST(RunnerKq32, BranchesOnEachCondition) {
    struct Case {
        KqCond cond;
        int32_t a, b;
        bool taken;
    } cases[] = {
        {CC_ALWAYS, 1, 2, true}, {CC_EQ, 3, 3, true},   {CC_EQ, 3, 4, false}, {CC_NE, 3, 4, true},
        {CC_NE, 3, 3, false},    {CC_LT, -1, 1, true},  {CC_LT, 1, 1, false}, {CC_GE, 1, 1, true},
        {CC_GE, -1, 1, false},   {CC_LE, 1, 1, true},   {CC_LE, 2, -1, false}, {CC_GT, 2, -1, true},
        {CC_GT, 1, 1, false},
    };
    Kq k;
    for (bool is_long : {false, true}) {
        for (auto &c : cases) {
            // r4 := 1; branch over r4 := 0
            k.set(2, c.a).set(3, c.b).set(4, 1);
            uint32_t skip = k.here() + (is_long ? 8 : 4) + 4;
            if (is_long)
                k.br_long(c.cond, 2, 3, skip);
            else
                k.br(c.cond, 2, 3, skip);
            k.set(4, 0).result(4);
        }
    }
    // a loop: a backward branch, r5 counts down from 10
    k.set(5, 10).set(6, 0);
    uint32_t loop = k.here();
    k.ins(KQ_ADD, 6, 6, KQ_ZERO, 3).ins(KQ_SUB, 5, 5, KQ_ZERO, 1).br(CC_NE, 5, KQ_ZERO, loop).result(6);
    k.finish();
    Outcome r = run(k);
    ASSERT_EQ(r.status, 0) << r.err;
    auto got = r.results();
    ASSERT_EQ(got.size(), 2 * std::size(cases) + 1);
    for (size_t i = 0; i < 2 * std::size(cases); i++) {
        const Case &c = cases[i % std::size(cases)];
        EXPECT_EQ(got[i], c.taken) << KQ_COND_NAMES[c.cond] << " " << c.a << ", " << c.b << (i >= std::size(cases) ? " long" : "");
    }
    EXPECT_EQ(got.back(), 30);
}

// The start sequence as the compiler writes it, a main that calls
// diff(10, 3) with its arguments on the stack and keeps the result in a
// local, and a call through a register: parameters at r12+8 and r12+12,
// locals below r12.
TEST(RunnerKq32, CallsFramesAndTheStartSequence) {
    Kq k;
    uint32_t start = k.here();
    uint32_t main_at = k.mark() + 4;
    k.call(0).ins(KQ_ADD, 2, 1, 0).set(1, SYS_EXIT).sys().halt();
    uint32_t main_addr = k.here();
    k.ins(KQ_ENTER, 0, 0, 0, 16);
    k.ins(KQ_PUSH, 0, 0, 0, 3).ins(KQ_PUSH, 0, 0, 0, 10);
    uint32_t diff_at = k.mark() + 4;
    k.call(0).ins(KQ_ADD, KQ_SP, KQ_SP, 0, 8).ins(KQ_STW, 1, 0, KQ_FP, -4);
    uint32_t seven_at = k.mark() + 4;
    k.word(kq_word(KQ_ADD, 2, 0, 0, 0) | KQ_LONG).word(0);  // r2 := the address of seven
    k.ins(KQ_CALL, 0, 2, 0);                                 // call r2
    k.ins(KQ_LDW, 3, 0, KQ_FP, -4).ins(KQ_MUL, 1, 1, 3).ins(KQ_LEAVE, 0, 0, 0);  // 7 * (10 - 3)
    uint32_t diff_addr = k.here();
    k.ins(KQ_ENTER, 0, 0, 0, 0).ins(KQ_LDW, 2, 0, KQ_FP, 8).ins(KQ_LDW, 3, 0, KQ_FP, 12);
    k.ins(KQ_SUB, 1, 2, 3).ins(KQ_LEAVE, 0, 0, 0);
    uint32_t seven_addr = k.here();
    k.ins(KQ_ENTER, 0, 0, 0, 0).set(1, 7).ins(KQ_LEAVE, 0, 0, 0);
    k.patch(main_at, main_addr);
    k.patch(diff_at, diff_addr);
    k.patch(seven_at, seven_addr);
    Outcome r = run_file(k.file(start));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 49);
}

TEST(RunnerKq32, PushPopAndSystemCallResults) {
    Kq k;
    k.set(2, 5).ins(KQ_PUSH, 0, 0, 2, 1).ins(KQ_PUSH, 0, 0, KQ_ZERO, -9).ins(KQ_POP, 3, 0, 0).ins(KQ_POP, 4, 0, 0);
    k.result(3).result(4);
    k.set(1, SYS_GETPID).sys().result(1);  // the result replaces the number in r1
    k.set(1, SYS_SBRK).set(2, 0).sys().ins(KQ_SGT, 1, 1, 0, 0).result(1);
    k.finish();
    Outcome r = run(k);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.results(), (std::vector<int32_t>{-9, 6, 1, 1}));
}

// A jump into the second word of a long instruction runs that word.
TEST(RunnerKq32, TheSecondWordOfALongInstructionIsAnInstructionToo) {
    Kq k;
    uint32_t start = k.here();
    k.br(CC_ALWAYS, 0, 0, start + 12);                                            // over the long add
    k.ins(KQ_ADD, 2, 0, 0, static_cast<int32_t>(kq_word(KQ_HALT, 0, 0, 0, 0)));  // its second word is halt
    k.br(CC_ALWAYS, 0, 0, start + 8);                                             // into that word
    Outcome r = run(k);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

std::string at(uint32_t addr) {
    char text[32];
    snprintf(text, sizeof text, " at 0x%08x\n", addr);
    return text;
}

TEST(RunnerKq32, EachFaultHasItsMessageAndStatus) {
    struct Case {
        const char *what;
        std::function<uint32_t(Kq &)> build;  // returns the faulting instruction's address
        std::string args = "";
    } cases[] = {
        {"unknown opcode 0x00", [](Kq &k) { uint32_t pc = k.here(); k.word(0); return pc; }},
        {"unknown opcode 0x07", [](Kq &k) { k.set(2, 1); uint32_t pc = k.here(); k.ins(7, 2, 2, 2); return pc; }},
        {"unknown opcode 0x3e", [](Kq &k) { uint32_t pc = k.here(); k.word(0xF8000000); return pc; }},
        {"unknown opcode 0x00",  // running off the end of the code
         [](Kq &k) { k.set(2, 1); return k.here(); }},
        {"unknown branch condition 7", [](Kq &k) { uint32_t pc = k.here(); k.br(7, 0, 0, pc); return pc; }},
        {"memory access out of range (0x00000000)",
         [](Kq &k) { uint32_t pc = k.here(); k.ins(KQ_LDW, 2, 0, 0, 0); return pc; }},
        {"memory access out of range (0x00000fff)",
         [](Kq &k) { uint32_t pc = k.here(); k.ins(KQ_LDB, 2, 0, 0, 0xFFF); return pc; }},
        {"memory access out of range (0x00fffffd)",  // the last 3 bytes of 16 MiB
         [](Kq &k) { uint32_t pc = k.here(); k.ins(KQ_STW, 0, 0, 0, 0xFFFFFD); return pc; }},
        {"memory access out of range (0x01000000)",
         [](Kq &k) { uint32_t pc = k.here(); k.ins(KQ_STB, 0, 0, 0, 0x1000000); return pc; }},
        {"memory access out of range (0x00001000)",
         [](Kq &k) { k.set(2, 0x1000); uint32_t pc = k.here(); k.ins(KQ_COPY, 2, 2, 0, 0x7FFFFFFF); return pc; }},
        {"division by zero", [](Kq &k) { k.set(2, 1); uint32_t pc = k.here(); k.ins(KQ_DIV, 2, 2, 0, 0); return pc; }},
        {"division by zero", [](Kq &k) { k.set(2, 1); uint32_t pc = k.here(); k.ins(KQ_MOD, 2, 2, 0, 0); return pc; }},
        {"stack overflow",  // endless recursion
         [](Kq &k) { uint32_t f = k.here(); k.call(f); return f; }},
        {"stack overflow", [](Kq &k) { uint32_t pc = k.here(); k.ins(KQ_ENTER, 0, 0, 0, 0x7FFFFFF0); return pc; }},
        {"stack overflow",  // a push below the stack's end
         [](Kq &k) { k.set(KQ_SP, 0xC00000); uint32_t pc = k.here(); k.ins(KQ_PUSH, 0, 0, 0, 1); return pc; }},
        {"stack underflow", [](Kq &k) { uint32_t pc = k.here(); k.ins(KQ_POP, 2, 0, 0); return pc; }},
        {"stack underflow",  // r12 is 0 at the start: a leave with no frame
         [](Kq &k) { k.set(KQ_FP, 0xFFFFFC); uint32_t pc = k.here(); k.ins(KQ_LEAVE, 0, 0, 0); return pc; }},
        {"stack overflow", [](Kq &k) { uint32_t pc = k.here(); k.ins(KQ_LEAVE, 0, 0, 0); return pc; }},
        {"jump outside the code (0x00000000)",
         [](Kq &k) { uint32_t pc = k.here(); k.br_long(CC_ALWAYS, 0, 0, 0); return pc; }},
        {"jump outside the code (0x00000000)", [](Kq &k) { uint32_t pc = k.here(); k.call(0); return pc; }},
        {"jump outside the code (0x00001000)",  // data is not code
         [](Kq &k) { k.set(2, 0x1000); uint32_t pc = k.here(); k.ins(KQ_CALL, 0, 2, 0); return pc; }},
        {"misaligned jump (0x00001082)",
         [](Kq &k) { k.set(2, 0x1082); uint32_t pc = k.here(); k.ins(KQ_CALL, 0, 2, 0); return pc; }},
        {"jump outside the code (0x00000ff8)",  // a short branch back before the code
         [](Kq &k) { uint32_t pc = k.here(); k.br(CC_EQ, 0, 0, pc - 0x88); return pc; }},
        {"step limit of 1000 steps reached",
         [](Kq &k) { uint32_t pc = k.here(); k.br(CC_ALWAYS, 0, 0, pc); return pc; }, "--max-steps 1000"},
    };
    for (auto &c : cases) {
        Kq k;
        uint32_t pc = c.build(k);
        Outcome r = run(k, c.args);
        EXPECT_EQ(r.err, "zpxrun: fault: " + std::string(c.what) + at(pc)) << c.what;
        EXPECT_EQ(r.status, 125) << c.what;
    }
}

TEST(RunnerKq32, AMisalignedEntryFaultsAtTheEntry) {
    Kq k;
    k.halt().halt();
    Outcome r = run_file(k.file(k.code_base() + 2));
    EXPECT_EQ(r.err, "zpxrun: fault: misaligned jump (0x00001082)" + at(0x1082));
    EXPECT_EQ(r.status, 125);
}

// Each opcode in a word of its own whose immediate is 1 (a branch goes on to
// the next word), followed by halt. Every opcode the compiler writes is
// executed, whatever it then does; every other one is refused.
TEST(RunnerKq32, EveryOpcodeIsExecutedAndEveryOtherIsUnknown) {
    std::vector<std::string> files;
    std::vector<uint32_t> op_addr;
    for (unsigned opcode = 0; opcode < 64; opcode++) {
        Kq k;
        op_addr.push_back(k.here());
        k.word(opcode << KQ_OP_SHIFT | 1).halt();
        files.push_back(k.file());
    }
    std::vector<Outcome> outcomes = run_each(files, "--max-steps 1000");
    for (unsigned opcode = 0; opcode < 64; opcode++) {
        const Outcome &r = outcomes[opcode];
        if (const KqOpInfo *info = kq_op_info(opcode)) {
            EXPECT_EQ(r.err.find("unknown opcode"), std::string::npos) << info->name << ": " << r.err;
            EXPECT_TRUE(r.status == 0 || r.status == 125) << info->name << ": " << r.status;
        } else {
            char want[64];
            snprintf(want, sizeof want, "zpxrun: fault: unknown opcode 0x%02x at 0x%08x\n", opcode, op_addr[opcode]);
            EXPECT_EQ(r.err, want);
            EXPECT_EQ(r.status, 125) << want;
        }
    }
}

TEST(RunnerKq32, OutputBeforeAFaultIsKept) {
    Kq k;
    uint32_t s = k.str("partial");
    k.set(1, SYS_WRITE).set(2, 1).set(3, static_cast<int32_t>(s)).set(4, 7).sys();
    k.ins(KQ_DIV, 2, 2, 0, 0);
    Outcome r = run(k);
    EXPECT_EQ(r.out, "partial");
    EXPECT_EQ(r.status, 125);
}

TEST(RunnerKq32, StatsCountInstructions) {
    Kq k;
    k.set(1, SYS_EXIT).set(2, 0).sys();  // 3 instructions
    Outcome r = run(k, "--stats");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("zpxrun: 3 steps in ", 0), 0u) << r.err;
}

}  // namespace
