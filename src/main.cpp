// main: the driver of vozaz and the ZPX container writer.
//
// The driver reads the command line, picks the target (and with it the word
// size W, fixed before the first token exists), then runs the pipeline once:
// tokenize and preprocess every source file, append the built-in library,
// parse, build the whole-program IR, and either print the IR listing or run
// the target's back end and write one ZPX file. Any error in a stage ends the
// process from inside that stage, so the driver only sees success.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vozaz.h"

static const char VERSION[] = "1.0";
static const int MAX_SOURCES = 64;

static const char USAGE[] =
    "omucc %s - the OMU C compiler for OMU-OS\n"
    "usage: omucc [options] file.c [more.c ...]\n"
    "  -t vm|x64|rv32|kq32  target: OMU-VM32 bytecode (default), native x86-64,\n"
    "                   native RISC-V RV32, or native KQ-32 (the Voltmire CPU)\n"
    "  -o FILE          output file (default: first source with .zpx)\n"
    "  -S               print the generated IR instead of writing a file\n"
    "  --no-libc        do not link the built-in OMU libc\n"
    "  --sandbox        no #include of files from disk (server mode)\n"
    "  --version        print the version\n"
    "Run VM and KQ-32 programs with omurun, or copy the .ZPX to OMU-OS and type its name.\n";

[[noreturn]] static void usage(int status) {
    fprintf(status == 0 ? stdout : stderr, USAGE, VERSION);
    exit(status);
}

namespace {

// Every target the driver knows: its number (the ZPX header's), the names
// -t accepts, the one name --target= accepts, and its back end. Display names
// and word sizes are zpx.h's TARGET_FACTS, which the tools read too.
struct TargetEntry {
    int number;
    const char *t_names[4];   // spellings of -t; null-terminated
    const char *long_name;    // the one spelling of --target=
    void (*back_end)(IrProgram *prog, uint32_t code_base, CodeImage *image);
};

static const TargetEntry TARGETS[NUM_TARGETS] = {
    {TARGET_VM, {"vm"}, nullptr, be_vm},
    {TARGET_X64, {"x64", "x86_64", "x86-64"}, "x64", be_x64},
    {TARGET_RV32, {"rv32", "riscv"}, "rv32", be_rv32},
    {TARGET_KQ32, {"kq32", "kq-32"}, "kq32", be_kq32},
};

// The target -t names; -1 for an unknown one.
static int target_of_t_option(const char *name) {
    for (const TargetEntry &t : TARGETS)
        for (const char *spelling : t.t_names)
            if (spelling && strcmp(spelling, name) == 0) return t.number;
    return -1;
}

// --target= knows only each native target's short name; anything else,
// even a name -t accepts, means the VM.
static int target_of_long_option(const char *name) {
    for (const TargetEntry &t : TARGETS)
        if (t.long_name && strcmp(t.long_name, name) == 0) return t.number;
    return TARGET_VM;
}

struct Options {
    const char *sources[MAX_SOURCES];
    int nsources;
    const char *output;
    const char *map;  // --map: "" beside the output, else --map=FILE's file
    bool ir_listing;
    bool libc;
    int64_t max_data;    // --max-data; -1: not given
    int64_t max_memory;  // --max-memory; -1: not given
};

}  // namespace

// A byte count, with an optional K, M or G; false if malformed.
static bool parse_size(const char *text, int64_t *out) {
    if (*text < '0' || *text > '9') return false;
    char *end;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    int shift = 0;
    if (*end == 'K' || *end == 'k') shift = 10;
    if (*end == 'M' || *end == 'm') shift = 20;
    if (*end == 'G' || *end == 'g') shift = 30;
    if (shift) end++;
    if (*end || errno || v > (uint64_t(INT64_MAX) >> shift)) return false;
    *out = int64_t(v << shift);
    return true;
}

static int bad_size(const char *arg) {
    fprintf(stderr, "vozaz: bad size in '%s' (a number of bytes, with K, M or G)\n", arg);
    return 1;
}

// Limits for a compile server: without them a few lines of source can ask
// for a gigabyte of data, or more memory than the host has.
constexpr int64_t SANDBOX_MAX_DATA = int64_t(64) << 20;
constexpr int64_t SANDBOX_MAX_MEMORY = int64_t(1) << 30;

// The memory ceiling, as a limit on the process's address space: the
// allocation that would pass it fails, and the run ends with "out of memory"
// instead of meeting the host's OOM killer. The compile thread's stack is
// reserved whole up front, so it is added, with room for the program itself.
// Not under the address sanitizer, whose shadow memory is terabytes of
// address space (VOZAZ_SANITIZED: clang, unlike g++, does not say
// __SANITIZE_ADDRESS__).
static void limit_memory(int64_t bytes) {
#if !defined(VOZAZ_SANITIZED)
    const int64_t reserved = (int64_t(1) << 30) + (int64_t(64) << 20);
    struct rlimit lim;
    if (getrlimit(RLIMIT_AS, &lim) != 0) return;
    uint64_t want = uint64_t(bytes) + uint64_t(reserved);
    if (lim.rlim_max != RLIM_INFINITY && want > lim.rlim_max) want = lim.rlim_max;
    lim.rlim_cur = want;
    setrlimit(RLIMIT_AS, &lim);
#else
    (void)bytes;
#endif
}

// Reads the arguments into opts. Returns -1 to go on compiling, or the exit
// status of a run that ends here (--version, an unknown target).
static int read_arguments(int argc, char **argv, Options *opts) {
    if (argc < 2) usage(1);
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "-t") == 0 && i + 1 < argc) {
            const char *name = argv[++i];
            int t = target_of_t_option(name);
            if (t < 0) {
                fprintf(stderr, "vozaz: unknown target '%s' (vm, x64, rv32, kq32)\n", name);
                return 1;
            }
            target = t;
        } else if (strncmp(arg, "--target=", 9) == 0) {
            target = target_of_long_option(arg + 9);
        } else if (strcmp(arg, "-o") == 0 && i + 1 < argc) {
            opts->output = argv[++i];
        } else if (strcmp(arg, "-S") == 0 || strcmp(arg, "--ir") == 0) {
            opts->ir_listing = true;
        } else if (strcmp(arg, "--map") == 0) {
            opts->map = "";
        } else if (strncmp(arg, "--map=", 6) == 0 && arg[6]) {
            opts->map = arg + 6;
        } else if (strncmp(arg, "--max-data=", 11) == 0) {
            if (!parse_size(arg + 11, &opts->max_data)) return bad_size(arg);
        } else if (strncmp(arg, "--max-memory=", 13) == 0) {
            if (!parse_size(arg + 13, &opts->max_memory)) return bad_size(arg);
        } else if (strcmp(arg, "--sandbox") == 0) {
            opt_sandbox = true;
        } else if (strcmp(arg, "--no-libc") == 0) {
            opts->libc = false;
        } else if (strcmp(arg, "--version") == 0) {
            printf("vozaz %s\n", VERSION);
            return 0;
        } else if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            usage(0);
        } else if (arg[0] == '-' && arg[1] != '\0') {
            fprintf(stderr, "vozaz: unknown option '%s'\n", arg);
            usage(1);
        } else if (opts->nsources < MAX_SOURCES) {
            opts->sources[opts->nsources++] = arg;  // names past the 64th are ignored
        }
    }
    if (opts->nsources == 0) usage(1);
    if (opts->map && !*opts->map && opts->output && strcmp(opts->output, "-") == 0) {
        fprintf(stderr, "vozaz: --map needs a file name (--map=FILE) when the output is standard output\n");
        return 1;
    }
    return -1;
}

// Tokenizes and preprocesses every source file and the library, chained into
// one list behind head. Returns 0, or 1 after reporting an unreadable file.
static int read_sources(Options *opts, Token *head) {
    Token *tail = head;
    for (int i = 0; i < opts->nsources; i++) {
        Token *tok = tokenize_file(opts->sources[i]);
        if (!tok) {
            fprintf(stderr, "vozaz: cannot open '%s'\n", opts->sources[i]);
            return 1;
        }
        // Only the last file's end token survives: the next list replaces it.
        Token *last;
        tail->next = preprocess(tok, &last);
        if (last) tail = last;
    }
    // The user's input keeps its end token in front of the library: a
    // construct the user left open meets the end of the input there, as it
    // would without the library, instead of running into the library's text.
    Token *user_end = tail->next;
    pp_end_user_input(opts->libc);
    if (opts->libc) {
        bool saved = opt_sandbox;
        opt_sandbox = true;  // the library never reads from disk
        Token *lib = tokenize_string("libc.c", builtin_libc());
        user_end->next = preprocess(lib);
        opt_sandbox = saved;
    }
    return 0;
}

// "dir/prog.c" -> "dir/prog.zpx"; a dot inside a directory name is not an extension.
static char *default_output(const char *source) {
    if (strcmp(source, "-") == 0) source = "a.c";
    const char *dot = strrchr(source, '.');
    const char *slash = strrchr(source, '/');
    const char *backslash = strrchr(source, '\\');
    int len = (int)strlen(source);
    if (dot && (!slash || dot > slash) && (!backslash || dot > backslash)) len = (int)(dot - source);
    // Built whole, not through format's 1023-character buffer: a cut name
    // would write the program somewhere else, perhaps over another file.
    char *path = static_cast<char *>(arena_alloc(len + 5));
    memcpy(path, source, len);
    memcpy(path + len, ".zpx", 4);
    return path;
}

// "prog.zpx" -> "prog.zpx.map", where zpxrun and zpxdump look for a map;
// built whole, like the output name.
static char *map_beside(const char *output) {
    size_t len = strlen(output);
    char *path = static_cast<char *>(arena_alloc(len + 5));
    memcpy(path, output, len);
    memcpy(path + len, ".map", 4);
    return path;
}

// The run's records live until the process exits, reachable from here (the
// compile runs on its own thread, whose stack is gone before exit).
static Token head;
static IrProgram *program;
static CodeImage image;

int vozaz_main(int argc, char **argv) {
    std::set_new_handler(out_of_memory);
    Options opts = {};
    opts.libc = true;
    opts.max_data = opts.max_memory = -1;
    int status = read_arguments(argc, argv, &opts);
    if (status >= 0) return status;
    max_init_data = opts.max_data >= 0 ? opts.max_data : opt_sandbox ? SANDBOX_MAX_DATA : -1;
    int64_t max_memory = opts.max_memory >= 0 ? opts.max_memory : opt_sandbox ? SANDBOX_MAX_MEMORY : -1;
    if (max_memory >= 0) limit_memory(max_memory);

    W = TARGET_FACTS[target].word_size;

    static Token end;
    end.kind = TOK_END;
    head.next = &end;
    if (read_sources(&opts, &head)) return 1;

    Symbol *symbols = parse(head.next);
    program = gen_program(symbols);
    if (opts.ir_listing) {
        dump_ir(program, stdout);
        return 0;
    }

    uint32_t code_base = ((uint32_t)(program->bss_size + program->data.len + 15) & ~15u) + DATA_BASE;
    TARGETS[target].back_end(program, code_base, &image);

    const char *path = opts.output ? opts.output : default_output(opts.sources[0]);
    if (int rc = write_zpx(path, program, &image, code_base)) return rc;
    if (opts.map) {
        const char *map_path = *opts.map ? opts.map : map_beside(path);
        if (int rc = write_map(map_path, symbols, program, &image, code_base)) return rc;
    }
    if (strcmp(path, "-") != 0)
        fprintf(stderr, "vozaz: wrote %s (%s, %d bytes code, %d bytes data)\n", path,
                TARGET_FACTS[target].display_name, image.code.len, program->data.len);
    return 0;
}

//
// The ZPX container
//

// Writes the W-byte function addresses that initialized data must hold.
static void patch_function_addresses(IrProgram *prog, CodeImage *image) {
    for (int i = 0; i < prog->nrelocs; i++) {
        DataReloc *r = &prog->relocs[i];
        uint64_t v = (uint64_t)image->func_addr[r->func] + (uint64_t)r->addend;
        for (int b = 0; b < W; b++) prog->data.data[r->offset + b] = (uint8_t)(v >> (8 * b));
    }
}

// The 40-byte header; data and code follow it straight from their own
// buffers, not copied into a second megabyte-sized one. Fields not set are 0.
static void build_zpx_header(ByteBuf *out, IrProgram *prog, CodeImage *image, uint32_t code_base) {
    uint8_t *h = buf_zero(out, ZPX_HEADER_SIZE);
    memcpy(h + ZPX_OFF_MAGIC, ZPX_MAGIC, sizeof ZPX_MAGIC);
    h[ZPX_OFF_TARGET] = uint8_t(target);
    h[ZPX_OFF_VERSION] = ZPX_VERSION;
    buf_set32(out, ZPX_OFF_DATA_BASE, DATA_BASE);
    buf_set32(out, ZPX_OFF_ENTRY, int(image->entry));
    buf_set32(out, ZPX_OFF_DATA_LEN, prog->data.len);
    buf_set32(out, ZPX_OFF_BSS_LEN, int(code_base - DATA_BASE - prog->data.len));
    buf_set32(out, ZPX_OFF_CODE_LEN, image->code.len);
}

// An empty buffer may have no storage at all: nothing is written for it.
static bool write_bytes(FILE *f, ByteBuf *b) {
    return b->len <= 0 || fwrite(b->data, 1, size_t(b->len), f) == size_t(b->len);
}

// Writes the buffers one after the other to path ("-": standard output).
// Returns 0, or 1 after reporting that the file cannot be written.
static int write_file(const char *path, ByteBuf *const parts[], int nparts) {
    bool to_stdout = strcmp(path, "-") == 0;
    FILE *f = to_stdout ? stdout : fopen(path, "wb");
    if (!f) {
        fprintf(stderr, "vozaz: cannot write %s\n", path);
        return 1;
    }
    bool ok = true;
    for (int i = 0; i < nparts; i++) ok = write_bytes(f, parts[i]) && ok;
    if (to_stdout) {
        ok = fflush(f) == 0 && ok;
    } else {
        // A full disk may show only when the buffered bytes go out at close.
        struct stat st;
        bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
        ok = fclose(f) == 0 && ok;
        // Never leave a truncated program behind for a loader to start; a
        // device such as /dev/full is of course not removed.
        if (!ok && regular) remove(path);
    }
    if (!ok) {
        fprintf(stderr, "vozaz: cannot write %s\n", path);
        return 1;
    }
    return 0;
}

int write_zpx(const char *path, IrProgram *prog, CodeImage *image, uint32_t code_base) {
    ByteBuf out = {};
    build_zpx_header(&out, prog, image, code_base);
    patch_function_addresses(prog, image);
    ByteBuf *const parts[] = {&out, &prog->data, &image->code};
    int rc = write_file(path, parts, 3);
    free(out.data);  // the one buffer of the compiler that is done with at once
    return rc;
}

//
// The symbol map (--map)
//

// Where each kept function and each global is, as text beside the program,
// for the tools that put a name to a bare address (zpxrun's fault line,
// zpxdump). The program's bytes are the same with or without it. A line is
// a keyword and its fields: "target", "code" (place and length of the code),
// then "function" and "global" lines (address, size, name), each kind in
// address order. The start stub has no C name: it is ".start", which no C
// function can be called, as the anonymous globals are ".L0", ".L1", ...
static void map_line(ByteBuf *b, const char *kind, uint32_t addr, uint32_t size, const char *name) {
    char head[64];
    int n = snprintf(head, sizeof head, "%s 0x%08x %u ", kind, addr, size);
    buf_put(b, head, n);
    buf_put(b, name, int(strlen(name)));
    buf_u8(b, '\n');
}

static void map_functions(ByteBuf *b, IrProgram *prog, CodeImage *image, uint32_t code_end) {
    int *order = static_cast<int *>(xcalloc(prog->nfuncs, sizeof(int)));
    int n = 0;
    for (int i = 0; i < prog->nfuncs; i++)
        if (prog->funcs[i].ninsns) order[n++] = i;
    uint32_t *addr = image->func_addr;
    std::sort(order, order + n, [addr](int a, int b) { return addr[a] < addr[b]; });
    for (int k = 0; k < n; k++) {
        int i = order[k];
        uint32_t end = k + 1 < n ? addr[order[k + 1]] : code_end;
        map_line(b, "function", addr[i], end - addr[i], i == 0 ? ".start" : prog->fn_syms[i]->name);
    }
    free(order);
}

static void map_globals(ByteBuf *b, Symbol *symbols) {
    int n = 0;
    for (Symbol *sym = symbols; sym; sym = sym->next) n += is_data(sym);
    Symbol **order = static_cast<Symbol **>(xcalloc(n, sizeof(Symbol *)));
    n = 0;
    for (Symbol *sym = symbols; sym; sym = sym->next)
        if (is_data(sym)) order[n++] = sym;
    std::stable_sort(order, order + n, [](Symbol *a, Symbol *c) { return a->offset < c->offset; });
    for (int k = 0; k < n; k++) map_line(b, "global", uint32_t(order[k]->offset), uint32_t(order[k]->type->size), order[k]->name);
    free(order);
}

int write_map(const char *path, Symbol *symbols, IrProgram *prog, CodeImage *image, uint32_t code_base) {
    ByteBuf b = {};
    const char *head = format("# vozaz symbol map\ntarget %s\ncode 0x%08x %d\n", TARGET_FACTS[target].name,
                              code_base, image->code.len);
    buf_put(&b, head, int(strlen(head)));
    map_functions(&b, prog, image, code_base + uint32_t(image->code.len));
    map_globals(&b, symbols);
    ByteBuf *const parts[] = {&b};
    int rc = write_file(path, parts, 1);
    free(b.data);
    return rc;
}
