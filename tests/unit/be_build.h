// Hand-built IR programs run through a back end, for the byte-exact tests of
// each back end.
#pragma once

#include <deque>
#include <initializer_list>
#include <vector>

#include "vozaz.h"

namespace be_test {

using Bytes = std::vector<uint8_t>;
using Insns = std::vector<IrInsn>;

struct Built {
    CodeImage *image;
    Bytes code;
};

using BackEnd = void (*)(IrProgram *prog, uint32_t code_base, CodeImage *image);

// An IrProgram over the given functions (index 0 is the start stub; an empty
// list stands for a pruned function), run through back_end with the word
// size word_size at code_base. All of it is kept for the life of the test
// program, as the compiler keeps it.
inline Built build(BackEnd back_end, int word_size, const std::vector<Insns> &funcs, uint32_t code_base,
                   int labels = 8) {
    // Never destroyed, so that what they hold stays reachable to the end.
    static auto *insns = new std::deque<std::vector<IrInsn>>;
    static auto *fns = new std::deque<std::vector<IrFunction>>;
    static auto *progs = new std::deque<IrProgram>;
    static auto *images = new std::deque<CodeImage>;
    IrProgram &prog = progs->emplace_back();
    std::vector<IrFunction> &f = fns->emplace_back(funcs.size());
    for (size_t i = 0; i < funcs.size(); i++) {
        f[i].insns = insns->emplace_back(funcs[i]).data();
        f[i].ninsns = static_cast<int>(funcs[i].size());
    }
    prog.funcs = f.data();
    prog.nfuncs = static_cast<int>(f.size());
    label_count = labels;
    W = word_size;
    CodeImage *image = &images->emplace_back();
    back_end(&prog, code_base, image);
    return {image, Bytes(image->code.data, image->code.data + image->code.len)};
}

inline Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace be_test
