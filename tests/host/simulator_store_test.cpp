// The device simulator's stores, through the real reduction: every scenario's store gives the
// hardware summary and the lists the page reads. Runs the simulator (Node) to print each store.
#include "device/device_snapshot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using nlohmann::json;

std::string run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 65536> buf{};
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe.get())) out.append(buf.data(), n);
    return out;
}

std::string print_store(const std::string& scenario) {
    return run("node \"" ONDREL_SOURCE_DIR "/tools/simulator/simulator.js\" --print-store --scenario " + scenario);
}

struct Expected {
    const char* scenario;
    const char* model;
    std::uint64_t vpus;
    const char* aux_list;
    std::size_t screens;
    std::size_t outputs;
};

TEST(SimulatorStore, EveryScenarioReducesToTheSummaryAndListsThePageReads) {
    const Expected cases[] = {
        {"default", "AQL RS1", 1, "auxiliaryList", 3, 8},
        {"auth", "AQL RS1", 1, "auxiliaryList", 3, 8},
        {"refuse-socket", "AQL RS1", 1, "auxiliaryList", 3, 8},
        {"bridge", "AQL RS2", 2, "auxiliaryList", 2, 16},
        {"regions", "AQL RS1", 1, "auxiliaryList", 2, 8},
        {"aux-rotation", "AQL RS1", 1, "auxiliaryScreenList", 1, 8},
        {"many-screens", "AQL RS2", 2, "auxiliaryList", 9, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const std::string store = print_store(c.scenario);
        ASSERT_FALSE(store.empty()) << "the simulator printed no store (is node on PATH?)";
        auto reduced = quennet::reduce_device_store(store);
        ASSERT_TRUE(reduced.has_value()) << reduced.error();
        ASSERT_TRUE(reduced->has_value()) << "the store was not taken for a device store";
        const json device = json::parse(**reduced).at("device");

        const json& summary = device.at("hardwareSummary");
        EXPECT_EQ(summary.at("model"), c.model);
        EXPECT_EQ(summary.at("vpuCount").get<std::uint64_t>(), c.vpus);
        EXPECT_GT(summary.at("inputCardCount").get<std::uint64_t>(), 0u);
        EXPECT_GT(summary.at("outputCardCount").get<std::uint64_t>(), 0u);

        EXPECT_TRUE(device.contains(c.aux_list));
        EXPECT_EQ(device.at("screenList").at("items").size(), c.screens);
        EXPECT_EQ(device.at("outputList").at("items").size(), c.outputs);
        for (const auto& [key, item] : device.at("outputList").at("items").items()) {
            SCOPED_TRACE(key);
            EXPECT_TRUE(item.at("mapping").at("pp").contains("isValid"));
            EXPECT_TRUE(item.at("canvas").at("status").at("pp").contains("usedInScreenAux"));
        }
        for (const auto& [key, screen] : device.at("screenList").at("items").items()) {
            SCOPED_TRACE(key);
            EXPECT_TRUE(screen.at("status").at("pp").contains("outputCount"));
            for (const auto& [lkey, layer] : screen.at("layerList").at("items").items()) {
                EXPECT_EQ(layer.size(), 1u) << lkey << " keeps its status block only";
                EXPECT_TRUE(layer.at("status").at("pp").contains("isMixerModeEnabled"));
            }
        }
        EXPECT_FALSE(device.contains("system"));
        EXPECT_FALSE(device.contains("logs"));
    }
}

}  // namespace
