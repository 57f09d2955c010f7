// fuzz_compile: the whole compiler on one input, for every target that has
// a back end, as AFL++ runs it (fuzz_compile FILE).
//
// The compiler keeps its state in module globals for one run and ends a run
// that meets an error with exit(1) from deep inside a stage. So every target
// gets a child process of its own, forked from the one AFL++ forks for the
// input: the error ends that child only, the next target starts from a clean
// state, and a crash or sanitizer report in a child is passed up as the
// same signal, which is what AFL++ records as a crash.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "zpx.h"

// The compiler's own main (a large stack for the compile thread, as the
// vozaz binary runs it), under another name: this file has the main.
#define main vozaz_entry
#include "../src/entry.cpp"
#undef main

// Runs vozaz with args in a child; returns the child's wait status. A child
// that outlives its parent (AFL++ killed the input's process on a timeout)
// is killed with it.
static int compile_in_child(char **args, bool quiet) {
    pid_t pid = fork();
    if (pid < 0) {
        perror("fuzz_compile: fork");
        abort();
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (quiet) freopen("/dev/null", "w", stderr);
        int argc = 0;
        while (args[argc]) argc++;
        _exit(vozaz_entry(argc, args));
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

// A placeholder back end ends every compile with an error: only targets
// whose back end compiles an empty program are fuzzed. Decided once, before
// the fork server starts, so no input pays for it.
static bool back_end_present(const char *target) {
    char probe[] = "/tmp/fuzz_compile_probe_XXXXXX.c";
    int fd = mkstemps(probe, 2);
    if (fd < 0) return false;
    static const char program[] = "int main(void) { return 0; }\n";
    bool written = write(fd, program, sizeof program - 1) == sizeof program - 1;
    close(fd);
    const char *args[] = {"vozaz", "--sandbox", "--no-libc", "-t", target, "-o", "/dev/null", probe, nullptr};
    int status = written ? compile_in_child(const_cast<char **>(args), true) : -1;
    unlink(probe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_compile FILE.c\n");
        return 2;
    }
    int targets[NUM_TARGETS];
    int ntargets = 0;
    for (int t = 0; t < NUM_TARGETS; t++)
        if (back_end_present(TARGET_FACTS[t].name)) targets[ntargets++] = t;
    if (getenv("FUZZ_COMPILE_LIST")) {
        for (int i = 0; i < ntargets; i++) printf("%s\n", TARGET_FACTS[targets[i]].name);
        return 0;
    }
#ifdef __AFL_HAVE_MANUAL_CONTROL
    __AFL_INIT();
#endif
    // The sandbox as a compile server runs it: no #include from disk, and
    // the data cap. The output and the map are written, to nowhere.
    bool rejected[9] = {};  // by word size
    for (int i = 0; i < ntargets; i++) {
        const TargetFacts &t = TARGET_FACTS[targets[i]];
        if (rejected[t.word_size]) continue;
        const char *args[] = {"vozaz",       "--sandbox", "-t", t.name, "-o", "/dev/null",
                              "--map=/dev/null", argv[1], nullptr};
        int status = compile_in_child(const_cast<char **>(args), false);
        if (WIFSIGNALED(status)) {
            signal(WTERMSIG(status), SIG_DFL);
            raise(WTERMSIG(status));
            abort();
        }
        // Most mutated inputs do not compile, and the stages before the
        // back end know nothing of the target but its word size. The VM's
        // back end, the first tried, reports no errors of its own: when its
        // compile fails, the other targets of its word size would fail in
        // the same place, so they are not run.
        if (targets[i] == TARGET_VM && WEXITSTATUS(status) != 0) rejected[t.word_size] = true;
    }
    return 0;
}
