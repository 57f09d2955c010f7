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

#include "vozaz.h"

// The IR instructions that encode as one opcode and at most a plain operand:
// none, the low 32 bits of val, or the address of label val. The others
// (label, fnaddr, load, store, call, calli, syscall, start) have cases of
// their own in vm_insn; sext32 has no bytes, words being 32 bits.
enum { OPND_NONE, OPND_U32, OPND_LABEL };

static constexpr struct {
    int op;
    VmOpcode opcode;
    int operand;
} encodings[] = {
    {IR_IMM, VM_PUSH, OPND_U32},    {IR_ADDR, VM_PUSH, OPND_U32},   {IR_LOCAL, VM_LOCAL, OPND_U32},
    {IR_DUP, VM_DUP, OPND_NONE},    {IR_DROP, VM_DROP, OPND_NONE},  {IR_SWAP, VM_SWAP, OPND_NONE},
    {IR_SEXT8, VM_SEXT8, OPND_NONE}, {IR_ADD, VM_ADD, OPND_NONE},   {IR_SUB, VM_SUB, OPND_NONE},
    {IR_MUL, VM_MUL, OPND_NONE},    {IR_DIV, VM_DIV, OPND_NONE},    {IR_MOD, VM_MOD, OPND_NONE},
    {IR_AND, VM_AND, OPND_NONE},    {IR_OR, VM_OR, OPND_NONE},      {IR_XOR, VM_XOR, OPND_NONE},
    {IR_SHL, VM_SHL, OPND_NONE},    {IR_SHR, VM_SHR, OPND_NONE},    {IR_EQ, VM_EQ, OPND_NONE},
    {IR_NE, VM_NE, OPND_NONE},      {IR_LT, VM_LT, OPND_NONE},      {IR_LE, VM_LE, OPND_NONE},
    {IR_GT, VM_GT, OPND_NONE},      {IR_GE, VM_GE, OPND_NONE},      {IR_NEG, VM_NEG, OPND_NONE},
    {IR_NOT, VM_NOT, OPND_NONE},    {IR_BNOT, VM_BNOT, OPND_NONE},  {IR_JMP, VM_JMP, OPND_LABEL},
    {IR_JZ, VM_JZ, OPND_LABEL},     {IR_JNZ, VM_JNZ, OPND_LABEL},   {IR_ENTER, VM_ENTER, OPND_U32},
    {IR_LEAVE, VM_LEAVE, OPND_NONE}, {IR_SETRV, VM_SETRV, OPND_NONE}, {IR_COPY, VM_COPY, OPND_U32},
};

// Index into encodings + 1 for each IR opcode; 0 for the rest.
static constexpr auto encoding_of = [] {
    std::array<uint8_t, IR_NUM_OPS> t{};
    for (size_t i = 0; i < std::size(encodings); i++)
        t[encodings[i].op] = static_cast<uint8_t>(i + 1);
    return t;
}();

// An opcode followed by a 32-bit operand.
static void vm_op32(ByteBuf *code, VmOpcode op, uint32_t v) {
    buf_u8(code, op);
    buf_u32(code, static_cast<int>(v));
}

// An opcode whose operand is an address known only after layout.
static void vm_op_fix(ByteBuf *code, VmOpcode op, int target, bool is_func) {
    buf_u8(code, op);
    be_add_fix(code->len, target, is_func);
    buf_u32(code, 0);
}

// After a call: drop the argument words (when there are any), push the result.
static void vm_after_call(ByteBuf *code, int nargs) {
    if (nargs != 0)
        vm_op32(code, VM_POPN, nargs);
    buf_u8(code, VM_PUSHRV);
}

static void vm_insn(IrInsn *in, uint32_t code_base, CodeImage *image) {
    ByteBuf *code = &image->code;
    int32_t v32 = static_cast<int32_t>(in->val);
    switch (in->op) {
    case IR_LABEL:
        be_set_label(v32 == in->val ? v32 : -1, code_base + code->len);
        return;
    case IR_FNADDR:
        vm_op_fix(code, VM_PUSH, v32, true);
        return;
    case IR_LOAD:
        buf_u8(code, in->val == 1 ? VM_LOAD8 : VM_LOAD32);
        return;
    case IR_STORE:
        buf_u8(code, in->val == 1 ? VM_STORE8 : VM_STORE32);
        return;
    case IR_CALL:
        vm_op_fix(code, VM_CALL, v32, true);
        vm_after_call(code, in->nargs);
        return;
    case IR_CALLI:
        buf_u8(code, VM_CALLI);
        vm_after_call(code, in->nargs);
        return;
    case IR_SYSCALL:
        buf_u8(code, VM_SYSCALL);
        buf_u8(code, v32);
        return;
    case IR_START:
        // call main; push 0 (exit); push main's result; syscall 2; halt
        image->entry = code_base + code->len;
        vm_op_fix(code, VM_CALL, v32, true);
        vm_op32(code, VM_PUSH, SYS_EXIT);
        buf_u8(code, VM_PUSHRV);
        buf_u8(code, VM_SYSCALL);
        buf_u8(code, 2);
        buf_u8(code, VM_HALT);
        return;
    }
    if (in->op < 0 || in->op >= IR_NUM_OPS || !encoding_of[in->op])
        return;
    auto &e = encodings[encoding_of[in->op] - 1];
    if (e.operand == OPND_LABEL)
        vm_op_fix(code, e.opcode, v32, false);
    else if (e.operand == OPND_U32)
        vm_op32(code, e.opcode, v32);
    else
        buf_u8(code, e.opcode);
}

void be_vm(IrProgram *prog, uint32_t code_base, CodeImage *image) {
    be_begin(prog, image);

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
    be_resolve_fixes(image);
}
