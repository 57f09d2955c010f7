// rv32: the RISC-V RV32IM executor, the unicorn engine with the RV32 facts:
// ecall with the call number in a7, the arguments in a0..a3 and the result in
// a0, and the names of the CPU's exceptions. Division by zero does not trap
// on this CPU: it gives -1 (the remainder, the dividend), as RV32IM defines.
#include "unicorn.h"

// unicorn reports an exception by its RISC-V cause number. (unicorn 2.0
// reports ebreak, which the start stub ends with after exit, as an invalid
// instruction.)
static std::string rv32_exception(uc_engine *, uint32_t intno, uint64_t) {
    switch (intno) {
    case 0:
        return "misaligned jump";
    case 2:
        return "invalid instruction";
    case 3:
        return "breakpoint";
    case 4:
    case 6:
        return "misaligned memory access";
    default:
        return "exception " + std::to_string(intno);
    }
}

// unicorn 2.0 reports ecall as cause 8 with pc already past it.
constexpr uint32_t ECALL_FROM_USER = 8;

static const UcCpu RV32_CPU = {
    TARGET_RV32,
    UC_ARCH_RISCV,
    UC_MODE_RISCV32,
    UC_RISCV_REG_PC,
    UC_RISCV_REG_SP,
    UC_RISCV_REG_A7,
    {UC_RISCV_REG_A0, UC_RISCV_REG_A1, UC_RISCV_REG_A2, UC_RISCV_REG_A3},
    UC_RISCV_REG_A0,
    -1,
    ECALL_FROM_USER,
    0,
    rv32_exception,
};

void rv32_run(Machine *m, uint64_t max_steps) { unicorn_run(m, max_steps, RV32_CPU); }
