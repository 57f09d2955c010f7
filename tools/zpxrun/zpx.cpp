// zpx: loads a ZPX file into the memory of a Machine.
//
// The file is a 40-byte header, the initialized data and the code. The data
// goes to DATA_BASE, the zero-filled part follows it, the code follows that;
// the heap starts after the code and the stack sits at the top of memory.
// Every length in the header is checked against the file and the memory
// before anything is copied, so a damaged or truncated file is refused with a
// reason instead of being half loaded. The layout is the same for every
// target, so the loader only records the target number: whether some
// executor runs it is decided elsewhere.
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zpxrun.h"

static uint32_t get32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The memory of a machine, in whole pages: a size that is not a multiple of
// the page gets the rest of its last page too.
static size_t mapped_size(uint32_t mem_size) { return (size_t(mem_size) + 4095) & ~size_t(4095); }

static bool fail(std::string *why, const std::string &text) {
    *why = text;
    return false;
}

// Reads the whole file, refusing anything larger than limit bytes.
static bool zpx_read(const char *path, uint64_t limit, std::string *bytes, std::string *why) {
    FILE *f = fopen(path, "rb");
    if (!f)
        return fail(why, std::string("cannot open: ") + strerror(errno));
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        return fail(why, "not a regular file");
    }
    if (static_cast<uint64_t>(st.st_size) > limit) {
        fclose(f);
        return fail(why, "too large for the memory of the program");
    }
    bytes->resize(st.st_size);
    size_t got = fread(bytes->data(), 1, bytes->size(), f);
    fclose(f);
    if (got != bytes->size())
        return fail(why, "cannot read the whole file");
    return true;
}

bool zpx_load(const char *path, const LoadOptions &opt, Machine *m, std::string *why) {
    std::string file;
    if (!zpx_read(path, opt.mem_size, &file, why))
        return false;
    auto *h = reinterpret_cast<const uint8_t *>(file.data());
    if (file.size() < ZPX_HEADER_SIZE)
        return fail(why, "truncated header (" + std::to_string(file.size()) + " bytes)");
    if (memcmp(h + ZPX_OFF_MAGIC, ZPX_MAGIC, sizeof ZPX_MAGIC) != 0)
        return fail(why, "not a ZPX file (bad magic)");
    if (h[ZPX_OFF_VERSION] != ZPX_VERSION)
        return fail(why, "unsupported ZPX version " + std::to_string(h[ZPX_OFF_VERSION]));
    if (get32(h + ZPX_OFF_DATA_BASE) != DATA_BASE)
        return fail(why, "data load address is not " + std::to_string(DATA_BASE));

    uint64_t data_len = get32(h + ZPX_OFF_DATA_LEN), bss_len = get32(h + ZPX_OFF_BSS_LEN),
             code_len = get32(h + ZPX_OFF_CODE_LEN);
    uint64_t want = ZPX_HEADER_SIZE + data_len + code_len;
    if (file.size() < want)
        return fail(why, "truncated: the header announces " + std::to_string(want) + " bytes, the file has " +
                             std::to_string(file.size()));
    if (file.size() > want)
        return fail(why, "unexpected bytes after the code");
    if (code_len == 0)
        return fail(why, "no code");

    uint64_t code_base = DATA_BASE + data_len + bss_len;
    uint64_t heap_start = (code_base + code_len + 15) & ~uint64_t(15);
    if (opt.stack_size > opt.mem_size || heap_start > opt.mem_size - opt.stack_size)
        return fail(why, "does not fit in " + std::to_string(opt.mem_size) + " bytes of memory with a " +
                             std::to_string(opt.stack_size) + "-byte stack");
    uint32_t entry = get32(h + ZPX_OFF_ENTRY);
    if (entry < code_base || entry >= code_base + code_len)
        return fail(why, "entry address outside the code");

    m->target = h[ZPX_OFF_TARGET];
    m->mem_size = opt.mem_size;
    // Fresh zero pages: those the program never touches cost nothing, and
    // whole pages can be handed to an emulator as they are.
    void *mem = mmap(nullptr, mapped_size(opt.mem_size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return fail(why, "cannot allocate " + std::to_string(opt.mem_size) + " bytes of memory");
    m->mem = static_cast<uint8_t *>(mem);
    memcpy(m->mem + DATA_BASE, h + ZPX_HEADER_SIZE, data_len);
    memcpy(m->mem + code_base, h + ZPX_HEADER_SIZE + data_len, code_len);
    m->code_base = static_cast<uint32_t>(code_base);
    m->code_len = static_cast<uint32_t>(code_len);
    m->entry = entry;
    m->heap_start = m->brk = static_cast<uint32_t>(heap_start);
    m->stack_limit = opt.mem_size - opt.stack_size;
    return true;
}

void zpx_unload(Machine *m) {
    if (m->mem)
        munmap(m->mem, mapped_size(m->mem_size));
    m->mem = nullptr;
}
