// Every error and warning of the parser with the token it points at. Each
// case is a small source in which '@' marks that token.
#include "parse_util.h"

namespace {

// Feeds small sources to the parser and checks the text and position of its first diagnostic.
// mark() turns a source with '@' into the source to parse and the marked position, and header()
// builds the expected diagnostic line from that position, a severity and a message. Errors end the
// process, so expect_errors runs the parser in a death test; warnings let parsing go on, so those
// tests capture stderr in the same process and compare its first line. A new error case normally
// needs only a table row with one marker.
struct ErrorCase {
    const char *src;
    const char *msg;
    // Word size in bytes. It matters only where a pointer and an int may differ in size, so a row
    // gives it just for that.
    int w = 4;
};

// The parser exits at an error, so a source can show only one, and a row with two mistakes tests
// which is found first.
void expect_errors(const ErrorCase *cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        Marked m = mark(cases[i].src);
        int w = cases[i].w;
        // The statement runs in a child process that must exit with status 1. The leading ^ ties
        // the match to the start of stderr, so a warning printed ahead of the error fails the
        // case. The message is quoted because texts such as "(pointer + pointer)" or "'...'" hold
        // regex operators.
        EXPECT_EXIT(parse_src(m.src, w), testing::ExitedWithCode(1),
                    "^" + regex_quote(header(m, "error", cases[i].msg)))
            << cases[i].src;
    }
}

// Deduces the row count from the array, so a table can grow without a count to keep in step.
// Passing N on selects the plain overload above.
template <size_t N> void expect_errors(const ErrorCase (&cases)[N]) { expect_errors(cases, N); }

TEST(ParseErrors, Types) {
    // The size rows sit around the largest int, 2147483647. A struct B is 2 bytes, and 2 *
    // 1073741824 = 2147483648 is one too many. The first 500000000 ints take 2000000000 bytes and
    // fit, so the marker is on the second member. In the union the char array alone just fits, but
    // rounding its size up to the int's alignment does not.
    const ErrorCase cases[] = {
        {"void f() { int a[2]; int b[2]; @a = b; }", "cannot assign to an array"},
        {"void f() { int i; @*i; }", "invalid pointer dereference"},
        {"void f() { void *p; @*p; }", "dereferencing a void pointer"},
        {"struct S { int a; }; void f() { struct S s; s@->a; }", "invalid pointer dereference"},
        {"int a@[1000000000];", "array too large"},
        {"int a[2]@[1073741824];", "array too large"},
        {"struct B { char c[2]; } a@[1073741824];", "array too large"},
        {"int (a@[1000000000]);", "array too large"},
        {"struct { int a[500000000]; int @b[500000000]; } s;", "struct too large"},
        {"union { char a[2147483647]; int @b; } u;", "struct too large"},
    };
    expect_errors(cases);
}

// A statement's operands are checked once it is read whole, innermost
// first: a syntax error later in the statement wins, and of two type
// errors the one in the operand comes first.
TEST(ParseErrors, TypeErrorsWaitForTheWholeStatement) {
    // In the first two rows the bad dereference or assignment is already read when the missing
    // semicolon is met, yet the syntax error is reported. In the third the right operand is
    // checked before the assignment that contains it. In the last, the comma's leftmost operand is
    // checked first, ahead of both bad dereferences.
    const ErrorCase cases[] = {
        {"void f() { void *p; *p = 1 @}", "expected ';'"},
        {"void f() { int a[2]; int b[2]; a = b, 1 @}", "expected ';'"},
        {"void f() { int a[2]; int i; a = @*i; }", "invalid pointer dereference"},
        {"void f() { int a[2]; int i; void *p; @a = 1, *p, *i; }", "cannot assign to an array"},
    };
    expect_errors(cases);
}

TEST(ParseErrors, Declarations) {
    // The marker shows when a mistake can be known. An unnamed parameter is fine in a prototype,
    // so it is refused only at the '{' that makes the declaration a definition. An omitted name is
    // reported at the token found in its place, and a bad type combination at the second type word
    // or at the name after it. A marker at the end of the source stands for the end of input, as
    // in the unfinished enum.
    const ErrorCase cases[] = {
        {"int @int x;", "invalid type"},
        {"struct S @int x;", "invalid type"},
        {"long long @long x;", "invalid type"},
        {"char @char c;", "invalid type"},
        {"void @int v;", "invalid type"},
        {"typedef int T; T @long x;", "invalid type"},
        {"enum @E x;", "unknown enum type"},
        {"enum { A @B };", "expected ','"},
        {"enum { A, @", "expected an identifier"},
        {"struct S; struct T { struct S @s; };", "member has an incomplete type"},
        {"void f(int a, ...@, int b);", "'...' must be last"},
        {"struct S { int a; }; void g(struct S @s);", "passing structs by value is not supported (pass a pointer)"},
        {"struct S { int a; }; void g(struct S@);", "passing structs by value is not supported (pass a pointer)"},
        {"int a[-1@];", "negative array size"},
        {"int @a[];", "array size is missing"},
        {"void f() { void v@; }", "variable declared void"},
        {"void f() { int *@; }", "variable name omitted"},
        {"int *@;", "variable name omitted"},
        {"int x, (*)@;", "variable name omitted"},
        {"void f() { int @g(int); }", "local function declarations are not supported"},
        {"void f() { int @a[]; }", "array size is missing"},
        {"struct S; void f() { struct S @s; }", "variable has an incomplete struct type"},
        {"typedef int *@;", "typedef name omitted"},
        {"void f() { typedef int *@; }", "typedef name omitted"},
        {"int ()(int)@;", "function name omitted"},
        {"int f() { return 0; } int @f() { return 1; }", "redefinition of 'f'"},
        {"int f(int) @{ return 0; }", "parameter name omitted"},
        {"void f() { for (@static int i = 0;;) ; }", "storage class specifier is not allowed here"},
        {"void f() { (@extern int) 1; }", "storage class specifier is not allowed here"},
        {"int n = sizeof(@typedef int);", "storage class specifier is not allowed here"},
        {"struct S { @static int a; };", "storage class specifier is not allowed here"},
        {"void f(@static int a);", "storage class specifier is not allowed here"},
        {"int f(int a @int b);", "expected ','"},
        {"struct S { int a @}", "expected ','"},
    };
    expect_errors(cases);
}

TEST(ParseErrors, Expressions) {
    // For a binary operator the marker is on the operator, for a call or a unary form on its first
    // token, and for a wrong argument on that argument. Member names are compared whole: with
    // members ab and a, the name abc matches neither. A keyword or a string after the dot is
    // quoted as an unknown member, while the end of input there is a missing identifier. A typedef
    // name that begins a statement starts a declaration, so T + T lacks a variable name, but after
    // 1 + it is looked up as a variable. __syscall(1, 2, 3, 4, 5, 6) is a number and five
    // arguments, one over the limit.
    const ErrorCase cases[] = {
        {"void f() { int *p; int *q; p @+ q; }", "invalid operands (pointer + pointer)"},
        // the first operator whose operands are read is checked first
        {"void f() { int *p; p @+ p * 2 - (p + p); }", "invalid operands (pointer + pointer)"},
        {"void f() { int *p; p - 1 + (p @+ p) - (p + p); }", "invalid operands (pointer + pointer)"},
        {"void f() { int *p; 1 @- p + (p + p); }", "invalid operands"},
        {"void f() { int *p; 1 @- p; }", "invalid operands"},
        {"struct S { int a; } s; void f() { s @+ 1; }", "invalid operands"},
        {"void f() { int *p; p @*= 2; }", "invalid pointer arithmetic"},
        {"void f() { int a[2]; a @+= 1; }", "invalid compound assignment"},
        {"struct S { int a; } s; void f() { s @-= 1; }", "invalid compound assignment"},
        {"void f() { (int)@{1}; }", "compound literals are not supported"},
        {"void f() { @({ 1; }); }", "statement expressions are not supported"},
        {"struct S; int n = @sizeof(struct S);", "sizeof an incomplete type"},
        {"int n = @sizeof(int[]);", "sizeof an incomplete type"},
        {"void f() { @__syscall(); }", "__syscall takes a number and up to 4 arguments"},
        {"void f() { @__syscall(1, 2, 3, 4, 5, 6); }", "__syscall takes a number and up to 4 arguments"},
        {"void f(int n, ...) { va_list ap; va_start(ap, @1); }", "expected the last named parameter"},
        {"void f(int n, ...) { va_list ap; int m; va_start(ap, @m); }", "va_start needs the last named parameter"},
        {"void f(int n) { va_list ap; @va_start(ap, n); }", "va_start used in a function without '...'"},
        {"struct S { int a; }; void f(int n, ...) { va_list ap; @va_arg(ap, struct S); }", "va_arg type must be a scalar"},
        {"void f() { @g(1); }", "undeclared function 'g' (declare it or #include <omu.h>)"},
        {"void f() { @x; }", "undeclared variable 'x'"},
        {"typedef int T; void f() { 1 + @T; }", "undeclared variable 'T'"},
        {"typedef int T; void f() { T @+ T; }", "variable name omitted"},
        {"void f() { int x; if (x) @int y = 1; }", "expected an expression"},
        {"void f() { 1 + @; }", "expected an expression"},
        {"void f() { int x; @x(1); }", "called object is not a function"},
        {"struct S { int a; } s; void g(); void f() { g(@s); }", "passing structs by value is not supported (pass a pointer)"},
        {"int g(int); void f() { g(1, @2); }", "too many arguments"},
        {"int g(int, int); void f() { g(1@); }", "too few arguments"},
        {"void f() { int x; x.@a; }", "not a struct or union"},
        {"struct S; void f(struct S *p) { p->@a; }", "incomplete struct type"},
        {"struct S { int a; } s; void f() { s.@b; }", "no member named 'b'"},
        {"struct S { int ab; int a; } s; void f() { s.@abc; }", "no member named 'abc'"},
        {"struct S { int a; } s; void f() { s.@int; }", "no member named 'int'"},
        {"struct S { int a; } s; void f() { s.@\"a\"; }", "no member named '\"a\"'"},
        {"struct S { int a; } s; void f() { s.@", "expected an identifier"},
        {"void f() { int x; (x@; }", "expected ')'"},
        {"void f() { int a[2]; a[1@; }", "expected ']'"},
        {"void f() { int x; x ? 1 @; }", "expected ':'"},
    };
    expect_errors(cases);
}

TEST(ParseErrors, Statements) {
    // Several rows stop right after a keyword or label name, so the parser must report what it
    // still needs at a closing brace or at the end of input. The inner block of { {} is closed and
    // the function body is not, hence the missing brace. The for row uses i after its loop, which
    // shows that the loop's variable goes out of scope with it.
    const ErrorCase cases[] = {
        {"void f() { return @1; }", "void function returns a value"},
        {"struct S { int a; } s; struct S f() { return @s; }", "returning structs by value is not supported"},
        {"void f() { @case 1: ; }", "'case' outside of a switch"},
        {"void f() { @default: ; }", "'default' outside of a switch"},
        {"void f() { int v; int x; switch (v) { case @x: ; } }", "not a compile-time constant"},
        {"void f() { int v; switch (v) { case 1 @; } }", "expected ':'"},
        {"void f() { {} @", "missing '}'"},
        {"void f() { goto @", "expected an identifier"},
        {"void f() { goto a @}", "expected ';'"},
        {"void f() { break @}", "expected ';'"},
        {"void f() { do ; @for", "expected 'while'"},
        {"void f() { for (int i = 0; i < 1; i++) ; @i; }", "undeclared variable 'i'"},
        {"void f() { int x; x = 1 @}", "expected ';'"},
    };
    expect_errors(cases);
}

TEST(ParseErrors, InitializersAndConstants) {
    // A constant initializer may be a number, or the address of a global plus an offset; doubling
    // an address is neither, so 2 * (long)&x is refused. An address also needs a variable as wide
    // as a pointer: the int row runs with 8-byte words, where an int has only 4 bytes, and a char
    // is too narrow even with 4. The divisor 2 - 2 is folded before the zero check. A static local
    // follows the same rules, so it cannot take the address of a local, whose place is not fixed.
    const ErrorCase cases[] = {
        {"int a[2][2] = {@1, 2, 3, 4};", "expected '{' for an array initializer"},
        {"int a[2] = @1;", "expected '{' for an array initializer"},
        {"struct S { int a; } s = @1;", "expected '{' for a struct initializer"},
        {"struct S { int a; } s; struct S t = @s;", "a global struct must be initialized with { ... }"},
        {"int x; int y = @x;", "invalid initializer (use &x)"},
        {"int v = 1 @/ 0;", "division by zero"},
        {"int v = 1 @% (2 - 2);", "division by zero"},
        {"int f(); int z = @f();", "not a compile-time constant"},
        {"int x; int z = @x + 1;", "invalid initializer (use &x)"},
        {"int x; long z = 2 * (long)@&x;", "not a compile-time constant"},
        {"int x; int i = @(int)&x;", "an address must be stored in a pointer-sized variable", 8},
        {"int x; char c = @&x;", "an address must be stored in a pointer-sized variable"},
        {"void f() { int local; static int *p = &@local; }", "not a compile-time constant"},
        {"void f() { int arr[3]; static int *p = @arr; }", "not a compile-time constant"},
        {"struct P { int a; } ps; int *p = ps.@a;", "invalid initializer"},
        {"int g(); int *p = &@g();", "invalid initializer (not a compile-time constant)"},
        {"int n = 2; int a[@n];", "not a compile-time constant"},
        {"enum { A = sizeof(int) + @f() };", "undeclared function 'f' (declare it or #include <omu.h>)"},
        {"int a[] = {1, 2@", "expected ','"},
        {"char s[] = \"a\" @1;", "expected ','"},
    };
    expect_errors(cases);
}

TEST(ParseErrors, Warnings) {
    // Same marker scheme as ErrorCase, but the word size is left at the default. The excess
    // element is reported at the closing brace, both for a global and for a local array.
    struct {
        const char *src;
        const char *msg;
    } cases[] = {
        {"int f() { @return; }", "return without a value in a function returning a value"},
        {"int a[1] = {1, 2@};", "excess elements in initializer"},
        {"void f() { int a[1] = {1, 2@}; }", "excess elements in initializer"},
    };
    for (auto &c : cases) {
        Marked m = mark(c.src);
        // Parsing has to carry on after a warning, so the call is made directly and returns what
        // was printed.
        std::string err = parse_stderr(m.src);
        // Compares the first line with its newline; the source excerpt that may follow is not
        // checked. If nothing was printed, find gives npos, npos + 1 wraps to 0, and the empty
        // string fails the comparison.
        EXPECT_EQ(err.substr(0, err.find('\n') + 1), header(m, "warning", c.msg)) << c.src;
    }
    // a void function may return without a value
    EXPECT_EQ(parse_stderr("void f() { return; }"), "");
}

// A value stored as another kind of value: a pointer as an integer, an
// integer as a pointer, a struct as either.
TEST(ParseErrors, ConversionWarnings) {
    // An assignment is reported at its '=', while an initializer, an argument or a return value is
    // reported at the value. The types named are those after conversion: the array int a[2]
    // appears as 'int *' and the function f as 'int (*)()'. A call through (*fp) names the pointer
    // variable. In f(1, 0) the second argument is a null pointer constant and stays quiet, so the
    // marker belongs to the next call, where a pointer is passed for an int.
    struct {
        const char *src;
        const char *msg;
    } cases[] = {
        {"void f() { int *p; int x; p @= x; }", "assignment to 'int *' from 'int' makes pointer from integer without a cast"},
        {"void f() { char *s; long x; x @= s; }", "assignment to 'long' from 'char *' makes integer from pointer without a cast"},
        {"void f() { int a[2]; int x = @a; }", "initialization of 'int' from 'int *' makes integer from pointer without a cast"},
        {"int *g = @5;", "initialization of 'int *' from 'int' makes pointer from integer without a cast"},
        {"void f() { char c; char **pp = @c; }", "initialization of 'char **' from 'char' makes pointer from integer without a cast"},
        {"int f(int *p); void g() { f(@3); }", "passing argument 1 of 'f' makes pointer from integer without a cast"},
        {"int f(int a, char *p); void g() { int *q; f(1, 0); f(@q, 0); }",
         "passing argument 1 of 'f' makes integer from pointer without a cast"},
        {"void g(int (*fp)(int *)) { (*fp)(@7); }", "passing argument 1 of 'fp' makes pointer from integer without a cast"},
        {"int *f() { return @1; }", "returning 'int' from a function with return type 'int *' makes pointer from integer without a cast"},
        {"int f(void) { return @f; }",
         "returning 'int (*)()' from a function with return type 'int' makes integer from pointer without a cast"},
        {"struct S { int a; }; void f() { struct S s; int x; x @= s; }",
         "incompatible types when assigning to type 'int' from type 'struct S'"},
        {"union U { int a; }; void f() { union U u; int *p = @u; }",
         "incompatible types when initializing type 'int *' using type 'union U'"},
        {"struct S { int a; }; void f() { struct S s; s @= 1; }",
         "incompatible types when assigning to type 'struct S' from type 'int'"},
    };
    for (auto &c : cases) {
        Marked m = mark(c.src);
        std::string err = parse_stderr(m.src);
        // Only the first warning is compared, so a row should not hold an earlier conversion that
        // warns too.
        EXPECT_EQ(err.substr(0, err.find('\n') + 1), header(m, "warning", c.msg)) << c.src;
    }
    // What is meant: the null pointer constant, casts, pointers between
    // pointer types, one struct into another, a system call's word.
    for (const char *quiet : {
             "void f() { int *p = 0; p = 0; char c = 0; int x = (int)p; p = (int *)x; }",
             "void f() { char *s; void *v = s; int *p = v; }",
             "struct A { int a; }; struct B { int b; }; void f() { struct A a; struct B b; a = b; }",
             "void f() { char *heap = __syscall(6, 16); }",
             "int f(char *s); int g() { return f(\"x\") + f(0); }",
         })
        EXPECT_EQ(parse_stderr(quiet), "") << quiet;
}

}  // namespace
