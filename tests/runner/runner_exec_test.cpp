// Which targets have an executor: a file of any other target is refused by
// name, before anything of it runs.
#include <gtest/gtest.h>

#include "zpx_asm.h"

using namespace zpx;

namespace {

TEST(RunnerExec, OnlyVmFilesRunAndOtherTargetsAreRefused) {
    Asm a;
    uint32_t ran = a.str("ran\n");
    a.call_os(SYS_WRITE, {1, ran, 4}).op(VM_DROP);
    a.call_os(SYS_EXIT, {3});
    struct Case {
        int target;
        const char *refusal;  // null: the file runs
    } cases[] = {
        {TARGET_VM, nullptr},
        {TARGET_X64, "x86-64 programs are not supported by this runner yet"},
        {TARGET_RV32, "RISC-V RV32 programs are not supported by this runner yet"},
        {NUM_TARGETS, "unknown target 4"},
        {255, "unknown target 255"},
    };
    for (auto &c : cases) {
        Outcome r = run_file(a.file(0, c.target));
        if (!c.refusal) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, "ran\n");
            EXPECT_EQ(r.status, 3);
            continue;
        }
        EXPECT_EQ(r.status, 126) << c.refusal;
        EXPECT_EQ(r.out, "") << c.refusal;
        EXPECT_TRUE(r.err.starts_with("zpxrun: ")) << r.err;
        EXPECT_TRUE(r.err.ends_with(".zpx: " + std::string(c.refusal) + "\n")) << r.err << " instead of " << c.refusal;
    }
}

}  // namespace
