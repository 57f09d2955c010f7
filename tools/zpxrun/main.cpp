// zpxrun: runs a ZPX program on this machine.
//
// Reads the command line, loads the file (or compiles the C sources given
// instead with vozaz), hands the machine to the executor of its target and
// turns the outcome into the exit status: the program's own exit code, or
// one of the runner's statuses for a fault, a file that cannot be loaded and
// a bad command line. A fault names the function it happened in when a
// symbol map of the program is at hand (FILE.zpx.map beside the file).
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zpxfile.h"
#include "zpxrun.h"

static const char usage_text[] =
    "usage: zpxrun [options] file.zpx\n"
    "       zpxrun [options] file.c [more.c ...]\n"
    "Runs an OMU-OS program (ZPX file; OMU-VM32 bytecode, KQ-32 code, or x86-64\n"
    "and RV32 code on the unicorn CPU emulator) on this machine. C sources are\n"
    "compiled first with vozaz (the one beside zpxrun, else the one on PATH).\n"
    "  -t TARGET        the target to compile C sources for (vozaz -t; default vm)\n"
    "  --dir DIR        the directory the program's file calls may use; they can\n"
    "                   never reach outside it (without it they fail with ENOENT)\n"
    "  --mem SIZE       memory of the program (default 16M; suffix K, M or G)\n"
    "  --stack SIZE     stack at the top of that memory (default 4M)\n"
    "  --max-steps N    stop with a fault after N instructions (of the VM or the CPU)\n"
    "  --stats          print the instruction count and speed on standard error\n"
    "  -h, --help       print this text\n"
    "A long option's value may also follow an '=': --mem=64M.\n"
    "Exit status: the program's exit code (0-255); 125 after a fault or when\n"
    "standard output cannot be written, 126 when the file cannot be loaded or\n"
    "the sources do not compile, 2 for a bad command line.\n";

constexpr uint64_t MIN_MEM = 64 << 10;
constexpr uint64_t MIN_STACK = 4 << 10;
constexpr uint64_t MAX_MEM = 1 << 30;  // keeps every address positive as a 32-bit int

[[noreturn]] static void usage(int status) {
    fputs(usage_text, status ? stderr : stdout);
    exit(status);
}

// A command-line mistake is one line, naming what was wrong.
[[noreturn]] static void bad_command_line(const std::string &text) {
    fprintf(stderr, "zpxrun: %s\n", text.c_str());
    exit(STATUS_USAGE);
}

[[noreturn]] static void bad_value(const char *option, const char *value, const char *wanted) {
    bad_command_line(std::string("bad value for ") + option + ": '" + value + "' (" + wanted + ")");
}

// A decimal count with no suffix; false if malformed.
static bool parse_count(const char *text, uint64_t *out) {
    if (*text < '0' || *text > '9')
        return false;
    char *end;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (*end || errno)
        return false;
    *out = v;
    return true;
}

// A decimal number, optionally followed by K, M or G; false if malformed.
static bool parse_size(const char *text, uint64_t *out) {
    std::string digits = text;
    int shift = 0;
    if (!digits.empty()) {
        const char *suffixes = "KMG";
        if (const char *s = strchr(suffixes, toupper(static_cast<unsigned char>(digits.back())))) {
            shift = 10 * static_cast<int>(s - suffixes + 1);
            digits.pop_back();
        }
    }
    uint64_t v;
    if (!parse_count(digits.c_str(), &v) || v > (UINT64_MAX >> 30))
        return false;
    *out = v << shift;
    return true;
}

struct Options {
    std::vector<const char *> files;
    const char *dir = nullptr;
    const char *target = nullptr;
    uint64_t mem = 16 << 20, stack = 4 << 20, max_steps = 0;
    bool stats = false;
};

static bool ends_with(const char *s, const char *suffix) {
    size_t n = strlen(s), k = strlen(suffix);
    return n >= k && strcmp(s + n - k, suffix) == 0;
}

// The options that take a value, each also as --name=value.
static void set_option(Options *o, const char *name, const char *value) {
    if (!strcmp(name, "-t")) {
        o->target = value;
    } else if (!strcmp(name, "--dir")) {
        o->dir = value;
    } else if (!strcmp(name, "--mem")) {
        if (!parse_size(value, &o->mem) || o->mem < MIN_MEM || o->mem > MAX_MEM)
            bad_value(name, value, "a size from 64K to 1G");
    } else if (!strcmp(name, "--stack")) {
        if (!parse_size(value, &o->stack) || o->stack < MIN_STACK || o->stack > MAX_MEM)
            bad_value(name, value, "a size from 4K to 1G");
    } else if (!strcmp(name, "--max-steps")) {
        if (!parse_count(value, &o->max_steps) || o->max_steps == 0)
            bad_value(name, value, "a count of instructions, 1 or more");
    }
}

static bool takes_value(const std::string &name) {
    return name == "-t" || name == "--dir" || name == "--mem" || name == "--stack" || name == "--max-steps";
}

static Options read_arguments(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-' || !arg[1]) {
            o.files.push_back(arg);
            continue;
        }
        const char *eq = strncmp(arg, "--", 2) == 0 ? strchr(arg, '=') : nullptr;
        std::string name = eq ? std::string(arg, eq - arg) : arg;
        if (name == "-h" || name == "--help" || name == "--stats") {
            if (eq)
                bad_command_line(name + " takes no value");
            if (name == "--stats")
                o.stats = true;
            else
                usage(0);
        } else if (takes_value(name)) {
            if (!eq && i + 1 >= argc)
                bad_command_line(name + " needs a value");
            set_option(&o, name.c_str(), eq ? eq + 1 : argv[++i]);
        } else {
            bad_command_line("unknown option '" + std::string(arg) + "'");
        }
    }
    if (o.files.empty())
        usage(STATUS_USAGE);
    bool sources = ends_with(o.files[0], ".c");
    for (size_t i = 1; i < o.files.size(); i++) {
        if (!sources)
            bad_command_line(std::string("more than one file: '") + o.files[i] + "'");
        if (!ends_with(o.files[i], ".c"))
            bad_command_line(std::string("not a C source: '") + o.files[i] + "' (only C sources may follow one)");
    }
    if (!sources && o.target)
        bad_command_line(std::string("-t is for C sources: ") + o.files[0] + " names its target itself");
    if (o.stack > o.mem)
        bad_command_line("the stack does not fit in the memory");
    return o;
}

// " in main+0x1c" when the map names the function at pc; "" otherwise.
static std::string where_in(const SymbolMap &map, uint32_t pc) {
    std::string name = map_describe(map, pc);
    return name.empty() ? "" : " in " + name;
}

// The map beside a ZPX file, read only when a fault needs it. A missing map
// is normal; why one that is there cannot be used goes to *note.
static SymbolMap map_beside(const char *path, const Machine &m, std::string *note) {
    SymbolMap map;
    std::string map_path = map_path_of(path);
    if (access(map_path.c_str(), F_OK) != 0)
        return map;
    if (!map_read(map_path, &map, note))
        return SymbolMap{};
    if (!map_matches(map, m.target, m.code_base, m.code_len)) {
        *note = map_path + " was written for another build of " + path + "; not used";
        return SymbolMap{};
    }
    return map;
}

int main(int argc, char **argv) {
    Options o = read_arguments(argc, argv);
    const char *path = o.files[0];
    bool from_sources = ends_with(path, ".c");

    if (!os_init(o.dir)) {
        fprintf(stderr, "zpxrun: cannot open directory '%s': %s\n", o.dir, strerror(errno));
        return STATUS_USAGE;
    }
    Machine m{};
    std::string why;
    LoadOptions opt{static_cast<uint32_t>(o.mem), static_cast<uint32_t>(o.stack)};
    SymbolMap map;
    bool loaded;
    if (from_sources) {
        std::string bytes;
        loaded = compile_sources(o.files, o.target, &bytes, &map, &why) &&
                 zpx_load_bytes(std::move(bytes), opt, &m, &why);
        if (!loaded && why.empty())
            return STATUS_BAD_FILE;  // vozaz has reported the errors
    } else {
        loaded = zpx_load(path, opt, &m, &why);
    }
    const Executor *executor = loaded ? find_executor(m.target, &why) : nullptr;
    if (!executor) {
        fprintf(stderr, "zpxrun: %s: %s\n", path, why.c_str());
        zpx_unload(&m);
        return STATUS_BAD_FILE;
    }

    auto t0 = std::chrono::steady_clock::now();
    executor->run(&m, o.max_steps);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int out_error = os_flush();
    zpx_unload(&m);
    if (o.stats)
        fprintf(stderr, "zpxrun: %llu instructions in %.3f s (%.0f per second)\n",
                static_cast<unsigned long long>(m.steps), seconds, seconds > 0 ? m.steps / seconds : 0.0);
    if (m.faulted) {
        std::string note;
        if (!from_sources)
            map = map_beside(path, m, &note);
        fprintf(stderr, "zpxrun: fault: %s at 0x%08x%s\n", m.fault.c_str(), m.fault_pc,
                where_in(map, m.fault_pc).c_str());
        if (!note.empty())
            fprintf(stderr, "zpxrun: %s\n", note.c_str());
        return STATUS_FAULT;
    }
    if (out_error) {
        fprintf(stderr, "zpxrun: cannot write standard output: %s\n", strerror(out_error));
        return STATUS_FAULT;
    }
    return m.exit_code;
}
