// be_vm: the OMU-VM32 bytecode back end.
//
// The bytecode is the stack IR written out almost one to one: an opcode byte
// per instruction, some followed by a 32-bit or 8-bit little-endian operand.
// Code is laid out in one pass, function after function with the start stub
// first. Jump and call operands are absolute addresses that are not known
// until everything is placed, so each one is written as 0 and remembered as
// a fix-up, and all fix-ups are patched at the end. A label or function that
// never gets an address keeps the operand 0.
#include <array>
#include <cstdlib>
#include <cstring>

#include "vozaz.h"

struct Fixup {
    int32_t pos;     // offset of the u32 operand in the code
    int32_t target;  // label number or function index
    bool is_func;
};

static Fixup *fixes;
static int nfix;
static int capfix;

static uint32_t *label_addr;
static int nlabels;  // entries of label_addr

// The IR instructions that encode as one opcode byte and at most a plain
// operand: none, the low 32 bits of val, or the address of label val. The
// others (label, fnaddr, load, store, call, calli, syscall, start) have
// cases of their own in vm_insn; sext32 has no bytes, words being 32 bits.
enum { OPND_NONE, OPND_U32, OPND_LABEL };

static constexpr struct {
    int op;
    uint8_t byte;
    int operand;
} encodings[] = {
    {IR_IMM, 0x01, OPND_U32},    {IR_ADDR, 0x01, OPND_U32},   {IR_LOCAL, 0x02, OPND_U32},
    {IR_DUP, 0x09, OPND_NONE},   {IR_DROP, 0x0A, OPND_NONE},  {IR_SWAP, 0x0B, OPND_NONE},
    {IR_SEXT8, 0x0C, OPND_NONE}, {IR_ADD, 0x10, OPND_NONE},   {IR_SUB, 0x11, OPND_NONE},
    {IR_MUL, 0x12, OPND_NONE},   {IR_DIV, 0x13, OPND_NONE},   {IR_MOD, 0x14, OPND_NONE},
    {IR_AND, 0x15, OPND_NONE},   {IR_OR, 0x16, OPND_NONE},    {IR_XOR, 0x17, OPND_NONE},
    {IR_SHL, 0x18, OPND_NONE},   {IR_SHR, 0x19, OPND_NONE},   {IR_EQ, 0x1B, OPND_NONE},
    {IR_NE, 0x1C, OPND_NONE},    {IR_LT, 0x1D, OPND_NONE},    {IR_LE, 0x1E, OPND_NONE},
    {IR_GT, 0x1F, OPND_NONE},    {IR_GE, 0x20, OPND_NONE},    {IR_NEG, 0x21, OPND_NONE},
    {IR_NOT, 0x22, OPND_NONE},   {IR_BNOT, 0x23, OPND_NONE},  {IR_JMP, 0x30, OPND_LABEL},
    {IR_JZ, 0x31, OPND_LABEL},   {IR_JNZ, 0x32, OPND_LABEL},  {IR_ENTER, 0x35, OPND_U32},
    {IR_LEAVE, 0x36, OPND_NONE}, {IR_SETRV, 0x39, OPND_NONE}, {IR_COPY, 0x3B, OPND_U32},
};

// Index into encodings + 1 for each IR opcode; 0 for the rest.
static constexpr auto encoding_of = [] {
    std::array<uint8_t, IR_NUM_OPS> t{};
    for (size_t i = 0; i < std::size(encodings); i++)
        t[encodings[i].op] = static_cast<uint8_t>(i + 1);
    return t;
}();

static void add_fix(int pos, int target, bool is_func) {
    if (nfix == capfix) {
        int cap = capfix ? capfix * 2 : 256;
        // realloc: a big table moves by remapping its pages, not by copying
        // them into fresh ones; entries past nfix are never read.
        auto *grown = static_cast<Fixup *>(realloc(fixes, size_t(cap) * sizeof(Fixup)));
        if (!grown)
            out_of_memory();
        fixes = grown;
        capfix = cap;
    }
    fixes[nfix++] = {pos, target, is_func};
}

// An opcode followed by a 32-bit operand.
static void vm_op32(ByteBuf *code, int op, uint32_t v) {
    buf_u8(code, op);
    buf_u32(code, static_cast<int>(v));
}

// An opcode whose operand is an address known only after layout.
static void vm_op_fix(ByteBuf *code, int op, int target, bool is_func) {
    buf_u8(code, op);
    add_fix(code->len, target, is_func);
    buf_u32(code, 0);
}

// After a call: drop the argument words (when there are any), push the result.
static void vm_after_call(ByteBuf *code, int nargs) {
    if (nargs != 0)
        vm_op32(code, 0x37, nargs);
    buf_u8(code, 0x38);
}

static void vm_insn(IrInsn *in, uint32_t code_base, CodeImage *image) {
    ByteBuf *code = &image->code;
    int32_t v32 = static_cast<int32_t>(in->val);
    switch (in->op) {
    case IR_LABEL:
        // Hand-made IR may name labels past the run's counter; such a label
        // simply gets no address.
        if (in->val >= 0 && in->val < nlabels)
            label_addr[in->val] = code_base + code->len;
        return;
    case IR_FNADDR:
        vm_op_fix(code, 0x01, v32, true);
        return;
    case IR_LOAD:
        buf_u8(code, in->val == 1 ? 0x04 : 0x06);
        return;
    case IR_STORE:
        buf_u8(code, in->val == 1 ? 0x07 : 0x08);
        return;
    case IR_CALL:
        vm_op_fix(code, 0x33, v32, true);
        vm_after_call(code, in->nargs);
        return;
    case IR_CALLI:
        buf_u8(code, 0x34);
        vm_after_call(code, in->nargs);
        return;
    case IR_SYSCALL:
        buf_u8(code, 0x3A);
        buf_u8(code, v32);
        return;
    case IR_START:
        // call main; push 0 (exit); push main's result; syscall 2; halt
        image->entry = code_base + code->len;
        vm_op_fix(code, 0x33, v32, true);
        vm_op32(code, 0x01, 0);
        buf_u8(code, 0x38);
        buf_u8(code, 0x3A);
        buf_u8(code, 2);
        buf_u8(code, 0x00);
        return;
    }
    if (in->op < 0 || in->op >= IR_NUM_OPS || !encoding_of[in->op])
        return;
    auto &e = encodings[encoding_of[in->op] - 1];
    if (e.operand == OPND_LABEL)
        vm_op_fix(code, e.byte, v32, false);
    else if (e.operand == OPND_U32)
        vm_op32(code, e.byte, v32);
    else
        buf_u8(code, e.byte);
}

// The address a fix-up resolves to; 0 for a target outside the tables.
static uint32_t vm_fix_value(Fixup *f, CodeImage *image, int nfuncs) {
    if (f->is_func)
        return f->target >= 0 && f->target < nfuncs ? image->func_addr[f->target] : 0;
    return f->target >= 0 && f->target < nlabels ? label_addr[f->target] : 0;
}

void be_vm(IrProgram *prog, uint32_t code_base, CodeImage *image) {
    // The compiler calls be_vm once; tests call it many times, so an earlier
    // table is released rather than left unreachable.
    free(label_addr);
    nlabels = label_count + 2;
    label_addr = static_cast<uint32_t *>(calloc(nlabels, sizeof(uint32_t)));
    if (!label_addr)
        out_of_memory();
    image->func_addr = static_cast<uint32_t *>(xcalloc(prog->nfuncs, sizeof(uint32_t)));
    nfix = 0;

    // An instruction takes 2.4 bytes on average and seldom more than 3.
    int64_t ninsns = 0;
    for (int i = 0; i < prog->nfuncs; i++)
        ninsns += prog->funcs[i].ninsns;
    if (ninsns < (int64_t(1) << 28))
        buf_reserve(&image->code, int(ninsns * 3));

    for (int i = 0; i < prog->nfuncs; i++) {
        IrFunction *fn = &prog->funcs[i];
        if (fn->ninsns == 0)
            continue;
        image->func_addr[i] = code_base + image->code.len;
        for (int j = 0; j < fn->ninsns; j++)
            vm_insn(&fn->insns[j], code_base, image);
    }

    for (int i = 0; i < nfix; i++)
        buf_set32(&image->code, fixes[i].pos,
                  static_cast<int>(vm_fix_value(&fixes[i], image, prog->nfuncs)));
}
