// disasm_vm: OMU-VM32 bytecode, read with the opcode table the back end
// writes it from and the runner executes it by (VM_OPS in zpx.h).
//
// Operands are shown as the compiler thinks of them: a jump or call target as
// an address, everything else (constants, frame offsets, counts) as a signed
// decimal number.
#include <cstdio>

#include "disasm.h"
#include "zpx.h"

static bool is_code_address(VmOpcode op) {
    return op == VM_JMP || op == VM_JZ || op == VM_JNZ || op == VM_CALL;
}

bool vm_decode(const uint8_t *code, size_t avail, uint32_t addr, Insn *out) {
    const VmOpInfo *op = avail ? vm_op_info(code[0]) : nullptr;
    if (!op || static_cast<size_t>(vm_op_size(op->operand)) > avail)
        return false;
    *out = Insn{vm_op_size(op->operand), "", false, 0};
    std::string operand;
    if (op->operand == VM_OPND_U8) {
        operand = std::to_string(code[1]);
    } else if (op->operand == VM_OPND_U32) {
        uint32_t v = code[1] | code[2] << 8 | code[3] << 16 | static_cast<uint32_t>(code[4]) << 24;
        if (is_code_address(op->opcode)) {
            char hex[16];
            snprintf(hex, sizeof hex, "0x%08x", v);
            operand = hex;
            out->has_target = true;
            out->target = v;
        } else {
            operand = std::to_string(static_cast<int32_t>(v));
        }
    }
    out->text = insn_text(op->name, operand);
    return true;
}
