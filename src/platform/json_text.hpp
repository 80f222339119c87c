// JSON text written at its exact size. A reply may carry a device answer of hundreds of megabytes:
// measured first, its text takes one allocation instead of growing by doubling, which would briefly
// hold half as much again.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace platform {

// The length of the compact JSON text of value, as write_json_text writes it.
std::size_t json_text_size(const nlohmann::ordered_json& value);

// Appends the compact JSON text of value. Object members keep their order; strings escape quotes,
// backslashes and control characters only; a byte that is not part of well-formed UTF-8 is written
// as U+FFFD, so no content makes writing fail.
void write_json_text(std::string& out, const nlohmann::ordered_json& value);

}  // namespace platform
