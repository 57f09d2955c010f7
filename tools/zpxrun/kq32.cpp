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
    uint32_t imm;    // the immediate; for a branch or a long call, the target's index in
                     // the code, or its address when that is outside; for an unknown opcode, that
    uint8_t rd;      // SINK instead of r0 for an instruction that writes rd
    uint8_t rs1;
    uint8_t rs2;
    uint8_t words;   // 2 for the long form
};

// Where the loop handles each instruction: labels inside kq32_run.
struct Handlers {
    const void *op[2][64];  // [long form][opcode]
    const void *branch[2][KQ_NUM_CONDS];
    const void *branch_outside;  // a branch whose target is not an instruction of the code
    const void *call_outside;
    const void *call_reg;        // the short form of KQ_CALL
    const void *bad_condition;
};

}  // namespace

// The register that writes to r0 go to.
constexpr int SINK = KQ_NUM_REGS;

// Whether an instruction's rd field names the register it writes.
static bool writes_rd(KqForm form) {
    return form == KQ_FORM_ALU || form == KQ_FORM_UNARY || form == KQ_FORM_LOAD || form == KQ_FORM_RD;
}

static inline bool cond_holds(int cond, uint32_t a, uint32_t b) {
    int32_t x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
    switch (cond) {
    case CC_ALWAYS: return true;
    case CC_EQ: return x == y;
    case CC_NE: return x != y;
    case CC_LT: return x < y;
    case CC_GE: return x >= y;
    case CC_LE: return x <= y;
    default: return x > y;
    }
}

static std::string misaligned_jump_fault(uint32_t address) {
    return "misaligned jump (" + hex("0x%08x", address) + ")";
}

// The code words, followed by one word of 0 (no opcode): running off the
// end, or a long immediate cut off by it, ends in an unknown opcode.
static std::vector<uint32_t> code_words(const Machine *m) {
    std::vector<uint32_t> words((m->code_len + 3) / 4 + 1, 0);
    memcpy(words.data(), m->mem + m->code_base, m->code_len);
    return words;
}

static bool is_instruction_address(const Machine *m, uint32_t a) {
    return a - m->code_base < m->code_len && (a & 3) == 0;
}

// A branch or call to a fixed address goes straight to the entry there; one
// whose target is no instruction gets a handler that faults if it is taken.
static void decode_jump(const Machine *m, const Handlers &h, size_t i, bool is_long, Decoded *d) {
    unsigned opcode = d->op == h.op[is_long][KQ_BR] ? KQ_BR : KQ_CALL;
    if (opcode == KQ_CALL && !is_long) {
        d->op = h.call_reg;
        return;
    }
    uint32_t target = d->imm;
    if (opcode == KQ_BR && !is_long)
        target = m->code_base + 4 * static_cast<uint32_t>(i) + 4 * d->imm;
    bool inside = is_instruction_address(m, target);
    if (opcode == KQ_BR && d->rd >= KQ_NUM_CONDS)
        d->op = h.bad_condition;
    else if (opcode == KQ_BR)
        d->op = inside ? h.branch[is_long][d->rd] : h.branch_outside;
    else if (!inside)
        d->op = h.call_outside;
    d->imm = inside ? (target - m->code_base) / 4 : target;
}

static std::vector<Decoded> decode(const Machine *m, const Handlers &h) {
    std::vector<uint32_t> words = code_words(m);
    std::vector<Decoded> code(words.size());
    for (size_t i = 0; i < words.size(); i++) {
        uint32_t w = words[i];
        unsigned opcode = w >> KQ_OP_SHIFT;
        bool is_long = w & KQ_LONG;  // never so for the last word, the padding
        Decoded &d = code[i];
        d.op = h.op[is_long][opcode];
        d.rd = w >> KQ_RD_SHIFT & 15;
        d.rs1 = w >> KQ_RS1_SHIFT & 15;
        d.rs2 = w >> KQ_RS2_SHIFT & 15;
        d.words = is_long ? 2 : 1;
        d.imm = is_long ? words[i + 1] : static_cast<uint32_t>(static_cast<int32_t>(w << 19) >> 19);
        const KqOpInfo *info = kq_op_info(opcode);
        if (!info)
            d.imm = opcode;
        else if (info->form == KQ_FORM_BRANCH || info->form == KQ_FORM_CALL)
            decode_jump(m, h, i, is_long, &d);
        else if (writes_rd(info->form) && d.rd == KQ_ZERO)
            d.rd = SINK;
    }
    return code;
}

void kq32_run(Machine *m, uint64_t max_steps) {
    static Handlers h;
    static bool ready;
    if (!ready) {
        for (auto &form : h.op)
            for (auto &p : form)
                p = &&op_unknown;
#define SET(opcode, label)         \
    h.op[0][opcode] = &&label;     \
    h.op[1][opcode] = &&label##_long
        SET(KQ_ADD, op_add);
        SET(KQ_SUB, op_sub);
        SET(KQ_RSUB, op_rsub);
        SET(KQ_MUL, op_mul);
        SET(KQ_DIV, op_div);
        SET(KQ_MOD, op_mod);
        SET(KQ_AND, op_and);
        SET(KQ_OR, op_or);
        SET(KQ_XOR, op_xor);
        SET(KQ_SHL, op_shl);
        SET(KQ_SHR, op_shr);
        SET(KQ_SEXT8, op_sext8);
        SET(KQ_SEQ, op_seq);
        SET(KQ_SNE, op_sne);
        SET(KQ_SLT, op_slt);
        SET(KQ_SLE, op_sle);
        SET(KQ_SGT, op_sgt);
        SET(KQ_SGE, op_sge);
        SET(KQ_LDB, op_ldb);
        SET(KQ_LDW, op_ldw);
        SET(KQ_STB, op_stb);
        SET(KQ_STW, op_stw);
        SET(KQ_ENTER, op_enter);
        SET(KQ_LEAVE, op_leave);
        SET(KQ_PUSH, op_push);
        SET(KQ_POP, op_pop);
        SET(KQ_SYSCALL, op_syscall);
        SET(KQ_COPY, op_copy);
        SET(KQ_HALT, op_halt);
#undef SET
        // decode_jump tells a branch from a call by these and replaces them
        h.op[0][KQ_BR] = h.op[1][KQ_BR] = &&bad_condition;
        h.op[0][KQ_CALL] = h.op[1][KQ_CALL] = &&op_call;
#define SET_BRANCH(cond, label)       \
    h.branch[0][cond] = &&label;      \
    h.branch[1][cond] = &&label##_long
        SET_BRANCH(CC_ALWAYS, br_always);
        SET_BRANCH(CC_EQ, br_eq);
        SET_BRANCH(CC_NE, br_ne);
        SET_BRANCH(CC_LT, br_lt);
        SET_BRANCH(CC_GE, br_ge);
        SET_BRANCH(CC_LE, br_le);
        SET_BRANCH(CC_GT, br_gt);
#undef SET_BRANCH
        h.branch_outside = &&br_outside;
        h.call_outside = &&op_call_outside;
        h.call_reg = &&op_call_reg;
        h.bad_condition = &&bad_condition;
        ready = true;
    }

    uint8_t *const mem = m->mem;
    const std::vector<Decoded> decoded = decode(m, h);
    const Decoded *const code = decoded.data();
    const uint32_t code_base = m->code_base, code_len = m->code_len;
    const uint32_t top = m->mem_size;
    const uint32_t stack_limit = m->stack_limit;
    // Counting down lets one decrement and test serve both the step limit and
    // the instruction count.
    StepSlices slices(max_steps);  // see vm.cpp
    uint64_t budget = slices.next();

    uint32_t r[KQ_NUM_REGS + 1] = {};  // and SINK
    r[KQ_SP] = top;
    const Decoded *ip = code + (m->entry - code_base) / 4;  // the instruction at work
    uint32_t u, a, b;
    std::string fault;

#define I32(x) static_cast<int32_t>(x)
#define RD r[ip->rd]
#define RS1 r[ip->rs1]
#define OPERAND (r[ip->rs2] + ip->imm)  // the second operand
// w bytes of memory at address x (a variable), or a fault naming x.
#define CHECK_MEM(x, w)                                               \
    do {                                                              \
        if ((x) - DATA_BASE > top - DATA_BASE - (w)) [[unlikely]] {   \
            u = (x);                                                  \
            goto bad_address;                                         \
        }                                                             \
    } while (0)
// The stack slot at address x (a variable), or a fault.
#define CHECK_STACK(x)                                                \
    do {                                                              \
        if ((x) - stack_limit > top - 4 - stack_limit) [[unlikely]] { \
            u = (x);                                                  \
            goto bad_stack;                                           \
        }                                                             \
    } while (0)
#define PUSH(v)                                                       \
    do {                                                              \
        u = r[KQ_SP] - 4;                                             \
        CHECK_STACK(u);                                               \
        st32(&mem[u], (v));                                           \
        r[KQ_SP] = u;                                                 \
    } while (0)
#define DISPATCH                                                      \
    do {                                                              \
        if (--budget == 0) [[unlikely]]                               \
            goto step_limit;                                          \
        goto *ip->op;                                                 \
    } while (0)
// On to the next instruction, STEP words on (see TWO_FORMS).
#define NEXT                                                          \
    do {                                                              \
        ip += STEP;                                                   \
        DISPATCH;                                                     \
    } while (0)
// To the instruction at code index n.
#define GO_TO(n)                                                      \
    do {                                                              \
        ip = code + (n);                                              \
        DISPATCH;                                                     \
    } while (0)
// To the instruction at the address target, or a fault.
#define JUMP(target)                                                  \
    do {                                                              \
        u = (target);                                                 \
        if ((u - code_base >= code_len) | (u & 3)) [[unlikely]]       \
            goto bad_jump;                                            \
        GO_TO((u - code_base) / 4);                                   \
    } while (0)
#define ALU(expr)                                                     \
    do {                                                              \
        a = RS1;                                                      \
        b = OPERAND;                                                  \
        RD = (expr);                                                  \
        NEXT;                                                         \
    } while (0)
#define BRANCH(cond)                                                  \
    do {                                                              \
        if (cond_holds(cond, RS1, r[ip->rs2]))                        \
            GO_TO(ip->imm);                                           \
        NEXT;                                                         \
    } while (0)
// The return address: that of the instruction after the call.
#define RETURN_ADDRESS (code_base + 4 * static_cast<uint32_t>(ip + STEP - code))
// Every handler comes twice, for the one-word form of its instruction and
// for the two-word form, whose immediate is the next word. They differ in
// the step to the next instruction only, but a step the handler knows keeps
// the next fetch from waiting for a load of the entry's length.
#define TWO_FORMS(label, ...)                                         \
    label: {                                                          \
        [[maybe_unused]] constexpr uint32_t STEP = 1;                 \
        __VA_ARGS__                                                   \
    }                                                                 \
    label##_long: {                                                   \
        [[maybe_unused]] constexpr uint32_t STEP = 2;                 \
        __VA_ARGS__                                                   \
    }

    if ((m->entry - code_base) & 3) {
        m->faulted = true;
        m->fault = misaligned_jump_fault(m->entry);
        m->fault_pc = m->entry;
        return;
    }
    DISPATCH;

    TWO_FORMS(op_add, ALU(a + b);)
    TWO_FORMS(op_sub, ALU(a - b);)
    TWO_FORMS(op_rsub, ALU(b - a);)
    TWO_FORMS(op_mul, ALU(a * b);)
    TWO_FORMS(op_div,
        b = OPERAND;
        if (b == 0)
            goto divide_by_zero;
        // -2147483648 / -1 overflows on the host; the result wraps.
        a = RS1;
        RD = I32(b) == -1 ? 0u - a : static_cast<uint32_t>(I32(a) / I32(b));
        NEXT;)
    TWO_FORMS(op_mod,
        b = OPERAND;
        if (b == 0)
            goto divide_by_zero;
        a = RS1;
        RD = I32(b) == -1 ? 0u : static_cast<uint32_t>(I32(a) % I32(b));
        NEXT;)
    TWO_FORMS(op_and, ALU(a & b);)
    TWO_FORMS(op_or, ALU(a | b);)
    TWO_FORMS(op_xor, ALU(a ^ b);)
    TWO_FORMS(op_shl, ALU(a << (b & 31));)
    TWO_FORMS(op_shr, ALU(static_cast<uint32_t>(I32(a) >> (b & 31)));)
    TWO_FORMS(op_sext8,
        RD = static_cast<uint32_t>(static_cast<int8_t>(OPERAND));
        NEXT;)
    TWO_FORMS(op_seq, ALU(a == b);)
    TWO_FORMS(op_sne, ALU(a != b);)
    TWO_FORMS(op_slt, ALU(I32(a) < I32(b));)
    TWO_FORMS(op_sle, ALU(I32(a) <= I32(b));)
    TWO_FORMS(op_sgt, ALU(I32(a) > I32(b));)
    TWO_FORMS(op_sge, ALU(I32(a) >= I32(b));)
    TWO_FORMS(op_ldb,
        b = OPERAND;
        CHECK_MEM(b, 1);
        RD = static_cast<uint32_t>(static_cast<int8_t>(mem[b]));
        NEXT;)
    TWO_FORMS(op_ldw,
        b = OPERAND;
        CHECK_MEM(b, 4);
        RD = ld32(&mem[b]);
        NEXT;)
    TWO_FORMS(op_stb,
        b = OPERAND;
        CHECK_MEM(b, 1);
        mem[b] = static_cast<uint8_t>(RD);
        NEXT;)
    TWO_FORMS(op_stw,
        b = OPERAND;
        CHECK_MEM(b, 4);
        st32(&mem[b], RD);
        NEXT;)
    TWO_FORMS(br_always, GO_TO(ip->imm);)
    TWO_FORMS(br_eq, BRANCH(CC_EQ);)
    TWO_FORMS(br_ne, BRANCH(CC_NE);)
    TWO_FORMS(br_lt, BRANCH(CC_LT);)
    TWO_FORMS(br_ge, BRANCH(CC_GE);)
    TWO_FORMS(br_le, BRANCH(CC_LE);)
    TWO_FORMS(br_gt, BRANCH(CC_GT);)
br_outside:
    if (cond_holds(ip->rd, RS1, r[ip->rs2])) {
        u = ip->imm;
        goto bad_jump;
    }
    ip += ip->words;
    DISPATCH;
op_call: {
    constexpr uint32_t STEP = 2;
    PUSH(RETURN_ADDRESS);
    GO_TO(ip->imm);
}
op_call_outside: {
    constexpr uint32_t STEP = 2;
    PUSH(RETURN_ADDRESS);
    u = ip->imm;
    goto bad_jump;
}
op_call_reg: {
    constexpr uint32_t STEP = 1;
    a = RS1;
    PUSH(RETURN_ADDRESS);
    JUMP(a);
}
    TWO_FORMS(op_enter,
        b = OPERAND;
        PUSH(r[KQ_FP]);
        r[KQ_FP] = r[KQ_SP];
        if (b > r[KQ_SP] - stack_limit)
            goto stack_overflow;
        r[KQ_SP] -= b;
        NEXT;)
    // r12 comes back from memory the program can overwrite: it is checked as a stack pointer.
    TWO_FORMS(op_leave,
        a = r[KQ_FP];
        CHECK_STACK(a);
        CHECK_STACK(a + 4);
        r[KQ_FP] = ld32(&mem[a]);
        r[KQ_SP] = a + 8;
        JUMP(ld32(&mem[a + 4]));)
    TWO_FORMS(op_push,
        b = OPERAND;
        PUSH(b);
        NEXT;)
    TWO_FORMS(op_pop,
        a = r[KQ_SP];
        CHECK_STACK(a);
        r[KQ_SP] = a + 4;
        RD = ld32(&mem[a]);
        NEXT;)
    TWO_FORMS(op_syscall,
        int32_t words[5];
        for (int i = 0; i < 5; i++)
            words[i] = I32(r[KQ_RESULT + i]);
        a = static_cast<uint32_t>(os_syscall(m, words, 5));
        slices.charge(&budget, m->charge);
        m->charge = 0;
        if (m->exited)
            goto done;
        if (m->faulted) [[unlikely]] {
            fault = m->fault;
            goto faulted;
        }
        r[KQ_RESULT] = a;
        NEXT;)
    TWO_FORMS(op_copy,
        b = OPERAND;
        uint32_t src = RS1, dst = RD;
        if (b > top - DATA_BASE) {
            u = src;
            goto bad_address;
        }
        CHECK_MEM(src, b);
        CHECK_MEM(dst, b);
        memmove(&mem[dst], &mem[src], b);
        slices.charge(&budget, b / BYTES_PER_STEP);
        NEXT;)
    TWO_FORMS(op_halt,
        m->exited = true;
        m->exit_code = 0;
        goto done;)

op_unknown:
    fault = unknown_opcode_fault(ip->imm);
    goto faulted;
bad_condition:
    fault = "unknown branch condition " + std::to_string(ip->rd);
    goto faulted;
bad_address:
    fault = memory_fault(u);
    goto faulted;
bad_jump:
    fault = u - code_base >= code_len ? jump_fault(u) : misaligned_jump_fault(u);
    goto faulted;
bad_stack:
    fault = u < stack_limit ? STACK_OVERFLOW_FAULT : STACK_UNDERFLOW_FAULT;
    goto faulted;
divide_by_zero:
    fault = DIVISION_FAULT;
    goto faulted;
stack_overflow:
    fault = STACK_OVERFLOW_FAULT;
    goto faulted;
step_limit:
    if ((budget = slices.refill())) {
        goto *ip->op;
    }
    budget++;  // the instruction at ip was not executed
    fault = os_stopping() ? os_stop_fault() : step_limit_fault(max_steps);
    goto faulted;
faulted:
    m->faulted = true;
    m->fault = fault;
    m->fault_pc = code_base + 4 * static_cast<uint32_t>(ip - code);
done:
    m->steps = slices.steps(budget);
}
