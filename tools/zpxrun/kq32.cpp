// kq32: the KQ-32 simulator.
//
// Runs KQ-32 machine code with exactly the effects the compiler's code relies
// on. The code is decoded once before the run into one entry per word: the
// handler of its opcode, its register fields and its immediate (a long one
// already fetched, a branch's already turned into the target address), so
// the loop itself does no bit-field work. Every word gets an entry as if an
// instruction started there; a jump into the second word of a long
// instruction runs that word as an instruction, as the processor would. The
// loop is threaded with computed gotos, like the VM's.
//
// Registers are locals: r0 reads as 0 because instructions that would write
// it write a seventeenth register instead, which nothing reads. The stack
// pointer r13 starts at the top of memory. Memory is the loader's, checked as
// the VM executor checks it: loads, stores and copies against [DATA_BASE,
// memory size), pushes against the stack limit, pops against the top, jumps
// against the code. A failed check ends the run with a fault naming the
// instruction's address.
//
// What the compiler's code never relies on is defined here as follows (see
// README.md): division and remainder by zero fault; -2147483648 / -1 gives
// -2147483648 and remainder 0; shift counts use their low 5 bits; an opcode
// the compiler never writes, and a branch condition above 6, fault.
#include <cstdio>
#include <cstring>
#include <vector>

#include "zpxrun.h"

namespace {

// One code word, decoded as the start of an instruction.
struct Decoded {
    const void *op;  // where the loop handles it
    uint32_t imm;    // the immediate; a branch's or a long call's target address; an unknown opcode
    uint8_t rd;      // SINK instead of r0 for an instruction that writes rd
    uint8_t rs1;
    uint8_t rs2;
    uint8_t words;   // 2 for the long form
};

}  // namespace

// The register that writes to r0 go to.
constexpr int SINK = KQ_NUM_REGS;

// Whether an instruction's rd field names the register it writes.
static bool writes_rd(KqForm form) {
    return form == KQ_FORM_ALU || form == KQ_FORM_UNARY || form == KQ_FORM_LOAD || form == KQ_FORM_RD;
}

static inline uint32_t ld32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

static inline void st32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

static std::string hex(const char *fmt, uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, fmt, v);
    return text;
}

// The code words, followed by one word of 0 (no opcode): running off the
// end, or a long immediate cut off by it, ends in an unknown opcode.
static std::vector<uint32_t> code_words(const Machine *m) {
    std::vector<uint32_t> words((m->code_len + 3) / 4 + 1, 0);
    memcpy(words.data(), m->mem + m->code_base, m->code_len);
    return words;
}

// Decodes every word; handlers[opcode] and branches[condition] give the
// loop's labels, and call_reg the one of a call through a register.
static std::vector<Decoded> decode(const Machine *m, void *const *handlers, void *const *branches,
                                   void *call_reg) {
    std::vector<uint32_t> words = code_words(m);
    std::vector<Decoded> code(words.size());
    for (size_t i = 0; i < words.size(); i++) {
        uint32_t w = words[i];
        unsigned opcode = w >> KQ_OP_SHIFT;
        bool is_long = w & KQ_LONG;
        Decoded &d = code[i];
        d.op = handlers[opcode];
        d.rd = w >> KQ_RD_SHIFT & 15;
        d.rs1 = w >> KQ_RS1_SHIFT & 15;
        d.rs2 = w >> KQ_RS2_SHIFT & 15;
        d.words = is_long && i + 1 < words.size() ? 2 : 1;
        d.imm = d.words == 2 ? words[i + 1] : static_cast<uint32_t>(static_cast<int32_t>(w << 19) >> 19);
        const KqOpInfo *info = kq_op_info(opcode);
        if (!info)
            d.imm = opcode;  // for the fault's message
        else if (writes_rd(info->form) && d.rd == KQ_ZERO)
            d.rd = SINK;
        if (opcode == KQ_BR) {
            d.op = branches[d.rd];
            if (!is_long)
                d.imm = m->code_base + 4 * static_cast<uint32_t>(i) + 4 * d.imm;
        }
        if (opcode == KQ_CALL && !is_long)
            d.op = call_reg;
    }
    return code;
}

void kq32_run(Machine *m, uint64_t max_steps) {
    static void *handlers[64];
    static void *branches[16];
    static bool ready;
    if (!ready) {
        for (auto &p : handlers)
            p = &&op_unknown;
        for (auto &p : branches)
            p = &&bad_condition;
        handlers[KQ_ADD] = &&op_add;
        handlers[KQ_SUB] = &&op_sub;
        handlers[KQ_RSUB] = &&op_rsub;
        handlers[KQ_MUL] = &&op_mul;
        handlers[KQ_DIV] = &&op_div;
        handlers[KQ_MOD] = &&op_mod;
        handlers[KQ_AND] = &&op_and;
        handlers[KQ_OR] = &&op_or;
        handlers[KQ_XOR] = &&op_xor;
        handlers[KQ_SHL] = &&op_shl;
        handlers[KQ_SHR] = &&op_shr;
        handlers[KQ_SEXT8] = &&op_sext8;
        handlers[KQ_SEQ] = &&op_seq;
        handlers[KQ_SNE] = &&op_sne;
        handlers[KQ_SLT] = &&op_slt;
        handlers[KQ_SLE] = &&op_sle;
        handlers[KQ_SGT] = &&op_sgt;
        handlers[KQ_SGE] = &&op_sge;
        handlers[KQ_LDB] = &&op_ldb;
        handlers[KQ_LDW] = &&op_ldw;
        handlers[KQ_STB] = &&op_stb;
        handlers[KQ_STW] = &&op_stw;
        handlers[KQ_BR] = &&bad_condition;  // replaced by the condition's handler
        handlers[KQ_CALL] = &&op_call;
        handlers[KQ_ENTER] = &&op_enter;
        handlers[KQ_LEAVE] = &&op_leave;
        handlers[KQ_PUSH] = &&op_push;
        handlers[KQ_POP] = &&op_pop;
        handlers[KQ_SYSCALL] = &&op_syscall;
        handlers[KQ_COPY] = &&op_copy;
        handlers[KQ_HALT] = &&op_halt;
        branches[CC_ALWAYS] = &&br_always;
        branches[CC_EQ] = &&br_eq;
        branches[CC_NE] = &&br_ne;
        branches[CC_LT] = &&br_lt;
        branches[CC_GE] = &&br_ge;
        branches[CC_LE] = &&br_le;
        branches[CC_GT] = &&br_gt;
        ready = true;
    }

    uint8_t *const mem = m->mem;
    const std::vector<Decoded> decoded = decode(m, handlers, branches, &&op_call_reg);
    const Decoded *const code = decoded.data();
    const uint32_t code_base = m->code_base, code_len = m->code_len;
    const uint32_t top = m->mem_size;
    const uint32_t stack_limit = m->stack_limit;
    // Counting down lets one decrement and test serve both the step limit and
    // the instruction count.
    const uint64_t budget0 = max_steps ? max_steps + 1 : UINT64_MAX;
    uint64_t budget = budget0;

    uint32_t r[KQ_NUM_REGS + 1] = {};  // and SINK
    r[KQ_SP] = top;
    const Decoded *pc = code + (m->entry - code_base) / 4;
    const Decoded *ip = pc;  // the instruction at work
    uint32_t u, a, b;
    std::string fault;

#define I32(x) static_cast<int32_t>(x)
#define RD r[ip->rd]
#define RS1 r[ip->rs1]
#define OPERAND (r[ip->rs2] + ip->imm)  // the second operand
// w bytes of memory at address x (a variable), or a fault naming x.
#define CHECK_MEM(x, w)                                            \
    do {                                                           \
        if ((x) - DATA_BASE > top - DATA_BASE - (w)) [[unlikely]] { \
            u = (x);                                               \
            goto bad_address;                                      \
        }                                                          \
    } while (0)
// The stack slot at address x (a variable), or a fault.
#define CHECK_STACK(x)                                             \
    do {                                                           \
        if ((x) - stack_limit > top - 4 - stack_limit) [[unlikely]] { \
            u = (x);                                               \
            goto bad_stack;                                        \
        }                                                          \
    } while (0)
#define PUSH(v)                                                    \
    do {                                                           \
        u = r[KQ_SP] - 4;                                          \
        CHECK_STACK(u);                                            \
        st32(&mem[u], (v));                                        \
        r[KQ_SP] = u;                                              \
    } while (0)
#define JUMP(target)                                               \
    do {                                                           \
        u = (target);                                              \
        if ((u - code_base >= code_len) | (u & 3)) [[unlikely]]    \
            goto bad_jump;                                         \
        pc = code + (u - code_base) / 4;                           \
    } while (0)
#define NEXT                                                       \
    do {                                                           \
        if (--budget == 0) [[unlikely]]                            \
            goto step_limit;                                       \
        ip = pc;                                                   \
        pc += pc->words;                                           \
        goto *ip->op;                                              \
    } while (0)
#define ALU(expr)                                                  \
    do {                                                           \
        a = RS1;                                                   \
        b = OPERAND;                                               \
        RD = (expr);                                               \
        NEXT;                                                      \
    } while (0)
#define BRANCH(cond)                                               \
    do {                                                           \
        a = RS1;                                                   \
        b = r[ip->rs2];                                            \
        if (cond)                                                  \
            JUMP(ip->imm);                                         \
        NEXT;                                                      \
    } while (0)
// The return address: that of the instruction after the call.
#define RETURN_ADDRESS (code_base + 4 * static_cast<uint32_t>(pc - code))

    if ((m->entry - code_base) & 3) {
        m->faulted = true;
        m->fault = "misaligned jump (" + hex("0x%08x", m->entry) + ")";
        m->fault_pc = m->entry;
        return;
    }
    NEXT;

op_add:
    ALU(a + b);
op_sub:
    ALU(a - b);
op_rsub:
    ALU(b - a);
op_mul:
    ALU(a * b);
op_div:
    b = OPERAND;
    if (b == 0)
        goto divide_by_zero;
    // -2147483648 / -1 overflows on the host; the result wraps.
    a = RS1;
    RD = I32(b) == -1 ? 0u - a : static_cast<uint32_t>(I32(a) / I32(b));
    NEXT;
op_mod:
    b = OPERAND;
    if (b == 0)
        goto divide_by_zero;
    a = RS1;
    RD = I32(b) == -1 ? 0u : static_cast<uint32_t>(I32(a) % I32(b));
    NEXT;
op_and:
    ALU(a & b);
op_or:
    ALU(a | b);
op_xor:
    ALU(a ^ b);
op_shl:
    ALU(a << (b & 31));
op_shr:
    ALU(static_cast<uint32_t>(I32(a) >> (b & 31)));
op_sext8:
    RD = static_cast<uint32_t>(static_cast<int8_t>(OPERAND));
    NEXT;
op_seq:
    ALU(a == b);
op_sne:
    ALU(a != b);
op_slt:
    ALU(I32(a) < I32(b));
op_sle:
    ALU(I32(a) <= I32(b));
op_sgt:
    ALU(I32(a) > I32(b));
op_sge:
    ALU(I32(a) >= I32(b));
op_ldb:
    b = OPERAND;
    CHECK_MEM(b, 1);
    RD = static_cast<uint32_t>(static_cast<int8_t>(mem[b]));
    NEXT;
op_ldw:
    b = OPERAND;
    CHECK_MEM(b, 4);
    RD = ld32(&mem[b]);
    NEXT;
op_stb:
    b = OPERAND;
    CHECK_MEM(b, 1);
    mem[b] = static_cast<uint8_t>(RD);
    NEXT;
op_stw:
    b = OPERAND;
    CHECK_MEM(b, 4);
    st32(&mem[b], RD);
    NEXT;
br_always:
    JUMP(ip->imm);
    NEXT;
br_eq:
    BRANCH(a == b);
br_ne:
    BRANCH(a != b);
br_lt:
    BRANCH(I32(a) < I32(b));
br_ge:
    BRANCH(I32(a) >= I32(b));
br_le:
    BRANCH(I32(a) <= I32(b));
br_gt:
    BRANCH(I32(a) > I32(b));
op_call:
    PUSH(RETURN_ADDRESS);
    JUMP(ip->imm);
    NEXT;
op_call_reg:
    a = RS1;
    PUSH(RETURN_ADDRESS);
    JUMP(a);
    NEXT;
op_enter:
    b = OPERAND;
    PUSH(r[KQ_FP]);
    r[KQ_FP] = r[KQ_SP];
    if (b > r[KQ_SP] - stack_limit)
        goto stack_overflow;
    r[KQ_SP] -= b;
    NEXT;
op_leave:
    // r12 comes back from memory the program can overwrite: check it as a stack pointer.
    a = r[KQ_FP];
    CHECK_STACK(a);
    CHECK_STACK(a + 4);
    r[KQ_FP] = ld32(&mem[a]);
    r[KQ_SP] = a + 8;
    JUMP(ld32(&mem[a + 4]));
    NEXT;
op_push:
    b = OPERAND;
    PUSH(b);
    NEXT;
op_pop:
    a = r[KQ_SP];
    CHECK_STACK(a);
    r[KQ_SP] = a + 4;
    RD = ld32(&mem[a]);
    NEXT;
op_syscall: {
    int32_t words[5];
    for (int i = 0; i < 5; i++)
        words[i] = I32(r[KQ_RESULT + i]);
    a = static_cast<uint32_t>(os_syscall(m, words, 5));
    if (m->exited)
        goto done;
    r[KQ_RESULT] = a;
    NEXT;
}
op_copy: {
    b = OPERAND;
    uint32_t src = RS1, dst = RD;
    if (b > top - DATA_BASE) {
        u = src;
        goto bad_address;
    }
    CHECK_MEM(src, b);
    CHECK_MEM(dst, b);
    memmove(&mem[dst], &mem[src], b);
    NEXT;
}
op_halt:
    m->exited = true;
    m->exit_code = 0;
    goto done;

op_unknown:
    fault = "unknown opcode " + hex("0x%02x", ip->imm);
    goto faulted;
bad_condition:
    fault = "unknown branch condition " + std::to_string(ip->rd);
    goto faulted;
bad_address:
    fault = "memory access out of range (" + hex("0x%08x", u) + ")";
    goto faulted;
bad_jump:
    fault = ((u - code_base >= code_len) ? "jump outside the code (" : "misaligned jump (") + hex("0x%08x", u) +
            ")";
    goto faulted;
bad_stack:
    fault = u < stack_limit ? "stack overflow" : "stack underflow";
    goto faulted;
divide_by_zero:
    fault = "division by zero";
    goto faulted;
stack_overflow:
    fault = "stack overflow";
    goto faulted;
step_limit:
    budget++;  // the instruction at pc was not executed
    ip = pc;
    fault = "step limit of " + std::to_string(max_steps) + " instructions reached";
    goto faulted;
faulted:
    m->faulted = true;
    m->fault = fault;
    m->fault_pc = code_base + 4 * static_cast<uint32_t>(ip - code);
done:
    m->steps = budget0 - budget;
}
