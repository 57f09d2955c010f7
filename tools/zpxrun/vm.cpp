// vm: the OMU-VM32 executor.
//
// One dispatch loop over the code bytes, threaded with computed gotos so that
// every opcode ends in its own indirect jump. The operand stack lives in the
// program's memory (4-byte little-endian words growing down from the top), so
// `local` addresses are ordinary memory addresses and a frame looks like this:
// parameter i at fp + 4*(i+2), the return address at fp + 4, the caller's fp
// at fp, locals below. The registers pc, sp, fp and the return-value register
// are locals of vm_run; nothing is allocated while it runs.
//
// Every access is checked with one unsigned compare: data loads and stores
// against [4096, memory size), pushes against the stack limit, pops against
// the top of memory, jumps against the code. A failed check ends the run with
// a fault naming the instruction's address.
#include <cstdio>
#include <cstring>

#include "zpxrun.h"

static inline int32_t ld32(const uint8_t *p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

static inline void st32(uint8_t *p, int32_t v) { memcpy(p, &v, 4); }

static std::string hex(const char *fmt, uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, fmt, v);
    return text;
}

void vm_run(Machine *m, uint64_t max_steps) {
    // Opcodes the compiler writes, and where each one is handled.
    static void *const *table;
    static void *ops[256];
    if (!table) {
        for (auto &p : ops)
            p = &&op_unknown;
        ops[0x00] = &&op_halt;
        ops[0x01] = &&op_push;
        ops[0x02] = &&op_local;
        ops[0x04] = &&op_load8;
        ops[0x06] = &&op_load32;
        ops[0x07] = &&op_store8;
        ops[0x08] = &&op_store32;
        ops[0x09] = &&op_dup;
        ops[0x0A] = &&op_drop;
        ops[0x0B] = &&op_swap;
        ops[0x0C] = &&op_sext8;
        ops[0x10] = &&op_add;
        ops[0x11] = &&op_sub;
        ops[0x12] = &&op_mul;
        ops[0x13] = &&op_div;
        ops[0x14] = &&op_mod;
        ops[0x15] = &&op_and;
        ops[0x16] = &&op_or;
        ops[0x17] = &&op_xor;
        ops[0x18] = &&op_shl;
        ops[0x19] = &&op_shr;
        ops[0x1B] = &&op_eq;
        ops[0x1C] = &&op_ne;
        ops[0x1D] = &&op_lt;
        ops[0x1E] = &&op_le;
        ops[0x1F] = &&op_gt;
        ops[0x20] = &&op_ge;
        ops[0x21] = &&op_neg;
        ops[0x22] = &&op_not;
        ops[0x23] = &&op_bnot;
        ops[0x30] = &&op_jmp;
        ops[0x31] = &&op_jz;
        ops[0x32] = &&op_jnz;
        ops[0x33] = &&op_call;
        ops[0x34] = &&op_calli;
        ops[0x35] = &&op_enter;
        ops[0x36] = &&op_leave;
        ops[0x37] = &&op_popn;
        ops[0x38] = &&op_pushrv;
        ops[0x39] = &&op_setrv;
        ops[0x3A] = &&op_syscall;
        ops[0x3B] = &&op_copy;
        table = ops;
    }

    uint8_t *const mem = m->mem;
    const uint8_t *const code = m->code;
    const uint32_t code_base = m->code_base, code_len = m->code_len;
    const uint32_t top = m->mem_size;
    const uint32_t stack_limit = m->stack_limit;
    // Counting down lets one decrement and test serve both the step limit and
    // the instruction count.
    const uint64_t budget0 = max_steps ? max_steps + 1 : UINT64_MAX;
    uint64_t budget = budget0;

    const uint8_t *pc = code + (m->entry - code_base);
    const uint8_t *ip = pc;  // start of the current instruction
    uint32_t sp = top, fp = 0;
    int32_t rv = 0;
    int32_t a, b;
    uint32_t u, n;
    std::string fault;

// sp is a VM address; the stack holds words from sp up to the top of memory.
#define TOP mem[sp]
#define NEED(words)                                      \
    do {                                                 \
        if (sp > top - 4 * (words)) [[unlikely]]         \
            goto stack_underflow;                        \
    } while (0)
#define PUSH(v)                                          \
    do {                                                 \
        if (sp < stack_limit + 4) [[unlikely]]           \
            goto stack_overflow;                         \
        sp -= 4;                                         \
        st32(&TOP, (v));                                 \
    } while (0)
#define OPERAND() (pc += 4, static_cast<uint32_t>(ld32(pc - 4)))
// w bytes of memory at address x (a variable), or a fault naming x.
#define CHECK_MEM(x, w)                                                    \
    do {                                                                   \
        if ((x) - ZPX_DATA_BASE > top - ZPX_DATA_BASE - (w)) [[unlikely]] { \
            u = (x);                                                       \
            goto bad_address;                                              \
        }                                                                  \
    } while (0)
#define JUMP(target)                                     \
    do {                                                 \
        u = (target);                                    \
        if (u - code_base >= code_len) [[unlikely]]      \
            goto bad_jump;                               \
        pc = code + (u - code_base);                     \
    } while (0)
#define NEXT                                             \
    do {                                                 \
        if (--budget == 0) [[unlikely]]                  \
            goto step_limit;                             \
        ip = pc;                                         \
        goto *table[*pc++];                              \
    } while (0)
// a b -> a OP b
#define BINARY(expr)                                     \
    do {                                                 \
        NEED(2);                                         \
        b = ld32(&TOP);                                  \
        a = ld32(&mem[sp + 4]);                          \
        sp += 4;                                         \
        st32(&TOP, (expr));                              \
        NEXT;                                            \
    } while (0)
// v -> OP v
#define UNARY(expr)                                      \
    do {                                                 \
        NEED(1);                                         \
        a = ld32(&TOP);                                  \
        st32(&TOP, (expr));                              \
        NEXT;                                            \
    } while (0)
// a -> the w bytes at a, as value (reading mem[u])
#define LOAD(w, value)                                   \
    do {                                                 \
        NEED(1);                                         \
        u = U32(ld32(&TOP));                             \
        CHECK_MEM(u, w);                                 \
        st32(&TOP, (value));                             \
        NEXT;                                            \
    } while (0)
// a v -> v, after write has stored v (in a) at a (in u)
#define STORE(w, write)                                  \
    do {                                                 \
        NEED(2);                                         \
        a = ld32(&TOP);                                  \
        u = U32(ld32(&mem[sp + 4]));                     \
        CHECK_MEM(u, w);                                 \
        write;                                           \
        sp += 4;                                         \
        st32(&TOP, a);                                   \
        NEXT;                                            \
    } while (0)
// v -> ; jumps when cond holds of v (in a)
#define BRANCH(cond)                                     \
    do {                                                 \
        NEED(1);                                         \
        a = ld32(&TOP);                                  \
        sp += 4;                                         \
        u = OPERAND();                                   \
        if (cond)                                        \
            JUMP(u);                                     \
        NEXT;                                            \
    } while (0)
#define U32(x) static_cast<uint32_t>(x)
#define I32(x) static_cast<int32_t>(x)

    NEXT;

op_halt:
    m->exited = true;
    m->exit_code = 0;
    goto done;
op_push:
    u = OPERAND();
    PUSH(I32(u));
    NEXT;
op_local:
    u = OPERAND();
    PUSH(I32(fp + u));
    NEXT;
op_load8:
    LOAD(1, static_cast<int8_t>(mem[u]));
op_load32:
    LOAD(4, ld32(&mem[u]));
op_store8:
    STORE(1, mem[u] = static_cast<uint8_t>(a));
op_store32:
    STORE(4, st32(&mem[u], a));
op_dup:
    NEED(1);
    a = ld32(&TOP);
    PUSH(a);
    NEXT;
op_drop:
    NEED(1);
    sp += 4;
    NEXT;
op_swap:
    NEED(2);
    a = ld32(&TOP);
    st32(&TOP, ld32(&mem[sp + 4]));
    st32(&mem[sp + 4], a);
    NEXT;
op_sext8:
    UNARY(static_cast<int8_t>(a));
op_add:
    BINARY(I32(U32(a) + U32(b)));
op_sub:
    BINARY(I32(U32(a) - U32(b)));
op_mul:
    BINARY(I32(U32(a) * U32(b)));
op_div:
    NEED(2);
    if (ld32(&TOP) == 0)
        goto divide_by_zero;
    // INT32_MIN / -1 overflows on the host; the VM wraps to INT32_MIN.
    BINARY(b == -1 ? I32(0u - U32(a)) : a / b);
op_mod:
    NEED(2);
    if (ld32(&TOP) == 0)
        goto divide_by_zero;
    BINARY(b == -1 ? 0 : a % b);
op_and:
    BINARY(a & b);
op_or:
    BINARY(a | b);
op_xor:
    BINARY(a ^ b);
// Shift counts use their low 5 bits, as 32-bit hardware does.
op_shl:
    BINARY(I32(U32(a) << (b & 31)));
op_shr:
    BINARY(a >> (b & 31));
op_eq:
    BINARY(a == b);
op_ne:
    BINARY(a != b);
op_lt:
    BINARY(a < b);
op_le:
    BINARY(a <= b);
op_gt:
    BINARY(a > b);
op_ge:
    BINARY(a >= b);
op_neg:
    UNARY(I32(0u - U32(a)));
op_not:
    UNARY(a == 0);
op_bnot:
    UNARY(~a);
op_jmp:
    JUMP(OPERAND());
    NEXT;
op_jz:
    BRANCH(a == 0);
op_jnz:
    BRANCH(a != 0);
op_call:
    n = OPERAND();
    PUSH(I32(code_base + U32(pc - code)));
    JUMP(n);
    NEXT;
op_calli:
    NEED(1);
    n = U32(ld32(&TOP));
    st32(&TOP, I32(code_base + U32(pc - code)));
    JUMP(n);
    NEXT;
op_enter:
    n = OPERAND();
    PUSH(I32(fp));
    fp = sp;
    if (n > sp - stack_limit)
        goto stack_overflow;
    sp -= n;
    NEXT;
op_leave:
    // fp comes back from memory the program can overwrite: check it as a stack pointer.
    if (fp < stack_limit)
        goto stack_overflow;
    sp = fp;
    NEED(2);
    fp = U32(ld32(&TOP));
    n = U32(ld32(&mem[sp + 4]));
    sp += 8;
    JUMP(n);
    NEXT;
op_popn:
    n = OPERAND();
    if (n > (top - sp) / 4)
        goto stack_underflow;
    sp += 4 * n;
    NEXT;
op_pushrv:
    PUSH(rv);
    NEXT;
op_setrv:
    NEED(1);
    rv = ld32(&TOP);
    sp += 4;
    NEXT;
op_syscall: {
    n = *pc++;
    if (n == 0) {
        fault = "system call without a number";
        goto faulted;
    }
    NEED(n);
    // The deepest word is the call number; the arguments follow it upwards.
    int32_t words[6] = {};
    int used = n < 6 ? n : 6;
    for (int i = 0; i < used; i++)
        words[i] = ld32(&mem[sp + 4 * (n - 1 - i)]);
    sp += 4 * n;
    a = os_syscall(m, words, used);
    if (m->exited)
        goto done;
    PUSH(a);
    NEXT;
}
op_copy:
    n = OPERAND();
    NEED(2);
    {
        uint32_t src = U32(ld32(&TOP)), dst = U32(ld32(&mem[sp + 4]));
        if (n > top - ZPX_DATA_BASE) {
            u = src;
            goto bad_address;
        }
        CHECK_MEM(src, n);
        CHECK_MEM(dst, n);
        memmove(&mem[dst], &mem[src], n);
        sp += 4;
        st32(&TOP, I32(dst));
    }
    NEXT;

op_unknown:
    fault = "unknown opcode " + hex("0x%02x", *ip);
    goto faulted;
bad_address:
    fault = "memory access out of range (" + hex("0x%08x", u) + ")";
    goto faulted;
bad_jump:
    fault = "jump outside the code (" + hex("0x%08x", u) + ")";
    goto faulted;
divide_by_zero:
    fault = "division by zero";
    goto faulted;
stack_overflow:
    fault = "stack overflow";
    goto faulted;
stack_underflow:
    fault = "stack underflow";
    goto faulted;
step_limit:
    budget++;  // the instruction at pc was not executed
    ip = pc;
    fault = "step limit of " + std::to_string(max_steps) + " instructions reached";
    goto faulted;
faulted:
    m->faulted = true;
    m->fault = fault;
    m->fault_pc = code_base + U32(ip - code);
done:
    m->steps = budget0 - budget;
}
