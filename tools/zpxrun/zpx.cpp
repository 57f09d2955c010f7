// zpx: loads a ZPX file into the memory of a Machine.
//
// The file is a 40-byte header, the initialized data and the code (read and
// checked by zpxfile). The data goes to DATA_BASE, the zero-filled part
// follows it, the code follows that; the heap starts after the code and the
// stack sits at the top of memory. The layout is the same for every target,
// so the loader only records the target number: whether some executor runs
// it is decided elsewhere.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "zpxfile.h"
#include "zpxrun.h"

// The memory of a machine, in whole pages: a size that is not a multiple of
// the page gets the rest of its last page too.
static size_t mapped_size(uint32_t mem_size) { return (size_t(mem_size) + 4095) & ~size_t(4095); }

static bool fail(std::string *why, const std::string &text) {
    *why = text;
    return false;
}

bool zpx_load(const char *path, const LoadOptions &opt, Machine *m, std::string *why) {
    std::string bytes;
    return zpx_read_file(path, opt.mem_size, &bytes, why) && zpx_load_bytes(std::move(bytes), opt, m, why);
}

bool zpx_load_bytes(std::string bytes, const LoadOptions &opt, Machine *m, std::string *why) {
    ZpxFile f;
    if (!zpx_parse(std::move(bytes), &f, why))
        return false;
    uint64_t heap_start = (f.code_base + f.code_len + 15) & ~uint64_t(15);
    if (opt.stack_size > opt.mem_size || heap_start > opt.mem_size - opt.stack_size)
        return fail(why, "does not fit in " + std::to_string(opt.mem_size) + " bytes of memory with a " +
                             std::to_string(opt.stack_size) + "-byte stack");
    if (!zpx_check_places(f, why))
        return false;

    m->target = f.target;
    m->mem_size = opt.mem_size;
    // Fresh zero pages: those the program never touches cost nothing, and
    // whole pages can be handed to an emulator as they are.
    void *mem = mmap(nullptr, mapped_size(opt.mem_size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return fail(why, "cannot allocate " + std::to_string(opt.mem_size) + " bytes of memory");
    m->mem = static_cast<uint8_t *>(mem);
    memcpy(m->mem + DATA_BASE, f.data(), f.data_len);
    memcpy(m->mem + f.code_base, f.code(), f.code_len);
    m->code_base = static_cast<uint32_t>(f.code_base);
    m->code_len = f.code_len;
    m->entry = f.entry;
    m->heap_start = m->brk = static_cast<uint32_t>(heap_start);
    m->stack_limit = opt.mem_size - opt.stack_size;
    return true;
}

void zpx_unload(Machine *m) {
    if (m->mem)
        munmap(m->mem, mapped_size(m->mem_size));
    m->mem = nullptr;
}
