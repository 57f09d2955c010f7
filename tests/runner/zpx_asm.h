// A small assembler for OMU-VM32 test programs and a way to run them.
//
// Data is added first (its size fixes where the code starts), then code; the
// result is a complete ZPX file. Programs report values by storing them in
// numbered result slots and writing all slots to standard output at the end.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace zpx {

enum Op : uint8_t {
    HALT = 0x00, PUSH = 0x01, LOCAL = 0x02, LOAD8 = 0x04, LOAD32 = 0x06, STORE8 = 0x07,
    STORE32 = 0x08, DUP = 0x09, DROP = 0x0A, SWAP = 0x0B, SEXT8 = 0x0C, ADD = 0x10, SUB = 0x11,
    MUL = 0x12, DIV = 0x13, MOD = 0x14, AND = 0x15, OR = 0x16, XOR = 0x17, SHL = 0x18, SHR = 0x19,
    EQ = 0x1B, NE = 0x1C, LT = 0x1D, LE = 0x1E, GT = 0x1F, GE = 0x20, NEG = 0x21, NOT = 0x22,
    BNOT = 0x23, JMP = 0x30, JZ = 0x31, JNZ = 0x32, CALL = 0x33, CALLI = 0x34, ENTER = 0x35,
    LEAVE = 0x36, POPN = 0x37, PUSHRV = 0x38, SETRV = 0x39, SYSCALL = 0x3A, COPY = 0x3B,
};

constexpr uint32_t DATA_BASE = 4096;
constexpr int RESULT_SLOTS = 32;  // the first 128 bytes of data

struct Asm {
    std::vector<uint8_t> data = std::vector<uint8_t>(4 * RESULT_SLOTS);
    uint32_t bss = 0;
    std::vector<uint8_t> code;
    int nresults = 0;

    uint32_t code_base() const { return DATA_BASE + ((data.size() + bss + 15) & ~15u); }
    uint32_t here() const { return code_base() + static_cast<uint32_t>(code.size()); }

    // A zero-terminated string in the data; returns its address.
    uint32_t str(const std::string &s) {
        uint32_t at = DATA_BASE + static_cast<uint32_t>(data.size());
        data.insert(data.end(), s.begin(), s.end());
        data.push_back(0);
        return at;
    }

    Asm &op(uint8_t b) {
        code.push_back(b);
        return *this;
    }
    Asm &op32(uint8_t b, uint32_t v) {
        op(b);
        for (int i = 0; i < 4; i++)
            code.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Asm &imm(int64_t v) { return op32(PUSH, static_cast<uint32_t>(v)); }
    Asm &sys(int n) { return op(SYSCALL).op(static_cast<uint8_t>(n)); }

    // Pushes the call number and arguments and makes the call; the result is left on the stack.
    Asm &call_os(int nr, std::vector<int64_t> args = {}) {
        imm(nr);
        for (auto a : args)
            imm(a);
        return sys(static_cast<int>(args.size()) + 1);
    }

    // Stores the word that body leaves on the stack in the next result slot.
    Asm &result(const std::function<void()> &body) {
        imm(DATA_BASE + 4 * nresults++);
        body();
        return op(STORE32).op(DROP);
    }

    // Writes the result slots to standard output and exits with code.
    Asm &finish(int code = 0) {
        call_os(1, {1, DATA_BASE, 4 * nresults}).op(DROP);
        call_os(0, {code});
        return op(HALT);
    }

    // The whole ZPX file, starting at entry (default: the first code byte).
    std::string file(uint32_t entry = 0, int target = 0) const {
        std::string out(40, '\0');
        auto put32 = [&](int at, uint32_t v) { memcpy(&out[at], &v, 4); };
        memcpy(&out[0], "ZPX1", 4);
        out[4] = static_cast<char>(target);
        out[5] = 1;
        put32(8, DATA_BASE);
        put32(12, entry ? entry : code_base());
        put32(16, static_cast<uint32_t>(data.size()));
        put32(20, code_base() - DATA_BASE - static_cast<uint32_t>(data.size()));
        put32(24, static_cast<uint32_t>(code.size()));
        out.append(data.begin(), data.end());
        out.append(code.begin(), code.end());
        return out;
    }
};

struct Outcome {
    int status;
    std::string out;
    std::string err;

    // The result slots written by Asm::finish.
    std::vector<int32_t> results() const {
        std::vector<int32_t> r(out.size() / 4);
        memcpy(r.data(), out.data(), r.size() * 4);
        return r;
    }
};

inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh scratch directory per test, removed at the end.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/zpxrun_test_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// Runs zpxrun with the arguments (a shell fragment) on the file bytes.
inline Outcome run_file(const std::string &bytes, const std::string &args = "", const std::string &input = "") {
    TempDir t;
    spit(t / "p.zpx", bytes);
    spit(t / "in", input);
    std::string cmd = std::string(ZPXRUN_BIN) + " " + args + " " + t / "p.zpx" + " <" + t / "in" + " >" +
                      t / "out" + " 2>" + t / "err";
    int st = std::system(cmd.c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(t / "out"), slurp(t / "err")};
}

inline Outcome run(const Asm &a, const std::string &args = "", const std::string &input = "") {
    return run_file(a.file(), args, input);
}

}  // namespace zpx
