/*
 * Writes compact JSON in two passes that must agree: json_text_size measures, so the caller can
 * reserve once, and write_json_text appends the same text. Both go through walk_string, so escapes
 * and replacements count exactly as written; numbers, booleans and null come from nlohmann's dump
 * in both.
 */
#include "platform/json_text.hpp"
#include "common/text.hpp"

#include <string_view>

namespace platform {
namespace {

using Json = nlohmann::ordered_json;

// The three UTF-8 bytes of the replacement character.
constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// Walks a string's written form: plain runs, escapes and replacements, in order.
template <class Run, class Piece>
void walk_string(std::string_view s, Run&& run, Piece&& piece) {
    // Bytes that need nothing are skipped over and flushed as one run, so plain text is copied in
    // large pieces.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    const auto* start = p;
    char buffer[7];
    while (p != end) {
        if (*p < 0x80) {
            auto escape = json_escape(*p, buffer);
            if (escape.empty()) {
                ++p;
                continue;
            }
            run(start, p);
            piece(escape);
            start = ++p;
            continue;
        }
        // A nonzero length means a whole well-formed sequence starts here and is copied as is.
        if (auto n = text::utf8_sequence_length(p, end)) {
            p += n;
            continue;
        }
        // Otherwise only this one byte is replaced, so a broken sequence of two bytes becomes two
        // replacements.
        run(start, p);
        piece(replacement);
        start = ++p;
    }
    run(start, p);
}

std::size_t string_size(std::string_view s) {
    // Starts at 2 for the quotes: "a\nb" gives 2 + 1 + 2 + 1 = 6, and a lone 0xFF byte gives 2 + 3
    // = 5.
    std::size_t size = 2;
    walk_string(
        s, [&](const unsigned char* a, const unsigned char* b) { size += static_cast<std::size_t>(b - a); },
        [&](std::string_view piece) { size += piece.size(); });
    return size;
}

void write_string(std::string& out, std::string_view s) {
    out += '"';
    walk_string(
        s, [&](const unsigned char* a, const unsigned char* b) { out.append(reinterpret_cast<const char*>(a), b - a); },
        [&](std::string_view piece) { out += piece; });
    out += '"';
}

}  // namespace

std::size_t json_text_size(const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        // An object of n members has n - 1 commas: {"a":1,"b":[]} gives 2 + 1 + (3 + 1 + 1) + (3 +
        // 1 + 2) = 14, its exact length.
        std::size_t size = 2 + (value.empty() ? 0 : value.size() - 1);  // braces and commas
        for (const auto& [key, member] : value.items()) size += string_size(key) + 1 + json_text_size(member);
        return size;
    }
    case Json::value_t::array: {
        std::size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
        for (const auto& element : value) size += json_text_size(element);
        return size;
    }
    case Json::value_t::string:
        return string_size(value.get_ref<const std::string&>());
    default:
        // These are measured by writing them, which is cheap for short values.
        return value.dump().size();  // numbers, booleans and null are short
    }
}

void write_json_text(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ',';
            first = false;
            write_string(out, key);
            out += ':';
            write_json_text(out, member);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            write_json_text(out, element);
        }
        out += ']';
        return;
    }
    case Json::value_t::string:
        write_string(out, value.get_ref<const std::string&>());
        return;
    default:
        out += value.dump();
        return;
    }
}

}  // namespace platform
