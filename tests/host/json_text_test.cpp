/*
 * Checks that `write_json_text` writes compact JSON and that its output length always equals what
 * `json_text_size` measured for the same value. Object members keep their insertion order, control
 * characters are escaped, and bytes that are not valid UTF-8 become replacement characters, keys
 * included. The written text must parse back to the original value. `reply_envelope` wraps a value
 * or an error message in an object with an `ok` flag, and the text must stay exact even when
 * escaping makes it grow greatly.
 */
#include "platform/channel.hpp"
#include "platform/json_text.hpp"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// Every conversion also checks the measured size, so each case tests both functions together.
std::string text_of(const Json& value) {
    std::string out;
    platform::write_json_text(out, value);
    EXPECT_EQ(out.size(), platform::json_text_size(value)) << out;
    return out;
}

TEST(JsonText, WritesCompactJsonAtTheSizeItMeasured) {
    struct Case {
        Json value;
        std::string text;
    } cases[] = {
        {nullptr, "null"},
        {true, "true"},
        {404, "404"},
        {-1.5, "-1.5"},
        {18446744073709551615u, "18446744073709551615"},
        {Json::object(), "{}"},
        {Json::array(), "[]"},
        {Json{{"status", 200}, {"body", "x"}}, R"({"status":200,"body":"x"})"},  // members keep their order
        {Json{{"b", Json::array({1, Json::object(), "c"})}, {"a", nullptr}}, R"({"b":[1,{},"c"],"a":null})"},
        {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBB\xBF", "\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBB\xBF\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(c.value), c.text);
        // Parsing the text back must give the same value.
        EXPECT_EQ(Json::parse(c.text), c.value) << c.text;  // what the page reads back
    }
}

TEST(JsonText, WritesBytesThatAreNotUtf8AsReplacementCharacters) {
    // The UTF-8 encoding of U+FFFD.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\xE9", fffd},                            // Latin-1
        {"a\xC0\xAF" "b", "a" + fffd + fffd + "b"},  // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},       // an encoded surrogate
        {"\xE2\x82", fffd + fffd},                  // cut short
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(Json(c.in)), "\"" + c.out + "\"");
        EXPECT_EQ(text_of(Json{{c.in, 1}}), "{\"" + c.out + "\":1}");  // keys too
    }
}

TEST(ReplyEnvelope, CarriesTheValueOrTheErrorAsExactText) {
    EXPECT_EQ(platform::reply_envelope({true, Json{{"status", 200}, {"body", "{\"a\":1}"}}}),
              R"({"ok":true,"value":{"status":200,"body":"{\"a\":1}"}})");
    EXPECT_EQ(platform::reply_envelope({true, nullptr}), R"({"ok":true,"value":null})");
    EXPECT_EQ(platform::reply_envelope({false, "The LivePremier request failed."}),
              R"({"ok":false,"error":"The LivePremier request failed."})");
    // A body of control bytes grows sixfold when escaped; the text is still exact.
    std::string controls(100'000, '\x01');
    auto envelope = platform::reply_envelope({true, Json{{"status", 200}, {"body", controls}}});
    EXPECT_EQ(envelope.size(), 44 + 6 * controls.size());
    EXPECT_EQ(Json::parse(envelope)["value"]["body"], controls);
}

}  // namespace
