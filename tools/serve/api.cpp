// api: the JSON of the service, and the work behind each request.
//
// A request is read into the records of build.cpp and run.cpp, or refused
// with a status and one sentence ({"error": ...}): 400 for what the client
// got wrong (malformed JSON, a field of the wrong kind, a bad file name, a
// target the compiler does not know), 503 when the job gate is full, 500 for
// a failure of the server's own. A compile or run that happened is always a
// 200, whatever became of the program: its verdict is in the answer. Output
// of programs and compilers is bytes, not always UTF-8; a byte that is not
// valid UTF-8 is sent as U+FFFD.
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "serve.h"

using json = nlohmann::json;

namespace {

// A request refused before any work: the status and why.
struct Refusal {
    int status;
    std::string message;
};

}  // namespace

std::string json_text(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

Answer error_answer(int status, const std::string &message) { return {status, json_text({{"error", message}})}; }

//
// Requests
//

static json parse_body(const std::string &body) {
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded()) throw Refusal{400, "the request is not valid JSON"};
    if (!j.is_object()) throw Refusal{400, "the request must be a JSON object"};
    return j;
}

static bool flag(const json &j, const char *name) {
    if (!j.contains(name)) return false;
    if (!j[name].is_boolean()) throw Refusal{400, std::string("\"") + name + "\" must be true or false"};
    return j[name].get<bool>();
}

static std::string text_field(const json &j, const char *name, const std::string &fallback) {
    if (!j.contains(name)) return fallback;
    if (!j[name].is_string()) throw Refusal{400, std::string("\"") + name + "\" must be a string"};
    return j[name].get<std::string>();
}

// "source": one text (the file main.c), or a list of {"name", "text"}.
static std::vector<SourceText> read_sources(const json &j) {
    static const char shape[] = "\"source\" must be a string or a list of {\"name\": ..., \"text\": ...}";
    if (!j.contains("source")) throw Refusal{400, std::string("no source: ") + shape};
    const json &src = j["source"];
    if (src.is_string()) return {{"main.c", src.get<std::string>()}};
    if (!src.is_array()) throw Refusal{400, shape};
    std::vector<SourceText> files;
    for (const json &f : src) {
        if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("text") ||
            !f["text"].is_string())
            throw Refusal{400, shape};
        files.push_back({f["name"].get<std::string>(), f["text"].get<std::string>()});
    }
    std::string why = check_files(files);
    if (!why.empty()) throw Refusal{400, why};
    return files;
}

// The compiler says which targets it knows; this only keeps out what could
// not be one argument of a command line.
static std::string read_target(const json &j) {
    std::string t = text_field(j, "target", "vm");
    bool plain = !t.empty() && t.size() <= 32 &&
                 std::all_of(t.begin(), t.end(), [](char c) { return c > ' ' && c < 0x7f; });
    if (!plain) throw Refusal{400, "bad target name (a word of at most 32 letters, digits or signs)"};
    return t;
}

static CompileRequest read_compile_request(const json &j) {
    CompileRequest req;
    req.files = read_sources(j);
    req.target = read_target(j);
    req.listing = flag(j, "listing");
    req.want_zpx = flag(j, "zpx");
    return req;
}

//
// Answers
//

static std::string base64(const std::string &bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

static json place_or_null(const Diagnostic &d, int value) { return d.line > 0 ? json(value) : json(nullptr); }

static json diagnostic_json(const Diagnostic &d) {
    json j = {{"file", d.file.empty() ? json(nullptr) : json(d.file)},
              {"line", place_or_null(d, d.line)},
              {"column", place_or_null(d, d.column)},
              {"severity", d.severity},
              {"message", d.message}};
    if (d.severity != "note") {
        j["notes"] = json::array();
        for (const Diagnostic &n : d.notes) j["notes"].push_back(diagnostic_json(n));
    }
    return j;
}

// status, and limit and message when there is something to say.
static void put_verdict(json &j, const Verdict &v) {
    j["status"] = v.status;
    if (!v.limit.empty()) j["limit"] = v.limit;
    if (!v.message.empty()) j["message"] = v.message;
}

template <class T>
static json optional_json(const std::optional<T> &v) {
    return v ? json(*v) : json(nullptr);
}

static json compile_json(const CompileRequest &req, const CompileResult &r) {
    json j;
    put_verdict(j, r.verdict);
    j["target"] = req.target;
    j["diagnostics"] = json::array();
    for (const Diagnostic &d : r.diagnostics) j["diagnostics"].push_back(diagnostic_json(d));
    j["compiler_output"] = r.compiler_output;
    j["code_size"] = optional_json(r.code_size);
    j["data_size"] = optional_json(r.data_size);
    j["bss_size"] = optional_json(r.bss_size);
    if (req.listing) {
        j["listing"] = optional_json(r.listing);
        j["listing_cut"] = r.listing_cut;
        j["disassembly"] = optional_json(r.disassembly);
        j["disassembly_cut"] = r.disassembly_cut;
    }
    if (req.want_zpx && r.verdict.status == "ok") j["zpx"] = base64(r.zpx);
    return j;
}

static json run_json(const RunResult &r) {
    json j;
    put_verdict(j, r.verdict);
    j["exit_status"] = optional_json(r.exit_status);
    if (!r.fault.empty()) j["fault"] = r.fault;
    j["stdout"] = r.out;
    j["stderr"] = r.err;
    j["instructions"] = optional_json(r.instructions);
    j["time_ms"] = int64_t(r.seconds * 1000 + 0.5);
    return j;
}

//
// The requests
//

// Reads the request, takes a job, compiles and, for a run, runs.
static Answer compile_and_maybe_run(Service &s, const std::string &body, bool run) {
    try {
        json j = parse_body(body);
        CompileRequest req = read_compile_request(j);
        std::string input = run ? text_field(j, "stdin", "") : "";
        JobSlot slot(s.gate);
        if (!slot.held()) return error_answer(503, "the server is busy; try again in a moment");
        JobDir dir;
        if (dir.path.empty()) return error_answer(500, dir.error);
        CompileResult c = compile_in(dir, req, s.tools, s.limits);
        if (c.unknown_target) return error_answer(400, c.diagnostics.empty() ? c.verdict.message : c.diagnostics[0].message);
        json answer = compile_json(req, c);
        if (run && c.verdict.status == "ok") answer["run"] = run_json(run_in(dir, input, s.tools, s.limits));
        return {200, json_text(answer)};
    } catch (const Refusal &r) {
        return error_answer(r.status, r.message);
    }
}

Answer answer_compile(Service &s, const std::string &body) { return compile_and_maybe_run(s, body, false); }

Answer answer_run(Service &s, const std::string &body) { return compile_and_maybe_run(s, body, true); }

std::string targets_text(const std::vector<TargetInfo> &targets) {
    json list = json::array();
    for (const TargetInfo &t : targets) {
        json j = {{"name", t.name}, {"display_name", t.display_name}, {"compiles", t.compiles}, {"runs", t.runs}};
        if (!t.message.empty()) j["message"] = t.message;
        list.push_back(j);
    }
    return json_text({{"targets", list}});
}

std::string health_text(JobGate &gate) {
    JobGate::Load l = gate.load();
    return json_text(
        {{"status", "ok"}, {"running", l.running}, {"waiting", l.waiting}, {"jobs", l.jobs}, {"queue", l.queue}});
}

//
// The examples
//

static bool read_text_file(const std::string &path, std::string *text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

// Every NAME.c of the directory, by name, with NAME.in as its standard input when there is one.
std::string examples_text(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 2 && name.compare(name.size() - 2, 2, ".c") == 0) names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    json list = json::array();
    for (const std::string &name : names) {
        std::string text, input;
        if (!read_text_file(dir + "/" + name, &text)) continue;
        read_text_file(dir + "/" + name.substr(0, name.size() - 2) + ".in", &input);
        list.push_back({{"name", name}, {"text", text}, {"stdin", input}});
    }
    return json_text({{"examples", list}});
}
