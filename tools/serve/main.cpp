// vozaz-serve: compiles and runs OMU C for a web page and an HTTP API.
//
// Reads the command line, finds the tools and the page, asks the tools which
// targets this build compiles and runs, and serves:
//   GET  /                the page (www/), CodeMirror under /codemirror/
//   GET  /healthz         {"status": "ok", ...} and the load of the job gate
//   GET  /api/targets     every target, whether it compiles and runs here
//   GET  /api/examples    the example programs for the page's menu
//   POST /api/compile     compile: diagnostics, sizes, listings, the program
//   POST /api/run         compile and run: the above and the program's outcome
// Every request is one line of the access log on standard output, after the
// line that names the address the server listens on.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <httplib.h>
#include <thread>

#include "serve.h"
#include "toolkit.h"
#include "vozaz.h"

static const char usage_text[] =
    "usage: vozaz-serve [options]\n"
    "Serves a web page and an HTTP API that compile OMU C with vozaz --sandbox\n"
    "and run the programs with zpxrun (both found beside vozaz-serve, else on PATH).\n"
    "  --bind ADDR        the address to listen on (default 127.0.0.1: this machine only)\n"
    "  --port N           the port (default 0: a free one, printed on start)\n"
    "  --jobs N           compiles and runs at the same time (default: one per processor)\n"
    "  --queue N          requests that may wait for a job; the next gets 503 (default 4 x jobs)\n"
    "  --max-time SEC     wall time of each compile and of each run (default 10)\n"
    "  --max-cpu SEC      CPU time of each compile and of each run (default 10)\n"
    "  --max-memory SIZE  memory of each compile (vozaz --max-memory; default 512M)\n"
    "  --run-memory SIZE  memory of each program (zpxrun --mem; default 16M, 64K to 1G)\n"
    "  --max-steps N      steps of each run (zpxrun --max-steps; default\n"
    "                     1000000000; 0 for no limit)\n"
    "  --max-output SIZE  bytes kept of each output: the program's, the compiler's,\n"
    "                     a listing (default 1M); a program that writes more is stopped\n"
    "  --max-request SIZE the largest request body (default 4608K: a source of the\n"
    "                     compiler's largest, 4 MB, and room for the rest)\n"
    "  --www DIR          the page's files (default: www beside vozaz-serve, else\n"
    "                     ../share/vozaz/www from it)\n"
    "  --codemirror DIR   CodeMirror 5 (default /usr/share/javascript/codemirror)\n"
    "  -h, --help         print this text\n"
    "SIZE is a number of bytes with K, M or G; SEC may have a fraction. A value may\n"
    "also follow an '=': --port=8080.\n";

constexpr int STATUS_USAGE = 2;
constexpr uint64_t MIN_RUN_MEMORY = 64 << 10, MAX_RUN_MEMORY = 1 << 30;  // what zpxrun --mem takes
// Threads beyond the jobs and their queue: the page's files, /healthz, and
// connections kept open between requests.
constexpr int SPARE_THREADS = 8;

[[noreturn]] static void usage(int status) {
    fputs(usage_text, status ? stderr : stdout);
    exit(status);
}

[[noreturn]] static void fail(int status, const std::string &text) {
    fprintf(stderr, "vozaz-serve: %s\n", text.c_str());
    exit(status);
}

[[noreturn]] static void bad_value(const std::string &option, const char *value, const char *wanted) {
    fail(STATUS_USAGE, "bad value for " + option + ": '" + value + "' (" + wanted + ")");
}

//
// The command line
//

struct Options {
    std::string bind = "127.0.0.1";
    int port = 0;
    int jobs = 0;   // 0: one per processor
    int queue = -1; // -1: 4 x jobs
    uint64_t max_request = MAX_SOURCE_SIZE + (512 << 10);
    ServiceLimits limits;
    std::string www, codemirror = "/usr/share/javascript/codemirror";
};

static double parse_seconds(const std::string &option, const char *text) {
    char *end;
    double v = strtod(text, &end);
    if (end == text || *end || !std::isfinite(v) || v <= 0 || v > 86400)
        bad_value(option, text, "seconds, more than 0 and at most 86400");
    return v;
}

static int parse_int(const std::string &option, const char *text, uint64_t min, uint64_t max) {
    uint64_t v;
    if (!parse_count(text, max, &v) || v < min)
        bad_value(option, text, ("a number from " + std::to_string(min) + " to " + std::to_string(max)).c_str());
    return int(v);
}

static uint64_t steps_value(const std::string &option, const char *text) {
    uint64_t v;
    if (!parse_count(text, UINT64_MAX, &v)) bad_value(option, text, "a count of steps, 0 for no limit");
    return v;
}

static uint64_t size_value(const std::string &option, const char *text, uint64_t min, uint64_t max) {
    uint64_t v;
    if (!parse_size(text, &v) || v < min || v > max)
        bad_value(option, text, ("a size from " + size_text(min) + " to " + size_text(max)).c_str());
    return v;
}

static void set_option(Options *o, const std::string &name, const char *value) {
    ServiceLimits &l = o->limits;
    if (name == "--bind") o->bind = value;
    else if (name == "--port") o->port = parse_int(name, value, 0, 65535);
    else if (name == "--jobs") o->jobs = parse_int(name, value, 1, 256);
    else if (name == "--queue") o->queue = parse_int(name, value, 0, 4096);
    else if (name == "--max-time") l.time_seconds = parse_seconds(name, value);
    else if (name == "--max-cpu") l.cpu_seconds = int(std::ceil(parse_seconds(name, value)));
    else if (name == "--max-memory") l.compile_memory = size_value(name, value, 16 << 20, uint64_t(64) << 30);
    else if (name == "--run-memory") l.run_memory = size_value(name, value, MIN_RUN_MEMORY, MAX_RUN_MEMORY);
    else if (name == "--max-steps") l.max_steps = steps_value(name, value);
    else if (name == "--max-output") l.max_output = size_value(name, value, 1024, uint64_t(1) << 30);
    else if (name == "--max-request") o->max_request = size_value(name, value, 1024, uint64_t(1) << 30);
    else if (name == "--www") o->www = value;
    else if (name == "--codemirror") o->codemirror = value;
}

static bool takes_value(const std::string &name) {
    for (const char *n : {"--bind", "--port", "--jobs", "--queue", "--max-time", "--max-cpu", "--max-memory",
                          "--run-memory", "--max-steps", "--max-output", "--max-request", "--www", "--codemirror"})
        if (name == n) return true;
    return false;
}

static Options read_arguments(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        const char *eq = strncmp(arg, "--", 2) == 0 ? strchr(arg, '=') : nullptr;
        std::string name = eq ? std::string(arg, size_t(eq - arg)) : arg;
        if (name == "-h" || name == "--help") {
            if (eq) fail(STATUS_USAGE, name + " takes no value");
            usage(0);
        } else if (takes_value(name)) {
            if (!eq && i + 1 >= argc) fail(STATUS_USAGE, name + " needs a value");
            set_option(&o, name, eq ? eq + 1 : argv[++i]);
        } else {
            fail(STATUS_USAGE, "unknown option '" + std::string(arg) + "'");
        }
    }
    if (o.jobs == 0) o.jobs = std::max(1, int(std::thread::hardware_concurrency()));
    if (o.queue < 0) o.queue = 4 * o.jobs;
    return o;
}

//
// Setting up
//

static bool is_directory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The page beside the binary (a build tree), else where make install puts it.
static std::string find_www() {
    std::string dir = own_directory();
    for (const std::string &candidate : {dir + "www", dir + "../share/vozaz/www"})
        if (is_directory(candidate)) return candidate;
    return "";
}

static Tools find_tools() {
    Tools t{find_program("vozaz"), find_program("zpxrun"), find_program("zpxdump")};
    for (auto [name, path] : {std::pair{"vozaz", &t.vozaz}, {"zpxrun", &t.zpxrun}, {"zpxdump", &t.zpxdump}})
        if (path->empty()) fail(1, std::string("cannot find ") + name + " beside vozaz-serve or on PATH");
    return t;
}

static void print_targets(const std::vector<TargetInfo> &targets) {
    for (const TargetInfo &t : targets)
        printf("vozaz-serve: target %s (%s): %s%s%s\n", t.name.c_str(), t.display_name.c_str(),
               t.runs ? "compiles and runs" : t.compiles ? "compiles" : "not available",
               t.message.empty() ? "" : ": ", t.message.c_str());
}

// The connection pool, as the HTTP library asks for one.
class HttpPool : public httplib::TaskQueue {
public:
    HttpPool(int threads, int max_pending) : pool_(threads, max_pending) {}
    void enqueue(std::function<void()> fn) override { pool_.enqueue(std::move(fn)); }
    void shutdown() override { pool_.shutdown(); }

private:
    ConnectionPool pool_;
};

//
// The access log
//

// When the request on this thread began; the library serves one request at
// a time on a thread.
static thread_local std::chrono::steady_clock::time_point request_start;

static void log_request(const httplib::Request &req, const httplib::Response &res) {
    auto start = request_start;
    request_start = {};
    std::string took = "-";
    if (start != std::chrono::steady_clock::time_point{}) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        took = std::to_string(ms.count()) + "ms";
    }
    // One call, so that the lines of concurrent requests never mix.
    printf("%s %s %s %d %zu %s\n", req.remote_addr.c_str(), req.method.c_str(), req.path.c_str(), res.status,
           res.body.size(), took.c_str());
}

static const char *reason_of(int status) {
    switch (status) {
    case 400: return "bad request";
    case 404: return "not found";
    case 413: return "request body too large";
    case 414: return "request line too long";
    default: return "the request failed";
    }
}

//
// The server
//

// The library compresses an answer in the thread that serves it, with brotli
// at its slowest setting when the client takes brotli: a second of CPU for
// CodeMirror's 400 KB. gzip does nearly as well in a hundredth of that, so a
// client is taken to accept gzip at most. (The request is the library's own
// record of this connection, which handlers only see as const.)
static void offer_gzip_only(httplib::Request &req) {
    std::string accepted = req.get_header_value("Accept-Encoding");
    req.headers.erase("Accept-Encoding");
    if (accepted.find("gzip") != std::string::npos) req.headers.emplace("Accept-Encoding", "gzip");
}

static void reply(httplib::Response &res, const Answer &a) {
    res.status = a.status;
    if (a.status == 503) res.set_header("Retry-After", "1");
    res.set_content(a.body, "application/json");
}

static void add_routes(httplib::Server &svr, Service &s, const std::string &targets, const std::string &examples) {
    svr.Get("/healthz", [&s](const httplib::Request &, httplib::Response &res) {
        res.set_content(health_text(s.gate), "application/json");
    });
    svr.Get("/api/targets", [targets](const httplib::Request &, httplib::Response &res) {
        res.set_content(targets, "application/json");
    });
    svr.Get("/api/examples", [examples](const httplib::Request &, httplib::Response &res) {
        res.set_content(examples, "application/json");
    });
    svr.Post("/api/compile", [&s](const httplib::Request &req, httplib::Response &res) {
        reply(res, answer_compile(s, req.body));
    });
    svr.Post("/api/run", [&s](const httplib::Request &req, httplib::Response &res) {
        reply(res, answer_run(s, req.body));
    });
}

static void configure(httplib::Server &svr, const Options &o, uint64_t max_request) {
    int threads = o.jobs + o.queue + SPARE_THREADS;
    svr.new_task_queue = [threads] { return new HttpPool(threads, threads); };
    svr.set_payload_max_length(size_t(max_request));
    svr.set_read_timeout(10);
    svr.set_write_timeout(10);
    svr.set_keep_alive_timeout(5);
    svr.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                             {"Content-Security-Policy", "default-src 'self'; style-src 'self' 'unsafe-inline'"}});
    svr.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &) {
        request_start = std::chrono::steady_clock::now();
        offer_gzip_only(const_cast<httplib::Request &>(req));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    svr.set_error_handler(httplib::Server::HandlerWithResponse([max_request](const httplib::Request &,
                                                                              httplib::Response &res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string why = reason_of(res.status);
        if (res.status == 413) why += " (at most " + size_text(max_request) + ")";
        res.set_content(error_answer(res.status, why).body, "application/json");
        return httplib::Server::HandlerResponse::Handled;
    }));
    svr.set_logger(log_request);
}

// Stops the server on SIGINT or SIGTERM, which every other thread blocks.
static void stop_on_signal(httplib::Server *svr, sigset_t set) {
    int sig;
    sigwait(&set, &sig);
    svr->stop();
}

static std::string url_of(const std::string &bind, int port) {
    std::string host = bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
    return "http://" + host + ":" + std::to_string(port) + "/";
}

int main(int argc, char **argv) {
    Options o = read_arguments(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    if (o.www.empty()) o.www = find_www();
    if (o.www.empty() || !is_directory(o.www)) fail(1, "cannot find the page's files (www); name them with --www");
    Service service(o.jobs, o.queue);
    service.tools = find_tools();
    service.limits = o.limits;
    std::vector<TargetInfo> targets = probe_targets(service.tools, service.limits);
    print_targets(targets);

    httplib::Server svr;
    configure(svr, o, o.max_request);
    svr.set_mount_point("/codemirror", o.codemirror);
    if (!svr.set_mount_point("/", o.www)) fail(1, "cannot serve " + o.www);
    add_routes(svr, service, targets_text(targets), examples_text(o.www + "/examples"));

    int port = o.port == 0 ? svr.bind_to_any_port(o.bind) : (svr.bind_to_port(o.bind, o.port) ? o.port : -1);
    if (port < 0) fail(1, "cannot listen on " + o.bind + " port " + std::to_string(o.port) + ": " + strerror(errno));
    printf("vozaz-serve: listening on %s\n", url_of(o.bind, port).c_str());
    std::thread stopper(stop_on_signal, &svr, stop_signals);
    stopper.detach();
    bool ok = svr.listen_after_bind();
    return ok ? 0 : 1;
}
