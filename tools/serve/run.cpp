// run: one run of a compiled program with zpxrun, and what the runner says.
//
// zpxrun runs the program without --dir, so its file calls reach no file of
// the host, in the program's own memory (--mem) and up to an instruction
// count (--max-steps); the process around it has the wall-time, CPU,
// address-space and output limits of every child. --stats makes the runner
// end its standard error with a line of its own after the program has
// finished, so everything before that line is the program's and everything
// after it the runner's verdict: a fault line, or a failure to write the
// output. Only parse_runner_report reads the runner's words.
#include <sys/wait.h>

#include <cstring>

#include "serve.h"

// zpxrun itself, besides the program's memory: the binary, its buffers, the
// symbol map it reads for a fault, and for the native targets the emulator,
// which reserves a gigabyte of address space for translated code up front.
// (The program's own memory is what --mem gives it, whatever this allows.)
constexpr uint64_t RUNNER_RESERVE = uint64_t(1536) << 20;
// The program's standard input, beside it in the job's directory; no source
// file can have this name (it does not end in .c or .h).
constexpr char STDIN_FILE[] = "stdin.txt";

static const char STATS_PREFIX[] = "zpxrun: ";
static const char STATS_MIDDLE[] = " steps in ";
static const char FAULT_PREFIX[] = "zpxrun: fault: ";
static const std::string PROGRAM_PREFIX = std::string(PROGRAM_FILE) + ": ";

// Whether a statistics line ("zpxrun: N steps in T s (R per second)")
// starts at err[at]; its count goes to *count.
static bool stats_line_at(const std::string &err, size_t at, uint64_t *count) {
    size_t i = at + strlen(STATS_PREFIX);
    size_t digits = i;
    uint64_t n = 0;
    while (i < err.size() && i - digits < 20 && err[i] >= '0' && err[i] <= '9') n = n * 10 + uint64_t(err[i++] - '0');
    if (i == digits || err.compare(i, strlen(STATS_MIDDLE), STATS_MIDDLE) != 0) return false;
    *count = n;
    return true;
}

// The line of text from at to its newline (or the end), without the newline.
static std::string line_from(const std::string &text, size_t at) {
    size_t end = text.find('\n', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

static std::string without(const std::string &line, const std::string &prefix) {
    return line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line;
}

// The last statistics line is the runner's: the program has finished before
// it is written, so a line the program wrote that looks like one comes
// earlier. It need not start a line: a program's standard error may end
// without a newline. npos when there is none.
static size_t last_stats_line(const std::string &err, uint64_t *count) {
    for (size_t at = err.rfind(STATS_PREFIX); at != std::string::npos; at = err.rfind(STATS_PREFIX, at - 1)) {
        if (stats_line_at(err, at, count)) return at;
        if (at == 0) break;
    }
    return std::string::npos;
}

RunnerReport parse_runner_report(const std::string &err) {
    RunnerReport rep;
    uint64_t count = 0;
    size_t at = last_stats_line(err, &count);
    if (at == std::string::npos) {
        // No statistics: the program never ran, or it was stopped from outside.
        rep.program_err = err;
        size_t last = err.rfind(STATS_PREFIX);
        // "zpxrun: program.zpx: why": the file's name is the server's, not the user's.
        if (last != std::string::npos && (last == 0 || err[last - 1] == '\n'))
            rep.runner_error = without(without(line_from(err, last), STATS_PREFIX), PROGRAM_PREFIX);
        return rep;
    }
    rep.program_err = err.substr(0, at);
    rep.instructions = count;
    rep.finished = true;
    size_t next = err.find('\n', at);
    while (next != std::string::npos && next + 1 < err.size()) {
        std::string line = line_from(err, next + 1);
        if (line.compare(0, strlen(FAULT_PREFIX), FAULT_PREFIX) == 0) {
            if (rep.fault.empty()) rep.fault = line.substr(strlen(FAULT_PREFIX));
        } else if (rep.runner_error.empty()) {
            rep.runner_error = without(line, STATS_PREFIX);
        }
        next = err.find('\n', next + 1);
    }
    // A note after a fault (a symbol map not used, say) does not make it an error.
    if (!rep.fault.empty()) rep.runner_error.clear();
    return rep;
}

static std::vector<std::string> runner_command(const Tools &tools, const ServiceLimits &limits) {
    // A quarter of the memory for the stack, as zpxrun's own defaults have it.
    std::vector<std::string> args = {tools.zpxrun, "--stats", "--mem=" + std::to_string(limits.run_memory),
                                     "--stack=" + std::to_string(limits.run_memory / 4)};
    if (limits.max_steps) args.push_back("--max-steps=" + std::to_string(limits.max_steps));
    args.push_back(PROGRAM_FILE);
    return args;
}

// "step limit of N steps reached" is the runner's fault for --max-steps.
static Verdict fault_verdict(const std::string &fault, const ServiceLimits &limits) {
    if (fault.compare(0, strlen("step limit of "), "step limit of ") == 0)
        return {"limit", "steps", "the program ran past the limit of " + std::to_string(limits.max_steps) + " steps"};
    return {"fault", "", "the program faulted: " + fault};
}

// A runner that ended without a word of its own: its status, and the last
// line it left (a library's complaint, say).
static std::string runner_failure(const ProcessOutcome &p) {
    std::string text = "the runner ended with status " + std::to_string(WEXITSTATUS(p.wait_status));
    size_t end = p.err.find_last_not_of('\n');
    if (end == std::string::npos) return text;
    size_t start = p.err.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return text + ": " + p.err.substr(start, end + 1 - start);
}

RunResult run_in(const JobDir &dir, const std::string &stdin_text, const Tools &tools,
                 const ServiceLimits &limits) {
    RunResult r;
    std::string why;
    if (!write_job_file(dir, STDIN_FILE, stdin_text, &why)) {
        r.verdict = {"error", "", why};
        return r;
    }
    ProcessLimits pl = {limits.time_seconds, limits.cpu_seconds, limits.run_memory + RUNNER_RESERVE, 0,
                        limits.max_output};
    ProcessOutcome p = run_process(runner_command(tools, limits), dir.path, dir.path + "/" + STDIN_FILE, pl);
    if (!p.started) {
        r.verdict = {"error", "", p.start_error};
        return r;
    }
    r.seconds = p.wall_seconds;
    r.out = std::move(p.out);
    RunnerReport rep = parse_runner_report(p.err);
    r.instructions = rep.instructions;
    if (auto v = limit_verdict(p, pl, "the program")) {
        r.verdict = *v;
        r.err = rep.program_err;
    } else if (WIFSIGNALED(p.wait_status)) {
        r.verdict = {"error", "", "the runner was killed by signal " + std::to_string(WTERMSIG(p.wait_status))};
        r.err = rep.program_err;
    } else if (!rep.finished) {
        r.verdict = {"error", "", rep.runner_error.empty() ? runner_failure(p) : rep.runner_error};
    } else if (!rep.fault.empty()) {
        r.fault = rep.fault;
        r.verdict = fault_verdict(rep.fault, limits);
        r.err = rep.program_err;
    } else if (!rep.runner_error.empty()) {
        r.verdict = {"error", "", rep.runner_error};
        r.err = rep.program_err;
    } else {
        r.verdict = {"exited", "", ""};
        r.exit_status = WEXITSTATUS(p.wait_status);
        r.err = rep.program_err;
    }
    return r;
}
