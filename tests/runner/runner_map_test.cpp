// A fault names its function when the symbol map vozaz writes (FILE.zpx.map)
// is beside the file and was written for it; a map is read only for a fault.
#include <gtest/gtest.h>

#include "zpx_asm.h"

using namespace zpx;

namespace {

// push 1 at 0x1080, push 0 at 0x1085, div at 0x108a: a division by zero at
// 0x108a. The code starts after the 128 bytes of result slots.
Asm divide_by_zero() {
    Asm a;
    a.imm(1).imm(0).op(VM_DIV);
    return a;
}

const char MAP_HEAD[] = "# vozaz symbol map\ntarget vm\ncode 0x00001080 11\n";

// Runs the file with the map text beside it (none when map is null).
Outcome run_with_map(const Asm &a, const char *map) {
    TempDir t;
    spit(t / "p.zpx", a.file());
    if (map)
        spit(t / "p.zpx.map", map);
    std::string cmd = std::string(ZPXRUN_BIN) + " " + t / "p.zpx" + " >" + t / "out" + " 2>" + t / "err";
    int st = std::system(cmd.c_str());
    std::string err = slurp(t / "err");
    // The temporary directory's name, out of the way of the expectations.
    for (size_t at; (at = err.find(t.path)) != std::string::npos;)
        err.replace(at, t.path.size(), "DIR");
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(t / "out"), err};
}

TEST(RunnerMap, FaultNamesItsFunction) {
    ASSERT_EQ(divide_by_zero().code_base(), 0x1080u);
    const std::string head = MAP_HEAD, fault = "zpxrun: fault: division by zero at 0x0000108a";
    struct Case {
        const char *what;
        std::string map;  // "" for no map at all
        std::string err;
    } cases[] = {
        {"inside a function", head + "function 0x00001080 5 .start\nfunction 0x00001085 6 divide\n",
         fault + " in divide+0x5\n"},
        {"at its first byte", head + "function 0x00001080 10 .start\nfunction 0x0000108a 1 divide\n",
         fault + " in divide\n"},
        {"no function covers it", head + "function 0x00001080 5 .start\n", fault + "\n"},
        {"no map", "", fault + "\n"},
        {"a map of a longer build", "target vm\ncode 0x00001080 12\nfunction 0x00001085 6 divide\n",
         fault + "\nzpxrun: DIR/p.zpx.map was written for another build of DIR/p.zpx; not used\n"},
        {"a map for another target", "target rv32\ncode 0x00001080 11\nfunction 0x00001085 6 divide\n",
         fault + "\nzpxrun: DIR/p.zpx.map was written for another build of DIR/p.zpx; not used\n"},
        {"a damaged map", head + "function 0x00001085 six divide\n",
         fault + "\nzpxrun: DIR/p.zpx.map:4: not a symbol map line\n"},
    };
    for (auto &c : cases) {
        Outcome r = run_with_map(divide_by_zero(), c.map.empty() ? nullptr : c.map.c_str());
        EXPECT_EQ(r.status, 125) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

TEST(RunnerMap, ReadOnlyForAFault) {
    Asm a;
    a.call_os(SYS_EXIT, {4});
    Outcome r = run_with_map(a, "\x7f" "ELF garbage\n");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "");
}

}  // namespace
