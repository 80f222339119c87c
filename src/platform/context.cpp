/*
 * Parses version text of the form number.number.number with optional "-pre" and "+build" parts,
 * and answers which framework commands a window may call. parse_semver reads the text left to
 * right: take_number moves a view past each number, and the rest is split at the first '+' and
 * each part checked with valid_ident_list.
 */
#include "platform/context.hpp"

#include <cctype>
#include <charconv>

namespace platform {
namespace {

// Refuses a leading zero followed by another digit ("01"), though "0" alone passes; from_chars
// fails on no digits or a value beyond uint64, and on success s is moved past the digits, so
// "12.3" gives 12 and leaves ".3".
bool take_number(std::string_view& s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0' && std::isdigit(static_cast<unsigned char>(s[1])))) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc{} || p == s.data()) return false;
    s.remove_prefix(static_cast<size_t>(p - s.data()));
    return true;
}

// Dot-separated identifiers of letters, digits and '-', none empty: "rc.1" passes, while "a..b",
// ".a" and "a." fail because a dot or the end arrives at the start of an identifier.
bool valid_ident_list(std::string_view s) {
    if (s.empty()) return false;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '.') {
            if (i == start) return false;
            start = i + 1;
        } else if (!(std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-')) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view s = text;
    if (!take_number(s, v.major) || s.empty() || s[0] != '.') return std::nullopt;
    s.remove_prefix(1);
    if (!take_number(s, v.minor) || s.empty() || s[0] != '.') return std::nullopt;
    s.remove_prefix(1);
    if (!take_number(s, v.patch)) return std::nullopt;
    // The first '+' ends the pre-release, so for "1.2.3-rc.1+b.5" the rest is "-rc.1" and the
    // build is "b.5"; a '+' with nothing after it fails the build check.
    auto plus = s.find('+');
    std::string_view build = plus == std::string_view::npos ? std::string_view{} : s.substr(plus + 1);
    std::string_view rest = plus == std::string_view::npos ? s : s.substr(0, plus);
    if (plus != std::string_view::npos && !valid_ident_list(build)) return std::nullopt;
    if (!rest.empty()) {
        // Anything left after the patch number must be a '-' with identifiers, so "1.2.3x" is
        // refused.
        if (rest[0] != '-' || !valid_ident_list(rest.substr(1))) return std::nullopt;
        v.pre_release = rest.substr(1);
    }
    v.build = build;
    return v;
}

// Only the first entry whose label matches decides; later entries with the same label are never
// read, and an unlisted window may call nothing.
bool Permissions::allows(std::string_view window, std::string_view command) const {
    for (const auto& [label, commands] : allowed_by_window)
        if (label == window) return commands.contains(std::string(command));
    return false;
}

}  // namespace platform
