// The built-in headers: found only by their eight exact names, the wrappers'
// shape, and omu.h's macros, include guard, declarations and remarks as the
// preprocessor sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "lex_spell.h"
#include "vozaz.h"

// Checks the built-in C headers at two levels: as raw text, split here into lines, and as the
// tokens and macros that the preprocessor makes of them. Remarks and layout are tested on the raw
// text, while macro values and declarations are compared as spelled token streams. Tests that go
// through include() start from a reset preprocessor and then rely on the macros it leaves defined,
// so lookups and further preprocessing must come after it. The last test ties the call numbers in
// omu.h to the constants on the C++ side.
static std::vector<std::string> lines_of(const char *text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The headers that merely forward to omu.h. omu.h itself is left out because its contents differ,
// so loops over this list can demand the three-line shape and the same token stream from each
// entry.
static const char *const WRAPPERS[] = {"ctype.h", "stdarg.h", "stdbool.h", "stdio.h",
                                       "stdlib.h", "string.h", "unistd.h"};

TEST(Embed, FindsOnlyTheEightNames) {
    for (const char *name : WRAPPERS) EXPECT_NE(builtin_header(name), nullptr) << name;
    EXPECT_NE(builtin_header("omu.h"), nullptr);
    // Near misses of real names: another case, a leading path, a missing suffix, a trailing space
    // or slash. The lookup has to compare the whole string without normalizing it, and the empty
    // string must give null as well.
    for (const char *name : {"Stdio.h", "./stdio.h", "math.h", "", "stdio", "stdio.h ", "libc.c",
                             "sub/omu.h", "omu.h/"})
        EXPECT_EQ(builtin_header(name), nullptr) << "'" << name << "'";
    EXPECT_NE(builtin_libc(), nullptr);
}

TEST(Embed, WrappersIncludeOmuH) {
    for (const char *name : WRAPPERS) {
        const char *text = builtin_header(name);
        auto lines = lines_of(text);
        // getline gives no entry for the nothing after a final newline, so three entries with an
        // empty third mean that the text ends in two newlines. The assertion also stops the test
        // before the indexing below could run past a shorter list.
        ASSERT_EQ(lines.size(), 3u) << name;
        EXPECT_EQ(lines[0].rfind("// <" + std::string(name) + ">", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("OMU-OS C library"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("omu.h"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1], "#include <omu.h>");
        EXPECT_EQ(lines[2], "");
        EXPECT_EQ(text[strlen(text) - 1], '\n');
    }
}

static Token *include(const char *header) {
    // Without the reset, OMU_H would still be defined from an earlier call and the include guard
    // would reduce the header to nothing. The macros defined by this run stay in place after the
    // return, which the callers use.
    pp_reset();
    std::string src = std::string("#include <") + header + ">\n";
    return preprocess(tokenize_string("t.c", src.c_str()));
}

TEST(Embed, OmuMacros) {
    // Replacements are written as spell() prints them, with a space between tokens, so (-1)
    // appears as "( - 1 )". INT_MIN is a subtraction because 2147483648 alone does not fit an int.
    // OMU_H must exist as a macro yet expand to no tokens.
    struct {
        const char *name, *replacement;
    } cases[] = {
        {"NULL", "0"},          {"EOF", "( - 1 )"},         {"bool", "int"},
        {"true", "1"},          {"false", "0"},             {"stdin", "0"},
        {"stdout", "1"},        {"stderr", "2"},            {"INT_MAX", "2147483647"},
        {"INT_MIN", "( - 2147483647 - 1 )"},                {"RAND_MAX", "32767"},
        {"O_READ", "0"},        {"O_WRITE", "1"},           {"O_APPEND", "2"},
        {"SYS_EXIT", "0"},      {"SYS_WRITE", "1"},         {"SYS_READ", "2"},
        {"SYS_OPEN", "3"},      {"SYS_CLOSE", "4"},         {"SYS_GETPID", "5"},
        {"SYS_SBRK", "6"},      {"SYS_SPAWN", "7"},         {"SYS_WAIT", "8"},
        {"SYS_YIELD", "9"},     {"SYS_TIME", "10"},         {"SYS_SLEEP", "11"},
        {"SYS_UNLINK", "12"},   {"SYS_READDIR", "13"},      {"SYS_KILL", "14"},
        {"SYS_UNAME", "15"},    {"SYS_RENAME", "16"},       {"SYS_SOCKET", "17"},
        {"SYS_CONNECT", "18"},  {"SYS_BIND", "19"},         {"SYS_LISTEN", "20"},
        {"SYS_ACCEPT", "21"},   {"SYS_SEND", "22"},         {"SYS_RECV", "23"},
        {"SYS_RESOLVE", "24"},  {"SYS_SENDTO", "25"},       {"SYS_RECVFROM", "26"},
        {"SYS_NETINFO", "27"},  {"SOCK_STREAM", "1"},       {"SOCK_DGRAM", "2"},
        {"ENOENT", "( - 2 )"},  {"EPIPE", "( - 32 )"},      {"ENETDOWN", "( - 100 )"},
        {"ECONNRESET", "( - 104 )"},                        {"ETIMEDOUT", "( - 110 )"},
        {"ECONNREFUSED", "( - 111 )"},                      {"EHOSTUNREACH", "( - 113 )"},
        {"OMU_H", ""},
    };
    include("omu.h");
    for (auto &c : cases) {
        Token *t = tokenize_string("u.c", c.name);
        Macro *m = find_macro(t);
        ASSERT_NE(m, nullptr) << c.name;
        // The replacement as the preprocessor gives it for a use of the name.
        EXPECT_EQ(spell(preprocess(t)), c.replacement) << c.name;
    }
    for (const char *absent : {"size_t", "FILE", "va_list", "SYS_MAX", "O_RDONLY", "EINVAL"})
        EXPECT_EQ(find_macro(tokenize_string("u.c", absent)), nullptr) << absent;
}

TEST(Embed, OmuDeclarations) {
    // The 75 declarations in their order, as C.
    const char *decls[] = {
        "void exit(int code);", "int getpid(void);", "int spawn(char *path, char *args);",
        "int wait(int pid);", "int kill(int pid);", "void yield(void);", "void msleep(int ms);",
        "int time_ms(void);", "int uname(char *buf, int len);", "void *sbrk(long increment);",
        "int open(char *path, int mode);", "int close(int fd);", "int read(int fd, void *buf, int len);",
        "int write(int fd, void *buf, int len);", "int unlink(char *path);",
        "int rename(char *from, char *to);", "int readdir(int index, char *name, int len);",
        "int socket(int type);", "int connect(int fd, int ip, int port);", "int bind(int fd, int port);",
        "int listen(int fd, int backlog);", "int accept(int fd);", "int send(int fd, void *buf, int len);",
        "int recv(int fd, void *buf, int len);", "int resolve(char *host);",
        "int sendto(int fd, void *buf, int len, int *addr);",
        "int recvfrom(int fd, void *buf, int len, int *addr);", "int netinfo(char *buf, int len);",
        "int tcp_connect(char *host, int port);", "char *ip_to_str(int ip, char *buf);",
        "int send_str(int fd, char *s);", "int recv_line(int fd, char *buf, int max);",
        "char *net_error(int err);", "int putchar(int c);", "int getchar(void);", "int puts(char *s);",
        "int fputs(char *s, int fd);", "int getline(char *buf, int max);", "int printf(char *fmt, ...);",
        "int fprintf(int fd, char *fmt, ...);", "int sprintf(char *out, char *fmt, ...);",
        "int snprintf(char *out, int size, char *fmt, ...);",
        "int vsnprintf(char *out, int size, char *fmt, va_list ap);", "int strlen(char *s);",
        "char *strcpy(char *dst, char *src);", "char *strncpy(char *dst, char *src, int n);",
        "char *strcat(char *dst, char *src);", "int strcmp(char *a, char *b);",
        "int strncmp(char *a, char *b, int n);", "char *strchr(char *s, int c);",
        "char *strrchr(char *s, int c);", "char *strstr(char *hay, char *needle);",
        "char *strdup(char *s);", "void *memset(void *p, int c, long n);",
        "void *memcpy(void *dst, void *src, long n);", "void *memmove(void *dst, void *src, long n);",
        "int memcmp(void *a, void *b, long n);", "void *malloc(long n);", "void *calloc(long n, long size);",
        "void *realloc(void *p, long n);", "void free(void *p);", "int atoi(char *s);",
        "char *itoa(int value, char *buf, int base);", "int abs(int x);", "int rand(void);",
        "void srand(int seed);", "int isdigit(int c);", "int isalpha(int c);", "int isalnum(int c);",
        "int isspace(int c);", "int isupper(int c);", "int islower(int c);", "int isxdigit(int c);",
        "int toupper(int c);", "int tolower(int c);",
    };
    std::string want;
    // Each string is only tokenized, not preprocessed, and spelled on its own. The space added
    // between two results matches the one spell() puts between tokens, so the joined text equals
    // the spelling of one long stream.
    for (const char *d : decls) {
        if (!want.empty()) want += ' ';
        want += spell(tokenize_string("d.c", d));
    }
    EXPECT_EQ(spell(include("omu.h")), want);
    // Every wrapper gives the same, and only once per run.
    for (const char *name : WRAPPERS) EXPECT_EQ(spell(include(name)), want) << name;
    // There is no reset here, so OMU_H is still defined from the last include() in the loop. Both
    // forms of #include, angle brackets and quotes, therefore add nothing and only x remains.
    EXPECT_EQ(spell(preprocess(tokenize_string("t.c", "#include <stdio.h>\n#include \"omu.h\"\nx"))), "x");
}

TEST(Embed, OmuRemarks) {
    struct {
        const char *declaration, *remark;
    } cases[] = {
        {"int spawn(", "start a program; returns its pid"},
        {"int wait(", "wait for it; returns its exit code"},
        {"int time_ms(", "milliseconds since boot"},
        {"int socket(", "SOCK_STREAM or SOCK_DGRAM: returns a file descriptor"},
        {"int connect(", "blocks until connected"},
        {"int accept(", "blocks for a client; returns its fd"},
        {"int recv(", "blocks; 0 = the other side closed"},
        {"int resolve(", "DNS: a host name or a dotted a.b.c.d text gives the ip"},
        {"int netinfo(", "\"ip mask gateway dns mac card\""},
        {"int tcp_connect(", "resolve + socket + connect: an fd, or a negative error"},
        {"char *ip_to_str(", "buf needs 16 bytes"},
        {"int recv_line(", "one line without the CR/LF; -1 when the connection closed"},
        {"int getline(", "reads a line without the newline; -1 at end of input"},
        {"#define SOCK_STREAM", "TCP"},
        {"#define SOCK_DGRAM", "UDP"},
    };
    auto lines = lines_of(builtin_header("omu.h"));
    for (auto &c : cases) {
        bool found = false;
        for (auto &line : lines) {
            // The prefix must stand at the start of the line, and the loop does not stop at the
            // first hit, so every line with that prefix has to carry the remark.
            if (line.rfind(c.declaration, 0) != 0) continue;
            found = true;
            EXPECT_NE(line.find("// " + std::string(c.remark)), std::string::npos) << line;
        }
        // Without this flag a declaration that vanished from the header would pass, because the
        // loop would have checked nothing.
        EXPECT_TRUE(found) << c.declaration;
    }
    // Each group of declarations opens with a one-line comment.
    struct {
        const char *first, *comment;
    } groups[] = {
        {"void exit(", "// processes and system"},
        {"int open(", "// files: descriptors 0, 1 and 2 are the console"},
        {"int socket(", "// network: TCP/IP goes through the machine's network card; addresses are int "
                        "values a.b.c.d = a<<24 | b<<16 | c<<8 | d; UDP addresses are int[2] = { ip, port }; "
                        "errors are negative (the E codes above)"},
        {"int putchar(", "// console I/O"},
        {"int strlen(", "// strings and memory"},
        {"void *malloc(", "// stdlib"},
        {"int isdigit(", "// ctype"},
    };
    for (auto &g : groups) {
        // Starting at 1 keeps lines[i - 1] valid. The line directly above must equal the comment
        // in full, so a blank line between them or a comment wrapped over two lines fails.
        size_t i = 1;
        while (i < lines.size() && lines[i].rfind(g.first, 0) != 0) i++;
        ASSERT_LT(i, lines.size()) << g.first;
        EXPECT_EQ(lines[i - 1], g.comment);
    }
    const char *text = builtin_header("omu.h");
    EXPECT_NE(strstr(text, "\"toolchain/docs/abi.md\""), nullptr);
    EXPECT_EQ(lines.back(), "#endif");
    EXPECT_EQ(lines[0].rfind("//", 0), 0u);
}

TEST(Embed, OmuInConditions) {
    include("stdbool.h");
    // Preprocessed without a reset, so the conditions see the macros that stdbool.h brought in
    // through omu.h, the guard OMU_H among them. bool and true are plain macros too, which turns
    // the last line into int x = 1.
    Token *t = preprocess(tokenize_string(
        "t.c", "#if EOF\na\n#endif\n#if INT_MAX > 0\nb\n#endif\n#if SYS_NETINFO == 27 && defined OMU_H\nc\n#endif\n"
               "bool x = true;\n"));
    EXPECT_EQ(spell(t), "b c int x = 1 ;");
}

// The runner, the dump tool and the compiler's start code take the call
// numbers from zpx.h; C programs take them from omu.h. Both must say the same.
TEST(Embed, SystemCallNumbersMatchTheFormatHeader) {
    std::vector<std::pair<std::string, int>> defined;
    for (const std::string &line : lines_of(builtin_header("omu.h"))) {
        char name[64];
        int number;
        // A blank in the format matches any run of white space, so aligned columns are accepted,
        // and %63[ leaves room for the terminating zero in name. SOCK_STREAM 1, for example,
        // passes the scan and is then dropped by the prefix test.
        if (sscanf(line.c_str(), "#define %63[A-Z_] %d", name, &number) == 2 &&
            strncmp(name, "SYS_", 4) == 0)
            defined.emplace_back(name, number);
    }
    // The equal count makes i a valid index into SYSCALL_NAMES. Position i must hold number i, so
    // the defines have to run upward from 0 in order, with no gap or duplicate; with SYS_NETINFO
    // at 27, NUM_SYSCALLS is 28.
    ASSERT_EQ(defined.size(), size_t(NUM_SYSCALLS));
    for (size_t i = 0; i < defined.size(); i++) {
        EXPECT_EQ(defined[i].second, int(i)) << defined[i].first;
        EXPECT_EQ(defined[i].first, SYSCALL_NAMES[i]) << i;
    }
    EXPECT_EQ(SYS_EXIT, 0);
    EXPECT_EQ(SYS_NETINFO, NUM_SYSCALLS - 1);
}
