// disasm_kq32: KQ-32 machine code, read with the opcode table the back end
// writes it from and the simulator runs it by (KQ_OPS in zpx.h).
//
// The second operand, rs2 plus an immediate, is shown the way it is used:
// a bare number when rs2 is r0, a bare register when the immediate is 0,
// else "r12-8". A load or store puts it in brackets; a branch or a call to a
// fixed address shows that address.
#include <cstdio>

#include "disasm.h"
#include "zpx.h"

namespace {

struct KqFields {
    unsigned rd, rs1, rs2;
    int32_t imm;
    bool is_long;
};

}  // namespace

// Appended rather than "r" + ...: g++ 12 warns falsely (-Wrestrict) on the sum.
static std::string reg(unsigned r) {
    std::string name = "r";
    return name += std::to_string(r);
}

static std::string operand(const KqFields &f) {
    if (f.rs2 == KQ_ZERO)
        return std::to_string(f.imm);
    if (f.imm == 0)
        return reg(f.rs2);
    return reg(f.rs2) + (f.imm < 0 ? "-" : "+") + std::to_string(f.imm < 0 ? -int64_t(f.imm) : int64_t(f.imm));
}

static std::string address(uint32_t a) {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%08x", a);
    return hex;
}

static uint32_t word_at(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A branch: the condition in the mnemonic ("br" alone jumps always).
static bool branch_text(const KqFields &f, uint32_t addr, Insn *out) {
    if (f.rd >= KQ_NUM_CONDS)
        return false;
    uint32_t target = f.is_long ? uint32_t(f.imm) : addr + 4 * uint32_t(f.imm);
    out->has_target = true;
    out->target = target;
    if (f.rd == CC_ALWAYS) {
        out->text = insn_text("br", address(target));
        return true;
    }
    std::string mnemonic = std::string("br.") + KQ_COND_NAMES[f.rd];
    out->text = insn_text(mnemonic.c_str(), reg(f.rs1) + ", " + reg(f.rs2) + ", " + address(target));
    return true;
}

static std::string operands_of(const KqOpInfo *op, const KqFields &f) {
    switch (op->form) {
    case KQ_FORM_ALU:
        return reg(f.rd) + ", " + reg(f.rs1) + ", " + operand(f);
    case KQ_FORM_UNARY:
        return reg(f.rd) + ", " + operand(f);
    case KQ_FORM_LOAD:
    case KQ_FORM_STORE:
        return reg(f.rd) + ", [" + operand(f) + "]";
    case KQ_FORM_OPERAND:
        return operand(f);
    case KQ_FORM_RD:
        return reg(f.rd);
    case KQ_FORM_COPY:
        return reg(f.rd) + ", " + reg(f.rs1) + ", " + operand(f);
    default:
        return "";
    }
}

bool kq32_decode(const uint8_t *code, size_t avail, uint32_t addr, Insn *out) {
    if (avail < 4)
        return false;
    uint32_t w = word_at(code);
    const KqOpInfo *op = kq_op_info(w >> KQ_OP_SHIFT);
    if (!op)
        return false;
    KqFields f{w >> KQ_RD_SHIFT & 15, w >> KQ_RS1_SHIFT & 15, w >> KQ_RS2_SHIFT & 15, 0, (w & KQ_LONG) != 0};
    if (f.is_long && avail < 8)
        return false;
    // imm13, sign-extended; the long form's immediate is the next word.
    f.imm = f.is_long ? int32_t(word_at(code + 4)) : int32_t((w & KQ_IMM_MASK) ^ 0x1000) - 0x1000;
    *out = Insn{f.is_long ? 8 : 4, "", false, 0};
    if (op->form == KQ_FORM_BRANCH)
        return branch_text(f, addr, out);
    if (op->form == KQ_FORM_CALL) {
        if (!f.is_long) {
            out->text = insn_text(op->name, reg(f.rs1));
            return true;
        }
        out->has_target = true;
        out->target = uint32_t(f.imm);
        out->text = insn_text(op->name, address(out->target));
        return true;
    }
    out->text = insn_text(op->name, operands_of(op, f));
    return true;
}
