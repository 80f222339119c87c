// Process-wide objects registered once at start-up and reached by type from any command.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>

namespace platform {

class Managed {
public:
    // Registers value under T; a second registration of the same type is refused (returns false).
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        return objects_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
    }

    // The object registered under T, or the framework's error naming the argument and the command.
    template <class T>
    std::expected<std::shared_ptr<T>, std::string> get(std::string_view arg_name, std::string_view command) const {
        auto it = objects_.find(std::type_index(typeid(T)));
        if (it == objects_.end())
            return std::unexpected("state not managed for field `" + std::string(arg_name) + "` on command `" +
                                   std::string(command) + "`; register it with manage() at start-up");
        return std::static_pointer_cast<T>(it->second);
    }

private:
    std::map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace platform
