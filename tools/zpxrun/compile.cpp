// compile: `zpxrun prog.c` compiles with vozaz, then runs the result.
//
// The compiler is the one installed with the runner: first the vozaz beside
// the zpxrun binary (an installed pair, or a copy of both), then the first on
// PATH. It writes the ZPX file to a pipe, so the program goes straight into
// the runner's memory and vozaz prints no summary line, and its symbol map to
// a file in a private temporary directory, removed once read, so that a fault
// names its function. The compiler's diagnostics go to the runner's standard
// error as they are.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "toolkit.h"
#include "zpxfile.h"
#include "zpxrun.h"

extern char **environ;

// Everything the child writes to fd, until it closes it.
static std::string read_all(int fd) {
    std::string bytes;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return bytes;
        bytes.append(buf, static_cast<size_t>(n));
    }
}

// Runs argv with standard input from /dev/null and standard output into
// *out; returns the wait status, or -1 with the reason in *why.
static int run_capturing(const std::vector<std::string> &args, std::string *out, std::string *why) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *why = std::string("cannot make a pipe: ") + strerror(errno);
        return -1;
    }
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid;
    int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        *why = "cannot run " + args[0] + ": " + strerror(err);
        return -1;
    }
    *out = read_all(fds[0]);
    close(fds[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            *why = std::string("cannot wait for vozaz: ") + strerror(errno);
            return -1;
        }
    return status;
}

// A private directory for the map; "" with the reason in *why.
static std::string make_temp_dir(std::string *why) {
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zpxrun-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        *why = "cannot make a temporary directory: " + std::string(strerror(errno));
        return "";
    }
    return tmpl;
}

bool compile_sources(const std::vector<const char *> &sources, const char *target, std::string *zpx,
                     SymbolMap *map, std::string *why) {
    std::string vozaz = find_program("vozaz");
    if (vozaz.empty()) {
        *why = "cannot find vozaz beside zpxrun or on PATH";
        return false;
    }
    std::string dir = make_temp_dir(why);
    if (dir.empty())
        return false;
    std::string map_path = dir + "/program.zpx.map";
    std::vector<std::string> args = {vozaz};
    if (target)
        args.insert(args.end(), {"-t", target});
    args.insert(args.end(), {"-o", "-", "--map=" + map_path});
    args.insert(args.end(), sources.begin(), sources.end());
    int status = run_capturing(args, zpx, why);
    bool ok = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (status >= 0 && WIFSIGNALED(status))
        *why = "vozaz was killed by signal " + std::to_string(WTERMSIG(status));
    // The program runs without names rather than not at all if its map is unreadable.
    std::string ignored;
    if (ok && !map_read(map_path, map, &ignored))
        *map = SymbolMap{};
    unlink(map_path.c_str());
    rmdir(dir.c_str());
    return ok;
}
