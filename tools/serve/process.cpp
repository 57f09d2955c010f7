// process: one child process with limits, and the directory it works in.
//
// The server is threaded, so a child is made with fork and only
// async-signal-safe calls happen between fork and exec: everything the child
// needs (argv, environment, paths) is built before. The child leads a process
// group of its own, so that one kill ends it and anything it started. Its
// standard output and error come through pipes read with poll, each kept up
// to a cap: a child that writes more is killed at once, and what it wrote
// before is kept, so a flood costs the server a bounded buffer and never
// waits for the child to stop on its own. The wall-time limit is the poll's
// deadline; the CPU, address-space and file-size limits are the kernel's
// (setrlimit), set in the child before exec. The child's end is seen through
// a pidfd, so a child that closes its pipes and goes on running is still
// caught by the deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "serve.h"

//
// The job's directory
//

JobDir::JobDir() {
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vozaz-serve-XXXXXX";
    if (mkdtemp(tmpl.data()))
        path = tmpl;
    else
        error = std::string("cannot make a temporary directory: ") + strerror(errno);
}

JobDir::~JobDir() {
    if (path.empty()) return;
    std::error_code ignored;  // nothing to be done about a directory that will not go
    std::filesystem::remove_all(path, ignored);
}

bool write_job_file(const JobDir &dir, const std::string &name, const std::string &bytes, std::string *why) {
    std::string path = dir.path + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = "cannot write " + name + ": " + strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *why = "cannot write " + name + ": " + strerror(n < 0 ? errno : EIO);
            close(fd);
            return false;
        }
        done += size_t(n);
    }
    close(fd);
    return true;
}

//
// The child
//

bool address_space_limits_work() {
#if defined(__SANITIZE_ADDRESS__)
    return false;  // the tools of this build carry the sanitizer too
#else
    return true;
#endif
}

// The child's whole environment: no colour in diagnostics, the C locale, and
// the sanitizers' settings of a sanitizer build.
static std::vector<std::string> child_environment() {
    std::vector<std::string> env = {"NO_COLOR=1", "LC_ALL=C", "PATH=/usr/bin:/bin"};
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *v = getenv(name)) env.push_back(std::string(name) + "=" + v);
    return env;
}

static std::vector<char *> c_strings(std::vector<std::string> &strings) {
    std::vector<char *> out;
    for (std::string &s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

static void set_limit(int resource, uint64_t soft, uint64_t hard) {
    struct rlimit lim = {rlim_t(soft), rlim_t(hard)};
    setrlimit(resource, &lim);
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] static void exec_child(char *const argv[], char *const envp[], const char *dir, int in_fd,
                                    int out_fd, int err_fd, const ProcessLimits &limits) {
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);  // the server ignores it; a child must not
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(dir) != 0) _exit(127);
    if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(127);
    close_range(3, ~0u, 0);  // the server's sockets among them
    set_limit(RLIMIT_CORE, 0, 0);
    set_limit(RLIMIT_NOFILE, 64, 64);
    if (limits.cpu_seconds > 0) set_limit(RLIMIT_CPU, uint64_t(limits.cpu_seconds), uint64_t(limits.cpu_seconds) + 1);
    if (limits.address_space > 0 && address_space_limits_work())
        set_limit(RLIMIT_AS, limits.address_space, limits.address_space);
    if (limits.file_size > 0) set_limit(RLIMIT_FSIZE, limits.file_size, limits.file_size);
    execve(argv[0], argv, envp);
    _exit(127);
}

namespace {

// The reading end of one of the child's output pipes.
struct Capture {
    int fd;
    std::string *text;
};

// What the parent keeps of a running child.
struct Child {
    pid_t pid;
    int pidfd;
    bool exited = false;
    bool killed = false;
};

}  // namespace

static void kill_group(Child *c) {
    kill(-c->pid, SIGKILL);
    c->killed = true;
}

// Reads what is there on cap->fd; false at its end. Past max bytes the child
// is killed and the rest is not read.
static bool read_some(Capture *cap, size_t max, Child *child, ProcessOutcome *o) {
    char buf[1 << 16];
    ssize_t n = read(cap->fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    size_t room = max - std::min(max, cap->text->size());
    cap->text->append(buf, std::min(room, size_t(n)));
    if (size_t(n) > room) {
        o->output_cut = true;
        kill_group(child);
        return false;
    }
    return true;
}

static double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Reads both pipes until they end and the child has exited, or a limit ends it.
static void supervise(Child *child, Capture caps[2], const ProcessLimits &limits, ProcessOutcome *o,
                      std::chrono::steady_clock::time_point t0) {
    bool open[2] = {true, true};
    while (open[0] || open[1] || !child->exited) {
        double left = limits.wall_seconds - seconds_since(t0);
        if (left <= 0) {
            o->timed_out = true;
            kill_group(child);
            return;
        }
        struct pollfd fds[3];
        int nfds = 0;
        for (int i = 0; i < 2; i++)
            if (open[i]) fds[nfds++] = {caps[i].fd, POLLIN, 0};
        int pid_slot = child->exited ? -1 : nfds;
        if (!child->exited) fds[nfds++] = {child->pidfd, POLLIN, 0};
        int ready = poll(fds, nfds_t(nfds), int(std::ceil(left * 1000)));
        if (ready < 0 && errno != EINTR) {
            kill_group(child);
            return;
        }
        if (ready <= 0) continue;
        if (pid_slot >= 0 && fds[pid_slot].revents) {
            child->exited = true;
            // Whatever the child left running in its group goes with it, so
            // that the pipes reach their end.
            kill(-child->pid, SIGKILL);
        }
        for (int i = 0, slot = 0; i < 2; i++) {
            if (!open[i]) continue;
            if (fds[slot++].revents && !read_some(&caps[i], limits.max_output, child, o)) open[i] = false;
            if (o->output_cut) return;
        }
    }
}

static bool make_pipe(int fds[2], ProcessOutcome *o) {
    if (pipe2(fds, O_CLOEXEC) == 0) return true;
    o->start_error = std::string("cannot make a pipe: ") + strerror(errno);
    return false;
}

ProcessOutcome run_process(const std::vector<std::string> &argv_in, const std::string &dir,
                           const std::string &stdin_path, const ProcessLimits &limits) {
    ProcessOutcome o;
    std::vector<std::string> args = argv_in, env = child_environment();
    std::vector<char *> argv = c_strings(args), envp = c_strings(env);
    std::string in_path = stdin_path.empty() ? "/dev/null" : stdin_path;
    int in_fd = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) {
        o.start_error = "cannot open " + in_path + ": " + strerror(errno);
        return o;
    }
    int out_pipe[2], err_pipe[2];
    if (!make_pipe(out_pipe, &o)) {
        close(in_fd);
        return o;
    }
    if (!make_pipe(err_pipe, &o)) {
        close(in_fd), close(out_pipe[0]), close(out_pipe[1]);
        return o;
    }
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) exec_child(argv.data(), envp.data(), dir.c_str(), in_fd, out_pipe[1], err_pipe[1], limits);
    int fork_errno = errno;
    close(in_fd), close(out_pipe[1]), close(err_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]), close(err_pipe[0]);
        o.start_error = "cannot start " + args[0] + ": " + strerror(fork_errno);
        return o;
    }
    setpgid(pid, pid);  // as the child does, so that a kill before it has run reaches it
    o.started = true;
    Child child{pid, pidfd_open(pid, 0)};
    if (child.pidfd < 0) child.exited = true;  // no pidfd: the pipes' end must do
    Capture caps[2] = {{out_pipe[0], &o.out}, {err_pipe[0], &o.err}};
    supervise(&child, caps, limits, &o, t0);
    if (child.pidfd < 0 && !child.killed) kill_group(&child);  // its pipes have ended: so must it
    close(out_pipe[0]), close(err_pipe[0]);
    if (child.pidfd >= 0) close(child.pidfd);
    struct rusage usage {};
    while (wait4(pid, &o.wait_status, 0, &usage) < 0 && errno == EINTR) {
    }
    o.wall_seconds = seconds_since(t0);
    o.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return o;
}

//
// Limits that ended a process
//

// "2 s", "1.5 s"
static std::string seconds_text(double s) {
    char buf[32];
    snprintf(buf, sizeof buf, "%g s", s);
    return buf;
}

std::string size_text(uint64_t bytes) {
    char buf[32];
    if (bytes >= (uint64_t(1) << 30) && bytes % (uint64_t(1) << 30) == 0)
        snprintf(buf, sizeof buf, "%llu GiB", (unsigned long long)(bytes >> 30));
    else if (bytes >= (uint64_t(1) << 20) && bytes % (uint64_t(1) << 20) == 0)
        snprintf(buf, sizeof buf, "%llu MiB", (unsigned long long)(bytes >> 20));
    else if (bytes >= 1024 && bytes % 1024 == 0)
        snprintf(buf, sizeof buf, "%llu KiB", (unsigned long long)(bytes >> 10));
    else
        snprintf(buf, sizeof buf, "%llu bytes", (unsigned long long)bytes);
    return buf;
}

std::optional<Verdict> limit_verdict(const ProcessOutcome &p, const ProcessLimits &limits, const char *who) {
    std::string w = who;
    if (p.timed_out) return Verdict{"limit", "time", w + " ran past the time limit of " + seconds_text(limits.wall_seconds)};
    if (p.output_cut)
        return Verdict{"limit", "output", w + " wrote more than the output limit of " + size_text(limits.max_output) +
                                               "; the output was cut there"};
    if (!WIFSIGNALED(p.wait_status)) return std::nullopt;
    int sig = WTERMSIG(p.wait_status);
    // Past the soft CPU limit comes SIGXCPU, past the hard one SIGKILL.
    if (limits.cpu_seconds > 0 && (sig == SIGXCPU || (sig == SIGKILL && p.cpu_seconds >= limits.cpu_seconds)))
        return Verdict{"limit", "cpu", w + " used more than the CPU time limit of " + std::to_string(limits.cpu_seconds) + " s"};
    if (sig == SIGXFSZ)
        return Verdict{"limit", "output", w + " wrote a file larger than the limit of " + size_text(limits.file_size)};
    return std::nullopt;
}
