// x64: the x86-64 executor, the unicorn engine with the x86-64 facts: the
// syscall instruction with the call number in rax, the arguments in rdi, rsi,
// rdx and r10 and the result in rax, and the names of the CPU's exceptions.
#include "unicorn.h"

// The registers by their encoding number, as a ModRM byte names them.
static constexpr int GPR[16] = {
    UC_X86_REG_RAX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RBX, UC_X86_REG_RSP, UC_X86_REG_RBP,
    UC_X86_REG_RSI, UC_X86_REG_RDI, UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
    UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15,
};

// The CPU raises one exception for a divisor of 0 and for a quotient that
// does not fit (INT64_MIN / -1). For a division by a register, the form the
// compiler writes (idiv rcx), the divisor tells which.
static std::string division_fault(uc_engine *uc, uint64_t pc) {
    uint8_t b[3] = {};
    if (uc_mem_read(uc, pc, b, sizeof b) != UC_ERR_OK)
        return "division by zero or overflow";
    int rex = (b[0] & 0xF0) == 0x40 ? b[0] : 0;
    const uint8_t *op = rex ? b + 1 : b;
    int modrm = op[1], kind = (modrm >> 3) & 7;
    if (op[0] != 0xF7 || modrm >> 6 != 3 || (kind != 6 && kind != 7))
        return "division by zero or overflow";
    uint64_t divisor = 0;
    uc_reg_read(uc, GPR[(modrm & 7) | (rex & 1) << 3], &divisor);
    if (!(rex & 8))
        divisor = static_cast<uint32_t>(divisor);  // 32-bit division
    return divisor == 0 ? DIVISION_FAULT : "division overflow";
}

static std::string x64_exception(uc_engine *uc, uint32_t intno, uint64_t pc) {
    switch (intno) {
    case 0:
        return division_fault(uc, pc);
    case 3:
        return "breakpoint";
    case 6:
        return "invalid instruction";
    case 13:
        return "general protection fault";
    default:
        return "interrupt " + std::to_string(intno);
    }
}

static const UcCpu X64_CPU = {
    TARGET_X64,
    UC_ARCH_X86,
    UC_MODE_64,
    UC_X86_REG_RIP,
    UC_X86_REG_RSP,
    UC_X86_REG_RAX,
    {UC_X86_REG_RDI, UC_X86_REG_RSI, UC_X86_REG_RDX, UC_X86_REG_R10},
    UC_X86_REG_RAX,
    UC_X86_INS_SYSCALL,
    0,
    0,
    x64_exception,
};

void x64_run(Machine *m, uint64_t max_steps) { unicorn_run(m, max_steps, X64_CPU); }
