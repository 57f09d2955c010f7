// vm: the OMU-VM32 executor.
//
// One dispatch loop over the code bytes, threaded with computed gotos so that
// every opcode ends in its own indirect jump. The operand stack lives in the
// program's memory (4-byte little-endian words growing down from the top), so
// `local` addresses are ordinary memory addresses and a frame looks like this:
// parameter i at fp + 4*(i+2), the return address at fp + 4, the caller's fp
// at fp, locals below. The registers pc, sp, fp and the return-value register
// are locals of vm_run; nothing is allocated once the loop has started.
//
// Every access is checked with one unsigned compare: data loads and stores
// against [DATA_BASE, memory size), pushes against the stack limit, pops
// against the top of memory, jumps against the code. A failed check ends the
// run with a fault naming the instruction's address.
#include <cstdio>
#include <cstring>
#include <vector>

#include "zpxrun.h"

// Bytes after the executor's copy of the code, all PADDING_BYTE: an
// instruction cut off at the end reads them as its operand, and the next
// fetch finds no opcode.
constexpr uint32_t CODE_PADDING = 16;
constexpr uint8_t PADDING_BYTE = 0xFF;
static_assert(!vm_op_info(PADDING_BYTE), "the code padding must not be an opcode");

// The code the loop decodes: a copy taken at the start, so that stores into
// the code's memory never change the instructions, followed by the padding.
static std::vector<uint8_t> padded_code(const Machine *m) {
    const uint8_t *start = m->mem + m->code_base;
    std::vector<uint8_t> code(start, start + m->code_len);
    code.resize(m->code_len + CODE_PADDING, PADDING_BYTE);
    return code;
}

void vm_run(Machine *m, uint64_t max_steps) {
    // Opcodes the compiler writes, and where each one is handled.
    static void *const *table;
    static void *ops[256];
    if (!table) {
        for (auto &p : ops)
            p = &&op_unknown;
        ops[VM_HALT] = &&op_halt;
        ops[VM_PUSH] = &&op_push;
        ops[VM_LOCAL] = &&op_local;
        ops[VM_LOAD8] = &&op_load8;
        ops[VM_LOAD32] = &&op_load32;
        ops[VM_STORE8] = &&op_store8;
        ops[VM_STORE32] = &&op_store32;
        ops[VM_DUP] = &&op_dup;
        ops[VM_DROP] = &&op_drop;
        ops[VM_SWAP] = &&op_swap;
        ops[VM_SEXT8] = &&op_sext8;
        ops[VM_ADD] = &&op_add;
        ops[VM_SUB] = &&op_sub;
        ops[VM_MUL] = &&op_mul;
        ops[VM_DIV] = &&op_div;
        ops[VM_MOD] = &&op_mod;
        ops[VM_AND] = &&op_and;
        ops[VM_OR] = &&op_or;
        ops[VM_XOR] = &&op_xor;
        ops[VM_SHL] = &&op_shl;
        ops[VM_SHR] = &&op_shr;
        ops[VM_EQ] = &&op_eq;
        ops[VM_NE] = &&op_ne;
        ops[VM_LT] = &&op_lt;
        ops[VM_LE] = &&op_le;
        ops[VM_GT] = &&op_gt;
        ops[VM_GE] = &&op_ge;
        ops[VM_NEG] = &&op_neg;
        ops[VM_NOT] = &&op_not;
        ops[VM_BNOT] = &&op_bnot;
        ops[VM_JMP] = &&op_jmp;
        ops[VM_JZ] = &&op_jz;
        ops[VM_JNZ] = &&op_jnz;
        ops[VM_CALL] = &&op_call;
        ops[VM_CALLI] = &&op_calli;
        ops[VM_ENTER] = &&op_enter;
        ops[VM_LEAVE] = &&op_leave;
        ops[VM_POPN] = &&op_popn;
        ops[VM_PUSHRV] = &&op_pushrv;
        ops[VM_SETRV] = &&op_setrv;
        ops[VM_SYSCALL] = &&op_syscall;
        ops[VM_COPY] = &&op_copy;
        table = ops;
    }

    uint8_t *const mem = m->mem;
    const std::vector<uint8_t> code_copy = padded_code(m);
    const uint8_t *const code = code_copy.data();
    const uint32_t code_base = m->code_base, code_len = m->code_len;
    const uint32_t top = m->mem_size;
    const uint32_t stack_limit = m->stack_limit;
    // Counting down lets one decrement and test serve the step limit, the
    // instruction count and the look at os_stopping() at each slice's end.
    StepSlices slices(max_steps);
    uint64_t budget = slices.next();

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
        if ((x) - DATA_BASE > top - DATA_BASE - (w)) [[unlikely]] { \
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
    slices.charge(&budget, m->charge);
    m->charge = 0;
    if (m->exited)
        goto done;
    if (m->faulted) [[unlikely]] {
        fault = m->fault;
        goto faulted;
    }
    PUSH(a);
    NEXT;
}
op_copy:
    n = OPERAND();
    NEED(2);
    {
        uint32_t src = U32(ld32(&TOP)), dst = U32(ld32(&mem[sp + 4]));
        if (n > top - DATA_BASE) {
            u = src;
            goto bad_address;
        }
        CHECK_MEM(src, n);
        CHECK_MEM(dst, n);
        memmove(&mem[dst], &mem[src], n);
        slices.charge(&budget, n / BYTES_PER_STEP);
        sp += 4;
        st32(&TOP, I32(dst));
    }
    NEXT;

op_unknown:
    fault = unknown_opcode_fault(*ip);
    goto faulted;
bad_address:
    fault = memory_fault(u);
    goto faulted;
bad_jump:
    fault = jump_fault(u);
    goto faulted;
divide_by_zero:
    fault = DIVISION_FAULT;
    goto faulted;
stack_overflow:
    fault = STACK_OVERFLOW_FAULT;
    goto faulted;
stack_underflow:
    fault = STACK_UNDERFLOW_FAULT;
    goto faulted;
step_limit:
    if ((budget = slices.refill())) {
        ip = pc;
        goto *table[*pc++];
    }
    budget++;  // the instruction at pc was not executed
    ip = pc;
    fault = os_stopping() ? os_stop_fault() : step_limit_fault(max_steps);
    goto faulted;
faulted:
    m->faulted = true;
    m->fault = fault;
    m->fault_pc = code_base + U32(ip - code);
done:
    m->steps = slices.steps(budget);
}
