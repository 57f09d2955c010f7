// The decoders of zpxdump on hand-made instructions, each expected text
// worked out by hand from the instruction set (for OMU-VM32 and RV32 from the
// encodings the back ends write; for x86-64 from the Intel manual's forms;
// for KQ-32 from the instruction word's fields).
#include <gtest/gtest.h>

#include <vector>

#include "disasm.h"
#include "zpx.h"

namespace {

struct Case {
    std::vector<uint8_t> bytes;
    const char *text;  // null: not an instruction
    int len;
    int64_t target;  // -1: no jump or call target
};

// Runs every case at address 0x1000.
void expect_decodes(int target, const std::vector<Case> &cases) {
    std::string why;
    const Decoder *dec = find_decoder(target, &why);
    ASSERT_NE(dec, nullptr) << why;
    for (const Case &c : cases) {
        Insn insn{};
        bool ok = dec->decode(c.bytes.data(), c.bytes.size(), 0x1000, &insn);
        SCOPED_TRACE(c.text ? c.text : "(not an instruction)");
        ASSERT_EQ(ok, c.text != nullptr);
        if (!ok)
            continue;
        EXPECT_EQ(insn.text, c.text);
        EXPECT_EQ(insn.len, c.len);
        EXPECT_EQ(insn.has_target, c.target >= 0);
        if (c.target >= 0) {
            EXPECT_EQ(insn.target, uint32_t(c.target));
        }
    }
}

// RV32 words are little-endian.
std::vector<uint8_t> word(uint32_t w) { return {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)}; }

TEST(ZpxdumpDecode, Vm) {
    expect_decodes(TARGET_VM, {
        {{0x01, 0x05, 0x00, 0x00, 0x00}, "push    5", 5, -1},
        {{0x01, 0x00, 0x00, 0x00, 0x80}, "push    -2147483648", 5, -1},
        {{0x02, 0xF8, 0xFF, 0xFF, 0xFF}, "local   -8", 5, -1},
        {{0x35, 0x10, 0x00, 0x00, 0x00}, "enter   16", 5, -1},
        {{0x33, 0x2E, 0x10, 0x00, 0x00}, "call    0x0000102e", 5, 0x102E},
        {{0x31, 0x00, 0x20, 0x00, 0x00}, "jz      0x00002000", 5, 0x2000},
        {{0x37, 0x02, 0x00, 0x00, 0x00}, "popn    2", 5, -1},
        {{0x3A, 0x02}, "syscall 2", 2, -1},
        {{0x38, 0x3A}, "pushrv", 1, -1},
        {{0x00}, "halt", 1, -1},
        {{0x03}, nullptr, 0, -1},              // never written
        {{0x3C}, nullptr, 0, -1},              // past the last opcode
        {{0x01, 0x05, 0x00}, nullptr, 0, -1},  // operand cut off by the end of the code
        {{0x3A}, nullptr, 0, -1},
    });
}

TEST(ZpxdumpDecode, X64) {
    expect_decodes(TARGET_X64, {
        {{0x48, 0xC7, 0xC0, 0x05, 0x00, 0x00, 0x00}, "mov     rax, 5", 7, -1},
        {{0x48, 0xB8, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}, "movabs  rax, 0x80000000", 10, -1},
        {{0x48, 0x8D, 0x85, 0xF8, 0xFF, 0xFF, 0xFF}, "lea     rax, [rbp - 8]", 7, -1},
        {{0x48, 0x0F, 0xBE, 0x00}, "movsx   rax, byte ptr [rax]", 4, -1},
        {{0x55}, "push    rbp", 1, -1},
        {{0x41, 0x52}, "push    r10", 2, -1},
        {{0x49, 0x89, 0xC2}, "mov     r10, rax", 3, -1},
        {{0x0F, 0x05}, "syscall", 2, -1},
        {{0xFF, 0xD0}, "call    rax", 2, -1},                               // indirect: no target
        {{0xE8, 0x10, 0x00, 0x00, 0x00}, "call    0x1015", 5, 0x1015},         // 0x1005 + 0x10
        {{0x0F, 0x84, 0xF0, 0xFF, 0xFF, 0xFF}, "je      0xff6", 6, 0xFF6},     // 0x1006 - 0x10
        {{0xE9, 0x00, 0x00, 0x00, 0x00}, "jmp     0x1005", 5, 0x1005},
        {{0x75, 0xF1}, "jne     0xff3", 2, 0xFF3},                           // the copy loop's jump back
        {{0x06}, nullptr, 0, -1},                                            // push es: not in 64-bit mode
        {{0x48, 0xC7}, nullptr, 0, -1},                                      // cut off
    });
}

TEST(ZpxdumpDecode, Rv32) {
    expect_decodes(TARGET_RV32, {
        {word(0xFFC10113), "addi    sp, sp, -4", 4, -1},
        {word(0x00512023), "sw      t0, 0(sp)", 4, -1},
        {word(0x00012283), "lw      t0, 0(sp)", 4, -1},
        {word(0xFE812E23), "sw      s0, -4(sp)", 4, -1},
        {word(0x00028283), "lb      t0, 0(t0)", 4, -1},
        {word(0x000012B7), "lui     t0, 0x1", 4, -1},
        {word(0x80028293), "addi    t0, t0, -2048", 4, -1},
        {word(0x4182D293), "srai    t0, t0, 24", 4, -1},
        {word(0x01829293), "slli    t0, t0, 24", 4, -1},
        {word(0x406282B3), "sub     t0, t0, t1", 4, -1},
        {word(0x0262C2B3), "div     t0, t0, t1", 4, -1},
        {word(0x0262E2B3), "rem     t0, t0, t1", 4, -1},
        {word(0x005032B3), "sltu    t0, zero, t0", 4, -1},
        {word(0x0012B293), "sltiu   t0, t0, 1", 4, -1},
        {word(0x000280E7), "jalr    ra, 0(t0)", 4, -1},
        {word(0x00008067), "jalr    zero, 0(ra)", 4, -1},
        {word(0x00029463), "bne     t0, zero, 0x00001008", 4, 0x1008},
        {word(0xFE028CE3), "beq     t0, zero, 0x00000ff8", 4, 0xFF8},
        {word(0xFE9FF06F), "jal     zero, 0x00000fe8", 4, 0xFE8},  // the copy loop's jump, -24
        {word(0x008000EF), "jal     ra, 0x00001008", 4, 0x1008},
        {word(0x00000073), "ecall", 4, -1},
        {word(0x00100073), "ebreak", 4, -1},
        {word(0x0FF0000F), "fence   iorw, iorw", 4, -1},
        {word(0x00000000), nullptr, 0, -1},  // all zero: not an instruction
        {word(0x30200073), nullptr, 0, -1},  // mret: not RV32IM
        {word(0x0212D293), nullptr, 0, -1},  // srli with shift-amount bit 5: RV64 only
        {{0x13, 0x01}, nullptr, 0, -1},      // cut off
    });
}

// KQ-32 words: opcode, rd, rs1, rs2, L and imm13 from the top; the long
// form's immediate is the next word.
std::vector<uint8_t> words(uint32_t first, uint32_t second) {
    std::vector<uint8_t> w = word(first), v = word(second);
    w.insert(w.end(), v.begin(), v.end());
    return w;
}

TEST(ZpxdumpDecode, Kq32) {
    expect_decodes(TARGET_KQ32, {
        {word(0x04C48005), "add     r3, r1, r2+5", 4, -1},
        {word(0x09131FF8), "sub     r4, r4, r12-8", 4, -1},
        {words(0x04402000, 100000), "add     r1, r0, 100000", 8, -1},
        {word(0x3C808000), "sext8   r2, r2", 4, -1},
        {word(0x70831FFC), "ldw     r2, [r12-4]", 4, -1},
        {word(0x7540C000), "stb     r5, [r3]", 4, -1},
        {word(0x80C8C003), "br.lt   r2, r3, 0x0000100c", 4, 0x100C},  // three words on
        {word(0x80001FFE), "br      0x00000ff8", 4, 0xFF8},           // two words back
        {words(0x80442000, 0x2000), "br.eq   r1, r0, 0x00002000", 8, 0x2000},
        {words(0x84002000, 0x1234), "call    0x00001234", 8, 0x1234},
        {word(0x841C0000), "call    r7", 4, -1},
        {word(0x90000010), "enter   16", 4, -1},
        {word(0x98031FF8), "push    r12-8", 4, -1},
        {word(0x9CC00000), "pop     r3", 4, -1},
        {word(0xA48C000C), "copy    r2, r3, 12", 4, -1},
        {word(0x94000000), "leave", 4, -1},
        {word(0xA0000000), "syscall", 4, -1},
        {word(0xFC000000), "halt", 4, -1},
        {word(0x1C000000), nullptr, 0, -1},  // opcode 7: never written
        {word(0x81C00000), nullptr, 0, -1},  // branch condition 7: none
        {word(0x04402000), nullptr, 0, -1},  // long form cut off
        {{0x05, 0x80}, nullptr, 0, -1},
    });
}

TEST(ZpxdumpDecode, TargetsWithoutDecoderAreNamed) {
    std::string why;
    EXPECT_EQ(find_decoder(NUM_TARGETS, &why), nullptr);
    EXPECT_EQ(why, "unknown target 4");
    for (int t = 0; t < NUM_TARGETS; t++)
        if (!find_decoder(t, &why)) {
            EXPECT_EQ(why, std::string("no decoder for ") + TARGET_FACTS[t].display_name + " code yet");
        }
}

}  // namespace
