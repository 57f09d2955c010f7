// vozaz.h - the one shared header of the compiler.
//
// It reads like a table of contents: one section per module, in pipeline
// order, declaring the records every stage hands to the next and exactly the
// functions each module exports. Records are plain structs, allocated zeroed
// and never freed (every error ends the process, so nothing is ever undone).
#pragma once

#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "zpx.h"  // the file format and target facts the tools share

struct Token;
struct SourceFile;
struct Type;
struct StructMember;
struct Node;
struct Symbol;
struct IrProgram;
struct InitItem;

//
// Run-wide state (defined in lex.cpp, the bottom of the module stack, so that
// every library and test can link it; set by the driver)
//

// Selected back end, a TARGET_ number of zpx.h; the same number is written
// into the ZPX header.
extern int target;
// Target word size in bytes: 8 for x86-64, else 4. Set once before the first
// file is tokenized; long, pointers, IR stack words and data addresses are W bytes.
extern int W;
// --sandbox: #include never opens a file on disk.
extern bool opt_sandbox;
// Bytes of initialized global data a program may have; -1: no limit but the
// format's. --sandbox sets one, --max-data another.
extern int64_t max_init_data;
// The one label counter of a run: the parser takes case labels from it, IR
// generation the rest, back ends size their label tables by it.
extern int label_count;

//
// lex.cpp: diagnostics and allocation helpers
//

// Every error is fatal: one diagnostic, then exit status 1. Warnings return.
[[noreturn]] void error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void error_at(SourceFile *file, const char *pos, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void error_tok(Token *tok, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void warn_tok(Token *tok, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// An error followed by a note without a place (advice, say).
[[noreturn]] void error_tok_note(Token *tok, const char *note_text, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// A note after an error or warning, at a position of a file, or (either
// null) without one.
void note(SourceFile *file, const char *pos, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void verror_at(SourceFile *file, const char *pos, int line, const char *severity, const char *fmt,
               va_list ap);
// Writes "vozaz: out of memory" and exits with status 2.
[[noreturn]] void out_of_memory();

// Zeroed memory that is never returned; a count or size of 0 counts as 1.
void *xcalloc(uint64_t count, uint64_t size);
// Moves an array to room for count entries of size bytes; the new entries
// are not zeroed. A big array moves by remapping its pages, not by copying.
void *xrealloc_array(void *items, uint64_t count, uint64_t size);
// Offers the 2 MiB-aligned part of [start, start + size) huge pages: one
// trap for 2 MiB instead of one per 4 KiB, where a first touch of a page
// costs microseconds.
void offer_huge_pages(void *start, size_t size);
// Faults in the whole pages of [start, start + bytes), memory that is about
// to be written, in one call instead of one trap per page.
void populate_pages(void *start, size_t bytes);
// The growable-array idiom (items, count, capacity): room for one more entry,
// doubling from `first`. Past 2^30 entries the 32-bit counts would overflow.
template <typename T> void grow_for_one(T **items, int count, int *cap, int first) {
    if (count < *cap) return;
    if (*cap >= (1 << 30)) out_of_memory();
    *cap = *cap ? *cap * 2 : first;
    *items = static_cast<T *>(xrealloc_array(*items, uint64_t(*cap), sizeof(T)));
}
// Bump allocation of zeroed memory for the many small records (tokens, nodes,
// types): far cheaper than one calloc each, and likewise never freed.
void *arena_alloc(size_t size);
// Hands [from, end) back to the arena, zeroed again for new_rec, when it
// holds the records allocated last and lies in the chunk in use (else it
// stays allocated): for records needed only for a moment, which nothing may
// point into once they are handed back.
void arena_drop(char *from, char *end);
// grow_for_one for an array that lives until the run ends: in the arena, whose
// pages cost far less to touch first than the fresh pages of a big malloc.
// Each old array stays behind, together half the size of the new one.
template <typename T> void grow_in_arena(T **items, int count, int *cap, int first) {
    if (count < *cap) return;
    if (*cap >= (1 << 30)) out_of_memory();
    int new_cap = *cap ? *cap * 2 : first;
    auto *grown = static_cast<T *>(arena_alloc(sizeof(T) * size_t(new_cap)));
    if (count) memcpy(static_cast<void *>(grown), *items, sizeof(T) * size_t(count));
    *items = grown;
    *cap = new_cap;
}
// The arena's free space, [arena_ptr, arena_end): visible here so that the
// common case of new_rec, a record that fits, is a few inline instructions.
extern char *arena_ptr;
extern char *arena_end;
// Records are packed on 8 bytes, enough for every field they hold: the
// arena's memory is mostly tokens and nodes, and it all has to be zeroed.
template <typename T> [[gnu::always_inline]] inline T *new_rec() {
    static_assert(alignof(T) <= 8);
    constexpr size_t size = (sizeof(T) + 7) & ~size_t(7);
    if (size_t(arena_end - arena_ptr) < size) return static_cast<T *>(arena_alloc(sizeof(T)));
    void *p = arena_ptr;
    arena_ptr += size;
    return static_cast<T *>(p);
}
char *xstrndup(const char *src, int n);
// printf into a fresh string, cut at 1023 characters.
char *format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

//
// lex.cpp: growable byte buffer
//

// All-zero is a valid empty buffer. Capacity starts at 256 and doubles; bytes
// between len and cap are zero; every multi-byte value is little-endian.
struct ByteBuf {
    uint8_t *data;
    int32_t len;
    int32_t cap;
};

void buf_put(ByteBuf *b, const void *src, int n);  // src null: n zero bytes
// Room for n more bytes at once, for a writer that knows roughly how much
// will come: growing by doubling copies a big buffer several times over.
void buf_reserve(ByteBuf *b, int n);
void buf_u8(ByteBuf *b, int v);
void buf_u32(ByteBuf *b, int v);
void buf_u64(ByteBuf *b, uint64_t v);
void buf_set32(ByteBuf *b, int offset, int v);
uint32_t buf_get32(ByteBuf *b, int offset);
uint8_t *buf_zero(ByteBuf *b, int n);
void buf_align(ByteBuf *b, int a);

//
// lex.cpp: source reading and tokenizer
//

struct SourceFile {
    char *name;      // as shown in diagnostics
    char *contents;  // whole text, ending in "\n\0"
    uint32_t index;  // what a token's `file` holds: 1 for the first source of the run
    bool builtin;    // a text the compiler carries (a built-in header, the library)
};

enum TokenKind : uint8_t {
    TOK_IDENTIFIER,
    TOK_PUNCTUATOR,
    TOK_KEYWORD,  // assigned by the preprocessor as the token reaches its output
    TOK_NUMBER,   // integer constant or character literal
    TOK_STRING,
    TOK_END,
};

// The words of the language, as codes: an identifier's Ident carries its
// word's code, or KW_NONE for a plain name.
enum Keyword : uint8_t {
    KW_NONE,
    KW_RETURN, KW_IF, KW_ELSE, KW_FOR, KW_WHILE, KW_DO, KW_INT, KW_CHAR, KW_LONG, KW_SHORT,
    KW_VOID, KW_STRUCT, KW_UNION, KW_ENUM, KW_TYPEDEF, KW_SIZEOF, KW_BREAK, KW_CONTINUE,
    KW_SWITCH, KW_CASE, KW_DEFAULT, KW_GOTO, KW_STATIC, KW_EXTERN, KW_CONST, KW_UNSIGNED,
    KW_SIGNED, KW_VOLATILE, KW_INLINE, KW_REGISTER, KW_AUTO, KW_SYSCALL, KW_VA_START,
    KW_VA_ARG, KW_VA_END, KW_VA_LIST, KW_BOOL,
    KW_COUNT
};

struct Macro;
struct Binding;

// One record per distinct spelling of a word, made the first time the
// tokenizer (or a name lookup) meets it and kept for the whole process, so
// that every token of a name points at the same record. The preprocessor's
// and the parser's name lookups read it instead of hashing the spelling again.
struct Ident {
    const char *name;  // the spelling, inside the text it was first seen in
    int32_t len;
    Keyword keyword;
    Macro *macro;      // newest #define of the name (possibly #undef'd since); null if none
    Binding *binding;  // the parser's declarations of the name; null if none
};

// The decoded bytes of a string literal.
struct StringLiteral {
    char *bytes;   // zero-terminated
    int32_t size;  // decoded bytes + 1
};

// The most numerous record: 40 bytes. What only one kind of token needs
// shares one word, told apart by `kind`.
struct Token {
    Token *next;
    char *text;  // first character of the spelling, inside its source text
    union {
        int64_t value;           // TOK_NUMBER
        StringLiteral *literal;  // TOK_STRING
        Ident *ident;            // TOK_IDENTIFIER, TOK_KEYWORD
    };
    int32_t length;  // characters of the spelling (0 for TOK_END)
    int32_t line;
    uint32_t file;  // SourceFile::index of the file shown in diagnostics; 0 for none
    TokenKind kind;
    bool first_on_line;
    bool no_expand;  // copied from a macro body; never replaced again
    // text[0], or 0 for an empty spelling: equal() settles most answers by
    // it without reading the source text.
    char first_char;
};

// Maximum size of one source file.
constexpr int MAX_SOURCE_SIZE = 4 * 1024 * 1024;

// Null if it cannot be opened, or is not a regular file when regular_only.
char *read_file(const char *path, bool regular_only = false);
Token *tokenize_file(const char *path, bool regular_only = false);  // null as read_file
Token *tokenize_string(const char *name, const char *text);
// The text must stay in memory for the rest of the process: tokens point
// into it, and so does the Ident of every name first seen there.
Token *tokenize(SourceFile *file);
// A fresh SourceFile of the run, for a text that follows the guard-byte rule.
SourceFile *new_source(const char *name, char *contents);
// The file a token is shown in; null for a token of no file.
SourceFile *token_source(Token *tok);
// The one Ident of a spelling, made when it is first asked for.
Ident *intern(const char *s, int len);
// The Ident of a token's spelling: a word made by the tokenizer has it at
// hand; any other token is looked up by its spelling.
inline Ident *token_ident(Token *tok) {
    if ((tok->kind == TOK_IDENTIFIER || tok->kind == TOK_KEYWORD) && tok->ident) return tok->ident;
    return intern(tok->text, tok->length);
}
int read_escape(SourceFile *file, const char **new_pos, const char *p);
// True if the token is spelled s (a string literal never is). The parser asks
// this of nearly every token many times over, so it is inline: the length of
// a constant spelling folds away and most answers come from first_char.
[[gnu::always_inline]] inline bool equal(Token *tok, const char *s) {
    if (tok->first_char != s[0]) return false;
    size_t n = strlen(s);
    // Most spellings asked for are one punctuator character, and first_char
    // has answered for it already: no need to read the source text.
    if (n == 1) return tok->length == 1 && tok->kind != TOK_STRING;
    return size_t(tok->length) == n && tok->kind != TOK_STRING && memcmp(tok->text, s, n) == 0;
}
// The error of skip(): "expected 's'" at tok.
[[noreturn]] void error_expected(Token *tok, const char *s);
// The token after tok, which must be spelled s. Inline, like equal(), so
// that the spelling's length folds away.
[[gnu::always_inline]] inline Token *skip(Token *tok, const char *s) {
    if (!equal(tok, s)) error_expected(tok, s);
    return tok->next;
}
// Whether tok is spelled s; *rest is the token after it if so, else tok.
inline bool consume(Token **rest, Token *tok, const char *s) {
    bool found = equal(tok, s);
    *rest = found ? tok->next : tok;
    return found;
}

//
// lex.cpp (or lex_pp.cpp): preprocessor and #if evaluator
//

// Carries out directives, replaces macros, splices includes and marks
// keywords. State (macros, open conditionals, include counter) lasts the run.
Token *preprocess(Token *tok, Token **last = nullptr);  // *last: the last token before the end, or null
// After the user's last file: warns of each conditional group still open.
void pp_end_user_input(bool library_follows);
Macro *find_macro(Token *tok);
Token *copy_line(Token **rest, Token *tok);
// Forgets every macro, open conditional group and counted #include, as at
// program start; lets tests (and a fuzzer) preprocess many texts in one process.
void pp_reset();

//
// embed.cpp: built-in header texts and the library source (from lib/)
//

const char *builtin_header(const char *name);  // null unless one of the eight names
const char *builtin_libc();

//
// parse.cpp: types
//

enum TypeKind {
    TY_VOID,
    TY_CHAR,
    TY_INT,
    TY_LONG,
    TY_PTR,
    TY_ARRAY,
    TY_STRUCT,
    TY_FUNC,
    TY_ENUM,
};

// The 32-bit fields and the flags come first, so that no pointer needs padding.
struct Type {
    TypeKind kind;
    int32_t size;
    int32_t align;
    int32_t array_len;
    bool is_incomplete;
    bool is_variadic;
    bool is_union;
    Type *base_type;  // pointer: pointee; array: element
    StructMember *members;
    Type *return_type;
    Type *params;  // first parameter; the rest follow through next_param
    Token *decl_name;
    Token *tag;  // a struct or union: its tag, null if it has none
    Type *next_param;
    // The pointer to this type, made by the first pointer_to and shared by
    // every later one: nothing changes a pointer type once it is made.
    Type *pointer;
};

struct StructMember {
    StructMember *next;
    Type *type;
    Token *name;  // null for an unnamed member
    int32_t offset;
};

extern Type *ty_void;
extern Type *ty_char;
extern Type *ty_int;
extern Type *ty_long;

bool is_integer(Type *t);
bool is_scalar(Type *t);
Type *pointer_to(Type *base);
Type *array_of(Type *base, int n);
Type *func_type(Type *ret);
Type *struct_type();
Type *copy_type(Type *t);
void add_type(Node *node);
// Converts an expression's value to `type` where the typing asks for it:
// by the node's own `conv` when the type is char, int or long and the node
// carries no conversion yet, else by a NODE_CAST node over it.
Node *new_cast(Node *expr, Type *type);

//
// parse.cpp: syntax tree and symbols
//

// The numbers are fixed: kinds 1..14 map onto the IR opcodes add..le in order
// (gen.cpp checks it), and compound assignments keep their operator's kind
// (1..10) in value.
enum NodeKind {
    NODE_NOP = 0,
    NODE_ADD = 1,
    NODE_SUB = 2,
    NODE_MUL = 3,
    NODE_DIV = 4,
    NODE_MOD = 5,
    NODE_BITAND = 6,
    NODE_BITOR = 7,
    NODE_BITXOR = 8,
    NODE_SHL = 9,
    NODE_SHR = 10,
    NODE_EQ = 11,
    NODE_NE = 12,
    NODE_LT = 13,
    NODE_LE = 14,
    NODE_NEG = 15,
    NODE_LNOT = 16,
    NODE_BITNOT = 17,
    NODE_LAND = 18,
    NODE_LOR = 19,
    NODE_ASSIGN = 20,
    NODE_TERNARY = 21,
    NODE_COMMA = 22,
    NODE_MEMBER = 23,
    NODE_ADDR = 24,
    NODE_DEREF = 25,
    NODE_CAST = 26,
    NODE_NUM = 27,
    NODE_VAR = 28,
    NODE_CALL = 29,
    NODE_INIT = 30,  // a local's initializer, kept as its items until lowered
    NODE_PREINC = 31,
    NODE_POSTINC = 32,
    NODE_OPASSIGN = 33,
    NODE_SYSCALL = 34,
    NODE_VA_START = 35,
    NODE_VA_ARG = 36,
    NODE_ZERO = 37,
    // statements: 38 and above, never typed
    NODE_RETURN = 38,
    NODE_IF = 39,
    NODE_LOOP = 40,
    NODE_DO = 41,
    NODE_SWITCH = 42,
    NODE_CASE = 43,
    NODE_BLOCK = 44,
    NODE_GOTO = 45,
    NODE_LABEL = 46,
    NODE_EXPR_STMT = 47,
    NODE_BREAK = 48,
    NODE_CONTINUE = 49,
};

// The integer types an implicit conversion may go to; any other target
// type (pointers, enums, structs) takes a NODE_CAST node.
enum Conversion : uint8_t {
    CONV_NONE,
    CONV_CHAR,
    CONV_INT,
    CONV_LONG,
};

// A syntax-tree node: 56 bytes, the one shape of expressions and statements.
// Beyond kind, next and tok, a node holds four slots, each an anonymous
// union whose names say what the slot means for each kind; a kind reads and
// writes only the names listed for it, so no field is ever read through
// another kind's name. Statements never take a type, so they use that slot
// for a fourth child.
//
//   type slot  type       every expression
//              step       LOOP
//              next_case  SWITCH (the newest case), CASE (the one before it)
//   slot 1     left       unary and binary operators, casts, MEMBER, CALL (the
//                         callee expression of an indirect call), ++/--,
//                         OPASSIGN, VA_START, VA_ARG, RETURN, CASE, LABEL,
//                         EXPR_STMT
//              cond       TERNARY, IF, LOOP, DO, SWITCH
//              items      INIT (the initializer's root item)
//   slot 2     right      binary operators, ASSIGN, COMMA, OPASSIGN
//              then       TERNARY, IF, LOOP, DO, SWITCH
//              args       CALL, SYSCALL
//              label_no   CASE
//              late_assigns INIT (the element assignments that typing
//                         reaches only at the end of the statement, linked
//                         through next, in element order)
//   slot 3     value      NUM, ++/-- (the step, 1 or -1), OPASSIGN (the
//                         operator's kind), SYSCALL (argument count), CASE
//              otherwise  TERNARY, IF
//              init       LOOP
//              member     MEMBER
//              sym        VAR, VA_START (the last named parameter), ZERO,
//                         INIT (the local initialized)
//              callee     CALL (direct call by name)
//              default_node SWITCH
//              label_name GOTO, LABEL
//              stmts      BLOCK
struct Node {
    NodeKind kind;
    // A statement whose expressions (a block: whose statements) are all
    // typed already, so add_type need not walk it again for every enclosing
    // statement. (Beside `kind`, where it costs no space, as does `conv`.)
    bool is_typed_stmt;
    // The implicit conversion to char, int or long that the expression's
    // parent asked for (the usual arithmetic conversions, assignment,
    // arguments, return values): most operands take one, and a field costs
    // no node. Its result is what the parent sees (value_type); `type` stays
    // that of the node itself.
    Conversion conv;
    Node *next;  // next statement of a block, next argument of a call
    union {
        Type *type;
        Node *step;
        Node *next_case;
    };
    Token *tok;
    union {
        Node *left;
        Node *cond;
        InitItem *items;
    };
    union {
        Node *right;
        Node *then;
        Node *args;
        int32_t label_no;
        Node *late_assigns;
    };
    union {
        int64_t value;
        Node *otherwise;
        Node *init;
        StructMember *member;
        Symbol *sym;
        Symbol *callee;
        Node *default_node;
        char *label_name;
        Node *stmts;
    };
};
static_assert(sizeof(Node) == 56, "nodes are the most numerous record after tokens");

// Statements, the kinds from NODE_RETURN on, never take a type: their type
// slot holds a child instead.
inline bool is_statement(const Node *n) { return n->kind >= NODE_RETURN; }

// The type of an expression's value where it is used: that of its
// conversion if it carries one, else its own.
inline Type *value_type(const Node *n) {
    switch (n->conv) {
    case CONV_CHAR:
        return ty_char;
    case CONV_INT:
        return ty_int;
    case CONV_LONG:
        return ty_long;
    default:
        return n->type;
    }
}

struct InitReloc {
    InitReloc *next;
    int32_t offset;  // into the owner's init_bytes
    Symbol *target;
    int64_t addend;
};

struct Symbol {
    Symbol *next;
    char *name;
    Type *type;
    Token *tok;
    Token *def_tok;  // a defined function: the name in its definition
    bool is_local;
    bool is_param;
    bool is_function;
    bool is_defined;
    int32_t offset;  // set by IR generation: frame offset, or absolute data address
    int32_t param_index;
    uint8_t *init_bytes;
    int32_t has_init;
    InitReloc *relocs;
    Symbol *locals;  // a function's locals and parameters, newest first
    Node *body;
    int32_t frame_size;  // set by IR generation
    int32_t fn_index;    // set by IR generation
};

// Parses the whole preprocessed token list; returns the global symbols, newest first.
Symbol *parse(Token *tok);

// One item of an initializer tree, mirroring the initialized type. Array
// elements are made only as the initializer reaches them: an element never
// reached is null and stands for an empty item, so `int a[1 << 28] = {1};`
// costs one element, not millions. In a local's initializer (NODE_INIT) a
// scalar's expr is the value converted to the element's type already, or,
// for a value typed only at the end of its statement, the whole assignment
// (one of the INIT node's late_assigns).
//
// An array of scalars keeps each element as its value alone, not as an
// item (holds_values). The common table, an array of integers given as a
// brace list of plain numbers, keeps no elements at all: its numbers are
// read from their tokens, a number or a minus and a number each
// (next_listed_number). A char array given as a string keeps the string's
// bytes (holds_string).
struct InitItem {
    Type *type;
    union {
        Node *expr;      // a scalar, or a struct given as one value
        Token *numbers;  // an array given as plain numbers: the first, or the `}` of an empty list
        Token *string;   // a char array given as a string: its first literal
    };
    union {
        InitItem **elems;   // a struct's members; an array's elements of arrays or structs
        Node **values;      // an array of scalars: the elements' values
        const char *bytes;  // a char array given as a string: the literals' bytes, joined
    };
    int32_t nelems;  // array_len or the number of members
    int32_t made;    // element slots allocated so far (arrays)
};

// Whether an item of the array type `array` keeps values rather than items.
inline bool holds_values(Type *array) {
    return array->base_type->kind != TY_ARRAY && array->base_type->kind != TY_STRUCT;
}

// Whether an array item was given as a string (it then has no elements).
inline bool holds_string(InitItem *item) { return item->string && item->string->kind == TOK_STRING; }

inline InitItem *init_elem_or_null(InitItem *item, int i) {
    return item && i < item->made ? item->elems[i] : nullptr;
}

inline Node *init_value_or_null(InitItem *item, int i) {
    return item && i < item->made ? item->values[i] : nullptr;
}

// Whether the initializer reached element i of an array item.
inline bool init_reached(InitItem *item, int i) {
    if (holds_values(item->type)) return init_value_or_null(item, i);
    return init_elem_or_null(item, i);
}

// One step of the path from a local to the part being initialized.
struct InitPath {
    InitPath *parent;
    int32_t index;
    StructMember *member;
    Symbol *sym;
};

// The assignment of one element of a local's initializer: the element the
// path names, then `value`, converted to its type already. The nodes are
// made in the arena and new only (no type is made on the way, provided the
// pointer to each array's element type along the path exists), so that the
// lowering can hand them back as soon as the element is lowered.
Node *init_assignment(InitPath *path, Node *value, Token *tok);
// The number after `number` in a list of plain numbers, or, past its last
// number, a token that is not a number.
Token *next_listed_number(Token *number);
// Whether t is a listed number: false past the list's last one.
inline bool at_listed_number(Token *t) { return t->kind == TOK_NUMBER || equal(t, "-"); }
// A listed number as a value stored into an element of type `ty`: its
// constant, negated if listed so, converted. Made as init_assignment's
// nodes are.
Node *listed_number(Token *number, Type *ty, Token *tok);
// How many elements of an item given as a string its bytes give (the
// terminating zero among them, if it fits).
int string_init_len(InitItem *item);
// Element i of an item given as a string as the value stored into it: its
// byte's constant, converted. Made as init_assignment's nodes are.
Node *string_element(InitItem *item, int i, Token *tok);

//
// gen.cpp: stack IR, lowering and program assembly
//

enum IrOp {
    IR_LABEL,
    IR_IMM,
    IR_LOCAL,
    IR_ADDR,
    IR_FNADDR,
    IR_LOAD,
    IR_STORE,
    IR_DUP,
    IR_DROP,
    IR_SWAP,
    IR_SEXT8,
    IR_SEXT32,
    IR_ADD,
    IR_SUB,
    IR_MUL,
    IR_DIV,
    IR_MOD,
    IR_AND,
    IR_OR,
    IR_XOR,
    IR_SHL,
    IR_SHR,
    IR_EQ,
    IR_NE,
    IR_LT,
    IR_LE,
    IR_GT,
    IR_GE,
    IR_NEG,
    IR_NOT,
    IR_BNOT,
    IR_JMP,
    IR_JZ,
    IR_JNZ,
    IR_CALL,
    IR_CALLI,
    IR_SETRV,
    IR_ENTER,
    IR_LEAVE,
    IR_SYSCALL,
    IR_COPY,
    IR_START,
    IR_NUM_OPS
};

// A program holds hundreds of thousands of these, so the 64-bit operand goes
// first and the two 32-bit fields share the second word: 16 bytes, not 24.
// The constructor keeps the order in which instructions are written,
// {op, val, nargs}.
struct IrInsn {
    int64_t val;
    int32_t op;
    int32_t nargs;  // argument words of call and calli
    IrInsn() = default;
    constexpr IrInsn(int op, int64_t val, int nargs = 0) : val(val), op(op), nargs(nargs) {}
};
static_assert(sizeof(IrInsn) == 16);

// A function's instructions sit in an array of exactly ninsns entries, but
// for a streamed function's (insns null): see for_each_piece.
struct IrFunction {
    Symbol *fn;  // null for the start stub
    IrInsn *insns;
    int32_t ninsns;  // 0: not emitted
};

// What a back end does with a stretch of a function's instructions: it
// translates them from `first` on while they lie before `stop`, may read up
// to IR_LOOKAHEAD more of them (never at or past `end`), and returns the
// first it left. For the last stretch stop == end, and it takes them all.
using IrTake = const IrInsn *(*)(void *ctx, const IrInsn *first, const IrInsn *stop, const IrInsn *end);
constexpr int IR_LOOKAHEAD = 1;
void ir_pieces(const IrFunction *fn, IrTake take, void *ctx);

// Hands a function's instructions to take(first, stop, end): an ordinary
// function's at once; a streamed function's (only a huge local initializer
// makes one) a window at a time, lowered again as the back end reads it, so
// that they never all sit in memory together. Both go through the one
// function pointer, so that take's body (a back end's translation loop) is
// compiled once, with what it calls inlined as before.
template <typename Take>
void for_each_piece(const IrFunction *fn, Take &&take) {
    using T = std::remove_reference_t<Take>;
    ir_pieces(
        fn,
        [](void *ctx, const IrInsn *first, const IrInsn *stop, const IrInsn *end) {
            return (*static_cast<T *>(ctx))(first, stop, end);
        },
        &take);
}

// A function address to be written into initialized data once code is laid out.
struct DataReloc {
    int32_t offset;
    int32_t func;
    int64_t addend;
};

struct IrProgram {
    IrFunction *funcs;  // by function index; 0 is the start stub
    int32_t nfuncs;
    Symbol **fn_syms;
    ByteBuf data;  // initialized data, loaded at DATA_BASE; arena memory, never grown or freed
    int32_t bss_size;
    DataReloc *relocs;
    int32_t nrelocs;
};

IrProgram *gen_program(Symbol *symbols);
// Functions of more instructions are streamed (see for_each_piece), through
// a window of as many; tests lower it to stream small ones.
extern size_t stream_insns;
// Whether a global symbol is a variable with a place in the data segment.
bool is_data(Symbol *sym);
const char *ir_name(int op);
void dump_ir(IrProgram *prog, FILE *out);

//
// main.cpp: driver and ZPX container
//

// What a back end produces.
struct CodeImage {
    ByteBuf code;
    uint32_t entry;
    uint32_t *func_addr;  // nfuncs entries; 0 for functions not emitted
};

// The whole compiler run: arguments, pipeline, exit status.
int vozaz_main(int argc, char **argv);
int write_zpx(const char *path, IrProgram *prog, CodeImage *image, uint32_t code_base);
// --map: the kept functions' and the globals' addresses and sizes, as text.
int write_map(const char *path, Symbol *symbols, IrProgram *prog, CodeImage *image, uint32_t code_base);

//
// be_common.cpp: what every back end needs to place code
//

// Code is laid out before every address is known: a back end records where
// each label and function lands, and remembers the operands that need an
// address (fix-ups) until all of them are placed. Labels are the run's IR
// label numbers (label_count + 2 of them); functions are IR function indexes,
// whose addresses go to the image's func_addr. A number outside either table
// has no address and reads as 0.
struct Fixup {
    int32_t pos;     // offset in the code of the 32-bit operand to patch
    int32_t target;  // label number or function index
    bool is_func;
};

// Writes v little-endian at p, in room already reserved; returns p + 4.
// One 4-byte store where the host is little-endian: the compiler does not
// merge four byte stores of a value known only at run time.
inline uint8_t *be_put32(uint8_t *p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(p, &v, 4);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        p[3] = uint8_t(v >> 24);
    }
    return p + 4;
}
// Zeroed tables for one back-end run: the labels, and image->func_addr.
void be_begin(IrProgram *prog, CodeImage *image);
void be_set_label(int label, uint32_t addr);
uint32_t be_label_addr(int label);
uint32_t be_func_addr(CodeImage *image, int func);
// The branch targets of the native back ends' instruction lists: a label
// number when target >= 0, the function index ~target when negative.
void be_set_target(CodeImage *image, int target, uint32_t addr);
uint32_t be_target_addr(CodeImage *image, int target);
void be_add_fix(int pos, int target, bool is_func);
// Writes every fix-up's absolute address as a 32-bit little-endian operand.
void be_resolve_fixes(CodeImage *image);
// Room for `room` more bytes of code, of which the first `surely` bytes are
// sure to be written: their pages are asked for at once.
void be_reserve_code(ByteBuf *code, int64_t room, int64_t surely);

//
// be_vm.cpp, be_x64.cpp, be_rv32.cpp, be_kq32.cpp: back ends
//

void be_vm(IrProgram *prog, uint32_t code_base, CodeImage *image);
void be_x64(IrProgram *prog, uint32_t code_base, CodeImage *image);
void be_rv32(IrProgram *prog, uint32_t code_base, CodeImage *image);
void be_kq32(IrProgram *prog, uint32_t code_base, CodeImage *image);
