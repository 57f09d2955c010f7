// Nesting limits and hostile input, run through the real compiler binary,
// which parses on its own large stack: the exact limits of 1000 levels,
// chains of a million operators, and every test source cut short at token
// boundaries, which must end in a diagnostic or succeed, never crash.
#include "parse_util.h"

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status;         // exit status, or 128 + signal
    std::string first;  // first line of stderr
    std::string err;
};

const fs::path &scratch_dir() {
    static const fs::path dir = [] {
        char tmpl[] = "/tmp/vozaz_parse_XXXXXX";
        return fs::path(mkdtemp(tmpl));
    }();
    return dir;
}

// Compiles `src` as t.c with `vozaz --no-libc -S`.
Outcome compile(const std::string &src, const char *name = "t.c") {
    fs::path file = scratch_dir() / name;
    std::ofstream(file, std::ios::binary) << src;
    fs::path err = scratch_dir() / "err.txt";
    std::string cmd = "cd '" + scratch_dir().string() + "' && " + VOZAZ_BIN + " --no-libc -S " + name +
                      " >/dev/null 2>err.txt";
    int raw = std::system(cmd.c_str());
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    std::ifstream in(err);
    std::stringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    r.first = r.err.substr(0, r.err.find('\n'));
    return r;
}

std::string rep(const std::string &s, int n) {
    std::string out;
    out.reserve(s.size() * n);
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

// Accepted at 999 levels (or 1000 for blocks), refused one level deeper with
// the message at the token where the extra level begins.
TEST(ParseLimits, ExactNestingLimits) {
    struct {
        const char *what;
        std::function<std::string(int)> make;
        int ok;
        std::string error;  // for ok + 1
    } cases[] = {
        {"parentheses", [](int n) { return "int main() { int x = 0; " + rep("(", n) + "x" + rep(")", n) + "; }"; },
         999, "t.c:1:1025: error: expression nested too deeply"},
        // a lone constant or name is made without the unary levels, and
        // must still count as one
        {"parentheses around a constant",
         [](int n) { return "int main() { int x = 0; " + rep("(", n) + "7" + rep(")", n) + "; }"; }, 999,
         "t.c:1:1025: error: expression nested too deeply"},
        {"parentheses around an enumerator",
         [](int n) { return "enum { E }; int main() { " + rep("(", n) + "E" + rep(")", n) + "; }"; }, 999,
         "t.c:1:1026: error: expression nested too deeply"},
        {"unary minus", [](int n) { return "int main() { int x = 0; " + rep("- ", n) + "x; }"; }, 999,
         "t.c:1:2025: error: expression nested too deeply"},
        {"blocks", [](int n) { return "int main() { " + rep("{", n) + rep("}", n) + " }"; }, 1000,
         "t.c:1:1014: error: statements nested too deeply"},
        {"if", [](int n) { return "int main() { int x = 1; " + rep("if (x) ", n) + "; }"; }, 999,
         "t.c:1:7025: error: statements nested too deeply"},
        {"declarator", [](int n) { return "int " + rep("(", n) + "x" + rep(")", n) + "; int main() { }"; },
         999, "t.c:1:1005: error: declarator nested too deeply"},
        {"abstract declarator",
         [](int n) { return "int main() { return sizeof(int " + rep("(", n) + "*" + rep(")", n) + "); }"; }, 1000,
         "t.c:1:1033: error: declarator nested too deeply"},
        {"pointer declarator",
         [](int n) { return "int " + rep("(*", n) + "x" + rep(")", n) + "; int main() { }"; }, 999,
         "t.c:1:2004: error: declarator nested too deeply"},
    };
    for (auto &c : cases) {
        Outcome ok = compile(c.make(c.ok));
        EXPECT_EQ(ok.status, 0) << c.what << ": " << ok.first;
        Outcome bad = compile(c.make(c.ok + 1));
        EXPECT_EQ(bad.status, 1) << c.what;
        EXPECT_EQ(bad.first, c.error) << c.what;
    }
}

// Chains of a million operators: loops and explicit stacks, not recursion.
TEST(ParseLimits, LongChainsCompile) {
    const int n = 1000000;
    std::string terms = "a";
    terms.reserve(2 * n);
    struct {
        const char *what;
        std::string src;
    } cases[] = {
        {"a+a+...", "int main() { int a = 1; return a" + rep("+a", n - 1) + "; }"},
        {"a=a=...", "int main() { int a; a" + rep("=a", 300000) + "=1; return a; }"},
        {"a,a,...", "int main() { int a = 1; return a" + rep(",a", 300000) + "; }"},
        {"a?a:a?a:...", "int main() { int a = 1; return " + rep("a?a:", 200000) + "a; }"},
        {"(int)(int)...", "int main() { int a = 1; return " + rep("(int)", 200000) + "a; }"},
        {"1+1+... global", "int x = 1" + rep("+1", n - 1) + "; int main() { return x; }"},
        {"[1][1]...", "int x" + rep("[1]", 300000) + "; int main() { return 0; }"},
        {"{{{...}}} scalar", "int x = " + rep("{", 300000) + "1" + rep("}", 300000) + "; int main() { return 0; }"},
        {"(****...x)", "int (" + rep("*", 300000) + "x); int main() { return 0; }"},
    };
    for (auto &c : cases) {
        Outcome r = compile(c.src);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.first;
    }
    // the middle operand of ?: nests by recursion and is counted
    Outcome mid = compile("int main() { int a = 1; return " + rep("a?", 5000) + "a" + rep(":a", 5000) + "; }");
    EXPECT_EQ(mid.status, 1);
    EXPECT_EQ(mid.first, "t.c:1:2032: error: expression nested too deeply");
}

// 999 levels of nested declarators parse in linear time: each level once
// (parsed twice per level, they would never finish within the test's time limit).
TEST(ParseLimits, NestedDeclaratorsAreLinear) {
    std::string src = "int " + rep("(*", 999) + "x" + rep("[2])", 999) + "; int (" + rep("(", 998) + "y" +
                      rep(")", 998) + "); int main() { return sizeof y; }";
    Outcome r = compile(src);
    EXPECT_EQ(r.status, 0) << r.first;
}

// Token boundaries of a text, found without the tokenizer (some test
// sources are meant not to tokenize): every place where a run of word
// characters, of punctuation or of blanks begins.
std::vector<size_t> boundaries(const std::string &text) {
    auto cls = [](char c) { return isalnum(uint8_t(c)) || c == '_' ? 0 : isspace(uint8_t(c)) ? 1 : 2; };
    std::vector<size_t> out;
    for (size_t i = 1; i < text.size(); i++)
        if (cls(text[i]) != cls(text[i - 1]) || cls(text[i]) == 2)
            out.push_back(i);
    return out;
}

// Four shards of the files, so that ctest runs them side by side: under the
// sanitizers each of the ~600 compiles takes a good part of a second.
class TruncatedSources : public testing::TestWithParam<int> {};
constexpr int SHARDS = 4;

TEST_P(TruncatedSources, EndInADiagnostic) {
    const fs::path root = fs::path(TESTS_DIR) / "..";
    std::vector<fs::path> files = {root / "lib" / "libc.c"};
    for (const char *dir : {"tests/programs", "tests/ir", "tests/diag", "examples"})
        for (auto &e : fs::directory_iterator(root / dir))
            if (e.path().extension() == ".c")
                files.push_back(e.path());
    std::sort(files.begin(), files.end());
    // about 600 cuts in all, spread evenly over each file
    const size_t per_file = std::max<size_t>(3, 600 / files.size());
    int runs = 0;
    for (size_t k = size_t(GetParam()); k < files.size(); k += SHARDS) {
        const fs::path &f = files[k];
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        std::vector<size_t> cuts = boundaries(text);
        size_t step = cuts.size() / per_file + 1;
        for (size_t i = 0; i < cuts.size(); i += step) {
            Outcome r = compile(text.substr(0, cuts[i]));
            runs++;
            bool diagnosed = r.status == 1 && (r.first.rfind("t.c:", 0) == 0 || r.first.rfind("vozaz: ", 0) == 0);
            EXPECT_TRUE(r.status == 0 || diagnosed)
                << f.filename() << " cut at " << cuts[i] << ": status " << r.status << "\n" << r.err;
            EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        }
    }
    EXPECT_GT(runs, 0);
}

INSTANTIATE_TEST_SUITE_P(ParseLimits, TruncatedSources, testing::Range(0, SHARDS));

}  // namespace
