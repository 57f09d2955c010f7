// lex: the bottom of the compiler. Diagnostics, allocation, the byte buffer,
// the tokenizer and the preprocessor with its #if evaluator.
//
// Everything here lives until the process ends: a source text stays in memory
// so that any diagnostic can quote its line, tokens and records come from a
// bump arena, and every error ends the run at once, so nothing is undone.
//
// Each source text is stored with one '\n' guard byte in front of its first
// character. Diagnostics walk back from a position to the start of its line;
// the guard stops that walk inside the right buffer even when the position
// lies in a macro definition of another file than the token's own.
//
// The tokenizer makes one pass over a text and links tokens into a list that
// ends in TOK_END. Keywords stay identifiers until the preprocessor passes
// them to its output, so keyword spellings can be macro names. The
// preprocessor walks that list once, relinking the tokens it keeps into its
// output and marking keywords on the way.
//
// The tokenizer interns every name as it reads it: the token points at the
// one Ident of its spelling, which holds the keyword code and the newest
// macro of that name (the same answer a search of the newest-first macro
// list would give) and the parser's bindings of the name.
#include <bit>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>
#include <cstdlib>
#include <cstring>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vozaz.h"

int target = TARGET_VM;
int W = 4;
bool opt_sandbox = false;
int64_t max_init_data = -1;
int label_count = 0;

//
// Diagnostics
//

// Colour for a person at a terminal, as other compilers do, unless NO_COLOR
// is set; never into a pipe or a file, where the bytes must stay plain.
static bool colour_wanted() {
    static const bool wanted = [] {
        const char *no_colour = getenv("NO_COLOR");
        const char *term = getenv("TERM");
        return isatty(2) && !(no_colour && *no_colour) && !(term && strcmp(term, "dumb") == 0);
    }();
    return wanted;
}

namespace {

struct Paint {
    const char *on;
    const char *off;
};

}  // namespace

static Paint paint(const char *code) {
    if (!colour_wanted()) return {"", ""};
    return {code, "\033[0m"};
}

static Paint severity_paint(const char *severity) {
    if (strcmp(severity, "error") == 0) return paint("\033[1;31m");
    if (strcmp(severity, "warning") == 0) return paint("\033[1;35m");
    return paint("\033[1;36m");
}

// Control bytes (a terminal's escape sequences among them) are written as
// \xNN wherever a diagnostic repeats text it did not write itself: a file
// name, a quoted line, a name in a message. Otherwise a source or an include
// name could repaint the terminal or fake a line of the compiler's own.
static bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

static void put_escaped(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        auto c = static_cast<unsigned char>(s[i]);
        if (is_control(c))
            fprintf(stderr, "\\x%02x", c);
        else
            fputc(c, stderr);
    }
}

static void put_message(const char *fmt, va_list ap) {
    va_list measure;
    va_copy(measure, ap);
    int n = vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (n <= 0) return;
    std::vector<char> text(size_t(n) + 1);
    vsnprintf(text.data(), text.size(), fmt, ap);
    put_escaped(text.data(), size_t(n));
}

void verror_at(SourceFile *file, const char *pos, int line, const char *severity, const char *fmt,
               va_list ap) {
    Paint sev = severity_paint(severity);
    if (!file || !pos) {
        fprintf(stderr, "vozaz: %s%s%s: ", sev.on, severity, sev.off);
        put_message(fmt, ap);
        fputc('\n', stderr);
        return;
    }
    // The guard byte before every text (or the text's own start) ends this walk.
    const char *start = pos;
    while (start != file->contents && start[-1] != '\n') start--;
    const char *end = pos;
    while (*end && *end != '\n') end++;
    int col = int(pos - start);
    Paint bold = paint("\033[1m"), caret = paint("\033[1;32m");
    fputs(bold.on, stderr);
    put_escaped(file->name, strlen(file->name));
    fprintf(stderr, ":%d:%d:%s %s%s%s: ", line, col + 1, bold.off, sev.on, severity, sev.off);
    put_message(fmt, ap);
    fputs("\n  ", stderr);
    put_escaped(start, size_t(end - start));
    fputs("\n  ", stderr);
    // A tab above stays a tab below, so the caret lines up however wide the
    // terminal draws tabs; an escaped byte takes four columns.
    for (int i = 0; i < col; i++) {
        auto c = static_cast<unsigned char>(start[i]);
        fputs(c == '\t' ? "\t" : is_control(c) ? "    " : " ", stderr);
    }
    fprintf(stderr, "%s^%s\n", caret.on, caret.off);
}

static int line_of(SourceFile *file, const char *pos) {
    int line = 1;
    for (const char *p = file->contents; p < pos; p++)
        if (*p == '\n') line++;
    return line;
}

void error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    verror_at(nullptr, nullptr, 0, "error", fmt, ap);
    va_end(ap);
    exit(1);
}

void error_at(SourceFile *file, const char *pos, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    verror_at(file, pos, line_of(file, pos), "error", fmt, ap);
    va_end(ap);
    exit(1);
}

void note(SourceFile *file, const char *pos, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    verror_at(file, pos, file && pos ? line_of(file, pos) : 0, "note", fmt, ap);
    va_end(ap);
}

static void report_tok(Token *tok, const char *severity, const char *fmt, va_list ap);

void error_tok(Token *tok, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    report_tok(tok, "error", fmt, ap);
    va_end(ap);
    exit(1);
}

void error_tok_note(Token *tok, const char *note_text, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    report_tok(tok, "error", fmt, ap);
    va_end(ap);
    note(nullptr, nullptr, "%s", note_text);
    exit(1);
}

void warn_tok(Token *tok, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    report_tok(tok, "warning", fmt, ap);
    va_end(ap);
}

void out_of_memory() {
    static const char msg[] = "vozaz: out of memory\n";
    fwrite(msg, 1, sizeof msg - 1, stderr);
    exit(2);
}

//
// Allocation
//

// Far beyond any real need; refusing it up front keeps an overflowing count
// times size, or a sanitizer's allocation limit, from being hit at all.
constexpr uint64_t ALLOC_MAX = uint64_t(1) << 40;

void *xcalloc(uint64_t count, uint64_t size) {
    if (!count) count = 1;
    if (!size) size = 1;
    if (count > ALLOC_MAX / size) out_of_memory();
    void *p = calloc(count, size);
    if (!p) out_of_memory();
    return p;
}

void *xrealloc_array(void *items, uint64_t count, uint64_t size) {
    if (!count) count = 1;
    if (!size) size = 1;
    if (count > ALLOC_MAX / size) out_of_memory();
    void *p = realloc(items, count * size);
    if (!p) out_of_memory();
    return p;
}

void offer_huge_pages(void *start, size_t size) {
#if defined(MADV_HUGEPAGE)
    const uintptr_t huge = uintptr_t(2) << 20;
    uintptr_t from = (reinterpret_cast<uintptr_t>(start) + huge - 1) & ~(huge - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(start) + size) & ~(huge - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)start;
    (void)size;
#endif
}

// The arena hands out zeroed, 16-byte aligned pieces of big chunks; a request
// too big to share a chunk gets a block of its own. Every chunk stays linked
// from arena_chunks, so nothing allocated here is ever unreachable. A chunk
// is too big for the C library to take from its heap, so it comes as fresh
// zero pages; asking for huge pages lets a large program's millions of
// tokens cost a few hundred page faults instead of tens of thousands.
// Under the address sanitizer (VOZAZ_SANITIZED) a fresh chunk costs an
// eighth of its size in shadow memory to poison, half the time of a small
// compile at 64 MB: a small chunk there.
#if defined(VOZAZ_SANITIZED)
constexpr size_t ARENA_CHUNK = size_t(1) << 20;
#else
constexpr size_t ARENA_CHUNK = size_t(64) << 20;
#endif
// All records of a run together may take this much. A few lines of macros
// that each name the next twice can ask for more tokens than any machine
// holds; the run then ends as out of memory, rather than being killed by
// the system once it has taken everything.
constexpr size_t ARENA_BUDGET = size_t(4) << 30;
static size_t arena_total;

namespace {

struct ArenaChunk {
    ArenaChunk *next;
    size_t pad;  // keeps what follows 16-byte aligned
};

}  // namespace

static ArenaChunk *arena_chunks;
char *arena_ptr;
char *arena_end;  // where new_rec must call arena_alloc: the chunk's end, or a pace mark before it
static char *chunk_start;
static char *chunk_end;
static int chunks_made;

static char *arena_block(size_t size) {
    arena_total += size;
    if (arena_total > ARENA_BUDGET) out_of_memory();
    auto *c = static_cast<ArenaChunk *>(xcalloc(sizeof(ArenaChunk) + size, 1));
    if (size >= ARENA_CHUNK / 2) offer_huge_pages(c, size);
    c->next = arena_chunks;
    arena_chunks = c;
    return reinterpret_cast<char *>(c + 1);
}

//
// Faulting pages in ahead of their first write
//

// The system zeroes a fresh page at its first write, and a big compile
// writes tens of megabytes: zeroing took a fifth of its time. Memory about to
// be written is therefore faulted in on a helper thread, which zeroes it
// while this one goes on. A page the writer reaches first is simply faulted
// in by the writer, as without help.
static void populate_now(uintptr_t from, uintptr_t to) {
#if defined(MADV_POPULATE_WRITE)
    const uintptr_t step = uintptr_t(2) << 20;  // in the order a writer from the start needs them
    for (uintptr_t p = from; p < to; p += step)
        madvise(reinterpret_cast<void *>(p), std::min(step, to - p), MADV_POPULATE_WRITE);
#else
    (void)from;
    (void)to;
#endif
}

void populate_pages(void *start, size_t bytes) {
    const uintptr_t page = 4096;
    uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(page - 1);
    if (start && to > from) populate_now(from, to);
}

// The arena's chunk is faulted in only a little ahead of the writer: pages
// zeroed long before their use would push records still to be read back out
// of the cache. The writer says where it has got to at every PACE mark
// (arena_end stops there, so the inline path of new_rec costs nothing
// more), and the chunk's helper keeps POPULATE_AHEAD bytes beyond that
// faulted in. A compile that stays within its first HELP_AFTER bytes (hello
// world with the library) starts no thread.
constexpr size_t PACE = size_t(2) << 20;
constexpr size_t POPULATE_AHEAD = size_t(6) << 20;
constexpr size_t HELP_AFTER = size_t(4) << 20;
constexpr bool HELP_THE_ARENA = ARENA_CHUNK >= 4 * HELP_AFTER;
static std::atomic<uintptr_t> arena_progress;
static bool chunk_helped;

// The helper of the chunk [from, end): done once the chunk is faulted in
// or the writer has moved on to another one.
static void populate_behind_writer(uintptr_t from, uintptr_t end) {
    uintptr_t done = from;
    for (;;) {
        uintptr_t at = arena_progress.load(std::memory_order_relaxed);
        if (at < from || at > end || done >= end) return;
        uintptr_t want = std::min(end, (at + POPULATE_AHEAD) & ~uintptr_t(4095));
        done = std::max(done, at & ~uintptr_t(4095));  // the writer got there first
        if (done < want) {
            uintptr_t to = std::min(want, done + PACE);
            populate_now(done, to);
            done = to;
            continue;
        }
        arena_progress.wait(at, std::memory_order_relaxed);
    }
}

// At a pace mark, or a new chunk: tells the helper, starts one if the
// compile has grown big enough, and sets the next mark past `size` bytes.
static void arena_pace(size_t size) {
    if (!HELP_THE_ARENA) {
        arena_end = chunk_end;
        return;
    }
    auto at = reinterpret_cast<uintptr_t>(arena_ptr);
    arena_progress.store(at, std::memory_order_relaxed);
    arena_progress.notify_one();
    if (!chunk_helped && (chunks_made > 1 || size_t(arena_ptr - chunk_start) >= HELP_AFTER)) {
        // Whole pages only: the writer faults in the partial ones at the ends.
        uintptr_t from = at & ~uintptr_t(4095), end = reinterpret_cast<uintptr_t>(chunk_end) & ~uintptr_t(4095);
        chunk_helped = true;  // tried once per chunk, whether or not a thread is had
        try {
            std::thread([from, end] { populate_behind_writer(from, end); }).detach();
        } catch (const std::system_error &) {
            // No thread to be had (a process limit): the writer faults its own pages.
        }
    }
    uintptr_t mark = (at + size + PACE - 1) & ~(PACE - 1);
    arena_end = mark < reinterpret_cast<uintptr_t>(chunk_end) ? reinterpret_cast<char *>(mark) : chunk_end;
}

void *arena_alloc(size_t size) {
    if (size > ALLOC_MAX) out_of_memory();
    size = size ? (size + 15) & ~size_t(15) : 16;
    // new_rec leaves the pointer on 8 bytes; chunk ends and pace marks are
    // on 16, so this never passes arena_end.
    if (arena_ptr) arena_ptr += -reinterpret_cast<uintptr_t>(arena_ptr) & 15;
    if (size > size_t(arena_end - arena_ptr)) {
        if (size > size_t(chunk_end - arena_ptr)) {
            if (size > ARENA_CHUNK / 16) return arena_block(size);
            arena_ptr = chunk_start = arena_block(ARENA_CHUNK);
            chunk_end = arena_ptr + ARENA_CHUNK;
            chunks_made++;
            chunk_helped = false;
        }
        arena_pace(size);
    }
    void *p = arena_ptr;
    arena_ptr += size;
    return p;
}

// Returns [from, end), the unused end of the newest allocation, to the
// arena; if something was allocated after it, that space stays unused.
static void arena_give_back(void *from, void *end) {
    if (arena_ptr == end) arena_ptr = static_cast<char *>(from);
}

// A chunk begun since `from` leaves both chunks as they are: the records
// may straddle them, and the pace marks of the helper follow the new one.
void arena_drop(char *from, char *end) {
    if (end != arena_ptr || from < chunk_start || from > end) return;
    memset(from, 0, size_t(end - from));
    arena_ptr = from;
}

char *xstrndup(const char *src, int n) {
    if (n < 0) n = 0;
    auto *p = static_cast<char *>(arena_alloc(size_t(n) + 1));
    if (n) memcpy(p, src, size_t(n));
    return p;
}

char *format(const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return xstrndup(buf, int(strlen(buf)));
}

//
// Growable byte buffer
//

// No buffer of the compiler comes near this; one that would pass it is
// treated as memory running out rather than overflowing the 32-bit sizes.
constexpr int64_t BUF_MAX = int64_t(1) << 30;

void buf_reserve(ByteBuf *b, int n) {
    int64_t need = int64_t(b->len) + n;
    if (need <= b->cap) return;
    if (need > BUF_MAX) out_of_memory();
    int64_t cap = b->cap ? int64_t(b->cap) * 2 : 256;
    while (cap < need) cap *= 2;
    auto *data = static_cast<uint8_t *>(xcalloc(uint64_t(cap), 1));
    if (b->len) memcpy(data, b->data, size_t(b->len));
    free(b->data);
    b->data = data;
    b->cap = int32_t(cap);
}

void buf_put(ByteBuf *b, const void *src, int n) {
    if (n <= 0) return;
    buf_reserve(b, n);
    if (src) memcpy(b->data + b->len, src, size_t(n));
    b->len += n;
}

// Back ends write code a byte or a word at a time: while there is room, that
// is a plain store, without the general path's checks and copy.
void buf_u8(ByteBuf *b, int v) {
    uint8_t c = uint8_t(v);
    if (b->len < b->cap) {
        b->data[b->len++] = c;
        return;
    }
    buf_put(b, &c, 1);
}

void buf_u32(ByteBuf *b, int v) {
    uint32_t u = uint32_t(v);
    uint8_t bytes[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    if (b->cap - b->len >= 4) {
        memcpy(b->data + b->len, bytes, 4);
        b->len += 4;
        return;
    }
    buf_put(b, bytes, 4);
}

void buf_u64(ByteBuf *b, uint64_t v) {
    buf_u32(b, int(uint32_t(v)));
    buf_u32(b, int(uint32_t(v >> 32)));
}

void buf_set32(ByteBuf *b, int offset, int v) {
    uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; i++) b->data[offset + i] = uint8_t(u >> (8 * i));
}

uint32_t buf_get32(ByteBuf *b, int offset) {
    uint8_t *p = b->data + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint8_t *buf_zero(ByteBuf *b, int n) {
    buf_put(b, nullptr, n);
    return b->data ? b->data + b->len - (n > 0 ? n : 0) : nullptr;
}

void buf_align(ByteBuf *b, int a) {
    while (a > 1 && b->len % a != 0) buf_u8(b, 0);
}

//
// Source reading
//

// The guard byte before the text, and a newline and a zero byte after it.
static char *finish_text(char *buf, size_t len) {
    buf[0] = '\n';
    buf[len + 1] = '\n';
    buf[len + 2] = 0;
    // memchr finds the (usually absent) carriage returns a word at a time.
    char *end = buf + len + 1;
    for (char *q = buf + 1; (q = static_cast<char *>(memchr(q, '\r', size_t(end - q))));) *q++ = ' ';
    return buf + 1;
}

// A pipe, or a file that grew while read: from the current position on,
// in a buffer that grows.
static char *read_stream(FILE *fp, const char *path, bool *failed) {
    ByteBuf b{};
    buf_u8(&b, '\n');  // room for the guard byte
    for (;;) {
        if (b.len == b.cap) buf_reserve(&b, 4096);
        size_t room = size_t(b.cap - b.len);
        size_t n = fread(b.data + b.len, 1, room, fp);
        b.len += int(n);
        if (b.len - 1 > MAX_SOURCE_SIZE) error("%s: source file too large (max 4 MB)", path);
        if (n < room) break;  // the end, or a read error
    }
    *failed = ferror(fp);
    // Into the arena like every other text, which keeps it for the run.
    char *text = nullptr;
    if (!*failed) {
        size_t len = size_t(b.len - 1);
        auto *buf = static_cast<char *>(arena_alloc(len + 3));
        memcpy(buf + 1, b.data + 1, len);
        text = finish_text(buf, len);
    }
    free(b.data);
    return text;
}

// A file whose size is known goes straight into arena memory that holds it
// whole: a fresh malloc'd buffer would cost a page fault per 4 KiB, more
// than the copy itself. Null if the file turns out longer than it said (it
// is still being written); the caller then reads it again as a stream.
static char *read_known_size(FILE *fp, size_t size, bool *failed) {
    auto *buf = static_cast<char *>(arena_alloc(size + 4));
    size_t n = fread(buf + 1, 1, size + 1, fp);
    *failed = ferror(fp);
    if (n > size) return nullptr;
    return finish_text(buf, n);
}

// A file named on the command line may be something other than a regular
// file (a pipe, a terminal) and is opened as usual: the user named it. A file
// named by a source's #include must be a regular file, and is opened without
// waiting, since a FIFO with no writer would otherwise hang the open itself.
static FILE *open_source(const char *path, bool regular_only) {
    if (!regular_only) return fopen(path, "rb");
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    int flags = fcntl(fd, F_GETFL);
    if (!regular || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        close(fd);
        return nullptr;
    }
    FILE *fp = fdopen(fd, "rb");
    if (!fp) close(fd);
    return fp;
}

char *read_file(const char *path, bool regular_only) {
    bool is_stdin = strcmp(path, "-") == 0;
    FILE *fp = is_stdin ? stdin : open_source(path, regular_only);
    if (!fp) return nullptr;
    char *text = nullptr;
    bool failed = false;
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MAX_SOURCE_SIZE) {
        long start = ftell(fp);
        text = read_known_size(fp, size_t(st.st_size), &failed);
        if (!text && !failed && fseek(fp, start, SEEK_SET) != 0) failed = true;
    }
    if (!text && !failed) text = read_stream(fp, path, &failed);
    // A read error (a directory opens but cannot be read) must not pass for an
    // empty file: the caller reports the file as one that cannot be opened.
    if (!is_stdin) fclose(fp);
    return failed ? nullptr : text;
}

//
// Spellings: comparing
//

// Compares two spellings of the same length and key (below): nearly always
// a name and that same name, a few bytes. A short loop costs less than a
// call to memcmp.
static bool same_spelling(const char *a, const char *b, int len) {
    for (int i = 0; i < len; i++)
        if (a[i] != b[i]) return false;
    return true;
}

//
// Identifiers: one Ident per spelling, for the whole process
//

// By Keyword code.
static const char *const KEYWORDS[KW_COUNT] = {
    "",         "return",   "if",      "else",     "for",       "while",    "do",
    "int",      "char",     "long",    "short",    "void",      "struct",   "union",
    "enum",     "typedef",  "sizeof",  "break",    "continue",  "switch",   "case",
    "default",  "goto",     "static",  "extern",   "const",     "unsigned", "signed",
    "volatile", "inline",   "register", "auto",    "__syscall", "va_start", "va_arg",
    "va_end",   "va_list",  "_Bool",
};

namespace {

// Never cleared: tokens of every text read so far point into it, and a
// spelling must keep its one record for as long as they live. Beside its
// record a slot keeps the spelling's key (slot_key), so that a name of up
// to eight characters, nearly every name of a program, is matched by one
// compare of words without reading the spelling or its length.
struct IdentSlot {
    uint64_t key;  // 0: a free slot
    Ident *ident;
};

}  // namespace

static IdentSlot *ident_slots;
static uint32_t ident_mask;   // the number of slots (a power of two) less one
static uint32_t ident_shift;  // a hash shifted right by this is a slot's index
static uint32_t ident_count;

static uint32_t ident_capacity() { return ident_slots ? ident_mask + 1 : 0; }

// The first min(len, 8) bytes of s in one word, the rest of it zero.
static uint64_t name_head(const char *s, int len) {
    uint64_t w = 0;
    memcpy(&w, s, size_t(len < 8 ? len : 8));
    return w;
}

// By length, up to 8: the bits of a word that hold its first `len` bytes
// in memory order.
static constexpr auto head_masks = [] {
    struct { uint64_t of[9]; } t{};
    for (int len = 0; len < 8; len++)
        t.of[len] = std::endian::native == std::endian::little ? (uint64_t(1) << (8 * len)) - 1
                                                                : ~(~uint64_t(0) >> (8 * len));
    t.of[8] = ~uint64_t(0);
    return t;
}();

// name_head by one load, for a spelling of at most 8 bytes with 8 readable
// bytes from its start (its own and whatever follows it in its buffer).
static uint64_t name_head_by_word(const char *s, int len) {
    uint64_t w;
    memcpy(&w, s, 8);
    return w & head_masks.of[len];
}

// The top bit of a spelling's first byte, within its head.
constexpr uint64_t FIRST_BYTE_TOP =
    std::endian::native == std::endian::little ? uint64_t(0x80) : uint64_t(0x80) << 56;

// The key of a spelling of 1 to 8 bytes, none of them zero, is its head:
// no two such spellings share one, and a name that matches a key is that
// name. Any other spelling (longer, empty or holding a zero byte) is keyed
// by its head with the first byte's top bit set, which no name's first
// character has: such a key never matches a name of up to 8 bytes, and
// matching it settles nothing until the spellings are compared.
static uint64_t slot_key(uint64_t head, int len) {
    if (len < 1 || len > 8) return head | FIRST_BYTE_TOP;
    // The bytes past the spelling made nonzero; then the classic test: a
    // byte's borrow reaches its top bit only if the byte was zero.
    uint64_t w = head | ~head_masks.of[len];
    bool has_zero = (w - 0x0101010101010101u) & ~w & 0x8080808080808080u;
    return has_zero ? head | FIRST_BYTE_TOP : head;
}

// Multiplicative: the top bits of the product pick the slot, and every bit
// of the head reaches them.
constexpr uint64_t HASH_MIX = 0x9e3779b97f4a7c15u;

// The hash of a spelling of up to eight bytes, its head being all of it.
static uint32_t head_hash(uint64_t head) { return uint32_t((head * HASH_MIX) >> 32); }

// Any spelling: bytes past the eighth are mixed in the same way, so that
// this is head_hash for one of up to eight bytes.
static uint32_t ident_hash(uint64_t head, const char *s, int len) {
    uint64_t h = head * HASH_MIX;
    for (int i = 8; i < len; i++) h = (h ^ static_cast<unsigned char>(s[i])) * HASH_MIX;
    return uint32_t(h >> 32);
}

// The slot of a spelling, or the free slot where it belongs. The table must
// have room.
static IdentSlot *ident_slot(uint64_t key, const char *s, int len, uint32_t hash) {
    for (uint32_t i = hash >> ident_shift;; i = (i + 1) & ident_mask) {
        IdentSlot *slot = &ident_slots[i];
        if (!slot->key) return slot;
        if (slot->key == key && slot->ident->len == len && same_spelling(slot->ident->name, s, len))
            return slot;
    }
}

static void grow_idents() {
    IdentSlot *old = ident_slots;
    uint32_t old_cap = ident_capacity();
    uint32_t cap = old_cap ? old_cap * 2 : 1024;
    ident_mask = cap - 1;
    ident_shift = 32 - uint32_t(std::countr_zero(cap));
    // From the arena, whose pages are cheap to fault in; the old table stays
    // behind, half the size of the new one.
    ident_slots = static_cast<IdentSlot *>(arena_alloc(size_t(cap) * sizeof(IdentSlot)));
    for (uint32_t i = 0; i < old_cap; i++) {
        if (!old[i].key) continue;
        const Ident *id = old[i].ident;
        uint32_t j = ident_hash(name_head(id->name, id->len), id->name, id->len) >> ident_shift;
        while (ident_slots[j].key) j = (j + 1) & ident_mask;
        ident_slots[j] = old[i];
    }
}

// Records a spelling that is not in the table, whose free slot is `slot`.
static Ident *add_ident(IdentSlot *slot, uint64_t key, const char *s, int len, uint32_t hash) {
    if ((ident_count + 1) * 2 > ident_capacity()) {
        grow_idents();
        slot = ident_slot(key, s, len, hash);
    }
    Ident *id = new_rec<Ident>();
    id->name = s;
    id->len = len;
    *slot = {key, id};
    ident_count++;
    return id;
}

// intern, the keywords aside (add_keywords enters them this way).
static Ident *intern_spelling(const char *s, int len) {
    uint64_t head = name_head(s, len);
    uint64_t key = slot_key(head, len);
    uint32_t hash = ident_hash(head, s, len);
    IdentSlot *slot = ident_slots ? ident_slot(key, s, len, hash) : nullptr;
    if (slot && slot->key) return slot->ident;
    return add_ident(slot, key, s, len, hash);
}

static void add_keywords() {
    for (int k = 1; k < KW_COUNT; k++) {
        const char *w = KEYWORDS[k];
        intern_spelling(w, int(strlen(w)))->keyword = Keyword(k);
    }
}

// The keywords are the table's first entries; the tokenizer's lookup
// (find_short_name) takes the table as made.
static void ensure_keywords() {
    if (!ident_count) add_keywords();
}

Ident *intern(const char *s, int len) {
    ensure_keywords();
    return intern_spelling(s, len);
}

// The tokenizer's lookup of a name of at most eight bytes, whose head is all
// of it: the Ident if the name was seen before (nearly always), else null.
// Inline and without a call on its way, so that the tokenizer keeps its
// state in registers. The keywords must be in.
static Ident *find_short_name(uint64_t head) {
    for (uint32_t i = head_hash(head) >> ident_shift;; i = (i + 1) & ident_mask) {
        IdentSlot *slot = &ident_slots[i];
        if (slot->key == head) return slot->ident;
        if (!slot->key) return nullptr;
    }
}

//
// Tokenizer
//

static SourceFile *lex_file;
// Every SourceFile of the process by index; 0 stands for none.
static SourceFile **source_files;
static int source_count = 1;
static int source_cap;
static ByteBuf lex_scratch;  // decoded bytes of the string literal being read

// Character classes by table: the tokenizer asks for every byte of the
// source, and one load answers where a chain of range tests would not.
enum : uint8_t {
    CC_DIGIT = 1, CC_ALPHA = 2, CC_IDENT = 4, CC_HEX = 8, CC_PUNCT = 16, CC_BLANK = 32,
    CC_NAME_START = 64,
    CC_NUMBER_TAIL = 128,  // may follow a number's digits only as a suffix letter, or not at all
};
static constexpr auto char_class = [] {
    struct { uint8_t of[256]; } t{};
    for (int c = 0; c < 256; c++) {
        bool digit = '0' <= c && c <= '9';
        bool alpha = ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z');
        bool hex = digit || ('a' <= (c | 0x20) && (c | 0x20) <= 'f');
        bool punct = c > ' ' && c < 127 && !alpha && !digit;
        bool blank = c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
        bool name_start = alpha || c == '_';
        bool number_tail = alpha || digit || c == '.';
        t.of[c] = uint8_t((digit ? CC_DIGIT : 0) | (alpha ? CC_ALPHA : 0) |
                          (digit || name_start ? CC_IDENT : 0) | (hex ? CC_HEX : 0) |
                          (punct ? CC_PUNCT : 0) | (blank ? CC_BLANK : 0) |
                          (name_start ? CC_NAME_START : 0) | (number_tail ? CC_NUMBER_TAIL : 0));
    }
    return t;
}();

static bool char_is(int c, int cls) { return char_class.of[uint8_t(c)] & cls; }
static bool is_digit(int c) { return char_is(c, CC_DIGIT); }
static bool is_alpha(int c) { return char_is(c, CC_ALPHA); }
static bool is_ident(int c) { return char_is(c, CC_IDENT); }
static bool is_hex(int c) { return char_is(c, CC_HEX); }
static bool is_blank(int c) { return char_is(c, CC_BLANK); }
static bool is_name_start(int c) { return char_is(c, CC_NAME_START); }

static int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Tokens are most of the front end's memory; a field added carelessly would
// cost every one of them.
static_assert(sizeof(Token) <= 40);

namespace {

// What the tokenizer carries from one token to the next. It lives in
// tokenize's locals and no out-of-line function sees it, so the compiler is
// free to keep it in registers instead of loading and storing it for every
// token as it must for globals.
struct Lexer {
    int line;
    uint32_t file;  // what the tokens hold of the text's SourceFile
    // A word of eight bytes may be read at any position before this one
    // (the text and its closing zero go on that far).
    const char *word_limit;
    // Zeroed tokens taken from the arena a batch at a time, so that making
    // one is a compare and an increment of locals. The next token's slot
    // is marked first on its line before the token is made there.
    Token *spare;
    Token *spare_end;
};

}  // namespace

constexpr int TOKEN_BATCH = 256;

// A fresh batch of tokens; `full` is the end of the batch just used up,
// whose last token is linked to the slot past it until this links it here.
static Token *new_token_batch(Token *full) {
    auto *batch = static_cast<Token *>(arena_alloc(sizeof(Token) * TOKEN_BATCH));
    if (full) full[-1].next = batch;
    return batch;
}

// Makes lx.spare the slot of the next token: a fresh batch's first once
// the batch is used up.
static void ensure_spare(Lexer &lx) {
    if (lx.spare == lx.spare_end) {
        lx.spare = new_token_batch(lx.spare_end);
        lx.spare_end = lx.spare + TOKEN_BATCH;
    }
}

// Each token is linked to the slot after it as it is made, which is where
// the next token goes; only the last of a batch and the end token need
// their links set again (new_token_batch, tokenize). Its first_on_line flag
// is already in that slot (tokenize).
static Token *add_token(Lexer &lx, TokenKind kind, const char *start, int length, char first) {
    // The arena's memory comes zeroed: the fields left out here are already 0.
    ensure_spare(lx);
    Token *tok = lx.spare++;
    tok->next = lx.spare;
    tok->text = const_cast<char *>(start);
    tok->length = length;
    tok->line = lx.line;
    tok->file = lx.file;
    tok->kind = kind;
    tok->first_char = first;  // the caller has it at hand: a load less
    return tok;
}

// Gives a file its number, which is what tokens hold of it.
static void add_source(SourceFile *f) {
    grow_for_one(&source_files, source_count, &source_cap, 64);
    f->index = uint32_t(source_count);
    source_files[source_count++] = f;
}

SourceFile *new_source(const char *name, char *contents) {
    SourceFile *f = new_rec<SourceFile>();
    f->name = xstrndup(name, int(strlen(name)));
    f->contents = contents;
    add_source(f);
    return f;
}

SourceFile *token_source(Token *tok) {
    return tok->file && tok->file < uint32_t(source_count) ? source_files[tok->file] : nullptr;
}

Token *tokenize_file(const char *path, bool regular_only) {
    char *text = read_file(path, regular_only);
    if (!text) return nullptr;
    return tokenize(new_source(strcmp(path, "-") == 0 ? "<stdin>" : path, text));
}

Token *tokenize_string(const char *name, const char *text) {
    size_t n = strlen(text);
    auto *copy = static_cast<char *>(arena_alloc(n + 3));
    copy[0] = '\n';  // guard byte
    memcpy(copy + 1, text, n);
    copy[n + 1] = '\n';
    SourceFile *file = new_source(name, copy + 1);
    file->builtin = true;
    return tokenize(file);
}

int read_escape(SourceFile *file, const char **new_pos, const char *p) {
    if ('0' <= *p && *p <= '7') {
        int c = *p++ - '0';
        for (int i = 0; i < 2 && '0' <= *p && *p <= '7'; i++) c = c * 8 + (*p++ - '0');
        *new_pos = p;
        return c;
    }
    if (*p == 'x') {
        p++;
        if (!is_hex(*p)) error_at(file, p, "invalid hex escape");
        uint32_t c = 0;
        for (; is_hex(*p); p++) c = c * 16 + uint32_t(hex_value(*p));
        *new_pos = p;
        return int(c & 0xff);
    }
    // A zero byte ends the text: it is never consumed, so the literal that
    // holds this escape stops at it as unterminated.
    *new_pos = *p ? p + 1 : p;
    switch (*p) {
    case 'a': return 7;
    case 'b': return 8;
    case 'e': return 27;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    default: return static_cast<unsigned char>(*p);
    }
}

// A newline inside a literal (a quoted newline character, or an escaped one)
// or a block comment still moves later tokens to the next line. Counted
// after the span is read, which keeps the line out of the readers.
static int newlines_in(const char *from, const char *to) {
    int n = 0;
    for (const char *q = from; q < to; q++) n += *q == '\n';
    return n;
}

// Decimal numbers are nearly all the numbers of a program: their digits take
// a subtraction and a compare each, and one class test passes a number
// followed by nothing that could be a suffix letter or make it invalid.
static const char *read_number(Token *tok, const char *start) {
    const char *p = start;
    uint64_t v = 0;  // wraps silently, as the value of a too-long constant
    if (*p != '0') {
        for (uint64_t d; (d = uint64_t(static_cast<unsigned char>(*p)) - '0') <= 9; p++) v = v * 10 + d;
    } else if ((p[1] == 'x' || p[1] == 'X') && is_hex(p[2])) {
        for (p += 2; is_hex(*p); p++) v = v * 16 + uint64_t(hex_value(*p));
    } else if ((p[1] == 'b' || p[1] == 'B') && (p[2] == '0' || p[2] == '1')) {
        for (p += 2; *p == '0' || *p == '1'; p++) v = v * 2 + uint64_t(*p - '0');
    } else {
        for (p++; '0' <= *p && *p <= '7'; p++) v = v * 8 + uint64_t(*p - '0');
    }
    if (char_is(*p, CC_NUMBER_TAIL)) {
        while (*p == 'u' || *p == 'U' || *p == 'l' || *p == 'L') p++;
        if (is_alpha(*p) || is_digit(*p) || *p == '.')
            error_at(lex_file, start, "invalid number (floating point is not supported)");
    }
    tok->value = int64_t(v);
    tok->length = int32_t(p - start);
    return p;
}

static const char *read_char_literal(Token *tok, const char *start) {
    const char *p = start + 1;
    if (*p == '\0' || (*p == '\\' && p[1] == '\0'))
        error_at(lex_file, start, "unterminated char literal");
    int c;
    if (*p == '\\') c = read_escape(lex_file, &p, p + 1);
    else c = static_cast<unsigned char>(*p++);
    if (*p != '\'') error_at(lex_file, start, "char literal too long");
    p++;
    tok->value = int8_t(uint8_t(c));
    tok->length = int32_t(p - start);
    return p;
}

static const char *read_string_literal(Token *tok, const char *start) {
    const char *p = start + 1;
    lex_scratch.len = 0;
    while (*p != '"') {
        if (*p == '\n' || *p == '\0') error_at(lex_file, start, "unterminated string");
        if (*p == '\\') buf_u8(&lex_scratch, read_escape(lex_file, &p, p + 1));
        else buf_u8(&lex_scratch, *p++);
    }
    p++;
    int n = lex_scratch.len;
    StringLiteral *lit = new_rec<StringLiteral>();
    lit->bytes = xstrndup(reinterpret_cast<char *>(lex_scratch.data), n);
    lit->size = n + 1;
    tok->literal = lit;
    tok->length = int32_t(p - start);
    return p;
}

// Skips a block comment whose "/*" is at p; returns the position after "*/".
static const char *skip_block_comment(const char *p) {
    // The text's closing zero ends the search, like any zero byte inside it.
    if (const char *close = strstr(p + 2, "*/")) return close + 2;
    error_at(lex_file, p, "unclosed block comment");
}

// Names are the commonest token: the scan only finds the end, and a name of
// up to eight bytes is looked up by one word read from the text where the
// text goes on that far. A longer name, a new one or one at the very end of
// the text takes intern's way.
static const char *read_name(Lexer &lx, const char *p, char first) {
    const char *start = p;
    while (is_ident(*++p)) {
    }
    int len = int(p - start);
    Token *tok = add_token(lx, TOK_IDENTIFIER, start, len, first);
    Ident *id = nullptr;
    if (len <= 8 && start < lx.word_limit) id = find_short_name(name_head_by_word(start, len));
    tok->ident = id ? id : intern(start, len);
    return p;
}

// How many of the word's bytes, in the order they lie in memory, are zero
// before the first that is not (the word is not zero).
static int zero_bytes_first(uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) return std::countr_zero(w) / 8;
    return std::countl_zero(w) / 8;
}

// Indentation is the longest blank run of a source and nearly always
// spaces: eight of them at a time are one load and compare, where the text
// goes on that far. Anything else is passed a byte at a time.
static const char *skip_blanks(const char *p, const char *word_limit) {
    constexpr uint64_t SPACES = 0x2020202020202020u;
    while (p < word_limit) {
        uint64_t w;
        memcpy(&w, p, 8);
        if (w != SPACES) {
            p += zero_bytes_first(w ^ SPACES);
            break;
        }
        p += 8;
    }
    while (is_blank(*p)) p++;
    return p;
}

// What the tokenizer does with a token's first byte.
enum TokenStart : uint8_t {
    TS_INVALID, TS_BLANK, TS_NEWLINE, TS_END, TS_NAME, TS_NUMBER, TS_STRING, TS_CHAR,
    TS_SLASH, TS_BACKSLASH,
    TS_SHIFT,      // < >: doubled, and either form followed by '='
    TS_DOT,        // . ...
    TS_OR_ASSIGN,  // = ! * % ^: alone or followed by '='
    TS_MINUS, TS_PLUS,
    TS_DOUBLED,    // & |: doubled or followed by '='
    TS_HASH,
    TS_SINGLE,     // never longer than one character
    TS_COUNT
};

static constexpr auto token_start = [] {
    struct { TokenStart of[256]; } t{};
    for (int c = 0; c < 256; c++) {
        TokenStart ts = TS_INVALID;
        if (char_class.of[c] & CC_NAME_START) ts = TS_NAME;
        else if (char_class.of[c] & CC_DIGIT) ts = TS_NUMBER;
        else if (char_class.of[c] & CC_BLANK) ts = TS_BLANK;
        else if (c == '\n') ts = TS_NEWLINE;
        else if (c == 0) ts = TS_END;
        else if (c == '"') ts = TS_STRING;
        else if (c == '\'') ts = TS_CHAR;
        else if (c == '/') ts = TS_SLASH;
        else if (c == '\\') ts = TS_BACKSLASH;
        else if (c == '<' || c == '>') ts = TS_SHIFT;
        else if (c == '.') ts = TS_DOT;
        else if (c == '=' || c == '!' || c == '*' || c == '%' || c == '^') ts = TS_OR_ASSIGN;
        else if (c == '-') ts = TS_MINUS;
        else if (c == '+') ts = TS_PLUS;
        else if (c == '&' || c == '|') ts = TS_DOUBLED;
        else if (c == '#') ts = TS_HASH;
        else if (char_class.of[c] & CC_PUNCT) ts = TS_SINGLE;
        t.of[c] = ts;
    }
    return t;
}();

// Each token starts with one indirect jump through a table of 256 places
// by its first byte: that is two instructions, where a switch also tests
// the byte's range and reads a table of offsets. Punctuators are decided
// there too, the longest spelling winning ("<<=" over "<<" over "<").
// Reading p[1] or p[2] is safe: every byte tested so far is neither a
// newline nor zero, and a text ends in "\n\0".
Token *tokenize(SourceFile *file) {
    // A file its caller made itself has no number yet.
    if (!file->index) add_source(file);
    ensure_keywords();
    lex_file = file;
    const char *p = file->contents;
    const char *end = p + strlen(p) + 1;  // just past the closing zero
    Lexer lx{1, file->index, end - p >= 8 ? end - 7 : p, nullptr, nullptr};
    lx.spare = new_token_batch(nullptr);
    lx.spare_end = lx.spare + TOKEN_BATCH;
    Token *first = lx.spare;
    first->first_on_line = true;
    // By TokenStart.
    static const void *const start_of[] = {
        &&invalid, &&blank, &&newline, &&text_end, &&name, &&number, &&string, &&character,
        &&slash, &&backslash, &&shift, &&dot, &&or_assign, &&minus, &&plus, &&doubled,
        &&hash, &&single,
    };
    static_assert(sizeof start_of / sizeof start_of[0] == TS_COUNT);
    const void *dispatch[256];
    for (int c = 0; c < 256; c++) dispatch[c] = start_of[token_start.of[c]];
    unsigned char c;  // the first byte of the token being read
    int len;          // a punctuator's
    // Every way out of a token takes the jump to the next on its own, so
    // that the branch predictor learns what follows each kind of token
    // apart (after a name, mostly a punctuator), where one shared jump
    // mispredicts far more often. Most tokens follow one space: it is
    // passed here, without a trip through the table.
#define NEXT_TOKEN()                             \
    do {                                         \
        if (*p == ' ') p++;                      \
        c = static_cast<unsigned char>(*p);      \
        goto *dispatch[c];                       \
    } while (0)
    NEXT_TOKEN();
blank:
    p = skip_blanks(p, lx.word_limit);
    NEXT_TOKEN();
newline:
    p++;
    lx.line++;
    // The next token is the first on its line: the flag goes into the
    // slot it will take, rather than through every token.
    ensure_spare(lx);
    lx.spare->first_on_line = true;
    // The next line's indentation, without a trip through the dispatch.
    if (*p == ' ') p = skip_blanks(p, lx.word_limit);
    NEXT_TOKEN();
text_end: {
    Token *end_tok = add_token(lx, TOK_END, p, 0, 0);
    end_tok->first_on_line = true;
    end_tok->next = nullptr;
    arena_give_back(lx.spare, lx.spare_end);
    return first;
}
name:
    p = read_name(lx, p, char(c));
    NEXT_TOKEN();
number:
    p = read_number(add_token(lx, TOK_NUMBER, p, 0, char(c)), p);
    NEXT_TOKEN();
string: {
    // The token's line is the one it starts on.
    const char *start = p;
    p = read_string_literal(add_token(lx, TOK_STRING, p, 0, char(c)), p);
    lx.line += newlines_in(start, p);
    NEXT_TOKEN();
}
character: {
    const char *start = p;
    p = read_char_literal(add_token(lx, TOK_NUMBER, p, 0, char(c)), p);
    lx.line += newlines_in(start, p);
    NEXT_TOKEN();
}
slash:
    if (p[1] == '/') {
        p += strcspn(p, "\n");
        NEXT_TOKEN();
    }
    if (p[1] == '*') {
        const char *start = p;
        p = skip_block_comment(p);
        lx.line += newlines_in(start, p);
        NEXT_TOKEN();
    }
    len = p[1] == '=' ? 2 : 1;
    goto punctuator;
backslash:
    if (p[1] == '\n') {
        p += 2;
        lx.line++;
        NEXT_TOKEN();
    }
    goto single;
shift:
    if (p[1] == c) len = p[2] == '=' ? 3 : 2;
    else len = p[1] == '=' ? 2 : 1;
    goto punctuator;
dot:
    len = p[1] == '.' && p[2] == '.' ? 3 : 1;
    goto punctuator;
or_assign:
    len = p[1] == '=' ? 2 : 1;
    goto punctuator;
minus:
    len = p[1] == '>' || p[1] == '=' || p[1] == '-' ? 2 : 1;
    goto punctuator;
plus:
    len = p[1] == '=' || p[1] == '+' ? 2 : 1;
    goto punctuator;
doubled:
    len = p[1] == '=' || p[1] == c ? 2 : 1;
    goto punctuator;
hash:
    len = p[1] == '#' ? 2 : 1;
    goto punctuator;
invalid:
    error_at(file, p, "invalid character");
single:
    len = 1;
punctuator:
    add_token(lx, TOK_PUNCTUATOR, p, len, char(c));
    p += len;
    NEXT_TOKEN();
#undef NEXT_TOKEN
}

//
// Token tests
//

void error_expected(Token *tok, const char *s) { error_tok(tok, "expected '%s'", s); }

//
// Preprocessor: state
//

struct Macro {
    Macro *next;  // the previously defined macro
    Ident *name;
    Token *body;  // copies of the definition's tokens, then TOK_END
    bool undefined;
    Macro *shadowed;  // the previous record of the same name
    bool busy;        // being replaced right now
    bool builtin;     // defined by a built-in header
};

namespace {

struct CondFrame {
    CondFrame *next;
    Token *opener;  // the name of the directive that opened the group
    bool active;
    bool taken;
    bool outer_active;
};

}  // namespace

static Macro *macros;  // newest first; each name's newest is also its Ident's macro
static CondFrame *conds;
static int include_depth;

void pp_reset() {
    for (Macro *m = macros; m; m = m->next) m->name->macro = nullptr;
    macros = nullptr;
    conds = nullptr;
    include_depth = 0;
}

static bool from_builtin_text(Token *tok) {
    SourceFile *f = token_source(tok);
    return f && f->builtin;
}

// A token copied out of a macro's replacement has its use's file and line
// but its definition's text. It is reported at the use, where the mistake
// usually is, with a note at the definition.
namespace {

struct MacroUse {
    Macro *macro;         // whose replacement holds the token's text
    SourceFile *file;     // the use's file
    const char *use_pos;  // the macro's name on the use's line
    SourceFile *def_file;
};

}  // namespace

static Macro *macro_holding(const char *text) {
    for (Macro *m = macros; m; m = m->next)
        for (Token *t = m->body; t && t->kind != TOK_END; t = t->next)
            if (t->text == text) return m;
    return nullptr;
}

static SourceFile *file_holding(const char *text) {
    for (int i = 1; i < source_count; i++) {
        SourceFile *f = source_files[i];
        if (text >= f->contents && text <= f->contents + strlen(f->contents)) return f;
    }
    return nullptr;
}

static bool names_macro(const char *s, int len, Macro *preferred) {
    for (Macro *m = macros; m; m = m->next)
        if ((!preferred || m == preferred) && m->name->len == len && memcmp(m->name->name, s, size_t(len)) == 0)
            return true;
    return false;
}

// Where on the line `line` of file the macro was used: its own name, else
// the first name of any macro there (the use may be of one that expands to
// it), else the line's first non-blank character.
static const char *use_position(SourceFile *file, int line, Macro *m) {
    const char *p = file->contents;
    for (int l = 1; l < line && *p; p++)
        if (*p == '\n') l++;
    const char *first = p;
    while (is_blank(*first)) first++;
    Macro *wanted[] = {m, nullptr};
    for (Macro *want : wanted) {
        for (const char *q = p; *q && *q != '\n';) {
            if (!is_name_start(static_cast<unsigned char>(*q))) {
                q++;
                continue;
            }
            const char *start = q;
            while (is_ident(*q)) q++;
            if (names_macro(start, int(q - start), want)) return start;
        }
    }
    return first;
}

static bool find_macro_use(Token *tok, MacroUse *use) {
    if (!tok->no_expand) return false;
    use->file = token_source(tok);
    use->macro = macro_holding(tok->text);
    use->def_file = file_holding(tok->text);
    if (!use->file || !use->macro || !use->def_file) return false;
    use->use_pos = use_position(use->file, tok->line, use->macro);
    return true;
}

// The end of a text sits past the newline added after it (and past the
// file's own last newline): shown there, an error quotes an empty line two
// lines below the last. It is shown where the last line ends instead.
static void report_at_end(Token *end, const char *severity, const char *fmt, va_list ap) {
    SourceFile *file = token_source(end);
    const char *at = end->text;
    int line = end->line;
    for (int back = 0; back < 2 && file && at > file->contents && at[-1] == '\n'; back++) {
        at--;
        line--;
    }
    verror_at(file, at, line, severity, fmt, ap);
}

static void report_tok(Token *tok, const char *severity, const char *fmt, va_list ap) {
    if (tok->kind == TOK_END && !*tok->text) {
        report_at_end(tok, severity, fmt, ap);
        return;
    }
    MacroUse use;
    if (!find_macro_use(tok, &use)) {
        verror_at(token_source(tok), tok->text, tok->line, severity, fmt, ap);
        return;
    }
    verror_at(use.file, use.use_pos, tok->line, severity, fmt, ap);
    note(use.def_file, tok->text, "expanded from macro '%.*s'", use.macro->name->len, use.macro->name->name);
}

// The texts the compiler carries (built-in headers, the library) are read
// as their authors wrote them: a macro of the user's, say `n` or `size`,
// never replaces a name inside them, nor hides one of their own macros.
static Macro *live_macro(Token *tok, Ident *name) {
    Macro *m = name->macro;
    if (m && !m->builtin && from_builtin_text(tok))
        while (m && !m->builtin) m = m->shadowed;
    return m && !m->undefined ? m : nullptr;
}

Macro *find_macro(Token *tok) {
    return tok->kind == TOK_IDENTIFIER ? live_macro(tok, token_ident(tok)) : nullptr;
}

// Keywords are marked as names reach the output, after every macro lookup
// they could take part in, so that keywords work as macro names. id is the
// name's Ident.
static void mark_keyword(Token *name, Ident *id) {
    if (id->keyword) name->kind = TOK_KEYWORD;
}

// Links tok after tail, the last token of the output, and returns it as
// the new last.
static Token *append_output(Token *tail, Token *tok) {
    if (tok->kind == TOK_IDENTIFIER) mark_keyword(tok, token_ident(tok));
    return tail->next = tok;
}

static Token *copy_token(Token *tok) {
    Token *t = new_rec<Token>();
    *t = *tok;
    t->next = nullptr;
    return t;
}

Token *copy_line(Token **rest, Token *tok) {
    Token head{};
    Token *cur = &head;
    for (; !tok->first_on_line; tok = tok->next) cur = cur->next = copy_token(tok);
    Token *end = new_rec<Token>();
    end->kind = TOK_END;
    end->text = tok->text;
    end->file = tok->file;
    end->line = tok->line;
    end->first_on_line = true;
    cur->next = end;
    *rest = tok;
    return head.next;
}

// The first token of the next line.
static Token *skip_line(Token *tok) {
    while (!tok->first_on_line) tok = tok->next;
    return tok;
}

static bool is_active() { return !conds || conds->active; }

static void push_cond(Token *opener, bool active, bool taken, bool outer_active) {
    CondFrame *f = new_rec<CondFrame>();
    f->next = conds;
    f->opener = opener;
    f->active = active;
    f->taken = taken;
    f->outer_active = outer_active;
    conds = f;
}

//
// Macro replacement
//
// Nested replacement runs on an explicit stack of (macro, next body token)
// frames rather than by recursion, so a chain of macros naming each other is
// bounded by memory, not by the machine stack. A macro that is already being
// replaced further up is not replaced again: macros that name each other in
// a cycle stop there, as in C.

namespace {

struct ExpandFrame {
    Macro *macro;
    Token *pos;
};

}  // namespace

static ExpandFrame *expand_stack;
static int expand_depth;
static int expand_cap;

static void expand_push(Macro *m) {
    if (expand_depth == expand_cap) {
        int cap = expand_cap ? expand_cap * 2 : 64;
        auto *s = static_cast<ExpandFrame *>(xcalloc(uint64_t(cap), sizeof(ExpandFrame)));
        if (expand_depth) memcpy(s, expand_stack, sizeof(ExpandFrame) * size_t(expand_depth));
        free(expand_stack);
        expand_stack = s;
        expand_cap = cap;
    }
    expand_stack[expand_depth++] = {m, m->body};
    m->busy = true;
}

// Macros that each name the next twice double at every level: forty of
// them would ask for 2^39 tokens. One use may give this many, far beyond any
// real program (a 4 MB source holds about two million tokens).
constexpr int64_t MAX_EXPANSION_TOKENS = int64_t(1) << 22;

// Appends the replacement of `use`, which names macro m, to the output that
// ends at tail, linked on to the token after `use`; returns the output's
// new last token.
static Token *expand_macro(Token *tail, Token *use, Macro *m) {
    // The commonest macro of all, a number: a body of one token that is
    // no name, and so replaces nothing further, is one copy.
    Token *body = m->body;
    if (body->kind != TOK_END && body->kind != TOK_IDENTIFIER && body->next->kind == TOK_END) {
        Token *copy = copy_token(body);
        copy->line = use->line;
        copy->file = use->file;
        copy->first_on_line = use->first_on_line;
        copy->no_expand = true;
        copy->next = use->next;
        return tail->next = copy;
    }
    Token *before = tail;
    int64_t made = 0;
    expand_push(m);
    while (expand_depth > 0) {
        ExpandFrame *f = &expand_stack[expand_depth - 1];
        if (f->pos->kind == TOK_END) {
            f->macro->busy = false;
            expand_depth--;
            continue;
        }
        Token *t = f->pos;
        f->pos = t->next;
        Macro *inner = find_macro(t);
        bool no_expand = !inner || inner == f->macro;
        if (!no_expand && !inner->busy) {
            expand_push(inner);
            continue;
        }
        if (++made > MAX_EXPANSION_TOKENS)
            error_tok(use, "macro expansion too large (more than %lld tokens)", (long long)MAX_EXPANSION_TOKENS);
        Token *copy = copy_token(t);
        copy->line = use->line;
        copy->file = use->file;
        copy->first_on_line = false;
        copy->no_expand = no_expand;
        tail = append_output(tail, copy);
    }
    if (tail != before) before->next->first_on_line = use->first_on_line;
    tail->next = use->next;
    return tail;
}

//
// #if constant-expression evaluator
//
// Recursive descent over the copied directive line, with `ct` as the cursor.
// Every level evaluates both operands; arithmetic wraps in 64 bits.

static Token *ct;
static int cnest;  // open '(' and '!' levels, bounded to keep the stack small

constexpr int CEXPR_MAX_NEST = 1000;

static int64_t cexpr();

static int64_t wrap_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

static void cnest_enter() {
    if (++cnest > CEXPR_MAX_NEST) error_tok(ct, "#if expression nested too deeply");
}

// defined-operand = "(" ident ")" | ident
static int64_t cdefined() {
    bool paren = equal(ct, "(");
    if (paren) ct = ct->next;
    // "defined" or "defined (" at the end of the line has no name to test.
    if (ct->kind == TOK_END) error_tok(ct, "invalid #if expression");
    Token *name = ct;
    ct = ct->next;
    if (paren) ct = skip(ct, ")");
    return find_macro(name) != nullptr;
}

// cprimary = "-"* ("(" cexpr ")" | "!" cprimary | "defined" defined-operand | number | ident)
static int64_t cprimary() {
    int64_t s = 1;
    while (equal(ct, "-")) {
        s = -s;
        ct = ct->next;
    }
    int64_t v;
    if (equal(ct, "(")) {
        cnest_enter();
        ct = ct->next;
        v = cexpr();
        ct = skip(ct, ")");
        cnest--;
    } else if (equal(ct, "!")) {
        cnest_enter();
        ct = ct->next;
        v = cprimary() == 0;
        cnest--;
    } else if (ct->kind == TOK_IDENTIFIER && equal(ct, "defined")) {
        ct = ct->next;
        v = cdefined();
    } else if (ct->kind == TOK_NUMBER) {
        v = ct->value;
        ct = ct->next;
    } else if (ct->kind == TOK_IDENTIFIER) {
        // A name stands for the number its macro's body starts with.
        Macro *m = find_macro(ct);
        v = m && m->body->kind == TOK_NUMBER ? m->body->value : 0;
        ct = ct->next;
    } else {
        error_tok(ct, "invalid #if expression");
    }
    return wrap_mul(s, v);
}

// cmul = cprimary ("*" cprimary | "/" cprimary)*
static int64_t cmul() {
    int64_t v = cprimary();
    for (;;) {
        if (equal(ct, "*")) {
            ct = ct->next;
            v = wrap_mul(v, cprimary());
        } else if (equal(ct, "/")) {
            ct = ct->next;
            int64_t r = cprimary();
            // Division by zero gives 0; the most negative value divided by -1
            // wraps to itself, as two's-complement negation does.
            if (r == 0) v = 0;
            else if (r == -1) v = int64_t(0 - uint64_t(v));
            else v /= r;
        } else {
            return v;
        }
    }
}

// cadd = cmul ("+" cmul | "-" cmul)*
static int64_t cadd() {
    int64_t v = cmul();
    for (;;) {
        if (equal(ct, "+")) {
            ct = ct->next;
            v = int64_t(uint64_t(v) + uint64_t(cmul()));
        } else if (equal(ct, "-")) {
            ct = ct->next;
            v = int64_t(uint64_t(v) - uint64_t(cmul()));
        } else {
            return v;
        }
    }
}

// crel = cadd (("<" | ">" | "<=" | ">=" | "==" | "!=") cadd)*
static int64_t crel() {
    static const char *const ops[] = {"<", ">", "<=", ">=", "==", "!="};
    int64_t v = cadd();
    for (;;) {
        int op = -1;
        for (int i = 0; i < 6 && op < 0; i++)
            if (equal(ct, ops[i])) op = i;
        if (op < 0) return v;
        ct = ct->next;
        int64_t r = cadd();
        bool results[] = {v < r, v > r, v <= r, v >= r, v == r, v != r};
        v = results[op];
    }
}

// cand = crel ("&&" crel)*
static int64_t cand() {
    int64_t v = crel();
    while (equal(ct, "&&")) {
        ct = ct->next;
        int64_t r = crel();
        v = v != 0 && r != 0;
    }
    return v;
}

// cexpr = cand ("||" cand)*
static int64_t cexpr() {
    int64_t v = cand();
    while (equal(ct, "||")) {
        ct = ct->next;
        int64_t r = cand();
        v = v != 0 || r != 0;
    }
    return v;
}

// Evaluates the rest of the directive line after `name`; sets *rest to the
// next line.
static bool eval_condition(Token **rest, Token *name) {
    ct = copy_line(rest, name->next);
    cnest = 0;
    int64_t v = cexpr();
    if (ct->kind != TOK_END) error_tok(ct, "extra tokens in #if");
    return v != 0;
}

//
// Directives
//
// Each takes the directive name and returns the first token of the input
// that follows the directive.

// The operand of #define, #undef, #ifdef and #ifndef; a line that ends after
// the directive name fails here rather than taking the next line's first token.
static Token *macro_operand(Token *name) {
    Token *arg = name->next;
    if (arg->first_on_line) error_tok(name, "macro name missing");
    return arg;
}

// "#" "if" expression
static Token *dir_if(Token *name) {
    if (!is_active()) {
        push_cond(name, false, false, false);
        return skip_line(name);
    }
    Token *rest;
    bool v = eval_condition(&rest, name);
    push_cond(name, v, v, true);
    return rest;
}

// "#" ("ifdef" | "ifndef") name
static Token *dir_ifdef_test(Token *name, bool want_defined) {
    if (!is_active()) {
        push_cond(name, false, false, false);
        return skip_line(name);
    }
    bool v = (find_macro(macro_operand(name)) != nullptr) == want_defined;
    push_cond(name, v, v, true);
    return skip_line(name);
}

static Token *dir_ifdef(Token *name) { return dir_ifdef_test(name, true); }
static Token *dir_ifndef(Token *name) { return dir_ifdef_test(name, false); }

// "#" "elif" expression
static Token *dir_elif(Token *name) {
    if (!conds) error_tok(name, "#elif without #if");
    if (conds->taken || !conds->outer_active) {
        conds->active = false;
        return skip_line(name);
    }
    Token *rest;
    bool v = eval_condition(&rest, name);
    conds->active = conds->taken = v;
    return rest;
}

// "#" "else"
static Token *dir_else(Token *name) {
    if (!conds) error_tok(name, "#else without #if");
    conds->active = conds->outer_active && !conds->taken;
    conds->taken = true;
    return skip_line(name);
}

// "#" "endif"
static Token *dir_endif(Token *name) {
    if (!conds) error_tok(name, "#endif without #if");
    conds = conds->next;
    return skip_line(name);
}

// "#" "define" ident replacement-tokens
static Token *dir_define(Token *name) {
    Token *id = macro_operand(name);
    if (id->kind != TOK_IDENTIFIER) error_tok(id, "macro name must be an identifier");
    Token *after = id->next;
    if (!after->first_on_line && equal(after, "(") && after->text == id->text + id->length)
        error_tok(id, "function-like macros are not supported in OMU C (use a function)");
    Macro *m = new_rec<Macro>();
    m->name = token_ident(id);
    m->builtin = from_builtin_text(name);
    m->shadowed = m->name->macro;
    Token *rest;
    m->body = copy_line(&rest, after);
    m->next = macros;
    macros = m;
    m->name->macro = m;
    return rest;
}

// "#" "undef" ident
static Token *dir_undef(Token *name) {
    Token *id = macro_operand(name);
    Macro *m = find_macro(id);
    if (!m) return skip_line(name);
    if (m->builtin && !from_builtin_text(name)) {
        // The user's #undef of a built-in macro hides it from the user's
        // code only: a record of its own says so.
        Macro *undef = new_rec<Macro>();
        undef->name = m->name;
        undef->undefined = true;
        undef->shadowed = m;
        undef->next = macros;
        macros = undef;
        m->name->macro = undef;
    } else {
        m->undefined = true;
    }
    return skip_line(name);
}

// The directory part of a source name: up to its last '/' or '\'.
static int dir_length(const char *path) {
    int n = 0;
    for (int i = 0; path[i]; i++)
        if (path[i] == '/' || path[i] == '\\') n = i + 1;
    return n;
}

// The tokens of the file an #include "name" reaches on disk.
static Token *include_from_disk(Token *file_tok, const char *hname) {
    if (strstr(hname, "..") || hname[0] == '/' || hname[0] == '\\' || strchr(hname, ':'))
        error_tok(file_tok, "#include path must be a plain file name next to the source");
    const char *including = token_source(file_tok)->name;
    int dir = dir_length(including);
    size_t n = strlen(hname);
    // Built whole rather than through format(), which would cut a long path.
    // A bare "-" is a file here, not standard input.
    bool dash = dir == 0 && strcmp(hname, "-") == 0;
    auto *path = static_cast<char *>(arena_alloc(size_t(dir) + n + 3));
    if (dash) memcpy(path, "./", 2);
    memcpy(path + (dash ? 2 : 0), including, size_t(dir));
    memcpy(path + (dash ? 2 : 0) + dir, hname, n);
    Token *tok = tokenize_file(path, true);
    if (!tok) error_tok(file_tok, "cannot open include file '%s'", path);
    return tok;
}

// "#" "include" ("\"" name "\"" | "<" tokens ">")
static Token *dir_include(Token *name) {
    Token *arg = name->next;
    // A line that ends after "include" has no file name; it is reported on
    // that line rather than at the next line's first token.
    if (arg->first_on_line) error_tok(name, "expected a file name after #include");
    if (arg->kind != TOK_STRING && !equal(arg, "<"))
        error_tok(arg, "expected a file name after #include");
    char *hname;
    Token *last = arg;
    if (arg->kind == TOK_STRING) {
        hname = xstrndup(arg->literal->bytes, arg->literal->size - 1);
    } else {
        for (last = arg->next; last->first_on_line || !equal(last, ">"); last = last->next)
            if (last->first_on_line) error_tok(arg, "expected '>'");
        hname = xstrndup(arg->next->text, int(last->text - arg->next->text));
    }
    Token *rest = skip_line(last->next);
    if (++include_depth > 32) error_tok(arg, "#include nested too deeply");
    Token *inc;
    if (const char *text = builtin_header(hname)) {
        inc = tokenize_string(hname, text);
    } else if (arg->kind != TOK_STRING || opt_sandbox) {
        error_tok(arg,
                  "unknown header <%s> (built-in headers: omu.h stdio.h stdlib.h string.h ctype.h "
                  "stdarg.h)",
                  hname);
    } else {
        inc = include_from_disk(arg, hname);
    }
    if (inc->kind == TOK_END) return rest;
    Token *t = inc;
    while (t->next->kind != TOK_END) t = t->next;
    t->next = rest;
    return inc;
}

// "#" "error" anything
static Token *dir_error(Token *name) { error_tok(name, "#error"); }

// "#" ("pragma" | "line") anything
static Token *dir_ignore(Token *name) { return skip_line(name); }

static const struct {
    const char *name;
    Token *(*run)(Token *name);
    bool conditional;  // acts in inactive regions too
} directives[] = {
    {"if", dir_if, true},          {"ifdef", dir_ifdef, true},     {"ifndef", dir_ifndef, true},
    {"elif", dir_elif, true},      {"else", dir_else, true},       {"endif", dir_endif, true},
    {"define", dir_define, false}, {"undef", dir_undef, false},    {"include", dir_include, false},
    {"error", dir_error, false},   {"pragma", dir_ignore, false},  {"line", dir_ignore, false},
};

// Carries out the directive whose '#' is `hash`.
static Token *directive(Token *hash) {
    Token *name = hash->next;
    if (name->first_on_line) return name;  // a '#' alone on its line
    bool active = is_active();
    for (auto &d : directives)
        if (equal(name, d.name)) return active || d.conditional ? d.run(name) : skip_line(name);
    if (active) error_tok(name, "unknown preprocessor directive");
    return skip_line(name);
}

// Every TOK_END is first on its line: the test for a directive's '#' finds
// the end of the input too, and the other tokens pass one flag test.
static bool is_directive_or_end(Token *tok) {
    return tok->first_on_line && (tok->kind == TOK_END || equal(tok, "#"));
}

// Appends the tokens of an active region to the output that ends at *tail,
// replacing macros and marking keywords, up to the next directive or the
// end of the input, which it returns. A token passed on unchanged is
// already linked to the one after it, so the output is only relinked
// where a replacement goes in: the last output token's link is kept
// pointing at the input token looked at next.
static Token *copy_active(Token **tail, Token *tok) {
    Token *out = *tail;
    out->next = tok;
    for (; !is_directive_or_end(tok); tok = tok->next) {
        if (tok->kind != TOK_IDENTIFIER) {
            out = tok;
            continue;
        }
        // Every name from the tokenizer has its Ident, read once here for
        // both the macro and the keyword.
        Ident *id = tok->ident;
        Macro *m = live_macro(tok, id);
        if (m && !tok->no_expand) {
            out = expand_macro(out, tok, m);
        } else {
            mark_keyword(tok, id);
            out = tok;
        }
    }
    *tail = out;
    return tok;
}

// Passes the tokens of an inactive region, up to the next directive (only
// the conditional ones act there) or the end of the input.
static Token *skip_inactive(Token *tok) {
    while (!is_directive_or_end(tok)) tok = tok->next;
    return tok;
}

// Directives are rare and change the active state only, so that state is
// read again after each one instead of for every token.
Token *preprocess(Token *tok, Token **last) {
    Token head{};
    Token *tail = &head;
    for (;;) {
        tok = is_active() ? copy_active(&tail, tok) : skip_inactive(tok);
        if (tok->kind == TOK_END) break;
        tok = directive(tok);
    }
    tail->next = tok;
    if (last) *last = tail == &head ? nullptr : tail;
    return head.next;
}

void pp_end_user_input(bool library_follows) {
    for (CondFrame *f = conds; f; f = f->next) {
        Token *t = f->opener;
        if (f->active || !library_follows)
            warn_tok(t, "unterminated #%.*s", t->length, t->text);
        else
            warn_tok(t, "unterminated #%.*s: the rest of the input, the built-in library included, is skipped",
                     t->length, t->text);
    }
}
