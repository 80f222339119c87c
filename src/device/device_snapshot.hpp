// The device snapshot: the answer of GET "/api/stores/device" (the device's whole configuration, many
// megabytes) reduced to the hardware summary and the few blocks of five lists that the page reads.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quennet {

inline constexpr std::string_view unreadable_device_data = "LivePremier returned unreadable device data.";
inline constexpr std::string_view snapshot_not_written = "Could not prepare the LivePremier device snapshot.";

// Reduces a store answer. Success holds the snapshot text (compact JSON, every object's members in
// ascending byte order of their keys), or nothing when the body is JSON (behind at most one leading
// UTF-8 byte-order mark) but not a device store and goes to the page unchanged. Failure holds one of
// the two messages above.
std::expected<std::optional<std::string>, std::string> reduce_device_store(std::string_view body);

}  // namespace quennet
