// map: reads the symbol map that `vozaz --map` writes and names addresses.
//
// The map is a line-oriented text file: "#" starts a comment line, and each
// other line is a keyword and its fields, separated by single spaces:
//
//   target vm                       the target, as -t spells it
//   code 0x00001020 1234            where the code is loaded, and its length
//   function 0x00001020 14 .start   a kept function: address, size, name
//   global 0x00001000 16 buf        a global: address, size, name
//
// Lines with another keyword are skipped, so that a later compiler may add
// some; a known keyword with fields that do not parse makes the whole map
// unusable, since a half-read map would name addresses wrongly.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "zpxfile.h"

// A map is a few dozen bytes per symbol; anything far beyond that is not one.
constexpr uint64_t MAX_MAP_BYTES = uint64_t(256) << 20;

std::string map_path_of(const std::string &zpx_path) { return zpx_path + ".map"; }

static std::vector<std::string> split_fields(const std::string &line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; in >> f;)
        fields.push_back(f);
    return fields;
}

// "0x" and one to eight hex digits.
static bool parse_addr(const std::string &text, uint32_t *out) {
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || text[1] != 'x')
        return false;
    if (text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
        return false;
    *out = static_cast<uint32_t>(strtoul(text.c_str() + 2, nullptr, 16));
    return true;
}

// A decimal number below 2^32.
static bool parse_count(const std::string &text, uint32_t *out) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long v = strtoull(text.c_str(), nullptr, 10);
    if (v > UINT32_MAX)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// One line into the map; false if it is a known keyword with bad fields.
static bool read_line(const std::vector<std::string> &f, SymbolMap *map, bool *has_code) {
    const std::string &kw = f[0];
    if (kw == "target")
        return f.size() == 2 && (map->target = f[1], true);
    if (kw == "code") {
        *has_code = true;
        return f.size() == 3 && parse_addr(f[1], &map->code_base) && parse_count(f[2], &map->code_len);
    }
    if (kw == "function" || kw == "global") {
        MapSymbol s;
        if (f.size() != 4 || !parse_addr(f[1], &s.addr) || !parse_count(f[2], &s.size))
            return false;
        s.name = f[3];
        (kw == "function" ? map->functions : map->globals).push_back(s);
        return true;
    }
    return true;
}

bool map_read(const std::string &path, SymbolMap *map, std::string *why) {
    std::ifstream in(path, std::ios::binary);
    struct stat st;
    if (!in || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "cannot read " + path;
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > MAX_MAP_BYTES) {
        *why = path + ": too large for a symbol map";
        return false;
    }
    *map = SymbolMap{};
    bool has_code = false;
    int lineno = 0;
    for (std::string line; std::getline(in, line);) {
        lineno++;
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields = split_fields(line);
        if (fields.empty())
            continue;
        if (!read_line(fields, map, &has_code)) {
            *why = path + ":" + std::to_string(lineno) + ": not a symbol map line";
            return false;
        }
    }
    if (!has_code) {
        *why = path + ": not a symbol map (no code line)";
        return false;
    }
    auto by_addr = [](const MapSymbol &a, const MapSymbol &b) { return a.addr < b.addr; };
    std::stable_sort(map->functions.begin(), map->functions.end(), by_addr);
    std::stable_sort(map->globals.begin(), map->globals.end(), by_addr);
    return true;
}

bool map_matches(const SymbolMap &map, int target, uint32_t code_base, uint32_t code_len) {
    bool known = target >= 0 && target < NUM_TARGETS;
    return known && map.target == TARGET_FACTS[target].name && map.code_base == code_base &&
           map.code_len == code_len;
}

const MapSymbol *map_function_at(const SymbolMap &map, uint32_t addr) {
    auto after = std::upper_bound(map.functions.begin(), map.functions.end(), addr,
                                  [](uint32_t a, const MapSymbol &s) { return a < s.addr; });
    if (after == map.functions.begin())
        return nullptr;
    const MapSymbol &s = *(after - 1);
    return addr - s.addr < s.size ? &s : nullptr;
}

const MapSymbol *map_function_named(const SymbolMap &map, const std::string &name) {
    for (const MapSymbol &s : map.functions)
        if (s.name == name)
            return &s;
    return nullptr;
}

std::string map_describe(const SymbolMap &map, uint32_t addr) {
    const MapSymbol *s = map_function_at(map, addr);
    if (!s)
        return "";
    if (addr == s->addr)
        return s->name;
    char off[16];
    snprintf(off, sizeof off, "+0x%x", addr - s->addr);
    return s->name + off;
}
