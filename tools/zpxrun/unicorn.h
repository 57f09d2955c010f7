// unicorn.h - the executor of the native targets, on the unicorn CPU emulator.
//
// One engine runs every native target: it maps the Machine's memory into the
// emulator, starts at the entry address, hands each system call to the OS
// layer and turns every way a run can end into the Machine's outcome. What
// differs between CPUs is a UcCpu record: which unicorn architecture, which
// registers carry a system call, how the call instruction announces itself
// and how the CPU's own exceptions are named. A target is one such record
// and a one-line run function (x64.cpp).
#pragma once

#include <unicorn/unicorn.h>

#include <string>

#include "zpxrun.h"

struct UcCpu {
    int target;  // TARGET_ number: its word size is the width of the registers
    uc_arch arch;
    uc_mode mode;
    int pc_reg;
    int sp_reg;
    int number_reg;       // a system call's number
    int arg_regs[4];      // its arguments, in order
    int result_reg;       // receives its result
    // The instruction that makes a system call announces itself either as an
    // instruction unicorn reports by id (x86-64 syscall), or, with trap_insn
    // -1, as the interrupt trap_intno, after which the engine steps pc over
    // trap_size more bytes where unicorn leaves pc on the instruction. (For
    // RISC-V, unicorn 2.0 reports ecall as interrupt 8 with pc already past
    // it: trap_size 0.)
    int trap_insn;
    uint32_t trap_intno;
    int trap_size;
    // The fault for a CPU exception that ends the run, e.g. "division by
    // zero"; pc is the address of the instruction that raised it.
    std::string (*describe_exception)(uc_engine *uc, uint32_t intno, uint64_t pc);
};

// Runs m from its entry on the CPU cpu until the program exits or faults;
// max_steps 0 means no limit.
void unicorn_run(Machine *m, uint64_t max_steps, const UcCpu &cpu);
