// The runner against hostile programs and callers: a reader that goes away,
// standard descriptors closed at start, a FIFO given as the file, programs
// that never end, SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <climits>

#include "zpx_asm.h"

using namespace zpx;

namespace {

// Runs a shell command line in which {P} stands for the program file and {D}
// for a scratch directory; the outcome is the status the line leaves in {D}/rc.
Outcome run_shell(const std::string &file_bytes, std::string line, const TempDir &t) {
    spit(t / "p.zpx", file_bytes);
    for (size_t at; (at = line.find("{P}")) != std::string::npos;)
        line.replace(at, 3, t / "p.zpx");
    for (size_t at; (at = line.find("{D}")) != std::string::npos;)
        line.replace(at, 3, t.path);
    std::system(line.c_str());
    return {atoi(slurp(t / "rc").c_str()), slurp(t / "out"), slurp(t / "err")};
}

const std::string ZPXRUN = ZPXRUN_BIN;

TEST(RunnerLimits, AReaderThatWentAwayIsAFailedWrite) {
    Asm a;
    a.bss = 100000;
    a.call_os(SYS_WRITE, {1, DATA_BASE, 100000}).op(VM_DROP).call_os(SYS_EXIT, {0});
    TempDir t;
    // The reader ends at once; the write comes after it is gone.
    Outcome r = run_shell(a.file(), "{ sleep 0.2; " + ZPXRUN + " {P} 2>{D}/err; echo $? >{D}/rc; } | true", t);
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err, "zpxrun: cannot write standard output: Broken pipe\n");
}

// A program run with a standard descriptor closed: its console output and
// input must not reach the file it opens (nor the --dir directory).
TEST(RunnerLimits, ClosedStandardDescriptorsAreHeldOnDevNull) {
    Asm a;
    uint32_t name = a.str("f");
    uint32_t text = a.str("inside");
    uint32_t buf = a.str("....");
    a.result([&] { a.call_os(SYS_OPEN, {name, 1}); });
    a.result([&] { a.call_os(SYS_WRITE, {3, text, 6}); });
    a.result([&] { a.call_os(SYS_READ, {0, buf, 4}); });  // end of input
    a.result([&] { a.call_os(SYS_WRITE, {2, text, 6}); });
    a.finish();
    for (const char *closing : {"<&-", ">&-", "2>&-", "<&- >&- 2>&-"}) {
        TempDir t, dir;
        Outcome r = run_shell(a.file(), ZPXRUN + " --dir " + dir.path + " {P} >{D}/out 2>{D}/err " + closing + "; echo $? >{D}/rc", t);
        EXPECT_EQ(r.status, 0) << closing;
        EXPECT_EQ(slurp(dir / "f"), "inside") << closing;
    }
}

TEST(RunnerLimits, AFifoIsRefusedWithoutWaiting) {
    TempDir t;
    ASSERT_EQ(mkfifo((t / "p.zpx").c_str(), 0600), 0);
    // timeout: a runner that waited on the FIFO would end with 124, not hang the test.
    std::string line = "timeout 10 " + ZPXRUN + " " + t / "p.zpx" + " 2>" + t / "err; echo $? >" + t / "rc";
    std::system(line.c_str());
    EXPECT_EQ(atoi(slurp(t / "rc").c_str()), 126);
    EXPECT_EQ(slurp(t / "err"), "zpxrun: " + t / "p.zpx" + ": not a regular file\n");
}

// A program that says "out" (buffered: standard output is a file), then
// waits: in an endless loop, a sleep of 2^31-1 ms, or a read of an idle
// console. Returns the address of the instruction that waits.
using Waiter = uint32_t (*)(Asm &);
const struct WaitCase {
    const char *name;
    Waiter wait;
} wait_cases[] = {
    {"loop", [](Asm &a) { uint32_t pc = a.here(); a.op32(VM_JMP, pc); return pc; }},
    {"sleep", [](Asm &a) { a.imm(SYS_SLEEP).imm(INT32_MAX); uint32_t pc = a.here(); a.sys(2); return pc; }},
    {"read", [](Asm &a) { a.imm(SYS_READ).imm(0).imm(DATA_BASE).imm(4); uint32_t pc = a.here(); a.sys(4); return pc; }},
};

std::string waiting_program(Waiter wait, uint32_t *pc) {
    Asm a;
    uint32_t out = a.str("out\n");
    a.call_os(SYS_WRITE, {1, out, 4}).op(VM_DROP);
    *pc = wait(a);
    a.call_os(SYS_EXIT, {0});
    return a.file();
}

// Each case runs with --timeout 1, all at once; the console is a FIFO that
// nobody writes to.
TEST(RunnerLimits, TheDeadlineEndsEveryKindOfWait) {
    // Endless loops in x86-64 (jmp $) and RV32 (jal x0, 0) code.
    Asm x64, rv32;
    x64.code = {0xEB, 0xFE};
    rv32.code = {0x6F, 0, 0, 0};
    struct Case {
        std::string name, file;
        uint32_t pc;
    };
    std::vector<Case> cases = {{"x64 loop", x64.file(0, TARGET_X64), x64.code_base()},
                               {"rv32 loop", rv32.file(0, TARGET_RV32), rv32.code_base()}};
    for (auto &w : wait_cases) {
        uint32_t pc;
        std::string file = waiting_program(w.wait, &pc);
        cases.push_back({w.name, file, pc});
    }
    TempDir t;
    ASSERT_EQ(mkfifo((t / "idle").c_str(), 0600), 0);
    std::string script;
    for (size_t i = 0; i < cases.size(); i++) {
        std::string p = t / std::to_string(i);
        spit(p + ".zpx", cases[i].file);
        script += "(" + ZPXRUN + " --timeout 1 " + p + ".zpx <>" + t / "idle" + " >" + p + ".out 2>" + p +
                  ".err; echo $? >" + p + ".rc) &\n";
    }
    spit(t / "run.sh", script + "wait\n");
    std::system(("timeout 20 sh " + t / "run.sh").c_str());
    for (size_t i = 0; i < cases.size(); i++) {
        std::string p = t / std::to_string(i);
        EXPECT_EQ(atoi(slurp(p + ".rc").c_str()), 125) << cases[i].name;
        EXPECT_EQ(slurp(p + ".err"), fault_line("time limit of 1 s reached", cases[i].pc)) << cases[i].name;
        if (cases[i].name.find(' ') == std::string::npos) {  // the VM programs say "out" first
            EXPECT_EQ(slurp(p + ".out"), "out\n") << cases[i].name;
        }
    }
}

// SIGTERM ends each kind of wait at once (sent after 1 s: a sanitized runner
// starts slowly): the buffered output is written,
// the fault line names where, and the runner ends by the signal.
TEST(RunnerLimits, SigtermWritesTheOutputAndEndsTheRun) {
    TempDir t;
    ASSERT_EQ(mkfifo((t / "idle").c_str(), 0600), 0);
    std::string script;
    std::vector<uint32_t> pcs;
    for (size_t i = 0; i < std::size(wait_cases); i++) {
        std::string p = t / std::to_string(i);
        pcs.push_back(0);
        spit(p + ".zpx", waiting_program(wait_cases[i].wait, &pcs.back()));
        script += "(" + ZPXRUN + " --timeout 0 " + p + ".zpx <>" + t / "idle" + " >" + p + ".out 2>" + p +
                  ".err & pid=$!; sleep 1; kill -TERM $pid; wait $pid; echo $? >" + p + ".rc) &\n";
    }
    spit(t / "run.sh", script + "wait\n");
    std::system(("timeout 20 sh " + t / "run.sh 2>/dev/null").c_str());  // not the shell's "Terminated"
    for (size_t i = 0; i < std::size(wait_cases); i++) {
        std::string p = t / std::to_string(i);
        EXPECT_EQ(atoi(slurp(p + ".rc").c_str()), 128 + SIGTERM) << wait_cases[i].name;
        EXPECT_EQ(slurp(p + ".out"), "out\n") << wait_cases[i].name;
        EXPECT_EQ(slurp(p + ".err"), fault_line("terminated by SIGTERM", pcs[i])) << wait_cases[i].name;
    }
}

// Writes, then a last call that passes the limit: the run ends there with a
// fault, and the last call has no effect.
TEST(RunnerLimits, OutputDiskAndFileLimits) {
    struct Case {
        const char *args;
        std::function<uint32_t(Asm &)> body;  // returns the address of the call that passes the limit
        std::string out, err_before, fault;
        const char *file;  // a file under --dir and what it holds in the end, or null
        const char *holds;
    };
    auto call = [](Asm &a, int nr, std::vector<int64_t> args) {
        a.imm(nr);
        for (auto v : args)
            a.imm(v);
        uint32_t pc = a.here();
        a.sys(static_cast<int>(args.size()) + 1).op(VM_DROP);
        return pc;
    };
    // Data: the result slots, then "0123456789" at TEXT and names at A, B, C.
    const uint32_t TEXT = DATA_BASE + 4 * RESULT_SLOTS, A = TEXT + 11, B = A + 2, C = B + 2;
    Case cases[] = {
        {"--max-output 25",
         [&](Asm &a) { call(a, SYS_WRITE, {1, TEXT, 10}); call(a, SYS_WRITE, {1, TEXT, 10}); return call(a, SYS_WRITE, {1, TEXT, 10}); },
         "01234567890123456789", "", "output limit of 25 bytes reached", nullptr, nullptr},
        {"--max-output=25",  // descriptor 2 counts as well
         [&](Asm &a) { call(a, SYS_WRITE, {2, TEXT, 10}); call(a, SYS_WRITE, {1, TEXT, 10}); return call(a, SYS_WRITE, {2, TEXT, 10}); },
         "0123456789", "0123456789", "output limit of 25 bytes reached", nullptr, nullptr},
        {"--max-disk 15",
         [&](Asm &a) { call(a, SYS_OPEN, {A, 1}); call(a, SYS_WRITE, {3, TEXT, 10}); return call(a, SYS_WRITE, {3, TEXT, 10}); },
         "", "", "disk limit of 15 bytes reached", "a", "0123456789"},
        {"--max-files 2",  // opening a file that exists creates none
         [&](Asm &a) { call(a, SYS_OPEN, {A, 1}); call(a, SYS_OPEN, {B, 2}); call(a, SYS_OPEN, {A, 1}); return call(a, SYS_OPEN, {C, 1}); },
         "", "", "file limit of 2 files reached", "c", nullptr},
    };
    for (auto &c : cases) {
        Asm a;
        a.str("0123456789");
        a.str("a");
        a.str("b");
        a.str("c");
        uint32_t pc = c.body(a);
        a.call_os(SYS_EXIT, {0});
        TempDir dir;
        Outcome r = run(a, std::string(c.args) + " --dir " + dir.path);
        EXPECT_EQ(r.status, 125) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.err, c.err_before + fault_line(c.fault, pc)) << c.args;
        if (c.file) {
            EXPECT_EQ(access((dir / c.file).c_str(), F_OK) == 0 ? slurp(dir / c.file) : "(none)",
                      c.holds ? c.holds : "(none)") << c.args;
        }
    }
}

// A program that prints a fault line of its own and returns 125 is told
// apart from a real fault by the report.
TEST(RunnerLimits, TheReportIsTheRunnersOwnVerdict) {
    Asm fake;
    std::string line = fault_line("time limit of 60 s reached", 0x1000);
    uint32_t text = fake.str(line);
    fake.call_os(SYS_WRITE, {2, text, static_cast<int64_t>(line.size())}).op(VM_DROP);
    fake.call_os(SYS_EXIT, {125});
    Asm loop;
    uint32_t pc = loop.here();
    loop.op32(VM_JMP, pc);
    struct Case {
        std::string file, args, report;  // the report without its "seconds"
    } cases[] = {
        {fake.file(), "", R"({"status":125,"outcome":"exit","exit_code":125,"steps":23})" "\n"},  // 9 instructions, 14 for the 57 bytes written
        {loop.file(), "--max-steps 10",
         R"({"status":125,"outcome":"fault","fault":"step limit of 10 steps reached","address":")" + hex32(pc) +
             R"(","steps":10})" "\n"},
        {"ZPX", "", R"j({"status":126,"outcome":"not loaded","error":"truncated header (3 bytes)"})j" "\n"},
    };
    for (auto &c : cases) {
        TempDir t;
        Outcome r = run_file(c.file, c.args + " --report " + t / "report.json");
        std::string report = slurp(t / "report.json");
        size_t at = report.find(",\"seconds\":");
        if (at != std::string::npos) {
            size_t end = report.find('}', at);
            EXPECT_GT(end, at + 11) << report;
            report.erase(at, end - at);
        }
        EXPECT_EQ(report, c.report) << c.args;
        EXPECT_EQ(r.status, atoi(c.report.c_str() + 10)) << c.args;
    }
}

// The steps of a run, from its report.
uint64_t reported_steps(const Asm &a, const std::string &args, const std::string &input = "") {
    TempDir t;
    Outcome r = run(a, args + " --report " + t / "report.json", input);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string report = slurp(t / "report.json");
    size_t at = report.find("\"steps\":");
    return at == std::string::npos ? 0 : strtoull(report.c_str() + at + 8, nullptr, 10);
}

// A block copy, a write and a read cost a step more per 4 bytes they move
// (a read: the bytes it got): the same program moving n bytes and none
// differ by n / 4 steps.
TEST(RunnerLimits, BytesMovedAreChargedInSteps) {
    const uint32_t BUF = DATA_BASE, OTHER = DATA_BASE + 8000;
    struct Case {
        const char *name;
        std::function<void(Asm &, uint32_t n)> move;
        uint32_t bytes;
        uint64_t charged;
    } cases[] = {
        {"copy", [&](Asm &a, uint32_t n) { a.imm(OTHER).imm(BUF).op32(VM_COPY, n).op(VM_DROP); }, 4002, 1000},
        {"write", [&](Asm &a, uint32_t n) { a.call_os(SYS_WRITE, {1, BUF, n}).op(VM_DROP); }, 4000, 1000},
        {"read", [&](Asm &a, uint32_t n) { a.call_os(SYS_READ, {0, BUF, n}).op(VM_DROP); }, 4000, 100},
    };
    std::string input(400, 'x');  // a read gets 400 of the 4000 bytes it asks for
    for (auto &c : cases) {
        uint64_t steps[2];
        for (int moved = 0; moved < 2; moved++) {
            Asm a;
            a.bss = 16000;
            c.move(a, moved ? c.bytes : 0);
            a.call_os(SYS_EXIT, {0});
            steps[moved] = reported_steps(a, "", input);
        }
        EXPECT_EQ(steps[1] - steps[0], c.charged) << c.name;
    }
}

// A charge that passes the budget ends the run at the next instruction,
// with the count at the budget.
TEST(RunnerLimits, AChargePastTheBudgetEndsTheRun) {
    Asm a;
    a.bss = 40000;
    a.imm(DATA_BASE + 20000).imm(DATA_BASE).op32(VM_COPY, 20000);
    uint32_t pc = a.here();
    a.op(VM_DROP).call_os(SYS_EXIT, {0});
    TempDir t;
    Outcome r = run(a, "--max-steps 1000 --report " + t / "report.json");
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err, fault_line("step limit of 1000 steps reached", pc));
    EXPECT_NE(slurp(t / "report.json").find("\"steps\":1000,"), std::string::npos) << slurp(t / "report.json");
}

// A hard link placed in the directory to a file outside it is refused in
// every mode, and the file outside keeps its bytes.
TEST(RunnerLimits, AFileWithASecondLinkIsRefused) {
    TempDir outside, dir;
    spit(outside / "secret", "secret");
    ASSERT_EQ(link((outside / "secret").c_str(), (dir / "link").c_str()), 0);
    spit(dir / "own", "own");
    Asm a;
    uint32_t link_name = a.str("link"), own = a.str("own");
    for (int mode : {0, 1, 2})
        a.result([&] { a.call_os(SYS_OPEN, {link_name, mode}); });
    a.result([&] { a.call_os(SYS_OPEN, {own, 1}); });  // a file of one link is truncated
    a.finish();
    Outcome r = run(a, "--dir " + dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.results(), (std::vector<int32_t>{-13, -13, -13, 3}));
    EXPECT_EQ(slurp(outside / "secret"), "secret");
    EXPECT_EQ(slurp(dir / "own"), "");
}

TEST(RunnerLimits, LimitValues) {
    Asm a;
    a.call_os(SYS_EXIT, {7});
    struct Case {
        const char *args;
        int status;
        const char *err;
    } cases[] = {
        {"--timeout 0", 7, ""},
        {"--timeout=5", 7, ""},
        {"--timeout 1000000000", 7, ""},
        {"--timeout 1000000001", 2, "zpxrun: bad value for --timeout: '1000000001' (whole seconds, 0 for none)\n"},
        {"--timeout -1", 2, "zpxrun: bad value for --timeout: '-1' (whole seconds, 0 for none)\n"},
        {"--timeout 1s", 2, "zpxrun: bad value for --timeout: '1s' (whole seconds, 0 for none)\n"},
        {"--max-output 0 --max-disk 0 --max-files 0", 7, ""},
        {"--max-output 1X", 2, "zpxrun: bad value for --max-output: '1X' (a size in bytes (suffix K, M or G), 0 for none)\n"},
        {"--max-disk=", 2, "zpxrun: bad value for --max-disk: '' (a size in bytes (suffix K, M or G), 0 for none)\n"},
        {"--max-files -3", 2, "zpxrun: bad value for --max-files: '-3' (a count of files, 0 for none)\n"},
    };
    for (auto &c : cases) {
        Outcome r = run(a, c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

}  // namespace
