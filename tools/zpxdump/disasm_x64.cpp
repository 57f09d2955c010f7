// disasm_x64: x86-64 machine code, decoded by the capstone library in Intel
// syntax. One handle serves the whole run; capstone's detail mode tells
// which instructions jump or call, and where.
#include <capstone/capstone.h>

#include "disasm.h"

namespace {
struct Capstone {
    csh handle = 0;
    cs_insn *insn = nullptr;
    bool ok = false;
    Capstone() {
        ok = cs_open(CS_ARCH_X86, CS_MODE_64, &handle) == CS_ERR_OK &&
             cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON) == CS_ERR_OK && (insn = cs_malloc(handle));
    }
    ~Capstone() {
        if (insn)
            cs_free(insn, 1);
        if (handle)
            cs_close(&handle);
    }
};
}  // namespace

// A direct jump or call: its immediate operand is the absolute target.
static bool direct_target(const cs_insn *insn, uint32_t *target) {
    const cs_detail *d = insn->detail;
    bool branch = false;
    for (int i = 0; i < d->groups_count; i++)
        branch |= d->groups[i] == CS_GRP_JUMP || d->groups[i] == CS_GRP_CALL;
    if (!branch || d->x86.op_count != 1 || d->x86.operands[0].type != X86_OP_IMM)
        return false;
    *target = static_cast<uint32_t>(d->x86.operands[0].imm);
    return true;
}

bool x64_decode(const uint8_t *code, size_t avail, uint32_t addr, Insn *out) {
    static Capstone cs;
    uint64_t address = addr;
    if (!cs.ok || !cs_disasm_iter(cs.handle, &code, &avail, &address, cs.insn))
        return false;
    *out = Insn{cs.insn->size, insn_text(cs.insn->mnemonic, cs.insn->op_str), false, 0};
    out->has_target = direct_target(cs.insn, &out->target);
    return true;
}
