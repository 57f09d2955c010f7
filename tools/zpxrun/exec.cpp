// exec: which executor runs the programs of each target.
//
// The table is indexed by the header's target number; a target gets its
// entry when its executor exists, and until then its files are refused by
// name rather than run by the wrong executor.
#include <array>

#include "zpxrun.h"

static constexpr std::array<Executor, NUM_TARGETS> EXECUTORS = [] {
    std::array<Executor, NUM_TARGETS> table{};
    table[TARGET_VM] = {vm_run};
    table[TARGET_X64] = {x64_run};
    table[TARGET_RV32] = {rv32_run};
    table[TARGET_KQ32] = {kq32_run};
    return table;
}();

const Executor *find_executor(int target, std::string *why) {
    if (target < 0 || target >= NUM_TARGETS) {
        *why = "unknown target " + std::to_string(target);
        return nullptr;
    }
    if (!EXECUTORS[target].run) {
        *why = std::string(TARGET_FACTS[target].display_name) + " programs are not supported by this runner yet";
        return nullptr;
    }
    return &EXECUTORS[target];
}
