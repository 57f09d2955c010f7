// zpxrun.h - the runner's modules and the machine record they share.
//
//   zpx.cpp   the loader: places the data, zero-filled part and code of a
//             ZPX file (checked by zpxfile) in the memory of a Machine
//   compile.cpp  runs vozaz on C sources given instead of a ZPX file
//   exec.cpp  the executors by target number; a target without one is refused
//   vm.cpp    the OMU-VM32 executor (one file per executor)
//   x64.cpp   the x86-64 executor: a description of the CPU for unicorn.cpp,
//             the engine that runs native code on the unicorn emulator
//   kq32.cpp  the KQ-32 simulator
//   os.cpp    the OMU-OS system calls, emulated for every executor
//   main.cpp  the command line, and the outcome turned into an exit status
//
// The format's facts (header layout, target numbers and names, VM opcodes,
// system-call numbers) come from zpx.h, shared with the compiler.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zpx.h"

struct SymbolMap;

// Exit statuses of the runner itself; any other status is the program's.
constexpr int STATUS_USAGE = 2;
constexpr int STATUS_FAULT = 125;
constexpr int STATUS_BAD_FILE = 126;

// A loaded program, the same for every target: what differs between targets
// (registers, a decoded or padded copy of the code) belongs to the executor.
struct Machine {
    int target;            // the header's target number, not yet checked against the executors
    uint8_t *mem;          // mem_size bytes (in whole pages); address a is mem[a]; below DATA_BASE is never valid
    uint32_t mem_size;
    uint32_t code_base;    // load address of the code
    uint32_t code_len;
    uint32_t entry;
    uint32_t heap_start;   // first byte after the code, 16-aligned
    uint32_t brk;          // current end of the heap
    uint32_t stack_limit;  // lowest address the stack may reach; the heap stays below it

    // Set by the system-call layer or the executor when the run ends.
    bool exited;
    int exit_code;
    bool faulted;
    std::string fault;  // what went wrong, e.g. "division by zero"
    uint32_t fault_pc;
    uint64_t steps;     // instructions executed, plus the charges below
    uint64_t charge;    // steps a system call owes beyond its instruction's one (see BYTES_PER_STEP)
};

struct LoadOptions {
    uint32_t mem_size;
    uint32_t stack_size;
};

// zpx.cpp: false, with the reason in *why, for a file that cannot be loaded.
bool zpx_load(const char *path, const LoadOptions &opt, Machine *m, std::string *why);
// The same for the bytes of a file already in memory.
bool zpx_load_bytes(std::string bytes, const LoadOptions &opt, Machine *m, std::string *why);
// Releases the memory zpx_load gave the machine, if it got any.
void zpx_unload(Machine *m);

// Words of the program's memory, little-endian like the host.
inline int32_t ld32(const uint8_t *p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline void st32(uint8_t *p, int32_t v) { memcpy(p, &v, 4); }

// A number as a fault message shows it, e.g. hex("0x%08x", address).
inline std::string hex(const char *fmt, uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, fmt, v);
    return text;
}

// The faults that more than one executor reports, as the fault line names them.
inline std::string unknown_opcode_fault(unsigned opcode) { return "unknown opcode " + hex("0x%02x", opcode); }
// An address as a fault shows it: 8 hex digits, more for one past 32 bits
// (a wild pointer on a 64-bit CPU).
inline std::string address_text(uint64_t address) {
    char text[24];
    snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(address));
    return text;
}
inline std::string memory_fault(uint64_t address) {
    return "memory access out of range (" + address_text(address) + ")";
}
inline std::string jump_fault(uint64_t address) { return "jump outside the code (" + address_text(address) + ")"; }
inline std::string step_limit_fault(uint64_t max_steps) {
    return "step limit of " + std::to_string(max_steps) + " steps reached";
}
constexpr char DIVISION_FAULT[] = "division by zero";
constexpr char STACK_OVERFLOW_FAULT[] = "stack overflow";
constexpr char STACK_UNDERFLOW_FAULT[] = "stack underflow";

// Work beyond one instruction's is charged in steps, so that a step budget
// stays a bound on the time a run takes and the slices' looks at the clock
// keep pace: a block copy and a read or write of n bytes cost n /
// BYTES_PER_STEP steps more (what a loop of word moves would take), a fresh
// look at the --dir listing one more step per entry.
constexpr uint64_t BYTES_PER_STEP = 4;

// The executors' step counters are refilled in slices of this many steps; at
// each slice's end (well under a millisecond) they ask os_stopping() whether
// the run must end, so the dispatch of an instruction stays one decrement and
// one test.
constexpr uint64_t STEP_SLICE = 1 << 16;

// The slices of a step budget, for an executor whose counter counts down and
// stops at 0 before the instruction it would run next.
struct StepSlices {
    uint64_t left;         // steps not handed out yet
    uint64_t done = 0;     // steps of the slices before the current one
    uint64_t current = 1;  // the counter value the current slice started with

    explicit StepSlices(uint64_t max_steps) : left(max_steps ? max_steps : UINT64_MAX) {}
    // The counter value of the next slice (its steps + 1); call with the
    // counter at 0, the current slice spent. Not inlined: the record then
    // stays in memory, out of the registers of the dispatch loop.
    uint64_t next() {
        done += current - 1;
        uint64_t n = left < STEP_SLICE ? left : STEP_SLICE;
        left -= n;
        current = n + 1;
        return current;
    }
    uint64_t steps(uint64_t counter) const { return done + current - counter; }
    // Adds cost steps to the ones counted; the counter keeps at least 1, so
    // that a budget spent shows at the next instruction's decrement.
    void charge(uint64_t *counter, uint64_t cost) {
        if (cost < *counter) {
            *counter -= cost;
            return;
        }
        cost -= *counter - 1;
        *counter = 1;
        uint64_t taken = cost < left ? cost : left;
        left -= taken;
        done += taken;
    }
    // At the end of a slice (the counter at 0): the counter of the next one
    // (its steps; the instruction waiting is counted in it), or 0 when the
    // budget is spent or the run must stop. Kept out of line, away from the
    // registers of the dispatch loop.
    [[gnu::noinline]] uint64_t refill();
};

// An executor runs a loaded program from m->entry until it exits or faults;
// max_steps 0 means no limit.
struct Executor {
    void (*run)(Machine *m, uint64_t max_steps);
};

// exec.cpp: the executor of a target, or null with the reason in *why.
const Executor *find_executor(int target, std::string *why);

// vm.cpp: the OMU-VM32 executor.
void vm_run(Machine *m, uint64_t max_steps);
// x64.cpp and rv32.cpp: the x86-64 and RV32IM executors, on unicorn.
void x64_run(Machine *m, uint64_t max_steps);
void rv32_run(Machine *m, uint64_t max_steps);

// kq32.cpp: the KQ-32 simulator.
void kq32_run(Machine *m, uint64_t max_steps);

// os.cpp: the OMU-OS system calls.
// dir: the only directory the file calls may use (null: none). False if it cannot be opened.
bool os_init(const char *dir);
// words[0] is the call number, the rest its arguments; nwords is at least 1.
// Sets m->exited, or m->faulted (with m->fault) when the run must end now:
// the executor then sets m->fault_pc to the calling instruction.
int32_t os_syscall(Machine *m, const int32_t *words, int nwords);
// The limits of a run; 0 for any of them means none.
struct RunLimits {
    uint64_t timeout_s;   // wall-clock seconds from os_limit
    uint64_t max_output;  // bytes written to descriptors 1 and 2 together
    uint64_t max_disk;    // bytes written to files under --dir
    uint64_t max_files;   // files created under --dir
};
// Sets the limits; the deadline starts now. Also installs the SIGTERM handler.
void os_limit(const RunLimits &limits);
// True once the run must end: the deadline has passed, SIGTERM came, or a
// limit was passed. The executors ask at the end of each step slice.
bool os_stopping();
// The fault that ends a run os_stopping() stopped, e.g. "time limit of 60 s reached".
std::string os_stop_fault();
// True when SIGTERM ended the run (the runner then ends by it, too).
bool os_terminated();
// Writes out the console output that is still buffered; returns 0, or the
// errno of a write to standard output that failed at any time.
int os_flush();

// compile.cpp: compiles C sources with vozaz (-t target when not null) into
// the bytes of a ZPX file and its symbol map. False when vozaz cannot be
// found or run (the reason in *why) or the sources do not compile (vozaz has
// said why on standard error; *why is then empty).
bool compile_sources(const std::vector<const char *> &sources, const char *target, std::string *zpx,
                     SymbolMap *map, std::string *why);
