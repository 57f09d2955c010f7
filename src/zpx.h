// zpx.h - facts about the ZPX file and its targets, in one place.
//
// The compiler writes what this header describes and the runner, the dump
// tool and the tests read it back, so each of them includes this file rather
// than keeping numbers of its own: the container's header layout, the target
// numbers with their names and word sizes, the OMU-VM32 and KQ-32 instruction
// sets as one table each, and the OMU-OS system-call numbers (which lib/omu.h states again for
// C programs; a test keeps the two equal). Plain constants only: no function
// here needs a library.
#pragma once

#include <cstdint>

//
// The container: a 40-byte header, the initialized data, the code
//

inline constexpr char ZPX_MAGIC[4] = {'Z', 'P', 'X', '1'};
inline constexpr uint8_t ZPX_VERSION = 1;
inline constexpr int ZPX_HEADER_SIZE = 40;

// Byte offsets of the header fields; every multi-byte field is a 32-bit
// little-endian number. Bytes 6..7 and 28..39 are 0.
enum ZpxField {
    ZPX_OFF_MAGIC = 0,
    ZPX_OFF_TARGET = 4,     // one byte: a target number below
    ZPX_OFF_VERSION = 5,    // one byte: ZPX_VERSION
    ZPX_OFF_DATA_BASE = 8,  // load address of the data: always DATA_BASE
    ZPX_OFF_ENTRY = 12,     // absolute address of the first instruction
    ZPX_OFF_DATA_LEN = 16,  // initialized data bytes that follow the header
    ZPX_OFF_BSS_LEN = 20,   // zero-filled bytes after them, up to the code
    ZPX_OFF_CODE_LEN = 24,  // code bytes that follow the data
};

// Load address of the initialized data on every target; the zero-filled part
// follows it, and the code follows that on a 16-byte boundary.
inline constexpr uint32_t DATA_BASE = 4096;

//
// Targets, by the number the header carries
//

enum {
    TARGET_VM = 0,
    TARGET_X64 = 1,
    TARGET_RV32 = 2,
    TARGET_KQ32 = 3,
    NUM_TARGETS = 4,
};

struct TargetFacts {
    const char *name;          // as -t spells it first
    const char *display_name;  // as messages show it
    int word_size;             // bytes of long, pointers and stack words
};

inline constexpr TargetFacts TARGET_FACTS[NUM_TARGETS] = {
    {"vm", "OMU-VM32", 4},
    {"x64", "x86-64", 8},
    {"rv32", "RISC-V RV32", 4},
    {"kq32", "KQ-32", 4},
};

//
// OMU-VM32 bytecode: one opcode byte, then the operand its shape names
//

enum VmOperand {
    VM_OPND_NONE,
    VM_OPND_U32,  // 32-bit little-endian word
    VM_OPND_U8,   // one byte
};

enum VmOpcode : uint8_t {
    VM_HALT = 0x00,
    VM_PUSH = 0x01,
    VM_LOCAL = 0x02,
    VM_LOAD8 = 0x04,
    VM_LOAD32 = 0x06,
    VM_STORE8 = 0x07,
    VM_STORE32 = 0x08,
    VM_DUP = 0x09,
    VM_DROP = 0x0A,
    VM_SWAP = 0x0B,
    VM_SEXT8 = 0x0C,
    VM_ADD = 0x10,
    VM_SUB = 0x11,
    VM_MUL = 0x12,
    VM_DIV = 0x13,
    VM_MOD = 0x14,
    VM_AND = 0x15,
    VM_OR = 0x16,
    VM_XOR = 0x17,
    VM_SHL = 0x18,
    VM_SHR = 0x19,
    VM_EQ = 0x1B,
    VM_NE = 0x1C,
    VM_LT = 0x1D,
    VM_LE = 0x1E,
    VM_GT = 0x1F,
    VM_GE = 0x20,
    VM_NEG = 0x21,
    VM_NOT = 0x22,
    VM_BNOT = 0x23,
    VM_JMP = 0x30,
    VM_JZ = 0x31,
    VM_JNZ = 0x32,
    VM_CALL = 0x33,
    VM_CALLI = 0x34,
    VM_ENTER = 0x35,
    VM_LEAVE = 0x36,
    VM_POPN = 0x37,    // removes u32 words: a call's arguments
    VM_PUSHRV = 0x38,  // pushes the return-value register
    VM_SETRV = 0x39,
    VM_SYSCALL = 0x3A,  // u8: stack words taken, the call number deepest
    VM_COPY = 0x3B,
};

struct VmOpInfo {
    const char *name;
    VmOpcode opcode;
    VmOperand operand;
};

// Every opcode the compiler writes; any other byte is not an instruction.
inline constexpr VmOpInfo VM_OPS[] = {
    {"halt", VM_HALT, VM_OPND_NONE},       {"push", VM_PUSH, VM_OPND_U32},
    {"local", VM_LOCAL, VM_OPND_U32},      {"load8", VM_LOAD8, VM_OPND_NONE},
    {"load32", VM_LOAD32, VM_OPND_NONE},   {"store8", VM_STORE8, VM_OPND_NONE},
    {"store32", VM_STORE32, VM_OPND_NONE}, {"dup", VM_DUP, VM_OPND_NONE},
    {"drop", VM_DROP, VM_OPND_NONE},       {"swap", VM_SWAP, VM_OPND_NONE},
    {"sext8", VM_SEXT8, VM_OPND_NONE},     {"add", VM_ADD, VM_OPND_NONE},
    {"sub", VM_SUB, VM_OPND_NONE},         {"mul", VM_MUL, VM_OPND_NONE},
    {"div", VM_DIV, VM_OPND_NONE},         {"mod", VM_MOD, VM_OPND_NONE},
    {"and", VM_AND, VM_OPND_NONE},         {"or", VM_OR, VM_OPND_NONE},
    {"xor", VM_XOR, VM_OPND_NONE},         {"shl", VM_SHL, VM_OPND_NONE},
    {"shr", VM_SHR, VM_OPND_NONE},         {"eq", VM_EQ, VM_OPND_NONE},
    {"ne", VM_NE, VM_OPND_NONE},           {"lt", VM_LT, VM_OPND_NONE},
    {"le", VM_LE, VM_OPND_NONE},           {"gt", VM_GT, VM_OPND_NONE},
    {"ge", VM_GE, VM_OPND_NONE},           {"neg", VM_NEG, VM_OPND_NONE},
    {"not", VM_NOT, VM_OPND_NONE},         {"bnot", VM_BNOT, VM_OPND_NONE},
    {"jmp", VM_JMP, VM_OPND_U32},          {"jz", VM_JZ, VM_OPND_U32},
    {"jnz", VM_JNZ, VM_OPND_U32},          {"call", VM_CALL, VM_OPND_U32},
    {"calli", VM_CALLI, VM_OPND_NONE},     {"enter", VM_ENTER, VM_OPND_U32},
    {"leave", VM_LEAVE, VM_OPND_NONE},     {"popn", VM_POPN, VM_OPND_U32},
    {"pushrv", VM_PUSHRV, VM_OPND_NONE},   {"setrv", VM_SETRV, VM_OPND_NONE},
    {"syscall", VM_SYSCALL, VM_OPND_U8},   {"copy", VM_COPY, VM_OPND_U32},
};

// The entry of an opcode byte in VM_OPS, or null for a byte that is none.
inline constexpr const VmOpInfo *vm_op_info(uint8_t byte) {
    for (const VmOpInfo &op : VM_OPS)
        if (op.opcode == byte) return &op;
    return nullptr;
}

// Bytes of an instruction: its opcode and its operand.
inline constexpr int vm_op_size(VmOperand operand) {
    return operand == VM_OPND_U32 ? 5 : operand == VM_OPND_U8 ? 2 : 1;
}

//
// KQ-32 machine code: one 32-bit little-endian word per instruction, two
// when the immediate is long
//

// The instruction word, from the top: opcode (6 bits), rd, rs1, rs2 (4 bits
// each), L (1 bit), imm13. The second operand of an instruction is rs2 plus
// the immediate: imm13 sign-extended, or with L set the whole word after the
// instruction (imm13 is then 0).
enum KqField {
    KQ_OP_SHIFT = 26,
    KQ_RD_SHIFT = 22,   // destination; the value of a store; the condition of a branch
    KQ_RS1_SHIFT = 18,  // first source
    KQ_RS2_SHIFT = 14,  // base of the second operand
};
inline constexpr uint32_t KQ_LONG = 0x2000;
inline constexpr uint32_t KQ_IMM_MASK = 0x1FFF;

// The registers that instructions use by number, not by a field.
enum KqReg {
    KQ_ZERO = 0,     // always reads as 0
    KQ_RESULT = 1,   // function result; system-call number and result (arguments in r2..r5)
    KQ_FP = 12,      // frame pointer: ENTER and LEAVE
    KQ_SP = 13,      // stack pointer, growing down in 4-byte slots
    KQ_NUM_REGS = 16,
};

enum KqOpcode : uint8_t {
    KQ_ADD = 1,
    KQ_SUB = 2,
    KQ_RSUB = 3,  // (rs2 + imm) - rs1
    KQ_MUL = 4,
    KQ_DIV = 5,
    KQ_MOD = 6,
    KQ_AND = 9,
    KQ_OR = 10,
    KQ_XOR = 11,
    KQ_SHL = 12,
    KQ_SHR = 13,  // arithmetic
    KQ_SEXT8 = 15,
    KQ_SEQ = 16,
    KQ_SNE = 17,
    KQ_SLT = 18,
    KQ_SLE = 19,
    KQ_SGT = 20,
    KQ_SGE = 21,
    KQ_LDB = 24,
    KQ_LDW = 28,
    KQ_STB = 29,
    KQ_STW = 31,
    KQ_BR = 32,
    KQ_CALL = 33,
    KQ_ENTER = 36,
    KQ_LEAVE = 37,
    KQ_PUSH = 38,
    KQ_POP = 39,
    KQ_SYSCALL = 40,
    KQ_COPY = 41,
    KQ_HALT = 63,
};

// What the fields of an instruction stand for, by its opcode.
enum KqForm {
    KQ_FORM_ALU,      // rd := rs1 OP (rs2 + imm)
    KQ_FORM_UNARY,    // rd := OP (rs2 + imm)
    KQ_FORM_LOAD,     // rd := memory at rs2 + imm
    KQ_FORM_STORE,    // memory at rs2 + imm := rd
    KQ_FORM_BRANCH,   // if rs1 COND rs2, jump: short, imm13 words from the branch; long, to the next word
    KQ_FORM_CALL,     // long: to the next word; short: to the address in rs1
    KQ_FORM_OPERAND,  // rs2 + imm only (ENTER's frame size, PUSH's value)
    KQ_FORM_RD,       // rd only (POP)
    KQ_FORM_COPY,     // rs2 + imm bytes from address rs1 to address rd
    KQ_FORM_NONE,
};

struct KqOpInfo {
    const char *name;
    KqOpcode opcode;
    KqForm form;
};

// Every opcode the compiler writes; any other opcode is not an instruction.
inline constexpr KqOpInfo KQ_OPS[] = {
    {"add", KQ_ADD, KQ_FORM_ALU},         {"sub", KQ_SUB, KQ_FORM_ALU},
    {"rsub", KQ_RSUB, KQ_FORM_ALU},       {"mul", KQ_MUL, KQ_FORM_ALU},
    {"div", KQ_DIV, KQ_FORM_ALU},         {"mod", KQ_MOD, KQ_FORM_ALU},
    {"and", KQ_AND, KQ_FORM_ALU},         {"or", KQ_OR, KQ_FORM_ALU},
    {"xor", KQ_XOR, KQ_FORM_ALU},         {"shl", KQ_SHL, KQ_FORM_ALU},
    {"shr", KQ_SHR, KQ_FORM_ALU},         {"sext8", KQ_SEXT8, KQ_FORM_UNARY},
    {"seq", KQ_SEQ, KQ_FORM_ALU},         {"sne", KQ_SNE, KQ_FORM_ALU},
    {"slt", KQ_SLT, KQ_FORM_ALU},         {"sle", KQ_SLE, KQ_FORM_ALU},
    {"sgt", KQ_SGT, KQ_FORM_ALU},         {"sge", KQ_SGE, KQ_FORM_ALU},
    {"ldb", KQ_LDB, KQ_FORM_LOAD},        {"ldw", KQ_LDW, KQ_FORM_LOAD},
    {"stb", KQ_STB, KQ_FORM_STORE},       {"stw", KQ_STW, KQ_FORM_STORE},
    {"br", KQ_BR, KQ_FORM_BRANCH},        {"call", KQ_CALL, KQ_FORM_CALL},
    {"enter", KQ_ENTER, KQ_FORM_OPERAND}, {"leave", KQ_LEAVE, KQ_FORM_NONE},
    {"push", KQ_PUSH, KQ_FORM_OPERAND},   {"pop", KQ_POP, KQ_FORM_RD},
    {"syscall", KQ_SYSCALL, KQ_FORM_NONE}, {"copy", KQ_COPY, KQ_FORM_COPY},
    {"halt", KQ_HALT, KQ_FORM_NONE},
};

// The entry of an opcode in KQ_OPS, or null for one that is none.
inline constexpr const KqOpInfo *kq_op_info(unsigned opcode) {
    for (const KqOpInfo &op : KQ_OPS)
        if (op.opcode == opcode) return &op;
    return nullptr;
}

// Branch conditions (the rd field of KQ_BR), comparing rs1 with rs2, signed.
enum KqCond {
    CC_ALWAYS = 0,
    CC_EQ = 1,
    CC_NE = 2,
    CC_LT = 3,
    CC_GE = 4,
    CC_LE = 5,
    CC_GT = 6,
    KQ_NUM_CONDS = 7,
};

inline constexpr const char *KQ_COND_NAMES[KQ_NUM_CONDS] = {"always", "eq", "ne", "lt", "ge", "le", "gt"};

// Whether an immediate fits the 13 bits of the word (-4096 .. 4095).
inline constexpr bool kq_imm_is_short(int32_t v) { return static_cast<uint32_t>(v) + 4096 <= 8191; }

// The first word of an instruction; when kq_imm_is_short(v) is false, v
// itself is the second.
inline constexpr uint32_t kq_word(unsigned op, unsigned rd, unsigned rs1, unsigned rs2, int32_t v) {
    uint32_t imm = kq_imm_is_short(v) ? static_cast<uint32_t>(v) & KQ_IMM_MASK : KQ_LONG;
    return op << KQ_OP_SHIFT | rd << KQ_RD_SHIFT | rs1 << KQ_RS1_SHIFT | rs2 << KQ_RS2_SHIFT | imm;
}

//
// OMU-OS system calls: the number a program passes first
//

enum SysCall {
    SYS_EXIT = 0,
    SYS_WRITE = 1,
    SYS_READ = 2,
    SYS_OPEN = 3,
    SYS_CLOSE = 4,
    SYS_GETPID = 5,
    SYS_SBRK = 6,
    SYS_SPAWN = 7,
    SYS_WAIT = 8,
    SYS_YIELD = 9,
    SYS_TIME = 10,
    SYS_SLEEP = 11,
    SYS_UNLINK = 12,
    SYS_READDIR = 13,
    SYS_KILL = 14,
    SYS_UNAME = 15,
    SYS_RENAME = 16,
    SYS_SOCKET = 17,
    SYS_CONNECT = 18,
    SYS_BIND = 19,
    SYS_LISTEN = 20,
    SYS_ACCEPT = 21,
    SYS_SEND = 22,
    SYS_RECV = 23,
    SYS_RESOLVE = 24,
    SYS_SENDTO = 25,
    SYS_RECVFROM = 26,
    SYS_NETINFO = 27,
    NUM_SYSCALLS = 28,
};

// Names as C programs see them in omu.h, indexed by number.
inline constexpr const char *SYSCALL_NAMES[NUM_SYSCALLS] = {
    "SYS_EXIT",   "SYS_WRITE",   "SYS_READ",    "SYS_OPEN",    "SYS_CLOSE",   "SYS_GETPID",
    "SYS_SBRK",   "SYS_SPAWN",   "SYS_WAIT",    "SYS_YIELD",   "SYS_TIME",    "SYS_SLEEP",
    "SYS_UNLINK", "SYS_READDIR", "SYS_KILL",    "SYS_UNAME",   "SYS_RENAME",  "SYS_SOCKET",
    "SYS_CONNECT", "SYS_BIND",   "SYS_LISTEN",  "SYS_ACCEPT",  "SYS_SEND",    "SYS_RECV",
    "SYS_RESOLVE", "SYS_SENDTO", "SYS_RECVFROM", "SYS_NETINFO",
};
