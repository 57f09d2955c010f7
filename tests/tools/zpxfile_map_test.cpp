// The symbol-map reader that zpxrun and zpxdump share: what it accepts, what
// makes a map unusable, and the names it puts to addresses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "zpxfile.h"

namespace {

// Writes text to a fresh file and reads it as a map.
bool read_map_text(const std::string &text, SymbolMap *map, std::string *why) {
    char path[] = "/tmp/zpxfile_map_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(path, std::ios::binary) << text;
    bool ok = map_read(path, map, why);
    unlink(path);
    if (!ok)
        why->replace(0, why->find(':'), "MAP");  // the temporary name, out of the way
    return ok;
}

const char GOOD[] =
    "# vozaz symbol map\n"
    "target vm\n"
    "code 0x00001010 64\n"
    "function 0x00001030 32 main\n"  // not in address order: the reader sorts
    "function 0x00001010 14 .start\n"
    "global 0x00001004 4 counter\n"
    "global 0x00001000 4 .L0\n"
    "later-keyword with any fields\n"
    "\n";

TEST(ZpxfileMap, ReadsAndNamesAddresses) {
    SymbolMap map;
    std::string why;
    ASSERT_TRUE(read_map_text(GOOD, &map, &why)) << why;
    EXPECT_EQ(map.target, "vm");
    EXPECT_EQ(map.code_base, 0x1010u);
    EXPECT_EQ(map.code_len, 64u);
    ASSERT_EQ(map.functions.size(), 2u);
    EXPECT_EQ(map.functions[0].name, ".start");
    EXPECT_EQ(map.globals[0].name, ".L0");
    struct {
        uint32_t addr;
        const char *name;
    } cases[] = {
        {0x100F, ""},  // before the first function
        {0x1010, ".start"},
        {0x101D, ".start+0xd"},
        {0x101E, ""},  // a gap no function covers
        {0x1030, "main"},
        {0x104F, "main+0x1f"},
        {0x1050, ""},  // past the last one
        {0xFFFFFFFF, ""},
    };
    for (auto &c : cases)
        EXPECT_EQ(map_describe(map, c.addr), c.name) << std::hex << c.addr;
    EXPECT_EQ(map_function_named(map, "main")->addr, 0x1030u);
    EXPECT_EQ(map_function_named(map, "counter"), nullptr);  // a global, not a function
}

TEST(ZpxfileMap, MatchesOnlyItsOwnBuild) {
    SymbolMap map;
    std::string why;
    ASSERT_TRUE(read_map_text(GOOD, &map, &why)) << why;
    EXPECT_TRUE(map_matches(map, TARGET_VM, 0x1010, 64));
    EXPECT_FALSE(map_matches(map, TARGET_VM, 0x1010, 65));
    EXPECT_FALSE(map_matches(map, TARGET_VM, 0x1020, 64));
    EXPECT_FALSE(map_matches(map, TARGET_RV32, 0x1010, 64));
    EXPECT_FALSE(map_matches(map, 200, 0x1010, 64));
}

TEST(ZpxfileMap, RefusesWhatTheCompilerNeverWrites) {
    struct {
        const char *text;
        const char *why;
    } cases[] = {
        {"", "MAP: not a symbol map (no code line)"},
        {"\x7f" "ELF\x01\x01\n", "MAP: not a symbol map (no code line)"},
        {"code 0x1000\n", "MAP:1: not a symbol map line"},
        {"code 4096 10\n", "MAP:1: not a symbol map line"},
        {"code 0x1000 10\nfunction 0x1000 x main\n", "MAP:2: not a symbol map line"},
        {"code 0x1000 10\nfunction 0x1000 4\n", "MAP:2: not a symbol map line"},
        {"code 0x1000 10\nglobal 0x100000000 4 big\n", "MAP:2: not a symbol map line"},
        {"code 0x1000 10\nglobal 0x1000 4294967296 big\n", "MAP:2: not a symbol map line"},
        {"code 0x1000 10\nglobal 0xZZ 4 g\n", "MAP:2: not a symbol map line"},
        {"code 0x1000 10\ntarget\n", "MAP:2: not a symbol map line"},
    };
    for (auto &c : cases) {
        SymbolMap map;
        std::string why;
        EXPECT_FALSE(read_map_text(c.text, &map, &why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
    SymbolMap map;
    std::string why;
    EXPECT_FALSE(map_read("/nonexistent/p.zpx.map", &map, &why));
    EXPECT_EQ(why, "cannot read /nonexistent/p.zpx.map");
    EXPECT_FALSE(map_read("/tmp", &map, &why));
}

}  // namespace
