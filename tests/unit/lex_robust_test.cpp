// Bad and extreme input: arbitrary bytes end in the compiler's own diagnostic
// (status 1) or pass, never a crash or a sanitizer report; deep macro chains
// run through the real binary.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "vozaz.h"

static std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

static std::string temp_dir() {
    char tmpl[] = "/tmp/lex_robustXXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    return tmpl;
}

// Tokenizes and preprocesses `src` in a child process; returns its exit
// status (-1 for a signal) and leaves its standard error in *err.
static int pp_in_child(const std::string &src, const std::string &err_path, std::string *err) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(err_path.c_str(), "w", stderr)) _exit(99);
        pp_reset();
        SourceFile f{const_cast<char *>("f.c"), nullptr, 0, false};
        // The text as a file would hold it: a guard byte, the bytes, "\n\0".
        std::string text = "\n" + src + "\n";
        f.contents = text.data() + 1;
        preprocess(tokenize(&f));
        exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    *err = read_all(err_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Robust, ArbitraryBytes) {
    const std::string seed =
        "#define A B\n#define B (A + 1)\n#if defined(A) && A * 2 > -1 || !0\nint x = A;\n"
        "#elif 1\n#else\n#endif\nchar *s = \"a\\x41\\n\"; int c = '\\377';\n/* c */ // d\n"
        "#ifdef B\n#undef B\n#endif\n#include <stdbool.h>\nbool t = true;\n";
    std::mt19937 rng(12345);
    std::string dir = temp_dir();
    const char specials[] = {'\0', '\\', '"', '\'', '\n', '#', '(', ')', '/', '*', '\r', char(0xc3),
                             char(0xff), 'x', '0', '<', '>', '-', '!'};
    for (int round = 0; round < 60; round++) {
        std::string src = seed;
        int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; e++) {
            size_t at = rng() % (src.size() + 1);
            switch (rng() % 4) {
            case 0: src.insert(at, 1, specials[rng() % sizeof specials]); break;
            case 1: if (at < src.size()) src.erase(at, 1 + rng() % 8); break;
            case 2: src.insert(at, 1, char(rng() % 256)); break;
            default: src.resize(at); break;
            }
        }
        std::string err;
        int status = pp_in_child(src, dir + "/err", &err);
        EXPECT_TRUE(status == 0 || status == 1) << "status " << status << " for:\n" << src;
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err << "for:\n" << src;
        EXPECT_EQ(err.find("runtime error"), std::string::npos) << err << "for:\n" << src;
        if (status == 1) {
            EXPECT_EQ(err.rfind("f.c:", 0), 0u) << err;
        }
    }
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// Runs the compiler in `dir` on `name` with extra arguments; returns its
// status and leaves its standard error in *err.
static int run_vozaz(const std::string &dir, const std::string &args, std::string *err) {
    std::string cmd = "cd '" + dir + "' && '" VOZAZ_BIN "' " + args + " >/dev/null 2>err.txt";
    int status = system(cmd.c_str());
    *err = read_all(dir + "/err.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Robust, TenThousandMacroChainThroughTheBinary) {
    std::string dir = temp_dir();
    std::ofstream src(dir + "/chain.c");
    src << "#define A0 1\n";
    for (int i = 1; i < 10000; i++) src << "#define A" << i << " A" << (i - 1) << "\n";
    src << "#if A9999 == 0\nint x = A9999;\n#error done\n#endif\n";
    src.close();
    std::string err;
    // The chain is replaced in the line after the #if; #if itself reads only
    // the first body token, the name A9998, which is 0.
    EXPECT_EQ(run_vozaz(dir, "-S --no-libc chain.c", &err), 1);
    EXPECT_EQ(err, "chain.c:10003:2: error: #error\n  #error done\n   ^\n");
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(Robust, SandboxThroughTheBinary) {
    std::string dir = temp_dir();
    std::ofstream(dir + "/main.c") << "#include <stdio.h>\n#include \"util.h\"\n";
    std::ofstream(dir + "/util.h") << "#error reached\n";
    std::string err;
    EXPECT_EQ(run_vozaz(dir, "--sandbox -S main.c", &err), 1);
    EXPECT_EQ(err.rfind("main.c:2:10: error: unknown header <util.h> (built-in headers: ", 0), 0u) << err;
    EXPECT_EQ(run_vozaz(dir, "-S main.c", &err), 1);
    EXPECT_EQ(err, "util.h:1:2: error: #error\n  #error reached\n   ^\n");
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}
