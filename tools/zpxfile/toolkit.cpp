// toolkit: see toolkit.h.
#include "toolkit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

bool parse_count(const char *text, uint64_t max, uint64_t *out) {
    // strtoull alone would skip leading blanks and accept a sign, so "-1", " 5" and "" are refused
    // here.
    if (*text < '0' || *text > '9')
        return false;
    char *end;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // look like a bad number.
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (*end || errno || v > max)
        return false;
    *out = v;
    return true;
}

bool parse_size(const char *text, uint64_t *out) {
    std::string digits = text;
    int shift = 0;
    static const char suffixes[] = "KkMmGg";
    if (!digits.empty())
        if (const char *s = strchr(suffixes, digits.back()); s && *s) {
            // Each pair of letters shares a step of 10 bits: "m" is at index 3, and 3 / 2 + 1 = 2
            // gives a shift of 20.
            shift = 10 * static_cast<int>((s - suffixes) / 2 + 1);
            digits.pop_back();
        }
    uint64_t v;
    // Shifting the limit down first keeps v << shift from losing bits: with K, v may be at most
    // 2^54 - 1. A lone "K" leaves "", which parse_count refuses.
    if (!parse_count(digits.c_str(), UINT64_MAX >> shift, &v))
        return false;
    *out = v << shift;
    return true;
}

std::string own_directory() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    // readlink writes no terminating null, so the length comes from n.
    std::string self(buf, static_cast<size_t>(n));
    return self.substr(0, self.rfind('/') + 1);
}

static bool is_executable_file(const std::string &path) {
    struct stat st;
    // Directories can pass X_OK too, hence the test for a regular file.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string find_program(const char *name) {
    std::string dir = own_directory();
    if (!dir.empty() && is_executable_file(dir + name))
        return dir + name;
    const char *path = getenv("PATH");
    std::string rest = path ? path : "";
    // start may equal the size, which yields the empty last entry of "/bin:" and looks in the
    // current directory.
    for (size_t start = 0; start <= rest.size();) {
        size_t end = rest.find(':', start);
        if (end == std::string::npos)
            end = rest.size();
        std::string entry = rest.substr(start, end - start);
        std::string candidate = (entry.empty() ? "." : entry) + "/" + name;
        if (is_executable_file(candidate)) {
            // Absolute: a child may run in another directory.
            char real[PATH_MAX];
            return realpath(candidate.c_str(), real) ? real : candidate;
        }
        start = end + 1;
    }
    return "";
}
