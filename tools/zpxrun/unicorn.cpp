// unicorn: the executor of the native targets, on the unicorn CPU emulator.
//
// The Machine's memory is mapped into the emulator as it is, so the OS layer
// reads and writes the program's memory directly, as it does for the VM:
// everything from DATA_BASE to the top of memory, with two differences that
// turn a runaway program's damage into a fault. The pages that hold nothing
// but code cannot be written. And up to 64 KiB below the stack stay unmapped
// as a guard that a stack overflow runs into (the VM checks every push; an
// emulated CPU cannot be asked to): the guard takes nothing from the heap,
// whose pages are mapped as the heap grows into it.
//
// A code hook sees every instruction before it runs. That is what counts
// instructions (for --max-steps and --stats), keeps execution inside the
// code as the VM does, and tells which instruction faulted: without it the
// emulator reports only the start of the block that was running. It adds a
// fifth to a quarter to the run time.
//
// Every run ends in one of three ways, as on the VM: the exit system call,
// a fault named with the address of its instruction, or the step limit.
#include "unicorn.h"

#include <algorithm>
#include <climits>
#include <cstdio>

constexpr uint64_t PAGE = 4096;
constexpr uint64_t GUARD = 16 * PAGE;

static uint64_t page_down(uint64_t a) { return a & ~(PAGE - 1); }
static uint64_t page_up(uint64_t a) { return page_down(a + PAGE - 1); }

namespace {

struct UcRun {
    Machine *m;
    const UcCpu *cpu;
    uc_engine *uc;
    uint64_t budget;   // instructions the run may execute
    uint64_t pause_at;  // the step count at which to look at budget and os_stopping()
    uint64_t steps;    // instructions executed
    uint64_t pc;       // the instruction running now
    uint64_t next_pc;  // where it falls through to
    uint64_t guard_from;  // the unmapped guard below the stack: empty once the heap has it all
    uint64_t guard_to;
    uc_mem_type bad_type;  // the access the emulator refused
    uint64_t bad_addr;
};

}  // namespace

// For the sanitizer build: unicorn 2.0 allocates a bitmap for a page of code
// that the program writes near, and never frees it. The leak is the
// library's, so LeakSanitizer is told to pass over it.
extern "C" const char *__lsan_default_suppressions() { return "leak:libunicorn.so\n"; }

// Ends the run with a fault at pc; the first fault is the one reported.
static void fault(UcRun *r, const std::string &what, uint64_t pc) {
    if (!r->m->faulted) {
        r->m->faulted = true;
        r->m->fault = what;
        r->m->fault_pc = static_cast<uint32_t>(pc);
    }
    uc_emu_stop(r->uc);
}

static int word_size(const UcRun *r) { return TARGET_FACTS[r->cpu->target].word_size; }

static uint64_t read_reg(UcRun *r, int id) {
    uint64_t v = 0;  // a 32-bit register fills the low half
    uc_reg_read(r->uc, id, &v);
    return v;
}

// A register as one of the OS layer's 32-bit words. On a 64-bit CPU a value
// outside the 32-bit range (a wild pointer, a huge length) would alias a
// valid one if cut to 32 bits; it arrives as INT32_MIN instead, which no
// address, length or descriptor accepts.
static int32_t os_word(const UcRun *r, uint64_t v) {
    if (word_size(r) == 4)
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    int64_t s = static_cast<int64_t>(v);
    return s == static_cast<int32_t>(s) ? static_cast<int32_t>(s) : INT32_MIN;
}

static bool map(UcRun *r, uint64_t from, uint64_t to, uint32_t perms = UC_PROT_ALL) {
    return to <= from || uc_mem_map_ptr(r->uc, from, to - from, perms, r->m->mem + from) == UC_ERR_OK;
}

// Memory as the VM has it, but for the pages of nothing but code, which are
// read-only, and the guard. The loader's memory is whole pages, so the last
// page maps whole.
static bool map_memory(UcRun *r) {
    Machine *m = r->m;
    uint64_t code_from = page_up(m->code_base), code_to = page_down(m->code_base + m->code_len);
    if (code_to < code_from)
        code_from = code_to = page_down(m->code_base);
    uint64_t stack_from = page_down(m->stack_limit);
    r->guard_to = std::max(stack_from, page_up(m->heap_start));
    r->guard_from = std::max(r->guard_to - std::min(r->guard_to, GUARD), page_up(m->heap_start));
    return map(r, DATA_BASE, code_from) && map(r, code_from, code_to, UC_PROT_READ | UC_PROT_EXEC) &&
           map(r, code_to, r->guard_from) && map(r, r->guard_to, page_up(m->mem_size));
}

// The heap has grown into the guard: its pages are heap now.
static void shrink_guard(UcRun *r) {
    uint64_t heap_end = std::min(page_up(r->m->brk), r->guard_to);
    if (heap_end > r->guard_from && map(r, r->guard_from, heap_end))
        r->guard_from = heap_end;
}

static void on_instruction(uc_engine *, uint64_t addr, uint32_t size, void *data) {
    auto *r = static_cast<UcRun *>(data);
    if (addr - r->m->code_base >= r->m->code_len) [[unlikely]] {
        if (addr == r->next_pc)
            fault(r, "ran past the end of the code", addr);
        else
            fault(r, jump_fault(addr), r->pc);
        return;
    }
    // A system call's charge can carry the count past pause_at, even past the budget.
    if (r->steps >= r->pause_at) [[unlikely]] {
        if (os_stopping()) {
            fault(r, os_stop_fault(), addr);
            return;
        }
        if (r->steps >= r->budget) {
            r->steps = r->budget;
            fault(r, step_limit_fault(r->budget), addr);
            return;
        }
        r->pause_at = std::min(r->budget, r->steps + STEP_SLICE);
    }
    r->steps++;
    r->pc = addr;
    r->next_pc = addr + size;
}

static void system_call(UcRun *r) {
    const UcCpu &cpu = *r->cpu;
    int32_t words[5];
    words[0] = os_word(r, read_reg(r, cpu.number_reg));
    for (int i = 0; i < 4; i++)
        words[i + 1] = os_word(r, read_reg(r, cpu.arg_regs[i]));
    int64_t result = os_syscall(r->m, words, 5);
    r->steps += r->m->charge;
    r->m->charge = 0;
    if (r->m->faulted)
        r->m->fault_pc = static_cast<uint32_t>(r->pc);
    if (r->m->exited || r->m->faulted) {
        uc_emu_stop(r->uc);
        return;
    }
    uc_reg_write(r->uc, cpu.result_reg, &result);
    shrink_guard(r);
}

static void on_syscall_instruction(uc_engine *, void *data) { system_call(static_cast<UcRun *>(data)); }

static void on_interrupt(uc_engine *, uint32_t intno, void *data) {
    auto *r = static_cast<UcRun *>(data);
    const UcCpu &cpu = *r->cpu;
    if (cpu.trap_insn < 0 && intno == cpu.trap_intno) {
        if (cpu.trap_size) {
            uint64_t after = read_reg(r, cpu.pc_reg) + cpu.trap_size;
            uc_reg_write(r->uc, cpu.pc_reg, &after);
        }
        system_call(r);
        return;
    }
    fault(r, cpu.describe_exception(r->uc, intno, r->pc), r->pc);
}

static bool on_bad_access(uc_engine *, uc_mem_type type, uint64_t addr, int, int64_t, void *data) {
    auto *r = static_cast<UcRun *>(data);
    r->bad_type = type;
    r->bad_addr = addr;
    return false;
}

// The access the emulator refused, named as the VM would: the stack pointer
// tells a stack that overflowed (it left the stack, or is about to push past
// its limit) or ran dry (a pop at the top of memory) from any other bad
// address. The pages of nothing but code are the one place where a valid
// address still refuses a write.
static void memory_fault(UcRun *r) {
    Machine *m = r->m;
    uint64_t addr = r->bad_addr, sp = read_reg(r, r->cpu->sp_reg);
    int word = word_size(r);
    bool left_stack = sp < m->stack_limit || sp > m->mem_size;
    if (r->bad_type == UC_MEM_FETCH_UNMAPPED || r->bad_type == UC_MEM_FETCH_PROT)
        fault(r, jump_fault(addr), r->pc);
    else if (left_stack || (addr < m->stack_limit && addr + word >= sp))
        fault(r, STACK_OVERFLOW_FAULT, r->pc);
    else if (addr - sp < uint64_t(word) && sp + word > m->mem_size)
        fault(r, STACK_UNDERFLOW_FAULT, r->pc);
    else if (r->bad_type == UC_MEM_WRITE_PROT)
        fault(r, "write into the code (" + address_text(addr) + ")", r->pc);
    else
        fault(r, memory_fault(addr), r->pc);
}

// Why the emulator stopped, when no hook has said so already.
static void stopped(UcRun *r, uc_err err) {
    switch (err) {
    case UC_ERR_OK:  // the CPU halted of itself
        fault(r, "halt instruction", r->pc);
        break;
    case UC_ERR_READ_UNMAPPED: case UC_ERR_WRITE_UNMAPPED: case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_READ_PROT: case UC_ERR_WRITE_PROT: case UC_ERR_FETCH_PROT:
        memory_fault(r);
        break;
    case UC_ERR_INSN_INVALID:
        fault(r, "invalid instruction", read_reg(r, r->cpu->pc_reg));
        break;
    default:
        fault(r, uc_strerror(err), r->pc);
        break;
    }
}

static bool add_hooks(UcRun *r) {
    uc_hook h;
    const UcCpu &cpu = *r->cpu;
    bool ok = uc_hook_add(r->uc, &h, UC_HOOK_CODE, reinterpret_cast<void *>(on_instruction), r, 1, 0) == UC_ERR_OK &&
              uc_hook_add(r->uc, &h, UC_HOOK_INTR, reinterpret_cast<void *>(on_interrupt), r, 1, 0) == UC_ERR_OK &&
              uc_hook_add(r->uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(on_bad_access), r, 1, 0) ==
                  UC_ERR_OK;
    if (ok && cpu.trap_insn >= 0)
        ok = uc_hook_add(r->uc, &h, UC_HOOK_INSN, reinterpret_cast<void *>(on_syscall_instruction), r, 1, 0,
                         cpu.trap_insn) == UC_ERR_OK;
    return ok;
}

void unicorn_run(Machine *m, uint64_t max_steps, const UcCpu &cpu) {
    UcRun r{};
    r.m = m;
    r.cpu = &cpu;
    r.budget = max_steps ? max_steps : UINT64_MAX;
    r.pause_at = std::min(r.budget, STEP_SLICE);
    r.pc = r.next_pc = m->entry;
    uc_err err = uc_open(cpu.arch, cpu.mode, &r.uc);
    if (err != UC_ERR_OK) {
        m->faulted = true;
        m->fault = std::string("cannot start the emulator: ") + uc_strerror(err);
        m->fault_pc = m->entry;
        return;
    }
    uint64_t sp = m->mem_size;
    if (!map_memory(&r) || !add_hooks(&r) || uc_reg_write(r.uc, cpu.sp_reg, &sp) != UC_ERR_OK) {
        fault(&r, "cannot set up the emulator", m->entry);
    } else {
        // The end address is one no program reaches: runs end by exit or fault.
        err = uc_emu_start(r.uc, m->entry, UINT64_MAX, 0, 0);
        if (!m->exited && !m->faulted)
            stopped(&r, err);
    }
    m->steps = std::min(r.steps, r.budget);  // an exit's charge may pass it
    uc_close(r.uc);
}
