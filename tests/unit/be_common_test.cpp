// The address tables and fix-ups that every back end lays code out with.
#include <gtest/gtest.h>

#include "vozaz.h"

namespace {

// A program of three functions, with labels 0 .. label_count + 1.
struct Tables {
    IrFunction funcs[3] = {};
    IrProgram prog = {};
    CodeImage image = {};
    Tables(int labels) {
        prog.funcs = funcs;
        prog.nfuncs = 3;
        label_count = labels;
        be_begin(&prog, &image);
    }
    ~Tables() {
        free(image.code.data);
    }
};

TEST(BeCommon, LabelsAndFunctionsOutsideTheTablesHaveNoAddress) {
    Tables t(4);  // labels 0..5
    be_set_label(5, 0x2000);
    be_set_label(6, 0x3000);   // past the table: ignored
    be_set_label(-1, 0x4000);  // likewise
    EXPECT_EQ(be_label_addr(5), 0x2000u);
    EXPECT_EQ(be_label_addr(6), 0u);
    EXPECT_EQ(be_label_addr(-1), 0u);
    EXPECT_EQ(be_label_addr(0), 0u);  // never placed
    EXPECT_EQ(be_func_addr(&t.image, 3), 0u);
    EXPECT_EQ(be_func_addr(&t.image, -1), 0u);
}

// Native back ends name a label by its number and a function by ~index.
TEST(BeCommon, BranchTargetsNameLabelsOrFunctions) {
    Tables t(0);
    be_set_target(&t.image, 1, 0x1010);
    be_set_target(&t.image, ~2, 0x1020);
    be_set_target(&t.image, ~3, 0x1030);  // no such function: ignored
    EXPECT_EQ(be_target_addr(&t.image, 1), 0x1010u);
    EXPECT_EQ(be_target_addr(&t.image, ~2), 0x1020u);
    EXPECT_EQ(t.image.func_addr[2], 0x1020u);
    EXPECT_EQ(be_target_addr(&t.image, ~3), 0u);
}

TEST(BeCommon, FixupsArePatchedWithAbsoluteAddresses) {
    Tables t(2);
    for (int i = 0; i < 300; i++) buf_u32(&t.image.code, 0);  // more fix-ups than the first table holds
    for (int i = 0; i < 300; i++) be_add_fix(4 * i, i % 3, i % 2 == 0);
    t.image.func_addr[0] = 0x11223344;
    t.image.func_addr[1] = 0x1100;
    t.image.func_addr[2] = 0x1200;
    be_set_label(1, 0xABCD);
    be_resolve_fixes(&t.image);
    for (int i = 0; i < 300; i++) {
        uint32_t want = i % 2 == 0 ? t.image.func_addr[i % 3] : i % 3 == 1 ? 0xABCD : 0;
        EXPECT_EQ(buf_get32(&t.image.code, 4 * i), want) << i;
    }
}

// A second run starts from empty tables, as the compiler's tests run many.
TEST(BeCommon, EachRunStartsAfresh) {
    {
        Tables t(2);
        be_set_label(1, 0x5000);
        buf_u32(&t.image.code, 0);
        be_add_fix(0, 1, false);
    }
    Tables t(2);
    EXPECT_EQ(be_label_addr(1), 0u);
    buf_u32(&t.image.code, 0x77);
    be_resolve_fixes(&t.image);  // the first run's fix-up is gone
    EXPECT_EQ(buf_get32(&t.image.code, 0), 0x77u);
}

// Room for code, small or big (the big on huge pages): the bytes written so
// far stay, and the room asked for follows them.
TEST(BeCommon, RoomForCodeKeepsWhatIsWritten) {
    for (int64_t bytes : {int64_t(100), int64_t(3) << 20}) {
        ByteBuf code = {};
        buf_u32(&code, 0x11223344);
        be_reserve_code(&code, bytes, bytes / 2);
        EXPECT_GE(code.cap - code.len, bytes);
        EXPECT_EQ(code.len, 4);
        EXPECT_EQ(buf_get32(&code, 0), 0x11223344u);
        EXPECT_EQ(code.data[code.cap - 1], 0);
        free(code.data);
    }
}

}  // namespace
