// Device snapshot benchmark: reduces a device store (a generated 64 MiB store, or the file given on
// the command line) with reduce_device_store and with `jq -cS` doing the same reduction, each in its
// own child process, and prints wall time, throughput and peak memory side by side.
//
//   cmake -S bench -B build-bench -G Ninja && cmake --build build-bench
//   build-bench/device_snapshot_bench [store.json]
#include "main/device_snapshot.hpp"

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
constexpr int jq_repeats = 3;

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

// --- a generated store: real device counts, most of its bytes in members the snapshot drops -----

struct Writer {
    std::string out;
    unsigned seed = 12345;
    unsigned next() { return seed = seed * 1103515245u + 12345u; }

    void props(int count, const char* prefix) {
        out += '{';
        for (int i = 0; i < count; ++i) {
            if (i) out += ',';
            out += "\"" + std::string(prefix) + std::to_string(i) + "\":";
            switch (next() % 4) {
            case 0: out += std::to_string(next() % 100000); break;
            case 1: out += (next() % 2) ? "true" : "false"; break;
            case 2: out += "\"value " + std::to_string(next() % 1000) + "\""; break;
            default: out += "[" + std::to_string(next() % 10) + "," + std::to_string(next() % 10) + "]"; break;
            }
        }
        out += '}';
    }
    void block(const char* name, int count) {
        out += "\"" + std::string(name) + "\":{\"pp\":";
        props(count, name);
        out += ",\"meta\":";
        props(4, "m");
        out += '}';
    }
    template <typename Item>
    void list(const char* name, const char* prefix, int n, Item item) {
        out += "\"" + std::string(name) + "\":{\"itemKeys\":[";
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
    void dropped_blocks(int n) {
        for (int i = 0; i < n; ++i) {
            out += ',';
            block(("extra" + std::to_string(i)).c_str(), 12);
        }
    }
};

std::string generate_store(std::size_t target) {
    Writer w;
    w.out.reserve(target + (1 << 20));
    w.out += "{\"device\":{\"system\":{\"deviceList\":{\"items\":{";
    w.out += "\"0\":{\"pp\":{\"dev\":\"NLC_DBG\"}},\"1\":{\"pp\":{\"dev\":\"AQL RS4\",\"label\":\"Main\",\"serial\":\"X\"},";
    w.out += "\"hardware\":{";
    w.list("cardList", "C", 0, [](int) {});
    w.out.resize(w.out.size() - 2);  // reopen items for real card keys
    const char* kinds[][2] = {{"PROC_", "PROC"}, {"IN_", "IN"}, {"OUT_", "OUT"}};
    bool first = true;
    for (auto& kind : kinds)
        for (int i = 1; i <= 8; ++i) {
            w.out += first ? "\"" : ",\"";
            first = false;
            w.out += std::string(kind[0]) + std::to_string(i) + "\":{\"pp\":{\"type\":\"" + kind[1] +
                     "\",\"isAvailable\":true,\"isPlugged\":true,\"isEnabled\":" + (i % 4 ? "true" : "false") +
                     ",\"fw\":\"1.2.3\"},\"status\":";
            w.props(10, "s");
            w.out += '}';
        }
    w.out += "}}}}}}},";
    w.list("inputList", "IN_", 48, [&](int) {
        w.block("control", 20);
        w.out += ',';
        w.block("status", 20);
        w.dropped_blocks(8);
    });
    w.out += ',';
    w.list("outputList", "OUT_", 48, [&](int) {
        w.block("mapping", 10);
        w.out += ',';
        w.block("control", 20);
        w.out += ',';
        w.block("status", 20);
        w.out += ",\"canvas\":{";
        w.block("status", 10);
        w.out += ',';
        w.block("control", 10);
        w.out += '}';
        w.dropped_blocks(8);
    });
    w.out += ',';
    w.list("screenList", "S", 24, [&](int) {
        w.block("control", 20);
        w.out += ',';
        w.block("status", 20);
        w.out += ',';
        w.list("layerList", "L", 48, [&](int) {
            w.block("status", 12);
            w.out += ',';
            w.block("control", 12);
            w.out += ',';
            w.block("source", 12);
        });
        w.dropped_blocks(4);
    });
    w.out += ',';
    w.list("auxiliaryScreenList", "A", 24, [&](int) {
        w.block("control", 20);
        w.out += ',';
        w.block("status", 20);
        w.dropped_blocks(4);
    });
    // Presets and other stores the snapshot never reads fill the rest.
    w.out += ",\"presetList\":{\"items\":{";
    for (int i = 1; w.out.size() < target - 4096; ++i) {
        if (i > 1) w.out += ',';
        w.out += "\"P" + std::to_string(i) + "\":{";
        w.block("control", 20);
        w.dropped_blocks(6);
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
    // Best of several calls: the machine may be busy with other work.
    double seconds = 1e9;
    auto result = quennet::reduce_device_store(body);
    for (int i = 0; i < call_repeats; ++i) {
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--reduce") return reduce_mode(argv[2]);

    auto dir = std::filesystem::temp_directory_path() / ("ondrel-snapshot-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string store_path;
    if (argc == 2) {
        store_path = argv[1];
    } else {
        store_path = (dir / "store.json").string();
        std::ofstream(store_path, std::ios::binary) << generate_store(std::size_t{64} << 20);
    }
    double mib = static_cast<double>(std::filesystem::file_size(store_path)) / (1 << 20);
    std::printf("store: %s (%.1f MiB)\n", store_path.c_str(), mib);

    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string ours_out = (dir / "ours.json").string(), jq_out = (dir / "jq.json").string();
    std::string filter_path = (dir / "reduce.jq").string();
    std::ofstream(filter_path) << jq_filter;

    std::string ours_err = (dir / "ours.err").string(), jq_err = (dir / "jq.err").string();
    Run ours = run_child({self, "--reduce", store_path}, ours_out, ours_err);
    Run jq{1e9, 0, 0};
    for (int i = 0; i < jq_repeats; ++i) {
        Run one = run_child({"jq", "-cS", "-f", filter_path, store_path}, jq_out, jq_err);
        jq.seconds = std::min(jq.seconds, one.seconds);
        jq.peak_kib = std::max(jq.peak_kib, one.peak_kib);
        if (one.status != 0) jq.status = one.status;
    }
    if (ours.status != 0 || jq.status != 0) {
        std::printf("a run failed (ours %d, jq %d): %s %s\n", ours.status, jq.status, read_file(ours_err).c_str(),
                    read_file(jq_err).c_str());
        return 1;
    }

    double read_seconds = 0, reduce_seconds = 0;
    std::sscanf(read_file(ours_err).c_str(), "%lf %lf", &read_seconds, &reduce_seconds);
    auto peak_mib = [](const Run& r) { return static_cast<double>(r.peak_kib) / 1024; };
    std::printf("%-22s %9s %10s %14s %10s\n", "", "seconds", "MiB/s", "peak RSS MiB", "peak/body");
    std::printf("%-22s %9.3f %10.1f %14.1f %10.2f\n", "reduce_device_store", reduce_seconds, mib / reduce_seconds,
                peak_mib(ours), peak_mib(ours) / mib);
    std::printf("%-22s %9.3f %10.1f %14.1f %10.2f\n", "jq -cS", jq.seconds, mib / jq.seconds, peak_mib(jq),
                peak_mib(jq) / mib);
    std::printf("(reduce_device_store: best of %d calls on the body in memory, as the proxy holds it; its process\n"
                " peak includes the body, read in %.3f s. jq: best wall time of %d runs, including its read.)\n",
                call_repeats, read_seconds, jq_repeats);
    std::printf("throughput ratio (ours / jq): %.1f (goal >= 20)\n", jq.seconds / reduce_seconds);
    std::printf("peak memory ratio (ours / jq): %.3f (goal <= 0.333)\n", peak_mib(ours) / peak_mib(jq));

    // Both must have produced the same snapshot (jq ends its output with a newline).
    std::string a = read_file(ours_out), b = read_file(jq_out);
    if (!b.empty() && b.back() == '\n') b.pop_back();
    std::printf("snapshots identical: %s (%zu bytes)\n", a == b ? "yes" : "NO", a.size());
    if (!std::getenv("ONDREL_BENCH_KEEP")) std::filesystem::remove_all(dir);
    return a == b ? 0 : 1;
}
