// be_kq32: the KQ-32 back end.
//
// KQ-32 has sixteen registers, and the second operand of nearly every
// instruction is a register plus an immediate. So this back end does not copy
// the IR's operand stack onto the machine stack a word at a time: it keeps a
// model of that stack while it translates, the value stack, whose entries say
// where each IR value is at this point of the code: a register plus a
// constant (r0 makes it a constant, r12 a frame address), or a slot on the
// machine stack. Constants and offsets stay in their entries until some
// instruction takes them as its immediate; constant expressions are folded;
// a comparison followed by a conditional jump becomes one compare-and-branch.
//
// Registers come from a pool of twelve, each with a count of the entries
// that use it (after a dup two entries share one). When the pool runs dry,
// the deepest register entries are pushed onto the machine stack, so the
// machine stack always holds the bottom of the value stack in order and a
// spilled value comes back only when it is the top again. Before every label,
// jump and call everything is spilled: that is the state all paths into a
// label agree on.
//
// Instructions whose words are known at once go straight into the code;
// what depends on the layout (branches, calls, function addresses, and the
// places of labels and functions) goes into a list, each entry with its
// offset in the code, where its words are left as a placeholder of their
// short size. Branches start as one word with a word offset, and labels and
// functions get their addresses as they are reached, as if every branch
// stayed short; one pass over the list then writes the entries in. Nearly
// always that is all. A branch that cannot reach its label is widened to a
// two-word absolute form, and a relaxation loop places everything again and
// widens more, pass after pass until none changes (a branch only ever grows,
// so the loop ends). Each pass walks the list alone, not the code. Then the
// code is spread out, from its end backwards, to make room for the wider
// branches, and every entry is written in.
#include <algorithm>
#include <climits>

#include "vozaz.h"

namespace {

// What the instruction list holds (plain instruction words go straight
// into the code).
enum KqKind : uint8_t {
    KI_BRANCH = 1,  // KQ_BR to a label, short or long
    KI_CALL,        // KQ_CALL to a function's address
    KI_FNADDR,      // rd := a function's address
    KI_LABEL,
    KI_FUNC,        // a function starts here
};

// One entry of the instruction list; only the fields of its kind are set.
struct KqInsn {
    int32_t pos;     // its offset in the code, all branches short
    int32_t target;  // KI_BRANCH, KI_LABEL: label number; KI_CALL, KI_FNADDR, KI_FUNC: function index
    KqKind kind;
    bool is_long;    // KI_BRANCH: the two-word absolute form
    uint8_t cond;    // KI_BRANCH
    uint8_t ra;      // KI_BRANCH: the compared registers
    uint8_t rb;
    uint8_t rd;      // KI_FNADDR
};

enum EntKind : uint8_t {
    ENT_MEM,  // in a machine-stack slot; reg is r0, which nothing counts
    ENT_VAL,  // reg + off
};

struct StackEnt {
    EntKind kind;
    uint8_t reg;
    bool is_byte;  // known to be a sign-extended byte
    int32_t off;
};

}  // namespace

constexpr int MAX_DEPTH = 1024;
constexpr int NO_HINT = 0;

// The registers handed out, in the order they are searched: all but r0, r1
// (results), r12 and r13 (frame and stack pointer).
static constexpr uint8_t pool[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15};

static ByteBuf *code;  // the image's code: all branches short until encode spreads it out
static uint8_t *cursor;  // where the next word goes
static uint8_t *room_end;
static uint32_t code_base;
static KqInsn *ins;
static int nins;
static int capins;
static int entry_index;  // the KI_CALL of the start stub

// The value stack: entries below nmem are machine-stack slots, the rest
// register entries. ref counts, per register, the register entries that use
// it, on the stack or popped by the operation at work and not yet released.
static StackEnt st[MAX_DEPTH];
static int depth;
static int nmem;
static int ref[KQ_NUM_REGS];

// The value-stack depth at each label as seen by the jumps to it so far, plus
// one (0: no jump seen). See translate_label.
static int16_t *label_depth;
static int nlabel_depth;
static const IrInsn *jump_end;  // the instruction right after the last unconditional jump

//
// The instruction list
//

static int32_t code_offset() { return int32_t(cursor - code->data); }

// The room ends where the pages faulted in so far end. Past that, pages are
// asked for a chunk at a time, one call for each instead of a trap for each
// 4 KiB page (huge pages are not always to be had), and never far past what
// the code uses. Out of line: most words have room.
constexpr int64_t FAULT_IN_CHUNK = 256 << 10;

[[gnu::noinline]] static void grow_code() {
    if (code->data + code->cap - cursor < 8) {
        code->len = code_offset();
        buf_reserve(code, 8);
        cursor = code->data + code->len;
        room_end = cursor;
    }
    int64_t ahead = std::min<int64_t>(FAULT_IN_CHUNK, code->data + code->cap - room_end);
    populate_pages(room_end, size_t(ahead));
    room_end += ahead;
}

// Room for the two words of one instruction.
static void make_room() {
    if (room_end - cursor < 8) grow_code();
}

static uint32_t size_of(const KqInsn &k);

// Out of line, so that adding an entry with room saves no registers.
[[gnu::noinline]] static void grow_list() { grow_in_arena(&ins, nins, &capins, 4096); }

// The entry's words are left as a placeholder, in the short form. The
// buffer's bytes past the cursor are still zero.
static KqInsn *add(KqKind kind) {
    if (nins == capins) grow_list();
    KqInsn *k = &ins[nins++];
    *k = KqInsn{};
    k->kind = kind;
    k->pos = code_offset();
    if (uint32_t size = size_of(*k)) {
        make_room();
        cursor += size;
    }
    return k;
}

// I(op, rd, rs1, rs2, v): one word, or two when v needs the long form.
// Inline: a call's argument shuffling cost as much as the words.
[[gnu::always_inline]] static inline void emit(int op, int rd, int rs1, int rs2, int32_t v) {
    make_room();
    cursor = be_put32(cursor, kq_word(op, rd, rs1, rs2, v));
    if (!kq_imm_is_short(v)) cursor = be_put32(cursor, uint32_t(v));
}

// Targets are 32-bit; an operand that does not fit names nothing.
static int32_t target_of(int64_t val) { return val == int32_t(val) ? int32_t(val) : -1; }

//
// The value stack
//

static void reset_stack() {
    depth = 0;
    nmem = 0;
    memset(ref, 0, sizeof ref);
}

// r0, r12 and r13 are never handed out, so nothing counts their uses. One
// bit test, as this runs for nearly every value pushed and popped.
static bool is_counted(int reg) {
    constexpr uint32_t uncounted = 1u << KQ_ZERO | 1u << KQ_FP | 1u << KQ_SP;
    return (uncounted >> reg & 1) == 0;
}

static bool is_const(const StackEnt &e) { return e.reg == KQ_ZERO; }

// Pushes an entry whose claim on its register is already counted.
static void push_ent(StackEnt e) {
    if (depth == MAX_DEPTH) error("kq32: expression too deep");
    st[depth++] = e;
}

static void push_val(int reg, int32_t off) {
    push_ent({ENT_VAL, uint8_t(reg), false, off});
    if (is_counted(reg)) ref[reg]++;
}

// A slot entry holds no register: its r0 is never counted.
static void release(const StackEnt &e) {
    if (is_counted(e.reg)) ref[e.reg]--;
}

// Spills the deepest register entry.
static void flush_one() {
    StackEnt *e = &st[nmem];
    emit(KQ_PUSH, 0, 0, e->reg, e->off);
    release(*e);
    *e = {ENT_MEM, 0, false, 0};
    nmem++;
}

static void flush_all() {
    while (nmem < depth)
        flush_one();
}

static int first_free() {
    for (int r : pool)
        if (ref[r] == 0) return r;
    return -1;
}

// A free register, unclaimed: the hint if it is a free pool register, else
// the first free one, spilling until one is.
static int alloc_reg(int hint) {
    if (hint > KQ_RESULT && hint != KQ_FP && hint != KQ_SP && ref[hint] == 0) return hint;
    for (;;) {
        int r = first_free();
        if (r >= 0) return r;
        if (nmem >= depth) error("kq32: out of registers");
        flush_one();
    }
}

// A machine-stack slot, the top, popped into a register.
static StackEnt pop_mem() {
    nmem--;
    int r = alloc_reg(NO_HINT);
    emit(KQ_POP, r, 0, 0, 0);
    ref[r]++;
    return {ENT_VAL, uint8_t(r), false, 0};
}

// The top entry; a machine-stack slot is popped into a register first. The
// caller takes over the entry's claim.
static inline StackEnt pop_ent() {
    if (depth == 0) error("kq32: IR stack underflow");
    StackEnt e = st[--depth];
    return e.kind == ENT_VAL ? e : pop_mem();
}

// A register holding e's value exactly. A register entry with an offset adds
// it in place when no other entry shares the register; the frame and stack
// pointers are always copied, so that nothing ever writes them.
static int materialize(StackEnt *e) {
    int r = e->reg;
    if (r == KQ_ZERO && e->off == 0) return KQ_ZERO;
    if (is_counted(r)) {
        if (e->off == 0) return r;
        ref[r]--;  // the entry's claim, taken again below
        if (r != KQ_RESULT && ref[r] == 0) {
            emit(KQ_ADD, r, 0, r, e->off);
            e->off = 0;
            ref[r]++;
            return r;
        }
    }
    int d = alloc_reg(NO_HINT);
    emit(KQ_ADD, d, 0, r, e->off);
    e->reg = uint8_t(d);
    e->off = 0;
    ref[d]++;
    return d;
}

//
// Selection
//

// Per IR operation from add to ge: its opcode, and the opcode that computes
// the same with the operands exchanged (0 where there is none).
struct BinaryOp {
    KqOpcode opcode;
    uint8_t swapped;
};

static constexpr BinaryOp binary_ops[] = {
    {KQ_ADD, KQ_ADD}, {KQ_SUB, KQ_RSUB}, {KQ_MUL, KQ_MUL}, {KQ_DIV, 0},       {KQ_MOD, 0},
    {KQ_AND, KQ_AND}, {KQ_OR, KQ_OR},    {KQ_XOR, KQ_XOR}, {KQ_SHL, 0},       {KQ_SHR, 0},
    {KQ_SEQ, KQ_SEQ}, {KQ_SNE, KQ_SNE},  {KQ_SLT, KQ_SGT}, {KQ_SLE, KQ_SGE},  {KQ_SGT, KQ_SLT},
    {KQ_SGE, KQ_SLE},
};

// The branch condition of a comparison from eq to ge followed by jnz, and by jz.
static constexpr uint8_t fused_conds[][2] = {
    {CC_EQ, CC_NE}, {CC_NE, CC_EQ}, {CC_LT, CC_GE}, {CC_LE, CC_GT}, {CC_GT, CC_LE}, {CC_GE, CC_LT},
};

static bool is_cond_jump(int op) { return op == IR_JZ || op == IR_JNZ; }

// 32-bit two's complement, as the processor computes it. Division by 0 never
// comes here.
static int32_t fold(int op, int32_t a, int32_t b) {
    uint32_t ua = uint32_t(a), ub = uint32_t(b);
    switch (op) {
    case IR_ADD: return int32_t(ua + ub);
    case IR_SUB: return int32_t(ua - ub);
    case IR_MUL: return int32_t(ua * ub);
    case IR_DIV: return b == -1 ? int32_t(0u - ua) : a / b;
    case IR_MOD: return b == -1 ? 0 : a % b;
    case IR_AND: return a & b;
    case IR_OR: return a | b;
    case IR_XOR: return a ^ b;
    case IR_SHL: return int32_t(ua << (b & 31));
    case IR_SHR: return a >> (b & 31);
    case IR_EQ: return a == b;
    case IR_NE: return a != b;
    case IR_LT: return a < b;
    case IR_LE: return a <= b;
    case IR_GT: return a > b;
    default: return a >= b;
    }
}

// op on src's value (in the rs1 position) and rs2 + v, pushed as a new
// entry: in src's own register when nothing else uses it.
static void emit_into_new(int op, StackEnt *src, int rs2, int32_t v) {
    int h = materialize(src);
    release(*src);
    int rd = alloc_reg(h);
    emit(op, rd, h, rs2, v);
    push_val(rd, 0);
}

// add .. ge, not fused with a jump. The first case that fits applies.
static void translate_binary(int op) {
    StackEnt b = pop_ent(), a = pop_ent();
    const BinaryOp &bin = binary_ops[op - IR_ADD];
    bool divides = op == IR_DIV || op == IR_MOD;
    if (is_const(a) && is_const(b) && !(divides && b.off == 0)) {
        // a division by the constant 0 is left to run, and fault, in the program
        push_val(KQ_ZERO, fold(op, a.off, b.off));
    } else if (is_const(a) && op == IR_ADD) {
        b.off = int32_t(uint32_t(b.off) + uint32_t(a.off));
        b.is_byte = false;
        push_ent(b);
    } else if (is_const(a) && bin.swapped) {
        // the constant goes to the immediate, the operands change places
        emit_into_new(bin.swapped, &b, KQ_ZERO, a.off);
    } else if (is_const(b) && (op == IR_ADD || op == IR_SUB)) {
        uint32_t delta = uint32_t(b.off);
        a.off = int32_t(op == IR_ADD ? uint32_t(a.off) + delta : uint32_t(a.off) - delta);
        a.is_byte = false;
        push_ent(a);
    } else {
        // b stays in the second operand, whatever it is
        int h = materialize(&a);
        release(a);
        release(b);
        int rd = alloc_reg(h);
        emit(bin.opcode, rd, h, b.reg, b.off);
        push_val(rd, 0);
    }
}

static void branch(int cond, int ra, int rb, int64_t label) {
    KqInsn *k = add(KI_BRANCH);
    k->cond = uint8_t(cond);
    k->ra = uint8_t(ra);
    k->rb = uint8_t(rb);
    k->target = target_of(label);
    if (k->target >= 0 && k->target < nlabel_depth) label_depth[k->target] = int16_t(depth + 1);
}

// A comparison directly followed by jz or jnz: one compare-and-branch.
static void translate_fused(int cmp, int jump, int64_t label) {
    StackEnt b = pop_ent(), a = pop_ent();
    flush_all();
    int ra = materialize(&a);
    int rb = materialize(&b);  // r0 for the constant 0
    branch(fused_conds[cmp - IR_EQ][jump == IR_JZ], ra, rb, label);
    release(a);
    release(b);
}

// True if the jump is always taken.
static bool translate_cond_jump(int op, int64_t label) {
    StackEnt c = pop_ent();
    flush_all();
    if (is_const(c)) {
        // one never taken is no code at all
        bool taken = (c.off != 0) != (op == IR_JZ);
        if (taken) branch(CC_ALWAYS, KQ_ZERO, KQ_ZERO, label);
        return taken;
    }
    int r = materialize(&c);
    branch(op == IR_JZ ? CC_EQ : CC_NE, r, KQ_ZERO, label);
    release(c);
    return false;
}

// Where the paths of a ?:, && or || meet, the code before the label ends in
// a jump past it, and the value stack left by that jump holds the value of
// the other path, spilled. Taken as it is, every such operator would leave
// one stale slot behind, and a long function would run into the value
// stack's limit on valid code. So a label after an unconditional jump takes
// the depth that the jumps to it had; the code does not change, since only
// the stale bottom slots go.
static void translate_label(int64_t val, bool follows_jump) {
    flush_all();
    int32_t label = target_of(val);
    KqInsn *k = add(KI_LABEL);
    k->target = label;
    be_set_label(label, code_base + uint32_t(k->pos));
    if (!follows_jump || label < 0 || label >= nlabel_depth || label_depth[label] == 0) return;
    int want = label_depth[label] - 1;
    for (; depth < want; depth++)
        st[depth] = {ENT_MEM, 0, false, 0};
    depth = nmem = want;
}

static void translate_load(bool byte) {
    StackEnt p = pop_ent();
    release(p);
    int rd = alloc_reg(p.reg);
    emit(byte ? KQ_LDB : KQ_LDW, rd, 0, p.reg, p.off);
    push_val(rd, 0);
    st[depth - 1].is_byte = byte;
}

static void translate_store(bool byte) {
    StackEnt v = pop_ent(), p = pop_ent();
    int value_reg;
    if (is_const(v) && v.off == 0) {
        value_reg = KQ_ZERO;
    } else if (is_const(v)) {
        value_reg = alloc_reg(NO_HINT);  // only for this store: not claimed
        emit(KQ_ADD, value_reg, 0, KQ_ZERO, v.off);
    } else {
        value_reg = materialize(&v);
    }
    emit(byte ? KQ_STB : KQ_STW, value_reg, 0, p.reg, p.off);
    release(p);
    push_ent(v);
}

static void translate_sext8() {
    StackEnt e = pop_ent();
    if (is_const(e)) {
        push_val(KQ_ZERO, int8_t(e.off));
    } else if (e.is_byte && e.off == 0) {
        push_ent(e);
    } else {
        release(e);
        int rd = alloc_reg(e.reg);
        emit(KQ_SEXT8, rd, 0, e.reg, e.off);
        push_val(rd, 0);
        st[depth - 1].is_byte = true;
    }
}

// neg, not, bnot
static void translate_unary(int op) {
    StackEnt e = pop_ent();
    uint32_t c = uint32_t(e.off);
    if (is_const(e)) {
        push_val(KQ_ZERO, int32_t(op == IR_NEG ? 0u - c : op == IR_NOT ? c == 0 : ~c));
    } else if (op == IR_NEG) {
        emit_into_new(KQ_RSUB, &e, KQ_ZERO, 0);  // 0 - e
    } else if (op == IR_NOT) {
        emit_into_new(KQ_SEQ, &e, KQ_ZERO, 0);  // e == 0
    } else {
        emit_into_new(KQ_XOR, &e, KQ_ZERO, -1);
    }
}

// After a call: the caller drops the argument slots; the result is in r1.
static void after_call(int nargs) {
    if (nargs != 0) {
        emit(KQ_ADD, KQ_SP, KQ_SP, KQ_ZERO, int32_t(4u * uint32_t(nargs)));
        // a negative count is as malformed as one too large
        if (uint32_t(nargs) > uint32_t(nmem)) error("kq32: IR stack underflow at call");
        depth -= nargs;
        nmem -= nargs;
    }
    push_val(KQ_RESULT, 0);
}

static void translate_calli(int nargs) {
    StackEnt f = pop_ent();
    int r = materialize(&f);
    flush_all();
    emit(KQ_CALL, 0, r, 0, 0);
    release(f);
    after_call(nargs);
}

// The value must end in r1. If r1 still holds a value in use (an earlier
// call's result), that moves to a free register first.
static void translate_setrv() {
    StackEnt v = pop_ent();
    if (v.reg == KQ_RESULT && v.off == 0) {
        release(v);
        return;
    }
    if (ref[KQ_RESULT] != 0) {
        int d = alloc_reg(NO_HINT);
        emit(KQ_ADD, d, KQ_RESULT, KQ_ZERO, 0);
        for (int i = nmem; i < depth; i++) {
            if (st[i].kind == ENT_VAL && st[i].reg == KQ_RESULT) {
                st[i].reg = uint8_t(d);
                ref[d]++;
                ref[KQ_RESULT]--;
            }
        }
    }
    emit(KQ_ADD, KQ_RESULT, KQ_ZERO, v.reg, v.off);
    release(v);
}

// The call number lands in r1 and the arguments in r2 .. r5, popped last
// first; the result comes back in r1.
static void translate_syscall(int64_t n) {
    if (n < 1 || n > 5) error("kq32: system calls take 1 to 5 values");
    // The lowering always provides them; hand-made IR that does not is
    // stopped here rather than read below the stack.
    if (depth < n) error("kq32: IR stack underflow");
    flush_all();
    for (int k = int(n); k >= 1; k--)
        emit(KQ_POP, k, 0, 0, 0);
    depth -= int(n);
    nmem -= int(n);
    emit(KQ_SYSCALL, 0, 0, 0, 0);
    push_val(KQ_RESULT, 0);
}

static void translate_copy(int64_t count) {
    StackEnt s = pop_ent(), d = pop_ent();
    int rs = materialize(&s);
    int rd = materialize(&d);
    emit(KQ_COPY, rd, rs, 0, int32_t(count));
    release(s);
    push_ent(d);
}

// Call main; then exit with its result: r2 := r1, r1 := SYS_EXIT, system call; halt.
static void translate_start(CodeImage *image, int64_t main_index) {
    entry_index = nins;
    KqInsn *k = add(KI_CALL);
    k->target = target_of(main_index);
    image->entry = code_base + uint32_t(k->pos);
    emit(KQ_ADD, 2, KQ_RESULT, KQ_ZERO, 0);
    emit(KQ_ADD, KQ_RESULT, KQ_ZERO, KQ_ZERO, SYS_EXIT);
    emit(KQ_SYSCALL, 0, 0, 0, 0);
    emit(KQ_HALT, 0, 0, 0, 0);
}

// Translates the instruction at in, of those before end; returns the next
// one to translate (past a jump fused with its comparison).
static const IrInsn *translate(const IrInsn *at, const IrInsn *end, CodeImage *image) {
    const IrInsn &in = *at;
    int32_t v32 = int32_t(in.val);  // the low 32 bits
    switch (in.op) {
    case IR_LABEL:
        translate_label(in.val, at == jump_end);
        break;
    case IR_IMM:
    case IR_ADDR:
        push_val(KQ_ZERO, v32);
        break;
    case IR_LOCAL:
        push_val(KQ_FP, v32);
        break;
    case IR_FNADDR: {
        int r = alloc_reg(NO_HINT);
        KqInsn *k = add(KI_FNADDR);
        k->rd = uint8_t(r);
        k->target = target_of(in.val);
        push_val(r, 0);
        break;
    }
    case IR_LOAD:
        translate_load(in.val == 1);
        break;
    case IR_STORE:
        translate_store(in.val == 1);
        break;
    case IR_DUP: {
        StackEnt e = pop_ent();
        push_ent(e);
        push_ent(e);
        if (is_counted(e.reg)) ref[e.reg]++;
        break;
    }
    case IR_DROP:
        if (depth == 0) error("kq32: IR stack underflow");
        depth--;
        if (st[depth].kind == ENT_MEM) {
            nmem--;
            emit(KQ_ADD, KQ_SP, KQ_SP, KQ_ZERO, 4);
        } else {
            release(st[depth]);
        }
        break;
    case IR_SWAP: {
        StackEnt e1 = pop_ent(), e2 = pop_ent();
        push_ent(e1);
        push_ent(e2);
        break;
    }
    case IR_SEXT8:
        translate_sext8();
        break;
    case IR_SEXT32:
        break;
    case IR_EQ: case IR_NE: case IR_LT: case IR_LE: case IR_GT: case IR_GE:
        if (at + 1 != end && is_cond_jump(at[1].op)) {
            translate_fused(in.op, at[1].op, at[1].val);
            return at + 2;
        }
        translate_binary(in.op);
        break;
    case IR_ADD: case IR_SUB: case IR_MUL: case IR_DIV: case IR_MOD: case IR_AND: case IR_OR:
    case IR_XOR: case IR_SHL: case IR_SHR:
        translate_binary(in.op);
        break;
    case IR_NEG:
    case IR_NOT:
    case IR_BNOT:
        translate_unary(in.op);
        break;
    case IR_JMP:
        flush_all();
        branch(CC_ALWAYS, KQ_ZERO, KQ_ZERO, in.val);
        jump_end = at + 1;
        break;
    case IR_JZ:
    case IR_JNZ:
        if (translate_cond_jump(in.op, in.val)) jump_end = at + 1;
        break;
    case IR_CALL:
        flush_all();
        add(KI_CALL)->target = target_of(in.val);
        after_call(in.nargs);
        break;
    case IR_CALLI:
        translate_calli(in.nargs);
        break;
    case IR_SETRV:
        translate_setrv();
        break;
    case IR_ENTER:
        reset_stack();
        emit(KQ_ENTER, 0, 0, 0, v32);
        break;
    case IR_LEAVE:
        emit(KQ_LEAVE, 0, 0, 0, 0);
        reset_stack();
        break;
    case IR_SYSCALL:
        translate_syscall(in.val);
        break;
    case IR_COPY:
        translate_copy(in.val);
        break;
    case IR_START:
        translate_start(image, in.val);
        break;
    default:  // no IR operation: nothing
        break;
    }
    return at + 1;
}

static void select_function(const IrFunction *fn, int index, CodeImage *image) {
    KqInsn *k = add(KI_FUNC);
    k->target = index;
    image->func_addr[index] = code_base + uint32_t(k->pos);
    reset_stack();
    jump_end = nullptr;
    bool jump_ends_stretch = false;  // jump_end is where the last stretch stopped
    for_each_piece(fn, [image, &jump_ends_stretch](const IrInsn *in, const IrInsn *stop, const IrInsn *end) {
        // A streamed function's window may have moved since the last
        // stretch, and a stale jump_end could name one of its new places.
        jump_end = jump_ends_stretch ? in : nullptr;
        while (in < stop) in = translate(in, end, image);
        jump_ends_stretch = jump_end == in;
        return in;
    });
}

//
// Layout, branch relaxation and encoding
//

static uint32_t size_of(const KqInsn &k) {
    switch (k.kind) {
    case KI_BRANCH:
        return k.is_long ? 8 : 4;
    case KI_CALL:
    case KI_FNADDR:
        return 8;
    default:
        return 0;
    }
}

// The bytes a widened branch adds.
static uint32_t growth_of(const KqInsn &k) { return k.kind == KI_BRANCH && k.is_long ? 4 : 0; }

// The addresses of the entry, every function and every label, after
// branches were widened.
static void place(CodeImage *image) {
    uint32_t grown = 0;  // bytes of the widened branches so far
    for (int i = 0; i < nins; i++) {
        const KqInsn &k = ins[i];
        uint32_t addr = code_base + uint32_t(k.pos) + grown;
        if (i == entry_index) image->entry = addr;
        if (k.kind == KI_FUNC)
            image->func_addr[k.target] = addr;
        else if (k.kind == KI_LABEL)
            be_set_label(k.target, addr);
        grown += growth_of(k);
    }
}

// The word distance of a short branch at addr.
static int32_t branch_words(const KqInsn &k, uint32_t addr) {
    return int32_t(be_label_addr(k.target) - addr) / 4;
}

// A short branch at addr that cannot reach its label from where the last
// placement put it is widened; true if it was.
static bool widened(KqInsn &k, uint32_t addr) {
    if (k.kind != KI_BRANCH || k.is_long || kq_imm_is_short(branch_words(k, addr))) return false;
    k.is_long = true;
    return true;
}

// Widens the short branches that cannot reach; true if any did. Entries
// after a widened branch have moved by then, their labels not yet.
static bool widen_branches() {
    bool changed = false;
    uint32_t grown = 0;
    for (int i = 0; i < nins; i++) {
        KqInsn &k = ins[i];
        changed |= widened(k, code_base + uint32_t(k.pos) + grown);
        grown += growth_of(k);
    }
    return changed;
}

// The bytes of an entry placed at addr.
static void put_entry(uint8_t *p, const KqInsn &k, uint32_t addr, CodeImage *image) {
    switch (k.kind) {
    case KI_BRANCH:
        if (!k.is_long) {
            be_put32(p, kq_word(KQ_BR, k.cond, k.ra, k.rb, branch_words(k, addr)));
            break;
        }
        p = be_put32(p, kq_word(KQ_BR, k.cond, k.ra, k.rb, 0) | KQ_LONG);
        be_put32(p, be_label_addr(k.target));
        break;
    case KI_CALL:
        p = be_put32(p, kq_word(KQ_CALL, 0, 0, 0, 0) | KQ_LONG);
        be_put32(p, be_func_addr(image, k.target));
        break;
    case KI_FNADDR:
        p = be_put32(p, kq_word(KQ_ADD, k.rd, 0, 0, 0) | KQ_LONG);
        be_put32(p, be_func_addr(image, k.target));
        break;
    default:
        break;
    }
}

// With every branch short, as the code was written: each entry is written
// into its placeholder. A branch that turns out not to reach is widened
// instead, and the rest of the pass goes on as widen_branches would (what it
// writes then is written again by encode); true if none was.
static bool write_entries_short(CodeImage *image) {
    uint32_t grown = 0;
    for (int i = 0; i < nins; i++) {
        KqInsn &k = ins[i];
        if (k.kind == KI_LABEL) continue;  // nearly half the entries, and no words
        uint32_t addr = code_base + uint32_t(k.pos) + grown;
        if (widened(k, addr))
            grown += growth_of(k);
        else
            put_entry(code->data + k.pos, k, addr, image);
    }
    return grown == 0;
}

// Spreads the code out to make room for the widened branches, from the end
// backwards, and writes every entry into its place.
static void encode(CodeImage *image) {
    int64_t grown = 0;
    for (int i = 0; i < nins; i++)
        grown += growth_of(ins[i]);
    if (grown > INT32_MAX - code->len) out_of_memory();
    int32_t words_end = code->len;
    buf_reserve(code, int(grown));
    code->len += int32_t(grown);
    for (int i = nins - 1; i >= 0; i--) {
        const KqInsn &k = ins[i];
        uint32_t growth = growth_of(k);
        grown -= growth;  // now the growth before this entry
        int32_t words_start = k.pos + int32_t(size_of(k) - growth);  // past its placeholder
        uint8_t *at = code->data + k.pos + grown;
        if (grown + growth != 0)
            memmove(at + size_of(k), code->data + words_start, size_t(words_end - words_start));
        put_entry(at, k, code_base + uint32_t(at - code->data), image);
        words_end = k.pos;
    }
}

// Room for the code and the list, taken at once: the code takes about 2
// bytes an IR instruction (its pages are faulted in as the code reaches
// them); the list (in the arena) takes an entry for about one IR instruction
// in 8, and at most one for each.
static void reserve_room(IrProgram *prog) {
    int64_t ninsns = 0;
    for (int i = 0; i < prog->nfuncs; i++)
        ninsns += prog->funcs[i].ninsns;
    be_reserve_code(code, ninsns * 3, 0);
    cursor = room_end = code->data + code->len;
    if (ninsns / 4 > capins && ninsns / 4 < (1 << 30)) {
        capins = int(ninsns / 4);
        ins = static_cast<KqInsn *>(arena_alloc(sizeof(KqInsn) * size_t(capins)));
    }
}

void be_kq32(IrProgram *prog, uint32_t base, CodeImage *image) {
    be_begin(prog, image);
    code = &image->code;
    code_base = base;
    nins = 0;
    entry_index = -1;
    nlabel_depth = label_count + 2;
    label_depth = static_cast<int16_t *>(arena_alloc(sizeof(int16_t) * size_t(nlabel_depth)));

    reserve_room(prog);

    for (int i = 0; i < prog->nfuncs; i++)
        if (prog->funcs[i].ninsns != 0) select_function(&prog->funcs[i], i, image);
    code->len = code_offset();

    if (write_entries_short(image)) return;
    do
        place(image);
    while (widen_branches());
    encode(image);
}
