// zpxfile: reads a ZPX file and checks its header against its length.
//
// Every length in the header is checked against the file before any part is
// used, so a damaged or truncated file is refused with a reason instead of
// being read past its end. What a loader needs beyond that (room in memory)
// is the loader's business.
#include "zpxfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

static uint32_t get32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

static bool fail(std::string *why, const std::string &text) {
    *why = text;
    return false;
}

bool zpx_read_file(const char *path, uint64_t limit, std::string *bytes, std::string *why) {
    // O_NONBLOCK and the type checked before any read: a FIFO or a device
    // given as the file must be refused, not waited on.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(why, std::string("cannot open: ") + strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return fail(why, "not a regular file");
    }
    if (static_cast<uint64_t>(st.st_size) > limit) {
        close(fd);
        return fail(why, "too large for the memory of the program");
    }
    bytes->resize(st.st_size);
    size_t got = 0;
    while (got < bytes->size()) {
        ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    close(fd);
    if (got != bytes->size())
        return fail(why, "cannot read the whole file");
    return true;
}

bool zpx_parse(std::string bytes, ZpxFile *f, std::string *why) {
    auto *h = reinterpret_cast<const uint8_t *>(bytes.data());
    if (bytes.size() < ZPX_HEADER_SIZE)
        return fail(why, "truncated header (" + std::to_string(bytes.size()) + " bytes)");
    if (memcmp(h + ZPX_OFF_MAGIC, ZPX_MAGIC, sizeof ZPX_MAGIC) != 0)
        return fail(why, "not a ZPX file (bad magic)");
    if (h[ZPX_OFF_VERSION] != ZPX_VERSION)
        return fail(why, "unsupported ZPX version " + std::to_string(h[ZPX_OFF_VERSION]));
    if (get32(h + ZPX_OFF_DATA_BASE) != DATA_BASE)
        return fail(why, "data load address is not " + std::to_string(DATA_BASE));

    uint64_t data_len = get32(h + ZPX_OFF_DATA_LEN), bss_len = get32(h + ZPX_OFF_BSS_LEN),
             code_len = get32(h + ZPX_OFF_CODE_LEN);
    uint64_t want = ZPX_HEADER_SIZE + data_len + code_len;
    if (bytes.size() < want)
        return fail(why, "truncated: the header announces " + std::to_string(want) + " bytes, the file has " +
                             std::to_string(bytes.size()));
    if (bytes.size() > want)
        return fail(why, "unexpected bytes after the code");
    if (code_len == 0)
        return fail(why, "no code");

    f->target = h[ZPX_OFF_TARGET];
    f->entry = get32(h + ZPX_OFF_ENTRY);
    f->data_len = static_cast<uint32_t>(data_len);
    f->bss_len = static_cast<uint32_t>(bss_len);
    f->code_len = static_cast<uint32_t>(code_len);
    f->code_base = DATA_BASE + data_len + bss_len;
    f->bytes = std::move(bytes);
    return true;
}

bool zpx_check_places(const ZpxFile &f, std::string *why) {
    if (f.code_base + f.code_len > UINT32_MAX)
        return fail(why, "the code ends beyond 4 GB");
    if (f.entry < f.code_base || f.entry >= f.code_base + f.code_len)
        return fail(why, "entry address outside the code");
    return true;
}
