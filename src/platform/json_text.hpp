// JSON text written at its exact size. A reply may carry a device answer of hundreds of megabytes:
// measured first, its text takes one allocation instead of growing by doubling, which would briefly
// hold half as much again.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// How a byte below 0x80 is written inside a JSON string: its escape (in buffer when it is \u00XX),
// or empty for the byte itself.
inline std::string_view json_escape(unsigned char c, char (&buffer)[7]) {
    switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
    }
    if (c >= 0x20) return {};
    constexpr char hex[] = "0123456789abcdef";
    buffer[0] = '\\', buffer[1] = 'u', buffer[2] = '0', buffer[3] = '0';
    buffer[4] = hex[c >> 4], buffer[5] = hex[c & 0xF], buffer[6] = 0;
    return {buffer, 6};
}

// The length of the compact JSON text of value, as write_json_text writes it.
std::size_t json_text_size(const nlohmann::ordered_json& value);

// Appends the compact JSON text of value. Object members keep their order; strings escape quotes,
// backslashes and control characters only; a byte that is not part of well-formed UTF-8 is written
// as U+FFFD, so no content makes writing fail.
void write_json_text(std::string& out, const nlohmann::ordered_json& value);

}  // namespace platform
