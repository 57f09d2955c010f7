// Byte-exact checks of the OMU-VM32 back end on hand-built IR programs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "be_program.h"

namespace {

Built build(const std::vector<Insns> &funcs, uint32_t code_base, int labels = 8) {
    return build_with(be_vm, funcs, code_base, labels);
}

// The start stub calling function 1, and a main that returns 5.
const Insns start_main = {{IR_START, 1, 0}};
const Insns main_returns_5 = {{IR_ENTER, 0, 0}, {IR_IMM, 5, 0}, {IR_SETRV, 0, 0}, {IR_JMP, 1, 0},
                              {IR_IMM, 0, 0},   {IR_SETRV, 0, 0}, {IR_LABEL, 1, 0}, {IR_LEAVE, 0, 0}};

TEST(BeVm, MainReturningFiveStartsWithTheStartSequence) {
    Built b = build({start_main, main_returns_5}, 4096);
    uint32_t main_addr = 4096 + 14;
    uint32_t ret_label = main_addr + 22;
    Bytes want = cat({{0x33}, le32(main_addr), {0x01}, le32(0), {0x38, 0x3A, 0x02, 0x00},  // start
                      {0x35}, le32(0), {0x01}, le32(5), {0x39}, {0x30}, le32(ret_label),
                      {0x01}, le32(0), {0x39, 0x36}});
    EXPECT_EQ(b.code, want);
    EXPECT_EQ(b.image->entry, 4096u);
    EXPECT_EQ(b.image->func_addr[0], 4096u);
    EXPECT_EQ(b.image->func_addr[1], main_addr);
}

// Each instruction alone in function 1, which sits at code_base 0x1000 with
// no start stub before it; function 2 (a lone leave) follows at 0x1000 + the
// length of function 1's code.
TEST(BeVm, EncodingOfEveryInstruction) {
    struct Case {
        IrInsn in;
        Bytes want;
    } cases[] = {
        {{IR_IMM, 0x123456789LL, 0}, cat({{0x01}, le32(0x23456789)})},  // low 32 bits only
        {{IR_IMM, -1, 0}, cat({{0x01}, le32(0xFFFFFFFF)})},
        {{IR_ADDR, 0x1010, 0}, cat({{0x01}, le32(0x1010)})},
        {{IR_LOCAL, -8, 0}, {0x02, 0xF8, 0xFF, 0xFF, 0xFF}},
        {{IR_LOCAL, 12, 0}, cat({{0x02}, le32(12)})},
        {{IR_LOAD, 1, 0}, {0x04}},
        {{IR_LOAD, 4, 0}, {0x06}},
        {{IR_STORE, 1, 0}, {0x07}},
        {{IR_STORE, 4, 0}, {0x08}},
        {{IR_DUP, 0, 0}, {0x09}},
        {{IR_DROP, 0, 0}, {0x0A}},
        {{IR_SWAP, 0, 0}, {0x0B}},
        {{IR_SEXT8, 0, 0}, {0x0C}},
        {{IR_SEXT32, 0, 0}, {}},
        {{IR_ADD, 0, 0}, {0x10}},
        {{IR_SUB, 0, 0}, {0x11}},
        {{IR_MUL, 0, 0}, {0x12}},
        {{IR_DIV, 0, 0}, {0x13}},
        {{IR_MOD, 0, 0}, {0x14}},
        {{IR_AND, 0, 0}, {0x15}},
        {{IR_OR, 0, 0}, {0x16}},
        {{IR_XOR, 0, 0}, {0x17}},
        {{IR_SHL, 0, 0}, {0x18}},
        {{IR_SHR, 0, 0}, {0x19}},
        {{IR_EQ, 0, 0}, {0x1B}},
        {{IR_NE, 0, 0}, {0x1C}},
        {{IR_LT, 0, 0}, {0x1D}},
        {{IR_LE, 0, 0}, {0x1E}},
        {{IR_GT, 0, 0}, {0x1F}},
        {{IR_GE, 0, 0}, {0x20}},
        {{IR_NEG, 0, 0}, {0x21}},
        {{IR_NOT, 0, 0}, {0x22}},
        {{IR_BNOT, 0, 0}, {0x23}},
        {{IR_SETRV, 0, 0}, {0x39}},
        {{IR_ENTER, 32, 0}, cat({{0x35}, le32(32)})},
        {{IR_LEAVE, 0, 0}, {0x36}},
        {{IR_SYSCALL, 3, 0}, {0x3A, 0x03}},
        {{IR_COPY, 12, 0}, cat({{0x3B}, le32(12)})},
        {{IR_CALLI, 0, 0}, {0x34, 0x38}},
        {{IR_CALLI, 0, 2}, cat({{0x34, 0x37}, le32(2), {0x38}})},
        {{IR_NUM_OPS, 0, 0}, {}},  // unknown opcodes are skipped
        {{-1, 0, 0}, {}},
    };
    for (auto &c : cases) {
        Built b = build({{}, {c.in}}, 0x1000);
        EXPECT_EQ(b.code, c.want) << "IR op " << c.in.op << " val " << c.in.val;
    }
}

// Calls and fnaddr name function 2, which follows function 1 directly.
TEST(BeVm, CallsAndFunctionAddresses) {
    struct Case {
        IrInsn in;
        int len;  // code bytes of function 1
        Bytes want_without_address;
    } cases[] = {
        {{IR_CALL, 2, 0}, 6, {0x33, 0, 0, 0, 0, 0x38}},
        {{IR_CALL, 2, 2}, 11, {0x33, 0, 0, 0, 0, 0x37, 0x02, 0x00, 0x00, 0x00, 0x38}},
        {{IR_FNADDR, 2, 0}, 5, {0x01, 0, 0, 0, 0}},
    };
    for (auto &c : cases) {
        Built b = build({{}, {c.in}, {{IR_LEAVE, 0, 0}}}, 0x2000);
        uint32_t callee = 0x2000 + c.len;
        Bytes want = c.want_without_address;
        memcpy(&want[1], le32(callee).data(), 4);
        want.push_back(0x36);
        EXPECT_EQ(b.code, want) << "IR op " << c.in.op << ", " << c.in.nargs << " args";
        EXPECT_EQ(b.image->func_addr[1], 0x2000u);
        EXPECT_EQ(b.image->func_addr[2], callee);
    }
}

TEST(BeVm, AbsoluteOperandsMoveWithCodeBase) {
    Built low = build({start_main, main_returns_5}, 4096);
    Built high = build({start_main, main_returns_5}, 0x10000);
    ASSERT_EQ(low.code.size(), high.code.size());
    uint32_t shift = 0x10000 - 4096;
    for (size_t pos : {1, 14 + 12}) {  // the call in the start sequence, main's jmp
        uint32_t a, b;
        memcpy(&a, &low.code[pos], 4);
        memcpy(&b, &high.code[pos], 4);
        EXPECT_EQ(b, a + shift) << "operand at " << pos;
    }
    EXPECT_EQ(high.image->entry, 0x10000u);
    EXPECT_EQ(high.image->func_addr[1], 0x10000u + 14);
}

TEST(BeVm, TargetsWithoutAnAddressGiveZero) {
    Insns body = {
        {IR_JMP, 3, 0},                 // label never defined
        {IR_JZ, 1000, 0},               // beyond the label table
        {IR_LABEL, 1000, 0},            // ... whose definition is ignored
        {IR_CALL, 2, 0},                // pruned function
        {IR_FNADDR, 7, 0},              // no such function index
        {IR_LABEL, 2, 0}, {IR_JNZ, 2, 0},  // a defined label for contrast
    };
    Built b = build({{}, body, {}}, 0x3000);
    Bytes want = cat({{0x30}, le32(0), {0x31}, le32(0), {0x33}, le32(0), {0x38}, {0x01}, le32(0),
                      {0x32}, le32(0x3000 + 21)});
    EXPECT_EQ(b.code, want);
    EXPECT_EQ(b.image->func_addr[2], 0u);
}

TEST(BeVm, ManyFixupsAllResolved) {
    // Past the fix-up array's first capacity, every jump still lands.
    Insns body = {{IR_LABEL, 1, 0}};
    for (int i = 0; i < 1000; i++)
        body.push_back({IR_JMP, 1, 0});
    Built b = build({{}, body}, 4096);
    ASSERT_EQ(b.code.size(), 5000u);
    for (int i = 0; i < 1000; i++) {
        uint32_t v;
        memcpy(&v, &b.code[i * 5 + 1], 4);
        ASSERT_EQ(v, 4096u) << "jump " << i;
    }
}

// Functions of 5-byte pushes, more code than the first room the back end
// takes (it plans on about 3 bytes an instruction): every byte arrives, and
// the buffer stays zero past its length, though a dup's unused operand is -1.
TEST(BeVm, CodeOutgrowingItsFirstRoomKeepsEveryByte) {
    const int nfuncs = 200, npush = 100, len = npush * 5 + 1;
    std::vector<Insns> funcs(nfuncs + 1);
    for (int f = 1; f <= nfuncs; f++) {
        for (int i = 0; i < npush; i++)
            funcs[f].push_back({IR_IMM, f * 1000 + i, 0});
        funcs[f].push_back({IR_DUP, -1, 0});
    }
    Built b = build(funcs, 0x1000);
    ASSERT_EQ(b.code.size(), size_t(nfuncs * len));
    for (int f = 1; f <= nfuncs; f++) {
        int at = (f - 1) * len;
        ASSERT_EQ(b.image->func_addr[f], uint32_t(0x1000 + at)) << "function " << f;
        for (int i = 0; i < npush; i++) {
            ASSERT_EQ(b.code[at + 5 * i], 0x01) << f << " " << i;
            ASSERT_EQ(buf_get32(&b.image->code, at + 5 * i + 1), uint32_t(f * 1000 + i)) << f << " " << i;
        }
        ASSERT_EQ(b.code[at + len - 1], 0x09) << f;
    }
    ByteBuf *code = &b.image->code;
    for (int i = code->len; i < code->cap; i++)
        ASSERT_EQ(code->data[i], 0) << "byte " << i << " past the end";
}

}  // namespace
