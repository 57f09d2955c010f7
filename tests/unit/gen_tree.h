// Builders of hand-made types, symbols and syntax trees, so that IR
// generation can be tested in-process, shaped exactly as the parser hands
// them over (typed expressions, globals and locals newest first), plus helpers
// that run gen_program and return its listing as text.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vozaz.h"

namespace gt {

// Each test starts from a 32-bit target and a fresh label counter.
struct GenTest : testing::Test {
    void SetUp() override {
        W = 4;
        label_count = 0;
    }
};

inline Type *type(TypeKind kind, int size, int align, Type *base = nullptr) {
    Type *t = new_rec<Type>();
    t->kind = kind;
    t->size = size;
    t->align = align;
    t->base_type = base;
    return t;
}
inline Type *t_void() { return type(TY_VOID, 1, 1); }
inline Type *t_char() { return type(TY_CHAR, 1, 1); }
inline Type *t_int() { return type(TY_INT, 4, 4); }
inline Type *t_long() { return type(TY_LONG, W, W); }
inline Type *t_ptr(Type *base) { return type(TY_PTR, W, W, base); }
inline Type *t_array(Type *base, int n) {
    Type *t = type(TY_ARRAY, base->size * n, base->align, base);
    t->array_len = n;
    return t;
}
inline Type *t_func(Type *ret) {
    Type *t = type(TY_FUNC, 1, 1);
    t->return_type = ret;
    return t;
}
// A struct with int members at offsets 0, 4, ...
inline Type *t_struct(int nmembers) {
    Type *t = type(TY_STRUCT, 4 * nmembers, 4);
    StructMember **link = &t->members;
    for (int i = 0; i < nmembers; i++) {
        StructMember *m = new_rec<StructMember>();
        m->type = t_int();
        m->offset = 4 * i;
        *link = m;
        link = &m->next;
    }
    return t;
}
inline StructMember *member(Type *s, int i) {
    StructMember *m = s->members;
    while (i-- > 0) m = m->next;
    return m;
}

// A token on line 1 of its own one-line file "t.c", for diagnostics.
inline Token *tok(const char *text) {
    size_t n = strlen(text);
    char *contents = static_cast<char *>(arena_alloc(n + 2));
    memcpy(contents, text, n);
    contents[n] = '\n';
    SourceFile *file = new_source("t.c", contents);
    Token *t = new_rec<Token>();
    t->kind = TOK_IDENTIFIER;
    t->text = file->contents;
    t->length = int(n);
    t->first_char = text[0];
    t->file = file->index;
    t->line = 1;
    return t;
}

inline Node *node(NodeKind kind, Type *ty = nullptr, Node *left = nullptr, Node *right = nullptr) {
    Node *n = new_rec<Node>();
    n->kind = kind;
    n->type = ty;
    n->left = left;
    n->right = right;
    n->tok = tok("x");
    return n;
}
inline Node *num(int64_t v) {
    Node *n = node(NODE_NUM, t_int());
    n->value = v;
    return n;
}
inline Node *var(Symbol *sym) {
    Node *n = node(NODE_VAR, sym->type);
    n->sym = sym;
    n->tok = tok(sym->name);
    return n;
}
inline Node *cast(Node *e, Type *to) { return node(NODE_CAST, to, e); }
// e carrying an implicit conversion; value_type reads the parser's integer
// types, so they are made here for the current W as the parser makes them.
inline Node *converted(Node *e, Conversion c) {
    ty_char = t_char();
    ty_int = t_int();
    ty_long = t_long();
    e->conv = c;
    return e;
}
inline Node *bin(NodeKind kind, Node *l, Node *r, Type *ty = t_int()) { return node(kind, ty, l, r); }
inline Node *assign(Node *l, Node *r) { return node(NODE_ASSIGN, l->type, l, r); }
inline Node *deref(Node *e) { return node(NODE_DEREF, e->type->base_type, e); }
inline Node *addr(Node *e) { return node(NODE_ADDR, t_ptr(e->type), e); }
inline Node *mem(Node *s, int i) {
    Node *n = node(NODE_MEMBER, t_int(), s);
    n->member = member(s->type, i);
    return n;
}
inline Node *call(Symbol *fn, std::initializer_list<Node *> args) {
    Node *n = node(NODE_CALL, fn->type->return_type);
    n->callee = fn;
    Node **link = &n->args;
    for (Node *a : args) {
        *link = a;
        link = &a->next;
    }
    return n;
}
inline Node *stmt(NodeKind kind, Node *left = nullptr) { return node(kind, nullptr, left); }
inline Node *expr_stmt(Node *e) { return stmt(NODE_EXPR_STMT, e); }
inline Node *ret(Node *e) { return stmt(NODE_RETURN, e); }
inline Node *block(std::initializer_list<Node *> stmts) {
    Node *b = stmt(NODE_BLOCK);
    Node **link = &b->stmts;
    for (Node *s : stmts) {
        *link = s;
        link = &s->next;
    }
    return b;
}
inline Node *goto_stmt(const char *name) {
    Node *n = stmt(NODE_GOTO);
    n->label_name = const_cast<char *>(name);
    n->tok = tok(format("goto %s;", name));
    return n;
}
inline Node *label_stmt(const char *name, Node *s) {
    Node *n = stmt(NODE_LABEL, s);
    n->label_name = const_cast<char *>(name);
    n->tok = tok(name);
    return n;
}

inline Symbol *sym(const char *name, Type *ty) {
    Symbol *s = new_rec<Symbol>();
    s->name = const_cast<char *>(name);
    s->type = ty;
    s->tok = tok(name);
    return s;
}
// A function; defined when it has a body.
inline Symbol *func(const char *name, Node *body = nullptr, Type *ret = t_int()) {
    Symbol *s = sym(name, t_func(ret));
    s->is_function = true;
    s->is_defined = body != nullptr;
    s->body = body;
    return s;
}
// A local of fn, in front of the earlier ones as the parser adds them.
inline Symbol *local(Symbol *fn, const char *name, Type *ty) {
    Symbol *s = sym(name, ty);
    s->tok = nullptr;
    s->is_local = true;
    s->next = fn->locals;
    fn->locals = s;
    return s;
}
inline Symbol *param(Symbol *fn, const char *name, Type *ty, int index) {
    Symbol *s = local(fn, name, ty);
    s->is_param = true;
    s->param_index = index;
    return s;
}
// A defined global; initialized when init is given (type-size bytes).
inline Symbol *gvar(const char *name, Type *ty, const void *init = nullptr) {
    Symbol *s = sym(name, ty);
    s->is_defined = true;
    if (init) {
        s->has_init = 1;
        s->init_bytes = static_cast<uint8_t *>(arena_alloc(ty->size + 1));
        memcpy(s->init_bytes, init, ty->size);
    }
    return s;
}
inline void add_init_reloc(Symbol *owner, int offset, Symbol *target, int64_t addend) {
    InitReloc *r = new_rec<InitReloc>();
    r->offset = offset;
    r->target = target;
    r->addend = addend;
    r->next = owner->relocs;
    owner->relocs = r;
}
// Links symbols into a global list in the order given (the first is newest).
inline Symbol *globals(std::initializer_list<Symbol *> syms) {
    Symbol *head = nullptr, **link = &head;
    for (Symbol *s : syms) {
        *link = s;
        link = &s->next;
    }
    return head;
}

inline std::string listing(IrProgram *prog) {
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    dump_ir(prog, out);
    fclose(out);
    std::string s(text, len);
    free(text);
    return s;
}
inline std::string listing(Symbol *syms) { return listing(gen_program(syms)); }

// The listing lines of fn's body: without its enter line and its
// "imm 0, setrv, return label, leave" tail.
inline std::string body_listing(IrProgram *prog, Symbol *fn) {
    IrFunction *f = &prog->funcs[fn->fn_index];
    if (f->ninsns == 5) return "";
    std::vector<IrFunction> only(prog->nfuncs);
    only[fn->fn_index] = *f;
    only[fn->fn_index].insns = f->insns + 1;
    only[fn->fn_index].ninsns = f->ninsns - 5;
    IrProgram one = *prog;
    one.funcs = only.data();
    std::string s = listing(&one);
    return s.substr(s.find('\n') + 1);  // drop the function's header line
}

// Listing lines from a compact form: "imm 1; jz .L2; .L2:; drop" gives the
// lines of imm 1, jz .L2, the label .L2 and drop 0, exactly as printed.
inline std::string ir(const char *compact) {
    std::string out, item;
    std::string text = std::string(compact) + ";";
    for (char c : text) {
        if (c != ';') {
            item += c;
            continue;
        }
        size_t b = item.find_first_not_of(' '), e = item.find_last_not_of(' ');
        item = b == std::string::npos ? "" : item.substr(b, e - b + 1);
        if (item.empty()) continue;
        if (item.back() == ':') {
            out += item + "\n";
        } else {
            size_t sp = item.find(' ');
            std::string name = item.substr(0, sp);
            std::string operand = sp == std::string::npos ? "0" : item.substr(sp + 1);
            name.resize(name.size() < 7 ? 7 : name.size(), ' ');
            out += "  " + name + " " + operand + "\n";
        }
        item.clear();
    }
    return out;
}

// Test names of a table of cases: each case's name with every character
// that is not a letter or digit turned into '_'.
template <typename Param> std::string case_name(const testing::TestParamInfo<Param> &info) {
    std::string name = info.param.name;
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

}  // namespace gt
