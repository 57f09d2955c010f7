// zpxfile.h - reading a ZPX file and the symbol map beside it.
//
// The runner and the dump tool read the same files and must agree on what a
// sound one is, so the checks live here once: a file is read whole, its
// header checked against its own length, and only then are its parts used.
// The symbol map is the text file `vozaz --map` writes (FILE.zpx.map beside
// FILE.zpx): the address and size of every function the compiler kept and of
// every global, so that a bare address can be given a name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zpx.h"

// A whole ZPX file whose header agrees with its length.
struct ZpxFile {
    std::string bytes;  // the file as read
    int target;         // the header's number; not checked against any list here
    uint32_t entry;
    uint32_t data_len;
    uint32_t bss_len;
    uint32_t code_len;
    uint64_t code_base;  // DATA_BASE + data_len + bss_len: below 4 GB once zpx_check_places agrees

    const uint8_t *data() const { return reinterpret_cast<const uint8_t *>(bytes.data()) + ZPX_HEADER_SIZE; }
    const uint8_t *code() const { return data() + data_len; }
};

// Reads a regular file of at most limit bytes; false with the reason in *why.
bool zpx_read_file(const char *path, uint64_t limit, std::string *bytes, std::string *why);

// Checks the header against the bytes and fills *f, which takes the bytes
// over; false with the reason in *why.
bool zpx_parse(std::string bytes, ZpxFile *f, std::string *why);

// Checks that the code lies below 4 GB and the entry inside it; false with
// the reason in *why. (A loader first checks that the file fits its memory,
// the more telling reason for a file placed too high.)
bool zpx_check_places(const ZpxFile &f, std::string *why);

// One function or global of a symbol map.
struct MapSymbol {
    uint32_t addr;
    uint32_t size;
    std::string name;
};

struct SymbolMap {
    std::string target;  // as -t spells it
    uint32_t code_base;
    uint32_t code_len;
    std::vector<MapSymbol> functions;  // by address
    std::vector<MapSymbol> globals;    // by address
};

// The map's name for a ZPX file: "prog.zpx" -> "prog.zpx.map".
std::string map_path_of(const std::string &zpx_path);

// Reads a map; false with the reason in *why (no such file, or a line that
// is not one the compiler writes).
bool map_read(const std::string &path, SymbolMap *map, std::string *why);

// Whether the map was written for a file of this target whose code has this
// place and length. A map left over from an older build would name wrong
// functions, so the tools ignore a map that does not match.
bool map_matches(const SymbolMap &map, int target, uint32_t code_base, uint32_t code_len);

// The function whose code holds addr, or null.
const MapSymbol *map_function_at(const SymbolMap &map, uint32_t addr);

// The function of that name, or null.
const MapSymbol *map_function_named(const SymbolMap &map, const std::string &name);

// "main" for the first byte of main, "main+0x1c" inside it; "" outside every function.
std::string map_describe(const SymbolMap &map, uint32_t addr);
