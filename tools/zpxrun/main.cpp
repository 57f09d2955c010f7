// zpxrun: runs a ZPX program on this machine.
//
// Reads the command line, loads the file (or compiles the C sources given
// instead with vozaz), hands the machine to the executor of its target and
// turns the outcome into the exit status: the program's own exit code, or
// one of the runner's statuses for a fault, a file that cannot be loaded and
// a bad command line. A fault names the function it happened in when a
// symbol map of the program is at hand (FILE.zpx.map beside the file).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolkit.h"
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
    "  --max-steps N    stop with a fault after N steps: one per instruction (of the\n"
    "                   VM or the CPU), one more per 4 bytes a block copy, read or\n"
    "                   write moves, one per entry of a fresh look at the --dir list\n"
    "  --timeout SECONDS  stop with a fault after this wall-clock time, waits for\n"
    "                   input and sleeps included (default 60; 0 for none)\n"
    "  --max-output SIZE  stop with a fault when output to descriptors 1 and 2\n"
    "                   would pass SIZE bytes (default 64M; 0 for none)\n"
    "  --max-disk SIZE  the same for bytes written to files under --dir\n"
    "                   (default 256M; 0 for none)\n"
    "  --max-files N    the same for files created under --dir (default 1000;\n"
    "                   0 for none)\n"
    "  --stats          print the step count and speed on standard error\n"
    "  --report FILE    write the runner's verdict to FILE as JSON (status, exit\n"
    "                   code or fault and its address, steps, seconds; default none)\n"
    "  -h, --help       print this text\n"
    "A long option's value may also follow an '=': --mem=64M.\n"
    "Exit status: the program's exit code (0-255); 125 after a fault or when\n"
    "standard output cannot be written, 126 when the file cannot be loaded or\n"
    "the sources do not compile, 2 for a bad command line.\n";

constexpr uint64_t MIN_MEM = 64 << 10;
constexpr uint64_t MIN_STACK = 4 << 10;
constexpr uint64_t MAX_MEM = 1 << 30;  // keeps every address positive as a 32-bit int
constexpr uint64_t MAX_TIMEOUT = 1000000000;  // keeps the deadline far from the clock's overflow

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

struct Options {
    std::vector<const char *> files;
    const char *dir = nullptr;
    const char *target = nullptr;
    uint64_t mem = 16 << 20, stack = 4 << 20, max_steps = 0;
    // A program that never ends must not hold a service's worker forever.
    const char *report = nullptr;  // --report FILE
    RunLimits limits{.timeout_s = 60, .max_output = 64 << 20, .max_disk = 256 << 20, .max_files = 1000};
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
    } else if (!strcmp(name, "--report")) {
        o->report = value;
    } else if (!strcmp(name, "--dir")) {
        o->dir = value;
    } else if (!strcmp(name, "--mem")) {
        if (!parse_size(value, &o->mem) || o->mem < MIN_MEM || o->mem > MAX_MEM)
            bad_value(name, value, "a size from 64K to 1G");
    } else if (!strcmp(name, "--stack")) {
        if (!parse_size(value, &o->stack) || o->stack < MIN_STACK || o->stack > MAX_MEM)
            bad_value(name, value, "a size from 4K to 1G");
    } else if (!strcmp(name, "--max-steps")) {
        if (!parse_count(value, UINT64_MAX, &o->max_steps) || o->max_steps == 0)
            bad_value(name, value, "a count of steps, 1 or more");
    } else if (!strcmp(name, "--timeout")) {
        if (!parse_count(value, UINT64_MAX, &o->limits.timeout_s) || o->limits.timeout_s > MAX_TIMEOUT)
            bad_value(name, value, "whole seconds, 0 for none");
    } else if (!strcmp(name, "--max-output") || !strcmp(name, "--max-disk")) {
        uint64_t *limit = name[6] == 'o' ? &o->limits.max_output : &o->limits.max_disk;
        if (!parse_size(value, limit))
            bad_value(name, value, "a size in bytes (suffix K, M or G), 0 for none");
    } else if (!strcmp(name, "--max-files")) {
        if (!parse_count(value, UINT64_MAX, &o->limits.max_files))
            bad_value(name, value, "a count of files, 0 for none");
    }
}

static bool takes_value(const std::string &name) {
    return name == "-t" || name == "--dir" || name == "--mem" || name == "--stack" || name == "--max-steps" ||
           name == "--timeout" || name == "--max-output" || name == "--max-disk" || name == "--max-files" ||
           name == "--report";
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

// A closed standard descriptor would be taken by the next file opened, and
// the program's console output would land in it: each is held on /dev/null.
static void hold_standard_descriptors() {
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) < 0)
            exit(STATUS_USAGE);
}

// A JSON string: quotes, backslashes and control bytes escaped.
static std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The runner's own verdict, for --report: what a service reads instead of
// standard error, where a program can print a fault line of its own. The
// fields after "status" are "outcome" ("exit", "fault", "output error" or
// "not loaded") and what that outcome has.
struct Verdict {
    int status;
    std::string fields;  // ,"name":value ... after status and outcome
    const char *outcome;
};

static void write_report(const char *file, const Verdict &v) {
    if (!file)
        return;
    FILE *f = fopen(file, "w");
    bool ok = f && fprintf(f, "{\"status\":%d,\"outcome\":\"%s\"%s}\n", v.status, v.outcome, v.fields.c_str()) > 0;
    if (f && fclose(f) != 0)
        ok = false;
    if (!ok)
        fprintf(stderr, "zpxrun: cannot write the report '%s': %s\n", file, strerror(errno));
}

static std::string run_fields(const Machine &m, double seconds) {
    char text[96];
    snprintf(text, sizeof text, ",\"steps\":%llu,\"seconds\":%.3f", static_cast<unsigned long long>(m.steps),
             seconds);
    return text;
}

int main(int argc, char **argv) {
    hold_standard_descriptors();
    // A reader that went away is a failed write (status 125), not a death by signal.
    signal(SIGPIPE, SIG_IGN);
    Options o = read_arguments(argc, argv);
    const char *path = o.files[0];
    bool from_sources = ends_with(path, ".c");

    os_limit(o.limits);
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
        if (!loaded && why.empty()) {  // vozaz has reported the errors
            write_report(o.report, {STATUS_BAD_FILE, ",\"error\":\"the sources do not compile\"", "not loaded"});
            return STATUS_BAD_FILE;
        }
    } else {
        loaded = zpx_load(path, opt, &m, &why);
    }
    const Executor *executor = loaded ? find_executor(m.target, &why) : nullptr;
    if (!executor) {
        fprintf(stderr, "zpxrun: %s: %s\n", path, why.c_str());
        write_report(o.report, {STATUS_BAD_FILE, ",\"error\":" + json_string(why), "not loaded"});
        zpx_unload(&m);
        return STATUS_BAD_FILE;
    }

    auto t0 = std::chrono::steady_clock::now();
    executor->run(&m, o.max_steps);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int out_error = os_flush();
    zpx_unload(&m);
    if (o.stats)
        fprintf(stderr, "zpxrun: %llu steps in %.3f s (%.0f per second)\n",
                static_cast<unsigned long long>(m.steps), seconds, seconds > 0 ? m.steps / seconds : 0.0);
    if (m.faulted) {
        std::string note;
        if (!from_sources)
            map = map_beside(path, m, &note);
        fprintf(stderr, "zpxrun: fault: %s at 0x%08x%s\n", m.fault.c_str(), m.fault_pc,
                where_in(map, m.fault_pc).c_str());
        if (!note.empty())
            fprintf(stderr, "zpxrun: %s\n", note.c_str());
        write_report(o.report, {STATUS_FAULT,
                                ",\"fault\":" + json_string(m.fault) + ",\"address\":\"" + hex("0x%08x", m.fault_pc) +
                                    "\"" + run_fields(m, seconds),
                                "fault"});
        if (os_terminated()) {  // the sender of SIGTERM sees it end the runner
            signal(SIGTERM, SIG_DFL);
            raise(SIGTERM);
        }
        return STATUS_FAULT;
    }
    if (out_error) {
        fprintf(stderr, "zpxrun: cannot write standard output: %s\n", strerror(out_error));
        write_report(o.report,
                     {STATUS_FAULT, ",\"error\":" + json_string(strerror(out_error)) + run_fields(m, seconds), "output error"});
        return STATUS_FAULT;
    }
    write_report(o.report, {m.exit_code, ",\"exit_code\":" + std::to_string(m.exit_code) + run_fields(m, seconds), "exit"});
    return m.exit_code;
}
