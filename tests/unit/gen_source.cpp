// Small C programs compiled with the vozaz binary: the listing lines that
// each lowering or layout rule must produce from real parsed trees, and
// pruning with the library linked. Case and default labels are taken by the
// parser, so in these listings they come before the return label.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "gen_tree.h"

using namespace gt;

namespace {

// One row is one compiler run. args is pasted into the command line as it is, and absent can be
// left out of a row, which then expects a match.
struct SourceCase {
    const char *name;
    const char *args;
    const char *source;
    const char *lines;  // compact listing lines, see ir(), found together in order
    bool absent = false;  // the lines must not appear at all
};

// Writes the source to a temporary file, runs the compiler on it with -S and returns everything it
// printed. A failing exit status marks the test as failed but the text is still returned.
std::string compile(const SourceCase &c) {
    // ctest runs the cases in parallel processes: one file each.
    std::string path = testing::TempDir() + "gen_source_" + std::to_string(getpid()) + ".c";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the compiler opens it.
    std::ofstream(path) << c.source << "\n";
    // Error output is merged in, so a failed compile shows its message in the test report.
    std::string cmd = std::string(VOZAZ_BIN) + " " + c.args + " -S " + path + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    // Reads to the end of the pipe before pclose; the count n is passed on because buf has no
    // terminator.
    for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << out;
    unlink(path.c_str());
    return out;
}

// Also decides how arrays are cleared: without the library there is no memset to call, so the
// compiler emits stores.
const char *const NO_LIBC = "--no-libc";
const char *const X64 = "--no-libc -t x64";

// Later declarations get lower addresses. In "int i = 7; char s[5]", s is at 4096 and i at 4104
// (4101 rounded up); the data ends at 4108, so z starts at 4112. For char a[7], the word store at
// -7 covers -7 to -4 and three byte stores cover -3 to -1. For 33 bytes, eight words run from -33
// and the last byte is -1. In the continue case, .L6 ends the switch, .L4 is the loop's continue
// point and .L3 its top.
const SourceCase cases[] = {
    {"and is nine instructions", NO_LIBC, "int main() { return 1 && 2; }",
     "imm 1; jz .L2; imm 2; jz .L2; imm 1; jmp .L3; .L2:; imm 0; .L3:; setrv"},
    {"arguments go last first", NO_LIBC,
     "int f(int a, int b, int c) { return 0; } int main() { return f(1, 2, 3); }",
     "imm 3; imm 2; imm 1; call f, 3; sext32"},
    {"p++ on int *", NO_LIBC, "int main() { int *p = 0; p++; return 0; }",
     "local -4; dup; load 4; imm 4; add; store 4; imm 4; sub; drop"},
    {"p++ on long * steps by the word", X64, "int main() { long *p = 0; p++; return 0; }",
     "local -8; dup; load 8; imm 8; add; store 8; imm 8; sub; drop"},
    {"c += 1 on char", NO_LIBC, "int main() { char c = 0; c += 1; return 0; }",
     "local -1; dup; load 1; imm 1; add; sext8; store 1; drop"},
    {"char to char cast emits no sext8", NO_LIBC,
     "int main() { char c = 0; (char)c; return 0; }", "local -1; load 1; drop"},
    {"long to int cast", X64, "int main() { long l = 0; (int)l; return 0; }",
     "local -8; load 8; sext32; drop"},
    {"int to long cast", X64, "int main() { int i = 0; (long)i; return 0; }",
     "local -4; load 4; drop"},
    {"switch without default or match jumps to its end", NO_LIBC,
     "int main() { int x = 1; switch (x) { case 2: x = 3; } return x; }",
     "local -8; local -4; load 4; store 4; drop; local -8; load 4; imm 2; eq; jnz .L1; jmp .L3"},
    {"two switches take two slots below the locals", NO_LIBC,
     "int main() { int a = 0; int b = 0; switch (a) { } switch (b) { } return 0; }",
     "enter 16"},
    {"the second switch slot", NO_LIBC,
     "int main() { int a = 0; int b = 0; switch (a) { } switch (b) { } return 0; }",
     "local -16; local -4; load 4; store 4; drop"},
    {"continue in a switch reaches the loop", NO_LIBC,
     "int main() { for (;;) { switch (1) { default: continue; } } }",
     ".L3:; local -4; imm 1; store 4; drop; jmp .L1; .L1:; jmp .L4; .L6:; .L4:; jmp .L3; .L5:"},
    {"33 bytes are cleared with memset", "",
     "int main() { char a[33] = {1}; return a[0]; }", "imm 33; imm 0; local -33; call memset, 3"},
    {"33 bytes without memset", NO_LIBC, "int main() { char a[33] = {1}; return a[0]; }",
     "local -5; imm 0; store 4; drop; local -1; imm 0; store 1; drop; imm 0"},
    {"7 bytes: one word store, then three byte stores", NO_LIBC,
     "int main() { char a[7] = {1}; return a[0]; }",
     "local -7; imm 0; store 4; drop; local -3; imm 0; store 1; drop; "
     "local -2; imm 0; store 1; drop; local -1; imm 0; store 1; drop; imm 0"},
    {"a goto before its label", NO_LIBC,
     "int main() { goto out; out: return 0; }", "jmp .L2; .L2:"},
    {"locals are laid out newest first", NO_LIBC,
     "int main() { int a; char b; a = 1; b = 2; return 0; }",
     "enter 16; local -8; imm 1; store 4; drop; local -1; imm 2; sext8; store 1; drop"},
    {"initialized data in list order, zero-filled from 16", NO_LIBC,
     "int i = 7; char s[5] = \"abcd\"; int z;\n"
     "int main() { return s[0] + i + z; }",
     "addr 4096; imm 0; imm 1; mul; sext32; add; load 1; addr 4104; load 4; add; sext32; "
     "addr 4112; load 4"},
    {"a zero-filled global of size 0 takes a word", NO_LIBC,
     "int after; struct E {} e; int before; int main() { return after; }",
     "addr 4104; load 4"},
    {"an uncalled function is absent", NO_LIBC,
     "int unused(void) { return 1; } int main() { return 0; }", "unused:", true},
    {"a function stored in data is kept", NO_LIBC,
     "int h(void) { return 1; } int (*fp)(void) = h; int main() { return 0; }",
     "h:; enter 0; imm 1"},
    {"an empty main with the library reaches nothing of it", "",
     "int main() { }", "_start:; start main; main:; enter 0; imm 0; setrv"},
    {"printf keeps its helpers", "",
     "int printf(char *fmt, ...); int main() { printf(\"hi\"); return 0; }", "printf:"},
    {"printf keeps nothing unrelated", "",
     "int printf(char *fmt, ...); int main() { printf(\"hi\"); return 0; }", "malloc:", true},
};

class SourceLowering : public testing::TestWithParam<SourceCase> {};

// ir() expands the compact form into listing text, and a plain substring search then requires the
// lines to be adjacent and in order. A pattern may start in the middle of a function.
TEST_P(SourceLowering, ListsTheLines) {
    const SourceCase &c = GetParam();
    std::string listing = compile(c), lines = ir(c.lines);
    if (c.absent)
        EXPECT_EQ(listing.find(lines), std::string::npos) << listing;
    else
        EXPECT_NE(listing.find(lines), std::string::npos) << "want:\n" << lines << "in:\n"
                                                          << listing;
}
INSTANTIATE_TEST_SUITE_P(Gen, SourceLowering, testing::ValuesIn(cases), case_name<SourceCase>);

// Compares the whole listing, in two pieces around the return label, so the number of that label
// does not matter.
TEST(GenSource, AnEmptyMainWithTheLibraryListsOnlyItself) {
    // compile() reads only args and source; empty args leave the library linked in.
    std::string listing = compile({"", "", "int main() { }", ""});
    EXPECT_EQ(listing.substr(0, listing.find(".L")),
              "_start:\n  start   main\nmain:\n  enter   0\n  imm     0\n  setrv   0\n");
    // Starts at the colon after the label and runs to the end of the text, so a library function
    // listed after main would make the comparison fail.
    EXPECT_EQ(listing.substr(listing.find(":\n", listing.find(".L"))), ":\n  leave   0\n");
}

}  // namespace
