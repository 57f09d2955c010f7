// disasm_rv32: RISC-V RV32IM machine code, one 32-bit little-endian word per
// instruction, in the standard assembler syntax with ABI register names and
// no pseudo-instructions (the words read back exactly as the back end's
// tables write them: "addi sp, sp, -4", "sw t0, 0(sp)").
//
// The Debian capstone (4.x) knows no RISC-V, so the decoder is our own: the
// base integer set and the multiply/divide extension; the CSR instructions
// and anything compressed are not instructions here.
#include <cstdio>

#include "disasm.h"

static const char *const REG_NAMES[32] = {
    "zero", "ra", "sp", "gp", "tp",  "t0",  "t1", "t2", "s0", "s1", "a0", "a1", "a2", "a3", "a4", "a5",
    "a6",   "a7", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "t3", "t4", "t5", "t6",
};

namespace {
// The fields of an instruction word, named as the ISA manual names them.
struct Word {
    uint32_t w;
    unsigned opcode() const { return w & 0x7F; }
    unsigned funct3() const { return w >> 12 & 7; }
    unsigned funct7() const { return w >> 25; }
    const char *rd() const { return REG_NAMES[w >> 7 & 31]; }
    const char *rs1() const { return REG_NAMES[w >> 15 & 31]; }
    const char *rs2() const { return REG_NAMES[w >> 20 & 31]; }
    unsigned shamt() const { return w >> 20 & 31; }
    int32_t imm_i() const { return static_cast<int32_t>(w) >> 20; }
    int32_t imm_s() const { return (static_cast<int32_t>(w) >> 25 << 5) | (w >> 7 & 31); }
    int32_t imm_b() const {
        return (static_cast<int32_t>(w) >> 31 << 12) | (w >> 7 & 1) << 11 | (w >> 25 & 63) << 5 | (w >> 8 & 15) << 1;
    }
    int32_t imm_j() const {
        return (static_cast<int32_t>(w) >> 31 << 20) | (w >> 12 & 255) << 12 | (w >> 20 & 1) << 11 |
               (w >> 21 & 1023) << 1;
    }
};
}  // namespace

static std::string join(std::initializer_list<std::string> parts) {
    std::string s;
    for (const std::string &p : parts)
        s += (s.empty() ? "" : ", ") + p;
    return s;
}

static std::string hex(uint32_t v, int digits = 0) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%0*x", digits, v);
    return buf;
}

static std::string mem(int32_t off, const char *base) { return std::to_string(off) + "(" + base + ")"; }

// A fence's predecessor or successor set (4 bits): "iorw", "rw", ...
static std::string fence_set(uint32_t bits) {
    std::string s;
    for (int i = 0; i < 4; i++)
        if (bits & (8 >> i))
            s += "iorw"[i];
    return s.empty() ? "0" : s;
}

// Name of a funct3 in a table of eight; null where the slot is empty.
static const char *pick(const char *const (&names)[8], unsigned f3) { return names[f3]; }

static bool decode_word(Word x, uint32_t addr, Insn *out) {
    static const char *const BRANCH[8] = {"beq", "bne", nullptr, nullptr, "blt", "bge", "bltu", "bgeu"};
    static const char *const LOAD[8] = {"lb", "lh", "lw", nullptr, "lbu", "lhu", nullptr, nullptr};
    static const char *const STORE[8] = {"sb", "sh", "sw", nullptr, nullptr, nullptr, nullptr, nullptr};
    static const char *const OP_IMM[8] = {"addi", nullptr, "slti", "sltiu", "xori", nullptr, "ori", "andi"};
    static const char *const OP[8] = {"add", "sll", "slt", "sltu", "xor", "srl", "or", "and"};
    static const char *const MULDIV[8] = {"mul", "mulh", "mulhsu", "mulhu", "div", "divu", "rem", "remu"};
    const char *name = nullptr;
    std::string ops;
    switch (x.opcode()) {
    case 0x37:
        name = "lui", ops = join({x.rd(), hex(x.w >> 12)});
        break;
    case 0x17:
        name = "auipc", ops = join({x.rd(), hex(x.w >> 12)});
        break;
    case 0x6F:
        out->has_target = true, out->target = addr + x.imm_j();
        name = "jal", ops = join({x.rd(), hex(out->target, 8)});
        break;
    case 0x67:
        if (x.funct3() == 0)
            name = "jalr", ops = join({x.rd(), mem(x.imm_i(), x.rs1())});
        break;
    case 0x63:
        if ((name = pick(BRANCH, x.funct3()))) {
            out->has_target = true, out->target = addr + x.imm_b();
            ops = join({x.rs1(), x.rs2(), hex(out->target, 8)});
        }
        break;
    case 0x03:
        if ((name = pick(LOAD, x.funct3())))
            ops = join({x.rd(), mem(x.imm_i(), x.rs1())});
        break;
    case 0x23:
        if ((name = pick(STORE, x.funct3())))
            ops = join({x.rs2(), mem(x.imm_s(), x.rs1())});
        break;
    case 0x13:
        if ((name = pick(OP_IMM, x.funct3()))) {
            ops = join({x.rd(), x.rs1(), std::to_string(x.imm_i())});
        } else if (x.funct3() == 1 && x.funct7() == 0) {
            name = "slli", ops = join({x.rd(), x.rs1(), std::to_string(x.shamt())});
        } else if (x.funct3() == 5 && (x.funct7() == 0 || x.funct7() == 0x20)) {
            name = x.funct7() ? "srai" : "srli", ops = join({x.rd(), x.rs1(), std::to_string(x.shamt())});
        }
        break;
    case 0x33:
        if (x.funct7() == 0)
            name = OP[x.funct3()];
        else if (x.funct7() == 1)
            name = MULDIV[x.funct3()];
        else if (x.funct7() == 0x20 && (x.funct3() == 0 || x.funct3() == 5))
            name = x.funct3() == 0 ? "sub" : "sra";
        if (name)
            ops = join({x.rd(), x.rs1(), x.rs2()});
        break;
    case 0x0F:
        if (x.funct3() == 0 && (x.w & 0xF00FFF80) == 0)
            name = "fence", ops = join({fence_set(x.w >> 24), fence_set(x.w >> 20)});
        break;
    case 0x73:
        name = x.w == 0x00000073 ? "ecall" : x.w == 0x00100073 ? "ebreak" : nullptr;
        break;
    }
    if (!name)
        return false;
    out->text = insn_text(name, ops);
    return true;
}

bool rv32_decode(const uint8_t *code, size_t avail, uint32_t addr, Insn *out) {
    if (avail < 4)
        return false;
    Word x{code[0] | code[1] << 8 | code[2] << 16 | static_cast<uint32_t>(code[3]) << 24};
    *out = Insn{4, "", false, 0};
    return decode_word(x, addr, out);
}
