#include "main/device_snapshot.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

// The reduction as one text: the snapshot, "UNCHANGED", or the failure message.
std::string reduce(std::string_view body) {
    auto result = quennet::reduce_device_store(body);
    if (!result) return result.error();
    return result->value_or("UNCHANGED");
}

std::string nested(int depth, const std::string& open, const std::string& close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

TEST(DeviceSnapshot, RefusesWhatIsNotOneJsonValue) {
    const std::string unreadable = "LivePremier returned unreadable device data.";
    const std::string cases[] = {
        "",
        "   ",
        "{",
        "{\"device\":{}} x",
        "{} {}",
        "[1,]",
        "{\"device\":{},}",
        "{'device':{}}",
        "\xEF\xBB\xBF{}",                     // byte-order mark
        "{\"a\":\"\xE9\"}",                   // Latin-1, not UTF-8
        "{\"a\":\"\xED\xA0\x80\"}",           // an encoded surrogate
        "{\"a\":\"\\ud800\"}",                // a lone surrogate escape
        "{\"a\":\"tab\there\"}",              // an unescaped control character
        "{\"a\":\"\\x\"}",
        "{\"a\":01}",
        "{\"a\":1.}",
        "{\"a\":-}",
        "{\"a\":.5}",
        "{\"a\":tru}",
        "{\"a\":NaN}",
        "{\"device\":{\"inputList\":{\"items\":{\"I\":{\"control\":{\"pp\":1e400}}}}}}",
        "{\"device\":{},\"other\":[-1E+999]}",  // beyond a double, even where nothing is kept
        nested(128, "[", "]"),
        "{\"device\":{\"other\":" + nested(126, "[", "]") + "}}",  // 128 deep inside a dropped member
    };
    for (const auto& body : cases) EXPECT_EQ(reduce(body), unreadable) << json(body).dump(-1, ' ', false,
                                                                                          json::error_handler_t::replace);
}

TEST(DeviceSnapshot, PassesJsonThatIsNoDeviceStoreUnchanged) {
    const char* cases[] = {
        R"({"error":"Unauthorized","status":401})",
        "[1,2]",
        "\"text\"",
        "null",
        R"({"device":[]})",
        R"({"device":null})",
        R"({"device":{},"device":5})",  // the last of duplicate keys counts
    };
    for (const char* body : cases) EXPECT_EQ(reduce(body), "UNCHANGED") << body;
    EXPECT_EQ(reduce(nested(127, "[", "]")), "UNCHANGED");  // 127 deep is still read
}

TEST(DeviceSnapshot, ReducesTheDeviceStore) {
    struct Case {
        const char* name;
        std::string store;
        const char* snapshot;
    } cases[] = {
        {"nothing usable", R"({"device":{"other":{"x":1}},"meta":2})", R"({"device":{}})"},
        {"duplicate device, last wins", R"({"device":5,"device":{"inputList":{}}})",
         R"({"device":{"inputList":{"items":{}}}})"},
        {"list not an object", R"({"device":{"inputList":[{"items":{}}],"outputList":null}})",
         R"({"device":{"inputList":{"items":{}},"outputList":{"items":{}}}})"},
        {"itemKeys copied whatever its type", R"({"device":{"inputList":{"itemKeys":null,"items":{}}}})",
         R"({"device":{"inputList":{"itemKeys":null,"items":{}}}})"},
        {"items that are not objects are left out",
         R"({"device":{"inputList":{"itemKeys":["A","B","C","D"],"items":{"A":"x","B":3,"C":null,"D":{}}}}})",
         R"({"device":{"inputList":{"itemKeys":["A","B","C","D"],"items":{"D":{}}}}})"},
        {"blocks cut to pp, kept whole without one, dropped when not objects",
         R"({"device":{"inputList":{"items":{"IN_1":{"control":{"zz":1,"pp":{"b":2,"a":1},"aa":[1]},)"
         R"("status":"on","mapping":{"pp":1},"extra":{"pp":2}},"IN_2":{"control":{"x":{"y":true}},"status":{"pp":null}}}}}})",
         R"({"device":{"inputList":{"items":{"IN_1":{"control":{"pp":{"a":1,"b":2}}},)"
         R"("IN_2":{"control":{"x":{"y":true}},"status":{"pp":null}}}}}})"},
        {"keys in byte order", R"({"device":{"inputList":{"items":{"IN_2":{},"IN_10":{},"IN_1":{},"in_0":{}}}}})",
         R"({"device":{"inputList":{"items":{"IN_1":{},"IN_10":{},"IN_2":{},"in_0":{}}}}})"},
        {"output items keep mapping and canvas status",
         R"({"device":{"outputList":{"items":{"OUT_1":{"mapping":{"pp":{"x":0}},"canvas":{"status":{"pp":{"w":1920},"q":1},"control":{}}},)"
         R"("OUT_2":{"canvas":{"control":{"pp":1}}},"OUT_3":{"canvas":{"status":7}},"OUT_4":{"canvas":[]}}}}})",
         R"({"device":{"outputList":{"items":{"OUT_1":{"canvas":{"status":{"pp":{"w":1920}}},"mapping":{"pp":{"x":0}}},)"
         R"("OUT_2":{},"OUT_3":{},"OUT_4":{}}}}})"},
        {"screen items keep their layer statuses",
         R"({"device":{"screenList":{"itemKeys":["S1"],"items":{"S1":{"control":{"pp":{"enable":true}},)"
         R"("layerList":{"itemKeys":["L2","L1"],"items":{"L1":{"status":{"pp":{"on":1}},"control":{"pp":0}},"L2":5}}},)"
         R"("S2":{"layerList":"none"}}}}})",
         R"({"device":{"screenList":{"itemKeys":["S1"],"items":{"S1":{"control":{"pp":{"enable":true}},)"
         R"("layerList":{"itemKeys":["L2","L1"],"items":{"L1":{"status":{"pp":{"on":1}}}}}},"S2":{"layerList":{"items":{}}}}}}})"},
        {"auxiliaryList wins over auxiliaryScreenList",
         R"({"device":{"auxiliaryScreenList":{"items":{"A":{"status":{}}}},"auxiliaryList":{"items":{"B":{"status":{}}}}}})",
         R"({"device":{"auxiliaryList":{"items":{"B":{"status":{}}}}}})"},
        {"even a null auxiliaryList wins", R"({"device":{"auxiliaryList":null,"auxiliaryScreenList":{"items":{"A":{}}}}})",
         R"({"device":{"auxiliaryList":{"items":{}}}})"},
        {"auxiliaryScreenList alone", R"({"device":{"auxiliaryScreenList":{"items":{"A":{"control":{"pp":{"on":true}}}}}}})",
         R"({"device":{"auxiliaryScreenList":{"items":{"A":{"control":{"pp":{"on":true}}}}}}})"},
        {"duplicate keys inside kept blocks, last wins",
         R"({"device":{"inputList":{"items":{"I":{"control":{"pp":1,"pp":{"a":1,"a":2}},"status":{"pp":0},"status":7}}}}})",
         R"({"device":{"inputList":{"items":{"I":{"control":{"pp":{"a":2}}}}}}})"},
        {"values keep their types",
         R"({"device":{"inputList":{"items":{"I":{"status":{"pp":{"u":18446744073709551615,"n":-9223372036854775808,)"
         R"("big":18446744073709551616,"f":1.5,"e":1E2,"z":-0,"t":"\u00e9\/\u0001\"","b":false}}}}}}})",
         R"({"device":{"inputList":{"items":{"I":{"status":{"pp":{"b":false,"big":1.8446744073709552e+19,"e":100.0,)"
         R"("f":1.5,"n":-9223372036854775808,"t":"é/\u0001\"","u":18446744073709551615,"z":0}}}}}}})"},
        {"tiny numbers round to zero, long integers become doubles",
         R"({"device":{"inputList":{"items":{"I":{"status":{"pp":[1e-400,-1e-99999,)" + std::string(305, '1') +
             R"(]}}}}},"x":[1e-999,0.001e-99999]})",
         R"({"device":{"inputList":{"items":{"I":{"status":{"pp":[0.0,-0.0,1.1111111111111112e+304]}}}}}})"},
        {"white space around and inside", " \r\n\t{ \"device\" : { \"inputList\" : { \"items\" : { } } } }\n",
         R"({"device":{"inputList":{"items":{}}}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(reduce(c.store), c.snapshot) << c.name;
}

std::string store_with_entries(const std::string& entries) {
    return R"({"device":{"system":{"deviceList":{"items":)" + entries + "}}}}";
}

std::string card(const char* type, const char* available = "true") {
    return std::string(R"({"pp":{"type":")") + type + R"(","isAvailable":)" + available +
           R"(,"isPlugged":true,"isEnabled":true}})";
}

TEST(DeviceSnapshot, SummarisesTheFirstRealDeviceEntry) {
    const std::string cards = R"({"hardware":{"cardList":{"items":{"PROC_1":)" + card("PROC") +
                              R"(,"PROC_2":)" + card("PROC") + R"(,"PROC_3":)" + card("IN") + R"(,"IN_1":)" +
                              card("IN") + R"(,"IN_2":)" + card("IN", "\"true\"") + R"(,"IN_3":)" + card("IN", "1") +
                              R"(,"OUT_1":)" + card("OUT") + R"(,"XPROC_1":)" + card("PROC") +
                              R"(,"OUT_2":{"pp":{"type":"OUT","isAvailable":true,"isPlugged":false,"isEnabled":true}})" +
                              R"(,"OUT_3":"card"}}})";
    // An entry holding the cards above and the given pp.
    auto with_pp = [&](const std::string& pp) { return cards + R"(,"pp":)" + pp + "}"; };
    struct Case {
        const char* name;
        std::string entries;
        const char* snapshot;
    } cases[] = {
        {"debug entry passed over",
         R"({"A":)" + with_pp(R"({"dev":"NLC_DBG","label":"dbg"})") + R"(,"B":)" +
             with_pp(R"({"dev":"AQL RS4","label":{"z":1,"a":[true]}})") + "}",
         R"({"device":{"hardwareSummary":{"inputCardCount":1,"label":{"a":[true],"z":1},"model":"AQL RS4",)"
         R"("outputCardCount":1,"vpuCount":2}}})"},
        {"entry without dev passed over, label missing is null",
         R"({"0":)" + with_pp(R"({"label":"x"})") + R"(,"1":)" + with_pp(R"({"dev":"nlc_dbg"})") + "}",
         R"({"device":{"hardwareSummary":{"inputCardCount":1,"label":null,"model":"nlc_dbg","outputCardCount":1,)"
         R"("vpuCount":2}}})"},
        {"dev not a string, pp not an object",
         R"({"a":{"pp":{"dev":5}},"b":{"pp":"x"},"c":7,"d":)" + with_pp(R"({"dev":"M","label":false})") + "}",
         R"({"device":{"hardwareSummary":{"inputCardCount":1,"label":false,"model":"M","outputCardCount":1,)"
         R"("vpuCount":2}}})"},
        {"chosen entry without hardware gives no summary",
         R"({"A":{"pp":{"dev":"M"}},"B":)" + with_pp(R"({"dev":"N"})") + "}", R"({"device":{}})"},
        {"card list items not an object", R"({"A":{"pp":{"dev":"M"},"hardware":{"cardList":{"items":[]}}}})",
         R"({"device":{}})"},
        {"no cards", R"({"A":{"pp":{"dev":"M"},"hardware":{"cardList":{"items":{}}}}})",
         R"({"device":{"hardwareSummary":{"inputCardCount":0,"label":null,"model":"M","outputCardCount":0,)"
         R"("vpuCount":0}}})"},
        {"no qualifying entry", R"({"A":{"pp":{"dev":"NLC_DBG"}}})", R"({"device":{}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(reduce(store_with_entries(c.entries)), c.snapshot) << c.name;
}

TEST(DeviceSnapshot, CountsOnlyEnabledCardsOfTheKindAndPrefix) {
    json items = json::parse(R"({
        "PROC_1": {"pp": {"type": "PROC", "isAvailable": true, "isPlugged": true, "isEnabled": true}},
        "PROC_2": {"pp": {"type": "PROC", "isAvailable": true, "isPlugged": true, "isEnabled": 1}},
        "PROC_3": {"pp": {"type": "proc", "isAvailable": true, "isPlugged": true, "isEnabled": true}},
        "proc_4": {"pp": {"type": "PROC", "isAvailable": true, "isPlugged": true, "isEnabled": true}},
        "PROC_5": {"pp": {"type": "PROC", "isAvailable": true, "isPlugged": true}},
        "PROC_6": {"pp": [1]},
        "PROC": {"pp": {"type": "PROC", "isAvailable": true, "isPlugged": true, "isEnabled": true}}
    })");
    EXPECT_EQ(quennet::count_cards(items, "PROC_", "PROC"), 1u);
    EXPECT_EQ(quennet::count_cards(items, "PROC", "PROC"), 2u);
    EXPECT_EQ(quennet::count_cards(items, "IN_", "IN"), 0u);
    EXPECT_EQ(quennet::count_cards(json::array(), "PROC_", "PROC"), 0u);
}

TEST(DeviceSnapshot, PicksTheNamedObjectBlocksInOrder) {
    json item = json::parse(R"({"status":{"pp":[1],"x":2},"control":{"a":1},"mapping":"m","other":{"pp":1}})");
    EXPECT_EQ(quennet::pick_members(item, {"mapping", "control", "status"}),
              json::parse(R"({"control":{"a":1},"status":{"pp":[1]}})"));
    EXPECT_EQ(quennet::pick_members(json("text"), {"status"}), json::object());
}

}  // namespace
