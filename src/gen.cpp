// gen: stack IR, lowering and program assembly.
//
// This stage turns the parser's global symbols into the one IrProgram that
// every back end reads. Each function body is lowered by a direct recursive
// walk into a flat list of instructions for an abstract stack machine: every
// expression leaves exactly one word on the stack and every statement leaves
// the stack as it found it, so a back end may rely on the stack being empty at
// each statement boundary and at each statement-level label. There is no
// optimisation: every node kind has one fixed instruction pattern.
//
// Program assembly numbers the functions, lays out the initialized and the
// zero-filled data, resolves the addresses stored in data, lowers every
// defined function (so an error in code that is never called is still
// reported) and finally keeps only the functions reachable from the start
// stub or from addresses stored in data. That pruning is how the whole C
// library can be compiled with every program while only what a program uses
// is emitted.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "vozaz.h"

//
// Instructions
//

// Listing names, in opcode order.
static constexpr const char *names[] = {
    "label", "imm", "local", "addr", "fnaddr",                             // 0-4
    "load", "store", "dup", "drop", "swap", "sext8", "sext32",             // 5-11
    "add", "sub", "mul", "div", "mod", "and", "or", "xor", "shl", "shr",  // 12-21
    "eq", "ne", "lt", "le", "gt", "ge",                                    // 22-27
    "neg", "not", "bnot",                                                  // 28-30
    "jmp", "jz", "jnz", "call", "calli", "setrv",                          // 31-36
    "enter", "leave", "syscall", "copy", "start",                          // 37-41
};
static_assert(std::size(names) == IR_NUM_OPS, "one listing name per opcode");

// A binary operator node (and a compound assignment's operator, kept in its
// value) lowers to the IR opcode of the same rank: add..shr, eq, ne, lt, le.
constexpr int NODE_TO_IR = int(IR_ADD) - int(NODE_ADD);
static int binary_ir_op(int node_kind) { return node_kind + NODE_TO_IR; }
static_assert(NODE_SUB + NODE_TO_IR == IR_SUB && NODE_MUL + NODE_TO_IR == IR_MUL &&
              NODE_DIV + NODE_TO_IR == IR_DIV && NODE_MOD + NODE_TO_IR == IR_MOD &&
              NODE_BITAND + NODE_TO_IR == IR_AND && NODE_BITOR + NODE_TO_IR == IR_OR &&
              NODE_BITXOR + NODE_TO_IR == IR_XOR && NODE_SHL + NODE_TO_IR == IR_SHL &&
              NODE_SHR + NODE_TO_IR == IR_SHR && NODE_EQ + NODE_TO_IR == IR_EQ &&
              NODE_NE + NODE_TO_IR == IR_NE && NODE_LT + NODE_TO_IR == IR_LT &&
              NODE_LE + NODE_TO_IR == IR_LE,
              "binary node kinds and IR opcodes keep the same order");

static IrProgram *P;  // the program being assembled

const char *ir_name(int op) { return op >= 0 && op < IR_NUM_OPS ? names[op] : "?"; }

// A function is lowered straight into its final place: blocks of arena
// memory that the functions fill one after another, each starting where the
// one before it ends, so that no array is grown by doubling (which would
// leave up to half of it unused) and no instruction is copied once its
// function is complete. The arena puts the blocks on its few huge pages. A
// function that outgrows the rest of its block moves to a new block of at
// least twice its size, leaving the start it had behind, unused.
static IrInsn *fn_insns;   // the first instruction of the function being lowered
static IrInsn *insn_next;  // where the next instruction goes
static IrInsn *insn_end;   // the end of the block
static bool insns_own_array;  // fn_insns is an array of its own, not arena memory
static size_t insns_passed;   // the function's instructions before fn_insns[0] (streaming)

constexpr size_t IR_BLOCK_INSNS = size_t(1) << 16;

// A function of this many instructions that outgrows its block moves into an
// array of its own, grown by remapping and trimmed to size once complete,
// instead of into a new arena block: for a function of millions of
// instructions (a huge local initializer) the arena would keep every smaller
// block it outgrew, doubling the memory of the whole compile. The next
// function starts a new block.
constexpr size_t HAND_OVER_INSNS = IR_BLOCK_INSNS / 2;
// Arrays handed over, reachable until the process ends like every record.
static std::vector<IrInsn *> handed_over;

// A function this long is streamed (see below), through a window of this
// many instructions.
size_t stream_insns = size_t(1) << 18;
// ninsns and the offsets into a function are 32-bit. The streamed functions
// of a program are held to the same count together, as all of a program's
// instructions once were by the memory they took: a few lines can ask for
// billions (thousands of huge initializers), and merely counting them would
// take minutes.
constexpr size_t MAX_FUNCTION_INSNS = size_t(1) << 30;

static void pass_window();

// Capacities are powers of two, so that a huge function's array grows in
// the steps the allocator remaps best, and a memory limit stops it at a
// predictable size.
[[gnu::noinline]] static void grow_insns() {
    size_t n = size_t(insn_next - fn_insns);
    if (n >= stream_insns) {
        pass_window();
        return;
    }
    size_t cap = std::bit_ceil(std::max(IR_BLOCK_INSNS, 2 * n));
    if (cap > MAX_FUNCTION_INSNS) out_of_memory();
    IrInsn *grown;
    if (insns_own_array) {
        grown = static_cast<IrInsn *>(xrealloc_array(fn_insns, cap, sizeof(IrInsn)));
    } else if (n >= HAND_OVER_INSNS) {
        grown = static_cast<IrInsn *>(xrealloc_array(nullptr, cap, sizeof(IrInsn)));
        memcpy(grown, fn_insns, n * sizeof(IrInsn));
        insns_own_array = true;
    } else {
        grown = static_cast<IrInsn *>(arena_alloc(cap * sizeof(IrInsn)));
        if (n) memcpy(grown, fn_insns, n * sizeof(IrInsn));
    }
    fn_insns = grown;
    insn_next = grown + n;
    insn_end = grown + cap;
}

// Field by field rather than through a temporary record: with emit inlined
// at every call, a temporary is a stack slot per call site under the address
// sanitizer, and the recursive lowering's frames grow fourfold.
[[gnu::always_inline]] inline static void emit(int op, int64_t val, int nargs = 0) {
    if (insn_next == insn_end) grow_insns();
    IrInsn *in = insn_next++;
    in->val = val;
    in->op = op;
    in->nargs = nargs;
}

// The functions each function names (by call, fnaddr or start), recorded as
// the instructions are emitted, so that pruning follows these short lists
// instead of reading every instruction of the program again. A function's
// callees run from its span's first to its last entry, duplicates included.
struct CalleeSpan {
    size_t first, last;
};
static std::vector<int32_t> callees;
static std::vector<CalleeSpan> callee_spans;  // by function index
static size_t callees_of_current;  // where the function being lowered starts

static void emit_callee(int op, int index, int nargs = 0) {
    callees.push_back(index);
    emit(op, index, nargs);
}

static void close_callees(IrFunction *f) {
    callee_spans[size_t(f - P->funcs)] = CalleeSpan{callees_of_current, callees.size()};
    callees_of_current = callees.size();
}

// Gives f the instructions lowered since the last call; the next function
// starts where they end.
static void finish_function(IrFunction *f) {
    close_callees(f);
    size_t n = size_t(insn_next - fn_insns);
    f->ninsns = int(n);
    if (insns_own_array) {
        f->insns = static_cast<IrInsn *>(xrealloc_array(fn_insns, n, sizeof(IrInsn)));
        handed_over.push_back(f->insns);
        fn_insns = insn_next = insn_end = nullptr;
        insns_own_array = false;
        return;
    }
    f->insns = fn_insns;
    fn_insns = insn_next;
}

//
// Streamed functions
//

// A function of millions of instructions (only a huge local initializer
// makes one) would hold hundreds of megabytes of them until the back end
// reads them. Past stream_insns its instructions are passed on out of a
// window instead: while the program is lowered they are only counted (its
// calls are recorded as they are emitted, which is all pruning needs), and
// the back end that reads the function has it lowered again, window by
// window. Lowering depends on nothing but the nodes and the label counter it
// starts from, so both times give the same instructions.
static bool streaming;      // the function being lowered passes its windows on
static IrTake stream_take;  // null: the windows are only counted
static void *stream_ctx;
static size_t insns_taken;  // the instructions the back end has translated
static size_t insns_streamed_before;  // those of the functions streamed so far
// The first instruction that lowering still reads back (the part of a run
// of initializer parts, until it is copied aside); SIZE_MAX when none.
static size_t pinned_from = SIZE_MAX;

// What lowering the function again needs.
struct StreamedFunction {
    int32_t fn_index;
    int first_label;  // the label counter when its lowering began
    int64_t frame;    // the operand of its enter
};
static std::vector<StreamedFunction> streamed;

// The function's instructions so far, counted from its first.
static size_t insns_emitted() { return insns_passed + size_t(insn_next - fn_insns); }

// The first instruction the back end has yet to take.
static const IrInsn *first_untaken() { return fn_insns + (insns_taken - insns_passed); }

// The window is full: what the back end takes (or, while counting, all of
// it) leaves, except from pinned_from on.
[[gnu::noinline]] static void pass_window() {
    size_t n = size_t(insn_next - fn_insns);
    if (!streaming) {
        streaming = true;
        insns_taken = 0;
        if (!insns_own_array) {  // it leaves its start in the arena block behind
            auto *window = static_cast<IrInsn *>(xrealloc_array(nullptr, n, sizeof(IrInsn)));
            memcpy(window, fn_insns, n * sizeof(IrInsn));
            fn_insns = window;
            insn_end = insn_next = window + n;
            insns_own_array = true;
        }
    }
    if (stream_take) {
        const IrInsn *first = first_untaken(), *stop = insn_next - IR_LOOKAHEAD;
        if (first < stop) insns_taken = insns_passed + size_t(stream_take(stream_ctx, first, stop, insn_next) - fn_insns);
    } else {
        // Counted once: lowered again for the back end, it gives the same.
        if (insns_streamed_before + insns_passed + n >= MAX_FUNCTION_INSNS) out_of_memory();
        insns_taken = insns_passed + n;
    }
    size_t leave = std::min(insns_taken, pinned_from) - insns_passed;
    size_t kept = n - leave;
    memmove(fn_insns, fn_insns + leave, kept * sizeof(IrInsn));
    insns_passed += leave;
    size_t cap = size_t(insn_end - fn_insns);
    if (kept > cap / 2) {
        cap *= 2;
        fn_insns = static_cast<IrInsn *>(xrealloc_array(fn_insns, cap, sizeof(IrInsn)));
        insn_end = fn_insns + cap;
    }
    insn_next = fn_insns + kept;
}

// The streamed function's lowering is complete: the back end takes the rest,
// or the function is left with its count of instructions and what lowering
// it again needs.
static void end_stream(IrFunction *f, int first_label, int64_t frame) {
    size_t n = size_t(insn_next - fn_insns);
    if (stream_take) {
        stream_take(stream_ctx, first_untaken(), insn_next, insn_next);
    } else {
        close_callees(f);
        f->insns = nullptr;
        f->ninsns = int(insns_passed + n);
        insns_streamed_before += size_t(f->ninsns);
        streamed.push_back(StreamedFunction{f->fn->fn_index, first_label, frame});
    }
    free(fn_insns);
    fn_insns = insn_next = insn_end = nullptr;
    insns_own_array = false;
    insns_passed = insns_taken = 0;
    streaming = false;
    stream_take = nullptr;
}

//
// The -S listing
//

// A big program's listing runs to millions of lines, so it is formatted by
// hand into one buffer that goes out in large writes. A line names at most
// one function; the rest of it is short, so one check of the room left
// covers it, and the put_ writers that follow the check need none.
static char out_buf[1 << 16];
static size_t out_len;
static FILE *out_file;

// Room for a line without its function name: ".L" or an opcode column, two
// 20-character numbers, ", " and the newline.
constexpr size_t LINE_ROOM = 64;

static void out_flush() {
    fwrite(out_buf, 1, out_len, out_file);
    out_len = 0;
}

static void out_room(size_t n) {
    if (out_len + n > sizeof(out_buf)) out_flush();
}

static void out_mem(const char *s, size_t n) {
    out_room(n);
    if (n > sizeof(out_buf)) {
        fwrite(s, 1, n, out_file);
        return;
    }
    memcpy(out_buf + out_len, s, n);
    out_len += n;
}

static void out_str(const char *s) { out_mem(s, strlen(s)); }

static void put_mem(const char *s, size_t n) {
    memcpy(out_buf + out_len, s, n);
    out_len += n;
}

// "%lld"; most operands in a listing are single digits, 0 above all.
static void put_int(int64_t v) {
    if (v < 0) out_buf[out_len++] = '-';
    uint64_t u = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
    if (u < 10) {
        out_buf[out_len++] = char('0' + u);
        return;
    }
    int digits = 1;
    for (uint64_t rest = u / 10; rest; rest /= 10) digits++;
    out_len += size_t(digits);
    char *p = out_buf + out_len;
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u);
}

// The opcode column, "  %-7s " with the opcode's name: every name fits 7
// characters, so the column is always 10 wide.
constexpr size_t OP_COLUMN = 10;

constexpr bool names_fit_column() {
    for (const char *name : names)
        if (std::char_traits<char>::length(name) > OP_COLUMN - 3) return false;
    return true;
}
static_assert(names_fit_column(), "an opcode name wider than the listing's column");

static constexpr auto op_columns = [] {
    std::array<std::array<char, OP_COLUMN>, IR_NUM_OPS + 1> columns{};
    for (int op = 0; op <= IR_NUM_OPS; op++) {
        const char *name = op < IR_NUM_OPS ? names[op] : "?";
        std::array<char, OP_COLUMN> &c = columns[op];
        c.fill(' ');
        for (size_t i = 0; name[i]; i++) c[2 + i] = name[i];
    }
    return columns;
}();

static void put_op(int op) {
    put_mem(op_columns[unsigned(op) < IR_NUM_OPS ? op : IR_NUM_OPS].data(), OP_COLUMN);
}

static const char *fn_name(IrProgram *prog, int64_t index) {
    if (index <= 0 || index >= prog->nfuncs || !prog->fn_syms[index]) return "?";
    return prog->fn_syms[index]->name;
}

static void dump_insn(IrProgram *prog, const IrInsn *in) {
    out_room(LINE_ROOM);
    switch (in->op) {
    case IR_LABEL:
        put_mem(".L", 2);
        put_int(in->val);
        put_mem(":\n", 2);
        return;
    case IR_JMP:
    case IR_JZ:
    case IR_JNZ:
        put_op(in->op);
        put_mem(".L", 2);
        put_int(in->val);
        break;
    case IR_FNADDR:
    case IR_START:
        put_op(in->op);
        out_str(fn_name(prog, in->val));
        out_room(LINE_ROOM);
        break;
    case IR_CALL:
        put_op(in->op);
        out_str(fn_name(prog, in->val));
        out_room(LINE_ROOM);
        put_mem(", ", 2);
        put_int(in->nargs);
        break;
    case IR_CALLI:
        put_op(in->op);
        put_int(in->val);
        put_mem(", ", 2);
        put_int(in->nargs);
        break;
    default:
        put_op(in->op);
        put_int(in->val);
        break;
    }
    put_mem("\n", 1);
}

void dump_ir(IrProgram *prog, FILE *out) {
    out_file = out;
    out_len = 0;
    for (int i = 0; i < prog->nfuncs; i++) {
        IrFunction *fn = &prog->funcs[i];
        if (fn->ninsns == 0) continue;
        out_str(i == 0 ? "_start" : fn_name(prog, i));
        out_mem(":\n", 2);
        for_each_piece(fn, [prog](const IrInsn *in, const IrInsn *stop, const IrInsn *) {
            for (; in != stop; in++) dump_insn(prog, in);
            return stop;
        });
    }
    out_flush();
}

//
// Lowering: per-function state
//

namespace {

struct GotoLabel {
    const char *name;
    int label_no;
    bool defined;
    Token *first_use;  // the goto that created the entry, if a goto did
};

}  // namespace

static Symbol *cur_fn;
static int ret_label;
static int brk_label;   // 0: not inside a loop or switch
static int cont_label;  // 0: not inside a loop
static int frame_extra;  // bytes of hidden switch slots below the locals
static GotoLabel goto_labels[256];
static int ngoto;
static Symbol *memset_fn;

// The lowering's split into functions is chosen for speed. What most nodes
// take (a constant, a variable, an address, a load or a store) is inlined by
// attribute where it is used; what few nodes take is kept out of line by
// attribute. Left to itself, the compiler inlines every function called
// once, whatever its size, into gen_node and gen_stmt: each call of those
// then saves six registers, and their size leaves no budget for inlining
// the small helpers every node needs.
[[gnu::always_inline]] inline static void gen_expr(Node *node);
[[gnu::always_inline]] inline static void gen_addr(Node *node);
static void gen_stmt(Node *node);

// Takes n consecutive labels from the run-wide counter; returns the first.
static int take_labels(int n) {
    int first = label_count + 1;
    label_count += n;
    return first;
}

static int64_t align_to(int64_t n, int64_t a) { return (n + a - 1) / a * a; }

static int align_of(Type *t) { return t->align > 0 ? t->align : 1; }

// The named labels of the current function, created on first use so that a
// goto may come before its label.
static GotoLabel *goto_label(const char *name) {
    for (int i = 0; i < ngoto; i++)
        if (strcmp(goto_labels[i].name, name) == 0) return &goto_labels[i];
    if (ngoto == int(std::size(goto_labels))) error("too many labels in one function");
    GotoLabel *g = &goto_labels[ngoto++];
    *g = GotoLabel{name, take_labels(1), false, nullptr};
    return g;
}

//
// Lowering: loads, stores and normalization by type
//

// The bytes a load or a store of a value of each type kind moves, 0 for the
// kinds whose value is their address: a table, so that both are a few
// instructions inlined where they are used. Set for each run, since a long
// or a pointer is a word of the target.
static int8_t access_width[TY_ENUM + 1];

static void set_access_widths() {
    for (int8_t &width : access_width) width = int8_t(W);
    access_width[TY_CHAR] = 1;
    access_width[TY_INT] = access_width[TY_ENUM] = 4;
    access_width[TY_ARRAY] = access_width[TY_STRUCT] = access_width[TY_FUNC] = 0;
}

[[gnu::always_inline]] inline static void load(Type *t) {
    int width = t ? access_width[t->kind] : W;
    if (width) emit(IR_LOAD, width);
}

[[gnu::noinline]] static void store_aggregate(Type *t, Token *tok) {
    if (t->kind != TY_STRUCT) error_tok(tok, "not assignable");
    emit(IR_COPY, t->size);
}

[[gnu::always_inline]] inline static void store(Type *t, Token *tok) {
    int width = t ? access_width[t->kind] : W;
    if (width)
        emit(IR_STORE, width);
    else
        store_aggregate(t, tok);
}

// Keeps char values sign-extended from 8 bits and int values from 32.
static void normalize(Type *t) {
    if (!t) return;
    if (t->kind == TY_CHAR) emit(IR_SEXT8, 0);
    if (t->kind == TY_INT || t->kind == TY_ENUM) emit(IR_SEXT32, 0);
}

//
// Lowering: addresses
//

static void gen_global_addr(Node *node) {
    Symbol *sym = node->sym;
    if (sym->is_function) {
        if (!sym->is_defined) error_tok(node->tok, "undefined function '%s'", sym->name);
        emit_callee(IR_FNADDR, sym->fn_index);
    } else {
        if (!sym->is_defined)
            error_tok(node->tok, "undefined variable '%s' (declared extern but never defined)",
                      sym->name);
        emit(IR_ADDR, sym->offset);
    }
}

// Inlined with the locals' case first: most variables a function names are
// its own.
[[gnu::always_inline]] inline static void gen_var_addr(Node *node) {
    Symbol *sym = node->sym;
    if (!sym->is_local)
        gen_global_addr(node);
    else if (sym->is_param)
        emit(IR_LOCAL, int64_t(W) * (sym->param_index + 2));
    else
        emit(IR_LOCAL, sym->offset);
}

static void gen_member_addr(Node *node) {
    gen_addr(node->left);
    if (node->member->offset) {
        emit(IR_IMM, node->member->offset);
        emit(IR_ADD, 0);
    }
}

// gen_addr for every node but a variable.
[[gnu::noinline]] static void gen_addr_node(Node *node) {
    if (node->conv) error_tok(node->tok, "not an lvalue");  // as for a cast
    switch (node->kind) {
    case NODE_VAR:
        gen_var_addr(node);
        return;
    case NODE_DEREF:
        gen_expr(node->left);
        return;
    case NODE_COMMA:
        gen_expr(node->left);
        emit(IR_DROP, 0);
        gen_addr(node->right);
        return;
    case NODE_MEMBER:
        gen_member_addr(node);
        return;
    default:
        error_tok(node->tok, "not an lvalue");
    }
}

// Pushes the address of an lvalue; that of a variable, most of them, inlined.
[[gnu::always_inline]] inline static void gen_addr(Node *node) {
    if (node->kind == NODE_VAR && !node->conv)
        gen_var_addr(node);
    else
        gen_addr_node(node);
}

//
// Lowering: expressions
//

// Pushes the arguments last first, so the first is on top at the call.
[[gnu::noinline]] static void gen_call(Node *node) {
    Node *args[64];
    int nargs = 0;
    for (Node *arg = node->args; arg; arg = arg->next) {
        if (nargs == int(std::size(args))) error_tok(node->tok, "too many arguments (max 64)");
        args[nargs++] = arg;
    }
    for (int i = nargs - 1; i >= 0; i--) gen_expr(args[i]);
    if (node->callee) {
        if (!node->callee->is_defined)
            error_tok(node->tok, "undefined reference to '%s'", node->callee->name);
        emit_callee(IR_CALL, node->callee->fn_index, nargs);
    } else {
        gen_expr(node->left);
        emit(IR_CALLI, 0, nargs);
    }
    normalize(node->type);
}

// ++ and --: the new value is stored; a postfix form then steps back to the
// old value on the stack.
[[gnu::noinline]] static void gen_incdec(Node *node) {
    Type *t = node->left->type;
    if (!t || !is_scalar(t)) error_tok(node->tok, "invalid ++/--");
    int64_t step = node->value;
    if (t->base_type) step *= t->base_type->size;
    gen_addr(node->left);
    emit(IR_DUP, 0);
    load(t);
    emit(IR_IMM, step);
    emit(IR_ADD, 0);
    normalize(t);
    store(t, node->tok);
    if (node->kind == NODE_POSTINC) {
        emit(IR_IMM, step);
        emit(IR_SUB, 0);
        normalize(t);
    }
}

[[gnu::noinline]] static void gen_opassign(Node *node) {
    Type *t = node->left->type;
    gen_addr(node->left);
    emit(IR_DUP, 0);
    load(t);
    gen_expr(node->right);
    emit(binary_ir_op(int(node->value)), 0);
    normalize(t);
    store(t, node->tok);
}

// A value of type `from` (null for one of no type) becomes a char or an int.
static void convert_to_char(Type *from) {
    if (!(from && from->kind == TY_CHAR)) emit(IR_SEXT8, 0);
}

static void convert_to_int(Type *from) {
    if (from && (from->size == 8 || from->kind == TY_PTR)) emit(IR_SEXT32, 0);
}

// A value of type `from` becomes one of type `to`.
static void gen_convert(Type *from, Type *to) {
    switch (to->kind) {
    case TY_CHAR:
        convert_to_char(from);
        return;
    case TY_INT:
    case TY_ENUM:
        convert_to_int(from);
        return;
    default:
        return;
    }
}

static void gen_cast(Node *node) { gen_convert(value_type(node->left), node->type); }

// What follows the value of an expression that carries a conversion. Every
// node asks, so the conversion's code picks the rule without its type being
// looked up; to long there is nothing to do.
[[gnu::always_inline]] inline static void gen_conversion(Node *node) {
    switch (node->conv) {
    case CONV_CHAR:
        convert_to_char(node->type);
        return;
    case CONV_INT:
        convert_to_int(node->type);
        return;
    default:
        return;
    }
}

// Clears every byte of a local before its initializer runs: one memset call
// for a large object when the program has a memset, else word and byte
// stores.
[[gnu::noinline]] static void gen_zero(Node *node) {
    Symbol *var = node->sym;
    int64_t n = var->type->size;
    if (n > 32 && memset_fn && memset_fn->is_defined) {
        emit(IR_IMM, n);
        emit(IR_IMM, 0);
        emit(IR_LOCAL, var->offset);
        emit_callee(IR_CALL, memset_fn->fn_index, 3);
        return;
    }
    int64_t o = 0;
    for (; o + 3 < n; o += 4) {
        emit(IR_LOCAL, var->offset + o);
        emit(IR_IMM, 0);
        emit(IR_STORE, 4);
        emit(IR_DROP, 0);
    }
    for (; o < n; o++) {
        emit(IR_LOCAL, var->offset + o);
        emit(IR_IMM, 0);
        emit(IR_STORE, 1);
        emit(IR_DROP, 0);
    }
    emit(IR_IMM, 0);
}

[[gnu::noinline]] static void gen_va_arg(Node *node) {
    gen_addr(node->left);
    emit(IR_DUP, 0);
    emit(IR_LOAD, W);
    emit(IR_IMM, W);
    emit(IR_ADD, 0);
    emit(IR_STORE, W);
    emit(IR_IMM, W);
    emit(IR_SUB, 0);
    load(node->type);
}

namespace {

// Left-associative chains (a + b + c ..., a, b, c ..., a && b && c ...) are
// as deep as the source is long, and cast nodes (those written, and
// conversions to pointers) may lengthen them further. They are lowered down
// their left spine with an explicit stack, so a long chain costs heap rather
// than native stack. The first half of each node (labels taken) happens on
// the way down, the rest and the node's conversion on the way back up, in the
// same order a recursive walk would produce.
struct SpineStep {
    Node *node;
    int label;  // first of the two labels of && and ||
};

}  // namespace

static std::vector<SpineStep> spine;

// Each spine node asks this of its left operand, so the kinds are one bit mask.
constexpr uint64_t SPINE_KINDS = [] {
    uint64_t mask = uint64_t(1) << NODE_LAND | uint64_t(1) << NODE_LOR |
                    uint64_t(1) << NODE_COMMA | uint64_t(1) << NODE_CAST;
    for (int kind = NODE_ADD; kind <= NODE_LE; kind++) mask |= uint64_t(1) << kind;
    return mask;
}();

// gen_value's switch lists the same kinds.
static bool on_spine(Node *node) {
    unsigned kind = node->kind;
    return kind < 64 && (SPINE_KINDS >> kind & 1);
}

// A local's initializer, lowered from its items to exactly what a chain of
// commas would give, the empty start (a 0), then each element in order (a
// drop and the element), nested for aggregates; with one difference: each
// element's assignment is made only for its lowering and handed back after
// it, so that a million values keep no tree of a dozen nodes each.
namespace {

struct InitLowering {
    Token *tok;       // where every assignment of the initializer is made
    Node *next_late;  // the next assignment that typing reached late
};

}  // namespace

static void gen_init_part(InitLowering *lo, InitItem *item, Type *ty, InitPath *path);
static void gen_init_value(InitLowering *lo, InitPath *path, Node *value);

// Elements from `from` on that the initializer never reached, up to the next
// reached one.
static int untouched_run(InitItem *item, int from, int len) {
    int i = from;
    while (item && i < item->made && !init_reached(item, i)) i++;
    return item && i < item->made ? i - from : len - from;
}

// A run of parts the initializer never reached: the part, then a drop and
// the part, `more` times. Such a part lowers to the same instructions every
// time, with no labels, so it is lowered once and its instructions copied:
// ten million elements are then a copy each, not a walk of the part's
// assignments each. The functions the copies name were recorded as callees
// by the first copy. A streamed function's window keeps the part, pinned,
// until it is copied aside.
static void gen_untouched_run(InitLowering *lo, Type *ty, int more) {
    size_t part_start = insns_emitted();
    size_t outer_pin = pinned_from;
    pinned_from = std::min(pinned_from, part_start);
    gen_init_part(lo, nullptr, ty, nullptr);
    std::vector<IrInsn> part;
    if (more) part.assign(fn_insns + (part_start - insns_passed), insn_next);
    pinned_from = outer_pin;
    for (int i = 0; i < more; i++) {
        emit(IR_DROP, 0);
        for (const IrInsn &in : part) emit(in.op, in.val, in.nargs);
    }
}

// One element's assignment, made in the arena and handed back once lowered:
// the element that sub names, given the value make_value makes (a listed
// number, a string's byte, or the item's value as it is).
template <typename MakeValue> static void gen_init_assign(InitLowering *lo, InitPath *sub, MakeValue make_value) {
    char *made_from = arena_ptr;
    Node *assign = init_assignment(sub, make_value(), lo->tok);
    char *made_to = arena_ptr;
    gen_expr(assign);
    arena_drop(made_from, made_to);
}

static void gen_init_array(InitLowering *lo, InitItem *item, Type *ty, InitPath *path) {
    // The element addresses ask for this pointer type: made here, it is not
    // among the records each assignment hands back.
    if (item) pointer_to(ty->base_type);
    bool from_string = item && holds_string(item);
    int string_len = from_string ? string_init_len(item) : 0;
    Token *number = item && !from_string ? item->numbers : nullptr;
    bool values = holds_values(ty);
    emit(IR_IMM, 0);
    for (int i = 0; i < ty->array_len; i++) {
        emit(IR_DROP, 0);
        InitPath sub = {path, i, nullptr, nullptr};
        if (i < string_len) {
            gen_init_assign(lo, &sub, [&] { return string_element(item, i, lo->tok); });
            continue;
        }
        if (number && at_listed_number(number)) {
            gen_init_assign(lo, &sub, [&] { return listed_number(number, ty->base_type, lo->tok); });
            number = next_listed_number(number);
            continue;
        }
        if (values) {
            if (Node *value = init_value_or_null(item, i)) {
                gen_init_value(lo, &sub, value);
                continue;
            }
        } else if (InitItem *elem = init_elem_or_null(item, i)) {
            gen_init_part(lo, elem, ty->base_type, &sub);
            continue;
        }
        int more = untouched_run(item, i, ty->array_len) - 1;
        gen_untouched_run(lo, ty->base_type, more);
        i += more;
    }
}

// A scalar element's value: its assignment made for the lowering, or the
// one that typing reached at the end of its statement, kept whole.
static void gen_init_value(InitLowering *lo, InitPath *path, Node *value) {
    if (value != lo->next_late) {
        gen_init_assign(lo, path, [&] { return value; });
        return;
    }
    lo->next_late = value->next;
    gen_expr(value);
}

static void gen_init_struct(InitLowering *lo, InitItem *item, Type *ty, InitPath *path) {
    emit(IR_IMM, 0);
    int i = 0;
    for (StructMember *m = ty->members; m; m = m->next, i++) {
        emit(IR_DROP, 0);
        InitPath sub = {path, 0, m, nullptr};
        gen_init_part(lo, item ? item->elems[i] : nullptr, m->type, &sub);
    }
}

// A part of the initializer: an element, a member or the whole local; a
// null item is a part the initializer never reached.
static void gen_init_part(InitLowering *lo, InitItem *item, Type *ty, InitPath *path) {
    if (ty->kind == TY_ARRAY)
        gen_init_array(lo, item, ty, path);
    else if (ty->kind == TY_STRUCT && !(item && item->expr))
        gen_init_struct(lo, item, ty, path);
    else if (!item || !item->expr)
        emit(IR_IMM, 0);
    else
        gen_init_value(lo, path, item->expr);
}

[[gnu::noinline]] static void gen_local_init(Node *node) {
    InitLowering lo = {node->tok, node->late_assigns};
    InitPath root = {nullptr, 0, nullptr, node->sym};
    gen_init_part(&lo, node->items, node->sym->type, &root);
}

// The part of a spine node that follows the value of its left operand,
// before the node's own conversion.
[[gnu::always_inline]] inline static void gen_spine_rest(SpineStep step) {
    Node *node = step.node;
    int a = step.label, b = step.label + 1;
    switch (node->kind) {
    case NODE_LAND:
        emit(IR_JZ, a);
        gen_expr(node->right);
        emit(IR_JZ, a);
        emit(IR_IMM, 1);
        emit(IR_JMP, b);
        emit(IR_LABEL, a);
        emit(IR_IMM, 0);
        emit(IR_LABEL, b);
        return;
    case NODE_LOR:
        emit(IR_JNZ, a);
        gen_expr(node->right);
        emit(IR_JNZ, a);
        emit(IR_IMM, 0);
        emit(IR_JMP, b);
        emit(IR_LABEL, a);
        emit(IR_IMM, 1);
        emit(IR_LABEL, b);
        return;
    case NODE_COMMA:
        emit(IR_DROP, 0);
        gen_expr(node->right);
        return;
    case NODE_CAST:
        gen_cast(node);
        return;
    default:  // binary operators
        gen_expr(node->right);
        emit(binary_ir_op(node->kind), 0);
        if (node->kind <= NODE_SHR) normalize(node->type);
        return;
    }
}

static SpineStep spine_step(Node *node) {
    return SpineStep{node, node->kind == NODE_LAND || node->kind == NODE_LOR ? take_labels(2) : 0};
}

// The top node's conversion is left to gen_expr, as for every other node.
// Most chains are one node long, and they need no stack.
[[gnu::always_inline]] inline static void gen_spine(Node *top) {
    if (!on_spine(top->left)) {
        SpineStep step = spine_step(top);
        gen_expr(top->left);
        gen_spine_rest(step);
        return;
    }
    size_t base = spine.size();
    Node *node = top;
    for (; on_spine(node); node = node->left) spine.push_back(spine_step(node));
    gen_expr(node);
    while (spine.size() > base) {
        SpineStep step = spine.back();
        spine.pop_back();
        gen_spine_rest(step);
        if (step.node != top) gen_conversion(step.node);
    }
}

// Inlined, as it was when gen_expr made the spine test itself: a call per
// node costs more than the test saves.
[[gnu::always_inline]] inline static void gen_value(Node *node);

// gen_expr for every node that is not a leaf.
[[gnu::noinline]] static void gen_node(Node *node) {
    if (is_statement(node) || !node->type) add_type(node);
    gen_value(node);
    gen_conversion(node);
}

// Leaves the expression's value, converted, as one word on the stack. The
// leaves, a constant or a variable's value, are most of the nodes; lowered
// here, inlined where an operand is lowered, they cost neither a call nor
// the frame that the general case needs.
inline static void gen_expr(Node *node) {
    switch (node->type ? node->kind : NODE_NOP) {  // leaves are typed where made
    case NODE_NUM:
        emit(IR_IMM, node->value);
        break;
    case NODE_VAR:
        gen_var_addr(node);
        load(node->type);
        break;
    default:
        gen_node(node);
        return;
    }
    gen_conversion(node);
}

// Each case leaves the node's own value as one word on the stack. The spine
// kinds are told apart here, in the one switch every node goes through,
// rather than by a test of their own before it.
inline static void gen_value(Node *node) {
    switch (node->kind) {
    case NODE_ADD:
    case NODE_SUB:
    case NODE_MUL:
    case NODE_DIV:
    case NODE_MOD:
    case NODE_BITAND:
    case NODE_BITOR:
    case NODE_BITXOR:
    case NODE_SHL:
    case NODE_SHR:
    case NODE_EQ:
    case NODE_NE:
    case NODE_LT:
    case NODE_LE:
    case NODE_LAND:
    case NODE_LOR:
    case NODE_COMMA:
    case NODE_CAST:
        gen_spine(node);
        return;
    case NODE_NOP:
        emit(IR_IMM, 0);
        return;
    case NODE_NUM:
        emit(IR_IMM, node->value);
        return;
    case NODE_VAR:
        gen_var_addr(node);
        load(node->type);
        return;
    case NODE_MEMBER:
        gen_member_addr(node);
        load(node->type);
        return;
    case NODE_DEREF:
        gen_expr(node->left);
        load(node->type);
        return;
    case NODE_ADDR:
        gen_addr(node->left);
        return;
    case NODE_NEG:
        gen_expr(node->left);
        emit(IR_NEG, 0);
        normalize(node->type);
        return;
    case NODE_LNOT:
        gen_expr(node->left);
        emit(IR_NOT, 0);
        return;
    case NODE_BITNOT:
        gen_expr(node->left);
        emit(IR_BNOT, 0);
        normalize(node->type);
        return;
    case NODE_ASSIGN:
        gen_addr(node->left);
        gen_expr(node->right);
        store(node->type, node->tok);
        return;
    case NODE_TERNARY: {
        int a = take_labels(2);
        gen_expr(node->cond);
        emit(IR_JZ, a);
        gen_expr(node->then);
        emit(IR_JMP, a + 1);
        emit(IR_LABEL, a);
        gen_expr(node->otherwise);
        emit(IR_LABEL, a + 1);
        return;
    }
    case NODE_CALL:
        gen_call(node);
        return;
    case NODE_PREINC:
    case NODE_POSTINC:
        gen_incdec(node);
        return;
    case NODE_OPASSIGN:
        gen_opassign(node);
        return;
    case NODE_SYSCALL:
        for (Node *arg = node->args; arg; arg = arg->next) gen_expr(arg);
        emit(IR_SYSCALL, node->value);
        return;
    case NODE_VA_START:
        gen_addr(node->left);
        emit(IR_LOCAL, int64_t(W) * (node->sym->param_index + 3));
        emit(IR_STORE, W);
        return;
    case NODE_VA_ARG:
        gen_va_arg(node);
        return;
    case NODE_ZERO:
        gen_zero(node);
        return;
    case NODE_INIT:
        gen_local_init(node);
        return;
    default:
        // Statements never stand where a value is wanted in a parsed tree.
        error_tok(node->tok, "invalid expression");
    }
}

//
// Lowering: statements
//

// Lowers a loop body with break and continue bound to the loop's labels.
static void gen_body(Node *body, int brk, int cont) {
    int old_brk = brk_label, old_cont = cont_label;
    brk_label = brk;
    cont_label = cont;
    gen_stmt(body);
    brk_label = old_brk;
    cont_label = old_cont;
}

// Each switch keeps its controlling value in a hidden word of its own below
// the locals; the cases are compared with it in chain order.
[[gnu::noinline]] static void gen_switch(Node *node) {
    frame_extra += W;
    int slot = -(frame_extra + cur_fn->frame_size);
    emit(IR_LOCAL, slot);
    gen_expr(node->cond);
    emit(IR_STORE, W);
    emit(IR_DROP, 0);
    for (Node *c = node->next_case; c; c = c->next_case) {
        emit(IR_LOCAL, slot);
        emit(IR_LOAD, W);
        emit(IR_IMM, c->value);
        emit(IR_EQ, 0);
        emit(IR_JNZ, c->label_no);
    }
    int k = take_labels(1);
    emit(IR_JMP, node->default_node ? node->default_node->label_no : k);
    // continue keeps its target: inside a switch it reaches the enclosing loop
    gen_body(node->then, k, cont_label);
    emit(IR_LABEL, k);
}

[[gnu::noinline]] static void gen_if(Node *node) {
    int a = take_labels(2);
    gen_expr(node->cond);
    emit(IR_JZ, a);
    gen_stmt(node->then);
    emit(IR_JMP, a + 1);
    emit(IR_LABEL, a);
    if (node->otherwise) gen_stmt(node->otherwise);
    emit(IR_LABEL, a + 1);
}

// for and while: top (A), continue (C) and break (K) labels
[[gnu::noinline]] static void gen_loop(Node *node) {
    int a = take_labels(3), c = a + 1, k = a + 2;
    if (node->init) gen_stmt(node->init);
    emit(IR_LABEL, a);
    if (node->cond) {
        gen_expr(node->cond);
        emit(IR_JZ, k);
    }
    gen_body(node->then, k, c);
    emit(IR_LABEL, c);
    if (node->step) {
        gen_expr(node->step);
        emit(IR_DROP, 0);
    }
    emit(IR_JMP, a);
    emit(IR_LABEL, k);
}

[[gnu::noinline]] static void gen_do(Node *node) {
    int a = take_labels(3), c = a + 1, k = a + 2;
    emit(IR_LABEL, a);
    gen_body(node->then, k, c);
    emit(IR_LABEL, c);
    gen_expr(node->cond);
    emit(IR_JNZ, a);
    emit(IR_LABEL, k);
}

[[gnu::noinline]] static void gen_goto(Node *node) {
    GotoLabel *g = goto_label(node->label_name);
    if (!g->defined && !g->first_use) g->first_use = node->tok;
    emit(IR_JMP, g->label_no);
}

[[gnu::noinline]] static void gen_label(Node *node) {
    GotoLabel *g = goto_label(node->label_name);
    // Decision: a second label of the same name in one function would define
    // one label number twice; it is reported at the second label.
    if (g->defined) error_tok(node->tok, "duplicate label '%s'", node->label_name);
    g->defined = true;
    emit(IR_LABEL, g->label_no);
    gen_stmt(node->left);
}

static void gen_stmt(Node *node) {
    if (!node) return;
    switch (node->kind) {
    case NODE_RETURN:
        if (node->left) {
            gen_expr(node->left);
            emit(IR_SETRV, 0);
        }
        emit(IR_JMP, ret_label);
        return;
    case NODE_IF:
        gen_if(node);
        return;
    case NODE_LOOP:
        gen_loop(node);
        return;
    case NODE_DO:
        gen_do(node);
        return;
    case NODE_SWITCH:
        gen_switch(node);
        return;
    case NODE_CASE:
        emit(IR_LABEL, node->label_no);
        gen_stmt(node->left);
        return;
    case NODE_BLOCK:
        for (Node *s = node->stmts; s; s = s->next) gen_stmt(s);
        return;
    case NODE_GOTO:
        gen_goto(node);
        return;
    case NODE_LABEL:
        gen_label(node);
        return;
    case NODE_EXPR_STMT:
        gen_expr(node->left);
        emit(IR_DROP, 0);
        return;
    case NODE_BREAK:
        if (!brk_label) error_tok(node->tok, "'break' outside of a loop or switch");
        emit(IR_JMP, brk_label);
        return;
    case NODE_CONTINUE:
        if (!cont_label) error_tok(node->tok, "'continue' outside of a loop");
        emit(IR_JMP, cont_label);
        return;
    default:
        error_tok(node->tok, "invalid statement");
    }
}

//
// Program assembly
//

// Frames and the data image stay below 1 GB, so that every offset and
// address fits a signed 32-bit field with room for the code after the data.
constexpr int64_t MAX_SEGMENT = int64_t(1) << 30;

static void data_too_large(Symbol *var) {
    if (var->tok) error_tok(var->tok, "global data too large (max 1 GB)");
    error("global data too large (max 1 GB)");
}

bool is_data(Symbol *sym) { return !sym->is_function && sym->is_defined; }

// The global symbols, functions and data apart, each in list order. The
// list's records lie far apart in memory, among the nodes of the functions
// parsed between them, and a walk down the list waits for each record in
// turn; so it is walked once, and the later passes read these arrays, where
// one record's load does not wait for the one before.
static std::vector<Symbol *> functions;  // defined or only declared
static std::vector<Symbol *> defined_fns;
static std::vector<Symbol *> data_syms;  // those is_data accepts

// That one walk goes down through memory: the parser allocated the records
// one after another and put each in front of the list. Where the program
// repeats a pattern of declarations, the records ahead lie where the steps
// just taken predict, so the record that the last WALK_AHEAD steps predict
// is asked for that many records before the walk reaches it; its misses then
// overlap instead of waiting one for another. A wrong guess costs a useless
// fetch and no more.
constexpr unsigned WALK_AHEAD = 16;

static void prefetch_symbol(uintptr_t at) {
    __builtin_prefetch(reinterpret_cast<const void *>(at));
    __builtin_prefetch(reinterpret_cast<const void *>(at + offsetof(Symbol, is_defined)));
}

static void split_symbols(Symbol *symbols) {
    functions.clear();
    defined_fns.clear();
    data_syms.clear();
    uintptr_t recent[WALK_AHEAD] = {};
    unsigned i = 0;
    for (Symbol *sym = symbols; sym; sym = sym->next, i++) {
        uintptr_t at = reinterpret_cast<uintptr_t>(sym);
        uintptr_t back = std::exchange(recent[i % WALK_AHEAD], at);
        if (back) prefetch_symbol(2 * at - back);
        if (sym->is_function) {
            functions.push_back(sym);
            if (sym->is_defined) defined_fns.push_back(sym);
        } else if (is_data(sym)) {
            data_syms.push_back(sym);
        }
    }
}

// Gives every function symbol, defined or only declared, its index; returns
// main.
static Symbol *number_functions() {
    Symbol *main_fn = nullptr;
    int n = 0;
    for (Symbol *sym : functions) {
        sym->fn_index = ++n;
        if (sym->is_defined && strcmp(sym->name, "main") == 0) main_fn = sym;
        if (strcmp(sym->name, "memset") == 0) memset_fn = sym;
    }
    if (!main_fn) error("no main() function");
    P->nfuncs = n + 1;
    P->funcs = static_cast<IrFunction *>(arena_alloc(sizeof(IrFunction) * size_t(P->nfuncs)));
    P->fn_syms = static_cast<Symbol **>(arena_alloc(sizeof(Symbol *) * size_t(P->nfuncs)));
    for (Symbol *sym : functions) P->fn_syms[sym->fn_index] = sym;
    return main_fn;
}

// Initialized globals in list order, each aligned; then the zero-filled ones
// from the next 16-byte boundary. The initialized ones are placed first and
// copied after, into arena memory of exactly their size: a buffer grown by
// doubling would cost a fresh page fault per 4 KiB, several times over.
static void layout_data() {
    int64_t len = 0;
    for (Symbol *sym : data_syms) {
        if (!sym->has_init) continue;
        int size = sym->type->size;
        if (size < 0 || align_to(len, align_of(sym->type)) + size > MAX_SEGMENT) data_too_large(sym);
        len = align_to(len, align_of(sym->type));
        sym->offset = int(len + DATA_BASE);
        len += size;
    }
    P->data = {static_cast<uint8_t *>(len ? arena_alloc(size_t(len)) : nullptr), int(len), int(len)};
    for (Symbol *sym : data_syms)
        if (sym->has_init && sym->type->size > 0)
            memcpy(P->data.data + (sym->offset - DATA_BASE), sym->init_bytes, size_t(sym->type->size));
    int64_t b = align_to(len, 16), o = 0;
    for (Symbol *sym : data_syms) {
        if (sym->has_init) continue;
        int size = sym->type->size;
        o = align_to(o, align_of(sym->type));
        if (size < 0 || b + o + size > MAX_SEGMENT) data_too_large(sym);
        sym->offset = int(b + o + DATA_BASE);
        o += size ? size : W;
    }
    P->bss_size = int(b - len + o);
}

static void add_data_reloc(int offset, int func, int64_t addend, int *cap) {
    grow_for_one(&P->relocs, P->nrelocs, cap, 16);
    P->relocs[P->nrelocs++] = DataReloc{offset, func, addend};
}

// Addresses of variables are written into the data now; those of functions
// once the back end has placed the code.
static void resolve_data_relocs() {
    int cap = 0;
    for (Symbol *sym : data_syms) {
        if (!sym->has_init) continue;
        for (InitReloc *r = sym->relocs; r; r = r->next) {
            int p = r->offset + sym->offset - DATA_BASE;
            Symbol *target = r->target;
            if (target->is_function) {
                if (!target->is_defined)
                    error_tok(target->tok, "undefined function '%s'", target->name);
                add_data_reloc(p, target->fn_index, r->addend, &cap);
                continue;
            }
            if (!target->is_defined)
                error_tok(target->tok,
                          "undefined variable '%s' (declared extern but never defined)",
                          target->name);
            uint64_t v = uint64_t(int64_t(target->offset) + r->addend);
            for (int i = 0; i < W; i++) P->data.data[p + i] = uint8_t(v >> (8 * i));
        }
    }
}

// Locals take negative offsets in list order (newest first), each rounded to
// its alignment; parameters keep their place above the frame pointer.
static void layout_frame(Symbol *fn) {
    int64_t o = 0;
    for (Symbol *var = fn->locals; var; var = var->next) {
        if (var->is_param) continue;
        o = align_to(o + var->type->size, align_of(var->type));
        if (var->type->size < 0 || o > MAX_SEGMENT)
            error_tok(fn->tok, "local variables too large (max 1 GB)");
        var->offset = int(-o);
    }
    fn->frame_size = int(align_to(o, W));
}

// Lowering reads every node of a function, nodes the parser wrote long ago
// and the caches have since lost; walked one by one, each costs a miss that
// waits for the one before. The parser allocates a function's nodes one after
// another from its body block on, up to the function it parsed next: the one
// before it in the global list, lowered just before. Its parameters, and the
// struct types and globals declared just before it, lie at the end of the span
// of the function parsed before it, the one lowered next. So while a function
// is lowered, the next one's span is asked of memory in one go, from its end:
// this function's own header arrives first, the rest by the time the next
// function starts. It is only a hint: a span that holds something else (a
// function declared before another but defined after it) costs some time and
// no more, and one longer than any plausible function is left alone.
constexpr uintptr_t MAX_PREFETCH = uintptr_t(256) << 10;

static void prefetch_span(Node *from_node, Node *to_node) {
    uintptr_t from = reinterpret_cast<uintptr_t>(from_node), to = reinterpret_cast<uintptr_t>(to_node);
    if (to <= from || to - from > MAX_PREFETCH) return;
    for (uintptr_t p = to; p > from;) {
        p -= 64;
        __builtin_prefetch(reinterpret_cast<const void *>(p));
    }
}

// enter_frame: the operand of its enter when known already (a streamed
// function lowered again), else 0 until the frame is complete.
static void gen_function(Symbol *fn, int64_t enter_frame = 0) {
    int first_label = label_count;
    cur_fn = fn;
    layout_frame(fn);
    frame_extra = 0;
    ngoto = 0;
    cont_label = 0;
    brk_label = 0;
    ret_label = take_labels(1);
    emit(IR_ENTER, enter_frame);
    gen_stmt(fn->body);
    // Decision: a goto to a label that the function never defines would jump
    // to a label with no place; it is reported at the first such goto.
    for (int i = 0; i < ngoto; i++)
        if (!goto_labels[i].defined)
            error_tok(goto_labels[i].first_use, "label '%s' used but not defined",
                      goto_labels[i].name);
    emit(IR_IMM, 0);
    emit(IR_SETRV, 0);
    emit(IR_LABEL, ret_label);
    emit(IR_LEAVE, 0);
    int64_t frame = align_to(int64_t(frame_extra) + fn->frame_size, 16);
    IrFunction *f = &P->funcs[fn->fn_index];
    f->fn = fn;
    if (streaming) {
        end_stream(f, first_label, frame);
        return;
    }
    fn_insns[0].val = frame;
    finish_function(f);
}

void ir_pieces(const IrFunction *f, IrTake take, void *ctx) {
    if (f->insns) {
        const IrInsn *end = f->insns + f->ninsns;
        take(ctx, f->insns, end, end);
        return;
    }
    const StreamedFunction *s = &streamed[0];
    while (s->fn_index != f->fn->fn_index) s++;
    int labels_after = label_count;
    size_t callees_after = callees.size();
    label_count = s->first_label;
    fn_insns = static_cast<IrInsn *>(xrealloc_array(nullptr, stream_insns, sizeof(IrInsn)));
    insn_next = fn_insns;
    insn_end = fn_insns + stream_insns;
    insns_own_array = true;
    streaming = true;
    stream_take = take;
    stream_ctx = ctx;
    gen_function(f->fn, s->frame);
    label_count = labels_after;
    callees.resize(callees_after);
}

// Keeps the functions reachable from the start stub and from function
// addresses stored in data; the others get ninsns 0.
static void prune() {
    // Decision: the work list has one slot per function index. Each index is
    // pushed at most once, so it never fills and no callee goes unfollowed.
    auto *marked = static_cast<bool *>(xcalloc(P->nfuncs, sizeof(bool)));
    auto *work = static_cast<int *>(xcalloc(P->nfuncs, sizeof(int)));
    int nwork = 0;
    auto reach = [&](int64_t index) {
        int32_t i = int32_t(index);
        if (i >= 0 && i < P->nfuncs && !marked[i]) {
            marked[i] = true;
            work[nwork++] = i;
        }
    };
    reach(0);
    for (int i = 0; i < P->nrelocs; i++) reach(P->relocs[i].func);
    while (nwork > 0) {
        CalleeSpan span = callee_spans[size_t(work[--nwork])];
        for (size_t i = span.first; i < span.last; i++) reach(callees[i]);
    }
    for (int i = 1; i < P->nfuncs; i++)
        if (!marked[i]) P->funcs[i].ninsns = 0;
    free(marked);
    free(work);
}

IrProgram *gen_program(Symbol *symbols) {
    P = new_rec<IrProgram>();
    set_access_widths();
    fn_insns = insn_next = insn_end = nullptr;
    insns_own_array = false;
    insns_passed = insns_taken = 0;
    streaming = false;
    stream_take = nullptr;
    pinned_from = SIZE_MAX;
    streamed.clear();
    insns_streamed_before = 0;
    cur_fn = nullptr;
    memset_fn = nullptr;
    ngoto = 0;
    spine.clear();
    if (!symbols) error("no main() function");
    split_symbols(symbols);
    Symbol *main_fn = number_functions();
    callees.clear();
    callee_spans.assign(size_t(P->nfuncs), CalleeSpan{0, 0});
    callees_of_current = 0;
    layout_data();
    resolve_data_relocs();
    for (size_t i = 0; i < defined_fns.size(); i++) {
        if (i + 1 < defined_fns.size()) prefetch_span(defined_fns[i + 1]->body, defined_fns[i]->body);
        gen_function(defined_fns[i]);
    }
    emit_callee(IR_START, main_fn->fn_index);
    finish_function(&P->funcs[0]);
    prune();
    return P;
}
