// build: one compile of a request's sources.
//
// The sources are written into the job's directory under their own names,
// which are checked first (plain names ending in .c or .h, so that none can
// be an option of the compiler, a path, or reach outside the directory), and
// given to `vozaz --sandbox` in the request's order: all of them are one
// translation unit, so a header named before the sources that use it is seen
// by them. (Under --sandbox an #include reads only the built-in headers,
// never a file of the directory.) The compiler writes the program and its
// symbol map beside the sources; zpxdump disassembles the program with the
// map's names, and a second vozaz prints the -S listing. The compiler's
// standard error is read into diagnostics here; what to make of the target's
// name is the compiler's to say.
#include <sys/wait.h>

#include <cctype>
#include <cstring>

#include "serve.h"
#include "vozaz.h"
#include "zpxfile.h"

// The compile thread's stack (a gigabyte reserved up front) and the binary:
// vozaz adds this much to --max-memory for its own address-space ceiling, so
// the limit set from outside leaves the same room and a little more.
constexpr uint64_t COMPILER_RESERVE = uint64_t(1536) << 20;
// The largest program file a compile may write; a ZPX file holds at most the
// compiler's 64 MiB of data and the code of a 4 MB source.
constexpr uint64_t MAX_PROGRAM_FILE = uint64_t(256) << 20;
// zpxdump reads a whole program and decodes it.
constexpr uint64_t DUMP_MEMORY = uint64_t(1) << 30;
// The compiler reads at most this many sources; it ignores the rest.
constexpr size_t MAX_FILES = 64;
constexpr size_t MAX_NAME = 100;

static bool ends_with(const std::string &s, const char *suffix) {
    size_t k = strlen(suffix);
    return s.size() >= k && s.compare(s.size() - k, k, suffix) == 0;
}

std::string check_file_name(const std::string &name) {
    if (name.empty()) return "a file has no name";
    if (name.size() > MAX_NAME) return "file name longer than " + std::to_string(MAX_NAME) + " characters";
    for (char c : name)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
            return "file name '" + name + "' is not a plain name (letters, digits, '_', '-' and '.' only)";
    if (name[0] == '-' || name[0] == '.') return "file name '" + name + "' may not begin with '" + name[0] + "'";
    if (!ends_with(name, ".c") && !ends_with(name, ".h")) return "file name '" + name + "' does not end in .c or .h";
    return "";
}

std::string check_files(const std::vector<SourceText> &files) {
    if (files.empty()) return "no source file";
    if (files.size() > MAX_FILES) return "more than " + std::to_string(MAX_FILES) + " source files";
    for (size_t i = 0; i < files.size(); i++) {
        std::string why = check_file_name(files[i].name);
        if (!why.empty()) return why;
        for (size_t j = 0; j < i; j++)
            if (files[j].name == files[i].name) return "file name '" + files[i].name + "' given twice";
    }
    return "";
}

//
// Diagnostics
//

static bool starts_with(const std::string &s, const char *prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// A decimal number of at most 9 digits at s[*at], moved past; -1 if none.
static int read_number(const std::string &s, size_t *at) {
    size_t i = *at;
    int n = 0;
    while (i < s.size() && i - *at < 9 && s[i] >= '0' && s[i] <= '9') n = n * 10 + (s[i++] - '0');
    if (i == *at) return -1;
    *at = i;
    return n;
}

static const char *const SEVERITIES[] = {"error", "warning", "note"};

// "SEVERITY: " at s[*at], moved past it; the severity, or null.
static const char *read_severity(const std::string &s, size_t *at) {
    for (const char *sev : SEVERITIES) {
        std::string word = std::string(sev) + ": ";
        if (s.compare(*at, word.size(), word) == 0) {
            *at += word.size();
            return sev;
        }
    }
    return nullptr;
}

// "FILE:LINE:COL: SEVERITY: MESSAGE". File names of a request hold no ':',
// and neither do the compiler's own ("libc.c"), so the first ':' ends it.
static bool parse_located(const std::string &line, Diagnostic *d) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    size_t at = colon + 1;
    int ln = read_number(line, &at);
    if (ln < 0 || at >= line.size() || line[at++] != ':') return false;
    int col = read_number(line, &at);
    if (col < 0 || line.compare(at, 2, ": ") != 0) return false;
    at += 2;
    const char *sev = read_severity(line, &at);
    if (!sev) return false;
    *d = Diagnostic{line.substr(0, colon), ln, col, sev, line.substr(at), {}};
    return true;
}

// "vozaz: SEVERITY: MESSAGE", or any other line of the driver's ("vozaz:
// cannot open 'x.c'"), which is an error without a place.
static bool parse_unlocated(const std::string &line, Diagnostic *d) {
    if (!starts_with(line, "vozaz: ")) return false;
    size_t at = strlen("vozaz: ");
    const char *sev = read_severity(line, &at);
    *d = Diagnostic{"", 0, 0, sev ? sev : "error", line.substr(at), {}};
    return true;
}

static std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A diagnostic with a place is three lines: the header, the quoted source
// line and the caret line (control bytes in them are escaped, so no line of
// source text can start a line of its own). A note belongs to the diagnostic
// before it.
std::vector<Diagnostic> parse_diagnostics(const std::string &text) {
    std::vector<Diagnostic> out;
    std::vector<std::string> lines = split_lines(text);
    for (size_t i = 0; i < lines.size(); i++) {
        Diagnostic d;
        if (parse_located(lines[i], &d))
            i += 2;
        else if (starts_with(lines[i], "vozaz: wrote ") || !parse_unlocated(lines[i], &d))
            continue;
        if (d.severity == "note" && !out.empty())
            out.back().notes.push_back(std::move(d));
        else
            out.push_back(std::move(d));
    }
    return out;
}

//
// The compile
//

static ProcessLimits compiler_limits(const ServiceLimits &l) {
    return {l.time_seconds, l.cpu_seconds, l.compile_memory + COMPILER_RESERVE, MAX_PROGRAM_FILE, l.max_output};
}

static std::vector<std::string> compiler_command(const Tools &tools, const CompileRequest &req,
                                                 const ServiceLimits &limits, bool listing) {
    std::vector<std::string> args = {tools.vozaz, "--sandbox", "-t", req.target,
                                     "--max-memory=" + std::to_string(limits.compile_memory)};
    if (listing)
        args.push_back("-S");
    else
        args.insert(args.end(), {"-o", PROGRAM_FILE, "--map"});
    for (const SourceText &f : req.files) args.push_back(f.name);
    return args;
}

// The verdict of the compile proper, from how vozaz ended.
static Verdict compile_verdict(const ProcessOutcome &p, const ProcessLimits &pl, const ServiceLimits &limits,
                               const std::vector<Diagnostic> &diags) {
    if (auto v = limit_verdict(p, pl, "the compiler")) return *v;
    if (WIFSIGNALED(p.wait_status))
        return {"error", "", "the compiler was killed by signal " + std::to_string(WTERMSIG(p.wait_status)) + " (" +
                                 strsignal(WTERMSIG(p.wait_status)) + ")"};
    switch (WEXITSTATUS(p.wait_status)) {
    case 0:
        return {"ok", "", ""};
    case 1:
        for (const Diagnostic &d : diags)
            if (d.severity == "error") return {"error", "", d.message};
        return {"error", "", "the compiler failed without a message"};
    case 2:  // "vozaz: out of memory"
        return {"limit", "memory", "the compiler ran out of memory (limit " + size_text(limits.compile_memory) + ")"};
    default:
        return {"error", "", "the compiler ended with status " + std::to_string(WEXITSTATUS(p.wait_status))};
    }
}

// The program's sizes, and its bytes when asked for.
static void read_program(const JobDir &dir, bool want_bytes, CompileResult *r) {
    std::string bytes, why;
    ZpxFile f;
    if (!zpx_read_file((dir.path + "/" + PROGRAM_FILE).c_str(), MAX_PROGRAM_FILE, &bytes, &why) ||
        !zpx_parse(std::move(bytes), &f, &why)) {
        r->verdict = {"error", "", "the compiler wrote an unreadable program: " + why};
        return;
    }
    r->code_size = f.code_len;
    r->data_size = f.data_len;
    r->bss_size = f.bss_len;
    if (want_bytes) r->zpx = std::move(f.bytes);
}

static void add_listing(const JobDir &dir, const CompileRequest &req, const Tools &tools, const ServiceLimits &limits,
                        CompileResult *r) {
    ProcessOutcome p = run_process(compiler_command(tools, req, limits, true), dir.path, "", compiler_limits(limits));
    if (p.started && (p.output_cut || (WIFEXITED(p.wait_status) && WEXITSTATUS(p.wait_status) == 0))) {
        r->listing = std::move(p.out);
        r->listing_cut = p.output_cut;
    }
}

static void add_disassembly(const JobDir &dir, const Tools &tools, const ServiceLimits &limits, CompileResult *r) {
    ProcessLimits pl = {limits.time_seconds, limits.cpu_seconds, DUMP_MEMORY, 0, limits.max_output};
    ProcessOutcome p = run_process({tools.zpxdump, "--code", PROGRAM_FILE}, dir.path, "", pl);
    if (p.started && (p.output_cut || WIFEXITED(p.wait_status))) {
        r->disassembly = std::move(p.out);
        r->disassembly_cut = p.output_cut;
    }
}

CompileResult compile_in(const JobDir &dir, const CompileRequest &req, const Tools &tools,
                         const ServiceLimits &limits) {
    CompileResult r;
    std::string why;
    for (const SourceText &f : req.files)
        if (!write_job_file(dir, f.name, f.text, &why)) {
            r.verdict = {"error", "", why};
            return r;
        }
    ProcessLimits pl = compiler_limits(limits);
    ProcessOutcome p = run_process(compiler_command(tools, req, limits, false), dir.path, "", pl);
    if (!p.started) {
        r.verdict = {"error", "", p.start_error};
        return r;
    }
    r.compiler_output = p.err;
    r.diagnostics = parse_diagnostics(p.err);
    r.verdict = compile_verdict(p, pl, limits, r.diagnostics);
    r.unknown_target = r.verdict.status == "error" && starts_with(p.err, "vozaz: unknown target '");
    if (r.verdict.status == "ok") read_program(dir, req.want_zpx, &r);
    if (req.listing && r.verdict.status != "limit" && !r.unknown_target) add_listing(dir, req, tools, limits, &r);
    if (req.listing && r.verdict.status == "ok") add_disassembly(dir, tools, limits, &r);
    return r;
}

//
// The targets
//

static const char PROBE_SOURCE[] = "int main(void) { return 0; }\n";

std::vector<TargetInfo> probe_targets(const Tools &tools, const ServiceLimits &limits) {
    std::vector<TargetInfo> out;
    for (const TargetFacts &t : TARGET_FACTS) {
        TargetInfo info;
        info.name = t.name;
        info.display_name = t.display_name;
        JobDir dir;
        CompileRequest req;
        req.files = {{"probe.c", PROBE_SOURCE}};
        req.target = t.name;
        CompileResult c = dir.path.empty() ? CompileResult{} : compile_in(dir, req, tools, limits);
        info.compiles = c.verdict.status == "ok";
        if (!info.compiles) info.message = dir.path.empty() ? dir.error : c.verdict.message;
        if (info.compiles) {
            RunResult run = run_in(dir, "", tools, limits);
            info.runs = run.verdict.status == "exited" && run.exit_status == 0;
            if (!info.runs) info.message = run.verdict.message;
        }
        out.push_back(info);
    }
    return out;
}
