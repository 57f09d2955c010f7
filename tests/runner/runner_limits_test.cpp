// The runner against hostile programs and callers: a reader that goes away,
// standard descriptors closed at start, a FIFO given as the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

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
        Outcome r = run_shell(a.file(), ZPXRUN + " --dir " + dir.path + " {P} " + closing + "; echo $? >{D}/rc", t);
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

}  // namespace
