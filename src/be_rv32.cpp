// be_rv32: the RISC-V RV32IM back end.
//
// Every IR value is one 4-byte slot of the hardware stack (sp), and every IR
// instruction becomes a fixed template: pop the operands into t0 and t1, work
// on them, push the result. The templates go into an instruction list in
// which jumps and calls are still symbolic. A push directly followed by a pop
// is taken out as the pop is appended (or becomes a register move), so most
// values never touch memory. Every entry has a size known in advance, so one
// layout pass gives each label and function its address, and the encoding
// pass writes each entry as 32-bit little-endian instruction words.
//
// Jumps and calls are single jal instructions, which reach 1 MiB either way;
// a conditional jump is the opposite branch over a jal. Only a program with
// more than 1 MiB of code can hold a jump that jal cannot reach. The encoder
// marks such a jump far and the list is laid out again: a far jump or call
// goes through auipc and jalr, which reach every address. Marking only ever
// lengthens the code, so the rounds end; a program whose jumps all reach is
// written exactly as if far jumps did not exist.
#include <algorithm>
#include <climits>

#include "vozaz.h"

namespace {

enum Reg : uint32_t {
    ZERO = 0,
    RA = 1,
    SP = 2,
    T0 = 5,
    T1 = 6,
    T2 = 7,
    S0 = 8,  // the frame pointer
    A0 = 10,
    A7 = 17,
    T3 = 28,
};

// The instruction formats, fields from bit 0 up: opcode, then rd or the low
// immediate bits, funct3, rs1, rs2 or the immediate, funct7.
constexpr uint32_t r_type(uint32_t funct7, Reg rs2, Reg rs1, uint32_t funct3, Reg rd, uint32_t opcode) {
    return funct7 << 25 | rs2 << 20 | rs1 << 15 | funct3 << 12 | rd << 7 | opcode;
}

// Only the low 12 bits of imm reach the word.
constexpr uint32_t i_type(uint32_t imm, Reg rs1, uint32_t funct3, Reg rd, uint32_t opcode) {
    return imm << 20 | rs1 << 15 | funct3 << 12 | rd << 7 | opcode;
}

constexpr uint32_t s_type(uint32_t imm, Reg rs2, Reg rs1, uint32_t funct3) {
    return (imm >> 5 & 0x7F) << 25 | rs2 << 20 | rs1 << 15 | funct3 << 12 | (imm & 0x1F) << 7 | 0x23;
}

constexpr uint32_t b_type(uint32_t offset, Reg rs2, Reg rs1, uint32_t funct3) {
    return (offset >> 12 & 1) << 31 | (offset >> 5 & 0x3F) << 25 | rs2 << 20 | rs1 << 15 |
           funct3 << 12 | (offset >> 1 & 0xF) << 8 | (offset >> 11 & 1) << 7 | 0x63;
}

// The upper 20 bits of imm, in place.
constexpr uint32_t u_type(uint32_t imm, Reg rd, uint32_t opcode) { return (imm & 0xFFFFF000) | rd << 7 | opcode; }

constexpr uint32_t j_type(uint32_t offset, Reg rd) {
    return (offset >> 20 & 1) << 31 | (offset >> 1 & 0x3FF) << 21 | (offset >> 11 & 1) << 20 |
           (offset & 0xFF000) | rd << 7 | 0x6F;
}

// The instructions the back end writes, by their assembler names.
namespace rv {
constexpr uint32_t add(Reg rd, Reg a, Reg b) { return r_type(0x00, b, a, 0, rd, 0x33); }
constexpr uint32_t sub(Reg rd, Reg a, Reg b) { return r_type(0x20, b, a, 0, rd, 0x33); }
constexpr uint32_t sll(Reg rd, Reg a, Reg b) { return r_type(0x00, b, a, 1, rd, 0x33); }
constexpr uint32_t slt(Reg rd, Reg a, Reg b) { return r_type(0x00, b, a, 2, rd, 0x33); }
constexpr uint32_t sltu(Reg rd, Reg a, Reg b) { return r_type(0x00, b, a, 3, rd, 0x33); }
constexpr uint32_t xor_(Reg rd, Reg a, Reg b) { return r_type(0x00, b, a, 4, rd, 0x33); }
constexpr uint32_t sra(Reg rd, Reg a, Reg b) { return r_type(0x20, b, a, 5, rd, 0x33); }
constexpr uint32_t or_(Reg rd, Reg a, Reg b) { return r_type(0x00, b, a, 6, rd, 0x33); }
constexpr uint32_t and_(Reg rd, Reg a, Reg b) { return r_type(0x00, b, a, 7, rd, 0x33); }
constexpr uint32_t mul(Reg rd, Reg a, Reg b) { return r_type(0x01, b, a, 0, rd, 0x33); }
constexpr uint32_t div(Reg rd, Reg a, Reg b) { return r_type(0x01, b, a, 4, rd, 0x33); }
constexpr uint32_t rem(Reg rd, Reg a, Reg b) { return r_type(0x01, b, a, 6, rd, 0x33); }
constexpr uint32_t addi(Reg rd, Reg a, uint32_t imm) { return i_type(imm, a, 0, rd, 0x13); }
constexpr uint32_t slli(Reg rd, Reg a, uint32_t shamt) { return i_type(shamt, a, 1, rd, 0x13); }
constexpr uint32_t sltiu(Reg rd, Reg a, uint32_t imm) { return i_type(imm, a, 3, rd, 0x13); }
constexpr uint32_t xori(Reg rd, Reg a, uint32_t imm) { return i_type(imm, a, 4, rd, 0x13); }
constexpr uint32_t srai(Reg rd, Reg a, uint32_t shamt) { return i_type(0x400 | shamt, a, 5, rd, 0x13); }
constexpr uint32_t lb(Reg rd, uint32_t offset, Reg base) { return i_type(offset, base, 0, rd, 0x03); }
constexpr uint32_t lw(Reg rd, uint32_t offset, Reg base) { return i_type(offset, base, 2, rd, 0x03); }
constexpr uint32_t sb(Reg rs, uint32_t offset, Reg base) { return s_type(offset, rs, base, 0); }
constexpr uint32_t sw(Reg rs, uint32_t offset, Reg base) { return s_type(offset, rs, base, 2); }
constexpr uint32_t lui(Reg rd, uint32_t imm) { return u_type(imm, rd, 0x37); }
constexpr uint32_t auipc(Reg rd, uint32_t imm) { return u_type(imm, rd, 0x17); }
constexpr uint32_t jal(Reg rd, uint32_t offset) { return j_type(offset, rd); }
constexpr uint32_t jalr(Reg rd, uint32_t offset, Reg base) { return i_type(offset, base, 0, rd, 0x67); }
constexpr uint32_t beq(Reg a, Reg b, uint32_t offset) { return b_type(offset, b, a, 0); }
constexpr uint32_t bne(Reg a, Reg b, uint32_t offset) { return b_type(offset, b, a, 1); }
constexpr uint32_t ecall = 0x00000073;
constexpr uint32_t ebreak = 0x00100073;
}  // namespace rv

// The kinds of list entries. Pushes and pops stay symbolic so that a pair
// can still be taken out; jumps, calls and function addresses wait for the
// layout.
enum Rv32Kind : uint8_t {
    RI_RAW,     // one instruction word
    RI_PUSH,    // addi sp, sp, -4; sw reg, 0(sp)
    RI_POP,     // lw reg, 0(sp); addi sp, sp, 4
    RI_DROP,    // addi sp, sp, 4
    RI_LABEL,   // no code: where a label or a function begins
    RI_JMP,     // jal zero, label
    RI_JZ,      // bne t0, zero, +8; jal zero, label
    RI_JNZ,     // beq t0, zero, +8; jal zero, label
    RI_CALL,    // jal ra, function
    RI_FNADDR,  // lui reg, hi; addi reg, reg, lo: the function's address
};

// 8 bytes, since a program's list has about three entries per IR instruction.
struct Rv32Insn {
    union {
        uint32_t word;   // RI_RAW
        int32_t target;  // a label number; a function index; RI_LABEL: ~index for a function
    };
    Rv32Kind kind;
    uint8_t reg;  // RI_PUSH, RI_POP, RI_FNADDR
    bool far;     // a jump or call beyond jal's reach, in its long form
};

}  // namespace

static Rv32Insn *ins;
static int nins;
static int capins;
static int entry_index;  // the start stub's call: where the program begins; -1 for none

static Rv32Insn *add(Rv32Kind kind) {
    grow_for_one(&ins, nins, &capins, 1024);
    Rv32Insn *in = &ins[nins++];
    *in = {};
    in->kind = kind;
    return in;
}

static void raw(uint32_t word) { add(RI_RAW)->word = word; }

static void push(Reg reg) { add(RI_PUSH)->reg = uint8_t(reg); }

// A pop right after a push needs no trip through memory: the pair goes, or
// becomes a move between the two registers. Taking pairs out as the pop
// arrives leaves the same list as going over the finished list again and
// again until no push is followed by a pop or drop: no two such pairs share
// an entry, so the order in which they go changes nothing. A label, jump or
// call between them keeps them apart.
static void pop(Reg reg) {
    Rv32Insn *last = nins ? &ins[nins - 1] : nullptr;
    if (!last || last->kind != RI_PUSH) {
        add(RI_POP)->reg = uint8_t(reg);
    } else if (last->reg == reg) {
        nins--;
    } else {
        Reg from = Reg(last->reg);
        nins--;
        raw(rv::addi(reg, from, 0));
    }
}

static void drop() {
    if (nins && ins[nins - 1].kind == RI_PUSH)
        nins--;
    else
        add(RI_DROP);
}

static bool fits_imm12(int64_t v) { return v >= -2048 && v <= 2047; }

// The split of a 32-bit value for lui and a following addi: hi is the value
// rounded to the nearest multiple of 4096, so that the low 12 bits, which
// addi sign-extends, add up with hi to the value.
static uint32_t upper_part(uint32_t value) { return (value + 0x800) & 0xFFFFF000; }

// Loads the low 32 bits of value into rd.
static void li(Reg rd, int64_t value) {
    uint32_t v = uint32_t(value);
    if (v + 0x800 <= 0xFFF) {
        raw(rv::addi(rd, ZERO, v));
        return;
    }
    uint32_t hi = upper_part(v);
    raw(rv::lui(rd, hi));
    if (v != hi) raw(rv::addi(rd, rd, v));
}

// sp += bytes: after a call, its arguments leave the stack.
static void release_stack(int64_t bytes) {
    if (bytes == 0) return;
    if (fits_imm12(bytes)) {
        raw(rv::addi(SP, SP, uint32_t(bytes)));
    } else {
        li(T2, bytes);
        raw(rv::add(SP, SP, T2));
    }
}

// A label or function index as the tables take it: a value that is no
// 32-bit number names nothing, and must not pass for a function's ~index.
static int32_t index_operand(int64_t val) { return val >= 0 && val <= INT32_MAX ? int32_t(val) : INT32_MAX; }

static void jump(Rv32Kind kind, int64_t label) { add(kind)->target = index_operand(label); }

// The two-operand operations, add .. ge in IR order: left operand in t0,
// right in t1, result in t0; one or two words (0: none).
static constexpr uint32_t binary_words[][2] = {
    {rv::add(T0, T0, T1), 0},  {rv::sub(T0, T0, T1), 0}, {rv::mul(T0, T0, T1), 0},
    {rv::div(T0, T0, T1), 0},  {rv::rem(T0, T0, T1), 0}, {rv::and_(T0, T0, T1), 0},
    {rv::or_(T0, T0, T1), 0},  {rv::xor_(T0, T0, T1), 0}, {rv::sll(T0, T0, T1), 0},
    {rv::sra(T0, T0, T1), 0},
    {rv::sub(T0, T0, T1), rv::sltiu(T0, T0, 1)},  // eq
    {rv::sub(T0, T0, T1), rv::sltu(T0, ZERO, T0)},  // ne
    {rv::slt(T0, T0, T1), 0},                     // lt
    {rv::slt(T0, T1, T0), rv::xori(T0, T0, 1)},   // le
    {rv::slt(T0, T1, T0), 0},                     // gt
    {rv::slt(T0, T0, T1), rv::xori(T0, T0, 1)},   // ge
};
static_assert(IR_GE - IR_ADD + 1 == sizeof binary_words / sizeof binary_words[0]);

static void binary(int op) {
    const uint32_t *words = binary_words[op - IR_ADD];
    pop(T1);
    pop(T0);
    raw(words[0]);
    if (words[1]) raw(words[1]);
    push(T0);
}

// An operation on t0 alone, written in one or two words.
static void unary(uint32_t first, uint32_t second = 0) {
    pop(T0);
    raw(first);
    if (second) raw(second);
    push(T0);
}

static void enter(int64_t frame_size) {
    raw(rv::addi(SP, SP, uint32_t(-8)));
    raw(rv::sw(RA, 4, SP));
    raw(rv::sw(S0, 0, SP));
    raw(rv::addi(S0, SP, 0));
    if (frame_size != 0) {
        li(T0, frame_size);
        raw(rv::sub(SP, SP, T0));
    }
}

static void leave() {
    raw(rv::addi(SP, S0, 0));
    raw(rv::lw(RA, 4, SP));
    raw(rv::lw(S0, 0, SP));
    raw(rv::addi(SP, SP, 8));
    raw(rv::jalr(ZERO, 0, RA));
}

// The call number is pushed first, then the arguments: they leave the stack
// last first, into a(n-2) .. a0, then the number into a7. The language
// passes at most four arguments, and no register past a3 is ever named.
static void system_call(int64_t values) {
    int n = int(std::clamp<int64_t>(values, 1, 5));
    for (int r = n + 8; r >= int(A0); r--)
        pop(Reg(r));
    pop(A7);
    raw(rv::ecall);
    push(A0);
}

// A byte loop from t1 to t0, t2 bytes; with a count of 0 the first branch
// skips it.
static void copy(int64_t count) {
    pop(T1);
    pop(T0);
    push(T0);
    li(T2, count);
    raw(rv::beq(T2, ZERO, 28));
    raw(rv::lb(T3, 0, T1));
    raw(rv::sb(T3, 0, T0));
    raw(rv::addi(T1, T1, 1));
    raw(rv::addi(T0, T0, 1));
    raw(rv::addi(T2, T2, uint32_t(-1)));
    raw(rv::jal(ZERO, uint32_t(-24)));
}

// Calls main, then exit with its result, which is still in a0.
static void start(int64_t main_index) {
    entry_index = nins;
    add(RI_CALL)->target = index_operand(main_index);
    raw(rv::addi(A7, ZERO, SYS_EXIT));
    raw(rv::ecall);
    raw(rv::ebreak);
}

static void select_insn(const IrInsn *in) {
    switch (in->op) {
    case IR_LABEL:
        add(RI_LABEL)->target = index_operand(in->val);
        break;
    case IR_IMM:
    case IR_ADDR:
        li(T0, in->val);
        push(T0);
        break;
    case IR_LOCAL:
        if (fits_imm12(in->val)) {
            raw(rv::addi(T0, S0, uint32_t(in->val)));
        } else {
            li(T2, in->val);
            raw(rv::add(T0, S0, T2));
        }
        push(T0);
        break;
    case IR_FNADDR: {
        Rv32Insn *e = add(RI_FNADDR);
        e->target = index_operand(in->val);
        e->reg = T0;
        push(T0);
        break;
    }
    case IR_LOAD:
        unary(in->val == 1 ? rv::lb(T0, 0, T0) : rv::lw(T0, 0, T0));
        break;
    case IR_STORE:
        pop(T1);
        pop(T0);
        raw(in->val == 1 ? rv::sb(T1, 0, T0) : rv::sw(T1, 0, T0));
        push(T1);
        break;
    case IR_DUP:
        pop(T0);
        push(T0);
        push(T0);
        break;
    case IR_DROP:
        drop();
        break;
    case IR_SWAP:
        pop(T0);
        pop(T1);
        push(T0);
        push(T1);
        break;
    case IR_SEXT8:
        unary(rv::slli(T0, T0, 24), rv::srai(T0, T0, 24));
        break;
    case IR_SEXT32:
        break;  // values are 32 bits wide already
    case IR_ADD: case IR_SUB: case IR_MUL: case IR_DIV: case IR_MOD: case IR_AND:
    case IR_OR: case IR_XOR: case IR_SHL: case IR_SHR: case IR_EQ: case IR_NE:
    case IR_LT: case IR_LE: case IR_GT: case IR_GE:
        binary(in->op);
        break;
    case IR_NEG:
        unary(rv::sub(T0, ZERO, T0));
        break;
    case IR_NOT:
        unary(rv::sltiu(T0, T0, 1));
        break;
    case IR_BNOT:
        unary(rv::xori(T0, T0, uint32_t(-1)));
        break;
    case IR_JMP:
        jump(RI_JMP, in->val);
        break;
    case IR_JZ:
    case IR_JNZ:
        pop(T0);
        jump(in->op == IR_JZ ? RI_JZ : RI_JNZ, in->val);
        break;
    case IR_CALL:
        add(RI_CALL)->target = index_operand(in->val);
        release_stack(4 * int64_t(in->nargs));
        push(A0);
        break;
    case IR_CALLI:
        pop(T0);
        raw(rv::jalr(RA, 0, T0));
        release_stack(4 * int64_t(in->nargs));
        push(A0);
        break;
    case IR_SETRV:
        pop(A0);
        break;
    case IR_ENTER:
        enter(in->val);
        break;
    case IR_LEAVE:
        leave();
        break;
    case IR_SYSCALL:
        system_call(in->val);
        break;
    case IR_COPY:
        copy(in->val);
        break;
    case IR_START:
        start(in->val);
        break;
    default:
        break;  // no such opcode: no code
    }
}

// Bytes of an entry's code.
static uint32_t ins_size(const Rv32Insn &in) {
    switch (in.kind) {
    case RI_RAW:
    case RI_DROP:
        return 4;
    case RI_PUSH:
    case RI_POP:
    case RI_FNADDR:
        return 8;
    case RI_JMP:
    case RI_CALL:
        return in.far ? 8 : 4;
    case RI_JZ:
    case RI_JNZ:
        return in.far ? 12 : 8;
    default:
        return 0;
    }
}

// Gives every label and function its address and the image its entry;
// returns the code's length.
static int64_t layout(uint32_t code_base, CodeImage *image) {
    int64_t len = 0;
    for (int i = 0; i < nins; i++) {
        const Rv32Insn &in = ins[i];
        uint32_t addr = code_base + uint32_t(len);
        if (i == entry_index) image->entry = addr;
        if (in.kind == RI_LABEL) be_set_target(image, in.target, addr);
        len += ins_size(in);
    }
    return len;
}

static uint8_t *put_word(uint8_t *p, uint32_t w) {
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
    p[2] = uint8_t(w >> 16);
    p[3] = uint8_t(w >> 24);
    return p + 4;
}

// jal's 21-bit signed offset: 1 MiB either way.
static bool jal_reaches(uint32_t offset) { return int32_t(offset) >= -(1 << 20) && int32_t(offset) < (1 << 20); }

// A jump or call from pc to target: jal link, or when far, auipc and jalr,
// which reach the whole address space (t2 carries the address of a jump; a
// call's own return register carries that of a call).
static uint8_t *put_jump(uint8_t *p, const Rv32Insn &in, Reg link, uint32_t pc, uint32_t target) {
    uint32_t offset = target - pc;
    if (!in.far) return put_word(p, rv::jal(link, offset));
    Reg via = link == RA ? RA : T2;
    p = put_word(p, rv::auipc(via, upper_part(offset)));
    return put_word(p, rv::jalr(link, offset, via));
}

// Writes the code of every entry at p. A jump or call that jal cannot reach
// is marked far; then the code is not right yet, and false is returned.
static bool encode(uint8_t *p, uint32_t code_base, CodeImage *image) {
    bool all_reach = true;
    uint32_t pc = code_base;
    for (int i = 0; i < nins; i++) {
        Rv32Insn &in = ins[i];
        uint32_t target = 0;
        switch (in.kind) {
        case RI_RAW:
            p = put_word(p, in.word);
            break;
        case RI_PUSH:
            p = put_word(p, rv::addi(SP, SP, uint32_t(-4)));
            p = put_word(p, rv::sw(Reg(in.reg), 0, SP));
            break;
        case RI_POP:
            p = put_word(p, rv::lw(Reg(in.reg), 0, SP));
            p = put_word(p, rv::addi(SP, SP, 4));
            break;
        case RI_DROP:
            p = put_word(p, rv::addi(SP, SP, 4));
            break;
        case RI_JMP:
        case RI_JZ:
        case RI_JNZ:
        case RI_CALL: {
            bool is_call = in.kind == RI_CALL;
            uint32_t at = pc;
            target = is_call ? be_func_addr(image, in.target) : be_label_addr(in.target);
            if (in.kind == RI_JZ || in.kind == RI_JNZ) {
                uint32_t over = in.far ? 12 : 8;
                p = put_word(p, in.kind == RI_JZ ? rv::bne(T0, ZERO, over) : rv::beq(T0, ZERO, over));
                at += 4;
            }
            if (!in.far && !jal_reaches(target - at)) {
                in.far = true;
                all_reach = false;
            }
            p = put_jump(p, in, is_call ? RA : ZERO, at, target);
            break;
        }
        case RI_FNADDR: {
            Reg r = Reg(in.reg);
            target = be_func_addr(image, in.target);
            p = put_word(p, rv::lui(r, upper_part(target)));
            p = put_word(p, rv::addi(r, r, target));
            break;
        }
        default:
            break;
        }
        pc += ins_size(in);
    }
    return all_reach;
}

// Lays out, and writes the code when every jump reaches; else lays out
// again with the newly far jumps. Each round that fails lengthens the code,
// which can push another jump out of reach; after a few such rounds (never
// seen in practice) every jump and call is made far, and the next round
// cannot fail.
static void place_and_encode(uint32_t code_base, CodeImage *image) {
    const int max_rounds = 8;
    ByteBuf *code = &image->code;
    for (int round = 1;; round++) {
        int64_t len = layout(code_base, image);
        if (len > INT32_MAX) out_of_memory();
        code->len = 0;
        buf_reserve(code, int(len));
        code->len = int(len);
        if (encode(code->data, code_base, image)) return;
        if (round == max_rounds)
            for (int i = 0; i < nins; i++)
                ins[i].far = true;
    }
}

void be_rv32(IrProgram *prog, uint32_t code_base, CodeImage *image) {
    be_begin(prog, image);
    nins = 0;
    entry_index = -1;
    for (int f = 0; f < prog->nfuncs; f++) {
        const IrFunction *fn = &prog->funcs[f];
        if (fn->ninsns == 0) continue;
        add(RI_LABEL)->target = ~f;
        for (const IrInsn *in = fn->insns, *end = in + fn->ninsns; in != end; in++)
            select_insn(in);
    }
    place_and_encode(code_base, image);
}
