// embed: the texts the compiler carries inside itself.
//
// The eight built-in headers and the library source are ordinary files under
// lib/; the build turns each into a zero-terminated array H_<name> (see
// cmake/embed.cmake), so they can be read, diffed and compiled like any source.
#include <cstring>

#include "vozaz.h"

extern const char H_ctype_h[];
extern const char H_omu_h[];
extern const char H_stdarg_h[];
extern const char H_stdbool_h[];
extern const char H_stdio_h[];
extern const char H_stdlib_h[];
extern const char H_string_h[];
extern const char H_unistd_h[];
extern const char H_libc_c[];

static const struct {
    const char *name;
    const char *text;
} headers[] = {
    {"ctype.h", H_ctype_h},   {"omu.h", H_omu_h},       {"stdarg.h", H_stdarg_h},
    {"stdbool.h", H_stdbool_h}, {"stdio.h", H_stdio_h}, {"stdlib.h", H_stdlib_h},
    {"string.h", H_string_h}, {"unistd.h", H_unistd_h},
};

const char *builtin_header(const char *name) {
    for (auto &h : headers)
        if (strcmp(h.name, name) == 0) return h.text;
    return nullptr;
}

const char *builtin_libc() { return H_libc_c; }
