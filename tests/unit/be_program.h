// Hand-built IR programs for the back ends' tests.
#pragma once

#include <deque>
#include <initializer_list>
#include <vector>

#include "vozaz.h"

using Insns = std::vector<IrInsn>;

struct BackEndRun {
    IrProgram *prog;
    CodeImage *image;  // zeroed, for the back end to fill
};

// An IrProgram over the given functions (index 0 is the start stub; an empty
// list stands for a pruned function), with room for label_count = labels,
// for a target of the word size word_size. All of it is kept for the life of
// the test program, as the compiler keeps it.
inline BackEndRun back_end_run(const std::vector<Insns> &funcs, int labels, int word_size = 4) {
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
    return {&prog, &images->emplace_back()};
}

// The code of a back end, byte by byte.
using Bytes = std::vector<uint8_t>;

struct Built {
    CodeImage *image;
    Bytes code;
};

using BackEnd = void (*)(IrProgram *prog, uint32_t code_base, CodeImage *image);

// The program of back_end_run through back_end at code_base.
inline Built build_with(BackEnd back_end, const std::vector<Insns> &funcs, uint32_t code_base, int labels,
                        int word_size = 4) {
    BackEndRun run = back_end_run(funcs, labels, word_size);
    back_end(run.prog, code_base, run.image);
    return {run.image, Bytes(run.image->code.data, run.image->code.data + run.image->code.len)};
}

inline Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
