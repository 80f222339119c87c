/*
 * Reads typed arguments from a page command's JSON object and builds the framework's error texts.
 * Each reader looks the key up, checks the JSON kind, and returns the value or an error naming
 * command, key, the expected kind and the kind found.
 */
#include "platform/invoke.hpp"

namespace platform {
namespace {

// Phrases the kind of a value for error text; the default covers nlohmann's binary and discarded
// values.
std::string_view json_kind(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "a boolean";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "an integer";
        case nlohmann::json::value_t::number_float: return "a number with a fraction or exponent";
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::array: return "an array";
        case nlohmann::json::value_t::object: return "an object";
        default: return "an unsupported value";
    }
}

// Arguments that are not an object report every key as missing rather than failing differently.
std::expected<const nlohmann::json*, std::string> lookup(const Invoke& call, std::string_view key) {
    if (call.args.is_object()) {
        auto it = call.args.find(key);
        if (it != call.args.end()) return &*it;
    }
    return std::unexpected(argument_error(call.command, key, "the key is missing"));
}

std::string wrong(const Invoke& call, std::string_view key, std::string_view expected, const nlohmann::json& v) {
    return argument_error(call.command, key, "expected " + std::string(expected) + ", got " + std::string(json_kind(v)));
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key, std::string_view what) {
    return "invalid argument `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(what);
}

std::string command_not_found(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

std::expected<bool, std::string> arg_bool(const Invoke& call, std::string_view key) {
    auto v = lookup(call, key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_boolean()) return std::unexpected(wrong(call, key, "a boolean", **v));
    return (*v)->get<bool>();
}

std::expected<double, std::string> arg_number(const Invoke& call, std::string_view key) {
    auto v = lookup(call, key);
    if (!v) return std::unexpected(v.error());
    // Integers pass too and are converted to double.
    if (!(*v)->is_number()) return std::unexpected(wrong(call, key, "a number", **v));
    return (*v)->get<double>();
}

// Accepts any JSON integer from 0 up: 7 gives 7, -3 gives the negative-number error, and 2.5 or
// 1.0 give "got a number with a fraction or exponent".
std::expected<std::uint64_t, std::string> arg_id(const Invoke& call, std::string_view key) {
    auto v = lookup(call, key);
    if (!v) return std::unexpected(v.error());
    // nlohmann keeps integers written without fraction or exponent as integers; 1.0 and 1e3 are floats.
    if ((*v)->is_number_unsigned()) return (*v)->get<std::uint64_t>();
    if ((*v)->is_number_integer()) {
        auto n = (*v)->get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
        return std::unexpected(argument_error(call.command, key, "expected an integer from 0 to 2^64 - 1, got a negative number"));
    }
    return std::unexpected(wrong(call, key, "an integer from 0 to 2^64 - 1", **v));
}

std::expected<std::string, std::string> arg_text(const Invoke& call, std::string_view key) {
    auto v = lookup(call, key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return std::unexpected(wrong(call, key, "a string", **v));
    return (*v)->get<std::string>();
}

std::expected<nlohmann::json, std::string> arg_json(const Invoke& call, std::string_view key) {
    auto v = lookup(call, key);
    if (!v) return std::unexpected(v.error());
    // The value is copied out, so the decoder may keep it beyond the call.
    return **v;
}

}  // namespace platform
