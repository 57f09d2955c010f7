// zpxrun.h - the runner's modules and the machine record they share.
//
// zpx.cpp loads a ZPX file into a Machine (memory image, code, heap and stack
// bounds); one executor per target runs it (vm.cpp for OMU-VM32 bytecode);
// os.cpp emulates the OMU-OS system calls for every target. main.cpp reads
// the command line and turns the outcome into an exit status.
#pragma once

#include <cstdint>
#include <string>

// Exit statuses of the runner itself; any other status is the program's.
constexpr int STATUS_USAGE = 2;
constexpr int STATUS_FAULT = 125;
constexpr int STATUS_BAD_FILE = 126;

constexpr uint32_t ZPX_HEADER_SIZE = 40;
constexpr uint32_t ZPX_DATA_BASE = 4096;

enum { ZPX_VM = 0, ZPX_X64 = 1, ZPX_RV32 = 2, ZPX_KQ32 = 3 };

struct Machine {
    int target;
    uint8_t *mem;          // mem_size bytes; VM address a is mem[a]; below 4096 is never valid
    uint32_t mem_size;
    uint32_t code_base;    // load address of the code
    uint32_t code_len;
    uint8_t *code;         // a private copy of the code, padded, that the executor runs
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

// zpx.cpp: false, with the reason in *why, for a file that cannot be run.
bool zpx_load(const char *path, const LoadOptions &opt, Machine *m, std::string *why);

// vm.cpp: runs OMU-VM32 bytecode from m->entry until exit or a fault;
// max_steps 0 means no limit.
void vm_run(Machine *m, uint64_t max_steps);

// os.cpp: the OMU-OS system calls.
// dir: the only directory the file calls may use (null: none). False if it cannot be opened.
bool os_init(const char *dir);
// words[0] is the call number, the rest its arguments; nwords is at least 1.
int32_t os_syscall(Machine *m, const int32_t *words, int nwords);
// Writes out the console output that is still buffered; returns 0, or the
// errno of a write to standard output that failed at any time.
int os_flush();
