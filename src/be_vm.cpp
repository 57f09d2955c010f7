// be_vm: the OMU-VM32 bytecode back end.
//
// The bytecode is the stack IR written out almost one to one: an opcode byte
// per instruction, some followed by a 32-bit or 8-bit little-endian operand.
// Code is laid out in one pass, function after function with the start stub
// first. Jump and call operands are absolute addresses that are not known
// until everything is placed, so each one is written as 0 and remembered as
// a fix-up, and all fix-ups are patched at the end. A label or function that
// never gets an address keeps the operand 0.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>

#include "vozaz.h"

namespace {

// How each IR instruction is written. Most are one opcode and a plain
// operand: none, the low byte or the low 32 bits of val. Jumps and fnaddr
// take an address known only after layout, written as 0 and remembered as a
// fix-up. The rest (label, load, store, call, calli, start) have code of
// their own; sext32 has no bytes, words being 32 bits.
enum VmForm : uint8_t {
    FORM_PLAIN,   // opcode, then operand_bytes of val
    FORM_JUMP,    // opcode, then the address of label val
    FORM_FNADDR,  // opcode, then the address of function val
    FORM_LABEL,
    FORM_SIZED,   // load and store: the word opcode, or the byte one when val is 1
    FORM_CALL,
    FORM_CALLI,
    FORM_START,
};

struct VmEncodingRow {
    int op;
    VmOpcode opcode;
    VmForm form;
    int operand_bytes;
};

}  // namespace

static constexpr VmEncodingRow encodings[] = {
    {IR_IMM, VM_PUSH, FORM_PLAIN, 4},       {IR_ADDR, VM_PUSH, FORM_PLAIN, 4},
    {IR_LOCAL, VM_LOCAL, FORM_PLAIN, 4},    {IR_DUP, VM_DUP, FORM_PLAIN, 0},
    {IR_DROP, VM_DROP, FORM_PLAIN, 0},      {IR_SWAP, VM_SWAP, FORM_PLAIN, 0},
    {IR_SEXT8, VM_SEXT8, FORM_PLAIN, 0},    {IR_ADD, VM_ADD, FORM_PLAIN, 0},
    {IR_SUB, VM_SUB, FORM_PLAIN, 0},        {IR_MUL, VM_MUL, FORM_PLAIN, 0},
    {IR_DIV, VM_DIV, FORM_PLAIN, 0},        {IR_MOD, VM_MOD, FORM_PLAIN, 0},
    {IR_AND, VM_AND, FORM_PLAIN, 0},        {IR_OR, VM_OR, FORM_PLAIN, 0},
    {IR_XOR, VM_XOR, FORM_PLAIN, 0},        {IR_SHL, VM_SHL, FORM_PLAIN, 0},
    {IR_SHR, VM_SHR, FORM_PLAIN, 0},        {IR_EQ, VM_EQ, FORM_PLAIN, 0},
    {IR_NE, VM_NE, FORM_PLAIN, 0},          {IR_LT, VM_LT, FORM_PLAIN, 0},
    {IR_LE, VM_LE, FORM_PLAIN, 0},          {IR_GT, VM_GT, FORM_PLAIN, 0},
    {IR_GE, VM_GE, FORM_PLAIN, 0},          {IR_NEG, VM_NEG, FORM_PLAIN, 0},
    {IR_NOT, VM_NOT, FORM_PLAIN, 0},        {IR_BNOT, VM_BNOT, FORM_PLAIN, 0},
    {IR_ENTER, VM_ENTER, FORM_PLAIN, 4},    {IR_LEAVE, VM_LEAVE, FORM_PLAIN, 0},
    {IR_SETRV, VM_SETRV, FORM_PLAIN, 0},    {IR_COPY, VM_COPY, FORM_PLAIN, 4},
    {IR_SYSCALL, VM_SYSCALL, FORM_PLAIN, 1},
    {IR_JMP, VM_JMP, FORM_JUMP, 4},         {IR_JZ, VM_JZ, FORM_JUMP, 4},
    {IR_JNZ, VM_JNZ, FORM_JUMP, 4},         {IR_FNADDR, VM_PUSH, FORM_FNADDR, 4},
    {IR_LABEL, VM_HALT, FORM_LABEL, 0},     {IR_LOAD, VM_LOAD32, FORM_SIZED, 0},
    {IR_STORE, VM_STORE32, FORM_SIZED, 0},  {IR_CALL, VM_CALL, FORM_CALL, 4},
    {IR_CALLI, VM_CALLI, FORM_CALLI, 0},    {IR_START, VM_CALL, FORM_START, 4},
};

namespace {

// The rows by IR opcode, with their byte counts. Opcodes without a row
// (sext32, and any number that is no opcode) are plain instructions of no
// bytes.
struct VmEncoding {
    uint8_t opcode;
    uint8_t form;
    uint8_t size;  // bytes of a plain instruction
    uint8_t unused;  // entries of 4 bytes are found with one scaled index
};

}  // namespace

static constexpr auto encoding_of = [] {
    std::array<VmEncoding, IR_NUM_OPS + 1> t{};
    for (const VmEncodingRow &row : encodings)
        t[row.op] = VmEncoding{row.opcode, row.form, uint8_t(1 + row.operand_bytes), 0};
    return t;
}();

static const VmEncoding &encoding(int op) {
    return encoding_of[unsigned(op) < IR_NUM_OPS ? op : IR_NUM_OPS];
}

// The most bytes one IR instruction takes: the start sequence's 14. A plain
// write's 8 bytes go out whole even when fewer count; a function's room of
// this much per instruction holds them too, each instruction before it
// counting at most 14.
constexpr int MAX_INSN_BYTES = 16;

// Code is written through a cursor into room reserved for a whole stretch
// of a function, so no byte is checked against the buffer's end. These
// write at p and return the cursor past what counts.
static uint8_t *put_u8(uint8_t *p, int v) {
    *p = uint8_t(v);
    return p + 1;
}


// The opcode and all four operand bytes, of which size - 1 count, and three
// more bytes that the next write covers. Most instructions are plain, so on a
// little-endian host they go out as one 8-byte store.
static uint8_t *put_plain(uint8_t *p, const VmEncoding &e, int64_t val) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t word = e.opcode | uint64_t(uint32_t(val)) << 8;
        memcpy(p, &word, sizeof word);
    } else {
        put_u8(p, e.opcode);
        be_put32(p + 1, uint32_t(val));
    }
    return p + e.size;
}

namespace {

struct VmWriter {
    uint8_t *start;  // the code buffer's first byte
    uint32_t code_base;
};

}  // namespace

static uint32_t offset_of(VmWriter *w, uint8_t *p) { return uint32_t(p - w->start); }

// An opcode whose operand is an address known only after layout.
static uint8_t *put_fix(VmWriter *w, uint8_t *p, int opcode, int target, bool is_func) {
    p = put_u8(p, opcode);
    be_add_fix(int(offset_of(w, p)), target, is_func);
    return be_put32(p, 0);
}

// After a call: drop the argument words (when there are any), push the result.
static uint8_t *put_after_call(uint8_t *p, int nargs) {
    if (nargs != 0) p = be_put32(put_u8(p, VM_POPN), uint32_t(nargs));
    return put_u8(p, VM_PUSHRV);
}

// Every instruction that is not plain.
static uint8_t *put_special(VmWriter *w, uint8_t *p, const IrInsn *in, const VmEncoding &e,
                            CodeImage *image) {
    int32_t v32 = static_cast<int32_t>(in->val);
    switch (e.form) {
    case FORM_JUMP:
        return put_fix(w, p, e.opcode, v32, false);
    case FORM_FNADDR:
        return put_fix(w, p, e.opcode, v32, true);
    case FORM_LABEL:
        be_set_label(v32 == in->val ? v32 : -1, w->code_base + offset_of(w, p));
        return p;
    case FORM_SIZED:
        if (in->val != 1) return put_u8(p, e.opcode);
        return put_u8(p, in->op == IR_LOAD ? VM_LOAD8 : VM_STORE8);
    case FORM_CALL:
        return put_after_call(put_fix(w, p, VM_CALL, v32, true), in->nargs);
    case FORM_CALLI:
        return put_after_call(put_u8(p, VM_CALLI), in->nargs);
    case FORM_START:
        // call main; push 0 (exit); push main's result; syscall 2; halt
        image->entry = w->code_base + offset_of(w, p);
        p = put_fix(w, p, VM_CALL, v32, true);
        p = be_put32(put_u8(p, VM_PUSH), SYS_EXIT);
        p = put_u8(p, VM_PUSHRV);
        p = put_u8(put_u8(p, VM_SYSCALL), 2);
        return put_u8(p, VM_HALT);
    default:
        return p;
    }
}

// Room for every byte of ninsns more instructions at the end of the code so
// far. It may move the code.
static void reserve_insns(ByteBuf *code, int64_t ninsns) {
    int64_t room = ninsns * MAX_INSN_BYTES;
    if (room > INT32_MAX) out_of_memory();
    buf_reserve(code, int(room));
}

// Room is asked for each stretch of the function: all of it at once, but a
// streamed function's a window at a time.
static void vm_function(IrFunction *fn, uint32_t code_base, CodeImage *image) {
    ByteBuf *code = &image->code;
    for_each_piece(fn, [&](const IrInsn *in, const IrInsn *stop, const IrInsn *) {
        reserve_insns(code, stop - in);
        VmWriter w = {code->data, code_base};
        uint8_t *p = code->data + code->len;
        for (; in != stop; in++) {
            VmEncoding e = encoding(in->op);
            if (e.form == FORM_PLAIN)
                p = put_plain(p, e, in->val);
            else
                p = put_special(&w, p, in, e, image);
        }
        code->len = int(offset_of(&w, p));
        return stop;
    });
}

void be_vm(IrProgram *prog, uint32_t code_base, CodeImage *image) {
    be_begin(prog, image);

    // An instruction takes 2.4 bytes on average and seldom more than 3; with
    // room for the longest stretch (a function, or a streamed function's
    // window) beyond that, the code is seldom moved.
    int64_t ninsns = 0, longest = 0;
    for (int i = 0; i < prog->nfuncs; i++) {
        const IrFunction &fn = prog->funcs[i];
        ninsns += fn.ninsns;
        int64_t stretch = fn.insns ? fn.ninsns : std::min<int64_t>(fn.ninsns, int64_t(stream_insns));
        longest = std::max(longest, stretch);
    }
    int64_t guess = ninsns * 3 + longest * MAX_INSN_BYTES;
    // as far as the code surely reaches: 2 bytes an instruction (it averages
    // 2.4; labels take none)
    ByteBuf *code = &image->code;
    be_reserve_code(code, guess, ninsns * 2);

    for (int i = 0; i < prog->nfuncs; i++) {
        IrFunction *fn = &prog->funcs[i];
        if (fn->ninsns == 0)
            continue;
        image->func_addr[i] = code_base + image->code.len;
        vm_function(fn, code_base, image);
    }
    // The bytes past the end that plain writes left behind: a buffer is zero
    // beyond its length.
    if (code->data)
        memset(code->data + code->len, 0, size_t(std::min(code->cap - code->len, MAX_INSN_BYTES)));
    be_resolve_fixes(image);
}
