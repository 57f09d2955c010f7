// disasm: which decoder reads the code of each target.
//
// The table is indexed by the header's target number, like the runner's
// executors; a target gets its entry when its decoder exists, and until then
// its code is refused by name.
#include "disasm.h"

#include <array>

#include "zpx.h"

static constexpr std::array<Decoder, NUM_TARGETS> DECODERS = [] {
    std::array<Decoder, NUM_TARGETS> table{};
    table[TARGET_VM] = {vm_decode, 1, 0, 5};
    table[TARGET_X64] = {x64_decode, 1, 0, 10};
    table[TARGET_RV32] = {rv32_decode, 4, 4, 4};
    table[TARGET_KQ32] = {kq32_decode, 4, 4, 8};
    return table;
}();

const Decoder *find_decoder(int target, std::string *why) {
    if (target < 0 || target >= NUM_TARGETS) {
        *why = "unknown target " + std::to_string(target);
        return nullptr;
    }
    if (!DECODERS[target].decode) {
        *why = std::string("no decoder for ") + TARGET_FACTS[target].display_name + " code yet";
        return nullptr;
    }
    return &DECODERS[target];
}

std::string insn_text(const char *mnemonic, const std::string &operands) {
    std::string text = mnemonic;
    if (operands.empty())
        return text;
    if (text.size() < 8)
        text.resize(8, ' ');
    else
        text += ' ';
    return text + operands;
}
