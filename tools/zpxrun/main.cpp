// zpxrun: runs a ZPX program on this machine.
//
// Reads the command line, loads the file, hands the machine to the executor
// of its target and turns the outcome into the exit status: the program's
// own exit code, or one of the runner's statuses for a fault, a file that
// cannot be loaded and a bad command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zpxrun.h"

static const char usage_text[] =
    "usage: zpxrun [options] file.zpx\n"
    "Runs an OMU-OS program (ZPX file: OMU-VM32 bytecode, or x86-64 code on the\n"
    "unicorn CPU emulator) on this machine.\n"
    "  --dir DIR        the directory the program's file calls may use; they can\n"
    "                   never reach outside it (without it they fail with ENOENT)\n"
    "  --mem SIZE       memory of the program (default 16M; suffix K or M)\n"
    "  --stack SIZE     stack at the top of that memory (default 4M)\n"
    "  --max-steps N    stop with a fault after N instructions (of the VM or the CPU)\n"
    "  --stats          print the instruction count and speed on standard error\n"
    "  -h, --help       print this text\n"
    "Exit status: the program's exit code (0-255); 125 after a fault or when\n"
    "standard output cannot be written, 126 when the file cannot be loaded,\n"
    "2 for a bad command line.\n";

constexpr uint64_t MIN_MEM = 64 << 10;
constexpr uint64_t MAX_MEM = 1 << 30;  // keeps every address positive as a 32-bit int

[[noreturn]] static void usage(int status) {
    fputs(usage_text, status ? stderr : stdout);
    exit(status);
}

[[noreturn]] static void bad_option(const char *fmt, const char *arg) {
    fprintf(stderr, "zpxrun: ");
    fprintf(stderr, fmt, arg);
    fputc('\n', stderr);
    usage(STATUS_USAGE);
}

// A decimal number, optionally followed by K or M; false if malformed.
static bool parse_size(const char *text, uint64_t *out) {
    char *end;
    if (*text < '0' || *text > '9')
        return false;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    int shift = 0;
    if (*end == 'K' || *end == 'k')
        shift = 10, end++;
    else if (*end == 'M' || *end == 'm')
        shift = 20, end++;
    if (*end || errno || v > (UINT64_MAX >> 20))
        return false;
    *out = v << shift;
    return true;
}

int main(int argc, char **argv) {
    const char *path = nullptr, *dir = nullptr;
    uint64_t mem = 16 << 20, stack = 4 << 20, max_steps = 0;
    bool stats = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        bool has_value = i + 1 < argc;
        if (!strcmp(arg, "-h") || !strcmp(arg, "--help"))
            usage(0);
        else if (!strcmp(arg, "--stats"))
            stats = true;
        else if (!strcmp(arg, "--dir") && has_value)
            dir = argv[++i];
        else if (!strcmp(arg, "--mem") && has_value) {
            if (!parse_size(argv[++i], &mem) || mem < MIN_MEM || mem > MAX_MEM)
                bad_option("bad memory size '%s' (64K to 1024M)", argv[i]);
        } else if (!strcmp(arg, "--stack") && has_value) {
            if (!parse_size(argv[++i], &stack) || stack < 4096 || stack > MAX_MEM)
                bad_option("bad stack size '%s'", argv[i]);
        } else if (!strcmp(arg, "--max-steps") && has_value) {
            if (!parse_size(argv[++i], &max_steps) || max_steps == 0)
                bad_option("bad step count '%s'", argv[i]);
        } else if (arg[0] == '-' && arg[1])
            bad_option("unknown option '%s'", arg);
        else if (path)
            bad_option("more than one file: '%s'", arg);
        else
            path = arg;
    }
    if (!path)
        usage(STATUS_USAGE);
    if (stack > mem)
        bad_option("the stack does not fit in the memory%s", "");

    if (!os_init(dir)) {
        fprintf(stderr, "zpxrun: cannot open directory '%s': %s\n", dir, strerror(errno));
        return STATUS_USAGE;
    }
    Machine m{};
    std::string why;
    LoadOptions opt{static_cast<uint32_t>(mem), static_cast<uint32_t>(stack)};
    bool loaded = zpx_load(path, opt, &m, &why);
    const Executor *executor = loaded ? find_executor(m.target, &why) : nullptr;
    if (!executor) {
        fprintf(stderr, "zpxrun: %s: %s\n", path, why.c_str());
        zpx_unload(&m);
        return STATUS_BAD_FILE;
    }

    auto t0 = std::chrono::steady_clock::now();
    executor->run(&m, max_steps);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int out_error = os_flush();
    zpx_unload(&m);
    if (stats)
        fprintf(stderr, "zpxrun: %llu instructions in %.3f s (%.0f per second)\n",
                static_cast<unsigned long long>(m.steps), seconds, seconds > 0 ? m.steps / seconds : 0.0);
    if (m.faulted) {
        fprintf(stderr, "zpxrun: fault: %s at 0x%08x\n", m.fault.c_str(), m.fault_pc);
        return STATUS_FAULT;
    }
    if (out_error) {
        fprintf(stderr, "zpxrun: cannot write standard output: %s\n", strerror(out_error));
        return STATUS_FAULT;
    }
    return m.exit_code;
}
