// Helpers shared by the parser's unit tests: run the front end on a source
// text in-process and find what it declared.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vozaz.h"

// Tokenizes, preprocesses and parses `src` as the file "t.c" with word size w.
inline Symbol *parse_src(const std::string &src, int w = 4) {
    pp_reset();
    W = w;
    return parse(preprocess(tokenize_string("t.c", src.c_str())));
}

inline Symbol *find_sym(Symbol *list, const char *name) {
    for (Symbol *s = list; s; s = s->next)
        if (!strcmp(s->name, name))
            return s;
    return nullptr;
}

// The global `name` of a fresh parse of `src`; fails the test when absent.
inline Symbol *global(const std::string &src, const char *name, int w = 4) {
    Symbol *s = find_sym(parse_src(src, w), name);
    EXPECT_NE(s, nullptr) << name << " in: " << src;
    return s;
}

// `src` as a POSIX extended regular expression matching itself.
inline std::string regex_quote(const std::string &src) {
    std::string out;
    for (char c : src) {
        if (strchr("\\^$.|?*+()[]{}", c))
            out += '\\';
        out += c;
    }
    return out;
}

// A source with one '@' marking where a diagnostic points; the marker is
// taken out and its line and column (1-based) kept. An '@' at the very end
// marks the end of the input, which diagnostics show where the last line ends.
struct Marked {
    std::string src;
    int line = 1;
    int col = 1;
};

inline Marked mark(const std::string &text) {
    Marked m;
    size_t at = text.find('@');
    m.src = text.substr(0, at) + (at == std::string::npos ? "" : text.substr(at + 1));
    for (size_t i = 0; i < at && i < text.size(); i++) {
        if (text[i] == '\n') {
            m.line++;
            m.col = 1;
        } else {
            m.col++;
        }
    }
    return m;
}

inline std::string header(const Marked &m, const char *severity, const std::string &msg) {
    return "t.c:" + std::to_string(m.line) + ":" + std::to_string(m.col) + ": " + severity + ": " + msg + "\n";
}

// What parsing `src` writes on stderr when it returns.
inline std::string parse_stderr(const std::string &src, int w = 4) {
    testing::internal::CaptureStderr();
    parse_src(src, w);
    return testing::internal::GetCapturedStderr();
}
