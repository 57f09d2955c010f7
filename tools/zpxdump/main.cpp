// zpxdump: shows what a ZPX file holds.
//
// Three parts, each on request and all three by default: the header in words,
// the initialized data as hex with ASCII, and the code disassembled by the
// decoder of the file's target. With the symbol map the compiler writes
// (FILE.zpx.map beside the file) the code is split into its functions, jump
// and call targets are named, and one function can be shown alone.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disasm.h"
#include "zpxfile.h"

static const char usage_text[] =
    "usage: zpxdump [options] file.zpx\n"
    "Shows an OMU-OS program (ZPX file): its header, its data and its code\n"
    "disassembled. With the symbol map vozaz writes beside the file (vozaz --map),\n"
    "the code is split into functions and jump and call targets are named.\n"
    "  --header         show the header\n"
    "  --data           show the initialized data (hex and ASCII) and the globals\n"
    "  --code           show the code, disassembled\n"
    "  -f, --function NAME  show only the code of the function NAME (needs the map)\n"
    "  -h, --help       print this text\n"
    "Without --header, --data, --code or -f all three parts are shown.\n"
    "Exit status: 0; 1 when the file cannot be read, a function is not in the map\n"
    "or some code does not decode; 2 for a bad command line.\n";

constexpr int STATUS_FAILED = 1;
constexpr int STATUS_USAGE = 2;
// The largest file any runner could load: the memory of a program is at most 1 GB.
constexpr uint64_t MAX_FILE = uint64_t(1) << 30;

[[noreturn]] static void usage(int status) {
    fputs(usage_text, status ? stderr : stdout);
    exit(status);
}

[[noreturn]] static void bad_command_line(const std::string &text) {
    fprintf(stderr, "zpxdump: %s\n", text.c_str());
    exit(STATUS_USAGE);
}

struct Options {
    const char *path = nullptr;
    bool header = false, data = false, code = false;
    const char *function = nullptr;
};

static Options read_arguments(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        const char *eq = strncmp(arg, "--", 2) == 0 ? strchr(arg, '=') : nullptr;
        std::string name = eq ? std::string(arg, eq - arg) : arg;
        if (arg[0] != '-' || !arg[1]) {
            if (o.path)
                bad_command_line(std::string("more than one file: '") + arg + "'");
            o.path = arg;
        } else if (name == "-f" || name == "--function") {
            if (!eq && i + 1 >= argc)
                bad_command_line(name + " needs a value");
            o.function = eq ? eq + 1 : argv[++i];
        } else if (eq && (name == "--header" || name == "--data" || name == "--code" || name == "--help")) {
            bad_command_line(name + " takes no value");
        } else if (name == "--header") {
            o.header = true;
        } else if (name == "--data") {
            o.data = true;
        } else if (name == "--code") {
            o.code = true;
        } else if (name == "-h" || name == "--help") {
            usage(0);
        } else {
            bad_command_line("unknown option '" + std::string(arg) + "'");
        }
    }
    if (!o.path)
        usage(STATUS_USAGE);
    if (!o.header && !o.data && !o.code && !o.function)
        o.header = o.data = o.code = true;
    return o;
}

// Where the code is loaded; below 4 GB in a file zpx_check_places accepted.
static uint32_t code_base(const ZpxFile &f) { return static_cast<uint32_t>(f.code_base); }

// The map beside the file, when there is one that fits it; a map that is
// there but does not fit is said so and not used.
static bool load_map(const std::string &path, const ZpxFile &f, SymbolMap *map) {
    std::string map_path = map_path_of(path), why;
    if (access(map_path.c_str(), F_OK) != 0)
        return false;
    if (!map_read(map_path, map, &why)) {
        fprintf(stderr, "zpxdump: %s; not used\n", why.c_str());
        return false;
    }
    if (!map_matches(*map, f.target, code_base(f), f.code_len)) {
        fprintf(stderr, "zpxdump: %s was written for another build of %s; not used\n", map_path.c_str(),
                path.c_str());
        return false;
    }
    return true;
}

//
// The header
//

static void show_header(const std::string &path, const ZpxFile &f, const SymbolMap *map) {
    printf("%s: ZPX version %d, %zu bytes\n", path.c_str(), ZPX_VERSION, f.bytes.size());
    if (f.target < NUM_TARGETS)
        printf("  target       %s (%d), word size %d\n", TARGET_FACTS[f.target].display_name, f.target,
               TARGET_FACTS[f.target].word_size);
    else
        printf("  target       unknown (%d)\n", f.target);
    std::string entry_name = map ? map_describe(*map, f.entry) : "";
    printf("  entry        0x%08x%s\n", f.entry, entry_name.empty() ? "" : (" <" + entry_name + ">").c_str());
    printf("  data         0x%08x, %u bytes\n", DATA_BASE, f.data_len);
    printf("  zero-filled  0x%08x, %u bytes\n", DATA_BASE + f.data_len, f.bss_len);
    printf("  code         0x%08x, %u bytes\n", code_base(f), f.code_len);
    if (map)
        printf("  symbol map   %s (%zu functions, %zu globals)\n", map_path_of(path).c_str(), map->functions.size(),
               map->globals.size());
    else
        printf("  symbol map   none (vozaz --map writes %s)\n", map_path_of(path).c_str());
}

//
// The data
//

// One line of 16 bytes: address, hex in two groups of eight, then ASCII.
static void hex_line(uint32_t addr, const uint8_t *p, size_t n) {
    printf("%08x ", addr);
    for (size_t i = 0; i < 16; i++) {
        if (i == 8)
            putchar(' ');
        if (i < n)
            printf(" %02x", p[i]);
        else
            fputs("   ", stdout);
    }
    fputs("  |", stdout);
    for (size_t i = 0; i < n; i++)
        putchar(p[i] >= 0x20 && p[i] < 0x7F ? p[i] : '.');
    puts("|");
}

// The whole segment; a run of lines equal to the one before is one "*"
// line, and a dump that ends in one ends with the address after the data.
static void hex_dump(uint32_t base, const uint8_t *p, size_t len) {
    bool starred = false;
    for (size_t off = 0; off < len; off += 16) {
        size_t n = len - off < 16 ? len - off : 16;
        if (off >= 16 && n == 16 && memcmp(p + off, p + off - 16, 16) == 0) {
            if (!starred)
                puts("*");
            starred = true;
            continue;
        }
        starred = false;
        hex_line(base + static_cast<uint32_t>(off), p + off, n);
    }
    if (starred)
        printf("%08x\n", base + static_cast<uint32_t>(len));
}

static void show_data(const ZpxFile &f, const SymbolMap *map) {
    printf("Data at 0x%08x, %u bytes; %u zero-filled bytes follow:\n", DATA_BASE, f.data_len, f.bss_len);
    hex_dump(DATA_BASE, f.data(), f.data_len);
    if (!map)
        return;
    printf("\nGlobals:%s\n", map->globals.empty() ? " none" : "");
    for (const MapSymbol &g : map->globals)
        printf("  0x%08x %8u  %s\n", g.addr, g.size, g.name.c_str());
}

//
// The code
//

struct Listing {
    const Decoder *dec;
    const ZpxFile *f;
    const SymbolMap *map;  // null without one
    uint64_t bad_bytes;    // bytes that decoded to no instruction
};

static void bytes_column(const Listing &l, const uint8_t *p, int len) {
    std::string col;
    char buf[16];
    if (l.dec->word_bytes == 4 && len % 4 == 0) {
        for (int i = 0; i < len; i += 4) {
            uint32_t w = p[i] | p[i + 1] << 8 | p[i + 2] << 16 | static_cast<uint32_t>(p[i + 3]) << 24;
            snprintf(buf, sizeof buf, "%08x ", w);
            col += buf;
        }
    } else {
        for (int i = 0; i < len; i++) {
            snprintf(buf, sizeof buf, "%02x ", p[i]);
            col += buf;
        }
    }
    size_t width = l.dec->word_bytes == 4 ? size_t(l.dec->shown) / 4 * 9 : size_t(l.dec->shown) * 3;
    if (col.size() < width)
        col.resize(width, ' ');
    fputs(col.c_str(), stdout);
}

// Decodes [from, to) of the code, one line per instruction.
static void list_range(Listing *l, uint32_t from, uint32_t to) {
    const uint8_t *code = l->f->code();
    uint32_t base = code_base(*l->f);
    for (uint32_t addr = from; addr < to;) {
        const uint8_t *p = code + (addr - base);
        Insn insn{};
        bool ok = l->dec->decode(p, to - addr, addr, &insn);
        if (!ok) {
            insn.len = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(l->dec->unit), to - addr));
            insn.text = "(not an instruction)";
            l->bad_bytes += static_cast<uint64_t>(insn.len);
        }
        printf("  %08x:  ", addr);
        bytes_column(*l, p, insn.len);
        printf(" %s", insn.text.c_str());
        std::string name = insn.has_target && l->map ? map_describe(*l->map, insn.target) : "";
        if (!name.empty())
            printf(" <%s>", name.c_str());
        putchar('\n');
        addr += static_cast<uint32_t>(insn.len);
    }
}

static void list_function(Listing *l, const MapSymbol &fn) {
    uint32_t code_end = code_base(*l->f) + l->f->code_len;
    uint32_t from = std::max(fn.addr, code_base(*l->f));
    uint32_t to = fn.addr + fn.size > code_end || fn.addr + fn.size < fn.addr ? code_end : fn.addr + fn.size;
    printf("\n%08x <%s>:\n", fn.addr, fn.name.c_str());
    if (from < to)
        list_range(l, from, to);
}

// Every byte of the code: the map's functions in order, and any stretch no
// function covers as a part of its own.
static void list_all(Listing *l) {
    uint32_t at = code_base(*l->f), end = at + l->f->code_len;
    if (l->map) {
        for (const MapSymbol &fn : l->map->functions) {
            if (fn.addr < at || fn.addr >= end)
                continue;
            if (fn.addr > at) {
                printf("\n%08x:\n", at);
                list_range(l, at, fn.addr);
            }
            list_function(l, fn);
            at = std::min(end, std::max(at, fn.addr + fn.size));
        }
    }
    if (at < end) {
        printf("\n%08x:\n", at);
        list_range(l, at, end);
    }
}

// Returns the exit status. after_part: a part was shown before, so a blank
// line goes first.
static int show_code(const std::string &path, const ZpxFile &f, const SymbolMap *map, const char *function,
                     bool after_part) {
    std::string why;
    const Decoder *dec = find_decoder(f.target, &why);
    if (!dec) {
        fprintf(stderr, "zpxdump: %s: %s\n", path.c_str(), why.c_str());
        return STATUS_FAILED;
    }
    if (after_part)
        putchar('\n');
    Listing l{dec, &f, map, 0};
    const char *target = f.target < NUM_TARGETS ? TARGET_FACTS[f.target].display_name : "?";
    if (function) {
        const MapSymbol *fn = map ? map_function_named(*map, function) : nullptr;
        if (!fn) {
            fprintf(stderr, "zpxdump: %s: no function '%s' in %s\n", path.c_str(), function,
                    map ? map_path_of(path).c_str() : "the symbol map (there is none; vozaz --map writes it)");
            return STATUS_FAILED;
        }
        printf("%s code of %s:\n", target, function);
        list_function(&l, *fn);
    } else {
        printf("%s code at 0x%08x, %u bytes:\n", target, code_base(f), f.code_len);
        list_all(&l);
    }
    if (l.bad_bytes) {
        fprintf(stderr, "zpxdump: %s: %llu %s of code %s\n", path.c_str(),
                static_cast<unsigned long long>(l.bad_bytes),
                l.bad_bytes == 1 ? "byte" : "bytes", l.bad_bytes == 1 ? "is not an instruction" : "are not instructions");
        return STATUS_FAILED;
    }
    return 0;
}

int main(int argc, char **argv) {
    Options o = read_arguments(argc, argv);
    std::string bytes, why;
    ZpxFile f;
    if (!zpx_read_file(o.path, MAX_FILE, &bytes, &why) || !zpx_parse(std::move(bytes), &f, &why) ||
        !zpx_check_places(f, &why)) {
        fprintf(stderr, "zpxdump: %s: %s\n", o.path, why.c_str());
        return STATUS_FAILED;
    }
    SymbolMap map;
    const SymbolMap *m = load_map(o.path, f, &map) ? &map : nullptr;
    // The parts asked for, a blank line between two.
    if (o.header)
        show_header(o.path, f, m);
    if (o.data) {
        if (o.header)
            putchar('\n');
        show_data(f, m);
    }
    int status = 0;
    if (o.code || o.function)
        status = show_code(o.path, f, m, o.function, o.header || o.data);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "zpxdump: cannot write standard output\n");
        return STATUS_FAILED;
    }
    return status;
}
