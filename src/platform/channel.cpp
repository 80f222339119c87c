/*
 * Decodes a page's JSON message into a command or framework call and routes it, answering through
 * a resolver that lets only its first reply through. Framework calls need a known name and the
 * window's permission before the target's framework handler runs; every other call goes to the
 * target's application handler as an Invoke built from target.base. Exceptions escaping routing
 * become an error reply via failure_text, and reply_envelope serialises each reply.
 */
#include "platform/channel.hpp"

#include "platform/json_text.hpp"
#include "platform/permissions.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <new>

namespace platform {
namespace {

using nlohmann::json;

std::unexpected<std::string> malformed(std::string_view what) {
    return std::unexpected("malformed page message: " + std::string(what));
}

}  // namespace

std::string reply_envelope(const Reply& reply) {
    // Written straight from the reply, in one allocation: the value may hold a large device answer.
    try {
        // Both outcomes share one shape: the value follows "value" when ok and "error" otherwise.
        std::string_view head = reply.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
        std::string text;
        // The extra byte is the closing brace, so the appends below stay within the reserved size.
        text.reserve(head.size() + json_text_size(reply.value) + 1);
        text += head;
        write_json_text(text, reply.value);
        text += '}';
        return text;
    } catch (const std::bad_alloc&) {
        return R"({"ok":false,"error":"Ondrel ran out of memory while answering the page."})";
    }
}

Resolver answer_once(Resolver resolve) {
    // The flag is shared by every copy of the returned resolver, and exchange lets exactly one
    // caller, on any thread, pass.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [answered, resolve = std::move(resolve)](Reply reply) {
        if (!answered->exchange(true)) resolve(std::move(reply));
    };
}

std::string event_script(std::string_view event, std::string_view payload_json) {
    // The guard makes the script do nothing on a page without the bridge; the event name is
    // JSON-quoted, while payload_json is inserted as it stands.
    std::string script = "window.__PLATFORM__&&window.__PLATFORM__.__deliver(";
    script += nlohmann::json(event).dump();
    script += ',';
    script += payload_json;
    script += ')';
    return script;
}

std::expected<PageMessage, std::string> decode_page_message(std::string_view message) {
    // Copying or writing out a deeply nested value recurses once per level, so depth is refused
    // while parsing, before any such value exists.
    bool too_deep = false;
    // Once the limit is passed every later element is refused, and the depth flag is tested before
    // the discard check so the error names the depth.
    json::parser_callback_t depth_check = [&too_deep](int depth, json::parse_event_t, json&) {
        if (depth > max_message_depth) too_deep = true;
        return !too_deep;
    };
    json parsed = json::parse(message, depth_check, false);
    if (too_deep) return malformed("nested deeper than " + std::to_string(max_message_depth) + " levels");
    if (parsed.is_discarded()) return malformed("not JSON text");
    if (!parsed.is_object()) return malformed("not an object");

    PageMessage out;
    auto kind = parsed.find("kind");
    if (kind == parsed.end() || !kind->is_string()) return malformed("\"kind\" is not a string");
    if (*kind == "command") out.kind = PageMessage::Kind::command;
    else if (*kind == "framework") out.kind = PageMessage::Kind::framework;
    else return malformed("\"kind\" is neither \"command\" nor \"framework\"");

    auto name = parsed.find("name");
    if (name == parsed.end() || !name->is_string()) return malformed("\"name\" is not a string");
    out.name = name->get<std::string>();

    auto args = parsed.find("args");
    // A missing args becomes an empty object, so handlers always receive an object.
    if (args == parsed.end()) {
        out.args = json::object();
    } else if (args->is_object()) {
        out.args = std::move(*args);
    } else {
        return malformed("\"args\" is not an object");
    }
    return out;
}

namespace {

void route(std::string_view message, ChannelTarget& target, const Resolver& resolve) {
    auto decoded = decode_page_message(message);
    if (!decoded) {
        resolve({false, decoded.error()});
        return;
    }
    PageMessage& m = *decoded;

    if (m.kind == PageMessage::Kind::framework) {
        if (!is_framework_command(m.name)) {
            resolve({false, command_not_found(m.name)});
            return;
        }
        // Permission is checked before the handler's presence, and a missing permission table
        // refuses every framework call.
        if (target.permissions == nullptr || !target.permissions->allows(target.window_label, m.name)) {
            resolve({false, m.name + " not allowed on window \"" + target.window_label + "\""});
            return;
        }
        if (!target.framework) {
            resolve({false, command_not_found(m.name)});
            return;
        }
        auto result = target.framework(m.name, m.args);
        resolve(result ? Reply{true, std::move(*result)} : Reply{false, result.error()});
        return;
    }

    // The resolver handed on is the once-wrapped one, so an application handler that keeps it can
    // still answer only once; a false return means no such command.
    Invoke call = target.base;
    call.command = m.name;
    call.args = std::move(m.args);
    call.resolve = resolve;
    if (!target.application || !target.application(std::move(call))) resolve({false, command_not_found(m.name)});
}

}  // namespace

void route_message(std::string_view message, ChannelTarget& target, Resolver resolve) {
    // A handler may answer and then throw, or hand the resolver to a task and then throw: the first
    // answer is the one the page gets.
    Resolver once = answer_once(std::move(resolve));
    try {
        route(message, target, once);
    } catch (...) {
        once({false, failure_text(std::current_exception())});
    }
}

// A null pointer and exceptions not derived from std::exception both get the generic text.
std::string failure_text(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return "Ondrel ran out of memory while handling the page's call.";
    } catch (const std::exception& e) {
        return std::string("Ondrel could not handle the page's call: ") + e.what();
    } catch (...) {
    }
    return "Ondrel could not handle the page's call.";
}

}  // namespace platform
