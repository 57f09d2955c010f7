// The byte buffer and the allocation helpers: growth by doubling from 256,
// little-endian writers, zero padding, and the fixed out-of-memory exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "vozaz.h"

// Checks the growable byte buffer and the allocation helpers against exact lengths, capacities and
// bytes. The buffer tests start from a zeroed ByteBuf, let the writers grow it and free its data
// themselves; hex renders the used bytes, up to len, as spaced text so that a table of writers can
// be compared with plain strings. The allocator tests look at zeroing, alignment and overlap
// directly. Calls that must run out of memory go through EXPECT_EXIT, which runs them in a child
// process and compares exit status and stderr, so the test itself carries on afterwards.
static std::string hex(const ByteBuf &b) {
    std::string s;
    char h[4];
    for (int i = 0; i < b.len; i++) {
        snprintf(h, sizeof h, "%02x", b.data[i]);
        s += (i ? " " : "") + std::string(h);
    }
    return s;
}

// Capacity stays 0 until a byte is needed, then doubles from 256 until the length fits: 257 bytes
// give 512, and 100 + 5000 = 5100 bytes give 8192 because 4096 is too small.
TEST(Buf, GrowthDoublesFrom256) {
    struct {
        int first, second;  // appended sizes, 0 for none
        int len, cap;
    } cases[] = {
        {0, 0, 0, 0},        // nothing appended: nothing allocated
        {1, 0, 1, 256},      {256, 0, 256, 256}, {257, 0, 257, 512},
        {300, 0, 300, 512},  {1000, 0, 1000, 1024},
        {200, 100, 300, 512},  // 256 doubled once
        {256, 1, 257, 512},  {100, 5000, 5100, 8192},
    };
    for (auto &c : cases) {
        ByteBuf b{};
        buf_put(&b, nullptr, c.first);
        buf_put(&b, nullptr, c.second);
        EXPECT_EQ(b.len, c.len) << c.first << "+" << c.second;
        EXPECT_EQ(b.cap, c.cap) << c.first << "+" << c.second;
        EXPECT_EQ(b.data == nullptr, c.cap == 0);
        // Runs to cap, not len, so the unused tail is checked as well as the zeros appended from a
        // null source.
        for (int i = 0; i < b.cap; i++) ASSERT_EQ(b.data[i], 0) << "byte " << i;
        free(b.data);
    }
}

TEST(Buf, GrowthKeepsContentsAndZeroTail) {
    ByteBuf b{};
    // One byte at a time, the buffer fills at 256 and again at 512, so contents must survive two
    // growths. Values wrap at 256: index 300 holds 44.
    for (int i = 0; i < 1000; i++) buf_u8(&b, i);
    ASSERT_EQ(b.cap, 1024);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(b.data[i], uint8_t(i));
    for (int i = 1000; i < 1024; i++) ASSERT_EQ(b.data[i], 0);
    free(b.data);
}

// Lambdas without captures convert to plain function pointers, which lets one table hold different
// calls. buf_zero returns the address of the bytes it appended, so storing 9 there gives "07 09
// 00"; buf_align pads to the next multiple, from 5 to 8 for 4; buf_set32 overwrites at an offset
// and leaves the length alone.
TEST(Buf, LittleEndianWriters) {
    struct {
        const char *what;
        void (*write)(ByteBuf *);
        const char *bytes;
    } cases[] = {
        {"u8 low bits", [](ByteBuf *b) { buf_u8(b, 0x1ff); }, "ff"},
        {"u32 -1", [](ByteBuf *b) { buf_u32(b, -1); }, "ff ff ff ff"},
        {"u32", [](ByteBuf *b) { buf_u32(b, 0x12345678); }, "78 56 34 12"},
        {"u64", [](ByteBuf *b) { buf_u64(b, 0x0102030405060708ull); }, "08 07 06 05 04 03 02 01"},
        {"u64 high bit", [](ByteBuf *b) { buf_u64(b, 0x8000000000000000ull); },
         "00 00 00 00 00 00 00 80"},
        {"put bytes", [](ByteBuf *b) { buf_put(b, "ab", 2); }, "61 62"},
        {"put absent source", [](ByteBuf *b) { buf_put(b, nullptr, 3); }, "00 00 00"},
        {"zero", [](ByteBuf *b) { buf_u8(b, 7), *buf_zero(b, 2) = 9; }, "07 09 00"},
        {"align 4 from 5", [](ByteBuf *b) { buf_put(b, "abcde", 5), buf_align(b, 4); },
         "61 62 63 64 65 00 00 00"},
        {"align 4 from 8", [](ByteBuf *b) { buf_u64(b, 0), buf_align(b, 4); },
         "00 00 00 00 00 00 00 00"},
        {"align 1", [](ByteBuf *b) { buf_u8(b, 1), buf_align(b, 1); }, "01"},
        {"align empty", [](ByteBuf *b) { buf_align(b, 16); }, ""},
        {"set32", [](ByteBuf *b) { buf_u64(b, 0), buf_set32(b, 2, 0x11223344); },
         "00 00 44 33 22 11 00 00"},
    };
    for (auto &c : cases) {
        ByteBuf b{};
        c.write(&b);
        EXPECT_EQ(hex(b), c.bytes) << c.what;
        free(b.data);
    }
}

TEST(Buf, Get32ReadsWhatSet32Wrote) {
    ByteBuf b{};
    buf_put(&b, nullptr, 12);
    for (int v : {0, 1, -1, 0x7fffffff, int(0x80000000), 0x01020304}) {
        // Offset 5 is no multiple of 4, so both calls must cope with an unaligned position.
        buf_set32(&b, 5, v);
        EXPECT_EQ(buf_get32(&b, 5), uint32_t(v));
    }
    EXPECT_EQ(b.len, 12);
    free(b.data);
}

TEST(Buf, BeyondOneGigabyteIsOutOfMemory) {
    ByteBuf b{};
    buf_put(&b, nullptr, 1 << 20);
    // The new length, 2^30 + 2^20, still fits in an int, so the exit must come from a size limit
    // and not from a wrapped length.
    EXPECT_EXIT(buf_put(&b, nullptr, 1 << 30), testing::ExitedWithCode(2),
                "^vozaz: out of memory\n$");
    free(b.data);
}

TEST(Alloc, Helpers) {
    auto *p = static_cast<char *>(xcalloc(0, 0));
    ASSERT_NE(p, nullptr);
    p[0] = 1;  // one usable byte
    void *q = xcalloc(0, 0);
    EXPECT_NE(q, p);
    free(p);
    free(q);

    char *s = xstrndup("a\0bcd", 3);
    // Compares four bytes with memcmp because a string comparison would stop at the embedded zero;
    // the fourth is the added terminator.
    EXPECT_EQ(memcmp(s, "a\0b\0", 4), 0);

    EXPECT_STREQ(format("%s-%d", "x", 42), "x-42");
    std::string long_text(2000, 'y');
    // Longer output is cut to 1023 characters, not refused.
    EXPECT_EQ(std::string(format("%s", long_text.c_str())), long_text.substr(0, 1023));

    auto *a = static_cast<unsigned char *>(arena_alloc(100));
    auto *b = static_cast<unsigned char *>(arena_alloc(3 << 20));  // a block of its own
    for (int i = 0; i < 100; i++) ASSERT_EQ(a[i], 0);
    // The OR is 0 only if both the first and the last byte are 0.
    EXPECT_EQ(b[0] | b[(3 << 20) - 1], 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(arena_alloc(1)) % 16, 0u);
}

// A big compile's records pass the arena's pace marks and fill more than
// one chunk while a helper thread faults pages in ahead of them: every record
// must still come zeroed, and apart from every other one.
TEST(Alloc, RecordsOfABigCompileAreZeroAndApart) {
    // Derived from the record size, so the total stays near 90 MB when Token gains or loses
    // fields.
    const int count = int((size_t(90) << 20) / sizeof(Token));
    std::vector<Token *> tokens(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        Token *t = new_rec<Token>();
        auto *bytes = reinterpret_cast<unsigned char *>(t);
        ASSERT_TRUE(std::all_of(bytes, bytes + sizeof(Token), [](unsigned char b) { return b == 0; }))
            << "record " << i;
        // Marks the record after its zero check, so a later record laid over it would be found
        // non-zero, or would change an index that the second loop reads back.
        t->line = i;
        tokens[size_t(i)] = t;
    }
    for (int i = 0; i < count; i++) ASSERT_EQ(tokens[size_t(i)]->line, i) << "record " << i;
}

TEST(Alloc, FailureIsOutOfMemory) {
    // 2^62 * 16 is 2^66, which wraps to 0 in 64 bits; an unchecked product would pass for an empty
    // request.
    EXPECT_EXIT(xcalloc(uint64_t(1) << 62, 16), testing::ExitedWithCode(2),
                "^vozaz: out of memory\n$");
    EXPECT_EXIT(arena_alloc(size_t(1) << 62), testing::ExitedWithCode(2),
                "^vozaz: out of memory\n$");
    // The records of one run share a budget of 4 GB (untouched pages cost nothing here).
    EXPECT_EXIT((arena_alloc(size_t(3) << 30), arena_alloc(size_t(2) << 30)),
                testing::ExitedWithCode(2), "^vozaz: out of memory\n$");
}
