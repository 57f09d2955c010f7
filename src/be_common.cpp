// be_common: the address tables and fix-ups that every back end shares.
//
// A back end walks the IR once, appending code; a jump or call may name a
// label or function that comes later, so its operand is written as a
// placeholder and patched once everything is placed. The tables live for one
// back-end run. They come from the arena, whose pages are cheap to touch
// first: the compiler makes one run; tests make many, and leave each run's
// tables behind, small as the programs of tests are.
#include <sys/mman.h>

#include <algorithm>
#include <climits>

#include "vozaz.h"

static uint32_t *label_addr;
static int nlabels;
static int nfuncs;

static Fixup *fixes;
static int nfix;
static int capfix;

void be_begin(IrProgram *prog, CodeImage *image) {
    nlabels = label_count + 2;
    label_addr = static_cast<uint32_t *>(arena_alloc(sizeof(uint32_t) * size_t(nlabels)));
    nfuncs = prog->nfuncs;
    image->func_addr = static_cast<uint32_t *>(arena_alloc(sizeof(uint32_t) * size_t(nfuncs)));
    nfix = 0;
}

// Hand-made IR may name labels past the run's counter: such a label simply
// gets no address.
void be_set_label(int label, uint32_t addr) {
    if (label >= 0 && label < nlabels) label_addr[label] = addr;
}

uint32_t be_label_addr(int label) {
    return label >= 0 && label < nlabels ? label_addr[label] : 0;
}

uint32_t be_func_addr(CodeImage *image, int func) {
    return func >= 0 && func < nfuncs ? image->func_addr[func] : 0;
}

void be_set_target(CodeImage *image, int target, uint32_t addr) {
    if (target >= 0)
        be_set_label(target, addr);
    else if (~target < nfuncs)
        image->func_addr[~target] = addr;
}

uint32_t be_target_addr(CodeImage *image, int target) {
    return target >= 0 ? be_label_addr(target) : be_func_addr(image, ~target);
}

// Out of line, so that the common case of a fix-up with room is a few
// instructions without the growth's register saves.
[[gnu::noinline]] static void grow_fixes() { grow_in_arena(&fixes, nfix, &capfix, 1024); }

void be_add_fix(int pos, int target, bool is_func) {
    if (nfix == capfix) grow_fixes();
    fixes[nfix++] = {pos, target, is_func};
}

void be_resolve_fixes(CodeImage *image) {
    uint8_t *code = image->code.data;
    for (int i = 0; i < nfix; i++) {
        Fixup *f = &fixes[i];
        uint32_t v = f->is_func ? be_func_addr(image, f->target) : be_label_addr(f->target);
        be_put32(code + f->pos, v);
    }
}

// The room for the code is taken at once, and the pages that the code will
// surely fill are asked for in one call. Room of 256 KiB or more is also
// offered huge pages, one trap for 2 MiB instead of one per 4 KiB: on a
// virtual machine the 4 KiB traps of a 1 MiB program's code took a tenth of
// its compile. Huge pages need 2 MiB-aligned ranges, which a buffer does not
// start on: 2 MiB more room makes sure that the aligned part holds what the
// code needs.
void be_reserve_code(ByteBuf *code, int64_t room, int64_t surely) {
    const int64_t huge = int64_t(2) << 20;
    bool big = room >= huge / 8;
    if (big) room = std::max(room, huge) + huge;
    buf_reserve(code, int(std::min<int64_t>(room, INT32_MAX / 2)));
    if (!code->data) return;
    uint8_t *start = code->data + code->len;
    if (big) offer_huge_pages(start, size_t(code->cap - code->len));
    populate_pages(start, size_t(std::min<int64_t>(surely, code->cap - code->len)));
}
