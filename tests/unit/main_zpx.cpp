// The ZPX container: header fields, data patching with function addresses,
// and write failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vozaz.h"

namespace {

// Writes small programs through write_zpx and checks the resulting file byte by byte, or the
// status and message when the file cannot be opened. Fixture supplies a temporary path plus the
// program and image structures; a test appends data, code or a relocation to them, calls write_zpx
// and reads the file back. The word size W and target are globals shared with the parser and other
// tests, so a test that leaves them at another value puts them back at its end.
std::vector<uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian read of four bytes; the caller must have checked the length. The top byte is
// widened to unsigned first, because shifting a byte of 0x80 or more by 24 as an int would
// overflow it.
uint32_t u32_at(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// Owns the temporary file and the two buffers. image.func_addr points into this same object, so a
// Fixture must be used where it was built and not copied.
struct Fixture {
    IrProgram prog = {};
    CodeImage image = {};
    uint32_t func_addr[3] = {0, 0x2000, 0x12345678};
    std::string path;

    Fixture() {
        // mkstemp replaces the X's in place, so this has to be a writable array.
        char tmpl[] = "/tmp/zpxtestXXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        path = tmpl;
        prog.nfuncs = 3;
        image.func_addr = func_addr;
        image.entry = 0x1010;
    }
    ~Fixture() {
        unlink(path.c_str());
        free(prog.data.data);
        free(image.code.data);
    }
};

TEST(Zpx, HeaderLayoutAndPadding) {
    W = 4;
    target = TARGET_VM;
    Fixture f;
    buf_put(&f.prog.data, "abcde", 5);  // 5 data bytes: code goes to 4112
    buf_put(&f.image.code, "\x35\x00\x00\x00\x00\x36", 6);
    // Rounds the 5 data bytes up to 16: (5 + 15) & ~15 = 16, and 4096 + 16 = 4112.
    uint32_t code_base = ((0 + 5 + 15) & ~15u) + DATA_BASE;
    ASSERT_EQ(write_zpx(f.path.c_str(), &f.prog, &f.image, code_base), 0);
    auto b = read_bytes(f.path);
    // The padding between data and code is not stored in the file, only counted in the header: 5 +
    // 11 = 16.
    ASSERT_EQ(b.size(), 40u + 5 + 6);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "ZPX1");
    EXPECT_EQ(b[4], 0);
    EXPECT_EQ(b[5], 1);
    EXPECT_EQ(b[6], 0);
    EXPECT_EQ(b[7], 0);
    EXPECT_EQ(u32_at(b, 8), 4096u);
    EXPECT_EQ(u32_at(b, 12), 0x1010u);
    EXPECT_EQ(u32_at(b, 16), 5u);
    EXPECT_EQ(u32_at(b, 20), 11u);
    EXPECT_EQ(u32_at(b, 24), 6u);
    // The OR is zero only if all three fields are.
    EXPECT_EQ(u32_at(b, 28) | u32_at(b, 32) | u32_at(b, 36), 0u);
    EXPECT_EQ(std::string(b.begin() + 40, b.begin() + 45), "abcde");
    EXPECT_EQ(b[45], 0x35);
    EXPECT_EQ(b[50], 0x36);
}

TEST(Zpx, TargetByte) {
    for (int t : {TARGET_VM, TARGET_X64, TARGET_RV32, TARGET_KQ32}) {
        target = t;
        Fixture f;
        ASSERT_EQ(write_zpx(f.path.c_str(), &f.prog, &f.image, DATA_BASE), 0);
        EXPECT_EQ(read_bytes(f.path)[4], t);
    }
    target = TARGET_VM;
}

// A function address plus addend goes into W bytes of data; on 8-byte words
// the addend's upper half reaches the upper four bytes.
TEST(Zpx, FunctionAddressesInData) {
    struct Case {
        int w;
        int64_t addend;
        std::vector<uint8_t> want;
    } cases[] = {
        {4, 0, {0x78, 0x56, 0x34, 0x12, 0xEE, 0xEE, 0xEE, 0xEE}},
        {4, 8, {0x80, 0x56, 0x34, 0x12, 0xEE, 0xEE, 0xEE, 0xEE}},
        {8, 0, {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}},
        {8, -0x12345679, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {8, 0x100000000, {0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0}},
    };
    for (auto &c : cases) {
        W = c.w;
        Fixture f;
        buf_put(&f.prog.data, nullptr, 4);
        // Filler that shows which bytes the patch touched: with W=4 the last four must stay 0xEE.
        for (int i = 0; i < 8; i++) buf_u8(&f.prog.data, 0xEE);
        // Offset 4 in the data is file offset 40 + 4 = 44. Index 2 selects 0x12345678, so the
        // addend -0x12345679 gives -1, eight bytes of 0xFF.
        DataReloc reloc = {4, 2, c.addend};
        f.prog.relocs = &reloc;
        f.prog.nrelocs = 1;
        ASSERT_EQ(write_zpx(f.path.c_str(), &f.prog, &f.image, DATA_BASE + 16), 0);
        auto b = read_bytes(f.path);
        std::vector<uint8_t> got(b.begin() + 44, b.begin() + 52);
        EXPECT_EQ(got, c.want) << "W=" << c.w << " addend=" << c.addend;
    }
    W = 4;
}

TEST(Zpx, UnwritablePathIsReported) {
    Fixture f;
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_zpx("/nonexistent-dir/x.zpx", &f.prog, &f.image, DATA_BASE), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vozaz: cannot write /nonexistent-dir/x.zpx\n");
}

}  // namespace
