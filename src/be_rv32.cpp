// be_rv32: the RISC-V RV32IM back end.
//
// Every IR value is one 4-byte slot of the hardware stack (sp), and every IR
// instruction becomes a fixed template of 32-bit words: pop the operands
// into t0 and t1, work on them, push the result. A push directly followed by
// a pop is taken back as the pop is written (or becomes a register move), so
// most values never touch memory. Every template has a size that does not
// depend on where anything lies, so the code is written in one pass, each
// label and function getting its address as it is reached; a jump, call or
// function address is written as a placeholder and filled in at the end.
//
// Jumps and calls are single jal instructions, which reach 1 MiB either way;
// a conditional jump is the opposite branch over a jal. Only a program with
// more than 1 MiB of code can hold a jump that jal cannot reach. Such a jump
// is marked far and the code written again: a far jump or call goes through
// auipc and jalr, which reach every address. Marking only ever lengthens the
// code, so the rounds end; a program whose jumps all reach is written
// exactly as if far jumps did not exist.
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

// What waits for the addresses: jumps, calls and function addresses, whose
// words are written as placeholders and filled in once every label and
// function has its address.
enum Rv32Kind : uint8_t {
    RI_JMP,     // jal zero, label
    RI_JZ,      // bne t0, zero, +8; jal zero, label
    RI_JNZ,     // beq t0, zero, +8; jal zero, label
    RI_CALL,    // jal ra, function
    RI_FNADDR,  // lui t0, hi; addi t0, t0, lo: the function's address
};

struct Rv32Fix {
    uint32_t pos;    // offset in the code of the first word
    int32_t target;  // a label number; a function index for RI_CALL and RI_FNADDR
    Rv32Kind kind;
    bool far;        // beyond jal's reach: written in the long form
};

}  // namespace

// The longest template, copy's, takes 60 bytes; room for that much per IR
// instruction is made before a batch of them, so no word is checked against
// the end.
constexpr int MAX_INSN_BYTES = 64;
constexpr int INSNS_PER_ROOM = 64;

static ByteBuf *code;     // the image's code
static uint8_t *cursor;   // where the next word goes
static uint8_t *room_end;
static uint32_t code_base;

// Where the pushes at the very end of the code begin: only these can still
// meet a pop. Anything else written ends the run, and moves this past it.
static uint8_t *push_run;

static Rv32Fix *fixes;
static int nfix;
static int capfix;
// Fix-ups whose far flag a previous round of this program settled.
static int nfix_settled;

static uint32_t code_offset() { return uint32_t(cursor - code->data); }

static void put(uint32_t word) {
    cursor = be_put32(cursor, word);
    push_run = cursor;
}

static void push(Reg reg) {
    cursor = be_put32(cursor, rv::addi(SP, SP, uint32_t(-4)));
    cursor = be_put32(cursor, rv::sw(reg, 0, SP));
}

// A pop right after a push needs no trip through memory: the pair goes, or
// becomes a move between the two registers. Taking pairs out as each pop
// arrives gives the same code as going over the finished code again and
// again until no push is followed by a pop: no two such pairs share an
// instruction, so the order in which they go changes nothing. A label, jump
// or call between them keeps them apart. The bytes of a push taken back are
// cleared, as a buffer's bytes past its end must be.
static bool take_back_push(Reg *pushed) {
    if (cursor == push_run) return false;
    cursor -= 8;
    *pushed = Reg((cursor[6] >> 4 | cursor[7] << 4) & 31);  // the sw's rs2, bits 20 to 24
    memset(cursor, 0, 8);
    return true;
}

// pop, li and unary are inlined into the dispatch: most IR instructions are
// one of them, and a call cost as much as the words it writes.
[[gnu::always_inline]] static inline void pop(Reg reg) {
    Reg pushed;
    if (!take_back_push(&pushed)) {
        put(rv::lw(reg, 0, SP));
        put(rv::addi(SP, SP, 4));
    } else if (pushed != reg) {
        put(rv::addi(reg, pushed, 0));
    }
}

static void drop() {
    Reg pushed;
    if (!take_back_push(&pushed)) put(rv::addi(SP, SP, 4));
}

// A point that jumps can reach ends the push run: what precedes it is not
// all that precedes it at run time.
static void place_label(CodeImage *image, int32_t target) {
    be_set_target(image, target, code_base + code_offset());
    push_run = cursor;
}

// Out of line, so that adding a fix-up with room saves no registers.
[[gnu::noinline]] static void grow_fixes() { grow_in_arena(&fixes, nfix, &capfix, 1024); }

static Rv32Fix *add_fix(Rv32Kind kind, int32_t target) {
    if (nfix == capfix) grow_fixes();
    Rv32Fix *f = &fixes[nfix];
    bool far = nfix < nfix_settled && f->far;
    *f = {code_offset(), target, kind, far};
    nfix++;
    return f;
}

static bool fits_imm12(int64_t v) { return v >= -2048 && v <= 2047; }

// The split of a 32-bit value for lui and a following addi: hi is the value
// rounded to the nearest multiple of 4096, so that the low 12 bits, which
// addi sign-extends, add up with hi to the value.
static uint32_t upper_part(uint32_t value) { return (value + 0x800) & 0xFFFFF000; }

// Loads the low 32 bits of value into rd.
[[gnu::always_inline]] static inline void li(Reg rd, int64_t value) {
    uint32_t v = uint32_t(value);
    if (v + 0x800 <= 0xFFF) {
        put(rv::addi(rd, ZERO, v));
        return;
    }
    uint32_t hi = upper_part(v);
    put(rv::lui(rd, hi));
    if (v != hi) put(rv::addi(rd, rd, v));
}

// sp += bytes: after a call, its arguments leave the stack.
static void release_stack(int64_t bytes) {
    if (bytes == 0) return;
    if (fits_imm12(bytes)) {
        put(rv::addi(SP, SP, uint32_t(bytes)));
    } else {
        li(T2, bytes);
        put(rv::add(SP, SP, T2));
    }
}

// A label or function index as the tables take it: a value that is no
// 32-bit number names nothing, and must not pass for a function's ~index.
static int32_t index_operand(int64_t val) { return val >= 0 && val <= INT32_MAX ? int32_t(val) : INT32_MAX; }

// Placeholders for a jal, or for the auipc and jalr of a far jump.
static void put_jal_room(bool far) {
    put(0);
    if (far) put(0);
}

static void jump(int64_t label) { put_jal_room(add_fix(RI_JMP, index_operand(label))->far); }

// The opposite branch over the jal: past one word, or two when far.
static void conditional_jump(Rv32Kind kind, int64_t label) {
    pop(T0);
    bool far = add_fix(kind, index_operand(label))->far;
    uint32_t over = far ? 12 : 8;
    put(kind == RI_JZ ? rv::bne(T0, ZERO, over) : rv::beq(T0, ZERO, over));
    put_jal_room(far);
}

static void call(int64_t func) { put_jal_room(add_fix(RI_CALL, index_operand(func))->far); }

static void fnaddr(int64_t func) {
    add_fix(RI_FNADDR, index_operand(func));
    put(0);
    put(0);
    push(T0);
}

// The two-operand operations, add .. ge in IR order: left operand in t0,
// right in t1, result in t0; one or two words (0: none).
static constexpr uint32_t binary_words[][2] = {
    {rv::add(T0, T0, T1), 0},  {rv::sub(T0, T0, T1), 0}, {rv::mul(T0, T0, T1), 0},
    {rv::div(T0, T0, T1), 0},  {rv::rem(T0, T0, T1), 0}, {rv::and_(T0, T0, T1), 0},
    {rv::or_(T0, T0, T1), 0},  {rv::xor_(T0, T0, T1), 0}, {rv::sll(T0, T0, T1), 0},
    {rv::sra(T0, T0, T1), 0},
    {rv::sub(T0, T0, T1), rv::sltiu(T0, T0, 1)},    // eq
    {rv::sub(T0, T0, T1), rv::sltu(T0, ZERO, T0)},  // ne
    {rv::slt(T0, T0, T1), 0},                       // lt
    {rv::slt(T0, T1, T0), rv::xori(T0, T0, 1)},     // le
    {rv::slt(T0, T1, T0), 0},                       // gt
    {rv::slt(T0, T0, T1), rv::xori(T0, T0, 1)},     // ge
};
static_assert(IR_GE - IR_ADD + 1 == sizeof binary_words / sizeof binary_words[0]);

static void binary(int op) {
    const uint32_t *words = binary_words[op - IR_ADD];
    pop(T1);
    pop(T0);
    put(words[0]);
    if (words[1]) put(words[1]);
    push(T0);
}

// An operation on t0 alone, in one or two words.
[[gnu::always_inline]] static inline void unary(uint32_t first, uint32_t second = 0) {
    pop(T0);
    put(first);
    if (second) put(second);
    push(T0);
}

static void local(int64_t offset) {
    if (fits_imm12(offset)) {
        put(rv::addi(T0, S0, uint32_t(offset)));
    } else {
        li(T2, offset);
        put(rv::add(T0, S0, T2));
    }
    push(T0);
}

static void store(int64_t width) {
    pop(T1);
    pop(T0);
    put(width == 1 ? rv::sb(T1, 0, T0) : rv::sw(T1, 0, T0));
    push(T1);
}

// The frame size always goes through t0, even when it would fit addi.
static void enter(int64_t frame_size) {
    put(rv::addi(SP, SP, uint32_t(-8)));
    put(rv::sw(RA, 4, SP));
    put(rv::sw(S0, 0, SP));
    put(rv::addi(S0, SP, 0));
    if (frame_size != 0) {
        li(T0, frame_size);
        put(rv::sub(SP, SP, T0));
    }
}

static void leave() {
    put(rv::addi(SP, S0, 0));
    put(rv::lw(RA, 4, SP));
    put(rv::lw(S0, 0, SP));
    put(rv::addi(SP, SP, 8));
    put(rv::jalr(ZERO, 0, RA));
}

// The call number is pushed first, then the arguments: they leave the stack
// last first, into a(n-2) .. a0, then the number into a7. The language
// passes at most four arguments, and no register past a3 is ever named.
static void system_call(int64_t values) {
    int n = int(std::clamp<int64_t>(values, 1, 5));
    for (int r = n + 8; r >= int(A0); r--)
        pop(Reg(r));
    pop(A7);
    put(rv::ecall);
    push(A0);
}

// A byte loop from t1 to t0, t2 bytes; with a count of 0 the first branch
// skips it.
static void copy(int64_t count) {
    pop(T1);
    pop(T0);
    push(T0);
    li(T2, count);
    put(rv::beq(T2, ZERO, 28));
    put(rv::lb(T3, 0, T1));
    put(rv::sb(T3, 0, T0));
    put(rv::addi(T1, T1, 1));
    put(rv::addi(T0, T0, 1));
    put(rv::addi(T2, T2, uint32_t(-1)));
    put(rv::jal(ZERO, uint32_t(-24)));
}

// Calls main, then exit with its result, which is still in a0.
static void start(CodeImage *image, int64_t main_index) {
    image->entry = code_base + code_offset();
    call(main_index);
    put(rv::addi(A7, ZERO, SYS_EXIT));
    put(rv::ecall);
    put(rv::ebreak);
}

static void translate(const IrInsn *in, CodeImage *image) {
    switch (in->op) {
    case IR_LABEL:
        place_label(image, index_operand(in->val));
        break;
    case IR_IMM:
    case IR_ADDR:
        li(T0, in->val);
        push(T0);
        break;
    case IR_LOCAL:
        local(in->val);
        break;
    case IR_FNADDR:
        fnaddr(in->val);
        break;
    case IR_LOAD:
        unary(in->val == 1 ? rv::lb(T0, 0, T0) : rv::lw(T0, 0, T0));
        break;
    case IR_STORE:
        store(in->val);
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
        jump(in->val);
        break;
    case IR_JZ:
        conditional_jump(RI_JZ, in->val);
        break;
    case IR_JNZ:
        conditional_jump(RI_JNZ, in->val);
        break;
    case IR_CALL:
        call(in->val);
        release_stack(4 * int64_t(in->nargs));
        push(A0);
        break;
    case IR_CALLI:
        pop(T0);
        put(rv::jalr(RA, 0, T0));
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
        start(image, in->val);
        break;
    default:
        break;  // no such opcode: no code
    }
}

// The room ends where the pages faulted in so far end. Past that, pages are
// asked for a chunk at a time, one call for each instead of a trap for each
// 4 KiB page (the code's 3 MB took 200 to 500 of them whenever no huge pages
// were to be had), and never far past what the code uses.
constexpr int64_t FAULT_IN_CHUNK = 256 << 10;

[[gnu::noinline]] static void extend_room(int bytes) {
    if (code->data + code->cap - cursor < bytes) {
        uint32_t run = uint32_t(push_run - code->data);
        code->len = int(code_offset());
        buf_reserve(code, bytes);
        cursor = code->data + code->len;
        push_run = code->data + run;
        room_end = cursor;
    }
    int64_t ahead = std::min<int64_t>(std::max<int64_t>(FAULT_IN_CHUNK, bytes), code->data + code->cap - room_end);
    populate_pages(room_end, size_t(ahead));
    room_end += ahead;
}

// Room for the code of ninsns IR instructions.
static void make_room(int ninsns) {
    int bytes = ninsns * MAX_INSN_BYTES;
    if (room_end - cursor < bytes) extend_room(bytes);
}

// Writes the code of every emitted function, jumps and calls as placeholders.
static void write_program(IrProgram *prog, CodeImage *image) {
    code->len = 0;
    cursor = room_end = push_run = code->data;
    make_room(1);
    nfix = 0;
    for (int f = 0; f < prog->nfuncs; f++) {
        const IrFunction *fn = &prog->funcs[f];
        if (fn->ninsns == 0) continue;
        place_label(image, ~f);
        // Room is made for a batch of instructions at a time, not for each.
        for_each_piece(fn, [image](const IrInsn *in, const IrInsn *end, const IrInsn *) {
            while (in != end) {
                const IrInsn *batch_end = in + std::min<ptrdiff_t>(end - in, INSNS_PER_ROOM);
                make_room(int(batch_end - in));
                for (; in != batch_end; in++)
                    translate(in, image);
            }
            return end;
        });
    }
    code->len = int(code_offset());
}

// jal's 21-bit signed offset: 1 MiB either way.
static bool jal_reaches(uint32_t offset) { return int32_t(offset) >= -(1 << 20) && int32_t(offset) < (1 << 20); }

// A jump or call at pc: jal link, or when far, auipc and jalr, which reach
// the whole address space. A far call goes through its own return register,
// a far jump through t2, which holds no value between IR instructions.
static void put_jump(uint8_t *p, bool far, Reg link, uint32_t pc, uint32_t target) {
    uint32_t offset = target - pc;
    if (!far) {
        be_put32(p, rv::jal(link, offset));
        return;
    }
    Reg via = link == RA ? RA : T2;
    p = be_put32(p, rv::auipc(via, upper_part(offset)));
    be_put32(p, rv::jalr(link, offset, via));
}

// Fills in every placeholder. A jump or call that jal cannot reach is marked
// far and false returned: the code must be written again.
static bool resolve_fixes(CodeImage *image) {
    bool all_reach = true;
    for (int i = 0; i < nfix; i++) {
        Rv32Fix *f = &fixes[i];
        uint8_t *p = code->data + f->pos;
        uint32_t pc = code_base + f->pos;
        if (f->kind == RI_FNADDR) {
            uint32_t addr = be_func_addr(image, f->target);
            p = be_put32(p, rv::lui(T0, upper_part(addr)));
            be_put32(p, rv::addi(T0, T0, addr));
            continue;
        }
        bool is_call = f->kind == RI_CALL;
        uint32_t target = is_call ? be_func_addr(image, f->target) : be_label_addr(f->target);
        if (f->kind == RI_JZ || f->kind == RI_JNZ) {
            p += 4;  // past the branch
            pc += 4;
        }
        if (!f->far && !jal_reaches(target - pc)) {
            f->far = true;  // its placeholder has no room for the long form
            all_reach = false;
            continue;
        }
        put_jump(p, f->far, is_call ? RA : ZERO, pc, target);
    }
    nfix_settled = nfix;
    return all_reach;
}

// Each round that finds jumps out of reach writes the code again with them
// far. That lengthens the code, which can push another jump out of reach;
// after a few such rounds (never seen in practice) every jump and call is
// made far, and the next round cannot fail.
void be_rv32(IrProgram *prog, uint32_t base, CodeImage *image) {
    const int max_rounds = 8;
    be_begin(prog, image);
    code = &image->code;
    code_base = base;
    nfix_settled = 0;
    int64_t ninsns = 0;
    for (int f = 0; f < prog->nfuncs; f++)
        ninsns += prog->funcs[f].ninsns;
    // About 8 bytes an IR instruction, more seldom than not (a long
    // initializer takes 2); the pages are faulted in as the code reaches them.
    be_reserve_code(code, ninsns * 9, 0);
    for (int round = 1;; round++) {
        write_program(prog, image);
        if (resolve_fixes(image)) return;
        if (round == max_rounds)
            for (int i = 0; i < nfix; i++)
                fixes[i].far = true;
    }
}
