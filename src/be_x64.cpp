// be_x64: the x86-64 back end.
//
// Each IR instruction expands into a fixed template of x86-64 entries: raw
// bytes, pushes and pops, labels, and jumps and calls whose targets are still
// symbolic (an IR label number, or ~index for a function). The IR's operand
// stack is the hardware stack, one 8-byte slot per value, with rax and rcx as
// the working registers, so the templates push every result and pop every
// operand. A push meeting the pop that follows it is the waste of that scheme,
// and a peephole rule takes it out: push r then pop r, or push then drop,
// vanish; push a then pop b becomes mov b, a. Only neighbours pair up: a
// label, jump, call or any other bytes keep a push and a pop apart.
//
// Every entry has a fixed size (jumps and calls always take a 32-bit
// displacement), so an entry's address is known the moment it is appended,
// and the code is written in one pass. The peephole runs as entries arrive:
// the writer knows where the run of pushes at the end of the code so far
// begins, and a pop or drop takes back the last of them. The newest push is
// held back in the writer until other bytes follow it: most pushes meet
// their pop in the very next instruction, and taking a held push back is a
// test of a register rather than a byte read back from the code. That
// reaches exactly the code that repeated passes of the rule over a finished
// list would reach: a rewrite only ever involves a push and the entry after
// it, so no two rewrites compete for an entry and every order of applying
// them ends in the same code. Applying each as early as possible also
// catches the pairs that open up once an inner pair is gone (push, push,
// pop, pop).
//
// A jump or call names a label or function that may come later; its rel32 is
// patched once everything is placed, as are the absolute addresses fnaddr
// loads. A label or function that never gets an address counts as address 0.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "vozaz.h"

namespace {

// The entries of a template. A label takes no bytes; the others as noted.
enum X64Kind {
    XI_RAW,     // literal bytes
    XI_PUSH,    // 50+r, or 41 50+r for r8-r15
    XI_POP,     // 58+r, or 41 58+r for r8-r15
    XI_DROP,    // add rsp, 8
    XI_LABEL,   // records its address
    XI_JMP,     // E9 rel32
    XI_JCC,     // 0F cc rel32
    XI_CALL,    // E8 rel32
    XI_FNADDR,  // mov rax, imm32: a function's absolute address
};

// Register numbers as the instruction encoding has them.
enum X64Reg { RAX = 0, RCX = 1, RDX = 2, RBX = 3, RSP = 4, RBP = 5, RSI = 6, RDI = 7, R10 = 10 };

constexpr int NO_PUSH = -1;

// The code is written through a cursor into room kept ahead of it, so no
// byte is checked against the buffer's end.
struct X64Writer {
    ByteBuf *code;
    uint8_t *p;          // where the next byte goes
    uint8_t *room_end;   // end of the room the buffer holds
    uint8_t *high;       // the furthest the cursor has been: bytes below it may be stale
    uint8_t *pushes;     // the run of pushes at the end of the code starts here
    int held;            // the newest push, after the run and not yet written: its register, or NO_PUSH
    uint32_t code_base;
    CodeImage *image;
};

}  // namespace

// Registers that receive a system call's arguments, in argument order.
static constexpr int regs[] = {RDI, RSI, RDX, R10};

// Second opcode byte of setcc for each comparison, indexed from IR_EQ.
static constexpr uint8_t set_byte[] = {
    0x94,  // eq: sete
    0x95,  // ne: setne
    0x9C,  // lt: setl
    0x9E,  // le: setle
    0x9F,  // gt: setg
    0x9D,  // ge: setge
};
static_assert(IR_GE - IR_EQ + 1 == sizeof set_byte, "one set byte per comparison");

// The most bytes one IR instruction can add: the longest template (copy, 25
// bytes) with a peephole mov in place of a one-byte pop. A held push written
// by a later instruction still fits in the room of the one that pushed it:
// the cursor never passes the point it would have reached had every push
// been written at once.
constexpr int MAX_INSN_BYTES = 32;

// The jumps and calls whose rel32 is written once every address is known.
static Fixup *rel_fixes;
static int nrel;
static int caprel;

static int32_t offset_of(X64Writer *w, const uint8_t *p) { return int32_t(p - w->code->data); }
static uint32_t here(X64Writer *w) { return w->code_base + uint32_t(offset_of(w, w->p)); }

// The held push, if any, joins the written run.
static void write_held(X64Writer *w) {
    if (w->held == NO_PUSH) return;
    if (w->held >= 8) *w->p++ = 0x41;
    *w->p++ = uint8_t(0x50 + (w->held & 7));
    w->held = NO_PUSH;
}

// Bytes other than a push come after the held push; once they are written,
// the pushes before them can no longer meet a pop. Each writer of such bytes
// calls write_held first and end_pushes last.
static void end_pushes(X64Writer *w) { w->pushes = w->p; }

static void put_u8(X64Writer *w, int v) {
    write_held(w);
    *w->p++ = uint8_t(v);
    end_pushes(w);
}

static void put_u32(X64Writer *w, uint32_t v) {
    write_held(w);
    w->p = be_put32(w->p, v);
    end_pushes(w);
}

static void put_u64(X64Writer *w, uint64_t v) {
    put_u32(w, uint32_t(v));
    put_u32(w, uint32_t(v >> 32));
}

// Room for one more IR instruction's bytes.
static void make_room(X64Writer *w) {
    if (w->room_end - w->p >= MAX_INSN_BYTES) return;
    // The new buffer holds the code so far and zeros: no stale byte comes along.
    ByteBuf *code = w->code;
    int32_t pushes = offset_of(w, w->pushes);
    code->len = offset_of(w, w->p);
    buf_reserve(code, MAX_INSN_BYTES + code->cap / 2);
    w->p = w->high = code->data + code->len;
    w->pushes = code->data + pushes;
    w->room_end = code->data + code->cap;
}

// `bytes`: one raw entry.
static void bytes(X64Writer *w, std::initializer_list<uint8_t> b) {
    write_held(w);
    memcpy(w->p, b.begin(), b.size());
    w->p += b.size();
    end_pushes(w);
}

// Takes back the newest written push of the run at the end of the code;
// returns its register. The run holds nothing but pushes, 50+r or 41 50+r,
// so a 41 inside it can only be the prefix of the push after it.
static int take_back_push(X64Writer *w) {
    if (w->p > w->high) w->high = w->p;
    uint8_t *last = w->p - 1;
    int reg = *last - 0x50;
    if (last > w->pushes && last[-1] == 0x41) {
        last--;
        reg += 8;
    }
    w->p = last;
    return reg;
}

// The one writer that leaves the run of pushes open.
static void push(X64Writer *w, int reg) {
    write_held(w);
    w->held = reg;
}

// mov to, from (both 64-bit): REX.W, with R for a high source and B for a
// high destination.
static void mov_reg(X64Writer *w, int to, int from) {
    bytes(w, {uint8_t(0x48 + (from >= 8 ? 4 : 0) + (to >= 8 ? 1 : 0)), 0x89,
              uint8_t(0xC0 | (from & 7) << 3 | (to & 7))});
}

static void pop(X64Writer *w, int reg) {
    if (w->held != NO_PUSH) {
        int from = w->held;
        w->held = NO_PUSH;
        if (from != reg) mov_reg(w, reg, from);
        return;
    }
    if (w->p > w->pushes) {
        int from = take_back_push(w);
        if (from != reg) mov_reg(w, reg, from);
        return;
    }
    if (reg >= 8) put_u8(w, 0x41);
    put_u8(w, 0x58 + (reg & 7));
}

static void drop(X64Writer *w) {
    if (w->held != NO_PUSH)
        w->held = NO_PUSH;
    else if (w->p > w->pushes)
        take_back_push(w);
    else
        bytes(w, {0x48, 0x83, 0xC4, 0x08});
}

// `mov_imm`: rax = value, in the shortest of three forms.
static void mov_imm(X64Writer *w, int64_t value) {
    if (value == 0) {
        bytes(w, {0x31, 0xC0});  // xor eax, eax
    } else if (value >= INT32_MIN && value <= INT32_MAX) {
        bytes(w, {0x48, 0xC7, 0xC0});  // mov rax, sign-extended imm32
        put_u32(w, uint32_t(value));
    } else {
        bytes(w, {0x48, 0xB8});  // mov rax, imm64
        put_u64(w, uint64_t(value));
    }
}

// `add_rsp`: drops n bytes of stack, always with a 32-bit immediate.
static void add_rsp(X64Writer *w, uint64_t n) {
    if (n == 0) return;
    bytes(w, {0x48, 0x81, 0xC4});
    put_u32(w, uint32_t(n));
}

// A label entry: a label number, or ~index for the start of a function.
static void label(X64Writer *w, int32_t target) {
    write_held(w);
    end_pushes(w);
    be_set_target(w->image, target, here(w));
}

// In the arena, like the shared fix-ups: tens of thousands of jumps grew a
// malloc'd table into fresh pages, each first touched at a trap's cost. Out
// of line, so that a fix-up with room is a few instructions.
[[gnu::noinline]] static void grow_rel_fixes() { grow_in_arena(&rel_fixes, nrel, &caprel, 1024); }

// Typical code jumps or calls about once in fourteen IR instructions: room
// for one in eight is taken at once, so that the table seldom grows, as each
// growth copies it.
static void reserve_rel_fixes(int64_t ninsns) {
    int64_t want = std::min<int64_t>(ninsns / 8, 1 << 28);
    if (want <= caprel) return;
    rel_fixes = static_cast<Fixup *>(arena_alloc(sizeof(Fixup) * size_t(want)));
    caprel = int(want);
}

// A rel32 to a label or function, written as 0 until every address is known.
static void rel32_to(X64Writer *w, int32_t target, bool is_func) {
    if (nrel == caprel) grow_rel_fixes();
    rel_fixes[nrel++] = {offset_of(w, w->p), target, is_func};
    put_u32(w, 0);
}

static void jump(X64Writer *w, int32_t label_no) {
    bytes(w, {0xE9});
    rel32_to(w, label_no, false);
}

static void jump_if(X64Writer *w, uint8_t cc, int32_t label_no) {
    bytes(w, {0x0F, cc});
    rel32_to(w, label_no, false);
}

// pop rax; cmp rax, 0; then jz (cc 84) or jnz (85). A case of its own for
// each, so that the condition byte is a constant written in place.
static void test_and_jump(X64Writer *w, uint8_t cc, int32_t label_no) {
    pop(w, RAX);
    bytes(w, {0x48, 0x83, 0xF8, 0x00});  // cmp rax, 0
    jump_if(w, cc, label_no);
}

static void call(X64Writer *w, int32_t func) {
    bytes(w, {0xE8});
    rel32_to(w, func, true);
}

static void fnaddr(X64Writer *w, int32_t func) {
    bytes(w, {0x48, 0xC7, 0xC0});  // mov rax, imm32
    be_add_fix(offset_of(w, w->p), func, true);
    put_u32(w, 0);
}

// Two operands: the right one in rcx, the left in rax, the result in rax.
static void binary(X64Writer *w, int op) {
    pop(w, RCX);
    pop(w, RAX);
    switch (op) {
    case IR_ADD: bytes(w, {0x48, 0x01, 0xC8}); break;        // add rax, rcx
    case IR_SUB: bytes(w, {0x48, 0x29, 0xC8}); break;        // sub rax, rcx
    case IR_MUL: bytes(w, {0x48, 0x0F, 0xAF, 0xC1}); break;  // imul rax, rcx
    case IR_DIV: bytes(w, {0x48, 0x99, 0x48, 0xF7, 0xF9}); break;  // cqo; idiv rcx
    case IR_MOD: bytes(w, {0x48, 0x99, 0x48, 0xF7, 0xF9, 0x48, 0x89, 0xD0}); break;  // ...; mov rax, rdx
    case IR_AND: bytes(w, {0x48, 0x21, 0xC8}); break;
    case IR_OR: bytes(w, {0x48, 0x09, 0xC8}); break;
    case IR_XOR: bytes(w, {0x48, 0x31, 0xC8}); break;
    case IR_SHL: bytes(w, {0x48, 0xD3, 0xE0}); break;  // shl rax, cl
    case IR_SHR: bytes(w, {0x48, 0xD3, 0xF8}); break;  // sar rax, cl: the shift is arithmetic
    default:  // a comparison: cmp rax, rcx; setcc al; movzx eax, al
        bytes(w, {0x48, 0x39, 0xC8, 0x0F, set_byte[op - IR_EQ], 0xC0, 0x0F, 0xB6, 0xC0});
        break;
    }
    push(w, RAX);
}

// n words: the call number deepest, its arguments above it, the last on top.
// The lowering passes at most four arguments; further ones, which no
// register receives, are dropped unread so that the stack still balances.
static void system_call(X64Writer *w, int64_t n) {
    int64_t args = n > 1 ? n - 1 : 0;
    int64_t in_regs = args < 4 ? args : 4;
    add_rsp(w, 8 * uint64_t(args - in_regs));
    for (int64_t i = in_regs - 1; i >= 0; i--) pop(w, regs[i]);
    pop(w, RAX);
    bytes(w, {0x0F, 0x05});
    push(w, RAX);
}

// d s -> d: a byte loop from rsi to rdi, rcx times.
static void copy(X64Writer *w, int64_t count) {
    pop(w, RSI);
    pop(w, RDI);
    push(w, RDI);
    bytes(w, {0x48, 0xC7, 0xC1});  // mov rcx, count
    put_u32(w, uint32_t(count));
    if (count > 0)
        // mov al, [rsi]; mov [rdi], al; inc rsi; inc rdi; dec rcx; jnz back to the mov
        bytes(w, {0x8A, 0x06, 0x88, 0x07, 0x48, 0xFF, 0xC6, 0x48, 0xFF, 0xC7, 0x48, 0xFF, 0xC9, 0x75, 0xF1});
}

// The template of one IR instruction.
[[gnu::flatten]] static void translate(X64Writer *w, const IrInsn *in) {
    int64_t val = in->val;
    int32_t v32 = int32_t(val);
    switch (in->op) {
    case IR_LABEL: label(w, v32); break;
    case IR_IMM:
    case IR_ADDR: mov_imm(w, val); push(w, RAX); break;
    case IR_LOCAL:
        bytes(w, {0x48, 0x8D, 0x85});  // lea rax, [rbp + disp32]
        put_u32(w, uint32_t(val));
        push(w, RAX);
        break;
    case IR_FNADDR: fnaddr(w, v32); push(w, RAX); break;
    case IR_LOAD:
        pop(w, RAX);
        if (val == 1)
            bytes(w, {0x48, 0x0F, 0xBE, 0x00});  // movsx rax, byte [rax]
        else if (val == 4)
            bytes(w, {0x48, 0x63, 0x00});  // movsxd rax, dword [rax]
        else
            bytes(w, {0x48, 0x8B, 0x00});  // mov rax, [rax]
        push(w, RAX);
        break;
    case IR_STORE:
        pop(w, RAX);
        pop(w, RCX);
        if (val == 1)
            bytes(w, {0x88, 0x01});  // mov [rcx], al
        else if (val == 4)
            bytes(w, {0x89, 0x01});  // mov [rcx], eax
        else
            bytes(w, {0x48, 0x89, 0x01});  // mov [rcx], rax
        push(w, RAX);
        break;
    case IR_DUP: pop(w, RAX); push(w, RAX); push(w, RAX); break;
    case IR_DROP: drop(w); break;
    case IR_SWAP: pop(w, RAX); pop(w, RCX); push(w, RAX); push(w, RCX); break;
    case IR_SEXT8: pop(w, RAX); bytes(w, {0x48, 0x0F, 0xBE, 0xC0}); push(w, RAX); break;  // movsx rax, al
    case IR_SEXT32: pop(w, RAX); bytes(w, {0x48, 0x63, 0xC0}); push(w, RAX); break;       // movsxd rax, eax
    case IR_ADD: case IR_SUB: case IR_MUL: case IR_DIV: case IR_MOD: case IR_AND: case IR_OR:
    case IR_XOR: case IR_SHL: case IR_SHR: case IR_EQ: case IR_NE: case IR_LT: case IR_LE:
    case IR_GT: case IR_GE:
        binary(w, in->op);
        break;
    case IR_NEG: pop(w, RAX); bytes(w, {0x48, 0xF7, 0xD8}); push(w, RAX); break;
    case IR_NOT:
        pop(w, RAX);
        // cmp rax, 0; sete al; movzx eax, al
        bytes(w, {0x48, 0x83, 0xF8, 0x00, 0x0F, 0x94, 0xC0, 0x0F, 0xB6, 0xC0});
        push(w, RAX);
        break;
    case IR_BNOT: pop(w, RAX); bytes(w, {0x48, 0xF7, 0xD0}); push(w, RAX); break;
    case IR_JMP: jump(w, v32); break;
    case IR_JZ: test_and_jump(w, 0x84, v32); break;
    case IR_JNZ: test_and_jump(w, 0x85, v32); break;
    case IR_CALL: call(w, v32); add_rsp(w, 8 * uint64_t(int64_t(in->nargs))); push(w, RAX); break;
    case IR_CALLI:
        pop(w, RAX);
        bytes(w, {0xFF, 0xD0});  // call rax
        add_rsp(w, 8 * uint64_t(int64_t(in->nargs)));
        push(w, RAX);
        break;
    case IR_SETRV: pop(w, RAX); break;
    case IR_ENTER:
        push(w, RBP);
        bytes(w, {0x48, 0x89, 0xE5});  // mov rbp, rsp
        if (val != 0) {
            bytes(w, {0x48, 0x81, 0xEC});  // sub rsp, frame size
            put_u32(w, uint32_t(val));
        }
        break;
    case IR_LEAVE:
        bytes(w, {0x48, 0x89, 0xEC});  // mov rsp, rbp
        pop(w, RBP);
        bytes(w, {0xC3});
        break;
    case IR_SYSCALL: system_call(w, val); break;
    case IR_COPY: copy(w, val); break;
    case IR_START:
        // call main; exit (system call 0) with its result; hlt
        write_held(w);
        w->image->entry = here(w);
        call(w, v32);
        bytes(w, {0x48, 0x89, 0xC7, 0x31, 0xC0, 0x0F, 0x05, 0xF4});
        break;
    default: break;  // no such opcode: no code
    }
}

// Every rel32 that waited for its target: target - the end of the field,
// which is also the end of the jump or call.
static void resolve_rel_fixes(uint32_t code_base, CodeImage *image) {
    uint8_t *code = image->code.data;
    for (const Fixup *f = rel_fixes, *end = f + nrel; f != end; f++) {
        uint32_t target = f->is_func ? be_func_addr(image, f->target) : be_label_addr(f->target);
        be_put32(code + f->pos, target - (code_base + uint32_t(f->pos) + 4));
    }
}

// Room for the whole program at a little more than the rate a typical
// program needs (5 bytes an IR instruction once the peephole has done its
// work), so that the code seldom moves; the pages of the first 4 bytes an
// instruction are surely written, and are asked for at once.
// A streamed function (a huge initializer) may take as little as a byte an
// instruction, so only the others count toward what is surely written.
static void reserve_code(int64_t ninsns, int64_t ordinary_insns, ByteBuf *code) {
    be_reserve_code(code, ninsns * 6 + MAX_INSN_BYTES, ordinary_insns * 4);
}

void be_x64(IrProgram *prog, uint32_t code_base, CodeImage *image) {
    be_begin(prog, image);
    int64_t ninsns = 0, ordinary_insns = 0;
    for (int i = 0; i < prog->nfuncs; i++) {
        ninsns += prog->funcs[i].ninsns;
        if (prog->funcs[i].insns) ordinary_insns += prog->funcs[i].ninsns;
    }
    nrel = 0;
    reserve_rel_fixes(ninsns);
    ByteBuf *code = &image->code;
    reserve_code(ninsns, ordinary_insns, code);
    uint8_t *start = code->data + code->len;
    X64Writer w = {code, start, code->data + code->cap, start, start, NO_PUSH, code_base, image};

    for (int f = 0; f < prog->nfuncs; f++) {
        IrFunction *fn = &prog->funcs[f];
        if (fn->ninsns == 0) continue;
        make_room(&w);
        label(&w, ~f);
        for_each_piece(fn, [&w](const IrInsn *in, const IrInsn *end, const IrInsn *) {
            X64Writer local = w;  // a copy the compiler may keep in registers
            while (in != end) {
                // The room is checked once for a stretch of instructions that
                // surely fits in it rather than before every instruction.
                make_room(&local);
                const IrInsn *stop = in + std::min<int64_t>(end - in, (local.room_end - local.p) / MAX_INSN_BYTES);
                for (; in != stop; in++) translate(&local, in);
            }
            w = local;
            return end;
        });
    }

    write_held(&w);  // in the room the last instruction had
    code->len = offset_of(&w, w.p);
    // A buffer is zero past its length: clear what taken-back pushes left there.
    if (w.high > w.p) memset(w.p, 0, size_t(w.high - w.p));
    be_resolve_fixes(image);
    resolve_rel_fixes(code_base, image);
}
