// The preprocessor and its #if evaluator: sources to output spellings for
// the rules that matter, every directive error at its token, #include with
// real files (directories, path checks, sandbox), and the run-wide counter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "lex_spell.h"
#include "vozaz.h"

// Preprocesses a text as the first file of a fresh run.
static Token *run(const std::string &src) {
    // Macros, open conditional groups and the include count outlive a preprocess call, and the
    // sandbox flag is global, so without these two lines a case would depend on the ones before
    // it.
    pp_reset();
    opt_sandbox = false;
    return preprocess(tokenize_string("t.c", src.c_str()));
}

// Expected strings in the tables are therefore token spellings with one space between them,
// whatever the spacing of the source.
static std::string pp(const std::string &src) { return spell(run(src)); }

// A space or comment between the name and "(" makes the parenthesis part of the body, which is why
// F (x) is accepted here and F(x) is an error in the Errors table. The cycle rule, traced: A
// becomes B B, each B becomes A, and A is already being replaced, so the result is A A.
TEST(Preprocess, Table) {
    struct {
        const char *src;
        const char *out;
    } cases[] = {
        {"#define N 10\nint a[N];", "int a [ 10 ] ;"},
        {"#define A B\n#define B 1\nA", "1"},  // names in a body are looked up at use
        {"#define X X + 1\nX", "X + 1"},
        {"#define E\na E b", "a b"},
        {"#define F (x) x\nF", "( x ) x"},
        {"#define F/**/(x) x\nF", "( x ) x"},
        {"#define X 1 // one\nX", "1"},
        {"#define X 1 \\\n  + 2\nX", "1 + 2"},
        {"# define X 3\nX", "3"},
        {"a # b", "a # b"},
        {"#define H #\nH define", "# define"},  // never a directive
        {"#define X 1\n#define X 2\nX", "2"},
        {"#define X 1\n#define X 2\n#undef X\n#ifdef X\nyes\n#else\nno\n#endif X", "no"},
        {"#define A 1\n#undef A\n#define A 2\nA", "2"},
        {"#undef NOPE\nx", "x"},
        {"#define return 5\nreturn", "5"},
        {"#define EMPTY\n#ifdef EMPTY\nyes\n#endif", "yes"},
        // Cycles stop at a name already being replaced.
        {"#define A B\n#define B A\nA B", "A B"},
        {"#define A B\n#define B C\n#define C A + 1\nA", "A + 1"},
        {"#define A x A y\nA", "x A y"},
        {"#define A B B\n#define B A\nA", "A A"},
        // Conditional groups.
        {"#if 0\na\n#else\nb\n#else\nc\n#endif", "b"},
        {"#if 0\na\n#else\nb\n#elif 1\nc\n#endif", "b"},
        {"#if 1\na\n#elif 1/0 garbage (\nb\n#endif", "a"},
        {"#if 0\na\n#elif 0\nb\n#elif 2\nc\n#elif 1\nd\n#else\ne\n#endif", "c"},
        {"#if 1\n#if 0\na\n#elif 1\nb\n#else\nc\n#endif\n#endif", "b"},
        {"#if 0\n#if 1\na\n#else\nb\n#endif\n#elif 1\nc\n#endif", "c"},
        {"#if 0\n#ifdef\n#ifndef\n#elif (\n#else\nx\n#endif\n#endif\n#endif\ny", "y"},
        {"#if 0\n#foo\n#include <nothing.h>\n#define Q 1\n#error no\n#undef\n#endif\nQ", "Q"},
        {"#ifndef G\n#define G\nx\n#endif\n#ifndef G\ny\n#endif", "x"},
        {"#ifdef int\nx\n#endif", ""},
        {"#if 1 // comment\nx\n#endif", "x"},
        {"#define T 1\n#if T\nx\n#endif", "x"},
        // Ignored lines.
        {"#pragma once\n#line 7 \"x.c\"\n#\nx\n#\n", "x"},
        // The end of the text right after a directive, and inside a group
        // left open, whose tokens are passed up to it.
        {"x\n#", "x"},
        {"a\n#if 0\nb c\n", "a"},
        // Keyword marking comes last, so keywords work as macro names.
        {"#define int long\nint x;", "long x ;"},
    };
    // Once a group has been taken, later conditions are not evaluated, so "1/0 garbage (" passes
    // unnoticed, and a second #else is skipped like any other group. Inside a skipped group only
    // the nesting of conditionals counts: in the row with bare #ifdef and #ifndef the two open two
    // levels, the malformed #elif belongs to the inner one, and three #endif lines are needed
    // before y appears.
    for (auto &c : cases) EXPECT_EQ(pp(c.src), c.out) << "source:\n" << c.src;
}

TEST(Preprocess, KindsLinesAndFlags) {
    Token *t = run("#define N 10 20\n#define int char x\nN y\nz N\nint if while\n#if 1\n#define if\n#endif\n");
    struct {
        const char *spelling;
        TokenKind kind;
        int line;
        bool first_on_line, no_expand;
    } want[] = {
        {"10", TOK_NUMBER, 3, true, true},       {"20", TOK_NUMBER, 3, false, true},
        {"y", TOK_IDENTIFIER, 3, false, false},  {"z", TOK_IDENTIFIER, 4, true, false},
        {"10", TOK_NUMBER, 4, false, true},      {"20", TOK_NUMBER, 4, false, true},
        {"char", TOK_KEYWORD, 5, true, true},    {"x", TOK_IDENTIFIER, 5, false, true},
        {"if", TOK_KEYWORD, 5, false, false},    {"while", TOK_KEYWORD, 5, false, false},
    };
    for (auto &w : want) {
        // Stops the test if the output is too short, so the loop does not walk past the end token.
        ASSERT_NE(t->kind, TOK_END) << w.spelling;
        EXPECT_TRUE(equal(t, w.spelling)) << w.spelling;
        EXPECT_EQ(t->kind, w.kind) << w.spelling;
        EXPECT_EQ(t->line, w.line) << w.spelling;
        EXPECT_EQ(t->first_on_line, w.first_on_line) << w.spelling;
        EXPECT_EQ(t->no_expand, w.no_expand) << w.spelling;
        t = t->next;
    }
    EXPECT_EQ(t->kind, TOK_END);
    // Macros stay defined after preprocess returns, and the lookup goes by name, so a token from
    // an unrelated text finds them, even one spelled like a keyword.
    EXPECT_NE(find_macro(tokenize_string("u.c", "if")), nullptr);  // defined after its use
}

// A body of one token that names no macro is copied without a replacement
// run of its own; the copy is marked like any other.
TEST(Preprocess, OneTokenBodies) {
    Token *t = run("#define ONE 1\n#define P +\n#define S \"s\"\nONE P\n  S ONE\n");
    struct {
        const char *spelling;
        TokenKind kind;
        int line;
        bool first_on_line;
        int defined_on;  // the line of the definition, which the copy's text lies in
    } want[] = {
        {"1", TOK_NUMBER, 4, true, 1},    {"+", TOK_PUNCTUATOR, 4, false, 2},
        {"\"s\"", TOK_STRING, 5, true, 3}, {"1", TOK_NUMBER, 5, false, 1},
    };
    // A copy's text still points into the source buffer where the body was written, so one
    // contents pointer serves for the whole list.
    const char *text = token_source(t)->contents;
    for (auto &w : want) {
        ASSERT_NE(t->kind, TOK_END) << w.spelling;
        // Token text is a slice of the source with no terminator of its own, hence the explicit
        // length.
        EXPECT_EQ(std::string(t->text, size_t(t->length)), w.spelling);
        EXPECT_EQ(t->kind, w.kind) << w.spelling;
        EXPECT_EQ(t->line, w.line) << w.spelling;
        EXPECT_EQ(t->first_on_line, w.first_on_line) << w.spelling;
        EXPECT_TRUE(t->no_expand) << w.spelling;
        // Newlines before the token's text, plus one, give the line of its definition: the string
        // of S has two before it, so 3, although t->line says 5. Both pointers must lie in the
        // same buffer for the count to make sense.
        EXPECT_EQ(std::count(text, static_cast<const char *>(t->text), '\n') + 1, w.defined_on) << w.spelling;
        t = t->next;
    }
    EXPECT_EQ(t->kind, TOK_END);
}

TEST(Preprocess, FindMacroAndCopyLine) {
    // Run only for the macros it leaves behind; the returned tokens are not needed.
    run("#define A 1\n#define B 2\n#undef B\n");
    Token *t = tokenize_string("u.c", "A B C \"A\" x y\nz");
    EXPECT_NE(find_macro(t), nullptr);
    // B was defined and then undefined, and must look the same as C, which was never defined.
    EXPECT_EQ(find_macro(t->next), nullptr);
    EXPECT_EQ(find_macro(t->next->next), nullptr);
    EXPECT_EQ(find_macro(t->next->next->next), nullptr);  // a string literal

    Token *rest;
    // The fourth next is x. Copying goes on until a token that starts a line, and rest is set to
    // that token, here z.
    Token *copy = copy_line(&rest, t->next->next->next->next);
    EXPECT_EQ(spell(copy), "x y");
    // The copy consists of new tokens; the originals are not relinked.
    EXPECT_NE(copy, t->next->next->next->next);
    EXPECT_TRUE(equal(rest, "z"));
    Token *end = copy->next->next;
    EXPECT_EQ(end->kind, TOK_END);
    // The end token that closes the copy sits where the next line begins, with length 0. An error
    // about something missing from the line can then be shown at a real position, as with
    // "#if\nx", reported at 2:1.
    EXPECT_EQ(end->text, rest->text);
    EXPECT_EQ(end->line, 2);
    EXPECT_TRUE(end->first_on_line);
    EXPECT_EQ(end->length, 0);
    // A start token that itself begins a line gives an empty copy, which is the case of a
    // directive with nothing after its name.
    EXPECT_EQ(copy_line(&rest, rest)->kind, TOK_END);
}

// A reset forgets the macros of every name, however often each was defined
// or undefined; the names themselves stay what they were.
TEST(Preprocess, ResetForgetsEveryMacro) {
    // Covers the states a name can be in: defined twice, a keyword as a name, defined and
    // undefined, and defined with an empty body. If one survived the reset, the next line would
    // show it, for example A as 3 or C missing.
    run("#define A 1\n#define int 2\n#define A 3\n#define B A\n#undef B\n#define C\n");
    EXPECT_EQ(pp("A int B C"), "A int B C");
    // On the first line A is not yet a macro, so it comes out as an identifier; on the last it is
    // replaced by int, which must be marked as a keyword like the int in the source.
    Token *t = run("int A;\n#define A int\nA");
    EXPECT_EQ(t->kind, TOK_KEYWORD);
    EXPECT_EQ(t->next->kind, TOK_IDENTIFIER);
    EXPECT_EQ(t->next->next->next->kind, TOK_KEYWORD);  // the body's int
    // Both int tokens share one ident, whether they come straight from the text or out of a macro
    // body.
    EXPECT_EQ(t->next->next->next->ident, t->ident);
    pp_reset();
    EXPECT_EQ(find_macro(tokenize_string("u.c", "A")), nullptr);
}

// A token out of a replacement is shown at the macro's use, with a note at
// the definition; a nested use is shown at the outer macro's name.
TEST(Preprocess, DiagnosticAtReplacedTokenPointsAtTheUseWithANote) {
    Token *t = run("#define N (1 +\n\nint a = N;");
    while (!equal(t, "+")) t = t->next;
    // The expected text is a regular expression, so parentheses, plus signs and carets in the
    // quoted source are escaped. Column 9 is the N in "int a = N;", and 1:14 is the plus sign in
    // the definition.
    EXPECT_EXIT(error_tok(t, "here"), testing::ExitedWithCode(1),
                "^t.c:3:9: error: here\n  int a = N;\n          \\^\n"
                "t.c:1:14: note: expanded from macro 'N'\n  #define N \\(1 \\+\n               \\^\n$");
    // Two levels deep, the error points at OUT, the name written in the source, while the note
    // names IN, whose body holds the plus sign. OUT's own definition is not where the note goes.
    t = run("#define IN 7 +\n#define OUT (IN)\nint b = 2 * OUT;");
    while (!equal(t, "+")) t = t->next;
    EXPECT_EXIT(error_tok(t, "here"), testing::ExitedWithCode(1),
                "^t.c:3:13: error: here\n  int b = 2 \\* OUT;\n              \\^\n"
                "t.c:1:14: note: expanded from macro 'IN'\n");
}

// Each name stands for the one before it, so A199999 takes 199,999 steps to reach A0 and then 7. A
// replacement that called itself for each step would need as many nested calls.
TEST(Preprocess, LongMacroChainsDoNotUseTheStack) {
    std::string src = "#define A0 7\n";
    for (int i = 1; i < 200000; i++)
        src += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + "\n";
    src += "A199999\n";
    EXPECT_EQ(pp(src), "7");
}

TEST(Preprocess, Errors) {
    struct {
        const char *src;
        const char *diag;
    } cases[] = {
        {"#foo bar", "t.c:1:2: error: unknown preprocessor directive\n  #foo bar\n   \\^\n$"},
        {"#\"if\"", "t.c:1:2: error: unknown preprocessor directive"},
        {"  #  error stop \"here\"", "t.c:1:6: error: #error\n    #  error stop \"here\"\n       \\^\n$"},
        {"#define 3 x", "t.c:1:9: error: macro name must be an identifier\n  #define 3 x\n          \\^\n$"},
        {"#define \"s\"", "t.c:1:9: error: macro name must be an identifier"},
        {"#define F(x) x", "t.c:1:9: error: function-like macros are not supported in OMU C \\(use a function\\)"},
        {"#define F() 1", "t.c:1:9: error: function-like macros"},
        // A directive line that ends after its name.
        {"#define\nX", "t.c:1:2: error: macro name missing\n  #define\n   \\^\n$"},
        {"#undef\n", "t.c:1:2: error: macro name missing"},
        {"#ifdef", "t.c:1:2: error: macro name missing"},
        {"x\n#ifndef // none\n#endif", "t.c:2:2: error: macro name missing"},
        {"#elif 1", "t.c:1:2: error: #elif without #if\n  #elif 1\n   \\^\n$"},
        {"#else", "t.c:1:2: error: #else without #if"},
        {"#if 1\n#endif\n#endif", "t.c:3:2: error: #endif without #if"},
        {"#include foo.h", "t.c:1:10: error: expected a file name after #include\n  #include foo.h\n           \\^\n$"},
        {"#include\n\"stdio.h\"", "t.c:1:2: error: expected a file name after #include"},
        {"#include <stdio.h\n>", "t.c:1:10: error: expected '>'\n  #include <stdio.h\n           \\^\n$"},
        {"#include <stdio.h>>", "t.c:1:10: error: expected '>'"},
        {"#include <foo.h>",
         "t.c:1:10: error: unknown header <foo.h> \\(built-in headers: omu.h stdio.h stdlib.h "
         "string.h ctype.h stdarg.h\\)\n  #include <foo.h>\n           \\^\n$"},
        {"#include < stdio.h >", "t.c:1:10: error: unknown header <stdio.h > "},
        {"#include <>", "t.c:1:10: error: unknown header <> "},
        {"#include <omu.h/>", "t.c:1:10: error: unknown header <omu.h/> "},
        {"#include \"../x.h\"", "t.c:1:10: error: #include path must be a plain file name next to the source\n"},
        {"#include \"/etc/passwd\"", "t.c:1:10: error: #include path must be a plain file name"},
        {"#include \"C:x.h\"", "t.c:1:10: error: #include path must be a plain file name"},
        {"#include \"\\\\x.h\"", "t.c:1:10: error: #include path must be a plain file name"},
        {"#include \"sub/../../x.h\"", "t.c:1:10: error: #include path must be a plain file name"},
        {"#include \"no_such_file_here.h\"", "t.c:1:10: error: cannot open include file 'no_such_file_here.h'"},
        // #if expressions.
        {"#if\nx", "t.c:2:1: error: invalid #if expression\n  x\n  \\^\n$"},
        // At the end of the input: shown where the last line ends.
        {"#if", "t.c:1:4: error: invalid #if expression\n  #if\n     \\^\n$"},
        {"#if 1 2\n", "t.c:1:7: error: extra tokens in #if\n  #if 1 2\n        \\^\n$"},
        {"#if 7 % 2\n", "t.c:1:7: error: extra tokens in #if"},
        {"#if 1 ? 2 : 3\n", "t.c:1:7: error: extra tokens in #if"},
        {"#if 1 << 2\n", "t.c:1:7: error: extra tokens in #if"},
        {"#if 1 --1\n", "t.c:1:7: error: extra tokens in #if"},
        {"#if (1\n", "t.c:1:7: error: expected '\\)'"},
        {"#if \"a\"\n", "t.c:1:5: error: invalid #if expression\n  #if \"a\"\n      \\^\n$"},
        {"#if 1 +\n", "t.c:1:8: error: invalid #if expression"},
        {"#if 1 || (\n", "t.c:1:11: error: invalid #if expression"},  // both sides are read
        {"#if defined\n", "t.c:1:12: error: invalid #if expression"},
        {"#if defined (\n", "t.c:1:14: error: invalid #if expression"},
        {"#if defined(X\n", "t.c:1:14: error: expected '\\)'"},
        {"#if defined(X Y)\n", "t.c:1:15: error: expected '\\)'"},
        {"#if 0\n#else\n#elif\n#endif\n#elif 1", "t.c:5:2: error: #elif without #if"},
    };
    for (auto &c : cases)
        EXPECT_EXIT(run(c.src), testing::ExitedWithCode(1), std::string("^") + c.diag) << "source:\n" << c.src;
}

TEST(Preprocess, IfNestingIsBounded) {
    std::string deep = "#if " + std::string(5000, '(') + "1" + std::string(5000, ')') + "\n#endif\n";
    // "#if " fills four columns, so parenthesis number k stands in column 4 + k, and column 1005
    // is the 1001st.
    EXPECT_EXIT(run(deep), testing::ExitedWithCode(1), "^t.c:1:1005: error: #if expression nested too deeply\n");
    // A run of "!" is held to the same kind of bound as parentheses, though it has nothing to
    // close.
    std::string nots = "#if " + std::string(5000, '!') + "1\n#endif\n";
    EXPECT_EXIT(run(nots), testing::ExitedWithCode(1), "error: #if expression nested too deeply\n");
    // 900 levels stay within the bound, so real nesting is not refused.
    std::string fine = "#if " + std::string(900, '(') + "1" + std::string(900, ')') + "\nok\n#endif\n";
    EXPECT_EQ(pp(fine), "ok");
    std::string minus;
    // The spaces keep two signs from being read as one "--" token, which #if rejects. The number
    // of signs is even, so they cancel and 1 == 1 holds.
    for (int i = 0; i < 100000; i++) minus += "- ";
    EXPECT_EQ(pp("#if " + minus + "1 == 1\nok\n#endif\n"), "ok");  // a sign run is a loop
}

// Each condition holds (its value is non-zero) or not.
TEST(IfExpression, Table) {
    // A macro in a condition is not replaced by its whole body: these rows show it counting as the
    // number its body starts with, or 0 if the body is empty or starts with something else. So P,
    // defined as 4 + 1, equals 4, and P + 1 is 5, while N as (4) and M as -1 both count as 0.
    const char *defs =
        "#define V 3\n#define N (4)\n#define M -1\n#define P 4 + 1\n#define Z 0\n#define E\n"
        "#define C 'A'\n#define INT int\n";
    struct {
        const char *cond;
        bool holds;
    } cases[] = {
        {"1 + 2 * 3 == 7", true},        {"10 / 3 == 3", true},        {"-7 / 2 == -3", true},
        {"7 / -2 == -3", true},          {"5 / 0 == 0", true},          {"5 / 0", false},
        {"- - 1 == 1", true},            {"-!0 == -1", true},           {"!-1 == 0", true},
        {"!0 + 1 == 2", true},           {"!!7 == 1", true},            {"!(1 - 1)", true},
        {"-(2 + 3) == -5", true},        {"3 - - 2 == 5", true},        {"2 - 3 - 4 == -5", true},
        {"2 < 3 == 1", true},            {"0 == 0 < 0", false},         {"3 > 2 > 1", false},
        {"1 <= 1 && 1 >= 1 && 1 != 2", true},
        {"1 || 0 && 0", true},           {"(1 || 0) && 0", false},      {"0 || 0 || 3", true},
        {"1 && 0 || 1", true},           {"2 && 3 == 1", false},        {"(2 && 3) == 1", true},
        {"V * 2 == 6", true},            {"defined V", true},           {"defined(V)", true},
        {"-defined V == -1", true},      {"defined ( V )", true},       {"defined W", false},
        {"defined E", true},             {"!defined W", true},          {"defined(int)", false},
        {"N", false},                    {"M", false},                  {"P == 4", true},
        {"P + 1 == 5", true},            {"E", false},                  {"C == 65", true},
        {"undefined_name", false},       {"int", false},                {"INT", false},
        {"'A' == 65", true},             {"'\\377' == -1", true},       {"0x10 == 16", true},
        {"1u == 1", true},               {"Z", false},                  {"V", true},
        {"0x7fffffffffffffff + 1 < 0", true},
        {"18446744073709551615 == -1", true},
        {"(-9223372036854775807 - 1) / -1 == -9223372036854775807 - 1", true},
        {"(-9223372036854775807 - 1) * -1 < 0", true},
        {"-(-9223372036854775807 - 1) < 0", true},
    };
    // Comparisons share one level and go left to right, unlike in C: "0 == 0 < 0" is (0 == 0) < 0,
    // that is 1 < 0, false. Division by zero gives 0, so "5 / 0 == 0" holds. Quotients round
    // toward zero, -7 / 2 being -3. Arithmetic is 64-bit and wraps: the largest value plus 1 is
    // negative, and the smallest divided by -1 stays the smallest. Names that are no macro,
    // keywords included, count as 0.
    for (auto &c : cases) {
        // With a word in both branches, a condition that drops both groups shows up as empty
        // output and cannot pass for false.
        std::string src = std::string(defs) + "#if " + c.cond + "\nyes\n#else\nno\n#endif\n";
        EXPECT_EQ(pp(src), c.holds ? "yes" : "no") << "#if " << c.cond;
    }
}

//
// #include with real files
//

namespace {

// Gives each test a fresh temporary directory, which put fills with files and pp_file preprocesses
// from. The preprocessor is reset once, in SetUp, and not by pp_file, so within one test macros,
// open groups and the include count carry over from call to call. Tests that need a new run call
// pp_reset themselves.
class Include : public testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so the template must be a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/lex_incXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        pp_reset();
        opt_sandbox = false;
    }
    void TearDown() override {
        // The flag is global and outlives the fixture, so it is cleared here even though SetUp
        // clears it as well; tests outside this fixture may follow.
        opt_sandbox = false;
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    void put(const std::string &name, const std::string &text) {
        std::string path = dir + "/" + name;
        size_t slash = path.rfind('/');
        // Creates the one directory directly above the file and ignores the result, since for a
        // name like "a.h" that is dir itself and already exists. Names can go one level deep, as
        // in "sub/b.h"; a deeper one would need its parents made first.
        mkdir(path.substr(0, slash).c_str(), 0755);
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(path) << text;
    }
    std::string pp_file(const std::string &name) {
        Token *t = tokenize_file((dir + "/" + name).c_str());
        // A null token list means the file could not be opened; the marker makes that a readable
        // mismatch instead of passing null on.
        if (!t) return "<cannot open>";
        return spell(preprocess(t));
    }
};

// c.h exists both at the top and in sub. The one included from sub/b.h must be sub/c.h, because
// the search starts from the directory of the file holding the #include, not from that of main.c;
// the other would print "wrong".
TEST_F(Include, NextToTheIncludingFile) {
    put("main.c", "#include \"a.h\"\nmain\n");
    put("a.h", "a1\n#include \"sub/b.h\"\na2\n");
    put("sub/b.h", "b1\n#include \"c.h\"\n");
    put("sub/c.h", "#define C c_value\nC\n");
    put("c.h", "wrong\n");
    EXPECT_EQ(pp_file("main.c"), "a1 b1 c_value a2 main");
}

TEST_F(Include, RelativeToTheWorkingDirectory) {
    put("main.c", "#include \"a.h\"\n");
    put("a.h", "from_a\n");
    put("-", "dash\n");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // main.c is then named without a directory, so its includes have no prefix to take over and
    // resolve against the working directory.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string out = spell(preprocess(tokenize_file("main.c")));
    std::string dash = spell(preprocess(tokenize_string("x.c", "#include \"-\"\n")));
    // The working directory belongs to the whole process, so it is restored before the results are
    // compared and before TearDown deletes the directory.
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(out, "from_a");
    EXPECT_EQ(dash, "dash");  // a file named "-", not standard input
}

TEST_F(Include, SharedStateAcrossFiles) {
    // The group opened inside open.h is still open when that file ends, so it hides "inside" here
    // until main.c's own #endif closes it.
    put("main.c", "#include \"open.h\"\ninside\n#endif\nafter\n");
    put("open.h", "#if 0\n");
    put("empty.h", "");
    put("e.c", "x\n#include \"empty.h\"\ny\n");
    // These calls share one run without a reset; the second works only because the first left no
    // group open.
    EXPECT_EQ(pp_file("main.c"), "after");
    EXPECT_EQ(pp_file("e.c"), "x y");
    // A group left open hides the next text of the run.
    EXPECT_EQ(spell(preprocess(tokenize_string("a.c", "#ifdef NOPE\na\n"))), "");
    // b is hidden by the #ifdef left open in a.c. The #endif in this second text closes that
    // group, so only c comes out.
    EXPECT_EQ(spell(preprocess(tokenize_string("b.c", "b\n#endif\nc\n"))), "c");
}

TEST_F(Include, ErrorsInsideIncludedFiles) {
    put("main.c", "#include \"bad.h\"\n");
    put("bad.h", "ok\n#define 1\n");
    // The error names the included file and the line within it, not the #include in main.c. The
    // directory goes into the pattern as it is.
    EXPECT_EXIT(pp_file("main.c"), testing::ExitedWithCode(1),
                "^" + dir + "/bad.h:2:9: error: macro name must be an identifier\n  #define 1\n");
    put("m2.c", "#include \"missing.h\"\n");
    EXPECT_EXIT(pp_file("m2.c"), testing::ExitedWithCode(1),
                "^" + dir + "/m2.c:1:10: error: cannot open include file '" + dir + "/missing.h'\n");
    // A directory can be opened for reading like a file on Linux and fails only when read, so it
    // needs its own case: it must be reported as unopenable and not taken for an empty header.
    mkdir((dir + "/d.h").c_str(), 0755);
    put("m3.c", "#include \"d.h\"\n");
    EXPECT_EXIT(pp_file("m3.c"), testing::ExitedWithCode(1), "error: cannot open include file '" + dir + "/d.h'\n");
}

TEST_F(Include, SandboxOpensNothing) {
    put("main.c", "#include \"util.h\"\n");
    put("util.h", "secret\n");
    put("b.c", "#include \"stdbool.h\"\n#include <stdio.h>\ntrue\n");
    // The sandbox applies to #include, not to the main file. util.h does exist next to main.c, yet
    // the quoted form is reported as an unknown header, as if only the built-in ones existed.
    Token *t = tokenize_file((dir + "/main.c").c_str());  // named on the command line
    opt_sandbox = true;
    EXPECT_EXIT(preprocess(t), testing::ExitedWithCode(1),
                "^" + dir + "/main.c:1:10: error: unknown header <util.h> \\(built-in headers:");
    // The failing run above happened in a child process, so the state here is untouched. The final
    // 1 is true from stdbool.h, which shows that the quoted form found the built-in header, and
    // the text before it is the end of what stdio.h brings in.
    std::string out = pp_file("b.c");  // built-in headers still work, in either form
    EXPECT_TRUE(out.ends_with("tolower ( int c ) ; 1")) << out;
}

TEST_F(Include, CounterCountsEveryIncludeOfTheRun) {
    put("self.h", "x\n#include \"self.h\"\n");
    put("main.c", "#include \"self.h\"\n");
    EXPECT_EXIT(pp_file("main.c"), testing::ExitedWithCode(1),
                "^" + dir + "/self.h:2:10: error: #include nested too deeply\n");

    put("e.h", "");
    std::string flat;
    // The 32 includes follow one another and none is nested, yet one more is refused, so the
    // counter is not lowered when a file ends. Despite its wording, the message is about the total
    // number of includes.
    for (int i = 0; i < 32; i++) flat += "#include \"e.h\"\n";
    put("flat32.c", flat);
    put("flat33.c", flat + "#include \"e.h\"\n");
    // Needed before both flat files: the count from the previous one would otherwise be added, and
    // flat32.c would fail too.
    pp_reset();
    EXPECT_EQ(pp_file("flat32.c"), "");
    pp_reset();
    EXPECT_EXIT(pp_file("flat33.c"), testing::ExitedWithCode(1),
                "^" + dir + "/flat33.c:33:10: error: #include nested too deeply\n");

    // Two <stdio.h> count four: the wrappers and both omu.h lines, though the
    // second omu.h adds nothing. 28 more fit; the 29th is the 33rd.
    pp_reset();
    // Both outputs are collected before comparing, and run resets first, so the single include
    // starts from no macros and a count of 0.
    std::string twice = spell(preprocess(tokenize_string("s.c", "#include <stdio.h>\n#include <stdio.h>\n")));
    std::string once = spell(run("#include <stdio.h>\n"));
    EXPECT_EQ(twice, once);
    // Drops the one <stdio.h> counted by run, so that the sum starts from 0. It then builds up
    // over three separate texts: 4 from s.c, 28 from more.c, and the last one over the limit.
    pp_reset();
    preprocess(tokenize_string("s.c", "#include <stdio.h>\n#include <stdio.h>\n"));
    std::string more;
    for (int i = 0; i < 28; i++) more += "#include \"e.h\"\n";
    put("more.c", more);
    EXPECT_EQ(pp_file("more.c"), "");
    EXPECT_EXIT(preprocess(tokenize_string("last.c", "#include <stdbool.h>\n")), testing::ExitedWithCode(1),
                "^last.c:1:10: error: #include nested too deeply\n");
}

TEST(PreprocessSpeed, TenThousandMacrosAMillionIdentifiers) {
    std::string src;
    for (int i = 0; i < 10000; i++) src += "#define M" + std::to_string(i) + " " + std::to_string(i) + "\n";
    std::string line;
    // The factor 97 spreads the macro names over the table, from M0 to M9603, so that a search
    // cannot profit from hitting only the first or last definitions. The x names match no macro,
    // which would cost a linear scan its full length.
    for (int i = 0; i < 100; i++) line += "M" + std::to_string(i * 97 % 10000) + " x" + std::to_string(i) + " int ";
    // 5000 copies of a line with 100 macro names, 100 plain names and 100 keywords give 1.5
    // million tokens to look up.
    for (int i = 0; i < 5000; i++) src += line + "\n";
    // A scan of every macro per name would take minutes and hit the test's time limit.
    Token *t = run(src);
    // The first token is M0, replaced by 0, so a number here shows that replacement took place.
    EXPECT_EQ(t->kind, TOK_NUMBER);
}

}  // namespace
