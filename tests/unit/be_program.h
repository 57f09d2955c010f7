// Hand-built IR programs for the back ends' tests.
#pragma once

#include <deque>
#include <vector>

#include "vozaz.h"

using Insns = std::vector<IrInsn>;

struct BackEndRun {
    IrProgram *prog;
    CodeImage *image;  // zeroed, for the back end to fill
};

// An IrProgram over the given functions (index 0 is the start stub; an empty
// list stands for a pruned function), with room for label_count = labels,
// for a 32-bit target. All of it is kept for the life of the test program,
// as the compiler keeps it.
inline BackEndRun back_end_run(const std::vector<Insns> &funcs, int labels) {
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
    W = 4;
    return {&prog, &images->emplace_back()};
}
