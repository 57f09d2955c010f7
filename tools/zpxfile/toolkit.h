// toolkit.h - the command-line habits every tool shares: numbers in option
// values, and finding a sibling program (an installed set, or a build tree,
// uses its own programs whatever PATH says).
#pragma once

#include <cstdint>
#include <string>

// A decimal count with no suffix, at most max; false if malformed.
bool parse_count(const char *text, uint64_t max, uint64_t *out);
// A number of bytes with an optional K, M or G (either case); false if
// malformed or past 2^64 - 1.
bool parse_size(const char *text, uint64_t *out);
// The directory of the running program, with its trailing '/'; "" if the
// system will not say.
std::string own_directory();
// The program name beside the running one, else the first on PATH, as an
// absolute path when the system can make one; "" when neither has one.
std::string find_program(const char *name);
