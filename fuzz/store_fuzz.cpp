// The device store reduction on any bytes, against a reference: nlohmann's parser builds the whole
// tree and the reduction is done on it step by step. The reduction under test builds only the
// members it reads, so this checks that nothing it drops could have changed the answer, and that
// it refuses exactly what a strict reader refuses.
#include "main/device_snapshot.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using nlohmann::json;

// Nesting depth and non-finite numbers, which nlohmann's parser lets through.
struct Probe : nlohmann::json_sax<json> {
    int depth = 0, deepest = 0;
    bool non_finite = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t v, const string_t&) override {
        non_finite = non_finite || !std::isfinite(v);
        return true;
    }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return --depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
    bool enter() {
        deepest = std::max(deepest, ++depth);
        return depth < 1000;
    }
};

const json* get(const json& v, const char* key) {
    if (!v.is_object() || !v.contains(key)) return nullptr;
    return &v[key];
}

json list_ref(const json& list, std::initializer_list<std::string_view> blocks,
              const std::function<void(const json&, json&)>& extra) {
    json out = {{"items", json::object()}};
    if (!list.is_object()) return out;
    const json* items = get(list, "items");
    if (items && items->is_object())
        for (const auto& [key, item] : items->items()) {
            if (!item.is_object()) continue;
            json kept = quennet::pick_members(item, blocks);
            extra(item, kept);
            out["items"][key] = kept;
        }
    if (const json* keys = get(list, "itemKeys")) out["itemKeys"] = *keys;
    return out;
}

std::string reference(const json& store) {
    const json* device = get(store, "device");
    if (!device || !device->is_object()) return "UNCHANGED";
    json d = json::object();
    const json* entries = get(*device, "system");
    entries = entries ? get(*entries, "deviceList") : nullptr;
    entries = entries ? get(*entries, "items") : nullptr;
    if (entries && entries->is_object()) {
        for (const auto& [key, entry] : entries->items()) {
            const json* pp = get(entry, "pp");
            if (!pp || !pp->is_object()) continue;
            const json* dev = get(*pp, "dev");
            if (!dev || !dev->is_string() || *dev == "NLC_DBG") continue;
            const json* cards = get(entry, "hardware");
            cards = cards && cards->is_object() ? get(*cards, "cardList") : nullptr;
            cards = cards && cards->is_object() ? get(*cards, "items") : nullptr;
            if (cards && cards->is_object()) {
                const json* label = get(*pp, "label");
                d["hardwareSummary"] = {{"model", *dev},
                                        {"label", label ? *label : json(nullptr)},
                                        {"vpuCount", quennet::count_cards(*cards, "PROC_", "PROC")},
                                        {"inputCardCount", quennet::count_cards(*cards, "IN_", "IN")},
                                        {"outputCardCount", quennet::count_cards(*cards, "OUT_", "OUT")}};
            }
            break;
        }
    }
    auto none = [](const json&, json&) {};
    if (const json* l = get(*device, "inputList")) d["inputList"] = list_ref(*l, {"control", "status"}, none);
    if (const json* l = get(*device, "outputList"))
        d["outputList"] = list_ref(*l, {"mapping", "control", "status"}, [](const json& item, json& kept) {
            const json* canvas = get(item, "canvas");
            if (canvas && canvas->is_object()) {
                json s = quennet::pick_members(*canvas, {"status"});
                if (!s.empty()) kept["canvas"] = s;
            }
        });
    if (const json* l = get(*device, "screenList"))
        d["screenList"] = list_ref(*l, {"control", "status"}, [&](const json& item, json& kept) {
            if (const json* layers = get(item, "layerList")) kept["layerList"] = list_ref(*layers, {"status"}, none);
        });
    const char* aux = get(*device, "auxiliaryList") ? "auxiliaryList" : "auxiliaryScreenList";
    if (const json* l = get(*device, aux)) d[aux] = list_ref(*l, {"control", "status"}, none);
    return json{{"device", d}}.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    auto result = quennet::reduce_device_store(body);
    std::string ours = !result ? result.error() : result->value_or("UNCHANGED");

    Probe probe;
    bool accepted = json::sax_parse(body, &probe);
    if (accepted && probe.non_finite) return 0;  // refused only when kept; the reference cannot tell
    // nlohmann's parser skips a leading byte-order mark and stops at a NUL byte; JSON allows neither.
    bool bom = body.starts_with("\xEF\xBB\xBF");
    bool nul = body.find('\0') != std::string::npos;
    std::string expected;
    if (!accepted || bom || nul || probe.deepest >= 128) {
        expected = std::string(quennet::unreadable_device_data);
    } else {
        expected = reference(json::parse(body));
    }
    if (ours != expected) std::abort();
    return 0;
}
