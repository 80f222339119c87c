// The device store reduction on any bytes, against a reference built on another JSON library:
// nlohmann's parser builds the whole tree, and the snapshot is picked from it step by step as the
// reduction is described, with none of the code under test. The reduction under test never builds
// a tree, so this checks that nothing it passes over could have changed the answer, that it writes
// every kept value exactly as a JSON library would, and that it refuses exactly what a strict reader
// refuses.
#include "device/device_snapshot.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Nesting depth, which nlohmann's parser does not limit.
struct DepthProbe : nlohmann::json_sax<json> {
    int depth = 0, deepest = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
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

// The member `key` of v when v is an object that has it.
const json* at(const json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

const json* object_at(const json& v, const char* key) {
    const json* m = at(v, key);
    return m && m->is_object() ? m : nullptr;
}

// An object block as the snapshot keeps it: its `pp` alone when it has one, else all of it.
json kept_block(const json& block) {
    if (const json* pp = at(block, "pp")) return json{{"pp", *pp}};
    return block;
}

json picked(const json& v, const std::vector<const char*>& names) {
    json out = json::object();
    for (const char* name : names)
        if (const json* block = object_at(v, name)) out[name] = kept_block(*block);
    return out;
}

enum class ListKind { input, output, screen, aux, layer };

json reduced_list(const json& list, ListKind kind) {
    json out = {{"items", json::object()}};
    if (!list.is_object()) return out;
    if (const json* keys = at(list, "itemKeys")) out["itemKeys"] = *keys;
    const json* items = object_at(list, "items");
    if (!items) return out;
    for (const auto& [key, item] : items->items()) {
        if (!item.is_object()) continue;
        json kept;
        switch (kind) {
        case ListKind::input:
        case ListKind::aux: kept = picked(item, {"control", "status"}); break;
        case ListKind::layer: kept = picked(item, {"status"}); break;
        case ListKind::output:
            kept = picked(item, {"mapping", "control", "status"});
            if (const json* canvas = object_at(item, "canvas")) {
                json status = picked(*canvas, {"status"});
                if (!status.empty()) kept["canvas"] = status;
            }
            break;
        case ListKind::screen:
            kept = picked(item, {"control", "status"});
            if (const json* layers = at(item, "layerList")) kept["layerList"] = reduced_list(*layers, ListKind::layer);
            break;
        }
        out["items"][key] = kept;
    }
    return out;
}

std::uint64_t cards_of(const json& cards, const std::string& prefix, const char* type) {
    std::uint64_t n = 0;
    for (const auto& [key, card] : cards.items()) {
        const json* pp = object_at(card, "pp");
        if (key.rfind(prefix, 0) != 0 || !pp) continue;
        bool on = true;
        for (const char* flag : {"isAvailable", "isPlugged", "isEnabled"}) on = on && at(*pp, flag) && *at(*pp, flag) == true;
        if (on && at(*pp, "type") && *at(*pp, "type") == type) ++n;
    }
    return n;
}

std::optional<json> summary(const json& device) {
    const json* entries = object_at(device, "system");
    entries = entries ? object_at(*entries, "deviceList") : nullptr;
    entries = entries ? object_at(*entries, "items") : nullptr;
    if (!entries) return std::nullopt;
    for (const auto& [key, entry] : entries->items()) {
        const json* pp = object_at(entry, "pp");
        const json* dev = pp ? at(*pp, "dev") : nullptr;
        if (!dev || !dev->is_string() || *dev == "NLC_DBG") continue;
        const json* cards = object_at(entry, "hardware");
        cards = cards ? object_at(*cards, "cardList") : nullptr;
        cards = cards ? object_at(*cards, "items") : nullptr;
        if (!cards) return std::nullopt;
        const json* label = at(*pp, "label");
        return json{{"model", *dev},
                    {"label", label ? *label : json()},
                    {"vpuCount", cards_of(*cards, "PROC_", "PROC")},
                    {"inputCardCount", cards_of(*cards, "IN_", "IN")},
                    {"outputCardCount", cards_of(*cards, "OUT_", "OUT")}};
    }
    return std::nullopt;
}

std::string reference(const std::string& body) {
    DepthProbe probe;
    // nlohmann's parser ends the text at a NUL byte, which JSON does not allow (a NUL is no white
    // space, and no string holds one unescaped). It reads past one leading byte-order mark, as the
    // reduction does.
    bool nul = body.find('\0') != std::string::npos;
    if (nul || !json::sax_parse(body, &probe) || probe.deepest >= 128)
        return std::string(quennet::unreadable_device_data);
    const json store = json::parse(body);
    const json* device = object_at(store, "device");
    if (!device) return "UNCHANGED";
    json d = json::object();
    if (auto s = summary(*device)) d["hardwareSummary"] = *s;
    if (const json* l = at(*device, "inputList")) d["inputList"] = reduced_list(*l, ListKind::input);
    if (const json* l = at(*device, "outputList")) d["outputList"] = reduced_list(*l, ListKind::output);
    if (const json* l = at(*device, "screenList")) d["screenList"] = reduced_list(*l, ListKind::screen);
    if (const json* l = at(*device, "auxiliaryList")) d["auxiliaryList"] = reduced_list(*l, ListKind::aux);
    else if (const json* s = at(*device, "auxiliaryScreenList"))
        d["auxiliaryScreenList"] = reduced_list(*s, ListKind::aux);
    return json{{"device", d}}.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    auto result = quennet::reduce_device_store(body);
    std::string ours = !result ? result.error() : result->value_or("UNCHANGED");
    if (ours != reference(body)) std::abort();
    return 0;
}
