// disasm.h - one instruction decoder per target, in one table.
//
//   disasm.cpp       the table: which decoder reads which target's code
//   disasm_vm.cpp    OMU-VM32 bytecode, from zpx.h's VM_OPS
//   disasm_x64.cpp   x86-64, through the capstone library
//   disasm_rv32.cpp  RISC-V RV32IM
//   disasm_kq32.cpp  KQ-32, from zpx.h's KQ_OPS
//
// A decoder turns the bytes at one address into one line of assembly; the
// caller walks the code, prints addresses and bytes, and puts names to the
// jump and call targets a decoder reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Insn {
    int len;           // bytes taken
    std::string text;  // mnemonic and operands, e.g. "push    5"
    bool has_target;   // a jump or call to a known address
    uint32_t target;
};

struct Decoder {
    // Decodes the instruction at code (avail bytes from there on, loaded at
    // addr); false when those bytes are no instruction of the target.
    bool (*decode)(const uint8_t *code, size_t avail, uint32_t addr, Insn *out);
    int unit;        // bytes skipped past something that is no instruction
    int word_bytes;  // 4: shown as 32-bit words, as the instruction set is written; 0: as bytes
    int shown;       // bytes of an instruction that fit its column in a listing
};

// The decoder of a target, or null with the reason in *why.
const Decoder *find_decoder(int target, std::string *why);

// The decoders, one per file.
bool vm_decode(const uint8_t *code, size_t avail, uint32_t addr, Insn *out);
bool x64_decode(const uint8_t *code, size_t avail, uint32_t addr, Insn *out);
bool rv32_decode(const uint8_t *code, size_t avail, uint32_t addr, Insn *out);
bool kq32_decode(const uint8_t *code, size_t avail, uint32_t addr, Insn *out);

// A mnemonic padded to the operand column, then the operands.
std::string insn_text(const char *mnemonic, const std::string &operands);
