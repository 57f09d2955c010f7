// The emulated system calls, and the confinement of the file calls to --dir.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>

#include "zpx_asm.h"

using namespace zpx;

namespace {

// Error results, numbered as in omu.h.
constexpr int E_NOENT = -2, E_BADF = -9, E_ACCES = -13, E_FAULT = -14, E_INVAL = -22, E_NETDOWN = -100;

// All cases run in one program, in table order, and share buf: the first read fills it with
// "hello", the next write echoes it, and uname later overwrites it. Moving a case can therefore
// change what another one sees. Each result goes to its own slot and is compared after the run.
TEST(RunnerOs, ConsoleAndSystemCalls) {
    Asm a;
    uint32_t buf = a.str(std::string(32, '.'));
    uint32_t s = a.str("x");
    struct Case {
        int nr;
        std::vector<int64_t> args;
        int32_t want;
    } cases[] = {
        {SYS_READ, {0, buf, 5}, 5},         // "hello" of "hello world"
        {SYS_WRITE, {1, buf, 5}, 5},        // echoed
        {SYS_WRITE, {2, s, 1}, 1},
        {SYS_WRITE, {0, buf, 1}, E_BADF},
        {SYS_READ, {1, buf, 1}, E_BADF},
        {SYS_WRITE, {1, 0, 4}, E_FAULT},     // buffer outside memory
        {SYS_WRITE, {1, 0xFFFFFFF0, 32}, E_FAULT},
        {SYS_WRITE, {1, buf, -1}, E_INVAL},
        {SYS_WRITE, {9, buf, 1}, E_BADF},
        {SYS_CLOSE, {7}, E_BADF},
        {SYS_CLOSE, {1}, 0},                // the console stays open
        {SYS_GETPID, {}, 1},
        {SYS_YIELD, {}, 0},
        {SYS_SLEEP, {1}, 0},
        {SYS_UNAME, {buf, 7}, 6},           // cut to fit, terminated
        {SYS_SPAWN, {s, s}, E_NOENT},
        {SYS_WAIT, {2}, E_NOENT},
        {SYS_KILL, {2}, E_NOENT},
        {SYS_SOCKET, {1}, E_NETDOWN},
        {SYS_RESOLVE, {s}, E_NETDOWN},
        {SYS_NETINFO, {buf, 32}, E_NETDOWN},
        {99, {}, -38},
    };
    for (auto &c : cases)
        a.result([&] { a.call_os(c.nr, c.args); });
    // The time differs from run to run, so only its sign is tested: time >= 0 leaves 1 in the
    // slot.
    a.result([&] { a.call_os(SYS_TIME); a.imm(0).op(VM_GE); });  // milliseconds since start
    // Reads buf after the whole table has run. The netinfo call that follows uname is expected to
    // fail, so uname's text should still be there.
    a.result([&] { a.imm(buf).op(VM_LOAD32); });                 // what uname stored
    a.finish();
    Outcome r = run(a, "", "hello world");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.substr(0, 5), "hello");
    // The result slots arrive on standard output too, behind the echoed text, so those 5 bytes
    // must go before results() reads the rest.
    r.out.erase(0, 5);
    EXPECT_EQ(r.err, "x");
    auto got = r.results();
    // Stops the test if results are missing, since the loop and the two checks after it index got
    // without a bounds check.
    ASSERT_EQ(got.size(), std::size(cases) + 2);
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(got[i], cases[i].want) << "system call " << cases[i].nr << " (case " << i << ")";
    EXPECT_EQ(got[std::size(cases)], 1);
    // The slot holds the first four characters of the name as one 32-bit word; viewing its bytes
    // in memory order gives the text back.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&got.back()), 4), "OMU-");
}

// The input has 2 bytes and each read asks for 4: the first comes back short with 2, the second
// finds nothing left and gives 0 rather than an error.
TEST(RunnerOs, ReadAtTheEndOfInputGivesZero) {
    Asm a;
    uint32_t buf = a.str("....");
    a.result([&] { a.call_os(SYS_READ, {0, buf, 4}); });
    a.result([&] { a.call_os(SYS_READ, {0, buf, 4}); });
    a.finish();
    Outcome r = run(a, "", "ab");
    EXPECT_EQ(r.results(), (std::vector<int32_t>{2, 0}));
}

// A program that runs the given calls in a directory and reports each result.
struct FileCall {
    int nr;
    std::vector<std::string> strs;  // passed as addresses, before ints
    std::vector<int64_t> ints;
    // Compared by check_calls and by the confinement test; run_calls ignores it, so a caller that
    // checks the returned vector itself can put 0 here.
    int32_t want;
};

// Builds one program from the list: first every string is placed in its data and the argument
// lists are made, then each call is emitted with a result slot, so result i belongs to call i. If
// buf is given, it receives the scratch buffer's address inside the emulated memory.
std::vector<int32_t> run_calls(const std::vector<FileCall> &calls, const std::string &args, uint32_t *buf = nullptr) {
    Asm a;
    // 64 bytes, the largest size the readdir calls pass; a bigger one needs a bigger buffer here.
    uint32_t scratch = a.str(std::string(64, '\0'));
    if (buf)
        *buf = scratch;
    std::vector<std::vector<int64_t>> arg_lists;
    for (auto &c : calls) {
        std::vector<int64_t> list;
        for (auto &s : c.strs)
            list.push_back(a.str(s));
        for (auto i : c.ints)
            list.push_back(i == -1000 ? scratch : i);  // -1000 stands for the scratch buffer
        arg_lists.push_back(list);
    }
    for (size_t i = 0; i < calls.size(); i++)
        a.result([&] { a.call_os(calls[i].nr, arg_lists[i]); });
    a.finish();
    Outcome r = run(a, args);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. Callers check the number of results themselves.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.results();
}

// The fatal size check leaves only this function, so a test's own checks after the call still run.
void check_calls(const std::vector<FileCall> &calls, const std::string &args) {
    auto got = run_calls(calls, args);
    ASSERT_EQ(got.size(), calls.size());
    for (size_t i = 0; i < calls.size(); i++)
        EXPECT_EQ(got[i], calls[i].want) << "call " << i << " (system call " << calls[i].nr << " "
                                         << (calls[i].strs.empty() ? "" : calls[i].strs[0]) << ")";
}

// Must equal the number run_calls replaces with the buffer's address; that value can't be passed
// as an ordinary argument.
constexpr int64_t SCRATCH = -1000;

TEST(RunnerOs, FileCallsWithoutADirectoryFail) {
    check_calls({{SYS_OPEN, {"a.txt"}, {0}, E_NOENT},
                 {SYS_OPEN, {"a.txt"}, {1}, E_NOENT},
                 {SYS_UNLINK, {"a.txt"}, {}, E_NOENT},
                 {SYS_RENAME, {"a.txt", "b.txt"}, {}, E_NOENT},
                 {SYS_READDIR, {}, {0, SCRATCH, 64}, E_NOENT}},
                "");
}

// The calls depend on each other. The two opens get 3 and 4 because the first is still open, and
// new.txt is created, moved into sub and removed there, which leaves "sub" as the only entry for
// readdir at index 0 and nothing at index 1.
TEST(RunnerOs, FilesInsideTheDirectory) {
    TempDir t;
    mkdir((t / "sub").c_str(), 0755);
    spit(t / "sub/old.txt", "old");
    check_calls(
        {
            {SYS_OPEN, {"new.txt"}, {1}, 3},            // write: created
            {SYS_OPEN, {"./sub//old.txt"}, {2}, 4},     // append; "." and empty parts are fine
            {SYS_CLOSE, {}, {3}, 0},
            {SYS_CLOSE, {}, {3}, E_BADF},                // already closed
            {SYS_OPEN, {"missing.txt"}, {0}, E_NOENT},
            {SYS_OPEN, {"sub"}, {0}, -21},              // a directory
            {SYS_OPEN, {"new.txt"}, {5}, E_INVAL},       // no such mode
            {SYS_RENAME, {"new.txt", "sub/moved.txt"}, {}, 0},
            {SYS_UNLINK, {"sub/moved.txt"}, {}, 0},
            {SYS_UNLINK, {"sub/moved.txt"}, {}, E_NOENT},
            {SYS_READDIR, {}, {0, SCRATCH, 64}, 3},     // "sub"
            {SYS_READDIR, {}, {1, SCRATCH, 64}, E_NOENT},
        },
        "--dir " + t.path);
    EXPECT_FALSE(std::ifstream(t / "new.txt").good());
}

TEST(RunnerOs, ReadWriteAndAppendThroughDescriptors) {
    TempDir t;
    spit(t / "log.txt", "one\n");
    Asm a;
    uint32_t name = a.str("log.txt");
    uint32_t out = a.str("out.txt");
    uint32_t two = a.str("two\n");
    uint32_t buf = a.str(std::string(16, '.'));
    a.result([&] { a.call_os(SYS_OPEN, {name, 2}); });        // 3
    a.result([&] { a.call_os(SYS_WRITE, {3, two, 4}); });     // appended
    a.result([&] { a.call_os(SYS_CLOSE, {3}); });
    a.result([&] { a.call_os(SYS_OPEN, {name, 0}); });        // 3 again
    // Asks for 16 bytes and gets 8: the 4 that were in the file and the 4 appended through the
    // earlier descriptor.
    a.result([&] { a.call_os(SYS_READ, {3, buf, 16}); });     // 8 bytes
    // The log is still open as 3, so this file gets 4. The descriptor numbers are fixed in the
    // program, and the expected results confirm them.
    a.result([&] { a.call_os(SYS_OPEN, {out, 1}); });         // 4
    a.result([&] { a.call_os(SYS_WRITE, {4, buf, 8}); });
    a.result([&] { a.call_os(SYS_CLOSE, {4}); });
    a.finish();
    Outcome r = run(a, "--dir " + t.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.results(), (std::vector<int32_t>{3, 4, 0, 3, 8, 4, 8, 0}));
    EXPECT_EQ(slurp(t / "log.txt"), "one\ntwo\n");
    EXPECT_EQ(slurp(t / "out.txt"), "one\ntwo\n");
}

// Nothing outside the directory can be opened, created, renamed or removed.
TEST(RunnerOs, FileCallsCannotLeaveTheDirectory) {
    // Only outside/dir is given to --dir. The secret file and the private directory lie beside it,
    // and links inside it point at them by absolute and relative paths.
    TempDir outside;
    std::string dir = outside / "dir";
    mkdir(dir.c_str(), 0755);
    mkdir((outside / "private").c_str(), 0755);
    spit(outside / "secret", "secret");
    spit(outside / "private/x", "x");
    ASSERT_EQ(symlink((outside / "secret").c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink((outside / "private").c_str(), (dir + "/linkdir").c_str()), 0);
    // A relative link is resolved from the directory that holds it, so this one also leads to
    // outside/secret.
    ASSERT_EQ(symlink("../secret", (dir + "/rel").c_str()), 0);
    spit(dir + "/inside", "inside");
    constexpr int32_t ANY_ERROR = INT32_MIN;  // refused, whatever the code
    std::vector<FileCall> calls = {
        {SYS_OPEN, {"../secret"}, {0}, E_ACCES},
        {SYS_OPEN, {"/etc/passwd"}, {0}, E_ACCES},
        {SYS_OPEN, {"sub/../../secret"}, {0}, E_ACCES},
        {SYS_OPEN, {".."}, {0}, E_ACCES},
        {SYS_OPEN, {""}, {0}, E_NOENT},
        {SYS_OPEN, {"link"}, {0}, ANY_ERROR},               // symlinks are never followed
        {SYS_OPEN, {"rel"}, {0}, ANY_ERROR},
        {SYS_OPEN, {"link"}, {1}, ANY_ERROR},
        {SYS_OPEN, {"linkdir/x"}, {0}, ANY_ERROR},
        {SYS_OPEN, {"linkdir/new"}, {1}, ANY_ERROR},
        {SYS_OPEN, {"../created"}, {1}, E_ACCES},
        {SYS_UNLINK, {"../secret"}, {}, E_ACCES},
        {SYS_UNLINK, {"linkdir/x"}, {}, ANY_ERROR},
        {SYS_RENAME, {"inside", "../moved"}, {}, E_ACCES},
        {SYS_RENAME, {"../secret", "stolen"}, {}, E_ACCES},
        {SYS_RENAME, {"inside", "linkdir/moved"}, {}, ANY_ERROR},
        {SYS_OPEN, {"inside"}, {0}, 3},             // still there, still readable
    };
    // The last call opens "inside" and expects 3, which shows both that the refused renames left
    // the file in place and that no refused open used up a descriptor.
    auto got = run_calls(calls, "--dir " + dir);
    ASSERT_EQ(got.size(), calls.size());
    for (size_t i = 0; i < calls.size(); i++) {
        std::string what = calls[i].strs[0];
        if (calls[i].want == ANY_ERROR)
            EXPECT_LT(got[i], 0) << what;
        else
            EXPECT_EQ(got[i], calls[i].want) << what;
    }
    // An error result alone does not prove that nothing happened, so the host's files are checked
    // as well: the originals are unchanged and none of the target names exist.
    EXPECT_EQ(slurp(outside / "secret"), "secret");
    EXPECT_EQ(slurp(outside / "private/x"), "x");
    struct stat st;
    EXPECT_NE(stat((outside / "created").c_str(), &st), 0);
    EXPECT_NE(stat((outside / "private/new").c_str(), &st), 0);
    EXPECT_NE(stat((outside / "private/moved").c_str(), &st), 0);
    EXPECT_NE(stat((outside / "moved").c_str(), &st), 0);
}

// Index 0 is the long name, 25 characters, because '-' sorts before '.'. With a size of 4 the
// result is 3, the length stored and not the full length. An index past the last name, or a
// negative one, gives E_NOENT.
TEST(RunnerOs, ReaddirListsSortedNamesAndCutsThem) {
    TempDir t;
    for (auto name : {"b.txt", "a.txt", "a-very-long-file-name.txt"})
        spit(t / name, "");
    uint32_t buf;
    auto got = run_calls({{SYS_READDIR, {}, {0, SCRATCH, 64}, 0},
                          {SYS_READDIR, {}, {0, SCRATCH, 4}, 0},  // cut to 3 bytes and a zero
                          {SYS_READDIR, {}, {2, SCRATCH, 64}, 0},
                          {SYS_READDIR, {}, {3, SCRATCH, 64}, 0},
                          {SYS_READDIR, {}, {-1, SCRATCH, 64}, 0}},
                         "--dir " + t.path, &buf);
    EXPECT_EQ(got, (std::vector<int32_t>{25, 3, 5, E_NOENT, E_NOENT}));
}

}  // namespace

namespace {

// Output that cannot be written is never reported as success: a large write
// fails at once, a buffered one at the end of the run.
TEST(RunnerOs, StandardOutputThatCannotBeWritten) {
    // Every write to this device fails with "no space left", which is what both programs rely on.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    Asm small;
    uint32_t s = small.str("hello\n");
    // Six bytes stay buffered, so the call itself shows no failure and the program exits with 0;
    // the error appears only when the runner flushes at the end.
    small.call_os(SYS_WRITE, {1, s, 6}).op(VM_DROP).call_os(SYS_EXIT, {0});
    Asm large;
    // Gives the program enough memory for a write of 100000 bytes starting at DATA_BASE.
    large.bss = 100000;
    large.result([&] { large.call_os(SYS_WRITE, {1, DATA_BASE, 100000}); });
    // Standard output is unusable here, so the first slot, at DATA_BASE, is sent to stderr. It
    // holds -28 (ENOSPC), which is 0xFFFFFFE4, or E4 FF FF FF in little-endian order.
    large.call_os(SYS_WRITE, {2, DATA_BASE, 4}).op(VM_DROP);  // the result, on stderr
    large.call_os(SYS_EXIT, {0});
    struct Case {
        const Asm *program;
        std::string err;
    } cases[] = {
        {&small, "zpxrun: cannot write standard output: No space left on device\n"},
        {&large, std::string("\xE4\xFF\xFF\xFF", 4) + "zpxrun: cannot write standard output: No space left on device\n"},
    };
    for (auto &c : cases) {
        TempDir t;
        spit(t / "p.zpx", c.program->file());
        std::string cmd = std::string(ZPXRUN_BIN) + " " + t / "p.zpx" + " >/dev/full 2>" + t / "err";
        int st = std::system(cmd.c_str());
        // 125 replaces the 0 that both programs pass to exit.
        EXPECT_EQ(WEXITSTATUS(st), 125);
        EXPECT_EQ(slurp(t / "err"), c.err);
    }
}

}  // namespace
