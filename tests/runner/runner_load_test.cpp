// Loading: malformed ZPX files are refused with a reason and status 126;
// the command line.
#include <gtest/gtest.h>

#include "zpx_asm.h"

using namespace zpx;

namespace {

// Builds the undamaged file that the refusal cases start from: 190 bytes, made of a 40-byte
// header, 138 bytes of data and 12 of code. The 100 bytes of bss are only announced in the header
// and add nothing to the size. Exit status 3 differs from the runner's own 2, 125 and 126, so it
// shows that the program really ran.
std::string good_file() {
    Asm a;
    a.str("some data");
    a.bss = 100;
    a.call_os(SYS_EXIT, {3});
    return a.file();
}

// Overwrites four bytes in place, in host byte order. Nothing checks the range, so at + 4 must not
// pass the end of the string.
void set32(std::string *f, int at, uint32_t v) { memcpy(&(*f)[at], &v, 4); }

// The control for the cases below: since the undamaged file runs, each refusal there comes from
// the damage alone.
TEST(RunnerLoad, AWellFormedFileRuns) {
    Outcome r = run_file(good_file());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 3);
}

// Two cases hold lengths whose sum would wrap in 32 bits. With a code length of 0xFFFFFFFF, 178 +
// 4294967295 gives the 4294967473 in the message, where a wrapped sum would be 177 and seem to fit
// in the 190 bytes.
TEST(RunnerLoad, MalformedFilesAreRefused) {
    std::string good = good_file();
    // The 128 bytes of result slots, then "some data" with its terminating zero. The "no code"
    // case cuts the file right after them, so that its size agrees with a code length of 0 and no
    // stray bytes are left over. A change to the string in good_file() changes this sum and the
    // sizes in the messages.
    uint32_t data_len = 128 + 10;
    struct Case {
        const char *why;
        std::function<void(std::string *)> damage;
    } cases[] = {
        {"truncated header (0 bytes)", [](std::string *f) { f->clear(); }},
        {"truncated header (39 bytes)", [](std::string *f) { f->resize(39); }},
        {"not a ZPX file (bad magic)", [](std::string *f) { (*f)[ZPX_OFF_MAGIC + 3] = '2'; }},
        {"unsupported ZPX version 2", [](std::string *f) { (*f)[ZPX_OFF_VERSION] = 2; }},
        {"unknown target 9", [](std::string *f) { (*f)[ZPX_OFF_TARGET] = 9; }},
        {"data load address is not 4096", [](std::string *f) { set32(f, ZPX_OFF_DATA_BASE, 0); }},
        {"truncated: the header announces 190 bytes, the file has 189",
         [](std::string *f) { f->pop_back(); }},
        {"truncated: the header announces 4294967473 bytes, the file has 190",
         [](std::string *f) { set32(f, ZPX_OFF_CODE_LEN, 0xFFFFFFFF); }},
        {"unexpected bytes after the code", [](std::string *f) { f->push_back(0); }},
        {"no code", [=](std::string *f) { set32(f, ZPX_OFF_CODE_LEN, 0); f->resize(ZPX_HEADER_SIZE + data_len); }},
        {"entry address outside the code", [](std::string *f) { set32(f, ZPX_OFF_ENTRY, DATA_BASE); }},
        {"does not fit in 16777216 bytes of memory with a 4194304-byte stack",
         [](std::string *f) { set32(f, ZPX_OFF_BSS_LEN, 0xFFFFFF00); }},
    };
    for (auto &c : cases) {
        // A fresh copy for each case, so that damage does not add up from one to the next.
        std::string f = good;
        c.damage(&f);
        Outcome r = run_file(f);
        EXPECT_EQ(r.status, 126) << c.why;
        // The message also names the file, whose path varies, so only its start and its end are
        // compared.
        std::string tail = std::string(": ") + c.why + "\n";
        EXPECT_TRUE(r.err.size() > tail.size() && r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0)
            << r.err << " instead of " << c.why;
        EXPECT_EQ(r.err.rfind("zpxrun: ", 0), 0u);
    }
}

// A bad --dir is a usage error (2) even though the program file is good, while a program file that
// cannot be opened gives 126.
TEST(RunnerLoad, MissingFileAndDirectory) {
    Outcome r = run_file(good_file(), "--dir /nonexistent/dir");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "zpxrun: cannot open directory '/nonexistent/dir': No such file or directory\n");
    int st = std::system(ZPXRUN_BIN " /nonexistent/p.zpx 2>/dev/null");
    EXPECT_EQ(WEXITSTATUS(st), 126);
}

TEST(RunnerLoad, CommandLine) {
    // A mistake is one line naming the option and the value; options that
    // are accepted let the run go on to the (missing) file.
    const char *no_file = "zpxrun: p.zpx: cannot open: No such file or directory";
    struct Case {
        const char *args;
        int status;
        const char *err;  // the whole of stderr, one line; null: stderr empty
    } cases[] = {
        {"-h", 0, nullptr},
        {"--help", 0, nullptr},
        {"--bogus p.zpx", 2, "zpxrun: unknown option '--bogus'"},
        {"--bogus=1 p.zpx", 2, "zpxrun: unknown option '--bogus=1'"},
        {"a.zpx b.zpx", 2, "zpxrun: more than one file: 'b.zpx'"},
        {"--mem 1K p.zpx", 2, "zpxrun: bad value for --mem: '1K' (a size from 64K to 1G)"},
        {"--mem 2048M p.zpx", 2, "zpxrun: bad value for --mem: '2048M' (a size from 64K to 1G)"},
        {"--mem 2G p.zpx", 2, "zpxrun: bad value for --mem: '2G' (a size from 64K to 1G)"},
        {"--mem x p.zpx", 2, "zpxrun: bad value for --mem: 'x' (a size from 64K to 1G)"},
        {"--mem 12KB p.zpx", 2, "zpxrun: bad value for --mem: '12KB' (a size from 64K to 1G)"},
        {"--mem= p.zpx", 2, "zpxrun: bad value for --mem: '' (a size from 64K to 1G)"},
        {"--mem 99999999999999999999G p.zpx", 2,
         "zpxrun: bad value for --mem: '99999999999999999999G' (a size from 64K to 1G)"},
        {"--stack 1K p.zpx", 2, "zpxrun: bad value for --stack: '1K' (a size from 4K to 1G)"},
        {"--max-steps 0 p.zpx", 2, "zpxrun: bad value for --max-steps: '0' (a count of steps, 1 or more)"},
        {"--max-steps 10K p.zpx", 2, "zpxrun: bad value for --max-steps: '10K' (a count of steps, 1 or more)"},
        {"--max-steps -5 p.zpx", 2, "zpxrun: bad value for --max-steps: '-5' (a count of steps, 1 or more)"},
        {"--mem 1M --stack 2M p.zpx", 2, "zpxrun: the stack does not fit in the memory"},
        {"--max-steps", 2, "zpxrun: --max-steps needs a value"},
        {"p.zpx --dir", 2, "zpxrun: --dir needs a value"},
        {"--stats=yes p.zpx", 2, "zpxrun: --stats takes no value"},
        {"--help=me", 2, "zpxrun: --help takes no value"},
        {"-t vm p.zpx", 2, "zpxrun: -t is for C sources: p.zpx names its target itself"},
        {"p.c p.zpx", 2, "zpxrun: not a C source: 'p.zpx' (only C sources may follow one)"},
        {"--mem 1G p.zpx", 126, no_file},
        {"--mem=1g --stack=8K p.zpx", 126, no_file},
        {"--mem=64k --stack=16k --max-steps=10 p.zpx", 126, no_file},
        {"--dir=. --stats p.zpx", 126, no_file},
    };
    // Every case runs inside this empty directory, so p.zpx never exists and accepted options end
    // in 126. One directory serves all cases because the shell truncates out and err each time.
    TempDir t;
    for (auto &c : cases) {
        std::string cmd = "cd " + t.path + " && " + ZPXRUN_BIN + " " + c.args + " >out 2>err";
        int st = std::system(cmd.c_str());
        EXPECT_EQ(WEXITSTATUS(st), c.status) << c.args;
        std::string out = slurp(t / "out"), err = slurp(t / "err");
        // Mistakes go to stderr and leave stdout empty; requested help does the reverse.
        if (c.err) {
            EXPECT_EQ(err, std::string(c.err) + "\n") << c.args;
            EXPECT_EQ(out, "") << c.args;
        } else {
            EXPECT_EQ(err, "") << c.args;
            EXPECT_EQ(out.rfind("usage: zpxrun [options] file.zpx\n", 0), 0u) << c.args;
            EXPECT_NE(out.find("125 after a fault"), std::string::npos);
        }
    }
}

TEST(RunnerLoad, NoFileGivesTheUsage) {
    int st = std::system(ZPXRUN_BIN " >/dev/null 2>/dev/null");
    EXPECT_EQ(WEXITSTATUS(st), 2);
    // The status of a pipeline is that of its last command, here grep, so 0 means that the usage
    // line was found; the runner's own status needs the separate run above.
    st = std::system(ZPXRUN_BIN " 2>&1 | grep -q '^usage: zpxrun \\[options\\] file.zpx$'");
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

// With 64K of memory and a 16K stack, the heap may reach 0x10000 - 0x4000 = 0xC000.
TEST(RunnerLoad, MemorySizeOption) {
    // The first sbrk returns the heap start; the heap may grow up to the stack.
    auto build = [](uint32_t heap) {
        Asm a;
        a.result([&] { a.call_os(SYS_SBRK, {0}); });
        a.result([&] { a.call_os(SYS_SBRK, {int64_t(0x10000 - 0x4000) - heap}); });  // up to the stack: granted
        a.result([&] { a.call_os(SYS_SBRK, {1}); });                                  // one byte more: refused
        a.result([&] { a.call_os(SYS_SBRK, {-1}); });                                 // giving back: granted
        a.finish();
        return a;
    };
    // The heap starts at the end of the code, rounded up to a multiple of 16 (0x1234 would become
    // 0x1240), but the program needs that address as a constant. A first build with 0 measures the
    // code; this holds only as long as both builds emit code of the same length.
    uint32_t heap = (build(0).here() + 15) & ~15u;
    Asm b = build(heap);
    Outcome r = run(b, "--mem 64K --stack 16K");
    ASSERT_EQ(r.status, 0) << r.err;
    // A granted sbrk returns the previous break: the heap start twice, then, after the refused
    // call, 0xC000, which shows that the refusal left the break where it was.
    EXPECT_EQ(r.results(), (std::vector<int32_t>{int32_t(heap), int32_t(heap), -12, 0xC000}));
}

}  // namespace
