// Loading: malformed ZPX files are refused with a reason and status 126;
// the command line.
#include <gtest/gtest.h>

#include "zpx_asm.h"

using namespace zpx;

namespace {

std::string good_file() {
    Asm a;
    a.str("some data");
    a.bss = 100;
    a.call_os(SYS_EXIT, {3});
    return a.file();
}

void set32(std::string *f, int at, uint32_t v) { memcpy(&(*f)[at], &v, 4); }

TEST(RunnerLoad, AWellFormedFileRuns) {
    Outcome r = run_file(good_file());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 3);
}

TEST(RunnerLoad, MalformedFilesAreRefused) {
    std::string good = good_file();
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
        {"RISC-V RV32 programs are not supported by this runner yet",
         [](std::string *f) { (*f)[ZPX_OFF_TARGET] = TARGET_RV32; }},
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
        std::string f = good;
        c.damage(&f);
        Outcome r = run_file(f);
        EXPECT_EQ(r.status, 126) << c.why;
        std::string tail = std::string(": ") + c.why + "\n";
        EXPECT_TRUE(r.err.size() > tail.size() && r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0)
            << r.err << " instead of " << c.why;
        EXPECT_EQ(r.err.rfind("zpxrun: ", 0), 0u);
    }
}

TEST(RunnerLoad, MissingFileAndDirectory) {
    Outcome r = run_file(good_file(), "--dir /nonexistent/dir");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "zpxrun: cannot open directory '/nonexistent/dir': No such file or directory\n");
    int st = std::system(ZPXRUN_BIN " /nonexistent/p.zpx 2>/dev/null");
    EXPECT_EQ(WEXITSTATUS(st), 126);
}

TEST(RunnerLoad, CommandLine) {
    struct Case {
        const char *args;
        int status;
        const char *first_err_line;  // null: stderr empty
    } cases[] = {
        {"-h", 0, nullptr},
        {"--help", 0, nullptr},
        {"", 2, "usage: zpxrun [options] file.zpx"},
        {"--bogus p.zpx", 2, "zpxrun: unknown option '--bogus'"},
        {"a.zpx b.zpx", 2, "zpxrun: more than one file: 'b.zpx'"},
        {"--mem 1K p.zpx", 2, "zpxrun: bad memory size '1K' (64K to 1024M)"},
        {"--mem 2048M p.zpx", 2, "zpxrun: bad memory size '2048M' (64K to 1024M)"},
        {"--mem x p.zpx", 2, "zpxrun: bad memory size 'x' (64K to 1024M)"},
        {"--max-steps 0 p.zpx", 2, "zpxrun: bad step count '0'"},
        {"--mem 1M --stack 2M p.zpx", 2, "zpxrun: the stack does not fit in the memory"},
        {"--max-steps", 2, "zpxrun: unknown option '--max-steps'"},  // value missing
    };
    TempDir t;
    for (auto &c : cases) {
        std::string cmd = std::string(ZPXRUN_BIN) + " " + c.args + " >" + t / "out" + " 2>" + t / "err";
        int st = std::system(cmd.c_str());
        EXPECT_EQ(WEXITSTATUS(st), c.status) << c.args;
        std::string out = slurp(t / "out"), err = slurp(t / "err");
        if (c.first_err_line) {
            EXPECT_EQ(err.substr(0, err.find('\n')), c.first_err_line) << c.args;
            EXPECT_NE(err.find("usage: zpxrun"), std::string::npos) << c.args;
        } else {
            EXPECT_EQ(err, "") << c.args;
            EXPECT_EQ(out.rfind("usage: zpxrun [options] file.zpx\n", 0), 0u) << c.args;
            EXPECT_NE(out.find("125 after a fault"), std::string::npos);
        }
    }
}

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
    uint32_t heap = (build(0).here() + 15) & ~15u;
    Asm b = build(heap);
    Outcome r = run(b, "--mem 64K --stack 16K");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.results(), (std::vector<int32_t>{int32_t(heap), int32_t(heap), -12, 0xC000}));
}

}  // namespace
