// A small assembler for OMU-VM32 test programs and a way to run them.
//
// Data is added first (its size fixes where the code starts), then code; the
// result is a complete ZPX file. Programs report values by storing them in
// numbered result slots and writing all slots to standard output at the end.
// Opcodes, the header layout and system-call numbers are the VM_*, ZPX_* and
// SYS_* names of zpx.h, as the compiler writes them.
#pragma once

#include <gtest/gtest.h>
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

#include "zpx.h"

namespace zpx {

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
    Asm &imm(int64_t v) { return op32(VM_PUSH, static_cast<uint32_t>(v)); }
    Asm &sys(int n) { return op(VM_SYSCALL).op(static_cast<uint8_t>(n)); }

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
        return op(VM_STORE32).op(VM_DROP);
    }

    // Writes the result slots to standard output and exits with code.
    Asm &finish(int code = 0) {
        call_os(SYS_WRITE, {1, DATA_BASE, 4 * nresults}).op(VM_DROP);
        call_os(SYS_EXIT, {code});
        return op(VM_HALT);
    }

    // The whole ZPX file, starting at entry (default: the first code byte).
    std::string file(uint32_t entry = 0, int target = TARGET_VM) const {
        std::string out(ZPX_HEADER_SIZE, '\0');
        auto put32 = [&](int at, uint32_t v) { memcpy(&out[at], &v, 4); };
        memcpy(&out[ZPX_OFF_MAGIC], ZPX_MAGIC, sizeof ZPX_MAGIC);
        out[ZPX_OFF_TARGET] = static_cast<char>(target);
        out[ZPX_OFF_VERSION] = static_cast<char>(ZPX_VERSION);
        put32(ZPX_OFF_DATA_BASE, DATA_BASE);
        put32(ZPX_OFF_ENTRY, entry ? entry : code_base());
        put32(ZPX_OFF_DATA_LEN, static_cast<uint32_t>(data.size()));
        put32(ZPX_OFF_BSS_LEN, code_base() - DATA_BASE - static_cast<uint32_t>(data.size()));
        put32(ZPX_OFF_CODE_LEN, static_cast<uint32_t>(code.size()));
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

// Runs zpxrun (with the arguments, a shell fragment) once on each file, all
// from one shell: a shell and a scratch directory per file would make a long
// table several times slower.
inline std::vector<Outcome> run_each(const std::vector<std::string> &files, const std::string &args = "") {
    TempDir t;
    std::string script;
    for (size_t i = 0; i < files.size(); i++) {
        std::string p = t / std::to_string(i);
        spit(p + ".zpx", files[i]);
        script += std::string(ZPXRUN_BIN) + " " + args + " " + p + ".zpx </dev/null >" + p + ".out 2>" + p +
                  ".err; echo $? >" + p + ".rc\n";
    }
    spit(t / "run.sh", script);
    EXPECT_EQ(std::system(("sh " + t / "run.sh").c_str()), 0);
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < files.size(); i++) {
        std::string p = t / std::to_string(i);
        outcomes.push_back({atoi(slurp(p + ".rc").c_str()), slurp(p + ".out"), slurp(p + ".err")});
    }
    return outcomes;
}

inline std::string hex32(uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// The line zpxrun prints for a fault: its name and the instruction's address.
inline std::string fault_line(const std::string &what, uint32_t pc) {
    return "zpxrun: fault: " + what + " at " + hex32(pc) + "\n";
}

inline Outcome run(const Asm &a, const std::string &args = "", const std::string &input = "") {
    return run_file(a.file(), args, input);
}

}  // namespace zpx
