// os: the OMU-OS system calls, emulated on the host for every target.
//
// Console descriptors 0, 1 and 2 are the runner's own standard streams;
// output to 1 is buffered here and written out before anything that could
// make the order visible (a read of the console, output on 2, a sleep, the
// end of the run). The file calls work only below the directory given with
// --dir: every path is walked one component at a time from that directory's
// descriptor with O_NOFOLLOW, so neither "..", an absolute path nor a
// symbolic link can lead outside it. The network is down, and there are no
// other programs to spawn, wait for or kill.
//
// Error results are negative, numbered like the codes in omu.h (ENOENT -2,
// EPIPE -32, ENETDOWN -100, ...); the codes omu.h does not name follow the
// same numbering.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "zpxrun.h"

enum {
    E_NOENT = -2, E_INTR = -4, E_BADF = -9, E_NOMEM = -12, E_ACCES = -13, E_FAULT = -14, E_ISDIR = -21,
    E_INVAL = -22, E_MFILE = -24, E_FBIG = -27, E_NAMETOOLONG = -36, E_NOSYS = -38, E_NETDOWN = -100,
    E_DQUOT = -122,
};

// Open modes of the program (O_READ, O_WRITE, O_APPEND in omu.h).
enum { MODE_READ = 0, MODE_WRITE = 1, MODE_APPEND = 2 };

// The pid a program sees, and what uname reports.
constexpr int32_t OS_PID = 1;
static const char uname_text[] = "OMU-OS zpxrun 1.0";

constexpr int MAX_FILES = 64;  // descriptors 3 .. 3 + MAX_FILES - 1
constexpr int MAX_PATH = 4096;

static int root_fd = -1;            // the --dir directory, or -1
static int files[MAX_FILES];        // host descriptor + 1 of each open file; 0 when free
static std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

static RunLimits limits;
static std::chrono::steady_clock::time_point deadline;
static volatile sig_atomic_t sigterm_seen;
static std::string stop_fault;  // why the run must end; empty while it may go on
static uint64_t output_bytes, disk_bytes, files_created;  // counted against the limits

// Counts n more units against a limit (0: none); false, with the run ending,
// when they would pass it. The call that would pass it does nothing.
static bool within(uint64_t *used, uint64_t n, uint64_t limit, const char *what, const char *units) {
    if (limit && *used + n > limit) {
        if (stop_fault.empty())
            stop_fault = std::string(what) + " limit of " + std::to_string(limit) + " " + units + " reached";
        return false;
    }
    *used += n;
    return true;
}

static char out_buf[1 << 16];
static size_t out_len;
static bool out_is_tty;
static int out_errno;  // why standard output failed; 0 while it works

bool os_init(const char *dir) {
    out_is_tty = isatty(1);
    if (!dir)
        return true;
    root_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return root_fd >= 0;
}

// Only a flag: the executors see it at their next step slice, a wait in
// poll() is cut short by the signal, and the output is written out after.
static void on_sigterm(int) { sigterm_seen = 1; }

void os_limit(const RunLimits &l) {
    limits = l;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(l.timeout_s);
    struct sigaction sa {};
    sa.sa_handler = on_sigterm;  // no SA_RESTART: a poll() in progress returns
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
}

// Milliseconds to the deadline for poll(): -1 without one.
static int ms_to_deadline() {
    if (!limits.timeout_s)
        return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, INT32_MAX));
}

bool os_stopping() {
    if (!stop_fault.empty())
        return true;
    if (sigterm_seen)
        stop_fault = "terminated by SIGTERM";
    else if (limits.timeout_s && std::chrono::steady_clock::now() >= deadline)
        stop_fault = "time limit of " + std::to_string(limits.timeout_s) + " s reached";
    return !stop_fault.empty();
}

uint64_t StepSlices::refill() {
    if (!left || os_stopping())
        return 0;
    return next() - 1;
}

std::string os_stop_fault() { return stop_fault; }

bool os_terminated() { return sigterm_seen; }

// Writes all of n bytes to a host descriptor; false when the host refuses.
static bool write_all(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t done = write(fd, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done == 0)
            errno = EIO;
        if (done <= 0)
            return false;
        p += done;
        n -= done;
    }
    return true;
}

// Once a write to standard output has failed, every later flush reports it,
// so that lost output can never end in a status of success.
int os_flush() {
    if (out_errno == 0 && !write_all(1, reinterpret_cast<uint8_t *>(out_buf), out_len))
        out_errno = errno;
    out_len = 0;
    return out_errno;
}

static int32_t console_write(int fd, const uint8_t *p, int32_t n) {
    if (!within(&output_bytes, n, limits.max_output, "output", "bytes"))
        return E_FBIG;
    // Output on 2, or too large to buffer, goes out at once behind what is buffered.
    bool direct = fd == 2 || static_cast<size_t>(n) > sizeof out_buf;
    if ((direct || out_len + n > sizeof out_buf) && os_flush() && fd == 1)
        return -out_errno;
    if (direct) {
        if (write_all(fd, p, n))
            return n;
        int err = errno;
        if (fd == 1)
            out_errno = err;
        return -err;
    }
    memcpy(out_buf + out_len, p, n);
    out_len += n;
    if (out_is_tty && os_flush())
        return -out_errno;
    return n;
}

// The n bytes at VM address a, or null when they are not all in memory.
static uint8_t *os_range(Machine *m, uint32_t a, int32_t n) {
    if (n < 0 || a < DATA_BASE || a > m->mem_size || static_cast<uint32_t>(n) > m->mem_size - a)
        return nullptr;
    return m->mem + a;
}

// Copies the zero-terminated string at VM address a; 0 or a negative code.
static int32_t os_string(Machine *m, uint32_t a, std::string *out) {
    if (a < DATA_BASE || a >= m->mem_size)
        return E_FAULT;
    size_t room = std::min<size_t>(m->mem_size - a, MAX_PATH + 1);
    auto *p = m->mem + a;
    auto *end = static_cast<uint8_t *>(memchr(p, 0, room));
    if (!end)
        return room > MAX_PATH ? E_NAMETOOLONG : E_FAULT;
    out->assign(reinterpret_cast<char *>(p), end - p);
    return 0;
}

// Walks a path below the root directory to the directory that holds its
// last component. Returns that directory's descriptor (to be closed by the
// caller) or a negative code; *last receives the last component.
static int os_walk(const std::string &path, std::string *last) {
    if (root_fd < 0)
        return E_NOENT;
    if (path.empty())
        return E_NOENT;
    if (path[0] == '/')
        return E_ACCES;
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(pos, slash - pos);
        if (part == "..")
            return E_ACCES;
        if (!part.empty() && part != ".")
            parts.push_back(part);
        pos = slash + 1;
    }
    if (parts.empty())
        return E_ISDIR;
    int dir = dup(root_fd);
    if (dir < 0)
        return -errno;
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        close(dir);
        if (next < 0)
            return -err;
        dir = next;
    }
    *last = parts.back();
    return dir;
}

// The --dir listing, sorted by name so that indices are stable, kept
// between calls: a loop over 50,000 entries must not read and sort them all
// on every call. The program's own changes drop it; the directory's change
// time catches others'.
static struct {
    bool valid;
    timespec changed;
    std::vector<std::string> names;
} listing;

static void forget_listing() { listing.valid = false; }

static int32_t sys_open(Machine *m, uint32_t path_addr, int32_t mode) {
    static const int host_flags[] = {
        O_RDONLY,                         // MODE_READ
        O_WRONLY | O_CREAT,               // MODE_WRITE: truncated once found safe
        O_WRONLY | O_CREAT | O_APPEND,    // MODE_APPEND
    };
    if (mode < MODE_READ || mode > MODE_APPEND)
        return E_INVAL;
    std::string path, last;
    if (int32_t r = os_string(m, path_addr, &path))
        return r;
    int slot = 0;
    while (slot < MAX_FILES && files[slot])
        slot++;
    if (slot == MAX_FILES)
        return E_MFILE;
    int dir = os_walk(path, &last);
    if (dir < 0)
        return dir;
    struct stat st;
    bool creates = mode != MODE_READ && fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    if (creates && !within(&files_created, 1, limits.max_files, "file", "files")) {
        close(dir);
        return E_DQUOT;
    }
    if (creates)
        forget_listing();
    // O_NONBLOCK: opening a FIFO must not hang the runner; only regular files are let through.
    int fd = openat(dir, last.c_str(), host_flags[mode] | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    int err = errno;
    close(dir);
    if (fd < 0)
        return -err;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return S_ISDIR(st.st_mode) ? E_ISDIR : E_ACCES;
    }
    // A second link may have been placed from outside the directory: the
    // file it names is not the directory's to read or truncate.
    if (st.st_nlink > 1 || (mode == MODE_WRITE && ftruncate(fd, 0) != 0)) {
        close(fd);
        return E_ACCES;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    files[slot] = fd + 1;
    return 3 + slot;
}

// The host descriptor of an open file descriptor of the program, or -1.
static int host_file(int32_t fd) {
    if (fd < 3 || fd >= 3 + MAX_FILES)
        return -1;
    return files[fd - 3] - 1;
}

static int32_t sys_close(int32_t fd) {
    if (fd >= 0 && fd <= 2)
        return 0;  // the console stays open
    int host = host_file(fd);
    if (host < 0)
        return E_BADF;
    close(host);
    files[fd - 3] = 0;
    return 0;
}

// The steps a transfer of n bytes (a result, perhaps an error) costs.
static void charge_bytes(Machine *m, int64_t n) {
    if (n > 0)
        m->charge += n / BYTES_PER_STEP;
}

static int32_t sys_write(Machine *m, int32_t fd, uint32_t buf, int32_t len) {
    uint8_t *p = os_range(m, buf, len);
    if (!p)
        return len < 0 ? E_INVAL : E_FAULT;
    charge_bytes(m, len);
    if (fd == 1 || fd == 2)
        return console_write(fd, p, len);
    int host = host_file(fd);
    if (host < 0)
        return E_BADF;
    if (!within(&disk_bytes, len, limits.max_disk, "disk", "bytes"))
        return E_DQUOT;
    ssize_t done = write(host, p, len);
    return done < 0 ? -errno : static_cast<int32_t>(done);
}

// Waits for input on descriptor 0 until the deadline or SIGTERM; false if
// either came first (the run is then ending).
static bool console_ready() {
    pollfd p{0, POLLIN, 0};
    while (!os_stopping()) {
        int r = poll(&p, 1, ms_to_deadline());
        if (r > 0 || (r < 0 && errno != EINTR))
            return true;  // input, its end, or an error the read will report
    }
    return false;
}

// Sleeps ms milliseconds, or less when the deadline or SIGTERM comes first.
static void sleep_within_limits(int32_t ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!os_stopping()) {
        // Rounded up: a sleep of 1 ms must not end at once.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        int wait = ms_to_deadline();
        poll(nullptr, 0, wait < 0 ? static_cast<int>(left.count()) : std::min<int>(wait, left.count()));
    }
}

static int32_t sys_read(Machine *m, int32_t fd, uint32_t buf, int32_t len) {
    uint8_t *p = os_range(m, buf, len);
    if (!p)
        return len < 0 ? E_INVAL : E_FAULT;
    int host = fd == 0 ? 0 : host_file(fd);
    if (host < 0)
        return E_BADF;
    if (fd == 0) {
        os_flush();  // a prompt shows before the program waits for its answer
        if (!console_ready())
            return E_INTR;
    }
    ssize_t done;
    do
        done = read(host, p, len);
    while (done < 0 && errno == EINTR);
    charge_bytes(m, done);
    return done < 0 ? -errno : static_cast<int32_t>(done);
}

static int32_t sys_sbrk(Machine *m, int32_t increment) {
    int64_t grown = static_cast<int64_t>(m->brk) + increment;
    if (grown < m->heap_start || grown > m->stack_limit)
        return E_NOMEM;
    uint32_t old = m->brk;
    if (grown < old)  // given back: it comes back zeroed, as fresh memory does
        memset(m->mem + grown, 0, old - grown);
    m->brk = static_cast<uint32_t>(grown);
    return static_cast<int32_t>(old);
}

// Stores text in the program's buffer, cut to len - 1 bytes and terminated;
// returns the bytes stored before the terminator.
static int32_t copy_out(Machine *m, uint32_t buf, int32_t len, const std::string &text) {
    if (len < 0)
        return E_INVAL;
    if (len == 0)
        return 0;
    uint8_t *p = os_range(m, buf, len);
    if (!p)
        return E_FAULT;
    int32_t n = std::min<int64_t>(text.size(), len - 1);
    memcpy(p, text.data(), n);
    p[n] = 0;
    return n;
}

// The listing, up to date; false if the directory cannot be read.
static bool read_listing(Machine *m) {
    struct stat st;
    if (fstat(root_fd, &st) != 0)
        return false;
    if (listing.valid && st.st_ctim.tv_sec == listing.changed.tv_sec && st.st_ctim.tv_nsec == listing.changed.tv_nsec)
        return true;
    int fd = openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    listing.names.clear();
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            listing.names.push_back(e->d_name);
    closedir(d);
    std::sort(listing.names.begin(), listing.names.end());
    listing.valid = true;
    listing.changed = st.st_ctim;
    m->charge += listing.names.size();
    return true;
}

// Entry index of the directory.
static int32_t sys_readdir(Machine *m, int32_t index, uint32_t buf, int32_t len) {
    if (root_fd < 0 || index < 0 || !read_listing(m))
        return E_NOENT;
    if (static_cast<size_t>(index) >= listing.names.size())
        return E_NOENT;
    return copy_out(m, buf, len, listing.names[index]);
}

// unlink and rename act on directory entries, never through them: a symbolic
// link is removed or moved itself.
static int32_t sys_unlink(Machine *m, uint32_t path_addr) {
    std::string path, last;
    if (int32_t r = os_string(m, path_addr, &path))
        return r;
    int dir = os_walk(path, &last);
    if (dir < 0)
        return dir;
    int r = unlinkat(dir, last.c_str(), 0);
    int err = errno;
    forget_listing();
    close(dir);
    return r < 0 ? -err : 0;
}

static int32_t sys_rename(Machine *m, uint32_t from_addr, uint32_t to_addr) {
    std::string from, to, from_last, to_last;
    if (int32_t r = os_string(m, from_addr, &from))
        return r;
    if (int32_t r = os_string(m, to_addr, &to))
        return r;
    int from_dir = os_walk(from, &from_last);
    if (from_dir < 0)
        return from_dir;
    int to_dir = os_walk(to, &to_last);
    if (to_dir < 0) {
        close(from_dir);
        return to_dir;
    }
    int r = renameat(from_dir, from_last.c_str(), to_dir, to_last.c_str());
    int err = errno;
    forget_listing();
    close(from_dir);
    close(to_dir);
    return r < 0 ? -err : 0;
}

static int32_t os_call(Machine *m, const int32_t *words, int nwords) {
    int32_t a[5] = {};
    for (int i = 1; i < nwords && i <= 5; i++)
        a[i - 1] = words[i];
    auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    switch (words[0]) {
    case SYS_EXIT:
        os_flush();
        m->exited = true;
        m->exit_code = a[0] & 255;
        return 0;
    case SYS_WRITE:
        return sys_write(m, a[0], u(a[1]), a[2]);
    case SYS_READ:
        return sys_read(m, a[0], u(a[1]), a[2]);
    case SYS_OPEN:
        return sys_open(m, u(a[0]), a[1]);
    case SYS_CLOSE:
        return sys_close(a[0]);
    case SYS_GETPID:
        return OS_PID;
    case SYS_SBRK:
        return sys_sbrk(m, a[0]);
    case SYS_SPAWN:  // no other programs exist here
    case SYS_WAIT:
    case SYS_KILL:
        return E_NOENT;
    case SYS_YIELD:
        return 0;
    case SYS_TIME:
        return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - started)
                                        .count());
    case SYS_SLEEP:
        os_flush();
        if (a[0] > 0)
            sleep_within_limits(a[0]);
        return 0;
    case SYS_UNLINK:
        return sys_unlink(m, u(a[0]));
    case SYS_READDIR:
        return sys_readdir(m, a[0], u(a[1]), a[2]);
    case SYS_UNAME:
        return copy_out(m, u(a[0]), a[1], uname_text);
    case SYS_RENAME:
        return sys_rename(m, u(a[0]), u(a[1]));
    default:
        if (words[0] >= SYS_SOCKET && words[0] <= SYS_NETINFO)
            return E_NETDOWN;
        return E_NOSYS;
    }
}

// A call that passed a limit, or was cut short by the deadline or SIGTERM,
// ends the run at once; the executor names the calling instruction.
int32_t os_syscall(Machine *m, const int32_t *words, int nwords) {
    int32_t result = os_call(m, words, nwords);
    if (os_stopping()) {
        m->exited = false;
        m->faulted = true;
        m->fault = stop_fault;
    }
    return result;
}
