// parse: types, syntax tree, declarations, expressions, statements and
// initializers.
//
// The parser reads the whole preprocessed token list of a run as one
// translation unit by recursive descent, one function per grammar rule. Every
// rule takes the current token and hands back the first token it did not
// consume through the out-parameter `rest`, so no rule needs a cursor object
// and look-ahead is just `tok->next`. The result is the list `globals`:
// functions with typed syntax trees as bodies, global variables, static
// locals and string literals with their initial bytes and relocations.
//
// Two ideas keep it fast and safe on hostile input. Names live in one hash
// table whose slots hold a stack of bindings per name, popped when a scope
// ends, so lookups cost O(1) however many names a file declares. And nothing
// recurses without a bound: the three nesting counters limit statements,
// declarators and expressions to 1000 levels, while long flat chains (a
// million `+`, `=`, `,` or `?:`, a million casts or array suffixes) are
// parsed by loops, and each node is typed as it is made or, where that
// could change a type or the order of diagnostics, by an explicit-stack
// `add_type` when its type is first needed.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "vozaz.h"

Type *ty_void;
Type *ty_char;
Type *ty_int;
Type *ty_long;

// Nesting limit shared by statements, declarators and expressions.
constexpr int MAX_DEPTH = 1000;
constexpr int64_t MAX_SIZE = INT32_MAX;

//
// Types
//

static Type *new_type(TypeKind kind, int size, int align) {
    Type *t = new_rec<Type>();
    t->kind = kind;
    t->size = size;
    t->align = align;
    return t;
}

bool is_integer(Type *t) {
    return t->kind == TY_CHAR || t->kind == TY_INT || t->kind == TY_LONG || t->kind == TY_ENUM;
}

bool is_scalar(Type *t) { return is_integer(t) || t->kind == TY_PTR; }

Type *pointer_to(Type *base) {
    if (base->pointer)
        return base->pointer;
    Type *t = new_type(TY_PTR, W, W);
    t->base_type = base;
    base->pointer = t;
    return t;
}

// Callers that can see user sizes check them first (array_checked); the
// product is formed in 64 bits so that nothing here is undefined.
Type *array_of(Type *base, int n) {
    Type *t = new_type(TY_ARRAY, int32_t(int64_t(base->size) * n), base->align);
    t->base_type = base;
    t->array_len = n;
    return t;
}

Type *func_type(Type *ret) {
    Type *t = new_type(TY_FUNC, 1, 1);
    t->return_type = ret;
    return t;
}

Type *struct_type() { return new_type(TY_STRUCT, 0, 1); }

// Copies of a struct made while it is incomplete, by the struct they copy.
// Completing the struct in place updates them too, so that the idiom
// `typedef struct N N; struct N { N *next; };` gives a complete `N`.
static std::unordered_map<Type *, std::vector<Type *>> incomplete_copies;
static std::unordered_map<Type *, Type *> copy_origin;

// A copy has pointers of its own: the original's point at the original.
Type *copy_type(Type *t) {
    Type *c = new_rec<Type>();
    *c = *t;
    c->pointer = nullptr;
    if (t->kind == TY_STRUCT && t->is_incomplete) {
        auto it = copy_origin.find(t);
        Type *root = it == copy_origin.end() ? t : it->second;
        copy_origin[c] = root;
        incomplete_copies[root].push_back(c);
    }
    return c;
}

// Overwrites `old` with the fields of the newly defined `def`, and every copy
// made of `old` while it was incomplete, each keeping its own name and its
// own pointer type.
static void complete_struct(Type *old, Type *def) {
    Type *old_pointer = old->pointer;
    *old = *def;
    old->pointer = old_pointer;
    auto it = incomplete_copies.find(old);
    if (it == incomplete_copies.end())
        return;
    for (Type *c : it->second) {
        Token *name = c->decl_name;
        Type *next = c->next_param;
        Type *pointer = c->pointer;
        *c = *def;
        c->decl_name = name;
        c->next_param = next;
        c->pointer = pointer;
    }
}

// An array of n elements; a size beyond the signed 32-bit size field is
// refused here rather than wrapped.
static Type *array_checked(Type *base, int n, Token *tok) {
    if (int64_t(base->size) * n > MAX_SIZE)
        error_tok(tok, "array too large");
    return array_of(base, n);
}

static Type *array_unsized(Type *base) {
    Type *t = new_type(TY_ARRAY, 0, base->align);
    t->base_type = base;
    t->is_incomplete = true;
    return t;
}

// Lays out the members of a struct or union whose closing `}` was just read.
// `toks` holds, per member, the token a size overflow is reported at.
static void struct_layout(Type *ty, bool is_union, Token **toks) {
    int64_t size = 0;
    int align = 1;
    int i = 0;
    for (StructMember *m = ty->members; m; m = m->next, i++) {
        int a = m->type->align > 0 ? m->type->align : 1;
        int64_t s = m->type->size;
        if (is_union) {
            m->offset = 0;
            if (s > size)
                size = s;
        } else {
            int64_t off = (size + a - 1) / a * a;
            if (off + s > MAX_SIZE)
                error_tok(toks[i], "struct too large");
            m->offset = int32_t(off);
            size = off + s;
        }
        if (a > align)
            align = a;
    }
    size = (size + align - 1) / align * align;
    if (size > MAX_SIZE)
        error_tok(toks[i - 1], "struct too large");
    ty->size = int32_t(size);
    ty->align = align;
}

//
// Syntax-tree builders
//

static Node *type_now(Node *node);

[[gnu::always_inline]] static inline Node *new_node(NodeKind kind, Token *tok) {
    Node *n = new_rec<Node>();
    n->kind = kind;
    n->tok = tok;
    return n;
}

static Node *new_binary(NodeKind kind, Node *lhs, Node *rhs, Token *tok) {
    Node *n = new_node(kind, tok);
    n->left = lhs;
    n->right = rhs;
    return type_now(n);
}

static Node *new_unary(NodeKind kind, Node *expr, Token *tok) {
    Node *n = new_node(kind, tok);
    n->left = expr;
    return type_now(n);
}

static Node *new_member(Node *lhs, StructMember *member, Token *tok) {
    Node *n = new_node(NODE_MEMBER, tok);
    n->left = lhs;
    n->member = member;
    return type_now(n);
}

// The type of a constant: int if it fits in 32 bits, else long.
static Type *num_type(int64_t v) { return v == int32_t(v) ? ty_int : ty_long; }

// An array whose size its own initializer has still to give.
static bool is_unsized_array(Type *t) { return t->kind == TY_ARRAY && t->is_incomplete; }

// The leaves are typed here rather than through type_now: a third of all
// nodes are constants and names. Inlined by attribute: with the lowering's
// callers of the initializer values, the unit's budget had left it out of
// line in the parser's hot paths.
[[gnu::always_inline]] static inline Node *new_num(int64_t v, Token *tok) {
    Node *n = new_node(NODE_NUM, tok);
    n->value = v;
    n->type = num_type(v);
    return n;
}

static Node *new_long(int64_t v, Token *tok) {
    Node *n = new_node(NODE_NUM, tok);
    n->value = v;
    n->type = ty_long;
    return n;
}

// A name of an array sized by its own initializer is typed by the walk,
// once the size is known.
static Node *new_var_node(Symbol *sym, Token *tok) {
    Node *n = new_node(NODE_VAR, tok);
    n->sym = sym;
    if (!is_unsized_array(sym->type))
        n->type = sym->type;
    return n;
}

//
// Typing
//

// The common type of two operands: a pointer to the element of the first if
// it has one, else long if either is 8 bytes wide, else int.
static Type *common_type(Type *a, Type *b) {
    if (a->base_type)
        return pointer_to(a->base_type);
    if (a->size == 8 || b->size == 8)
        return ty_long;
    return ty_int;
}

static Node *convert_typed(Node *expr, Type *type, Conversion conv);
static Conversion conversion_to(Type *type);

// Converts both operands, typed already, to their common type, which it
// returns.
static Type *usual_arith(Node **a, Node **b) {
    Type *ty = common_type(value_type(*a), value_type(*b));
    Conversion conv = conversion_to(ty);
    *a = convert_typed(*a, ty, conv);
    *b = convert_typed(*b, ty, conv);
    return ty;
}

// The cast shares the target type: nothing ever changes a cast's type, and
// the many implicit casts of arithmetic would otherwise copy one each. Out
// of line: most conversions are a field of the converted node (new_cast),
// and the typing code that inlines new_cast stays small.
[[gnu::noinline]] static Node *cast_node(Node *expr, Type *type) {
    add_type(expr);
    Node *n = new_node(NODE_CAST, expr->tok);
    n->left = expr;
    n->type = type;
    return n;
}

static Conversion conversion_to(Type *type) {
    switch (type->kind) {
    case TY_CHAR:
        return CONV_CHAR;
    case TY_INT:
        return CONV_INT;
    case TY_LONG:
        return CONV_LONG;
    default:
        return CONV_NONE;
    }
}

// new_cast of a typed expression, the conversion code of `type` at hand.
static Node *convert_typed(Node *expr, Type *type, Conversion conv) {
    if (conv == CONV_NONE || expr->conv != CONV_NONE)
        return cast_node(expr, type);
    expr->conv = conv;
    return expr;
}

Node *new_cast(Node *expr, Type *type) {
    add_type(expr);
    return convert_typed(expr, type, conversion_to(type));
}

//
// Conversions that compile but are seldom meant
//
// Values of one kind stored into another (a pointer into an int, an int into
// a pointer, a struct into either) compile as the language allows and then
// misbehave at run time. They are warned of in the user's code, in the words
// other C compilers use; the library's own code is trusted.

// Past the end of the user's input: the library's own declarations.
static bool in_library;

enum ValueUse { USE_ASSIGN, USE_INIT, USE_ARG, USE_RETURN };

static std::string type_spelling(Type *ty);

static std::string function_pointer_spelling(Type *fn) {
    std::string s = type_spelling(fn->return_type) + " (*)(";
    for (Type *p = fn->params; p; p = p->next_param)
        s += type_spelling(p) + (p->next_param ? ", " : "");
    return s + ")";
}

// A type as a warning names it: arrays and functions as the pointers they
// become where a value is used.
static std::string type_spelling(Type *ty) {
    switch (ty->kind) {
    case TY_VOID:
        return "void";
    case TY_CHAR:
        return "char";
    case TY_LONG:
        return "long";
    case TY_STRUCT:
        return std::string(ty->is_union ? "union " : "struct ") +
               (ty->tag ? std::string(ty->tag->text, size_t(ty->tag->length)) : "<anonymous>");
    case TY_FUNC:
        return function_pointer_spelling(ty);
    case TY_PTR:
    case TY_ARRAY: {
        Type *base = ty->base_type;
        if (base->kind == TY_FUNC)
            return function_pointer_spelling(base);
        if (base->kind == TY_ARRAY)
            return type_spelling(base->base_type) + " (*)[" + std::to_string(base->array_len) + "]";
        std::string b = type_spelling(base);
        return b + (b.back() == '*' ? "*" : " *");
    }
    default:
        return "int";
    }
}

static bool is_pointer_like(Type *t) {
    return t->kind == TY_PTR || t->kind == TY_ARRAY || t->kind == TY_FUNC;
}

// A raw system call answers with a machine word, which some calls mean as
// an address: storing it in a pointer is the idiom, not a slip.
static const char *mix_words(Type *to, Type *from, Node *value) {
    if (value->kind == NODE_SYSCALL)
        return nullptr;
    if (to->kind == TY_PTR && is_integer(from) && !(value->kind == NODE_NUM && value->value == 0))
        return "makes pointer from integer without a cast";
    if (is_integer(to) && is_pointer_like(from))
        return "makes integer from pointer without a cast";
    return nullptr;
}

static void warn_struct_use(ValueUse use, const std::string &t, const std::string &f, Token *at, int arg,
                            const char *callee) {
    switch (use) {
    case USE_ASSIGN:
        warn_tok(at, "incompatible types when assigning to type '%s' from type '%s'", t.c_str(), f.c_str());
        return;
    case USE_INIT:
        warn_tok(at, "incompatible types when initializing type '%s' using type '%s'", t.c_str(), f.c_str());
        return;
    case USE_ARG:
        warn_tok(at, "incompatible type for argument %d of '%s'", arg, callee);
        return;
    case USE_RETURN:
        warn_tok(at, "incompatible types when returning type '%s' but '%s' was expected", f.c_str(), t.c_str());
        return;
    }
}

static void warn_mix_use(ValueUse use, const std::string &t, const std::string &f, const char *words, Token *at,
                         int arg, const char *callee) {
    switch (use) {
    case USE_ASSIGN:
        warn_tok(at, "assignment to '%s' from '%s' %s", t.c_str(), f.c_str(), words);
        return;
    case USE_INIT:
        warn_tok(at, "initialization of '%s' from '%s' %s", t.c_str(), f.c_str(), words);
        return;
    case USE_ARG:
        warn_tok(at, "passing argument %d of '%s' %s", arg, callee, words);
        return;
    case USE_RETURN:
        warn_tok(at, "returning '%s' from a function with return type '%s' %s", f.c_str(), t.c_str(), words);
        return;
    }
}

static std::string callee_name(Node *fn);

[[gnu::noinline]] static void warn_mixed_use(ValueUse use, Type *to, Node *value, Token *at, int arg, Node *fn);

// Warns where `value` is stored as a `to` (assigned, initialized, passed
// as argument `arg` of the function `fn` calls, returned); `at` is where to
// point. The common case, a value of the same kind, is a few compares here.
static inline void warn_value_use(ValueUse use, Type *to, Node *value, Token *at, int arg = 0, Node *fn = nullptr) {
    Type *from = value->type;
    if (in_library || !from || (is_integer(to) && is_integer(from)) || (to->kind == TY_PTR && from->kind == TY_PTR))
        return;
    warn_mixed_use(use, to, value, at, arg, fn);
}

static void warn_mixed_use(ValueUse use, Type *to, Node *value, Token *at, int arg, Node *fn) {
    Type *from = value->type;
    if (to->kind == TY_VOID || from->kind == TY_VOID)
        return;
    // One struct stored into another of the same size is a copy of its
    // bytes, which the language here allows.
    bool struct_mix = (to->kind == TY_STRUCT) != (from->kind == TY_STRUCT);
    const char *words = struct_mix ? nullptr : mix_words(to, from, value);
    if (!struct_mix && !words)
        return;
    std::string callee = fn ? callee_name(fn) : "";
    if (struct_mix)
        warn_struct_use(use, type_spelling(to), type_spelling(from), at, arg, callee.c_str());
    else
        warn_mix_use(use, type_spelling(to), type_spelling(from), words, at, arg, callee.c_str());
}

// Gives one node its type; its children are typed already. Inlined, like
// types_now_as_later, into type_now, which every builder calls: there the
// compiler sends most kinds from the test straight to their typing, without
// a second dispatch on the kind (a million instructions on 50,000 lines).
[[gnu::always_inline]] static inline void type_node(Node *node) {
    switch (node->kind) {
    case NODE_ADD:
    case NODE_SUB:
    case NODE_MUL:
    case NODE_DIV:
    case NODE_MOD:
    case NODE_BITAND:
    case NODE_BITOR:
    case NODE_BITXOR:
        node->type = usual_arith(&node->left, &node->right);
        return;
    case NODE_SHL:
    case NODE_SHR:
    case NODE_BITNOT:
        node->type = node->left->type->size == 8 ? ty_long : ty_int;
        return;
    case NODE_EQ:
    case NODE_NE:
    case NODE_LT:
    case NODE_LE:
        usual_arith(&node->left, &node->right);
        node->type = ty_int;
        return;
    case NODE_LNOT:
    case NODE_LAND:
    case NODE_LOR:
        node->type = ty_int;
        return;
    case NODE_NEG: {
        Type *t = common_type(ty_int, node->left->type);
        node->left = new_cast(node->left, t);
        node->type = t;
        return;
    }
    case NODE_ASSIGN:
        if (node->left->type->kind == TY_ARRAY)
            error_tok(node->left->tok, "cannot assign to an array");
        // An assignment is made at its '='; a local's initializer, at the
        // value it starts with.
        if (equal(node->tok, "="))
            warn_value_use(USE_ASSIGN, node->left->type, node->right, node->tok);
        else
            warn_value_use(USE_INIT, node->left->type, node->right, node->right->tok);
        if (node->left->type->kind != TY_STRUCT)
            node->right = new_cast(node->right, node->left->type);
        node->type = node->left->type;
        return;
    case NODE_INIT:
        node->type = ty_void;  // its late assignments are typed now
        return;
    case NODE_TERNARY:
        if (node->then->type->kind == TY_VOID || node->otherwise->type->kind == TY_VOID) {
            node->type = ty_void;
        } else if (node->then->type->kind == TY_STRUCT) {
            node->type = node->then->type;
        } else {
            node->type = usual_arith(&node->then, &node->otherwise);
        }
        return;
    case NODE_COMMA:
        node->type = node->right->type;
        return;
    case NODE_MEMBER:
        node->type = node->member->type;
        return;
    case NODE_ADDR:
        if (node->left->type->kind == TY_ARRAY)
            node->type = pointer_to(node->left->type->base_type);
        else
            node->type = pointer_to(node->left->type);
        return;
    case NODE_DEREF:
        if (!node->left->type->base_type)
            error_tok(node->tok, "invalid pointer dereference");
        if (node->left->type->base_type->kind == TY_VOID)
            error_tok(node->tok, "dereferencing a void pointer");
        node->type = node->left->type->base_type;
        return;
    case NODE_NUM:
        node->type = num_type(node->value);
        return;
    case NODE_VAR:
        node->type = node->sym->type;
        return;
    case NODE_PREINC:
    case NODE_POSTINC:
    case NODE_OPASSIGN:
        node->type = node->left->type;
        return;
    case NODE_CALL:
    case NODE_SYSCALL:
        node->type = ty_long;
        return;
    case NODE_VA_START:
    case NODE_ZERO:
        node->type = ty_void;
        return;
    default:
        return;  // NOP, CAST, VA_ARG and statements
    }
}

namespace {

// The children of a node that typing visits, in the order it visits them:
// up to four fixed ones, then a list (block statements, call arguments).
struct TypeChildren {
    Node *fixed[4];
    int count;
    Node *list;
};

}  // namespace

static TypeChildren type_children(Node *n) {
    switch (n->kind) {
    case NODE_NOP:
    case NODE_NUM:
    case NODE_VAR:
    case NODE_ZERO:
    case NODE_GOTO:
    case NODE_BREAK:
    case NODE_CONTINUE:
        return {{}, 0, nullptr};
    case NODE_TERNARY:
    case NODE_IF:
        return {{n->cond, n->then, n->otherwise}, 3, nullptr};
    case NODE_LOOP:
        return {{n->cond, n->then, n->init, n->step}, 4, nullptr};
    case NODE_DO:
    case NODE_SWITCH:
        return {{n->cond, n->then}, 2, nullptr};
    case NODE_BLOCK:
        return {{}, 0, n->stmts};
    case NODE_CALL:
        return {{n->left}, 1, n->args};
    case NODE_SYSCALL:
        return {{}, 0, n->args};
    case NODE_INIT:
        return {{}, 0, n->late_assigns};
    case NODE_NEG:
    case NODE_LNOT:
    case NODE_BITNOT:
    case NODE_MEMBER:
    case NODE_ADDR:
    case NODE_DEREF:
    case NODE_CAST:
    case NODE_PREINC:
    case NODE_POSTINC:
    case NODE_VA_START:
    case NODE_VA_ARG:
    case NODE_RETURN:
    case NODE_CASE:
    case NODE_LABEL:
    case NODE_EXPR_STMT:
        return {{n->left}, 1, nullptr};
    default:  // the two-operand operators, ASSIGN, COMMA, OPASSIGN
        return {{n->left, n->right}, 2, nullptr};
    }
}

namespace {

// One pending node of add_type's walk: `done` counts the fixed children
// visited, `kids.list` walks on through the list.
struct TypeFrame {
    Node *node;
    TypeChildren kids;
    int done;
};

}  // namespace

static std::vector<TypeFrame> type_stack;

// A statement is walked for its expressions unless they are typed already.
static bool needs_type(Node *n) {
    return n && (is_statement(n) ? !n->is_typed_stmt : !n->type);
}

// The next child of the frame's node still to be typed, or null.
static Node *next_untyped_child(TypeFrame &f) {
    while (f.done < f.kids.count) {
        Node *child = f.kids.fixed[f.done++];
        if (needs_type(child))
            return child;
    }
    while (Node *child = f.kids.list) {
        f.kids.list = child->next;
        if (needs_type(child))
            return child;
    }
    return nullptr;
}

// Walks with an explicit stack instead of recursion, so that a chain of a
// million operators is typed in constant stack space. Children are typed
// depth-first in the order above, exactly as a recursive walk would, so
// diagnostics come in the same order. A node whose children were all typed
// as they were made takes no stack.
[[gnu::noinline]] static void type_walk(Node *node) {
    TypeFrame top = {node, type_children(node), 0};
    Node *first = next_untyped_child(top);
    if (!first) {
        type_node(node);
        return;
    }
    size_t base = type_stack.size();
    type_stack.push_back(top);
    type_stack.push_back({first, type_children(first), 0});
    while (type_stack.size() > base) {
        if (Node *child = next_untyped_child(type_stack.back())) {
            type_stack.push_back({child, type_children(child), 0});
            continue;
        }
        Node *done = type_stack.back().node;
        type_stack.pop_back();
        type_node(done);
    }
}

// Marks a statement none of whose children needs typing.
static void mark_if_typed(Node *stmt) {
    // the most common statement, told in one compare
    if (stmt->kind == NODE_EXPR_STMT) {
        stmt->is_typed_stmt = !needs_type(stmt->left);
        return;
    }
    TypeFrame f = {stmt, type_children(stmt), 0};
    if (!next_untyped_child(f))
        stmt->is_typed_stmt = true;
}

// Small, so that callers test inline whether there is anything to type.
void add_type(Node *node) {
    if (needs_type(node))
        type_walk(node);
}

// A child that carries its type already.
static bool has_type(Node *n) { return n && n->type; }

// Typed, and not a struct, whose size can still change.
static bool has_value_type(Node *n) { return has_type(n) && n->type->kind != TY_STRUCT; }

// Whether n can take its type as it is made, the type a later walk would
// give it: its children are typed, type_node raises no diagnostic (those
// come in the walk's order) and reads no size that can still change, that
// of a struct (defined again in the same scope) or that of an array sized
// by its own initializer. One switch on the kind answers it: the builders
// ask for every node they make.
[[gnu::always_inline]] static inline bool types_now_as_later(Node *n) {
    switch (n->kind) {
    case NODE_ADD:
    case NODE_SUB:
    case NODE_MUL:
    case NODE_DIV:
    case NODE_MOD:
    case NODE_BITAND:
    case NODE_BITOR:
    case NODE_BITXOR:
    case NODE_EQ:
    case NODE_NE:
    case NODE_LT:
    case NODE_LE:
        return has_value_type(n->left) && has_value_type(n->right);
    case NODE_SHL:
    case NODE_SHR:
        return has_value_type(n->left) && has_type(n->right);
    case NODE_BITNOT:
    case NODE_NEG:
        return has_value_type(n->left);
    case NODE_ASSIGN:
        return has_type(n->left) && has_type(n->right) && n->left->type->kind != TY_ARRAY;
    case NODE_DEREF:
        return has_type(n->left) && n->left->type->base_type && n->left->type->base_type->kind != TY_VOID;
    case NODE_VAR:
        return !is_unsized_array(n->sym->type);
    case NODE_COMMA:
        // the left may be a NOP, which never takes a type and on which the
        // walk says nothing
        return (has_type(n->left) || (n->left && n->left->kind == NODE_NOP)) && has_type(n->right);
    case NODE_LAND:
    case NODE_LOR:
    case NODE_OPASSIGN:
        return has_type(n->left) && has_type(n->right);
    case NODE_LNOT:
    case NODE_MEMBER:
    case NODE_ADDR:
    case NODE_PREINC:
    case NODE_POSTINC:
        return has_type(n->left);
    case NODE_NUM:
    case NODE_ZERO:
        return true;
    default:
        return false;  // statements never take a type; the rest wait for the walk
    }
}

// Types a node as soon as it is made when that changes nothing
// (types_now_as_later). Any other node is left to add_type, whose walk then
// reaches it exactly as before; the parser builds bottom-up, so most nodes
// never need the walk.
// One copy, out of line, for all the builders.
[[gnu::noinline]] static Node *type_now(Node *node) {
    if (types_now_as_later(node))
        type_node(node);
    return node;
}

//
// Scopes and symbols
//

namespace {

// A binding of an ordinary identifier: exactly one of sym, typedef_type and
// enum_type is set. `next` chains the bindings of one scope, newest first;
// `shadowed` is the binding of the same name that this one hides.
struct NameEntry {
    NameEntry *next;
    char *name;
    Symbol *sym;
    Type *typedef_type;
    Type *enum_type;
    int32_t enum_value;
    NameEntry *shadowed;
    Binding *slot;
};

struct Scope;
struct TagEntry {
    TagEntry *next;
    char *name;
    Type *type;
    TagEntry *shadowed;
    Binding *slot;
    Scope *scope;
};

struct Scope {
    Scope *outer;
    NameEntry *vars;
    TagEntry *tags;
};

}  // namespace

// One record per distinct spelling, hung on its Ident: the newest live
// binding in each namespace. Since every binding is made in the innermost
// scope and popped with it, the top of a record is always what a
// newest-first walk of the scopes would find.
struct Binding {
    NameEntry *var;
    TagEntry *tag;
    Ident *ident;
    char *name;  // the spelling as a string, for every symbol and binding of it
    Binding *made_before;  // the chain parse_reset unhooks from the Idents
};

static Binding *bindings_made;  // newest first

static Scope *scope;
static Symbol *globals;
static Symbol *locals;
static Symbol *current_fn;
static Node *current_switch;
static int anon_count;
static int stmt_depth;
static int decl_depth;
static int expr_depth;
// Set while the elements of an unsized array are read only to be counted,
// so that the real pass alone warns.
static bool counting_only;

// The bindings of a name, made when absent.
static Binding *make_slot(Ident *id) {
    if (!id->binding) {
        Binding *b = new_rec<Binding>();
        b->ident = id;
        b->made_before = bindings_made;
        bindings_made = b;
        id->binding = b;
    }
    return id->binding;
}

static char *tok_name(Token *tok) { return xstrndup(tok->text, tok->length); }

// The spelling of a declared name as a string, copied once per name: every
// local `i` of a program shares one. Nothing changes a name once made.
static char *shared_name(Token *tok) {
    Binding *b = make_slot(token_ident(tok));
    if (!b->name)
        b->name = tok_name(tok);
    return b->name;
}

static void enter_scope() {
    Scope *sc = new_rec<Scope>();
    sc->outer = scope;
    scope = sc;
}

static void leave_scope() {
    for (NameEntry *e = scope->vars; e; e = e->next)
        e->slot->var = e->shadowed;
    for (TagEntry *e = scope->tags; e; e = e->next)
        e->slot->tag = e->shadowed;
    scope = scope->outer;
}

// Binds the spelling of the token `name` in the current scope; `copy` is
// that spelling as a string. The token's Ident is at hand: the spelling is
// not looked up again.
static NameEntry *bind_name(Token *name, char *copy) {
    NameEntry *e = new_rec<NameEntry>();
    e->name = copy;
    e->slot = make_slot(token_ident(name));
    e->shadowed = e->slot->var;
    e->slot->var = e;
    e->next = scope->vars;
    scope->vars = e;
    return e;
}

static void push_tag(Token *tok, Type *ty) {
    TagEntry *e = new_rec<TagEntry>();
    e->name = shared_name(tok);
    e->type = ty;
    e->scope = scope;
    e->slot = make_slot(token_ident(tok));
    e->shadowed = e->slot->tag;
    e->slot->tag = e;
    e->next = scope->tags;
    scope->tags = e;
}

static NameEntry *find_var(Token *tok) {
    Binding *s = token_ident(tok)->binding;
    return s ? s->var : nullptr;
}

static TagEntry *find_tag_entry(Token *tok) {
    Binding *s = token_ident(tok)->binding;
    return s ? s->tag : nullptr;
}

static Type *find_tag(Token *tok) {
    TagEntry *e = find_tag_entry(tok);
    return e ? e->type : nullptr;
}

// The words that start a declaration, by keyword code: the parser asks at
// nearly every statement.
static constexpr auto type_words = [] {
    struct { bool of[KW_COUNT]; } t{};
    for (Keyword k : {KW_INT, KW_VOID, KW_CHAR, KW_LONG, KW_ENUM, KW_AUTO, KW_SHORT, KW_UNION,
                      KW_CONST, KW_BOOL, KW_STRUCT, KW_STATIC, KW_EXTERN, KW_SIGNED, KW_INLINE,
                      KW_TYPEDEF, KW_VA_LIST, KW_UNSIGNED, KW_VOLATILE, KW_REGISTER})
        t.of[k] = true;
    return t;
}();

static bool is_typename(Token *tok) {
    // only a word can spell one of the type words
    if (tok->kind != TOK_KEYWORD && tok->kind != TOK_IDENTIFIER)
        return false;
    Ident *id = token_ident(tok);
    if (type_words.of[id->keyword])
        return true;
    if (tok->kind != TOK_IDENTIFIER)
        return false;
    NameEntry *e = id->binding ? id->binding->var : nullptr;
    return e && e->typedef_type;
}

static char *anon_name() {
    char buf[32];
    int n = snprintf(buf, sizeof buf, ".L%d", anon_count++);
    return xstrndup(buf, n);
}

static Symbol *new_symbol(char *name, Type *ty) {
    Symbol *sym = new_rec<Symbol>();
    sym->name = name;
    sym->type = ty;
    return sym;
}

static NameEntry *push_var(Token *name) { return bind_name(name, shared_name(name)); }

// A global no name of the program can reach (a string literal, the storage
// of a static local): it is not bound in any scope.
static Symbol *new_anon_gvar(Type *ty) {
    Symbol *sym = new_symbol(anon_name(), ty);
    sym->next = globals;
    globals = sym;
    return sym;
}

static Symbol *new_gvar(Token *name, Type *ty) {
    Symbol *sym = new_symbol(shared_name(name), ty);
    sym->next = globals;
    globals = sym;
    bind_name(name, sym->name)->sym = sym;
    return sym;
}

static Symbol *new_lvar(Token *name, Type *ty) {
    Symbol *sym = new_symbol(shared_name(name), ty);
    sym->is_local = true;
    sym->next = locals;
    locals = sym;
    bind_name(name, sym->name)->sym = sym;
    return sym;
}

// A token that is taken whatever its kind (an enumerator, a member or goto
// name); the end of the input is the one token that cannot be.
static Token *name_token(Token *tok) {
    if (tok->kind == TOK_END)
        error_tok(tok, "expected an identifier");
    return tok;
}

// Counts one more level of a nesting counter, failing past the limit.
static void enter_level(int *depth, Token *tok, const char *msg) {
    if (++*depth > MAX_DEPTH)
        error_tok(tok, "%s", msg);
}

//
// Declarations
//

namespace {

struct StorageFlags {
    bool is_typedef;
    bool is_static;
    bool is_extern;
};

}  // namespace

static Node *assign(Token **rest, Token *tok);
static Node *conditional(Token **rest, Token *tok);
static Node *expr(Token **rest, Token *tok);
static int64_t eval2(Node *node, Symbol **slot);
static Node *compound_stmt(Token **rest, Token *tok);
static void gvar_initializer(Token **rest, Token *tok, Symbol *sym);
static Node *lvar_initializer(Token **rest, Token *tok, Symbol *var);

// A declarator is read into a list of the type constructors it applies, in
// the order they apply to the base type: pointers first, then the suffixes,
// then whatever a parenthesized inner declarator adds on top. The list is
// applied to the base once the whole declarator has been read, so a nested
// declarator is parsed once, in time linear in its length, however deep.
enum DeclOpKind { OP_PTR, OP_ARRAY, OP_FUNC, OP_NAME };

namespace {

struct DeclOp {
    DeclOp *next;
    DeclOpKind kind;
    int32_t len;
    bool unsized;
    bool is_variadic;
    Token *tok;  // array: its `[`; name: the identifier or null
    Type *params;
};

struct DeclOps {
    DeclOp *head;
    DeclOp *tail;
};

}  // namespace

// Records of lists already applied, for the next declarators: a list is
// dead once applied, and a big program reads tens of thousands of them.
static DeclOp *spare_ops;

static DeclOp *new_op(DeclOpKind kind) {
    DeclOp *op = spare_ops;
    if (op) {
        spare_ops = op->next;
        *op = DeclOp{};
    } else {
        op = new_rec<DeclOp>();
    }
    op->kind = kind;
    return op;
}

static void release_ops(DeclOps ops) {
    if (!ops.head)
        return;
    ops.tail->next = spare_ops;
    spare_ops = ops.head;
}

static DeclOp *push_op(DeclOps *ops, DeclOpKind kind) {
    DeclOp *op = new_op(kind);
    if (ops->tail)
        ops->tail->next = op;
    else
        ops->head = op;
    ops->tail = op;
    return op;
}

static void append_ops(DeclOps *ops, DeclOps more) {
    if (!more.head)
        return;
    if (ops->tail)
        ops->tail->next = more.head;
    else
        ops->head = more.head;
    ops->tail = more.tail;
}

// A struct declared by name takes a copy of its own. A struct defined again
// in the same scope changes in place, and what was declared before keeps
// the layout it was declared with; a copy made while the struct was still
// incomplete is completed with it (copy_type). Every other type is shared.
static Type *own_struct_copy(Type *ty) { return ty->kind == TY_STRUCT ? copy_type(ty) : ty; }

// The type the constructors make of `ty`; the declared name, if the list
// has one, goes to *name.
static Type *apply_ops(DeclOps ops, Type *ty, Token **name) {
    for (DeclOp *op = ops.head; op; op = op->next) {
        switch (op->kind) {
        case OP_PTR:
            ty = pointer_to(ty);
            break;
        case OP_ARRAY:
            ty = op->unsized ? array_unsized(ty) : array_checked(ty, op->len, op->tok);
            break;
        case OP_FUNC:
            ty = func_type(ty);
            ty->params = op->params;
            ty->is_variadic = op->is_variadic;
            break;
        case OP_NAME:
            *name = op->tok;
            ty = own_struct_copy(ty);
            break;
        }
    }
    return ty;
}

// Whether the declarator makes a function, whatever its base type.
static bool ops_make_function(DeclOps ops) {
    bool fn = false;
    for (DeclOp *op = ops.head; op; op = op->next)
        if (op->kind != OP_NAME)
            fn = op->kind == OP_FUNC;
    return fn;
}

static Type *declspec(Token **rest, Token *tok, StorageFlags *flags);
static DeclOps declarator_ops(Token **rest, Token *tok);

// A declarator parse one level deeper on the declarator counter.
static DeclOps counted(DeclOps (*parse_ops)(Token **, Token *), Token **rest, Token *tok) {
    enter_level(&decl_depth, tok, "declarator nested too deeply");
    DeclOps ops = parse_ops(rest, tok);
    decl_depth--;
    return ops;
}

// A declarator's type and the name it declares, null if none. The name is
// kept apart from the type: a variable shares the type it was declared
// with (`int`, a pointer type, a typedef's) instead of taking a copy that
// carries its name, and nothing reads a name from a type but a parameter's.
namespace {

struct Declared {
    Type *type;
    Token *name;
};

}  // namespace

// Most declarators are a name after some stars and before no suffix
// (`int n;`, `char *s =`): those are typed here without the list of
// constructors. A null type for any other declarator, with nothing read.
static Declared simple_declarator(Token **rest, Token *tok, Type *base) {
    Token *t = tok;
    int stars = 0;
    for (; equal(t, "*"); stars++) {
        t = t->next;
        while (equal(t, "const") || equal(t, "volatile"))
            t = t->next;
    }
    if (t->kind != TOK_IDENTIFIER || equal(t->next, "[") || equal(t->next, "("))
        return {};
    // the nesting limit holds for it as for any other declarator
    enter_level(&decl_depth, tok, "declarator nested too deeply");
    decl_depth--;
    Type *ty = base;
    while (stars--)
        ty = pointer_to(ty);
    *rest = t->next;
    return {own_struct_copy(ty), t};
}

// A counted named declarator applied to `base`.
static Declared declarator(Token **rest, Token *tok, Type *base) {
    Declared d = simple_declarator(rest, tok, base);
    if (d.type)
        return d;
    DeclOps ops = counted(declarator_ops, rest, tok);
    d.type = apply_ops(ops, base, &d.name);
    release_ops(ops);
    return d;
}

// func_params = ("void" ")" | ")" | param ("," param)* ("," "...")? ")" | "..." ")")
// param = declspec declarator
static void func_params(Token **rest, Token *tok, DeclOp *op) {
    if (equal(tok, "void") && equal(tok->next, ")")) {
        *rest = tok->next->next;
        return;
    }
    Type head = {};
    Type *cur = &head;
    for (bool first = true; !equal(tok, ")"); first = false) {
        if (!first)
            tok = skip(tok, ",");
        if (equal(tok, "...")) {
            op->is_variadic = true;
            tok = tok->next;
            if (!equal(tok, ")"))
                error_tok(tok, "'...' must be last");
            break;
        }
        Type *base = declspec(&tok, tok, nullptr);
        auto [ty, name] = declarator(&tok, tok, base);
        if (ty->kind == TY_ARRAY)
            ty = pointer_to(ty->base_type);
        else if (ty->kind == TY_FUNC)
            ty = pointer_to(ty);
        else if (ty->kind == TY_STRUCT)
            error_tok(name ? name : tok, "passing structs by value is not supported (pass a pointer)");
        // a parameter's own record in the list, which carries its name
        cur = cur->next_param = copy_type(ty);
        cur->decl_name = name;
    }
    op->params = head.next_param;
    *rest = skip(tok, ")");
}

// suffix = "(" func_params | ("[" conditional? "]")+ ("(" func_params)?
static void suffix_ops(Token **rest, Token *tok, DeclOps *ops) {
    // Array suffixes apply innermost last: `[2][3]` is 2 arrays of 3, and a
    // parameter list after them makes the element a function. A loop keeps a
    // long run of suffixes off the stack.
    DeclOps arrays = {};
    while (equal(tok, "[")) {
        DeclOp *op = new_op(OP_ARRAY);
        op->tok = tok;
        if (equal(tok->next, "]")) {
            op->unsized = true;
            tok = tok->next->next;
        } else {
            Node *n = conditional(&tok, tok->next);
            int32_t len = int32_t(eval2(n, nullptr));
            if (len < 0)
                error_tok(tok, "negative array size");
            op->len = len;
            tok = skip(tok, "]");
        }
        op->next = arrays.head;
        arrays.head = op;
        if (!arrays.tail)
            arrays.tail = op;
    }
    if (equal(tok, "("))
        func_params(&tok, tok->next, push_op(ops, OP_FUNC));
    append_ops(ops, arrays);
    *rest = tok;
}

// declarator = ("*" ("const" | "volatile")*)* ("(" declarator ")" | ident?) suffix
static DeclOps declarator_ops(Token **rest, Token *tok) {
    DeclOps ops = {};
    while (equal(tok, "*")) {
        push_op(&ops, OP_PTR);
        tok = tok->next;
        while (equal(tok, "const") || equal(tok, "volatile"))
            tok = tok->next;
    }
    if (equal(tok, "(")) {
        DeclOps inner = counted(declarator_ops, &tok, tok->next);
        tok = skip(tok, ")");
        suffix_ops(rest, tok, &ops);
        append_ops(&ops, inner);
        return ops;
    }
    Token *name = nullptr;
    if (tok->kind == TOK_IDENTIFIER) {
        name = tok;
        tok = tok->next;
    }
    suffix_ops(rest, tok, &ops);
    push_op(&ops, OP_NAME)->tok = name;
    return ops;
}

// abstract_declarator = ("*" "const"*)* ("(" abstract_declarator ")")? suffix
// The nested form counts against the declarator limit like a named one.
static DeclOps abstract_ops(Token **rest, Token *tok) {
    DeclOps ops = {};
    while (equal(tok, "*")) {
        push_op(&ops, OP_PTR);
        tok = tok->next;
        while (equal(tok, "const"))
            tok = tok->next;
    }
    if (equal(tok, "(") && (equal(tok->next, "*") || equal(tok->next, "("))) {
        DeclOps inner = counted(abstract_ops, &tok, tok->next);
        tok = skip(tok, ")");
        suffix_ops(rest, tok, &ops);
        append_ops(&ops, inner);
        return ops;
    }
    suffix_ops(rest, tok, &ops);
    return ops;
}

// type_name = declspec abstract_declarator
static Type *type_name(Token **rest, Token *tok) {
    Type *base = declspec(&tok, tok, nullptr);
    DeclOps ops = abstract_ops(rest, tok);
    Token *no_name = nullptr;  // an abstract declarator names nothing
    Type *ty = apply_ops(ops, base, &no_name);
    release_ops(ops);
    return ty;
}

// enum_specifier = ident ("{" enum_list "}")? | "{" enum_list "}"
// enum_list = enumerator ("," enumerator)* ","?
// enumerator = name ("=" conditional)?
static Type *enum_specifier(Token **rest, Token *tok) {
    Type *ty = new_type(TY_ENUM, 4, 4);
    Token *tag = nullptr;
    if (tok->kind == TOK_IDENTIFIER) {
        tag = tok;
        tok = tok->next;
    }
    if (tag && !equal(tok, "{")) {
        Type *found = find_tag(tag);
        if (!found)
            error_tok(tag, "unknown enum type");
        *rest = tok;
        return found;
    }
    tok = skip(tok, "{");
    int32_t val = 0;
    for (bool first = true; !consume(&tok, tok, "}"); first = false) {
        if (!first) {
            tok = skip(tok, ",");
            if (consume(&tok, tok, "}"))
                break;
        }
        Token *name = name_token(tok);
        tok = tok->next;
        if (equal(tok, "="))
            val = int32_t(eval2(conditional(&tok, tok->next), nullptr));
        NameEntry *e = push_var(name);
        e->enum_type = ty;
        e->enum_value = val;
        val = int32_t(uint32_t(val) + 1);
    }
    if (tag)
        push_tag(tag, ty);
    *rest = tok;
    return ty;
}

// Where each member's overflow is reported, for the structs being read
// (a member's own struct nests above its outer's): one array for the whole
// run instead of a fresh one per struct.
static std::vector<Token *> member_toks;

// struct_decl = ident? "{" (declspec (declarator ("," declarator)*)? ";")* "}" | ident
static Type *struct_decl(Token **rest, Token *tok, bool is_union) {
    if (tok->kind == TOK_IDENTIFIER && !equal(tok->next, "{")) {
        *rest = tok->next;
        if (Type *found = find_tag(tok))
            return found;
        Type *ty = struct_type();
        ty->is_incomplete = true;
        ty->is_union = is_union;
        ty->tag = tok;
        push_tag(tok, ty);
        return ty;
    }
    Token *tag = nullptr;
    if (tok->kind == TOK_IDENTIFIER) {
        tag = tok;
        tok = tok->next;
    }
    tok = skip(tok, "{");
    Type *ty = struct_type();
    ty->is_union = is_union;
    ty->tag = tag;
    StructMember head = {};
    StructMember *cur = &head;
    size_t first_member = member_toks.size();
    while (!consume(&tok, tok, "}")) {
        Type *base = declspec(&tok, tok, nullptr);
        for (bool first = true; !consume(&tok, tok, ";"); first = false) {
            if (!first)
                tok = skip(tok, ",");
            Token *start = tok;
            auto [mt, name] = declarator(&tok, tok, base);
            if (mt->kind == TY_STRUCT && mt->is_incomplete)
                error_tok(name ? name : start, "member has an incomplete type");
            StructMember *m = new_rec<StructMember>();
            m->type = mt;
            m->name = name;
            cur = cur->next = m;
            member_toks.push_back(name ? name : start);
        }
    }
    *rest = tok;
    ty->members = head.next;
    struct_layout(ty, is_union, member_toks.data() + first_member);
    member_toks.resize(first_member);
    if (tag) {
        TagEntry *e = find_tag_entry(tag);
        if (e && e->scope == scope) {
            complete_struct(e->type, ty);
            return e->type;
        }
        push_tag(tag, ty);
    }
    return ty;
}

// declspec = ("typedef" | "static" | "extern" | "const" | "volatile" | "inline"
//            | "register" | "auto" | "unsigned" | "signed"
//            | "struct" struct_decl | "union" struct_decl | "enum" enum_specifier
//            | "va_list" | typedef-name
//            | "void" | "char" | "_Bool" | "short" | "int" | "long")*
static Type *declspec(Token **rest, Token *tok, StorageFlags *flags) {
    // Each basic word adds its weight to the counter; the sum names the type,
    // so every accepted combination is one number and all others are errors.
    // Words are told apart by their keyword code, not by their spelling.
    enum { VOID = 1, CHAR = 4, SHORT = 16, INT = 64, LONG = 256, OTHER = 4096 };
    Type *ty = ty_int;
    int counter = 0;
    while (is_typename(tok)) {
        Keyword word = token_ident(tok)->keyword;
        int weight = 0;
        switch (word) {
        case KW_TYPEDEF:
        case KW_STATIC:
        case KW_EXTERN:
            if (!flags)
                error_tok(tok, "storage class specifier is not allowed here");
            if (word == KW_TYPEDEF)
                flags->is_typedef = true;
            else if (word == KW_STATIC)
                flags->is_static = true;
            else
                flags->is_extern = true;
            tok = tok->next;
            continue;
        case KW_CONST:
        case KW_VOLATILE:
        case KW_INLINE:
        case KW_REGISTER:
        case KW_AUTO:
        case KW_UNSIGNED:
        case KW_SIGNED:
            tok = tok->next;
            continue;
        case KW_VOID: weight = VOID; break;
        case KW_CHAR:
        case KW_BOOL: weight = CHAR; break;
        case KW_SHORT: weight = SHORT; break;
        case KW_INT: weight = INT; break;
        case KW_LONG: weight = LONG; break;
        default: break;
        }
        if (!weight) {
            if (counter)
                break;
            if (word == KW_STRUCT || word == KW_UNION) {
                ty = struct_decl(&tok, tok->next, word == KW_UNION);
            } else if (word == KW_ENUM) {
                ty = enum_specifier(&tok, tok->next);
            } else if (word == KW_VA_LIST) {
                ty = pointer_to(ty_char);
                tok = tok->next;
            } else {
                ty = find_var(tok)->typedef_type;
                tok = tok->next;
            }
            counter = OTHER;
            continue;
        }
        counter += weight;
        switch (counter) {
        case VOID: ty = ty_void; break;
        case CHAR: ty = ty_char; break;
        case SHORT:
        case INT:
        case SHORT + INT: ty = ty_int; break;
        case LONG:
        case LONG + INT:
        case LONG + LONG:
        case LONG + LONG + INT: ty = ty_long; break;
        default: error_tok(tok, "invalid type");
        }
        tok = tok->next;
    }
    *rest = tok;
    return ty;
}

// typedef = (declarator ("," declarator)*)? ";"
static Token *parse_typedef(Token *tok, Type *base) {
    for (bool first = true; !consume(&tok, tok, ";"); first = false) {
        if (!first)
            tok = skip(tok, ",");
        auto [ty, name] = declarator(&tok, tok, base);
        if (!name)
            error_tok(tok, "typedef name omitted");
        push_var(name)->typedef_type = ty;
    }
    return tok;
}

// The specifiers of a declaration, and the whole of it when it is a typedef
// or a bare specifier (`struct S { ... };`): then the result is null.
// declaration_start = declspec (typedef | ";")?
static Type *declaration_start(Token **rest, Token *tok, StorageFlags *flags) {
    Type *base = declspec(&tok, tok, flags);
    if (flags->is_typedef) {
        *rest = parse_typedef(tok, base);
        return nullptr;
    }
    if (consume(rest, tok, ";"))
        return nullptr;
    *rest = tok;
    return base;
}

// declaration = (declarator ("=" initializer)? ("," declarator ("=" initializer)?)*)? ";"
static Node *declaration(Token **rest, Token *tok, Type *base, StorageFlags *flags) {
    Node head = {};
    Node *cur = &head;
    for (bool first = true; !equal(tok, ";"); first = false) {
        if (!first)
            tok = skip(tok, ",");
        auto [ty, name] = declarator(&tok, tok, base);
        if (ty->kind == TY_VOID)
            error_tok(tok, "variable declared void");
        if (!name)
            error_tok(tok, "variable name omitted");
        if (flags && flags->is_static) {
            Symbol *var = new_anon_gvar(ty);
            var->is_defined = true;
            push_var(name)->sym = var;
            if (equal(tok, "="))
                gvar_initializer(&tok, tok->next, var);
            continue;
        }
        if (ty->kind == TY_FUNC)
            error_tok(name, "local function declarations are not supported");
        Symbol *var = new_lvar(name, ty);
        if (equal(tok, "="))
            cur = cur->next = lvar_initializer(&tok, tok->next, var);
        if (var->type->kind == TY_ARRAY && var->type->is_incomplete)
            error_tok(name, "array size is missing");
        if (var->type->kind == TY_STRUCT && var->type->is_incomplete)
            error_tok(name, "variable has an incomplete struct type");
    }
    // marked, as stmt() marks a statement, so that add_type need not walk it
    Node *node = new_node(NODE_BLOCK, tok);
    node->stmts = head.next;
    mark_if_typed(node);
    *rest = tok->next;
    return node;
}

//
// Expressions
//

// The integer operand of pointer arithmetic times the pointee's size, a
// long. The multiplication converts the index to its common type with long
// (long if that is 8 bytes wide, else int), the same type and the same value
// as converting it to long first would give.
static Node *scaled(Node *index, Type *ptr, Token *tok) {
    return new_binary(NODE_MUL, index, new_long(ptr->base_type->size, tok), tok);
}

// `+` with pointer scaling: the pointer goes left, the integer is scaled by
// the element size.
static Node *new_add(Node *lhs, Node *rhs, Token *tok) {
    add_type(lhs);
    add_type(rhs);
    if (is_integer(lhs->type) && is_integer(rhs->type))
        return new_binary(NODE_ADD, lhs, rhs, tok);
    if (lhs->type->base_type && rhs->type->base_type)
        error_tok(tok, "invalid operands (pointer + pointer)");
    if (!lhs->type->base_type && rhs->type->base_type) {
        Node *t = lhs;
        lhs = rhs;
        rhs = t;
    }
    if (!lhs->type->base_type || !is_integer(rhs->type))
        error_tok(tok, "invalid operands");
    return new_binary(NODE_ADD, lhs, scaled(rhs, lhs->type, tok), tok);
}

// `-`: integers, pointer minus integer, or the element distance of two pointers.
static Node *new_sub(Node *lhs, Node *rhs, Token *tok) {
    add_type(lhs);
    add_type(rhs);
    if (is_integer(lhs->type) && is_integer(rhs->type))
        return new_binary(NODE_SUB, lhs, rhs, tok);
    if (lhs->type->base_type && is_integer(rhs->type)) {
        return new_binary(NODE_SUB, lhs, scaled(rhs, lhs->type, tok), tok);
    }
    if (lhs->type->base_type && rhs->type->base_type) {
        // typed long as it is made: its operands take no second cast
        Node *diff = new_node(NODE_SUB, tok);
        diff->left = new_cast(lhs, ty_long);
        diff->right = new_cast(rhs, ty_long);
        diff->type = ty_long;
        return new_binary(NODE_DIV, diff, new_long(lhs->type->base_type->size, tok), tok);
    }
    error_tok(tok, "invalid operands");
}

// A compound assignment: arrays and structs cannot take one, pointers only
// `+=` and `-=` with a scaled right operand.
static Node *new_opassign(Node *lhs, Node *rhs, Token *tok, NodeKind op) {
    add_type(lhs);
    add_type(rhs);
    if (lhs->type->kind == TY_ARRAY || lhs->type->kind == TY_STRUCT)
        error_tok(tok, "invalid compound assignment");
    if (lhs->type->base_type) {
        if (op != NODE_ADD && op != NODE_SUB)
            error_tok(tok, "invalid pointer arithmetic");
        rhs = scaled(rhs, lhs->type, tok);
    }
    Node *n = new_binary(NODE_OPASSIGN, lhs, rhs, tok);
    n->value = op;
    return n;
}

// The operand of an expression nested one level deeper.
static void enter_expr(Token *tok) { enter_level(&expr_depth, tok, "expression nested too deeply"); }

// The comma chain after its first operand, `node`; tok is the `,`.
// Right-associative (`a, b, c` is `a, (b, c)`), built top-down in a loop.
[[gnu::noinline]] static Node *comma_chain(Token **rest, Token *tok, Node *node) {
    Node **hole = &node;
    while (equal(tok, ",")) {
        Node *comma = new_binary(NODE_COMMA, *hole, nullptr, tok);
        *hole = comma;
        hole = &comma->right;
        *hole = assign(&tok, tok->next);
    }
    *rest = tok;
    return node;
}

// expr = assign ("," assign)*
// Most expressions have no comma: this much is small enough to be inlined.
static Node *expr(Token **rest, Token *tok) {
    Node *node = assign(&tok, tok);
    if (equal(tok, ","))
        return comma_chain(rest, tok, node);
    *rest = tok;
    return node;
}

static const struct {
    const char *op;
    NodeKind kind;
} ops[] = {
    {"+=", NODE_ADD},    {"-=", NODE_SUB},   {"*=", NODE_MUL},   {"/=", NODE_DIV},
    {"%=", NODE_MOD},    {"&=", NODE_BITAND}, {"|=", NODE_BITOR}, {"^=", NODE_BITXOR},
    {"<<=", NODE_SHL},   {">>=", NODE_SHR},
};

namespace {

struct PendingAssign {
    Node *lhs;
    Token *tok;
    NodeKind op;  // NODE_ASSIGN for `=`
};

}  // namespace

static std::vector<PendingAssign> assign_stack;

// The assignment operator a token spells (NODE_ASSIGN for `=`), or NODE_NOP.
static NodeKind assign_op(Token *tok) {
    // every assignment operator ends in '=': most tokens here are not one
    if (tok->kind != TOK_PUNCTUATOR || tok->text[tok->length - 1] != '=')
        return NODE_NOP;
    if (tok->length == 1)
        return NODE_ASSIGN;
    for (auto &o : ops)
        if (equal(tok, o.op))
            return o.kind;
    return NODE_NOP;
}

// A token that no operator starts, after which an assignment expression
// ends: `;`, `,`, `)`, `]` or `}`.
static bool ends_expression(Token *tok) {
    static constexpr auto ends = [] {
        struct { bool of[256]; } t{};
        for (char c : {';', ',', ')', ']', '}'})
            t.of[uint8_t(c)] = true;
        return t;
    }();
    return tok->kind == TOK_PUNCTUATOR && tok->length == 1 && ends.of[uint8_t(tok->first_char)];
}

// A constant or a name, which the end token always follows, so that its
// next token may be read.
static bool is_leaf_token(Token *tok) { return tok->kind == TOK_NUMBER || tok->kind == TOK_IDENTIFIER; }

static Node *leaf_operand(Token **rest, Token *tok);

// assign = conditional (("=" | "+=" | "-=" | "*=" | "/=" | "%=" | "&=" | "|="
//                        | "^=" | "<<=" | ">>=") assign)?
// A chain `a = b += c` is read left to right by a loop and built from the
// right, so the compound checks run innermost first as recursion would. A
// lone constant or name before the end of the expression (an argument, an
// element of an initializer, an index) is made at once: the levels of `?:`
// and the two-operand operators would only pass it through.
static Node *assign(Token **rest, Token *tok) {
    if (is_leaf_token(tok) && ends_expression(tok->next))
        if (Node *leaf = leaf_operand(rest, tok))
            return leaf;
    size_t base = assign_stack.size();
    Node *node = conditional(&tok, tok);
    for (NodeKind op; (op = assign_op(tok)) != NODE_NOP;) {
        assign_stack.push_back({node, tok, op});
        node = conditional(&tok, tok->next);
    }
    while (assign_stack.size() > base) {
        PendingAssign p = assign_stack.back();
        assign_stack.pop_back();
        if (p.op == NODE_ASSIGN)
            node = new_binary(NODE_ASSIGN, p.lhs, node, p.tok);
        else
            node = new_opassign(p.lhs, node, p.tok, p.op);
    }
    *rest = tok;
    return node;
}

static Node *binary(Token **rest, Token *tok);

// The `?:` chain after its first condition, `top`; tok is the `?`. The `:`
// chain is built top-down in a loop; the middle operand, which nests by
// recursion, counts against the expression limit.
[[gnu::noinline]] static Node *ternary_chain(Token **rest, Token *tok, Node *top) {
    Node **hole = &top;
    while (equal(tok, "?")) {
        Node *n = new_node(NODE_TERNARY, tok);
        n->cond = *hole;
        enter_expr(tok->next);
        n->then = expr(&tok, tok->next);
        expr_depth--;
        tok = skip(tok, ":");
        *hole = n;
        hole = &n->otherwise;
        *hole = binary(&tok, tok);
    }
    *rest = tok;
    return top;
}

// conditional = logor ("?" expr ":" conditional)?
// Most expressions have no `?`: this much is small enough to be inlined.
static Node *conditional(Token **rest, Token *tok) {
    Node *cond = binary(&tok, tok);
    if (equal(tok, "?"))
        return ternary_chain(rest, tok, cond);
    *rest = tok;
    return cond;
}

namespace {

// One two-operand operator: its precedence (1 loosest .. 10 tightest; all
// are left-associative) and its node; `swap` exchanges the operands
// (`a > b` is `b < a`).
struct BinOp {
    const char *op;
    int prec;
    NodeKind kind;
    bool swap;
};

}  // namespace

// The two-operand levels, loosest first; each is a left-associative loop
// over the next one, and the last over `cast`:
//   binary     = logor
//   logor      = logand ("||" logand)*
//   logand     = bitor ("&&" bitor)*
//   bitor      = bitxor ("|" bitxor)*
//   bitxor     = bitand ("^" bitand)*
//   bitand     = equality ("&" equality)*
//   equality   = relational ("==" relational | "!=" relational)*
//   relational = shift ("<" shift | "<=" shift | ">" shift | ">=" shift)*
//   shift      = add ("<<" add | ">>" add)*
//   add        = mul ("+" mul | "-" mul)*
//   mul        = cast ("*" cast | "/" cast | "%" cast)*
static const BinOp binops[] = {
    {"||", 1, NODE_LOR, false},
    {"&&", 2, NODE_LAND, false},
    {"|", 3, NODE_BITOR, false},
    {"^", 4, NODE_BITXOR, false},
    {"&", 5, NODE_BITAND, false},
    {"==", 6, NODE_EQ, false},  {"!=", 6, NODE_NE, false},
    {"<", 7, NODE_LT, false},   {"<=", 7, NODE_LE, false}, {">", 7, NODE_LT, true}, {">=", 7, NODE_LE, true},
    {"<<", 8, NODE_SHL, false}, {">>", 8, NODE_SHR, false},
    {"+", 9, NODE_ADD, false},  {"-", 9, NODE_SUB, false},
    {"*", 10, NODE_MUL, false}, {"/", 10, NODE_DIV, false}, {"%", 10, NODE_MOD, false},
};

// The operator a token spells, or null. Operands are separated by tokens
// that mostly are not operators (`;`, `)`, `,`), so the answer comes from
// the first character through a table of the operators that start with it;
// the second, if any, is compared as a byte (no call to compare spellings).
static const BinOp *find_binop(Token *tok) {
    constexpr int NB = sizeof binops / sizeof binops[0];
    static const auto by_first = [] {
        struct { int8_t at[256][3]; } t{};
        for (int i = 0; i < NB; i++) {
            int8_t *row = t.at[uint8_t(binops[i].op[0])];
            int k = 0;
            while (row[k]) k++;
            row[k] = int8_t(i + 1);
        }
        return t;
    }();
    if (tok->kind != TOK_PUNCTUATOR)
        return nullptr;
    for (int8_t i : by_first.at[uint8_t(tok->first_char)]) {
        if (!i)
            break;
        const BinOp *b = &binops[i - 1];
        if (b->op[1] == 0 ? tok->length == 1 : tok->length == 2 && tok->text[1] == b->op[1])
            return b;
    }
    return nullptr;
}

static Node *cast(Token **rest, Token *tok);

static Node *new_binop(const BinOp *b, Node *lhs, Node *rhs, Token *op) {
    if (b->kind == NODE_ADD)
        return new_add(lhs, rhs, op);
    if (b->kind == NODE_SUB)
        return new_sub(lhs, rhs, op);
    if (b->swap)
        return new_binary(b->kind, rhs, lhs, op);
    return new_binary(b->kind, lhs, rhs, op);
}

namespace {

// An operator whose right operand is still being read, and its left one.
struct PendingBinop {
    Node *lhs;
    Token *tok;
    const BinOp *op;
};

}  // namespace

// All the levels above in one loop over operands, without a call per level
// or per operator: an operator waits on a stack until the next one is no
// tighter, then takes the operand read last as its right one. The stack
// rises strictly in precedence, so it never holds more than one operator
// per level. The trees, and the order in which nodes are made and checked,
// are those of the level-by-level rules: an operator's node is made as the
// next operator that is no tighter is found, before its operand is read.
static Node *binary(Token **rest, Token *tok) {
    PendingBinop waiting[10];  // one a precedence level at most
    int count = 0;
    for (;;) {
        Node *node = cast(&tok, tok);
        const BinOp *b = find_binop(tok);
        while (count && (!b || waiting[count - 1].op->prec >= b->prec)) {
            PendingBinop &w = waiting[--count];
            node = new_binop(w.op, w.lhs, node, w.tok);
        }
        if (!b) {
            *rest = tok;
            return node;
        }
        waiting[count++] = {node, tok, b};
        tok = tok->next;
    }
}

// The postfix operator a punctuator spells, by its first character; the
// loop below asks after every operand, and mostly hears "none".
enum PostfixOp { POST_NONE, POST_CALL, POST_INDEX, POST_DOT, POST_ARROW, POST_INC, POST_DEC };

[[gnu::always_inline]] static inline PostfixOp postfix_op(Token *tok) {
    // most answers come from one table load: `;`, `,`, `)` and the
    // two-operand operators but `+` and `-` start no postfix operator
    static constexpr auto may_start = [] {
        struct { bool of[256]; } t{};
        for (char c : {'(', '[', '.', '+', '-'})
            t.of[uint8_t(c)] = true;
        return t;
    }();
    if (tok->kind != TOK_PUNCTUATOR || !may_start.of[uint8_t(tok->first_char)])
        return POST_NONE;
    switch (tok->first_char) {
    case '(':
        return tok->length == 1 ? POST_CALL : POST_NONE;
    case '[':
        return tok->length == 1 ? POST_INDEX : POST_NONE;
    case '.':
        return tok->length == 1 ? POST_DOT : POST_NONE;
    case '+':
        return equal(tok, "++") ? POST_INC : POST_NONE;
    case '-':
        return equal(tok, "--") ? POST_DEC : equal(tok, "->") ? POST_ARROW : POST_NONE;
    default:
        return POST_NONE;
    }
}

static Node *unary_impl(Token **rest, Token *tok);

// The operand of a cast, a unary operator or `sizeof`: one level deeper.
static Node *counted_unary(Token **rest, Token *tok) {
    enter_expr(tok);
    Node *node = unary_impl(rest, tok);
    expr_depth--;
    return node;
}

namespace {

struct PendingCast {
    Type *type;
    Token *tok;
};

}  // namespace

static std::vector<PendingCast> cast_stack;

static bool starts_cast(Token *tok) { return equal(tok, "(") && is_typename(tok->next); }

// A run of casts, read by a loop and applied from the innermost outward.
[[gnu::noinline]] static Node *cast_run(Token **rest, Token *tok) {
    size_t base = cast_stack.size();
    while (starts_cast(tok)) {
        Token *start = tok;
        Type *ty = type_name(&tok, tok->next);
        tok = skip(tok, ")");
        if (equal(tok, "{"))
            error_tok(tok, "compound literals are not supported");
        cast_stack.push_back({ty, start});
    }
    Node *node = counted_unary(&tok, tok);
    while (cast_stack.size() > base) {
        PendingCast c = cast_stack.back();
        cast_stack.pop_back();
        node = cast_node(node, c.type);
        node->tok = c.tok;
    }
    *rest = tok;
    return node;
}

// A constant or the name of a variable or enumerator with no postfix
// operator after it, as most operands are, made at once: unary and postfix
// would only pass it through two more levels (and the nesting count, whose
// limit it must leave as it finds it). Null for anything else.
[[gnu::always_inline]] static inline Node *leaf_operand(Token **rest, Token *tok) {
    if (!is_leaf_token(tok) || expr_depth >= MAX_DEPTH || postfix_op(tok->next) != POST_NONE)
        return nullptr;
    if (tok->kind == TOK_NUMBER) {
        *rest = tok->next;
        return new_num(tok->value, tok);
    }
    Ident *id = token_ident(tok);
    NameEntry *e = id->binding ? id->binding->var : nullptr;
    if (id->keyword != KW_NONE || !e)
        return nullptr;
    if (!e->sym && !e->enum_type)
        return nullptr;  // a typedef name: primary's diagnostic
    *rest = tok->next;
    return e->sym ? new_var_node(e->sym, tok) : new_num(e->enum_value, tok);
}

// An operand that is not a leaf, out of line: the leaf test alone is
// inlined where operands are read.
[[gnu::noinline]] static Node *cast_or_unary(Token **rest, Token *tok) {
    if (starts_cast(tok))
        return cast_run(rest, tok);
    return counted_unary(rest, tok);
}

// cast = ("(" type_name ")")* unary
// Nearly every operand has no cast before it: that path is kept free of
// the run's bookkeeping, small enough to be inlined.
[[gnu::always_inline]] static inline Node *cast(Token **rest, Token *tok) {
    if (Node *leaf = leaf_operand(rest, tok))
        return leaf;
    return cast_or_unary(rest, tok);
}

// A member access; `name` is the token after `.` or `->`.
static Node *struct_ref(Node *lhs, Token *name) {
    add_type(lhs);
    Type *ty = lhs->type;
    if (ty->kind != TY_STRUCT)
        error_tok(name, "not a struct or union");
    if (ty->is_incomplete)
        error_tok(name, "incomplete struct type");
    // Members are named by identifiers, and every spelling of a word has
    // one Ident: a member is found by comparing those, not the spellings.
    // No other kind of token is spelled like a member.
    bool word = name->kind == TOK_IDENTIFIER || name->kind == TOK_KEYWORD;
    Ident *id = word ? token_ident(name) : nullptr;
    StructMember *m = ty->members;
    while (m && !(id && m->name && token_ident(m->name) == id))
        m = m->next;
    if (!m)
        error_tok(name, "no member named '%.*s'", name->length, name->text);
    return new_member(lhs, m, name);
}

// funcall = "(" (assign ("," assign)*)? ")"   (tok is the "(")
// What a warning calls the function of a call: its name, or the name of
// the pointer it is called through.
static std::string callee_name(Node *fn) {
    while (fn->kind == NODE_DEREF)
        fn = fn->left;
    if (fn->kind == NODE_VAR)
        return fn->sym->name;
    return "(expression)";
}

static Node *funcall(Token **rest, Token *tok, Node *fn) {
    add_type(fn);
    Type *ty = fn->type;
    if (ty->kind == TY_PTR && ty->base_type->kind == TY_FUNC)
        ty = ty->base_type;
    if (ty->kind != TY_FUNC)
        error_tok(fn->tok, "called object is not a function");
    Type *param = ty->params;
    Node head = {};
    Node *cur = &head;
    tok = tok->next;
    int argno = 0;
    for (bool first = true; !equal(tok, ")"); first = false) {
        if (!first)
            tok = skip(tok, ",");
        argno++;
        Node *arg = assign(&tok, tok);
        add_type(arg);
        if (arg->type->kind == TY_STRUCT)
            error_tok(arg->tok, "passing structs by value is not supported (pass a pointer)");
        if (param) {
            Type *to = param->kind == TY_ARRAY ? pointer_to(param->base_type) : param;
            warn_value_use(USE_ARG, to, arg, arg->tok, argno, fn);
            arg = new_cast(arg, to);
            param = param->next_param;
        } else if (!ty->is_variadic && ty->params) {
            error_tok(arg->tok, "too many arguments");
        } else if (arg->type->kind == TY_CHAR) {
            arg = new_cast(arg, ty_int);
        }
        cur = cur->next = arg;
    }
    if (param)
        error_tok(tok, "too few arguments");
    *rest = skip(tok, ")");
    Node *node = new_node(NODE_CALL, fn->tok);
    node->type = ty->return_type;
    node->args = head.next;
    if (fn->kind == NODE_VAR && fn->sym->is_function)
        node->callee = fn->sym;
    else
        node->left = fn;
    return node;
}

// Adjacent string literals read as one: their bytes joined, each zero
// terminator but the last dropped. `size` counts the final zero.
static char *string_bytes(Token **rest, Token *tok, int *size) {
    if (tok->next->kind != TOK_STRING) {
        *rest = tok->next;
        *size = tok->literal->size;
        return tok->literal->bytes;
    }
    int64_t total = 1;
    for (Token *t = tok; t->kind == TOK_STRING; t = t->next)
        total += t->literal->size - 1;
    if (total > MAX_SIZE)
        error_tok(tok, "array too large");
    char *buf = static_cast<char *>(arena_alloc(total));
    int len = 0;
    for (; tok->kind == TOK_STRING; tok = tok->next) {
        memcpy(buf + len, tok->literal->bytes, tok->literal->size - 1);
        len += tok->literal->size - 1;
    }
    *rest = tok;
    *size = int(total);
    return buf;
}

// A string literal becomes an anonymous global array of char.
static Node *string_literal(Token **rest, Token *tok) {
    int size;
    char *bytes = string_bytes(rest, tok, &size);
    Symbol *sym = new_anon_gvar(array_of(ty_char, size));
    sym->init_bytes = reinterpret_cast<uint8_t *>(xstrndup(bytes, size - 1));
    sym->has_init = 1;
    sym->is_defined = true;
    return new_var_node(sym, tok);
}

// syscall = "__syscall" "(" assign ("," assign)* ")"
static Node *syscall(Token **rest, Token *tok) {
    Node *node = new_node(NODE_SYSCALL, tok);
    Node head = {};
    Node *cur = &head;
    int count = 0;
    Token *t = skip(tok->next, "(");
    for (bool first = true; !equal(t, ")"); first = false) {
        if (!first)
            t = skip(t, ",");
        Node *v = assign(&t, t);
        add_type(v);
        cur = cur->next = new_cast(v, ty_long);
        count++;
    }
    if (count < 1 || count > 5)
        error_tok(tok, "__syscall takes a number and up to 4 arguments");
    *rest = t->next;
    node->args = head.next;
    node->value = count;
    node->type = ty_long;
    return node;
}

// va_start = "va_start" "(" assign "," ident ")"
static Node *va_start_expr(Token **rest, Token *tok) {
    Node *node = new_node(NODE_VA_START, tok);
    Token *t = skip(tok->next, "(");
    node->left = assign(&t, t);
    t = skip(t, ",");
    if (t->kind != TOK_IDENTIFIER)
        error_tok(t, "expected the last named parameter");
    NameEntry *e = find_var(t);
    if (!e || !e->sym || !e->sym->is_param)
        error_tok(t, "va_start needs the last named parameter");
    if (!current_fn || !current_fn->type->is_variadic)
        error_tok(tok, "va_start used in a function without '...'");
    node->sym = e->sym;
    *rest = skip(t->next, ")");
    return node;
}

// va_arg = "va_arg" "(" assign "," type_name ")"
static Node *va_arg_expr(Token **rest, Token *tok) {
    Node *node = new_node(NODE_VA_ARG, tok);
    Token *t = skip(tok->next, "(");
    node->left = assign(&t, t);
    // typed here: add_type never looks below a node typed at creation
    add_type(node->left);
    Type *ty = type_name(&t, skip(t, ","));
    if (ty->kind != TY_CHAR && ty->kind != TY_INT && ty->kind != TY_LONG && ty->kind != TY_PTR &&
        ty->kind != TY_ENUM)
        error_tok(tok, "va_arg type must be a scalar");
    node->type = ty;
    *rest = skip(t, ")");
    return node;
}

// sizeof = "sizeof" "(" type_name ")" | "sizeof" unary
static Node *sizeof_expr(Token **rest, Token *tok) {
    Type *ty;
    if (equal(tok->next, "(") && is_typename(tok->next->next)) {
        Token *t;
        ty = type_name(&t, tok->next->next);
        *rest = skip(t, ")");
        if (ty->is_incomplete)
            error_tok(tok, "sizeof an incomplete type");
    } else {
        Node *operand = counted_unary(rest, tok->next);
        add_type(operand);
        ty = operand->type;
    }
    return new_long(ty->size, tok);
}

// A name or a number stands first: the kind of the token decides, and a
// word's keyword code (not its spelling) picks the built-in.
// primary = "(" expr ")" | sizeof | syscall | va_start | va_arg
//         | "va_end" "(" expr ")" | string+ | number | ident
static Node *primary(Token **rest, Token *tok) {
    if (tok->kind == TOK_NUMBER) {
        *rest = tok->next;
        return new_num(tok->value, tok);
    }
    if (tok->kind == TOK_IDENTIFIER || tok->kind == TOK_KEYWORD) {
        Ident *id = token_ident(tok);
        switch (id->keyword) {
        case KW_SIZEOF:
            return sizeof_expr(rest, tok);
        case KW_SYSCALL:
            return syscall(rest, tok);
        case KW_VA_START:
            return va_start_expr(rest, tok);
        case KW_VA_ARG:
            return va_arg_expr(rest, tok);
        case KW_VA_END: {
            Token *t;
            expr(&t, skip(tok->next, "("));
            *rest = skip(t, ")");
            return new_num(0, tok);
        }
        default:
            break;
        }
    }
    if (tok->kind == TOK_IDENTIFIER) {
        NameEntry *e = find_var(tok);
        *rest = tok->next;
        if (e && e->sym)
            return new_var_node(e->sym, tok);
        if (e && e->enum_type)
            return new_num(e->enum_value, tok);
        if (equal(tok->next, "("))
            error_tok(tok, "undeclared function '%.*s' (declare it or #include <omu.h>)", tok->length,
                      tok->text);
        error_tok(tok, "undeclared variable '%.*s'", tok->length, tok->text);
    }
    if (equal(tok, "(") && equal(tok->next, "{"))
        error_tok(tok, "statement expressions are not supported");
    if (equal(tok, "(")) {
        Node *node = expr(&tok, tok->next);
        *rest = skip(tok, ")");
        return node;
    }
    if (tok->kind == TOK_STRING)
        return string_literal(rest, tok);
    error_tok(tok, "expected an expression");
}

// postfix = primary ("(" funcall | "[" expr "]" | "." ident | "->" ident | "++" | "--")*
static Node *postfix(Token **rest, Token *tok) {
    Node *node = primary(&tok, tok);
    for (PostfixOp op; (op = postfix_op(tok)) != POST_NONE;) {
        switch (op) {
        case POST_CALL:
            node = funcall(&tok, tok, node);
            break;
        case POST_INDEX: {
            Token *start = tok;
            Node *idx = expr(&tok, tok->next);
            tok = skip(tok, "]");
            node = new_unary(NODE_DEREF, new_add(node, idx, start), start);
            break;
        }
        case POST_DOT:
            node = struct_ref(node, name_token(tok->next));
            tok = tok->next->next;
            break;
        case POST_ARROW:
            node = struct_ref(new_unary(NODE_DEREF, node, tok), name_token(tok->next));
            tok = tok->next->next;
            break;
        default:
            node = new_unary(NODE_POSTINC, node, tok);
            node->value = op == POST_INC ? 1 : -1;
            tok = tok->next;
            break;
        }
    }
    *rest = tok;
    return node;
}

// unary = ("+" | "-" | "&" | "*" | "!" | "~") cast | ("++" | "--") unary | postfix
static Node *unary_impl(Token **rest, Token *tok) {
    // most operands start with a name or a number, spelling no operator
    if (tok->kind != TOK_PUNCTUATOR)
        return postfix(rest, tok);
    if (equal(tok, "+"))
        return cast(rest, tok->next);
    if (equal(tok, "-"))
        return new_unary(NODE_NEG, cast(rest, tok->next), tok);
    if (equal(tok, "&")) {
        Node *operand = cast(rest, tok->next);
        add_type(operand);
        return new_unary(NODE_ADDR, operand, tok);
    }
    if (equal(tok, "*")) {
        Node *operand = cast(rest, tok->next);
        add_type(operand);
        Type *ty = operand->type;
        if (ty->kind == TY_FUNC || (ty->kind == TY_PTR && ty->base_type->kind == TY_FUNC))
            return operand;
        return new_unary(NODE_DEREF, operand, tok);
    }
    if (equal(tok, "!"))
        return new_unary(NODE_LNOT, cast(rest, tok->next), tok);
    if (equal(tok, "~"))
        return new_unary(NODE_BITNOT, cast(rest, tok->next), tok);
    if (equal(tok, "++") || equal(tok, "--")) {
        Node *node = new_unary(NODE_PREINC, counted_unary(rest, tok->next), tok);
        node->value = equal(tok, "++") ? 1 : -1;
        return node;
    }
    return postfix(rest, tok);
}

//
// Statements
//

static Node *stmt_impl(Token **rest, Token *tok);

// A statement one level deeper. One whose expressions and inner
// statements were all typed as they were made is marked so, and no walk
// of add_type visits it again.
static Node *stmt(Token **rest, Token *tok) {
    enter_level(&stmt_depth, tok, "statements nested too deeply");
    Node *node = stmt_impl(rest, tok);
    stmt_depth--;
    mark_if_typed(node);
    return node;
}

// "(" expr ")"
static Node *paren_expr(Token **rest, Token *tok) {
    Node *node = expr(&tok, skip(tok, "("));
    *rest = skip(tok, ")");
    return node;
}

// return = "return" expr? ";"
static Node *return_stmt(Token **rest, Token *tok) {
    Node *node = new_node(NODE_RETURN, tok);
    Type *ret = current_fn->type->return_type;
    if (consume(rest, tok->next, ";")) {
        if (ret->kind != TY_VOID)
            warn_tok(tok, "return without a value in a function returning a value");
        return node;
    }
    Token *t;
    Node *value = expr(&t, tok->next);
    *rest = skip(t, ";");
    add_type(value);
    if (ret->kind == TY_VOID)
        error_tok(value->tok, "void function returns a value");
    if (ret->kind == TY_STRUCT)
        error_tok(value->tok, "returning structs by value is not supported");
    warn_value_use(USE_RETURN, ret, value, value->tok);
    node->left = new_cast(value, ret);
    return node;
}

// case = "case" conditional ":" stmt | "default" ":" stmt
// The node joins its switch only after its statement, so `case 1: case 2:`
// chains 1 before 2 while consecutive cases chain newest first.
static Node *case_stmt(Token **rest, Token *tok) {
    bool is_default = equal(tok, "default");
    if (!current_switch)
        error_tok(tok, is_default ? "'default' outside of a switch" : "'case' outside of a switch");
    Node *node = new_node(NODE_CASE, tok);
    Token *t = tok->next;
    if (!is_default)
        node->value = eval2(conditional(&t, t), nullptr);
    t = skip(t, ":");
    node->label_no = ++label_count;
    node->left = stmt(rest, t);
    if (is_default) {
        current_switch->default_node = node;
    } else {
        node->next_case = current_switch->next_case;
        current_switch->next_case = node;
    }
    return node;
}

// for = "for" "(" (declaration | expr? ";") expr? ";" expr? ")" stmt
static Node *for_stmt(Token **rest, Token *tok) {
    Node *node = new_node(NODE_LOOP, tok);
    tok = skip(tok->next, "(");
    enter_scope();
    if (is_typename(tok)) {
        Type *base = declspec(&tok, tok, nullptr);
        node->init = declaration(&tok, tok, base, nullptr);
    } else if (!consume(&tok, tok, ";")) {
        node->init = new_node(NODE_EXPR_STMT, tok);
        node->init->left = expr(&tok, tok);
        mark_if_typed(node->init);
        tok = skip(tok, ";");
    }
    if (!equal(tok, ";"))
        node->cond = expr(&tok, tok);
    tok = skip(tok, ";");
    if (!equal(tok, ")"))
        node->step = expr(&tok, tok);
    tok = skip(tok, ")");
    node->then = stmt(rest, tok);
    leave_scope();
    return node;
}

// stmt = return | "if" "(" expr ")" stmt ("else" stmt)? | "switch" "(" expr ")" stmt
//      | case | for | "while" "(" expr ")" stmt | "do" stmt "while" "(" expr ")" ";"
//      | "goto" name ";" | "break" ";" | "continue" ";" | ident ":" stmt
//      | "{" compound_stmt | ";" | expr ";"
static Node *stmt_impl(Token **rest, Token *tok) {
    // One switch on the word's code instead of comparing the spelling with
    // each statement word in turn: most statements start with none of them.
    Keyword word = tok->kind == TOK_KEYWORD || tok->kind == TOK_IDENTIFIER ? token_ident(tok)->keyword : KW_NONE;
    switch (word) {
    case KW_RETURN:
        return return_stmt(rest, tok);
    case KW_IF: {
        Node *node = new_node(NODE_IF, tok);
        node->cond = paren_expr(&tok, tok->next);
        node->then = stmt(&tok, tok);
        if (equal(tok, "else"))
            node->otherwise = stmt(&tok, tok->next);
        *rest = tok;
        return node;
    }
    case KW_SWITCH: {
        Node *node = new_node(NODE_SWITCH, tok);
        node->cond = paren_expr(&tok, tok->next);
        Node *outer = current_switch;
        current_switch = node;
        node->then = stmt(rest, tok);
        current_switch = outer;
        return node;
    }
    case KW_CASE:
    case KW_DEFAULT:
        return case_stmt(rest, tok);
    case KW_FOR:
        return for_stmt(rest, tok);
    case KW_WHILE: {
        Node *node = new_node(NODE_LOOP, tok);
        node->cond = paren_expr(&tok, tok->next);
        node->then = stmt(rest, tok);
        return node;
    }
    case KW_DO: {
        Node *node = new_node(NODE_DO, tok);
        node->then = stmt(&tok, tok->next);
        tok = skip(tok, "while");
        node->cond = paren_expr(&tok, tok);
        *rest = skip(tok, ";");
        return node;
    }
    case KW_GOTO: {
        Node *node = new_node(NODE_GOTO, tok);
        Token *label = name_token(tok->next);
        node->label_name = tok_name(label);
        *rest = skip(label->next, ";");
        return node;
    }
    case KW_BREAK:
    case KW_CONTINUE: {
        Node *node = new_node(word == KW_BREAK ? NODE_BREAK : NODE_CONTINUE, tok);
        *rest = skip(tok->next, ";");
        return node;
    }
    default:
        break;
    }
    if (tok->kind == TOK_IDENTIFIER && equal(tok->next, ":")) {
        Node *node = new_node(NODE_LABEL, tok);
        node->label_name = tok_name(tok);
        node->left = stmt(rest, tok->next->next);
        return node;
    }
    if (equal(tok, "{"))
        return compound_stmt(rest, tok->next);
    if (equal(tok, ";")) {
        *rest = tok->next;
        return new_node(NODE_BLOCK, tok);
    }
    Node *node = new_node(NODE_EXPR_STMT, tok);
    node->left = expr(&tok, tok);
    *rest = skip(tok, ";");
    return node;
}

// compound_stmt = (typedef | declspec ";" | declspec declaration | stmt)* "}"
static Node *compound_stmt(Token **rest, Token *tok) {
    Node *node = new_node(NODE_BLOCK, tok);
    Node head = {};
    Node *cur = &head;
    enter_scope();
    while (!equal(tok, "}")) {
        if (tok->kind == TOK_END)
            error_tok(tok, "missing '}'");
        Node *item;
        if (is_typename(tok) && !equal(tok->next, ":")) {
            StorageFlags flags = {};
            Type *base = declaration_start(&tok, tok, &flags);
            if (!base)
                continue;
            item = declaration(&tok, tok, base, &flags);
        } else {
            item = stmt(&tok, tok);
        }
        add_type(item);
        cur = cur->next = item;
    }
    leave_scope();
    *rest = tok->next;
    node->stmts = head.next;
    node->is_typed_stmt = true;  // each item was typed above
    return node;
}

//
// Initializers
//

static InitItem *new_init(Type *ty) {
    InitItem *item = new_rec<InitItem>();
    item->type = ty;
    if (ty->kind == TY_ARRAY) {
        item->nelems = ty->array_len;
    } else if (ty->kind == TY_STRUCT) {
        for (StructMember *m = ty->members; m; m = m->next)
            item->nelems++;
        item->elems = static_cast<InitItem **>(arena_alloc(sizeof(InitItem *) * item->nelems));
        int i = 0;
        for (StructMember *m = ty->members; m; m = m->next)
            item->elems[i++] = new_init(m->type);
    }
    return item;
}

// The element slots of an array item (its elems or its values), grown to
// hold slot i: doubling from 16, never past the array's length.
template <typename T> static void grow_slots(InitItem *item, T **&slots, int i) {
    if (i < item->made)
        return;
    int cap = item->made ? item->made : 16;
    while (cap <= i)
        cap = cap > INT32_MAX / 2 ? INT32_MAX : cap * 2;
    if (cap > item->nelems)
        cap = item->nelems;
    auto **fresh = static_cast<T **>(arena_alloc(sizeof(T *) * size_t(cap)));
    if (item->made)
        memcpy(static_cast<void *>(fresh), slots, sizeof(T *) * size_t(item->made));
    slots = fresh;
    item->made = cap;
}

// The i-th element of an array of arrays or structs, made on first use.
static InitItem *init_elem(InitItem *item, int i) {
    grow_slots(item, item->elems, i);
    if (!item->elems[i])
        item->elems[i] = new_init(item->type->base_type);
    return item->elems[i];
}

// The i-th value of an array of scalars.
static void set_init_value(InitItem *item, int i, Node *value) {
    grow_slots(item, item->values, i);
    item->values[i] = value;
}

static void initializer2(Token **rest, Token *tok, InitItem *item);

// A listed number's digits: the token itself, or the one after its minus.
static Token *listed_digits(Token *number) {
    return number->kind == TOK_NUMBER ? number : number->next;
}

// Whether a listed number starts at t: a number, or a minus and a number.
static bool starts_listed_number(Token *t) {
    return t->kind == TOK_NUMBER || (equal(t, "-") && t->next->kind == TOK_NUMBER);
}

Token *next_listed_number(Token *number) {
    Token *t = listed_digits(number)->next;
    return equal(t, ",") ? t->next : t;
}

// A listed number's value, as constant evaluation wraps a negated one.
static int64_t listed_value(Token *number) {
    int64_t v = listed_digits(number)->value;
    return number->kind == TOK_NUMBER ? v : int64_t(0 - uint64_t(v));
}

// How many numbers a brace list of plain numbers (`{ 1, -2, 3 }`, each
// a number or a minus and a number, the last comma optional) holds, *end the
// token after its `}`; -1 for any other list. Such a table, the common one,
// becomes an item that reads its numbers from the tokens: each element would
// otherwise cost an item, a node or two and the walk of them, to store the
// same number truncated to the element.
static int plain_number_count(Token *tok, Token **end) {
    if (!equal(tok, "{"))
        return -1;
    int n = 0;
    Token *t = tok->next;
    while (starts_listed_number(t)) {
        Token *after = listed_digits(t)->next;
        if (equal(after, ","))
            t = after->next;
        else if (equal(after, "}"))
            t = after;
        else
            break;
        n++;
    }
    *end = t->next;
    return equal(t, "}") ? n : -1;
}

// A char array from a string keeps the string's first token and its bytes,
// adjacent literals joined as in expressions: each byte that fits becomes
// its element's constant only where it is stored, a node per byte being
// some sixty bytes of memory per byte of source. The rest stays zero.
static void string_initializer(Token **rest, Token *tok, InitItem *item) {
    int size;
    item->bytes = string_bytes(rest, tok, &size);
    item->string = tok;
}

int string_init_len(InitItem *item) {
    int64_t size = 1;
    for (Token *t = item->string; t->kind == TOK_STRING; t = t->next)
        size += t->literal->size - 1;
    return size < item->nelems ? int(size) : item->nelems;
}

// A scalar's value. Braces around it nest without limit; counting them
// keeps a deep nest off the stack.
static Node *scalar_initializer(Token **rest, Token *tok) {
    int braces = 0;
    for (; equal(tok, "{"); tok = tok->next)
        braces++;
    Node *value = assign(&tok, tok);
    while (braces--)
        tok = skip(tok, "}");
    *rest = tok;
    return value;
}

// initializer2 = string | "{" initializer2 "}" | "{" (initializer2 ("," initializer2)* ","?)? "}"
//              | assign
static void initializer2(Token **rest, Token *tok, InitItem *item) {
    Type *ty = item->type;
    if (ty->kind == TY_ARRAY && ty->base_type->kind == TY_CHAR && tok->kind == TOK_STRING) {
        string_initializer(rest, tok, item);
        return;
    }
    if (ty->kind != TY_ARRAY && ty->kind != TY_STRUCT) {
        item->expr = scalar_initializer(rest, tok);
        return;
    }
    if (ty->kind == TY_ARRAY && is_integer(ty->base_type)) {
        Token *end;
        int n = plain_number_count(tok, &end);
        if (n >= 0 && n <= item->nelems) {
            item->numbers = tok->next;
            *rest = end;
            return;
        }
    }
    if (!equal(tok, "{")) {
        if (ty->kind == TY_ARRAY)
            error_tok(tok, "expected '{' for an array initializer");
        Node *e = assign(rest, tok);
        add_type(e);
        if (e->type->kind != TY_STRUCT)
            error_tok(tok, "expected '{' for a struct initializer");
        item->expr = e;
        return;
    }
    tok = tok->next;
    for (int i = 0; !consume(&tok, tok, "}"); i++) {
        if (i > 0) {
            tok = skip(tok, ",");
            if (consume(&tok, tok, "}"))
                break;
        }
        if (i < item->nelems && ty->kind == TY_ARRAY && holds_values(ty)) {
            Node *value = scalar_initializer(&tok, tok);
            set_init_value(item, i, value);
            continue;
        }
        if (i < item->nelems) {
            initializer2(&tok, tok, ty->kind == TY_ARRAY ? init_elem(item, i) : item->elems[i]);
            continue;
        }
        initializer2(&tok, tok, new_init(ty->kind == TY_ARRAY ? ty->base_type : ty_int));
        if (!counting_only)
            warn_tok(tok, "excess elements in initializer");
    }
    *rest = tok;
}

// The element count of an unsized array's brace list, read once only to
// count (warnings wait for the real pass).
static int count_elements(Token *tok, Type *elem) {
    Token *end;
    int numbers = is_integer(elem) ? plain_number_count(tok, &end) : -1;
    if (numbers >= 0)
        return numbers;
    tok = skip(tok, "{");
    if (equal(tok, "}"))
        return 0;
    bool outer = counting_only;
    counting_only = true;
    int n = 0;
    for (;;) {
        initializer2(&tok, tok, new_init(elem));
        n++;
        if (consume(&tok, tok, "}"))
            break;
        tok = skip(tok, ",");
        if (consume(&tok, tok, "}"))
            break;
    }
    counting_only = outer;
    return n;
}

// initializer: sizes an unsized array from its initializer, then reads it.
static InitItem *initializer(Token **rest, Token *tok, Type *ty, Type **out_type) {
    if (ty->kind == TY_ARRAY && ty->is_incomplete) {
        int n;
        if (tok->kind == TOK_STRING) {
            Token *t;
            string_bytes(&t, tok, &n);
        } else {
            n = count_elements(tok, ty->base_type);
        }
        ty = array_checked(ty->base_type, n, tok);
    }
    InitItem *item = new_init(ty);
    initializer2(rest, tok, item);
    *out_type = ty;
    return item;
}

// The lvalue a path names.
static Node *init_desg_expr(InitPath *path, Token *tok) {
    if (path->sym)
        return new_var_node(path->sym, tok);
    Node *parent = init_desg_expr(path->parent, tok);
    if (path->member)
        return new_member(parent, path->member, tok);
    return new_unary(NODE_DEREF, new_add(parent, new_num(path->index, tok), tok), tok);
}

Node *init_assignment(InitPath *path, Node *value, Token *tok) {
    Node *node = new_node(NODE_ASSIGN, tok);
    node->left = init_desg_expr(path, tok);
    node->right = value;
    node->type = node->left->type;
    return node;
}

// A typed value as an element of type ty stores it: its assignment (made
// at tok) typed with a stand-in for the element, which is all that typing
// reads of it, so that the value is warned of and converted exactly as by
// the element's own assignment.
static Node *stored_value(Node *value, Type *ty, Token *tok) {
    Node element = {};
    element.type = ty;
    Node assign = {};
    assign.kind = NODE_ASSIGN;
    assign.tok = tok;
    assign.left = &element;
    assign.right = value;
    return type_now(&assign)->right;
}

// A negative one is made as unary minus makes it, at its minus.
Node *listed_number(Token *number, Type *ty, Token *tok) {
    Token *digits = listed_digits(number);
    Node *value = new_num(digits->value, digits);
    if (digits != number)
        value = new_unary(NODE_NEG, value, number);
    return stored_value(value, ty, tok);
}

Node *string_element(InitItem *item, int i, Token *tok) {
    return stored_value(new_num(int8_t(item->bytes[i]), item->string), item->type->base_type, tok);
}

// The values of a local's initializer in the order the elements are
// assigned, each stored as its element's type asks (warned of, converted)
// here, where its assignment would be typed. A value typed only at the end
// of the statement keeps its whole assignment, which typing reaches then,
// through the late list, in the same order.
static void settle_value(Node **value, Type *ty, InitPath *path, Token *tok, Node **late) {
    if ((*value)->type) {
        *value = stored_value(*value, ty, tok);
        return;
    }
    *value = new_binary(NODE_ASSIGN, init_desg_expr(path, tok), *value, tok);
    *late = (*late)->next = *value;
}

static void settle_init_values(InitItem *item, Type *ty, InitPath *path, Token *tok, Node **late) {
    if (!item)
        return;
    if (ty->kind == TY_ARRAY) {
        bool values = holds_values(ty);
        for (int i = 0; i < item->made; i++) {
            InitPath sub = {path, i, nullptr, nullptr};
            if (values && item->values[i])
                settle_value(&item->values[i], ty->base_type, &sub, tok, late);
            else if (!values && item->elems[i])
                settle_init_values(item->elems[i], ty->base_type, &sub, tok, late);
        }
        return;
    }
    if (ty->kind == TY_STRUCT && !item->expr) {
        int i = 0;
        for (StructMember *m = ty->members; m; m = m->next, i++) {
            InitPath sub = {path, 0, m, nullptr};
            settle_init_values(item->elems[i], m->type, &sub, tok, late);
        }
        return;
    }
    if (item->expr)
        settle_value(&item->expr, ty, path, tok, late);
}

// An array's or a struct's initializer in braces: its items, whose
// assignments the lowering makes one element at a time and drops again. A
// huge initializer then keeps about a node per value, not a dozen.
[[gnu::noinline]] static Node *init_node(InitItem *item, Symbol *var, Token *tok) {
    Node *node = new_node(NODE_INIT, tok);
    node->items = item;
    node->sym = var;
    Node head = {};
    Node *late = &head;
    InitPath root = {nullptr, 0, nullptr, var};
    settle_init_values(item, var->type, &root, tok, &late);
    node->late_assigns = head.next;
    if (!node->late_assigns)
        node->type = ty_void;  // typed: no walk needs to reach it
    return node;
}

// A local's initializer as one expression statement: clear, then assign.
// The usual one, a single value for a scalar, is read without the tree of
// initializer items: it makes the same nodes, in the same order.
static Node *lvar_initializer(Token **rest, Token *tok, Symbol *var) {
    Type *ty = var->type;
    InitItem *item = nullptr;
    Node *value = nullptr;
    if (ty->kind != TY_ARRAY && ty->kind != TY_STRUCT && !equal(tok, "{")) {
        value = assign(rest, tok);
    } else {
        item = initializer(rest, tok, ty, &ty);
        var->type = ty;
        if (ty->kind != TY_ARRAY)
            value = item->expr;  // a scalar in braces, a struct copied: one value
    }
    Node *clear;
    if (value) {
        clear = new_node(NODE_NOP, tok);
    } else {
        clear = new_node(NODE_ZERO, tok);
        clear->sym = var;
        type_now(clear);
    }
    Node *node = new_node(NODE_EXPR_STMT, *rest);
    Node *init;
    if (value)
        init = new_binary(NODE_ASSIGN, new_var_node(var, tok), value, tok);
    else
        init = init_node(item, var, tok);
    node->left = new_binary(NODE_COMMA, clear, init, tok);
    mark_if_typed(node);
    return node;
}

//
// Constant evaluation and global data
//

static int64_t eval_rval(Node *node, Symbol **slot);

static int64_t sext(int64_t v, int size) {
    if (size == 1)
        return int8_t(v);
    if (size == 4)
        return int32_t(v);
    return v;
}

static int64_t eval_node(Node *node, Symbol **slot);

// The value of a constant expression in wrapping signed 64-bit arithmetic.
// With a slot, the expression may be a global's address plus a constant:
// the Symbol goes into the slot and the constant is the result.
static int64_t eval2(Node *node, Symbol **slot) {
    int64_t v = eval_node(node, slot);
    // An int result wraps at 32 bits before anything else sees it, as at run
    // time: (1 << 31) >> 31 is -1, and long x = 2147483647 + 1 is negative.
    if (is_integer(node->type))
        v = sext(v, node->type->size);
    return node->conv ? sext(v, value_type(node)->size) : v;
}

// eval2 before the node's own conversion.
static int64_t eval_node(Node *node, Symbol **slot) {
    add_type(node);
    auto u = [](int64_t v) { return uint64_t(v); };
    switch (node->kind) {
    case NODE_NUM:
        return node->value;
    case NODE_ADD:
        return int64_t(u(eval2(node->left, slot)) + u(eval2(node->right, nullptr)));
    case NODE_SUB:
        return int64_t(u(eval2(node->left, slot)) - u(eval2(node->right, nullptr)));
    case NODE_MUL:
        return int64_t(u(eval2(node->left, nullptr)) * u(eval2(node->right, nullptr)));
    case NODE_DIV:
    case NODE_MOD: {
        int64_t r = eval2(node->right, nullptr);
        if (r == 0)
            error_tok(node->tok, "division by zero");
        int64_t l = eval2(node->left, nullptr);
        // INT64_MIN / -1 would trap; wrap-around gives the dividend and 0
        if (r == -1)
            return node->kind == NODE_DIV ? int64_t(0 - u(l)) : 0;
        return node->kind == NODE_DIV ? l / r : l % r;
    }
    case NODE_BITAND:
        return eval2(node->left, nullptr) & eval2(node->right, nullptr);
    case NODE_BITOR:
        return eval2(node->left, nullptr) | eval2(node->right, nullptr);
    case NODE_BITXOR:
        return eval2(node->left, nullptr) ^ eval2(node->right, nullptr);
    case NODE_SHL: {
        int64_t l = eval2(node->left, nullptr);
        return int64_t(u(l) << (eval2(node->right, nullptr) & 63));
    }
    case NODE_SHR: {
        int64_t l = eval2(node->left, nullptr);
        return l >> (eval2(node->right, nullptr) & 63);
    }
    case NODE_EQ:
        return eval2(node->left, nullptr) == eval2(node->right, nullptr);
    case NODE_NE:
        return eval2(node->left, nullptr) != eval2(node->right, nullptr);
    case NODE_LT:
        return eval2(node->left, nullptr) < eval2(node->right, nullptr);
    case NODE_LE:
        return eval2(node->left, nullptr) <= eval2(node->right, nullptr);
    case NODE_NEG:
        return int64_t(0 - u(eval2(node->left, nullptr)));
    case NODE_LNOT:
        return !eval2(node->left, nullptr);
    case NODE_BITNOT:
        return ~eval2(node->left, nullptr);
    case NODE_LAND:
        return eval2(node->left, nullptr) && eval2(node->right, nullptr);
    case NODE_LOR:
        return eval2(node->left, nullptr) || eval2(node->right, nullptr);
    case NODE_TERNARY:
        return eval2(node->cond, nullptr) ? eval2(node->then, slot) : eval2(node->otherwise, slot);
    case NODE_COMMA:
        return eval2(node->right, slot);
    case NODE_CAST: {
        int64_t v = eval2(node->left, slot);
        return is_integer(node->type) ? sext(v, node->type->size) : v;
    }
    case NODE_VAR:
        if (!slot || node->sym->is_local)
            error_tok(node->tok, "not a compile-time constant");
        if (node->sym->type->kind != TY_ARRAY && node->sym->type->kind != TY_FUNC)
            error_tok(node->tok, "invalid initializer (use &%s)", node->sym->name);
        *slot = node->sym;
        return 0;
    case NODE_ADDR:
        if (!slot)
            error_tok(node->tok, "not a compile-time constant");
        return eval_rval(node->left, slot);
    case NODE_MEMBER:
        if (!slot)
            error_tok(node->tok, "not a compile-time constant");
        if (node->member->type->kind != TY_ARRAY)
            error_tok(node->tok, "invalid initializer");
        return eval_rval(node->left, slot) + node->member->offset;
    default:
        error_tok(node->tok, "not a compile-time constant");
    }
}

// The constant address of an lvalue, relative to the Symbol put in the slot.
static int64_t eval_rval(Node *node, Symbol **slot) {
    if (node->conv)  // a converted value, like a cast, is no lvalue
        error_tok(node->tok, "invalid initializer (not a compile-time constant)");
    switch (node->kind) {
    case NODE_DEREF:
        return eval2(node->left, slot);
    case NODE_VAR:
        if (node->sym->is_local)
            error_tok(node->tok, "not a compile-time constant");
        *slot = node->sym;
        return 0;
    case NODE_MEMBER:
        return eval_rval(node->left, slot) + node->member->offset;
    default:
        error_tok(node->tok, "invalid initializer (not a compile-time constant)");
    }
}

// The low `size` bytes of v, least significant first.
static void write_le(uint8_t *at, int64_t v, int size) {
    if (size == 4) {  // the usual element: one store, once the compiler merges these
        for (int i = 0; i < 4; i++)
            at[i] = uint8_t(uint64_t(v) >> (8 * i));
        return;
    }
    for (int i = 0; i < size && i < 8; i++)
        at[i] = uint8_t(uint64_t(v) >> (8 * i));
}

// A list of plain numbers into the bytes of the array ty, from its first
// number on: each truncated to the element (a number's value fits its type).
[[gnu::always_inline]] static inline void write_numbers(Token *number, Type *ty, uint8_t *bytes) {
    int size = ty->base_type->size;
    // Each number is read before its bytes are written: the bytes might
    // alias the tokens as far as the compiler knows, and every token field
    // would be read again after each byte.
    for (Token *t = number; at_listed_number(t); bytes += size) {
        int64_t value = listed_value(t);
        t = next_listed_number(t);
        write_le(bytes, value, size);
    }
}

// Writes one initializer tree into a global's bytes at `offset`; addresses
// become relocations appended at `*relocs`.
static void write_gvar_value(Node *e, Type *ty, uint8_t *bytes, int64_t offset, InitReloc ***relocs);

static void write_gvar_data(InitItem *item, Type *ty, uint8_t *bytes, int64_t offset, InitReloc ***relocs) {
    if (ty->kind == TY_ARRAY) {
        if (holds_string(item))
            memcpy(bytes + offset, item->bytes, size_t(string_init_len(item)));
        else if (item->numbers)
            write_numbers(item->numbers, ty, bytes + offset);
        bool values = holds_values(ty);
        for (int i = 0; i < item->made; i++) {
            int64_t at = offset + int64_t(i) * ty->base_type->size;
            if (values && item->values[i])
                write_gvar_value(item->values[i], ty->base_type, bytes, at, relocs);
            else if (!values && item->elems[i])
                write_gvar_data(item->elems[i], ty->base_type, bytes, at, relocs);
        }
        return;
    }
    if (ty->kind == TY_STRUCT) {
        if (item->expr)
            error_tok(item->expr->tok, "a global struct must be initialized with { ... }");
        int i = 0;
        for (StructMember *m = ty->members; m; m = m->next, i++)
            write_gvar_data(item->elems[i], m->type, bytes, offset + m->offset, relocs);
        return;
    }
    if (item->expr)
        write_gvar_value(item->expr, ty, bytes, offset, relocs);
}

// One scalar's value into a global's bytes at `offset`, or its address as a
// relocation.
static void write_gvar_value(Node *e, Type *ty, uint8_t *bytes, int64_t offset, InitReloc ***relocs) {
    // The usual element, a plain number into an integer: no address, no
    // warning and nothing to evaluate (a number's value fits its type).
    if (e->kind == NODE_NUM && e->conv == CONV_NONE && is_integer(ty)) {
        write_le(bytes + offset, e->value, ty->size);
        return;
    }
    add_type(e);
    Symbol *target = nullptr;
    int64_t v = eval2(e, &target);
    if (target && ty->size != W)
        error_tok(e->tok, "an address must be stored in a pointer-sized variable");
    warn_value_use(USE_INIT, ty, e, e->tok);
    if (target) {
        InitReloc *r = new_rec<InitReloc>();
        r->offset = int32_t(offset);
        r->target = target;
        r->addend = v;
        **relocs = r;
        *relocs = &r->next;
        return;
    }
    write_le(bytes + offset, v, ty->size);
}

// The initializer of a global or static local, as bytes and relocations.
static int64_t init_data_total;

// Room for a global's initial bytes, zeroed. Checked before the bytes are
// made: a compile server must not spend a minute and a gigabyte on
// `char big[1000000000] = {1};`.
static uint8_t *init_bytes_for(Symbol *sym, Token *tok) {
    init_data_total += sym->type->size;
    if (max_init_data >= 0 && init_data_total > max_init_data)
        error_tok(sym->tok ? sym->tok : tok, "initialized data over the limit of %lld bytes (--max-data)",
                  (long long)max_init_data);
    sym->init_bytes = static_cast<uint8_t *>(arena_alloc(sym->type->size));
    sym->has_init = 1;
    return sym->init_bytes;
}

// A global table of plain numbers, the common one, written straight into
// its bytes, without even the item of the whole table. False for any other
// initializer, with nothing read.
static bool number_table(Token **rest, Token *tok, Symbol *sym) {
    Type *ty = sym->type;
    if (ty->kind != TY_ARRAY || ty->is_incomplete || !is_integer(ty->base_type))
        return false;
    Token *end;
    int n = plain_number_count(tok, &end);
    if (n < 0 || n > ty->array_len)
        return false;
    write_numbers(tok->next, ty, init_bytes_for(sym, tok));
    *rest = end;
    return true;
}

static void gvar_initializer(Token **rest, Token *tok, Symbol *sym) {
    if (number_table(rest, tok, sym))
        return;
    Type *ty;
    InitItem *item = initializer(rest, tok, sym->type, &ty);
    sym->type = ty;
    init_bytes_for(sym, tok);
    InitReloc *head = nullptr;
    InitReloc **tail = &head;
    write_gvar_data(item, ty, sym->init_bytes, 0, &tail);
    sym->relocs = head;
}

//
// Top level
//

static bool from_library(Token *tok) {
    SourceFile *f = token_source(tok);
    return f && f->builtin;
}

[[noreturn]] static void report_redefinition_of_library(Token *user_def, const char *name) {
    error_tok_note(user_def, format("the built-in library defines '%s' too: rename yours, or compile with --no-libc", name),
                   "redefinition of '%s'", name);
}

// A function's declaration or definition, from its declarator.
static Token *function(Token *tok, Declared d) {
    auto [ty, name] = d;
    if (!name)
        error_tok(tok, "function name omitted");
    NameEntry *e = find_var(name);
    Symbol *fn;
    if (e && e->sym && e->sym->is_function) {
        fn = e->sym;
    } else {
        fn = new_gvar(name, ty);
        fn->is_function = true;
    }
    fn->tok = name;
    if (consume(&tok, tok, ";"))
        return tok;
    // A library function the user defined first: the mistake is the user's
    // definition, so that is where to point.
    if (fn->is_defined && in_library && !from_library(fn->def_tok))
        report_redefinition_of_library(fn->def_tok, fn->name);
    if (fn->is_defined)
        error_tok(name, "redefinition of '%s'", fn->name);
    fn->def_tok = name;
    fn->type = ty;
    fn->is_defined = true;
    current_fn = fn;
    locals = nullptr;
    enter_scope();
    int i = 0;
    for (Type *p = ty->params; p; p = p->next_param, i++) {
        if (!p->decl_name)
            error_tok(tok, "parameter name omitted");
        Symbol *param = new_lvar(p->decl_name, p);
        param->is_param = true;
        param->param_index = i;
    }
    tok = skip(tok, "{");
    fn->body = compound_stmt(&tok, tok);
    fn->locals = locals;
    leave_scope();
    return tok;
}

// One file-scope variable, from its declarator.
static void global_variable(Token **rest, Token *tok, Declared d, StorageFlags *flags) {
    auto [ty, name] = d;
    if (!name)
        error_tok(tok, "variable name omitted");
    NameEntry *e = find_var(name);
    if (ty->kind == TY_FUNC) {
        if (!(e && e->sym && e->sym->is_function)) {
            Symbol *fn = new_gvar(name, ty);
            fn->is_function = true;
            fn->tok = name;
        }
        *rest = tok;
        return;
    }
    Symbol *var;
    if (e && e->sym && !e->sym->is_function && !e->sym->is_local) {
        var = e->sym;
        if (!flags->is_extern) {
            var->type = ty;
            var->is_defined = true;
        }
    } else {
        var = new_gvar(name, ty);
        var->is_defined = !flags->is_extern;
    }
    var->tok = name;
    if (equal(tok, "=")) {
        gvar_initializer(&tok, tok->next, var);
        var->is_defined = true;
    }
    if (var->is_defined && var->type->kind == TY_ARRAY && var->type->is_incomplete)
        error_tok(name, "array size is missing");
    *rest = tok;
}

static void parse_reset() {
    for (Binding *b = bindings_made; b; b = b->made_before)
        b->ident->binding = nullptr;
    bindings_made = nullptr;
    scope = nullptr;
    globals = locals = current_fn = nullptr;
    current_switch = nullptr;
    anon_count = stmt_depth = decl_depth = expr_depth = 0;
    counting_only = false;
    in_library = false;
    init_data_total = 0;
    incomplete_copies.clear();
    copy_origin.clear();
    type_stack.clear();
    assign_stack.clear();
    cast_stack.clear();
    member_toks.clear();
    spare_ops = nullptr;
    ty_void = new_type(TY_VOID, 1, 1);
    ty_char = new_type(TY_CHAR, 1, 1);
    ty_int = new_type(TY_INT, 4, 4);
    ty_long = new_type(TY_LONG, W, W);
}

// program = (declspec (typedef | ";" | function | variables))*
// variables = declarator ("=" initializer)? ("," declarator ("=" initializer)?)* ";"
Symbol *parse(Token *tok) {
    parse_reset();
    enter_scope();
    for (;;) {
        // The user's input ends in an end token of its own; the library,
        // if any, follows it.
        if (tok->kind == TOK_END) {
            if (!tok->next)
                break;
            tok = tok->next;
            in_library = true;
            continue;
        }
        StorageFlags flags = {};
        Type *base = declaration_start(&tok, tok, &flags);
        if (!base)
            continue;
        // The first declarator is read once; whether it makes a function is
        // decided by its own constructors, as if its base were unknown.
        Declared d = simple_declarator(&tok, tok, base);
        bool is_function = false;
        if (!d.type) {
            DeclOps ops = counted(declarator_ops, &tok, tok);
            d.type = apply_ops(ops, base, &d.name);
            is_function = ops_make_function(ops);
            release_ops(ops);
        }
        if (is_function) {
            tok = function(tok, d);
            continue;
        }
        for (;;) {
            global_variable(&tok, tok, d, &flags);
            if (consume(&tok, tok, ";"))
                break;
            tok = skip(tok, ",");
            d = declarator(&tok, tok, base);
        }
    }
    return globals;
}
