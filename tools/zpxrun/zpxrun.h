// zpxrun.h - the runner's modules and the machine record they share.
//
//   zpx.cpp   the loader: checks a ZPX file and places its data, zero-filled
//             part and code in the memory of a Machine, whatever its target
//   exec.cpp  the executors by target number; a target without one is refused
//   vm.cpp    the OMU-VM32 executor (one file per executor)
//   x64.cpp   the x86-64 executor: a description of the CPU for unicorn.cpp,
//             the engine that runs native code on the unicorn emulator
//   os.cpp    the OMU-OS system calls, emulated for every executor
//   main.cpp  the command line, and the outcome turned into an exit status
//
// The format's facts (header layout, target numbers and names, VM opcodes,
// system-call numbers) come from zpx.h, shared with the compiler.
#pragma once

#include <cstdint>
#include <string>

#include "zpx.h"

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
    uint64_t steps;     // instructions executed
};

struct LoadOptions {
    uint32_t mem_size;
    uint32_t stack_size;
};

// zpx.cpp: false, with the reason in *why, for a file that cannot be loaded.
bool zpx_load(const char *path, const LoadOptions &opt, Machine *m, std::string *why);
// Releases the memory zpx_load gave the machine, if it got any.
void zpx_unload(Machine *m);

// An executor runs a loaded program from m->entry until it exits or faults;
// max_steps 0 means no limit.
struct Executor {
    void (*run)(Machine *m, uint64_t max_steps);
};

// exec.cpp: the executor of a target, or null with the reason in *why.
const Executor *find_executor(int target, std::string *why);

// vm.cpp: the OMU-VM32 executor.
void vm_run(Machine *m, uint64_t max_steps);
// x64.cpp: the x86-64 executor.
void x64_run(Machine *m, uint64_t max_steps);

// os.cpp: the OMU-OS system calls.
// dir: the only directory the file calls may use (null: none). False if it cannot be opened.
bool os_init(const char *dir);
// words[0] is the call number, the rest its arguments; nwords is at least 1.
int32_t os_syscall(Machine *m, const int32_t *words, int nwords);
// Writes out the console output that is still buffered; returns 0, or the
// errno of a write to standard output that failed at any time.
int os_flush();
