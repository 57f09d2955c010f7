// vozaz-serve's readers of the tools' words, fed the text the tools write:
// the compiler's diagnostics, the runner's report after a run, and the file
// names a request may use.
#include <gtest/gtest.h>

#include "serve.h"

//
// Diagnostics
//

TEST(ServeDiagnostics, ErrorWithPlaceAndItsExcerpt) {
    // The header line splits at its colons into file, line, column and severity, and the rest is
    // the message. The two indented lines under it, the source excerpt and the caret, add neither
    // an entry nor a note.
    auto d = parse_diagnostics("main.c:3:12: error: undeclared variable 'x'\n  return x;\n         ^\n");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].file, "main.c");
    EXPECT_EQ(d[0].line, 3);
    EXPECT_EQ(d[0].column, 12);
    EXPECT_EQ(d[0].severity, "error");
    EXPECT_EQ(d[0].message, "undeclared variable 'x'");
    EXPECT_TRUE(d[0].notes.empty());
}

TEST(ServeDiagnostics, NoteBelongsToTheDiagnosticBeforeIt) {
    auto d = parse_diagnostics(
        "m.c:4:13: error: expected ','\n      int n = LIMIT;\n              ^\n"
        "m.c:1:18: note: expanded from macro 'LIMIT'\n  #define LIMIT 10 20\n                   ^\n");
    // One entry, not two: the second header has severity note, so it is stored in the notes of the
    // error above it, with its own line and column.
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(d[0].notes.size(), 1u);
    EXPECT_EQ(d[0].notes[0].line, 1);
    EXPECT_EQ(d[0].notes[0].column, 18);
    EXPECT_EQ(d[0].notes[0].message, "expanded from macro 'LIMIT'");
}

// The excerpt is source text: whatever it says, it is not a diagnostic.
TEST(ServeDiagnostics, ExcerptThatLooksLikeAHeaderIsSkipped) {
    // The b.c line has the full form of an error header, but it stands directly under a header,
    // where the excerpt belongs. The result is therefore two entries, not three.
    auto d = parse_diagnostics(
        "a.c:1:1: warning: first\nb.c:9:9: error: fake in the source\n^\n"
        "a.c:2:5: error: second\n  x\n  ^\n");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].message, "first");
    EXPECT_EQ(d[1].message, "second");
}

TEST(ServeDiagnostics, WithoutPlace) {
    // Text after "vozaz: " gives the severity if it starts with "error: " or "warning: ";
    // otherwise the whole rest is the message of an error, as with "out of memory". With no place
    // given, file stays empty and line stays 0.
    struct {
        const char *text;
        const char *severity;
        const char *message;
    } cases[] = {
        {"vozaz: error: this target's back end is not available yet\n", "error",
         "this target's back end is not available yet"},
        {"vozaz: out of memory\n", "error", "out of memory"},
        {"vozaz: unknown target 'arm' (vm, x64, rv32, kq32)\n", "error", "unknown target 'arm' (vm, x64, rv32, kq32)"},
        {"vozaz: warning: something\n", "warning", "something"},
    };
    for (auto &c : cases) {
        auto d = parse_diagnostics(c.text);
        ASSERT_EQ(d.size(), 1u) << c.text;
        EXPECT_EQ(d[0].file, "") << c.text;
        EXPECT_EQ(d[0].line, 0) << c.text;
        EXPECT_EQ(d[0].severity, c.severity) << c.text;
        EXPECT_EQ(d[0].message, c.message) << c.text;
    }
}

TEST(ServeDiagnostics, SummaryLineAndNoiseAreNotDiagnostics) {
    EXPECT_TRUE(parse_diagnostics("vozaz: wrote program.zpx (OMU-VM32, 31 bytes code, 219 bytes data)\n").empty());
    EXPECT_TRUE(parse_diagnostics("").empty());
    // A malformed header is dropped whole, not kept as a partial entry: here a letter stands where
    // the line number belongs, and below the severity is an unknown word.
    EXPECT_TRUE(parse_diagnostics("main.c:x:1: error: no line number\n").empty());
    EXPECT_TRUE(parse_diagnostics("main.c:1:2: fatal: no such severity\n").empty());
}

TEST(ServeDiagnostics, WarningsThenAnError) {
    auto d = parse_diagnostics(
        "w.c:7:29: warning: returning 'int' from a function with return type 'int *'\n  x\n  ^\n"
        "w.c:12:14: warning: initialization of 'int *' from 'int'\n  y\n  ^\n"
        "w.c:20:1: error: expected ';'\n  z\n  ^\n");
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].severity, "warning");
    EXPECT_EQ(d[1].line, 12);
    EXPECT_EQ(d[2].severity, "error");
}

//
// The runner's report
//

TEST(ServeRunnerReport, ExitAfterOutput) {
    auto r = parse_runner_report("oops\nzpxrun: 437 steps in 0.000 s (1234 per second)\n");
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.program_err, "oops\n");
    // The count is optional, so it must be present before it is dereferenced.
    ASSERT_TRUE(r.instructions);
    EXPECT_EQ(*r.instructions, 437u);
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(r.runner_error, "");
}

TEST(ServeRunnerReport, FaultWithANoteAfterIt) {
    // The statistics line ends the program's own text. The fault keeps its address and symbol, and
    // the note about the map goes into neither fault nor runner_error.
    auto r = parse_runner_report(
        "zpxrun: 12 steps in 0.000 s (0 per second)\n"
        "zpxrun: fault: division by zero at 0x00001203 in main+0x5\n"
        "zpxrun: program.zpx.map was written for another build of program.zpx; not used\n");
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.program_err, "");
    EXPECT_EQ(r.fault, "division by zero at 0x00001203 in main+0x5");
    EXPECT_EQ(r.runner_error, "");
}

// A program may end its standard error without a newline, and may write
// lines that look like the runner's; only the last statistics line counts.
TEST(ServeRunnerReport, ProgramTextIsNeverTheRunners) {
    // The literals join without a line break, so the real statistics line starts right after "no
    // newline", in the middle of a line. Everything before it belongs to the program, including
    // the fake fault and the 5-step line.
    auto r = parse_runner_report(
        "zpxrun: fault: fake\nzpxrun: 5 steps in 0.1 s (50 per second)\nno newline"
        "zpxrun: 99 steps in 0.000 s (0 per second)\n");
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.program_err, "zpxrun: fault: fake\nzpxrun: 5 steps in 0.1 s (50 per second)\nno newline");
    EXPECT_EQ(*r.instructions, 99u);
    EXPECT_EQ(r.fault, "");
}

TEST(ServeRunnerReport, FailedOutputIsAnError) {
    auto r = parse_runner_report(
        "zpxrun: 3 steps in 0.000 s (0 per second)\nzpxrun: cannot write standard output: Broken pipe\n");
    // The steps line alone makes the run finished; the failed write after it is reported
    // separately.
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.runner_error, "cannot write standard output: Broken pipe");
}

TEST(ServeRunnerReport, NeverRan) {
    // Without a steps line there is no instruction count, and the message loses both the runner's
    // prefix and the file name.
    auto r = parse_runner_report("zpxrun: program.zpx: x86-64 programs are not supported by this runner yet\n");
    EXPECT_FALSE(r.finished);
    EXPECT_FALSE(r.instructions);
    EXPECT_EQ(r.runner_error, "x86-64 programs are not supported by this runner yet");
}

TEST(ServeRunnerReport, StoppedFromOutsideMidLine) {
    // The last words begin like a statistics line but break off, so the whole text stays the
    // program's and no runner error is made of it.
    auto r = parse_runner_report("partial zpxrun: 12 instr");
    EXPECT_FALSE(r.finished);
    EXPECT_EQ(r.program_err, "partial zpxrun: 12 instr");
    EXPECT_EQ(r.runner_error, "");
}

//
// File names
//

TEST(ServeFileNames, PlainNamesOnly) {
    // An empty result means the name is accepted; otherwise it is a complaint.
    for (const char *good : {"main.c", "util.h", "a.b.c", "x-1_2.c", "A.H.h"})
        EXPECT_EQ(check_file_name(good), "") << good;
    for (const char *bad : {"", "../x.c", "/etc/x.c", "dir/x.c", "x\\y.c", "-S.c", "-", ".x.c", "..c", "x.cpp",
                            "x.c ", "x .c", "x:1.c", "x.zpx", "main", "\xc3\xa9.c"})
        EXPECT_NE(check_file_name(bad), "") << bad;
    // The characters and the ending are fine here, so it is the length of 202 that is refused.
    EXPECT_NE(check_file_name(std::string(200, 'a') + ".c"), "");
}

TEST(ServeFileNames, ListOfFiles) {
    EXPECT_EQ(check_files({{"a.h", ""}, {"b.c", ""}}), "");
    EXPECT_NE(check_files({}), "");
    EXPECT_NE(check_files({{"a.c", ""}, {"a.c", ""}}), "");
    std::vector<SourceText> many;
    // The names f0.c to f64.c all differ, so the count of 65 is the reason for refusal. Dropping
    // one leaves 64, which is accepted.
    for (int i = 0; i < 65; i++) many.push_back({"f" + std::to_string(i) + ".c", ""});
    EXPECT_NE(check_files(many), "");
    many.pop_back();
    EXPECT_EQ(check_files(many), "");
}
