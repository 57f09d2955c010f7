// Streamed functions: a function too long to keep whole is lowered again
// while the back end reads it, a window at a time. Nothing of that may show:
// the IR listing and every target's code must be those of the same program
// lowered whole, whatever the window's size and wherever its edges fall.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "be_program.h"
#include "parse_util.h"

namespace {

// Two functions with long local initializers (their untouched runs fill an
// arena block of instructions each). One goes on with control flow across
// many windows: labels, loops, a switch, goto, && and ||, the conditional
// operator, compares feeding jumps, calls. The other has runs of untouched
// struct parts longer than a small window, which stay in it until copied.
const char *const SOURCE = R"(
struct Row { int cells[40]; char tag; };
int twice(int x) { return x * 2; }
int scan() {
    char big[40000] = {1, 2, 3};
    int sum = 0;
    for (int i = 0; i < 40000; i += 997) {
        if (big[i] > 1 && i < 20000 || big[i] == 3) sum += twice(big[i]);
        else sum -= i > 5 ? 1 : big[i] + 2;
        switch (i % 4) {
        case 0: sum++; break;
        case 1: sum += 2;
        case 2: sum += 3; break;
        default: sum--;
        }
        while (sum > 1000) sum -= (sum & 1) && !(sum & 2) ? 7 : 5;
    }
    int n = 0;
again:
    n++;
    if (n < 5) goto again;
    return sum + n + big[1] + big[2];
}
int main() {
    struct Row rows[6] = {{{1, 2}, 'a'}, {{3}}};
    char more[30000] = {4};
    return scan() + rows[0].cells[1] + rows[1].cells[0] + rows[0].tag + more[0];
}
)";

struct Target {
    const char *name;
    BackEnd back_end;
    int word_size;
};

void PrintTo(const Target &t, std::ostream *os) { *os << t.name; }

const Target targets[] = {
    {"vm", be_vm, 4},
    {"x64", be_x64, 8},
    {"rv32", be_rv32, 4},
    {"kq32", be_kq32, 4},
};

struct Output {
    std::string listing;
    Bytes code;
    int streamed = 0;  // functions the back end read in windows
};

// The whole pipeline in-process, with functions of more than `stream`
// instructions streamed.
Output compile(const Target &t, size_t stream) {
    size_t saved = stream_insns;
    stream_insns = stream;
    label_count = 0;
    IrProgram *prog = gen_program(parse_src(SOURCE, t.word_size));
    Output out;
    char *text = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&text, &len);
    dump_ir(prog, f);
    fclose(f);
    out.listing.assign(text, len);
    free(text);
    for (int i = 0; i < prog->nfuncs; i++)
        if (!prog->funcs[i].insns && prog->funcs[i].ninsns) out.streamed++;
    auto *image = new_rec<CodeImage>();
    t.back_end(prog, 0x10000, image);
    out.code.assign(image->code.data, image->code.data + image->code.len);
    stream_insns = saved;
    return out;
}

class Streaming : public testing::TestWithParam<Target> {};

TEST_P(Streaming, GivesTheCodeOfTheWholeFunction) {
    Output whole = compile(GetParam(), SIZE_MAX);
    ASSERT_GT(whole.listing.size(), size_t(80000 * 7));  // the initializer's steps are all there
    ASSERT_EQ(whole.streamed, 0);
    for (size_t window = 2; window < 24; window++) {
        Output streamed = compile(GetParam(), window);
        EXPECT_EQ(streamed.streamed, 2) << "window " << window;
        EXPECT_TRUE(streamed.listing == whole.listing) << "listing differs, window " << window;
        EXPECT_TRUE(streamed.code == whole.code) << "code differs, window " << window;
    }
}

INSTANTIATE_TEST_SUITE_P(Be, Streaming, testing::ValuesIn(targets),
                         [](const testing::TestParamInfo<Target> &info) { return std::string(info.param.name); });

}  // namespace
