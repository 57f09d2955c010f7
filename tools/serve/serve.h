// serve.h - the compile-and-run service's modules and the records they share.
//
//   process.cpp  one child process with limits: wall time, CPU, address
//                space, file size, and its output read through capped pipes;
//                the private directory of a job; finding the tools
//   jobs.cpp     the bounded pool of jobs with its bounded queue, and the
//                bounded pool of threads that serves the connections
//   build.cpp    a compile: the sources into a fresh directory, vozaz
//                --sandbox, the -S listing, the disassembly, the diagnostics
//                read into records; the targets this build can compile and run
//   run.cpp      a run: zpxrun on the compiled program, and its report
//   api.cpp      the JSON of the requests and the answers
//   main.cpp     the command line and the HTTP server
//
// Every compile and every run is a process of its own (vozaz, zpxrun,
// zpxdump, found beside vozaz-serve or on PATH), started in a directory of
// its own that is removed afterwards; the server itself never reads a
// program. Nothing here knows a target by name: the list comes from zpx.h
// and what works is asked of the tools when the server starts.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

//
// process.cpp
//

// How a compile or a run ended. status: "ok", "error" or "limit" for a
// compile; "exited", "fault", "error" or "limit" for a run. limit names the
// one that ended it ("time", "cpu", "memory", "output", "steps"), message says
// it in a sentence.
struct Verdict {
    std::string status;
    std::string limit;
    std::string message;
};

// What one child may use. 0 means no limit of that kind.
struct ProcessLimits {
    double wall_seconds;
    int cpu_seconds;
    uint64_t address_space;
    uint64_t file_size;
    size_t max_output;  // bytes kept of standard output, and again of standard error
};

// How a child ended and what it wrote.
struct ProcessOutcome {
    bool started = false;
    std::string start_error;  // why it could not be started
    int wait_status = 0;
    bool timed_out = false;   // killed at the wall-time limit
    bool output_cut = false;  // killed when an output passed max_output
    std::string out, err;     // at most max_output bytes each
    double cpu_seconds = 0;
    double wall_seconds = 0;
};

// Runs argv[0] (a path) in dir with standard input from stdin_path
// ("" for /dev/null) and a small fixed environment; never throws.
ProcessOutcome run_process(const std::vector<std::string> &argv, const std::string &dir,
                           const std::string &stdin_path, const ProcessLimits &limits);

// The verdict of a process that a limit ended, if one did; who names it in
// the message ("the compiler", "the program").
std::optional<Verdict> limit_verdict(const ProcessOutcome &p, const ProcessLimits &limits, const char *who);

// "16 MiB", "1536 KiB", "100 bytes": a limit as the messages give it.
std::string size_text(uint64_t bytes);

// Whether the children may get an address-space limit: not when they carry
// the address sanitizer, whose shadow memory is terabytes of address space.
bool address_space_limits_work();

// A fresh private directory, removed with everything in it when the record
// goes. path is "" when none could be made (the reason in error).
struct JobDir {
    std::string path;
    std::string error;
    JobDir();
    ~JobDir();
    JobDir(const JobDir &) = delete;
    JobDir &operator=(const JobDir &) = delete;
};

// Writes a file of the directory, never through a link; false with the
// reason in *why.
bool write_job_file(const JobDir &dir, const std::string &name, const std::string &bytes, std::string *why);

// The programs the service runs: each the one beside vozaz-serve, else the
// first on PATH (find_program); "" when there is none.
struct Tools {
    std::string vozaz, zpxrun, zpxdump;
};

//
// jobs.cpp
//

// At most `jobs` compiles or runs at once, and at most `queue` requests
// waiting for one of them; a request beyond that is refused (503) at once
// rather than left to pile up.
class JobGate {
public:
    JobGate(int jobs, int queue) : jobs_(jobs), queue_(queue) {}
    // Waits for a free job; false when the queue is full too.
    bool enter();
    void leave();
    struct Load {
        int running, waiting, jobs, queue;
    };
    Load load();

private:
    std::mutex mu_;
    std::condition_variable freed_;
    int jobs_, queue_;
    int running_ = 0, waiting_ = 0;
};

// A job held for the life of the record.
class JobSlot {
public:
    explicit JobSlot(JobGate &gate) : gate_(gate), held_(gate.enter()) {}
    ~JobSlot() {
        if (held_) gate_.leave();
    }
    bool held() const { return held_; }
    JobSlot(const JobSlot &) = delete;
    JobSlot &operator=(const JobSlot &) = delete;

private:
    JobGate &gate_;
    bool held_;
};

// The threads that serve connections, with a bounded list of accepted
// connections waiting for one; when the list is full the listener waits,
// and further clients wait in the kernel's backlog.
class ConnectionPool {
public:
    ConnectionPool(int threads, int max_pending);
    ~ConnectionPool();
    void enqueue(std::function<void()> task);
    void shutdown();

private:
    void work();
    std::mutex mu_;
    std::condition_variable work_ready_, room_;
    std::deque<std::function<void()>> pending_;
    std::vector<std::thread> threads_;
    size_t max_pending_;
    bool stopping_ = false;
};

//
// build.cpp
//

// The limits of every compile and run, from the command line.
struct ServiceLimits {
    double time_seconds = 10;                    // wall time of each process
    int cpu_seconds = 10;                        // CPU time of each process
    uint64_t compile_memory = uint64_t(512) << 20;  // vozaz --max-memory
    uint64_t run_memory = uint64_t(16) << 20;       // zpxrun --mem
    uint64_t max_steps = 1000000000;             // zpxrun --max-steps; 0: none
    size_t max_output = size_t(1) << 20;         // bytes of each output kept
};

struct SourceText {
    std::string name;
    std::string text;
};

struct CompileRequest {
    std::vector<SourceText> files;  // in the order the compiler reads them
    std::string target = "vm";
    bool listing = false;  // the -S listing and the disassembly too
    bool want_zpx = false; // the program's bytes in the answer
};

// One diagnostic of the compiler. line and column are 0 (and file "") for
// one without a place; notes are the "note:" lines that follow it.
struct Diagnostic {
    std::string file;
    int line = 0;
    int column = 0;
    std::string severity;
    std::string message;
    std::vector<Diagnostic> notes;
};

struct CompileResult {
    Verdict verdict;
    bool unknown_target = false;  // the compiler does not know the target's name
    std::vector<Diagnostic> diagnostics;
    std::string compiler_output;  // the compiler's standard error as it wrote it
    std::optional<uint32_t> code_size, data_size, bss_size;
    std::optional<std::string> listing, disassembly;
    bool listing_cut = false, disassembly_cut = false;
    std::string zpx;  // when asked for
};

// A file name a request may use: a plain name ending in .c or .h. Returns
// "" when it is one, else why not.
std::string check_file_name(const std::string &name);
// The same for a request's whole list: names checked, none twice, not too many.
std::string check_files(const std::vector<SourceText> &files);

// Compiles the request's sources in dir (made by the caller, who runs the
// program from there afterwards); the program is dir/PROGRAM_FILE.
constexpr char PROGRAM_FILE[] = "program.zpx";
CompileResult compile_in(const JobDir &dir, const CompileRequest &req, const Tools &tools,
                         const ServiceLimits &limits);

// The compiler's standard error read into diagnostics.
std::vector<Diagnostic> parse_diagnostics(const std::string &text);

// What this build can do with each target of zpx.h, asked of the tools.
struct TargetInfo {
    std::string name;          // as -t spells it
    std::string display_name;
    bool compiles = false;
    bool runs = false;
    std::string message;       // why not, in the tool's words
};
std::vector<TargetInfo> probe_targets(const Tools &tools, const ServiceLimits &limits);

//
// run.cpp
//

struct RunResult {
    Verdict verdict;
    std::optional<int> exit_status;       // when it exited
    std::string fault;                    // the runner's fault, when it faulted
    std::string out, err;                 // the program's standard output and error
    std::optional<uint64_t> instructions; // when the runner counted them
    double seconds = 0;
};

// Runs dir/PROGRAM_FILE with stdin_text as its standard input.
RunResult run_in(const JobDir &dir, const std::string &stdin_text, const Tools &tools,
                 const ServiceLimits &limits);

// What the runner reported about a run, taken apart from the program's own
// standard error. The one place that reads the runner's words: it reads
// `zpxrun --stats` lines from the end of standard error today.
struct RunnerReport {
    std::string program_err;              // the program's own standard error
    std::optional<uint64_t> instructions; // from the statistics line
    bool finished = false;                // the program ran to an end (exit or fault)
    std::string fault;                    // the fault, without "zpxrun: fault: "
    std::string runner_error;             // any other line of the runner's, for a run that failed
};
RunnerReport parse_runner_report(const std::string &err);

//
// api.cpp
//

// What every request handler shares.
struct Service {
    Tools tools;
    ServiceLimits limits;
    JobGate gate;
    Service(int jobs, int queue) : gate(jobs, queue) {}
};

// An HTTP status and a JSON body.
struct Answer {
    int status;
    std::string body;
};

// POST /api/compile and POST /api/run with the request's body.
Answer answer_compile(Service &s, const std::string &body);
Answer answer_run(Service &s, const std::string &body);
// {"error": message}
Answer error_answer(int status, const std::string &message);

// The bodies of GET /api/targets, /healthz and /api/examples (from the
// NAME.c and NAME.in files of a directory).
std::string targets_text(const std::vector<TargetInfo> &targets);
std::string health_text(JobGate &gate);
std::string examples_text(const std::string &dir);
