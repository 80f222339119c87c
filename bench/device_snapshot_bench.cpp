// Device snapshot benchmark: reduces a device store (the file given on the command line, or generated
// stores of two shapes at 8, 64 and 256 MiB) with reduce_device_store and with `jq -cS` doing the same
// reduction, and parses it with simdjson's DOM parser, each in its own child process; prints wall
// time, throughput and peak memory side by side, and the ratios against jq and simdjson.
//
// Two figures against jq. The warm one sets the best of several calls on a body already in memory
// beside jq's whole process: it shows the reduction itself, not what a user waits for. The
// whole-process one times both sides alike: one process that reads the file, reduces once and
// writes the result, best wall time of three each.
//
//   cmake -S bench -B build-bench -G Ninja && cmake --build build-bench
//   build-bench/device_snapshot_bench [store.json]
//   build-bench/device_snapshot_bench --generate configured|dropped MIB store.json
#include "device/device_snapshot.hpp"

#include <simdjson.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int call_repeats = 10;
constexpr int process_repeats = 3;  // whole processes, ours and jq's alike

// The reduction written for jq, as a user without the program would write it.
constexpr const char* jq_filter = R"JQ(
def keep: if type == "object" and has("pp") then {pp} else . end;
def pick($names): . as $v | reduce $names[] as $n ({};
  if ($v[$n] | type) == "object" then .[$n] = ($v[$n] | keep) else . end);
def rlist($names; extra):
  if type != "object" then {items: {}}
  else (if has("itemKeys") then {itemKeys} else {} end)
     + {items: (if (.items | type) == "object"
                then .items | with_entries(select(.value | type == "object")
                  | .value = (.value as $it | ($it | pick($names)) + ($it | extra)))
                else {} end)}
  end;
def count($items; $p; $t): [$items | to_entries[] | select(.key | startswith($p))
  | select((.value.pp | type) == "object" and .value.pp.isAvailable == true and .value.pp.isPlugged == true
           and .value.pp.isEnabled == true and .value.pp.type == $t)] | length;
if (.device | type) != "object" then . else .device as $d | {device: (
  ([($d.system.deviceList.items // {}) | to_entries[]
    | select((.value.pp | type) == "object" and (.value.pp.dev | type) == "string" and .value.pp.dev != "NLC_DBG")][0]) as $e
  | (if $e != null and ($e.value.hardware.cardList.items | type) == "object" then
       $e.value.hardware.cardList.items as $c
       | {hardwareSummary: {model: $e.value.pp.dev, label: $e.value.pp.label,
          vpuCount: count($c; "PROC_"; "PROC"), inputCardCount: count($c; "IN_"; "IN"),
          outputCardCount: count($c; "OUT_"; "OUT")}}
     else {} end)
  + (if $d | has("inputList") then {inputList: ($d.inputList | rlist(["control", "status"]; {}))} else {} end)
  + (if $d | has("outputList") then {outputList: ($d.outputList | rlist(["mapping", "control", "status"];
       if (.canvas | type) == "object" then (.canvas | pick(["status"])) as $s
         | if $s == {} then {} else {canvas: $s} end else {} end))} else {} end)
  + (if $d | has("screenList") then {screenList: ($d.screenList | rlist(["control", "status"];
       if has("layerList") then {layerList: (.layerList | rlist(["status"]; {}))} else {} end))} else {} end)
  + (if $d | has("auxiliaryList") then {auxiliaryList: ($d.auxiliaryList | rlist(["control", "status"]; {}))}
     elif $d | has("auxiliaryScreenList") then {auxiliaryScreenList: ($d.auxiliaryScreenList | rlist(["control", "status"]; {}))}
     else {} end)
)} end
)JQ";

// --- generated stores with a real device's structure ------------------------------------------
//
// Two shapes: one where nearly every byte is in members the snapshot drops (presets and other
// stores), and one shaped like a configured device, where many items each carry the kept blocks
// beside dropped blocks of similar size and about a quarter of the bytes are kept.

// Property names as a device writes them, in no particular order.
constexpr const char* names[] = {
    "isEnabled", "label", "width", "height", "frameRate", "source", "mode", "isValid", "outputCount", "opacity",
    "position", "format", "colorSpace", "timing", "isMixerModeEnabled", "usedInScreenAux", "capacity", "zOrder",
    "interlaced", "hdr", "gain", "crop", "keyer", "border", "transition", "duration", "preset", "plug", "rotation",
    "cutAndFill", "layerCount", "isLocked", "audio", "delay", "name", "id", "bitDepth", "sampling", "offset",
    "scale"};

struct Writer {
    std::string out;
    unsigned seed = 12345;
    unsigned next() { return seed = seed * 1103515245u + 12345u; }

    void value() {
        switch (next() % 8) {
        case 0: out += std::to_string(next() % 100000); break;
        case 1: out += (next() % 2) ? "true" : "false"; break;
        case 2: out += "\"value " + std::to_string(next() % 1000) + "\""; break;
        case 3: out += std::to_string(next() % 100) + "." + std::to_string(next() % 10) + "5"; break;
        case 4: out += "[" + std::to_string(next() % 10) + "," + std::to_string(next() % 10) + "]"; break;
        case 5: out += "{\"x\":" + std::to_string(next() % 4096) + ",\"y\":" + std::to_string(next() % 2160) + "}"; break;
        case 6: out += "null"; break;
        default: out += "\"IN_" + std::to_string(next() % 64) + "\""; break;
        }
    }
    // An object of count members with device property names, starting at a random name.
    void props(int count) {
        out += '{';
        std::size_t first = next() % std::size(names);
        for (int i = 0; i < count; ++i) {
            if (i) out += ',';
            out += '"';
            out += names[(first + static_cast<std::size_t>(i) * 7) % std::size(names)];
            out += "\":";
            value();
        }
        out += '}';
    }
    // A block: its properties under pp, and a little bookkeeping beside them.
    void block(std::string_view name, int count = 12) {
        out += '"';
        out += name;
        out += "\":{\"pp\":";
        props(count);
        out += ",\"meta\":{\"rev\":" + std::to_string(next() % 1000) + "}}";
    }
    void blocks(std::initializer_list<std::string_view> list) {
        bool first = true;
        for (auto name : list) {
            if (!first) out += ',';
            first = false;
            block(name);
        }
    }
    template <typename Item>
    void list(std::string_view name, std::string_view prefix, int n, Item item) {
        out += '"';
        out += name;
        out += "\":{\"itemKeys\":[";
        for (int i = 1; i <= n; ++i) out += (i > 1 ? ",\"" : "\"") + std::string(prefix) + std::to_string(i) + "\"";
        out += "],\"items\":{";
        for (int i = 1; i <= n; ++i) {
            if (i > 1) out += ',';
            out += "\"" + std::string(prefix) + std::to_string(i) + "\":{";
            item(i);
            out += '}';
        }
        out += "}}";
    }
    void system() {
        out += "\"system\":{\"deviceList\":{\"items\":{";
        out += "\"0\":{\"pp\":{\"dev\":\"NLC_DBG\"}},\"1\":{\"pp\":{\"dev\":\"AQL RS4\",\"label\":\"Main\",\"serial\":\"X\"},";
        out += "\"hardware\":{\"cardList\":{\"items\":{";
        const char* kinds[][2] = {{"PROC_", "PROC"}, {"IN_", "IN"}, {"OUT_", "OUT"}};
        bool first = true;
        for (auto& kind : kinds)
            for (int i = 1; i <= 8; ++i) {
                out += first ? "\"" : ",\"";
                first = false;
                out += std::string(kind[0]) + std::to_string(i) + "\":{\"pp\":{\"type\":\"" + kind[1] +
                       "\",\"isAvailable\":true,\"isPlugged\":true,\"isEnabled\":" + (i % 4 ? "true" : "false") +
                       ",\"fw\":\"1.2.3\"},\"status\":";
                props(10);
                out += '}';
            }
        out += "}}}}}}}";
    }
};

// Items of the four kept lists: kept blocks beside dropped ones of the same size.
void input_item(Writer& w) { w.blocks({"status", "source", "control", "info", "preset", "audio", "timing", "plug"}); }
void output_item(Writer& w) {
    w.blocks({"control", "info", "mapping", "status", "timing", "audio"});
    w.out += ",\"canvas\":{";
    w.blocks({"status", "control"});
    w.out += "},";
    w.blocks({"preset", "plug", "genlock", "edid"});
}
void screen_item(Writer& w, int layers) {
    w.blocks({"status", "preset", "control", "info"});
    w.out += ',';
    w.list("layerList", "L", layers, [&](int) { w.blocks({"control", "status", "source", "position"}); });
    w.out += ',';
    w.blocks({"transition", "audio"});
}

std::string generate_store(bool configured, std::size_t target) {
    Writer w;
    w.out.reserve(target + (1 << 20));
    w.out += "{\"device\":{";
    w.system();
    if (configured) {
        // Lists sized so that the store reaches its target, in a real device's proportions.
        const int rounds = static_cast<int>(target / 21000) + 1;
        w.out += ',';
        w.list("inputList", "IN_", rounds * 2, [&](int) { input_item(w); });
        w.out += ',';
        w.list("outputList", "OUT_", rounds * 2, [&](int) { output_item(w); });
        w.out += ',';
        w.list("screenList", "S", rounds / 2, [&](int) { screen_item(w, 12); });
        w.out += ',';
        w.list("auxiliaryScreenList", "A", rounds, [&](int) { input_item(w); });
    } else {
        w.out += ',';
        w.list("inputList", "IN_", 48, [&](int) { input_item(w); });
        w.out += ',';
        w.list("outputList", "OUT_", 48, [&](int) { output_item(w); });
        w.out += ',';
        w.list("screenList", "S", 24, [&](int) { screen_item(w, 48); });
        w.out += ',';
        w.list("auxiliaryScreenList", "A", 24, [&](int) { input_item(w); });
    }
    // Presets and other stores the snapshot never reads fill the rest.
    w.out += ",\"presetList\":{\"items\":{";
    for (int i = 1; w.out.size() < target - 4096; ++i) {
        if (i > 1) w.out += ',';
        w.out += "\"P" + std::to_string(i) + "\":{";
        w.blocks({"control", "status", "source", "info", "audio", "timing"});
        w.out += '}';
    }
    w.out += "}}}}";
    return w.out;
}

// Reads a whole file into one string of its exact size (no second copy, no zero fill first).
std::string read_file(const std::string& path) {
    std::string body;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return body;
    body.resize_and_overwrite(std::filesystem::file_size(path), [fd](char* data, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            ssize_t n = ::read(fd, data + got, size - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    });
    ::close(fd);
    return body;
}

struct Run {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

// Runs argv as a child with its output sent to out_path; wall time and the child's peak RSS.
Run run_child(const std::vector<std::string>& argv, const std::string& out_path, const std::string& err_path) {
    std::fflush(stdout);
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(out_path.c_str(), "w", stdout) || !std::freopen(err_path.c_str(), "w", stderr)) _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peak_kib = usage.ru_maxrss;
    run.status = status;
    return run;
}

// Child mode: read the store, reduce it, write the snapshot; the reduction's own time to stderr.
int reduce_mode(const std::string& path) {
    auto read_start = Clock::now();
    std::string body = read_file(path);
    double read_seconds = std::chrono::duration<double>(Clock::now() - read_start).count();
    // Best of several calls: the machine may be busy with other work. Each call's answer is released
    // before the next, so the process peak is that of one call, as in the proxy.
    double seconds = 1e9;
    std::expected<std::optional<std::string>, std::string> result;
    for (int i = 0; i < call_repeats; ++i) {
        result = {};
        auto start = Clock::now();
        result = quennet::reduce_device_store(body);
        seconds = std::min(seconds, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::fprintf(stderr, "%.6f %.6f\n", read_seconds, seconds);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    std::fwrite(result->has_value() ? (*result)->data() : body.data(), 1,
                result->has_value() ? (*result)->size() : body.size(), stdout);
    return 0;
}

// Child mode: one reduction as a whole process, timed from outside like jq's: read the store, reduce
// it once, write the result.
int reduce_once_mode(const std::string& path) {
    std::string body = read_file(path);
    auto result = quennet::reduce_device_store(body);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    const std::string& text = result->has_value() ? **result : body;
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}

// Child mode: simdjson's DOM parse of the same store, best of several; its time to stderr.
int simdjson_mode(const std::string& path) {
    simdjson::padded_string body(read_file(path));
    simdjson::dom::parser parser;
    double seconds = 1e9;
    for (int i = 0; i < call_repeats; ++i) {
        auto start = Clock::now();
        auto doc = parser.parse(body);
        seconds = std::min(seconds, std::chrono::duration<double>(Clock::now() - start).count());
        if (doc.error()) {
            std::fprintf(stderr, "simdjson: %s\n", simdjson::error_message(doc.error()));
            return 1;
        }
    }
    std::fprintf(stderr, "%.6f\n", seconds);
    return 0;
}

// Whether two JSON values are the same value: objects member by member whatever their order, numbers
// as doubles (the two writers spell some doubles differently, "0.38662381152490233" beside
// "0.3866238115249023"). `where` is left at the first difference.
bool same_value(simdjson::dom::element a, simdjson::dom::element b, std::string& where) {
    using Type = simdjson::dom::element_type;
    auto as_number = [](simdjson::dom::element e, double& d) {
        switch (e.type()) {
        case Type::INT64: d = static_cast<double>(int64_t(e)); return true;
        case Type::UINT64: d = static_cast<double>(uint64_t(e)); return true;
        case Type::DOUBLE: d = double(e); return true;
        default: return false;
        }
    };
    double x, y;
    if (as_number(a, x) && as_number(b, y)) return x == y;
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case Type::ARRAY: {
        simdjson::dom::array left = a, right = b;
        auto l = left.begin(), r = right.begin();
        for (std::size_t i = 0; l != left.end() && r != right.end(); ++l, ++r, ++i)
            if (!same_value(*l, *r, where)) {
                where = "[" + std::to_string(i) + "]" + where;
                return false;
            }
        return l == left.end() && r == right.end();
    }
    case Type::OBJECT: {
        using Members = std::vector<std::pair<std::string_view, simdjson::dom::element>>;
        auto members = [](simdjson::dom::object o) {
            Members m;
            for (auto field : o) m.emplace_back(field.key, field.value);
            std::stable_sort(m.begin(), m.end(), [](auto& p, auto& q) { return p.first < q.first; });
            return m;
        };
        Members left = members(a), right = members(b);
        if (left.size() != right.size()) return false;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (left[i].first != right[i].first) {
                where = "." + std::string(left[i].first) + " (or ." + std::string(right[i].first) + ")";
                return false;
            }
            if (!same_value(left[i].second, right[i].second, where)) {
                where = "." + std::string(left[i].first) + where;
                return false;
            }
        }
        return true;
    }
    case Type::STRING: return std::string_view(a) == std::string_view(b);
    case Type::BOOL: return bool(a) == bool(b);
    default: return true;  // null
    }
}

// Compares the two outputs as JSON values; the difference, or "", or why they could not be read.
std::string difference(const std::string& ours_path, const std::string& jq_path) {
    simdjson::dom::parser ours_parser, jq_parser;
    simdjson::dom::element ours, jq;
    if (auto error = ours_parser.load(ours_path).get(ours)) return std::string("ours unreadable: ") + simdjson::error_message(error);
    if (auto error = jq_parser.load(jq_path).get(jq)) return std::string("jq's unreadable: ") + simdjson::error_message(error);
    std::string where;
    if (same_value(ours, jq, where)) return "";
    return where.empty() ? "at the root" : "at " + where;
}

struct Figures {
    std::string name;
    double throughput_ratio = 0, process_ratio = 0, memory_ratio = 0, simdjson_fraction = 0, peak_over_body = 0;
    bool identical = false;
};

// The best wall time of `repeats` runs of argv (and the highest peak); a failed run's status stays.
Run best_of(int repeats, const std::vector<std::string>& argv, const std::string& out_path, const std::string& err_path) {
    Run best{1e9, 0, 0};
    for (int i = 0; i < repeats; ++i) {
        Run one = run_child(argv, out_path, err_path);
        best.seconds = std::min(best.seconds, one.seconds);
        best.peak_kib = std::max(best.peak_kib, one.peak_kib);
        if (one.status != 0) best.status = one.status;
    }
    return best;
}

// Measures one store: ours, jq and simdjson, each in its own child process.
Figures measure(const std::string& name, const std::string& store_path, const std::filesystem::path& dir) {
    Figures f{name};
    double mib = static_cast<double>(std::filesystem::file_size(store_path)) / (1 << 20);
    std::printf("\nstore: %s (%.1f MiB)\n", name.c_str(), mib);

    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string ours_out = (dir / "ours.json").string(), jq_out = (dir / "jq.json").string();
    std::string once_out = (dir / "once.json").string(), once_err = (dir / "once.err").string();
    std::string ours_err = (dir / "ours.err").string(), jq_err = (dir / "jq.err").string();
    std::string simd_err = (dir / "simdjson.err").string(), filter_path = (dir / "reduce.jq").string();
    std::ofstream(filter_path) << jq_filter;

    Run ours = run_child({self, "--reduce", store_path}, ours_out, ours_err);
    Run once = best_of(process_repeats, {self, "--reduce-once", store_path}, once_out, once_err);
    Run simd = run_child({self, "--simdjson", store_path}, "/dev/null", simd_err);
    Run jq = best_of(process_repeats, {"jq", "-cS", "-f", filter_path, store_path}, jq_out, jq_err);
    if (ours.status != 0 || once.status != 0 || jq.status != 0 || simd.status != 0) {
        std::printf("a run failed (ours %d, ours whole %d, jq %d, simdjson %d): %s %s %s %s\n", ours.status,
                    once.status, jq.status, simd.status, read_file(ours_err).c_str(), read_file(once_err).c_str(),
                    read_file(jq_err).c_str(), read_file(simd_err).c_str());
        return f;
    }

    double read_seconds = 0, reduce_seconds = 0, simd_seconds = 0;
    std::sscanf(read_file(ours_err).c_str(), "%lf %lf", &read_seconds, &reduce_seconds);
    std::sscanf(read_file(simd_err).c_str(), "%lf", &simd_seconds);
    auto peak_mib = [](const Run& r) { return static_cast<double>(r.peak_kib) / 1024; };
    std::printf("%-24s %9s %10s %14s %10s\n", "", "seconds", "MiB/s", "peak RSS MiB", "peak/body");
    std::printf("%-24s %9.3f %10.1f %14.1f %10.2f\n", "reduce_device_store", reduce_seconds, mib / reduce_seconds,
                peak_mib(ours), peak_mib(ours) / mib);
    std::printf("%-24s %9.3f %10.1f %14.1f %10.2f\n", "reduction process", once.seconds, mib / once.seconds,
                peak_mib(once), peak_mib(once) / mib);
    std::printf("%-24s %9.3f %10.1f %14.1f %10.2f\n", "jq -cS", jq.seconds, mib / jq.seconds, peak_mib(jq),
                peak_mib(jq) / mib);
    std::printf("%-24s %9.3f %10.1f %14.1f %10.2f\n", "simdjson DOM parse", simd_seconds, mib / simd_seconds,
                peak_mib(simd), peak_mib(simd) / mib);
    std::printf("(reduce_device_store and simdjson: best of %d calls on the body in memory, their process peak\n"
                " including the body, read in %.3f s; the reduction process and jq: best wall time of %d whole\n"
                " processes, each reading the file, reducing once and writing the result.)\n",
                call_repeats, read_seconds, process_repeats);

    std::string a = read_file(ours_out);
    std::string differs = difference(once_out, jq_out);
    f.identical = differs.empty();
    f.throughput_ratio = jq.seconds / reduce_seconds;
    f.process_ratio = jq.seconds / once.seconds;
    f.memory_ratio = peak_mib(ours) / peak_mib(jq);
    f.simdjson_fraction = simd_seconds / reduce_seconds;
    f.peak_over_body = peak_mib(ours) / mib;
    std::printf("kept: %.1f %% of the store (%zu bytes)\n", 100.0 * static_cast<double>(a.size()) / (mib * (1 << 20)),
                a.size());
    std::printf("warm throughput ratio (ours in memory / jq): %.1f (goal >= 20)\n", f.throughput_ratio);
    std::printf("whole-process throughput ratio (ours / jq): %.1f\n", f.process_ratio);
    std::printf("peak memory ratio (ours / jq): %.3f (goal <= 0.333)\n", f.memory_ratio);
    std::printf("throughput as a fraction of simdjson's DOM parse: %.2f (stretch >= 0.5)\n", f.simdjson_fraction);
    std::printf("peak memory over the body: %.2f (stretch <= 1.5)\n", peak_mib(ours) / mib);
    std::printf("snapshots identical: %s\n", f.identical ? "yes (as JSON values)" : ("NO, " + differs).c_str());
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--reduce") return reduce_mode(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--reduce-once") return reduce_once_mode(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--simdjson") return simdjson_mode(argv[2]);
    if (argc == 5 && std::string(argv[1]) == "--generate") {
        std::ofstream(argv[4], std::ios::binary)
            << generate_store(std::string(argv[2]) == "configured", std::stoul(argv[3]) << 20);
        return 0;
    }

    auto dir = std::filesystem::temp_directory_path() / ("ondrel-snapshot-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<Figures> all;
    if (argc == 2) {
        all.push_back(measure(argv[1], argv[1], dir));
    } else {
        for (bool configured : {false, true})
            for (std::size_t mib : {8, 64, 256}) {
                std::string path = (dir / "store.json").string();
                std::ofstream(path, std::ios::binary) << generate_store(configured, mib << 20);
                all.push_back(measure(std::string(configured ? "configured device" : "mostly dropped") + ", " +
                                          std::to_string(mib) + " MiB",
                                      path, dir));
                std::filesystem::remove(path);
            }
    }
    if (!std::getenv("ONDREL_BENCH_KEEP")) std::filesystem::remove_all(dir);

    std::printf("\n%-30s %10s %10s %10s %10s %10s %10s\n", "summary", "warm/jq", "whole/jq", "peak/jq", "/simdjson",
                "peak/body", "identical");
    bool ok = true;
    for (const auto& f : all) {
        std::printf("%-30s %10.1f %10.1f %10.3f %10.2f %10.2f %10s\n", f.name.c_str(), f.throughput_ratio,
                    f.process_ratio, f.memory_ratio, f.simdjson_fraction, f.peak_over_body, f.identical ? "yes" : "NO");
        ok = ok && f.identical;
    }
    return ok ? 0 : 1;
}
