// The normal window's layout, kept while the window is the compact widget.
#pragma once

#include "common/poisonable.hpp"

#include <cstdint>
#include <optional>

namespace quennet {

struct SavedWindowLayout {
    std::int32_t x = 0;  // outer position, physical pixels
    std::int32_t y = 0;
    std::uint32_t width = 0;  // outer size, frame included, physical pixels
    std::uint32_t height = 0;
    bool maximized = false;
};

// Widget mode is on exactly while a layout is saved.
struct WidgetWindowState {
    common::Poisonable<std::optional<SavedWindowLayout>> saved;
};

}  // namespace quennet
