/*
 * Checks quennet::reduce_device_store, which reads a body strictly as one JSON value and then does
 * one of three things: refuses it with a fixed message, passes it on as not being a device store,
 * or cuts a device store down to a snapshot. Each test turns the result into one string through
 * reduce and compares it with an exact expected text, so key order, number forms and escapes all
 * matter. The reading tests use fill to put fragments into every entry of the places table, and
 * each entry pairs a store with the snapshot it should give. This checks accepting and refusing
 * wherever a value is dropped, kept or walked as structure. The later tests build whole stores,
 * often with repeated keys, large shuffled lists and card tables, to pin which members survive,
 * which duplicate wins and how the hardware summary is counted.
 */
#include "device/device_snapshot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;

// The reduction as one text: the snapshot, "UNCHANGED", or the failure message.
std::string reduce(std::string_view body) {
    // The result is first tested as a success or a failure, and only a success is dereferenced;
    // its value is itself optional.
    auto result = quennet::reduce_device_store(body);
    // A refusal yields its message as the text, so every refusing test compares against the exact
    // wording.
    if (!result) return result.error();
    // An empty success means the body was read as JSON but is no device store; it maps to the
    // marker UNCHANGED, which is not JSON and so stands apart from any snapshot text.
    return result->value_or("UNCHANGED");
}

// Returns depth openers followed by depth closers, so nested(3, "[", "]") gives [[[]]] and a depth
// of zero gives an empty string; the depth is the nesting count the reader sees.
std::string nested(int depth, const std::string& open, const std::string& close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

// Every body here is either not JSON at all or more than exactly one value, including one followed
// by a NUL byte, and each must give the same refusal as any other unreadable text.
TEST(DeviceSnapshot, RefusesWhatIsNotOneJsonValue) {
    const std::string unreadable = "LivePremier returned unreadable device data.";
    // The strings built with an explicit length keep their NUL byte inside the body, where a plain
    // literal would end at that byte.
    const std::string cases[] = {
        "",
        "   ",
        "{",
        "{\"device\":{}} x",
        "{} {}",
        "[1,]",
        "{\"device\":{},}",
        "{'device':{}}",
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
        // a NUL byte after the value, where a C string would end
        std::string("{\"device\":{}}\0", 14),
        std::string("{} \0", 4),
        std::string("1\0", 2),
    };
    // The body is dumped as a JSON string with the replace handler, so the cases holding bytes
    // that are not UTF-8 still print in the failure message instead of making the dump throw.
    for (const auto& body : cases) EXPECT_EQ(reduce(body), unreadable) << json(body).dump(-1, ' ', false,
                                                                                          json::error_handler_t::replace);
}

// --- the strict reading, wherever a value stands --------------------------------------------------
//
// The reader walks past what is dropped, builds what is kept and follows the store's structure, and
// each of those readings must refuse and accept exactly the same texts. So every fragment below is
// read in each of these places (`@` marks it), and a kept one must come back in its written form.

struct Place {
    // Only labels failures.
    const char* name;
    // Every @ is filled, so the place beside a kept pp reads the fragment twice, once before pp
    // and once after it.
    const char* store;
    // For places that drop the fragment this text holds no @, so there the test only proves the
    // fragment was accepted.
    const char* snapshot;  // with `@` where a kept fragment is written; "UNCHANGED" when not a store
};

// The places run from the top level down into the hardware tree, and depth_at uses that depth to
// set the nesting limit for each. In the device label place the fragment becomes the summary label
// while fw and x are dropped. The one PROC card, which is available, plugged and enabled, gives
// vpuCount 1, and nothing else gives a count.
const Place places[] = {
    {"the whole body", "@", "UNCHANGED"},
    {"a member beside device", R"({"x":@,"device":{}})", R"({"device":{}})"},
    {"a member of device that is dropped", R"({"device":{"presetList":@}})", R"({"device":{}})"},
    {"a list", R"({"device":{"inputList":@}})", R"({"device":{"inputList":{"items":{}}}})"},
    {"a block that is dropped", R"({"device":{"inputList":{"items":{"I":{"other":@}}}}})",
     R"({"device":{"inputList":{"items":{"I":{}}}}})"},
    {"beside a kept pp", R"({"device":{"inputList":{"items":{"I":{"control":{"x":@,"pp":1,"y":@}}}}}})",
     R"({"device":{"inputList":{"items":{"I":{"control":{"pp":1}}}}}})"},
    {"a kept pp", R"({"device":{"inputList":{"items":{"I":{"status":{"pp":@}}}}}})",
     R"({"device":{"inputList":{"items":{"I":{"status":{"pp":@}}}}}})"},
    {"a block kept whole", R"({"device":{"outputList":{"items":{"O":{"canvas":{"status":{"v":@},"x":@}}}}}})",
     R"({"device":{"outputList":{"items":{"O":{"canvas":{"status":{"v":@}}}}}}})"},
    {"itemKeys", R"({"device":{"screenList":{"itemKeys":@,"items":{}}}})",
     R"({"device":{"screenList":{"itemKeys":@,"items":{}}}})"},
    {"a layer", R"({"device":{"screenList":{"items":{"S":{"layerList":{"items":{"L":{"control":@,"status":{"pp":@}}}}}}}}})",
     R"({"device":{"screenList":{"items":{"S":{"layerList":{"items":{"L":{"status":{"pp":@}}}}}}}}})"},
    {"a device label", R"({"device":{"system":{"deviceList":{"items":{"1":{"pp":{"dev":"M","label":@,"x":@},)"
     R"("hardware":{"cardList":{"items":{"PROC_1":{"pp":{"fw":@,"type":"PROC","isAvailable":true,)"
     R"("isPlugged":true,"isEnabled":true}}}}}}}}}}})",
     R"({"device":{"hardwareSummary":{"inputCardCount":0,"label":@,"model":"M","outputCardCount":0,"vpuCount":1}}})"},
};

// Copies text, putting the fragment in place of each @; the fragment is appended as it stands, so
// an @ inside it is never expanded again.
std::string fill(std::string_view text, const std::string& fragment) {
    std::string out;
    for (char c : text) {
        if (c == '@') out += fragment;
        else out += c;
    }
    return out;
}

// Open arrays and objects around the deepest `@` of a place.
int depth_at(std::string_view store) {
    // Tracks the depth as brackets open and close and records the greatest depth at any @. It
    // ignores quoting, which holds because no place has a bracket inside a string. For
    // {"device":{"inputList":@}} the result is 2.
    int depth = 0, deepest = 0;
    for (char c : store) {
        // A bool converts to 1 or 0, so an opener adds one, a closer takes one away and any other
        // character leaves the depth unchanged.
        depth += (c == '{' || c == '[') - (c == '}' || c == ']');
        if (c == '@') deepest = std::max(deepest, depth);
    }
    return deepest;
}

// Escapes every byte beyond ASCII and replaces ill-formed UTF-8, so any fragment prints as
// readable text beside the place name.
std::string printable(const std::string& text) {
    return json(text).dump(-1, ' ', true, json::error_handler_t::replace);
}

// A fragment as sent, and the exact text it must become wherever a place keeps it.
struct Kept {
    std::string fragment;
    std::string written;
};

// Tries every case in every place. A keeping place must hold the written form. A dropping place
// must still give its fixed snapshot, which shows the fragment was read and not refused.
void expect_kept_everywhere(const std::vector<Kept>& cases) {
    for (const auto& place : places)
        for (const auto& c : cases)
            EXPECT_EQ(reduce(fill(place.store, c.fragment)), fill(place.snapshot, c.written))
                << place.name << ": " << printable(c.fragment);
}

// Each fragment must be refused in every place, whether the reduction would keep it there, drop it
// or walk through it.
void expect_refused_everywhere(const std::vector<std::string>& fragments) {
    const std::string unreadable = "LivePremier returned unreadable device data.";
    for (const auto& place : places)
        for (const auto& fragment : fragments)
            EXPECT_EQ(reduce(fill(place.store, fragment)), unreadable) << place.name << ": " << printable(fragment);
}

TEST(DeviceSnapshotReading, ArraysAndObjectsKeepTheirShapeAndTheLastOfDuplicateKeys) {
    expect_kept_everywhere({
        {"[]", "[]"},
        {"{}", "{}"},
        {" [ 1 ,\t[ ] ,\r\n{ } , [ [ ] ] ]\n", "[1,[],{},[[]]]"},
        {"{ \"b\" : 1 ,\t\"a\"\r:\n[ true , null ] }", R"({"a":[true,null],"b":1})"},
        {R"({"b":1,"B":2,"é":3,"a":4,"aa":5,"":6})", R"({"":6,"B":2,"a":4,"aa":5,"b":1,"é":3})"},
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {R"({"a":{"x":1},"b":0,"a":[2]})", R"({"a":[2],"b":0})"},
        {R"({"\u0061":1,"a":2,"b":3,"\u0062":4})", R"({"a":2,"b":4})"},  // the same key once unescaped
        {R"([{"a":1,"a":{"c":1,"c":2}}])", R"([{"a":{"c":2}}])"},
    });
}

// Each fragment breaks a bracket, a separator or a key, or uses white space beyond the four kinds
// JSON allows. Some literals are split into two adjacent pieces so that a hex escape ends before
// the digit that follows it.
TEST(DeviceSnapshotReading, RefusesBrokenArraysAndObjects) {
    expect_refused_everywhere({
        "[", "]", "{", "}", "[1", "{\"a\":1", "[1,]", "[,1]", "[,]", "[1 2]", "[1,,2]", "[1:2]", "{,}",
        "{\"a\":1,}", "{,\"a\":1}", "{\"a\" 1}", "{\"a\"::1}", "{\"a\":}", "{\"a\":1 \"b\":2}", "{\"a\":1,,\"b\":2}",
        "{\"a\",1}", "{a:1}", "{'a':1}", "{1:1}", "{null:1}", "{\"a\"}", "[}", "{]", "[[]", "{\"a\":[}",
        "[1]]", "{}}", "[1] 2", "{\"a\":1}{}",
        // white space is space, tab, line feed and carriage return only
        "[\f1]", "[1\v]", "{\"a\":\f1}", "[\xC2\xA0" "1]", "[\x00" "1]", "{\"a\"\x1c:1}",
    });
}

// Builds depth objects, each holding the next under key a, with 1 innermost: nested_objects(2) is
// {"a":{"a":1}}.
std::string nested_objects(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "{\"a\":";
    s += "1";
    return s + std::string(depth, '}');
}

// The whole value may be at most 127 deep, counting the brackets of the place around the fragment
// as well as the fragment's own.
TEST(DeviceSnapshotReading, RefusesNesting128DeepWhereverItStands) {
    for (const auto& place : places) {
        // Subtracting the depth of the place keeps the total at 127. The whole body allows a
        // fragment 127 deep, while the list place, at depth 2, allows 125 and must refuse 126.
        const int allowed = 127 - depth_at(place.store);
        auto arrays = [](int depth) { return nested(depth, "[", "]"); };
        // Arrays inside objects and objects inside arrays count alike.
        auto mixed = [](int depth) {
            std::string s;
            // Even steps open an array and odd steps an object with key a, and the closers are
            // written in reverse so that they match: mixed(3) is [{"a":[1]}].
            for (int i = 0; i < depth; ++i) s += i % 2 ? "{\"a\":" : "[";
            s += "1";
            for (int i = depth - 1; i >= 0; --i) s += i % 2 ? "}" : "]";
            return s;
        };
        // std::function gives the two lambdas and the plain function one common type, so the three
        // builders can sit in one braced list of pairs.
        for (auto [kind, make] : {std::pair<const char*, std::function<std::string(int)>>{"arrays", arrays},
                                  {"objects", nested_objects}, {"mixed", mixed}}) {
            SCOPED_TRACE(std::string(place.name) + ", " + kind);
            const std::string deepest = make(allowed), too_deep = make(allowed + 1);
            // The deepest fragment is accepted, so its expected written form is taken from
            // nlohmann's own compact dump of the same text.
            const std::string written = json::parse(deepest).dump();
            EXPECT_EQ(reduce(fill(place.store, deepest)), fill(place.snapshot, written));
            // One more level in the same place must be refused.
            EXPECT_EQ(reduce(fill(place.store, too_deep)), "LivePremier returned unreadable device data.");
        }
    }
}

// Integers that fit a 64-bit unsigned or signed value stay integers. Larger ones, and any number
// with a fraction or an exponent, become doubles written with a decimal point or an exponent. An
// integer -0 becomes 0, while a double keeps its sign.
TEST(DeviceSnapshotReading, LiteralsAndNumbersWrittenFromTheirValue) {
    // This is 309 digits long yet still within range, unlike 2 followed by 308 zeros, which the
    // refusing test below lists.
    const std::string max_digits = "1" + std::string(308, '0');  // 1e308, written out in full
    expect_kept_everywhere({
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {"0", "0"},
        {"-0", "0"},
        {"-0.0", "-0.0"},
        {"1.5", "1.5"},
        {"-1.5e-3", "-0.0015"},
        {"1E2", "100.0"},
        {"1e+2", "100.0"},
        {"10E-1", "1.0"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-9223372036854775809", "-9.223372036854776e+18"},
        {"1.7976931348623158e308", "1.7976931348623157e+308"},  // rounds down to the largest double
        {"-1.7976931348623158e308", "-1.7976931348623157e+308"},
        {max_digits, "1e+308"},
        {"0.00001e309", "1e+304"},
        {"1e00000000000000000000000000002", "100.0"},
        {"5e-324", "5e-324"},  // the smallest subnormal
        {"3e-324", "5e-324"},
        {"2e-324", "0.0"},  // tiny numbers round to zero, keeping their sign
        {"-2e-324", "-0.0"},
        {"1e-400", "0.0"},
        {"123456789e-99999", "0.0"},
        {"-0.000001E-99999", "-0.0"},
        {"0e99999", "0.0"},
    });
}

// Literals must match true, false or null exactly and in lower case, and numbers must follow the
// JSON grammar. Any number whose value overflows a double is refused, while underflow rounds to
// zero as the test above shows.
TEST(DeviceSnapshotReading, RefusesMalformedLiteralsAndNumbersBeyondADouble) {
    expect_refused_everywhere({
        "tru", "t", "nul", "fals", "True", "NULL", "nulll", "trUe", "nul1", "fa1se", "tr", "truefalse", "[true false]", "NaN", "Infinity",
        "-Infinity", "01", "-01", "00", "+1", "1.", "1.e5", ".5", "-", "-.5", "1e", "1e+", "1E-", "0x1", "1_000",
        "1.5.2", "--1", "1e5e5",
        // beyond the range of a double, kept or not
        "1.7976931348623159e308", "-1.7976931348623159e308", "2" + std::string(308, '0'),
        "-" + std::string(400, '9'), "1e309", "1e400", "-1E+999", "0.000000001e99999", "1e999999999999999999999",
    });
}

TEST(DeviceSnapshotReading, StringsAreReadAsUnicodeAndWrittenWithEscapes) {
    std::vector<Kept> cases = {
        {R"("")", R"("")"},
        {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
        {R"("\u0000\u001f\u001F\u0020\u007f")", "\"\\u0000\\u001f\\u001f \x7f\""},
        {R"("\u00e9\u00C9\u20AC\uffff")", "\"\xC3\xA9\xC3\x89\xE2\x82\xAC\xEF\xBF\xBF\""},
        {R"("\ud83d\ude00\uD800\uDC00\udbff\udfff")", "\"\xF0\x9F\x98\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\""},
        // well-formed UTF-8 at the edges of each sequence length, DEL and a byte-order mark inside a string
        {"\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\x7F\"",
         "\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\x7F\""},
        {"\"\xEF\xBB\xBF\"", "\"\xEF\xBB\xBF\""},
        {R"({"\u00e9":"\n"})", "{\"\xC3\xA9\":\"\\n\"}"},
    };
    // Long texts, read in blocks: a character that is not plain ASCII at every place of the block.
    for (std::size_t at = 0; at < 40; ++at) {
        // With at running from 0 to 39, the three-byte euro sign and the escape after it start at
        // each offset of the 40-byte run.
        std::string text(40, 'x');
        cases.push_back({"\"" + text.substr(0, at) + "\xE2\x82\xAC\\n" + text.substr(at) + "\"",
                         "\"" + text.substr(0, at) + "\xE2\x82\xAC\\n" + text.substr(at) + "\""});
    }
    expect_kept_everywhere(cases);
}

TEST(DeviceSnapshotReading, RefusesMalformedStrings) {
    // Each text breaks a string through one of these: a raw control byte, a bad escape, a lone or
    // mismatched surrogate, ill-formed UTF-8, or a missing closing quote.
    std::vector<std::string> texts = {
        // unescaped control characters
        "\"\x00\"", "\"a\x01\"", "\"\x1f\"", "\"\t\"", "\"\n\"",
        // escapes
        R"("\x")", R"("\a")", R"("\'")", R"("\0")", R"("\U0041")", R"("\u12")", R"("\u12G4")", R"("\u00g1")", R"("\u0:41")", R"("\u-123")",
        "\"\\", "\"\\\"", R"("\ud800")", R"("\udc00")", R"("\uDFFF")", R"("\ud800\u0041")", R"("\ud800\ud800")",
        R"("\udbff\ue000")", R"("\ud800\n")", R"("\ud800x")", R"("\ud800\")",
        // ill-formed UTF-8: stray continuation bytes, overlong forms, surrogates, beyond U+10FFFF,
        // bytes never used, sequences cut short
        "\"\x80\"", "\"\xBF\"", "\"\xC0\x80\"", "\"\xC1\xBF\"", "\"\xE0\x80\x80\"", "\"\xE0\x9F\xBF\"",
        "\"\xED\xA0\x80\"", "\"\xED\xBF\xBF\"", "\"\xF0\x80\x80\x80\"", "\"\xF0\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"",
        "\"\xF5\x80\x80\x80\"", "\"\xF8\x88\x80\x80\x80\"", "\"\xFE\"", "\"\xFF\"", "\"\xC2\"", "\"\xC2" "A\"",
        "\"\xE2\x82\"", "\"\xE2\x82" "A\"", "\"\xF0\x9F\x98\"", "\"\xC2\xC2\x80\"",
        // unterminated
        "\"", "\"abc", "\"abc\\\"",
    };
    // A bad byte at every place of a long text, read in blocks.
    for (std::size_t at = 0; at < 40; ++at)
        for (const char* bad : {"\x01", "\x80", "\xC0\x80", "\xED\xA0\x80", "\\x"}) {
            // Each of the five bad sequences goes at every offset from 0 to 39 of a 40-byte run,
            // adding 200 texts.
            std::string text(40, 'x');
            texts.push_back("\"" + text.substr(0, at) + bad + text.substr(at) + "\"");
        }
    // Each bad text as a value, as a key, and inside an array.
    std::vector<std::string> fragments;
    // A bad string must be refused as a key just as firmly as a value, and inside the array it
    // follows a valid element.
    for (const auto& text : texts) {
        fragments.push_back(text);
        fragments.push_back("{" + text + ":1}");
        fragments.push_back("[1," + text + "]");
    }
    expect_refused_everywhere(fragments);
}

TEST(DeviceSnapshotReading, RefusesEveryRawControlCharacterWhereAnEscapeCouldFollow) {
    // Each control byte stands where a backslash would make a valid escape, so no other rule of the
    // reader refuses these texts: the same texts with a backslash in its place are read.
    const std::string followers[] = {"\"", "\\", "/", "b", "f", "n", "r", "t", "u0041"};
    std::vector<std::string> fragments;
    // 32 control bytes, 9 followers and 4 offsets give 1152 texts, and each is tried in three
    // roles.
    for (int byte = 0x00; byte < 0x20; ++byte)
        for (const auto& follower : followers)
            for (std::size_t at : {0u, 5u, 16u, 40u}) {
                std::string text(40, 'x');
                // The control byte goes in at offset at, followed by the follower; the opening
                // quote shifts it to index 1 + at in quoted, which is the byte the backslash
                // replaces.
                text.insert(at, std::string(1, static_cast<char>(byte)) + follower);
                std::string quoted = "\"" + text + "\"";
                std::string escaped = quoted;
                escaped[1 + at] = '\\';
                // The escaped twin must read as a plain string, which is no store, so any refusal
                // of the quoted text can only come from the control byte.
                ASSERT_EQ(reduce(escaped), "UNCHANGED") << printable(escaped);
                fragments.push_back(quoted);
                fragments.push_back("{" + quoted + ":1}");
                fragments.push_back("[1," + quoted + "]");
            }
    expect_refused_everywhere(fragments);
}

TEST(DeviceSnapshotReading, ATextCutShortAnywhereIsRefusedWithoutReadingPastItsEnd) {
    // Each cut is copied to a buffer of exactly its size, so that the address sanitizer catches a
    // read past the end: one that a cut in the middle of an escape, a literal or a number invites.
    const std::string store =
        R"({"device":{"inputList":{"items":{"I":{"status":{"pp":{"t":"\u00e9\ud83d\ude00\n\"","n":-1.5e+3,)"
        R"("z":0,"b":[true,false,null],"e":{}}}}}},"x":"\\"}})";
    // The whole store must be readable, or the refusal of every prefix would show nothing.
    ASSERT_NE(reduce(store), "LivePremier returned unreadable device data.");
    // Every prefix from the empty one up to all but the last byte is tried. Since the last byte is
    // the closing brace, every prefix leaves at least the outer object open.
    for (std::size_t cut = 0; cut < store.size(); ++cut) {
        // A zero-length cut still gets a valid pointer, and the view carries no NUL terminator
        // that a reader could stop on.
        auto text = std::make_unique<char[]>(cut);
        std::memcpy(text.get(), store.data(), cut);
        EXPECT_EQ(reduce(std::string_view(text.get(), cut)), "LivePremier returned unreadable device data.")
            << store.substr(0, cut);
    }
}

TEST(DeviceSnapshotReading, RefusesEveryBrokenSeparatorAndBracketOfAStore) {
    // A store using every part of the structure the reduction follows, kept and dropped.
    const std::string store =
        R"({"device":{"system":{"deviceList":{"items":{"0":{"pp":{"dev":"NLC_DBG"}},"1":{"pp":{"dev":"M","label":"L"},)"
        R"("hardware":{"cardList":{"items":{"PROC_1":{"pp":{"type":"PROC","isAvailable":true,"isPlugged":true,)"
        R"("isEnabled":true}}}}}}}},"x":[1, 2]},"inputList":{"itemKeys":["I"],"items":{"I":{"control":{"pp":{"a":[1, {"b":2}]},)"
        R"("m":3},"status":{"s":[true, null]},"other":{"pp":[4, 5]}}}},"outputList":{"items":{"O":{"canvas":{"status":)"
        R"({"pp":6},"control":{}}}}},"screenList":{"items":{"S":{"layerList":{"items":{"L":{"status":{"pp":{}}}}}}}},)"
        R"("auxiliaryList":{"items":{"A":{"status":{}}}},"presetList":{"items":{"P":{"control":{"pp":[7, "8"]}}}}}})";
    // The store holds dropped members such as x and other beside kept ones, so breaks are tried in
    // every kind of region the reader passes.
    ASSERT_NE(reduce(store), "LivePremier returned unreadable device data.");
    const std::string unreadable = "LivePremier returned unreadable device data.";
    for (std::size_t at = 0; at < store.size(); ++at) {
        const char c = store[at];
        std::vector<std::string> broken;
        // Every structural character and every quote is left out once; a missing quote leaves a
        // string open or a key bare.
        if (c == ',' || c == ':' || c == '{' || c == '}' || c == '[' || c == ']' || c == '"')
            broken.push_back(store.substr(0, at) + store.substr(at + 1));  // left out
        // A colon turned into a comma; the next two steps turn a comma into a colon or double it.
        if (c == ':') broken.push_back(store.substr(0, at) + "," + store.substr(at + 1));
        if (c == ',') broken.push_back(store.substr(0, at) + ":" + store.substr(at + 1));
        if (c == ',') broken.push_back(store.substr(0, at) + ",," + store.substr(at + 1));
        // A comma just before a closer, or just after an opener in the next step, makes an empty
        // member or element.
        if (c == '}' || c == ']') broken.push_back(store.substr(0, at) + "," + store.substr(at));  // trailing comma
        if (c == '{' || c == '[') broken.push_back(store.substr(0, at + 1) + "," + store.substr(at + 1));
        // A closer swapped for the other kind leaves the brackets mismatched.
        if (c == '}') broken.push_back(store.substr(0, at) + "]" + store.substr(at + 1));
        if (c == ']') broken.push_back(store.substr(0, at) + "}" + store.substr(at + 1));
        for (const auto& body : broken) EXPECT_EQ(reduce(body), unreadable) << body;
    }
}

// Each case repeats a key at one level of the structure and expects only the last occurrence to
// count. This holds even when the last one is no object, so the part comes out empty, is dropped,
// or stops the summary.
TEST(DeviceSnapshotReading, TheLastOfDuplicateKeysStaysAtEveryLevel) {
    const std::string card = R"({"pp":{"type":"PROC","isAvailable":true,"isPlugged":true,"isEnabled":true}})";
    // Builds a store with the single device entry 1, whose pp and card items are given. The eight
    // braces at the end close the eight objects opened around the cards, up to the root.
    auto entry = [&](const std::string& pp, const std::string& cards) {
        return R"({"device":{"system":{"deviceList":{"items":{"1":{"pp":)" + pp +
               R"(,"hardware":{"cardList":{"items":)" + cards + "}}}}}}}}";
    };
    // Both card counts are fixed at 0. The label and model are inserted as raw JSON, so callers
    // pass the quotes themselves for a string.
    auto summary = [](const char* label, const char* model, int vpus) {
        return std::string(R"({"device":{"hardwareSummary":{"inputCardCount":0,"label":)") + label +
               R"(,"model":)" + model + R"(,"outputCardCount":0,"vpuCount":)" + std::to_string(vpus) + "}}}";
    };
    // In the system case, insert at 11 puts "system":5 just after {"device":{, before the real
    // system. In the later system case, insert at size() - 2 puts it just before the braces that
    // close device and the root. The card list case replaces the first "cardList" with a list
    // holding an enabled PROC card followed by the same key, so the empty list written last wins
    // and vpuCount stays 0.
    struct Case {
        const char* name;
        std::string store;
        std::string snapshot;
    } cases[] = {
        {"a list", R"({"device":{"inputList":{"items":{"A":{}}},"inputList":{"items":{"B":{}}}}})",
         R"({"device":{"inputList":{"items":{"B":{}}}}})"},
        {"a list that ends up no object", R"({"device":{"inputList":{"items":{"A":{}}},"inputList":7}})",
         R"({"device":{"inputList":{"items":{}}}})"},
        {"items", R"({"device":{"inputList":{"items":{"A":{}},"items":{"B":{}}}}})",
         R"({"device":{"inputList":{"items":{"B":{}}}}})"},
        {"items that end up no object", R"({"device":{"inputList":{"items":{"A":{}},"items":[]}}})",
         R"({"device":{"inputList":{"items":{}}}})"},
        {"itemKeys", R"({"device":{"inputList":{"itemKeys":["A"],"items":{},"itemKeys":["B"]}}})",
         R"({"device":{"inputList":{"itemKeys":["B"],"items":{}}}})"},
        {"an item", R"({"device":{"inputList":{"items":{"A":{"status":{"pp":1}},"A":{"control":{"pp":2}}}}}})",
         R"({"device":{"inputList":{"items":{"A":{"control":{"pp":2}}}}}})"},
        {"an item that ends up no object", R"({"device":{"inputList":{"items":{"A":{"status":{}},"A":0}}}})",
         R"({"device":{"inputList":{"items":{}}}})"},
        {"a block", R"({"device":{"inputList":{"items":{"A":{"status":{"pp":1},"status":{"x":2}}}}}})",
         R"({"device":{"inputList":{"items":{"A":{"status":{"x":2}}}}}})"},
        {"a pp", R"({"device":{"inputList":{"items":{"A":{"status":{"pp":1,"x":0,"pp":[2]}}}}}})",
         R"({"device":{"inputList":{"items":{"A":{"status":{"pp":[2]}}}}}})"},
        {"a canvas", R"({"device":{"outputList":{"items":{"O":{"canvas":{"status":{}},"canvas":{"control":{}}}}}}})",
         R"({"device":{"outputList":{"items":{"O":{}}}}})"},
        {"a canvas status", R"({"device":{"outputList":{"items":{"O":{"canvas":{"status":{"pp":1},"status":{"pp":2}}}}}}})",
         R"({"device":{"outputList":{"items":{"O":{"canvas":{"status":{"pp":2}}}}}}})"},
        {"a layer list", R"({"device":{"screenList":{"items":{"S":{"layerList":{"items":{"L":{}}},"layerList":5}}}}})",
         R"({"device":{"screenList":{"items":{"S":{"layerList":{"items":{}}}}}}})"},
        {"auxiliaryList", R"({"device":{"auxiliaryList":{"items":{"A":{}}},"auxiliaryList":{"itemKeys":[]}}})",
         R"({"device":{"auxiliaryList":{"itemKeys":[],"items":{}}}})"},
        {"system", entry(R"({"dev":"M"})", "{}").insert(11, R"("system":5,)"), summary("null", "\"M\"", 0)},
        {"a device entry's dev and label", entry(R"({"dev":"NLC_DBG","label":1,"dev":"M","label":2})", "{}"),
         summary("2", "\"M\"", 0)},
        {"a dev that ends up the debug model", entry(R"({"dev":"M","dev":"NLC_DBG"})", "{}"), R"({"device":{}})"},
        {"a dev that ends up no text", entry(R"({"dev":"M","dev":5})", "{}"), R"({"device":{}})"},
        {"a card type that ends up no text",
         entry(R"({"dev":"M"})", R"({"PROC_1":{"pp":{"type":"PROC","isAvailable":true,"isPlugged":true,)"
                                 R"("isEnabled":true,"type":["PROC"]}}})"),
         summary("null", "\"M\"", 0)},
        {"hardware that ends up no object",
         R"({"device":{"system":{"deviceList":{"items":{"1":{"pp":{"dev":"M"},"hardware":{"cardList":{"items":)"
         R"({"PROC_1":)" + card + R"(}}},"hardware":5}}}}}})",
         R"({"device":{}})"},
        {"a card list that ends up no object",
         R"({"device":{"system":{"deviceList":{"items":{"1":{"pp":{"dev":"M"},"hardware":{"cardList":{"items":)"
         R"({"PROC_1":)" + card + R"(}},"cardList":null}}}}}}})",
         R"({"device":{}})"},
        {"a device list that ends up no object",
         R"({"device":{"system":{"deviceList":{"items":{"1":{"pp":{"dev":"M"},"hardware":{"cardList":{"items":{}}}}}},)"
         R"("deviceList":[]}}})",
         R"({"device":{}})"},
        {"a card flag", entry(R"({"dev":"M"})", R"({"PROC_1":{"pp":{"type":"PROC","isAvailable":true,)"
                                                 R"("isPlugged":true,"isEnabled":false,"isEnabled":true}}})"),
         summary("null", "\"M\"", 1)},
        {"a card flag that ends up false", entry(R"({"dev":"M"})", R"({"PROC_1":{"pp":{"type":"PROC",)"
                                                                   R"("isAvailable":true,"isPlugged":true,"isEnabled":true,"isEnabled":false}}})"),
         summary("null", "\"M\"", 0)},
        {"a card", entry(R"({"dev":"M"})", R"({"PROC_1":)" + card + R"(,"PROC_1":{"pp":{}}})"),
         summary("null", "\"M\"", 0)},
        {"a card that ends up no object", entry(R"({"dev":"M"})", R"({"PROC_1":)" + card + R"(,"PROC_1":5})"),
         summary("null", "\"M\"", 0)},
        {"system that ends up no object", entry(R"({"dev":"M"})", "{}").insert(entry(R"({"dev":"M"})", "{}").size() - 2,
                                                                               R"(,"system":5)"),
         R"({"device":{}})"},
        {"a device entry that ends up without pp",
         R"({"device":{"system":{"deviceList":{"items":{"1":{"pp":{"dev":"M"},"hardware":{"cardList":{"items":{}}}},)"
         R"("1":{"x":1}}}}}})",
         R"({"device":{}})"},
        {"a device entry that ends up no object",
         R"({"device":{"system":{"deviceList":{"items":{"1":{"pp":{"dev":"M"},"hardware":{"cardList":{"items":{}}}},)"
         R"("1":7}}}}})",
         R"({"device":{}})"},
        {"a card list", entry(R"({"dev":"M"})", "{}").replace(entry(R"({"dev":"M"})", "{}").find(R"("cardList")"), 10,
                                                                R"("cardList":{"items":{"PROC_1":)" + card + R"(}},"cardList")"),
         summary("null", "\"M\"", 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(reduce(c.store), c.snapshot) << c.name;
}

TEST(DeviceSnapshotReading, OfManyRepeatedKeysInOneObjectTheLastStays) {
    // Enough members that sorting them cannot keep repeated keys in the order written by chance.
    constexpr int keys = 60, repeats = 4;
    // The member "kNN":value, after a comma unless it is the first.
    auto member = [](bool first, int key, int value) {
        // 32 bytes hold a comma, the quoted two-digit key, the colon and a one-digit value with
        // room to spare.
        char text[32];
        std::snprintf(text, sizeof text, "%s\"k%02d\":%d", first ? "" : ",", key, value);
        return std::string(text);
    };
    std::string block = "{", kept = "{";
    for (int r = 0; r < repeats; ++r)
        for (int k = 0; k < keys; ++k) block += member(r == 0 && k == 0, (k * 37 + r * 11) % keys, r);
    // The expected block lists k00 to k59 in key order, each with the value of the last round.
    for (int k = 0; k < keys; ++k) kept += member(k == 0, k, repeats - 1);
    block += "}";
    kept += "}";
    expect_kept_everywhere({{block, kept}});
}

TEST(DeviceSnapshot, PassesJsonThatIsNoDeviceStoreUnchanged) {
    // Each body reads as JSON but has no device object at the top, including one where a later
    // duplicate replaces the object with a number.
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

TEST(DeviceSnapshot, ReadsPastOneByteOrderMarkAtTheStartOnly) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string store = R"({"device":{"inputList":{"items":{"I":{"status":{"pp":1,"x":2}}}}}})";
    const std::string snapshot = R"({"device":{"inputList":{"items":{"I":{"status":{"pp":1}}}}}})";
    const std::string unreadable = "LivePremier returned unreadable device data.";
    // Only a single full byte-order mark before anything else is skipped. Anywhere else, repeated,
    // cut to two bytes or in its UTF-16 form, the mark makes the body unreadable. A mark followed
    // only by white space leaves no value to read.
    const struct {
        const char* name;
        std::string body;
        std::string outcome;
    } cases[] = {
        {"before a store", bom + store, snapshot},
        {"before white space and a store", bom + " \r\n\t" + store, snapshot},
        {"before JSON that is no store", bom + R"({"error":"Unauthorized"})", "UNCHANGED"},
        {"before a number", bom + "1", "UNCHANGED"},
        {"alone", bom, unreadable},
        {"before white space alone", bom + "  ", unreadable},
        {"before text that is no JSON", bom + "{\"device\":", unreadable},
        {"twice", bom + bom + store, unreadable},
        {"after white space", " " + bom + store, unreadable},
        {"between members", R"({"x":1,)" + bom + R"("device":{}})", unreadable},
        {"after the value", store + bom, unreadable},
        {"cut short", "\xEF\xBB" + store, unreadable},
        {"as UTF-16", "\xFE\xFF" + store, unreadable},
    };
    for (const auto& c : cases) EXPECT_EQ(reduce(c.body), c.outcome) << c.name;
}

TEST(DeviceSnapshot, ReducesTheDeviceStore) {
    // Each known list becomes an object with items, plus itemKeys copied as is when present, and
    // items that are no object vanish. A block with pp is cut to pp, one without pp is kept whole,
    // and one that is no object is dropped. Input items keep control and status, and output items
    // also keep mapping and the status of canvas. Screens keep control and their layer list, whose
    // layers keep only status.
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
    // An auxiliaryList, even a null one, replaces auxiliaryScreenList, which is kept only when it
    // stands alone. In the tiny-numbers case the numbers under the dropped x are still read, and
    // their underflow is accepted.
    for (const auto& c : cases) EXPECT_EQ(reduce(c.store), c.snapshot) << c.name;
}

TEST(DeviceSnapshot, LargeListsInAnyOrderAndRepeatedComeOutAsInKeyOrder) {
    // Lists of many items with blocks of many members, in and out of key order.
    auto list = [](const std::string& prefix, int items, bool shuffled) {
        // Each item has a status pp of 20 numbered members and a control block without pp, which
        // is kept whole with a string of n % 50 c characters.
        std::string text = R"({"items":{)";
        for (int i = 0; i < items; ++i) {
            // Because 37 and 600 share no factor, (i * 37) % items visits every index once, so a
            // shuffled list holds the same keys as a straight one.
            int n = shuffled ? (i * 37) % items : i;
            char key[32];
            std::snprintf(key, sizeof key, "%s%05d", prefix.c_str(), n);
            text += std::string(i ? "," : "") + "\"" + key + R"(":{"status":{"pp":{)";
            for (int m = 0; m < 20; ++m) {
                // The same holds for (m * 7) % 20, so the pp members arrive shuffled but are all
                // present.
                int member = shuffled ? (m * 7) % 20 : m;
                // Member names run from p00 to p19 and each value is n * 100 + member, so item 7's
                // p13 is 713.
                text += std::string(m ? "," : "") + "\"p" + std::to_string(member / 10) + std::to_string(member % 10) +
                        "\":" + std::to_string(n * 100 + member);
            }
            text += R"(}},"control":{"x":")" + std::string(n % 50, 'c') + R"("}})";
        }
        return text + "}}";
    };
    const int items = 600;  // each list far larger than any block
    const std::string in_order = R"({"device":{"auxiliaryList":)" + list("A", items, false) +
                                 R"(,"inputList":)" + list("I", items, false) + R"(,"outputList":)" +
                                 list("O", items, false) + R"(,"screenList":)" + list("S", items, false) + "}}";
    // The shuffled store repeats screenList and inputList, with other contents first, so only the
    // later lists count. Its auxiliaryScreenList is dropped because auxiliaryList is present. All
    // of this must reduce to the same text as the straight store.
    const std::string shuffled =
        R"({"device":{"screenList":)" + list("X", items, true) + R"(,"outputList":)" + list("O", items, true) +
        R"(,"auxiliaryScreenList":)" + list("Z", items, true) + R"(,"inputList":)" + list("X", 3, true) +
        R"(,"screenList":)" + list("S", items, true) + R"(,"auxiliaryList":)" + list("A", items, true) +
        R"(,"inputList":)" + list("I", items, true) + "}}";
    // Every list kept and none repeated, in reverse key order: each list moved into place passes over
    // lists that are kept too.
    const std::string reversed = R"({"device":{"screenList":)" + list("S", items, false) + R"(,"outputList":)" +
                                 list("O", items, false) + R"(,"inputList":)" + list("I", items, false) +
                                 R"(,"auxiliaryList":)" + list("A", items, false) + "}}";
    const std::string snapshot = reduce(in_order);
    // 256u << 10 is 262144 bytes, so the reduction here handles more than a quarter megabyte of
    // output.
    ASSERT_GT(snapshot.size(), 256u << 10);
    EXPECT_EQ(reduce(shuffled), snapshot);
    EXPECT_EQ(reduce(reversed), snapshot);
    const json device = json::parse(snapshot).at("device");
    std::vector<std::string> keys;
    for (const auto& [key, value] : device.items()) keys.push_back(key);
    // The four lists come out in byte order of their names, whatever order they were written in.
    EXPECT_EQ(keys, (std::vector<std::string>{"auxiliaryList", "inputList", "outputList", "screenList"}));
    EXPECT_EQ(device.at("outputList").at("items").size(), static_cast<std::size_t>(items));
    // Item I00007's p13 holds 7 * 100 + 13, as list builds it.
    EXPECT_EQ(device.at("inputList").at("items").at("I00007").at("status").at("pp").at("p13"), 713);
}

std::string store_with_entries(const std::string& entries) {
    // Wraps the given entries as the items of the device list under system, closing the four
    // objects opened before them.
    return R"({"device":{"system":{"deviceList":{"items":)" + entries + "}}}}";
}

std::string card(const char* type, const char* available = "true") {
    // available is inserted as raw JSON, so passing a quoted true makes it a string and 1 makes it
    // a number; the tests below expect neither to count.
    return std::string(R"({"pp":{"type":")") + type + R"(","isAvailable":)" + available +
           R"(,"isPlugged":true,"isEnabled":true}})";
}

TEST(DeviceSnapshot, SummarisesTheFirstRealDeviceEntry) {
    // PROC_1 and PROC_2 give vpuCount 2, and IN_1 and OUT_1 give one input and one output. None of
    // the others count. PROC_3 has type IN under a PROC key, and IN_2 and IN_3 have availability
    // that is not the boolean true. XPROC_1 has a letter before PROC, OUT_2 is not plugged, and
    // OUT_3 is no object.
    const std::string cards = R"({"hardware":{"cardList":{"items":{"PROC_1":)" + card("PROC") +
                              R"(,"PROC_2":)" + card("PROC") + R"(,"PROC_3":)" + card("IN") + R"(,"IN_1":)" +
                              card("IN") + R"(,"IN_2":)" + card("IN", "\"true\"") + R"(,"IN_3":)" + card("IN", "1") +
                              R"(,"OUT_1":)" + card("OUT") + R"(,"XPROC_1":)" + card("PROC") +
                              R"(,"OUT_2":{"pp":{"type":"OUT","isAvailable":true,"isPlugged":false,"isEnabled":true}})" +
                              R"(,"OUT_3":"card"}}})";
    // An entry holding the cards above and the given pp.
    auto with_pp = [&](const std::string& pp) { return cards + R"(,"pp":)" + pp + "}"; };
    // The entry summarised is the first whose pp is an object with a string dev other than exactly
    // NLC_DBG, so a lowercase nlc_dbg counts as a model. Its label is copied whatever its type and
    // is null when absent. If that entry has no hardware, or its card items are no object, there
    // is no summary at all.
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
    // Only PROC_1, IN_1 and OUT_1 count. isEnabled must be true, not 1 and not absent, and the
    // type must be a string matching exactly in case. The key must start with the upper-case
    // prefix, so proc_4 and the bare PROC key are passed over. IN_2 is not available, and OUT_2,
    // of type IN, counts for neither kind.
    const std::string cards = R"({
        "PROC_1": {"pp": {"type": "PROC", "isAvailable": true, "isPlugged": true, "isEnabled": true}},
        "PROC_2": {"pp": {"type": "PROC", "isAvailable": true, "isPlugged": true, "isEnabled": 1}},
        "PROC_3": {"pp": {"type": "proc", "isAvailable": true, "isPlugged": true, "isEnabled": true}},
        "proc_4": {"pp": {"type": "PROC", "isAvailable": true, "isPlugged": true, "isEnabled": true}},
        "PROC_5": {"pp": {"type": "PROC", "isAvailable": true, "isPlugged": true}},
        "PROC_6": {"pp": [1]},
        "PROC_7": {"pp": {"type": ["PROC"], "isAvailable": true, "isPlugged": true, "isEnabled": true}},
        "PROC": {"pp": {"type": "PROC", "isAvailable": true, "isPlugged": true, "isEnabled": true}},
        "IN_1": {"pp": {"type": "IN", "isAvailable": true, "isPlugged": true, "isEnabled": true}},
        "IN_2": {"pp": {"type": "IN", "isAvailable": false, "isPlugged": true, "isEnabled": true}},
        "OUT_1": {"pp": {"type": "OUT", "isAvailable": true, "isPlugged": true, "isEnabled": true}},
        "OUT_2": {"pp": {"type": "IN", "isAvailable": true, "isPlugged": true, "isEnabled": true}}
    })";
    // The cards are written with free white space and line breaks, which the reader must accept
    // inside the store.
    EXPECT_EQ(reduce(store_with_entries(R"({"1":{"pp":{"dev":"M"},"hardware":{"cardList":{"items":)" + cards + "}}}}")),
              R"({"device":{"hardwareSummary":{"inputCardCount":1,"label":null,"model":"M","outputCardCount":1,)"
              R"("vpuCount":1}}})");
}

TEST(DeviceSnapshot, PicksTheNamedObjectBlocks) {
    // An output item keeps control whole and status cut to pp, while mapping, a string here, and
    // the block named other are dropped.
    EXPECT_EQ(reduce(R"({"device":{"outputList":{"items":{"O":{"status":{"pp":[1],"x":2},"control":{"a":1},)"
                     R"("mapping":"m","other":{"pp":1}}}}}})"),
              R"({"device":{"outputList":{"items":{"O":{"control":{"a":1},"status":{"pp":[1]}}}}}})");
}

}  // namespace
