// The tokenizer: token kinds, spellings, values, lines and first-on-line
// flags for the cases that matter, reading files, and every tokenizer error
// with its exact diagnostic (file:line:col, the quoted line, the caret).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vozaz.h"

// One token as "K:spelling@line", K one of I P K N S E; a number adds
// "=value", a string "/literal_size", a first-on-line token a trailing "^".
static std::string describe(Token *tok) {
    std::string s;
    for (; tok; tok = tok->next) {
        static const char kinds[] = "IPKNSE";
        if (!s.empty()) s += ' ';
        s += kinds[tok->kind];
        if (tok->kind != TOK_END) s += ':' + std::string(tok->text, size_t(tok->length));
        if (tok->kind == TOK_NUMBER) s += '=' + std::to_string(tok->value);
        if (tok->kind == TOK_STRING) s += '/' + std::to_string(tok->literal->size);
        s += '@' + std::to_string(tok->line);
        if (tok->first_on_line) s += '^';
    }
    return s;
}

static std::string lex(const std::string &src) { return describe(tokenize_string("t.c", src.c_str())); }

TEST(Tokenize, Table) {
    struct {
        const char *src;
        const char *tokens;
    } cases[] = {
        // Lines, first-on-line flags and the end token.
        {"", "E@2^"},
        {"a\n", "I:a@1^ E@3^"},
        {"a", "I:a@1^ E@2^"},
        {"a\r\nb", "I:a@1^ I:b@2^ E@3^"},  // the CR is a space here only for files
        {"x = 1; // c \\\ny", "I:x@1^ P:=@1 N:1=1@1 P:;@1 I:y@2^ E@3^"},
        {"x /* a\n b */ #define", "I:x@1^ P:#@2 I:define@2 E@3^"},
        {"/* a\n b */ #define", "P:#@2^ I:define@2 E@3^"},  // nothing before it
        {"#define X 1 \\\n+ 2", "P:#@1^ I:define@1 I:X@1 N:1=1@1 P:+@2 N:2=2@2 E@3^"},
        {"a /*/ b */ c", "I:a@1^ I:c@1 E@2^"},
        {"a\t\v\fb", "I:a@1^ I:b@1 E@2^"},
        // Numbers.
        {"0x1F 0b101 017 10uL 0", "N:0x1F=31@1^ N:0b101=5@1 N:017=15@1 N:10uL=10@1 N:0=0@1 E@2^"},
        {"0XfF 0B1 00 0uUlL", "N:0XfF=255@1^ N:0B1=1@1 N:00=0@1 N:0uUlL=0@1 E@2^"},
        {"123_x", "N:123=123@1^ I:_x@1 E@2^"},
        {"18446744073709551615", "N:18446744073709551615=-1@1^ E@2^"},
        {"9223372036854775807", "N:9223372036854775807=9223372036854775807@1^ E@2^"},
        // Character literals: a signed byte.
        {"'A' '\\n' '\\0' '\\x41' '\\x141' '\\377' '\\xff'",
         "N:'A'=65@1^ N:'\\n'=10@1 N:'\\0'=0@1 N:'\\x41'=65@1 N:'\\x141'=65@1 N:'\\377'=-1@1 "
         "N:'\\xff'=-1@1 E@2^"},
        {"'\\a''\\b''\\e''\\f''\\r''\\t''\\v''\\q''\\\\''\\''", "N:'\\a'=7@1^ N:'\\b'=8@1 N:'\\e'=27@1 "
         "N:'\\f'=12@1 N:'\\r'=13@1 N:'\\t'=9@1 N:'\\v'=11@1 N:'\\q'=113@1 N:'\\\\'=92@1 N:'\\''=39@1 E@2^"},
        {"'\xff' '\"'", "N:'\xff'=-1@1^ N:'\"'=34@1 E@2^"},
        // A quote at the end of a line closed on the next: a newline
        // character, and the next token moves to line 2 without being first.
        {"x '\n' y", "I:x@1^ N:'\n'=10@1 I:y@2 E@3^"},
        // String literals.
        {"\"a\\tb\"", "S:\"a\\tb\"/4@1^ E@2^"},
        {"\"\"", "S:\"\"/1@1^ E@2^"},
        {"\"\\101\\1234\"", "S:\"\\101\\1234\"/4@1^ E@2^"},
        {"\"a\\\nb\" c", "S:\"a\\\nb\"/4@1^ I:c@2 E@3^"},
        {"\"\xc3\xa9\"", "S:\"\xc3\xa9\"/3@1^ E@2^"},
        {"\"/* x */\" // \"", "S:\"/* x */\"/8@1^ E@2^"},
        // Punctuators: longest spelling first.
        {"a<<=b", "I:a@1^ P:<<=@1 I:b@1 E@2^"},
        {"a<<b", "I:a@1^ P:<<@1 I:b@1 E@2^"},
        {"x->y ... .. >>= ## #", "I:x@1^ P:->@1 I:y@1 P:...@1 P:.@1 P:.@1 P:>>=@1 P:##@1 P:#@1 E@2^"},
        {"a+++b", "I:a@1^ P:++@1 P:+@1 I:b@1 E@2^"},
        {"$ @ ` \\ x", "P:$@1^ P:\x40@1 P:`@1 P:\\@1 I:x@1 E@2^"},
        {"a?(b):c[d]{~e},f;", "I:a@1^ P:?@1 P:(@1 I:b@1 P:)@1 P::@1 I:c@1 P:[@1 I:d@1 P:]@1 P:{@1 P:~@1 "
         "I:e@1 P:}@1 P:,@1 I:f@1 P:;@1 E@2^"},
        {"!=== &&& |||", "P:!=@1^ P:==@1 P:&&@1 P:&@1 P:||@1 P:|@1 E@2^"},
        {"a-=b--*=c%=d^=e/=f-g", "I:a@1^ P:-=@1 I:b@1 P:--@1 P:*=@1 I:c@1 P:%=@1 I:d@1 P:^=@1 "
         "I:e@1 P:/=@1 I:f@1 P:-@1 I:g@1 E@2^"},
        {"a<=b>=c<d>e&=f|=g*h%i^j!k=l/m", "I:a@1^ P:<=@1 I:b@1 P:>=@1 I:c@1 P:<@1 I:d@1 P:>@1 I:e@1 "
         "P:&=@1 I:f@1 P:|=@1 I:g@1 P:*@1 I:h@1 P:%@1 I:i@1 P:^@1 I:j@1 P:!@1 I:k@1 P:=@1 I:l@1 "
         "P:/@1 I:m@1 E@2^"},
        // Keywords are identifiers until preprocessing ends.
        {"int return", "I:int@1^ I:return@1 E@2^"},
    };
    for (auto &c : cases) EXPECT_EQ(lex(c.src), c.tokens) << "source: " << c.src;
}

TEST(Tokenize, StringLiteralBytes) {
    Token *t = tokenize_string("t.c", "\"a\\0b\\x100\\xfF\\777\"");
    ASSERT_EQ(t->kind, TOK_STRING);
    ASSERT_EQ(t->literal->size, 7);
    EXPECT_EQ(memcmp(t->literal->bytes, "a\0b\0\xff\xff\0", 7), 0);
}

TEST(Tokenize, ZeroByteEndsTheText) {
    SourceFile f{const_cast<char *>("t.c"), nullptr, 0, false};
    static char text[] = "\na b\0c d\n";
    f.contents = text + 1;
    EXPECT_EQ(describe(tokenize(&f)), "I:a@1^ I:b@1 E@1^");
}

TEST(Tokenize, EqualSkipConsume) {
    Token *t = tokenize_string("t.c", "int \"int\" <<= x");
    EXPECT_TRUE(equal(t, "int"));
    EXPECT_FALSE(equal(t, "in"));
    EXPECT_FALSE(equal(t, "intx"));
    EXPECT_FALSE(equal(t->next, "\"int\""));  // never a string literal
    EXPECT_FALSE(equal(t->next, "int"));
    EXPECT_TRUE(equal(t->next->next, "<<="));
    EXPECT_EQ(skip(t, "int"), t->next);
    Token *rest = nullptr;
    EXPECT_TRUE(consume(&rest, t->next->next, "<<="));
    EXPECT_EQ(rest, t->next->next->next);
    EXPECT_FALSE(consume(&rest, rest, "y"));
    EXPECT_TRUE(equal(rest, "x"));
    EXPECT_EXIT(skip(rest, ";"), testing::ExitedWithCode(1),
                "^t.c:1:15: error: expected ';'\n  int \"int\" <<= x\n                \\^\n$");
}

// A name has one Ident for the whole process, whichever text it comes from.
TEST(Tokenize, OneIdentPerSpelling) {
    Token *t = tokenize_string("t.c", "count total count while _Bool");
    Token *u = tokenize_string("u.c", "total\n  count");
    Token *count = t, *total = t->next, *while_ = t->next->next->next;
    EXPECT_EQ(count->ident, t->next->next->ident);
    EXPECT_EQ(count->ident, u->next->ident);
    EXPECT_EQ(total->ident, u->ident);
    EXPECT_NE(count->ident, total->ident);
    EXPECT_EQ(std::string(count->ident->name, size_t(count->ident->len)), "count");
    struct {
        Token *tok;
        Keyword keyword;
    } words[] = {{count, KW_NONE}, {while_, KW_WHILE}, {while_->next, KW_BOOL}};
    for (auto &w : words) EXPECT_EQ(w.tok->ident->keyword, w.keyword) << w.tok->text;
    // Any other token, or one made by hand, is looked up by its spelling.
    Token *v = tokenize_string("v.c", "<<= <<=");
    EXPECT_EQ(token_ident(v), token_ident(v->next));
    EXPECT_EQ(token_ident(v), intern("<<=", 3));
    Token made{};
    made.kind = TOK_IDENTIFIER;
    made.text = u->text;
    made.length = 5;
    EXPECT_EQ(token_ident(&made), total->ident);
    EXPECT_EQ(intern("sizeof", 6)->keyword, KW_SIZEOF);
}

// Names are told apart by their first eight bytes, their length and, past
// eight bytes, the rest; a name read where fewer than eight bytes of text
// remain is the same name as anywhere else.
TEST(Tokenize, NamesOfEveryLength) {
    const char *names[] = {"a",         "ab",         "abcdefg",     "abcdefgh",     "abcdefghi",
                           "abcdefgh_1", "abcdefgh_2", "abcdefghij_1", "abcdefghij_2", "b"};
    std::string src;
    for (const char *n : names) src += std::string(n) + " ";
    Token *t = tokenize_string("t.c", src.c_str());
    for (const char *n : names) {
        ASSERT_EQ(t->kind, TOK_IDENTIFIER);
        EXPECT_EQ(std::string(t->ident->name, size_t(t->ident->len)), n);
        for (const char *m : names)
            EXPECT_EQ(t->ident == intern(m, int(strlen(m))), strcmp(n, m) == 0) << n << " / " << m;
        // At the end of a text of its own, with nothing after it.
        EXPECT_EQ(tokenize_string("u.c", n)->ident, t->ident) << n;
        t = t->next;
    }
    // Enough names to grow the table several times over, each found again.
    std::string many;
    for (int i = 0; i < 20000; i++) many += "name_" + std::to_string(i * 7919) + " ";
    Token *first = tokenize_string("m.c", many.c_str());
    Token *again = tokenize_string("n.c", many.c_str());
    std::set<Ident *> distinct;
    for (int i = 0; first->kind != TOK_END; i++, first = first->next, again = again->next) {
        ASSERT_EQ(first->ident, again->ident) << i;
        distinct.insert(first->ident);
    }
    EXPECT_EQ(distinct.size(), size_t(20000));
}

// Spellings no name can have, looked up first, are records of their own:
// the empty one, one holding a zero byte, and one whose first byte has the
// top bit that a long name's entry carries in its first eight bytes. The
// names read later that resemble them get their own records.
TEST(Tokenize, SpellingsThatAreNoNames) {
    struct {
        std::string spelling;
        const char *name;
    } cases[] = {
        {std::string("qz\0", 3), "qz"},
        {std::string("\0qy", 3), "qy"},
        {"\xf1" "bcdefgh", "qbcdefgh_long"},  // 'q' is 0x71
        {"", "qx"},
    };
    for (auto &c : cases) {
        Ident *odd = intern(c.spelling.data(), int(c.spelling.size()));
        EXPECT_EQ(odd, intern(c.spelling.data(), int(c.spelling.size())));
        EXPECT_EQ(odd->len, int(c.spelling.size()));
        Token *t = tokenize_string("t.c", c.name);
        EXPECT_NE(t->ident, odd) << c.name;
        EXPECT_EQ(std::string(t->ident->name, size_t(t->ident->len)), c.name);
        EXPECT_EQ(t->ident, intern(c.name, int(strlen(c.name))));
    }
}

// Blank runs of every length around a word of eight bytes, spaces and other
// blanks mixed, at a line's start and between tokens: each token keeps its
// place in the text, its line and its first-on-line flag.
TEST(Tokenize, BlankRunsOfEveryLength) {
    const char *mixes[] = {"", "\t", " \t", "\f  ", "\v"};
    for (int n = 0; n <= 18; n++) {
        for (const char *mix : mixes) {
            std::string blanks(size_t(n), ' ');
            blanks += mix;
            if (blanks.empty()) continue;
            std::string src = blanks + "a" + blanks + "b=" + blanks + "7\n" + blanks + "c" + blanks;
            Token *t = tokenize_string("t.c", src.c_str());
            const char *base = t->text - blanks.size();
            struct {
                const char *spelling;
                size_t at;
                int line;
                bool first;
            } want[] = {{"a", blanks.size(), 1, true},
                        {"b", 2 * blanks.size() + 1, 1, false},
                        {"=", 2 * blanks.size() + 2, 1, false},
                        {"7", 3 * blanks.size() + 3, 1, false},
                        {"c", 4 * blanks.size() + 5, 2, true}};
            for (auto &w : want) {
                ASSERT_NE(t->kind, TOK_END) << "blanks: " << n << " + \"" << mix << '"';
                EXPECT_EQ(std::string(t->text, size_t(t->length)), w.spelling);
                EXPECT_EQ(size_t(t->text - base), w.at) << w.spelling << ", blanks: " << n;
                EXPECT_EQ(t->line, w.line);
                EXPECT_EQ(t->first_on_line, w.first);
                t = t->next;
            }
            EXPECT_EQ(t->kind, TOK_END);
            EXPECT_EQ(t->line, 3);
        }
    }
}

// A text whose buffer ends right after its closing zero: the tokenizer reads
// words of eight bytes only where the text goes on that far (the sanitizer
// build checks every read), and a name, a number or a blank run at the very
// end gives the same tokens as anywhere else.
TEST(Tokenize, NothingReadPastTheText) {
    std::vector<std::string> texts;
    for (int n = 1; n <= 12; n++) {
        std::string name = std::string("abcdefghijkl").substr(0, size_t(n));
        std::string spaces(size_t(n), ' '), nines(size_t(n), '9');
        for (std::string text : {name, "x " + name, spaces, "y" + spaces, nines, "\n" + spaces + "z"})
            texts.push_back(text + "\n");
    }
    for (const std::string &text : texts) {
        // The guard byte, the text, its zero, and nothing after them.
        auto *buf = static_cast<char *>(malloc(text.size() + 2));
        buf[0] = '\n';
        memcpy(buf + 1, text.c_str(), text.size() + 1);
        auto *f = new SourceFile{const_cast<char *>("t.c"), buf + 1, 0, false};
        Token *exact = tokenize(f);
        Token *roomy = tokenize_string("t.c", text.substr(0, text.size() - 1).c_str());
        EXPECT_EQ(describe(exact), describe(roomy)) << "text: " << text;
        for (; exact->kind != TOK_END; exact = exact->next, roomy = roomy->next) {
            if (exact->kind == TOK_IDENTIFIER) {
                EXPECT_EQ(exact->ident, roomy->ident) << text;
            }
        }
    }
}

// Each error with its whole diagnostic.
TEST(Tokenize, Errors) {
    struct {
        const char *src;
        const char *diag;
    } cases[] = {
        {"int a;\n/* open\n", "t.c:2:1: error: unclosed block comment\n  /\\* open\n  \\^\n"},
        {"x = 1.5;", "t.c:1:5: error: invalid number \\(floating point is not supported\\)\n  x = 1.5;\n      \\^\n"},
        {"08", "t.c:1:1: error: invalid number"},
        {"0x", "t.c:1:1: error: invalid number"},
        {"0b2", "t.c:1:1: error: invalid number"},
        {"10f", "t.c:1:1: error: invalid number"},
        {"a 1e5", "t.c:1:3: error: invalid number"},
        {"s = \"abc\nx", "t.c:1:5: error: unterminated string\n  s = \"abc\n      \\^\n"},
        {"c = 'ab';", "t.c:1:5: error: char literal too long\n  c = 'ab';\n      \\^\n"},
        {"c = '\n", "t.c:1:5: error: char literal too long"},
        {"''", "t.c:1:1: error: char literal too long"},
        {"a\n  \"\\xg\"", "t.c:2:6: error: invalid hex escape\n    \"\\\\xg\"\n       \\^\n"},
        {"'\\x'", "t.c:1:4: error: invalid hex escape"},
        // A tab above the caret stays a tab, so that the caret lines up;
        // a control byte is shown escaped, four columns wide.
        {"\tx \x01", "t.c:1:4: error: invalid character\n  \tx \\\\x01\n  \t  \\^\n"},
        {"\x1b[2K\x7f", "t.c:1:1: error: invalid character\n  \\\\x1b\\[2K\\\\x7f\n  \\^\n"},
        {"\"\x01\" \x02", "t.c:1:5: error: invalid character\n  \"\\\\x01\" \\\\x02\n         \\^\n"},
        {"int \xc3\xa9;", "t.c:1:5: error: invalid character"},
        {"a\x7f", "t.c:1:2: error: invalid character"},
    };
    for (auto &c : cases)
        EXPECT_EXIT(tokenize_string("t.c", c.src), testing::ExitedWithCode(1), std::string("^") + c.diag)
            << "source: " << c.src;
}

// Zero bytes inside literals can only come from files.
static std::string write_temp(const std::string &bytes) {
    char path[] = "/tmp/lex_testXXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    return path;
}

TEST(ReadFile, TextAndLimits) {
    std::string p = write_temp(std::string("a\rb\r\n\0c", 7));
    char *text = read_file(p.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(memcmp(text, "a b \n\0c\n\0", 9), 0);
    EXPECT_EQ(text[-1], '\n');  // the guard byte
    unlink(p.c_str());

    p = write_temp(std::string(MAX_SOURCE_SIZE, ' '));
    text = read_file(p.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(strlen(text), size_t(MAX_SOURCE_SIZE) + 1);
    unlink(p.c_str());

    p = write_temp(std::string(MAX_SOURCE_SIZE + 1, ' '));
    EXPECT_EXIT(read_file(p.c_str()), testing::ExitedWithCode(1),
                "^vozaz: error: " + p + ": source file too large \\(max 4 MB\\)\n$");
    unlink(p.c_str());

    EXPECT_EQ(read_file("/nonexistent/file.c"), nullptr);
    EXPECT_EQ(tokenize_file("/nonexistent/file.c"), nullptr);
    EXPECT_EQ(read_file("/tmp"), nullptr);  // a directory is not an empty file
}

// A pipe has no size to read by: it is read as a stream, with the same result.
TEST(ReadFile, Pipe) {
    char path[] = "/tmp/lex_fifoXXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    std::string fifo = std::string(path) + "/f";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string big(100000, 'x');
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        std::string bytes = "a\r\n" + big;
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
    });
    char *text = read_file(fifo.c_str());
    writer.join();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[-1], '\n');
    EXPECT_EQ(std::string(text), "a \n" + big + "\n");
    unlink(fifo.c_str());
    rmdir(path);
}

// A FIFO named by an #include is refused at once: waiting for a writer
// would hang the compile. Named on the command line, it is read (above).
TEST(ReadFile, IncludeOfAFifoIsRefused) {
    char dir[] = "/tmp/lex_incXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir, fifo = d + "/f.h", src = d + "/main.c";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(src) << "#include \"f.h\"\nint x;\n";
    EXPECT_EXIT(preprocess(tokenize_file(src.c_str())), testing::ExitedWithCode(1),
                "error: cannot open include file '" + d + "/f.h'");
    EXPECT_EQ(read_file(fifo.c_str(), true), nullptr);
    unlink(fifo.c_str());
    unlink(src.c_str());
    rmdir(dir);
}

TEST(ReadFile, TokenizeFile) {
    std::string p = write_temp("int\r\nx \\\r\ny");
    Token *t = tokenize_file(p.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(token_source(t)->name, p.c_str());
    // The backslash before a converted CR is a punctuator, not a continuation.
    EXPECT_EQ(describe(t), "I:int@1^ I:x@2^ P:\\@2 I:y@3^ E@4^");
    unlink(p.c_str());
}

TEST(ReadFile, ZeroBytesInFiles) {
    struct {
        std::string bytes;
        const char *diag;  // null: no error
        const char *tokens;
    } cases[] = {
        {std::string("a\0\"", 3), nullptr, "I:a@1^ E@1^"},
        {std::string("\"a\0b\"", 5), "1:1: error: unterminated string", nullptr},
        {std::string("\"a\\\0b\"", 6), "1:1: error: unterminated string", nullptr},
        {std::string("'\0'", 3), "1:1: error: unterminated char literal", nullptr},
        {std::string("'\\\0'", 4), "1:1: error: unterminated char literal", nullptr},
        {"/* x", "1:1: error: unclosed block comment", nullptr},
        {"\"x", "1:1: error: unterminated string", nullptr},
        {"'", "1:1: error: char literal too long", nullptr},
        {"x\\", nullptr, "I:x@1^ E@2^"},  // backslash and the appended newline join
    };
    for (auto &c : cases) {
        std::string p = write_temp(c.bytes);
        if (c.diag)
            EXPECT_EXIT(tokenize_file(p.c_str()), testing::ExitedWithCode(1), p + ":" + c.diag);
        else
            EXPECT_EQ(describe(tokenize_file(p.c_str())), c.tokens);
        unlink(p.c_str());
    }
}

TEST(ReadFile, StandardInput) {
    std::string p = write_temp("x");
    ASSERT_NE(freopen(p.c_str(), "rb", stdin), nullptr);
    Token *t = tokenize_file("-");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(token_source(t)->name, "<stdin>");
    EXPECT_EQ(describe(t), "I:x@1^ E@2^");
    unlink(p.c_str());
}

TEST(ReadFile, FourMegabytesTokenize) {
    std::string src;
    while (src.size() < size_t(MAX_SOURCE_SIZE) - 64) src += "int x_1 = 0x1f + 'a'; s = \"str\\n\";\n";
    std::string p = write_temp(src);
    Token *t = tokenize_file(p.c_str());
    ASSERT_NE(t, nullptr);
    unlink(p.c_str());
}

TEST(Diagnostics, Layout) {
    Token *t = tokenize_string("prog.c", "int\n\tx = 1 y;\n");
    Token *y = t->next->next->next->next;
    ASSERT_TRUE(equal(y, "y"));
    EXPECT_EXIT(error_tok(y, "expected '%s'", ";"), testing::ExitedWithCode(1),
                "^prog.c:2:8: error: expected ';'\n  \tx = 1 y;\n  \t      \\^\n$");
    // The end of the input is shown where the last line ends, not on the
    // empty line after the newline that every text gets.
    Token *end = y->next->next;
    ASSERT_EQ(end->kind, TOK_END);
    EXPECT_EQ(end->line, 4);
    EXPECT_EXIT(error_tok(end, "at end"), testing::ExitedWithCode(1),
                "^prog.c:2:10: error: at end\n  \tx = 1 y;\n  \t        \\^\n$");
    Token *no_newline = tokenize_string("q.c", "a");
    EXPECT_EXIT(error_tok(no_newline->next, "at end"), testing::ExitedWithCode(1),
                "^q.c:1:2: error: at end\n  a\n   \\^\n$");
    Token *empty = tokenize_string("e.c", "");
    EXPECT_EXIT(error_tok(empty, "at end"), testing::ExitedWithCode(1), "^e.c:1:1: error: at end\n  \n  \\^\n$");
    EXPECT_EXIT(error_tok(t, "first"), testing::ExitedWithCode(1),
                "^prog.c:1:1: error: first\n  int\n  \\^\n$");
    EXPECT_EXIT(error("no %s", "place"), testing::ExitedWithCode(1), "^vozaz: error: no place\n$");
    // A warning returns, with the same layout.
    testing::internal::CaptureStderr();
    warn_tok(y, "careful");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "prog.c:2:8: warning: careful\n  \tx = 1 y;\n  \t      ^\n");
}

TEST(Diagnostics, PositionAtNewline) {
    Token *t = tokenize_string("p.c", "ab\n");
    EXPECT_EXIT(error_at(token_source(t), t->text + 2, "here"), testing::ExitedWithCode(1),
                "^p.c:1:3: error: here\n  ab\n    \\^\n$");
}
