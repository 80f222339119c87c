// The URL Standard's basic URL parser, without a base URL and without state overrides. It works on
// code points, so every step reads like the Standard's own; domain names go through ICU's UTS #46
// processing with the Standard's flags.
#include "network/url.hpp"
#include "common/text.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstddef>
#include <vector>

namespace network {
namespace {

namespace ascii = text::ascii;
using ascii::hex_value;
using ascii::lower;
using text::append_utf8;

using Cp = char32_t;
using Text = std::u32string;
// Lies above U+10FFFF, so it never equals a decoded code point; the `at` helpers return it for any
// index outside the input, letting every state treat running off the end as one more character.
constexpr Cp eof = 0xFFFFFFFF;

// --- UTF-8 ------------------------------------------------------------------------------------

// Decodes like the Encoding Standard's UTF-8 decoder: each maximal invalid subpart becomes U+FFFD.
Text decode_utf8(std::string_view bytes) {
    // The reserve is an upper bound, since each byte yields at most one code point.
    Text out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        // needed counts the continuation bytes still expected; lower and upper bound only the
        // first continuation byte, which is how overlong forms (E0, F0), surrogates (ED) and
        // values above U+10FFFF (F4) are refused without computing the code point first.
        int needed = 0;
        Cp cp = 0;
        unsigned char lower = 0x80, upper = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            needed = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (b == 0xE0) lower = 0xA0;
            if (b == 0xED) upper = 0x9F;
            needed = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            if (b == 0xF0) lower = 0x90;
            if (b == 0xF4) upper = 0x8F;
            needed = 3;
            cp = b & 0x07;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        ++i;
        bool ok = true;
        for (int k = 0; k < needed; ++k) {
            // On a missing or out-of-range continuation byte the loop stops without consuming it,
            // so that byte is reread as a new start: E2 82 41 gives U+FFFD then 'A', not one
            // replacement for all three.
            if (i >= bytes.size()) {
                ok = false;
                break;
            }
            auto n = static_cast<unsigned char>(bytes[i]);
            if (n < lower || n > upper) {
                ok = false;
                break;
            }
            // Only the first continuation byte has the narrowed range; every later one must be
            // 80–BF.
            lower = 0x80;
            upper = 0xBF;
            cp = (cp << 6) | (n & 0x3F);
            ++i;
        }
        out.push_back(ok ? cp : 0xFFFD);
    }
    return out;
}

std::string to_utf8(const Text& text) {
    std::string out;
    out.reserve(text.size());
    for (Cp c : text) append_utf8(out, c);
    return out;
}

// --- character classes and percent-encode sets ------------------------------------------------

bool is_alpha(Cp c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(Cp c) { return c >= '0' && c <= '9'; }
bool is_hex(Cp c) { return ascii::hex_value(c) >= 0; }

// Everything above 0x7E, DEL and all non-ASCII included, is in this set, so any set built on it
// percent-encodes non-ASCII code points.
bool c0_control_set(Cp c) { return c <= 0x1F || c > 0x7E; }
bool fragment_set(Cp c) { return c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }
bool query_set(Cp c) { return c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool special_query_set(Cp c) { return query_set(c) || c == '\''; }
bool path_set(Cp c) { return query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; }
bool userinfo_set(Cp c) {
    // The range '[' to '^' covers '[', '\\', ']' and '^'.
    return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
           c == '|';
}

using EncodeSet = bool (*)(Cp);

// Characters outside the set are appended as UTF-8; characters inside are encoded byte by byte in
// upper-case hex, so U+00E9 becomes "%C3%A9".
void percent_encode(std::string& out, Cp c, EncodeSet set) {
    if (!set(c)) {
        append_utf8(out, c);
        return;
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string bytes;
    append_utf8(bytes, c);
    for (unsigned char b : bytes) {
        out.push_back('%');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
}

bool forbidden_host(Cp c) {
    switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}
// On top of the host set, domains also refuse every C0 control, '%' and DEL; this is checked on
// the ASCII result of domain_to_ascii.
bool forbidden_domain(Cp c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// --- hosts ------------------------------------------------------------------------------------

using HostResult = std::expected<std::string, std::string>;
const auto invalid_host = [] { return std::unexpected(std::string("invalid host")); };

// Takes the text between the brackets; piece is the next 16-bit piece to fill and compress the
// piece index where "::" stands, or -1 when there is none.
HostResult parse_ipv6(const Text& in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : eof; };
    // A leading colon is only allowed as part of "::"; piece then moves to 1 with piece 0 left at
    // zero.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return invalid_host();
        p += 2;
        compress = ++piece;
    }
    while (at(p) != eof) {
        if (piece == 8) return invalid_host();
        // Single colons are consumed after each piece, so a colon seen here is the second half of
        // "::", and only one "::" is allowed.
        if (at(p) == ':') {
            if (compress != -1) return invalid_host();
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits make a piece; a fifth digit is left for the check below, which
        // rejects it.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        // A dot means the digits just read start an embedded IPv4 address, so the pointer is
        // rewound to them and they are reread as decimal.
        if (at(p) == '.') {
            if (length == 0) return invalid_host();
            p -= static_cast<std::size_t>(length);
            // The four IPv4 numbers fill two pieces, so they must start at piece 6 or earlier.
            if (piece > 6) return invalid_host();
            int numbers_seen = 0;
            while (at(p) != eof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return invalid_host();
                }
                if (!is_digit(at(p))) return invalid_host();
                while (is_digit(at(p))) {
                    int number = static_cast<int>(at(p) - '0');
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return invalid_host();
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return invalid_host();
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return invalid_host();
            break;
        }
        // A colon must be followed by more text; a trailing single colon fails.
        if (at(p) == ':') {
            ++p;
            if (at(p) == eof) return invalid_host();
        } else if (at(p) != eof) {
            return invalid_host();
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // The pieces written after "::" are moved to the end. For "1::2" the loop leaves
    // [1,2,0,0,0,0,0,0], piece 2, compress 1; one swap exchanges indexes 7 and 1, giving
    // [1,0,0,0,0,0,0,2].
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return invalid_host();
    }

    // The first longest run of two or more zero pieces is written as "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        // best_len starts at 1, so a single zero piece is never compressed, and the strict
        // comparison keeps the first of equally long runs.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    // ignore0 skips the rest of the compressed run once "::" is written.
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best) {
            // At index 0 both colons are written; elsewhere the previous piece already added one.
            // For [1,0,0,0,0,0,0,0] this yields "[1::]".
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string hex;
        unsigned v = address[i];
        // Lower-case hex without leading zeros; the do-while makes a zero piece print as "0".
        do {
            hex.insert(hex.begin(), digits[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += hex;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// An IPv4 number: decimal, octal with a leading 0, or hexadecimal with 0x. Values beyond 2^32 are
// clamped, which keeps them failing the range checks without overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
    // An empty label is not a number, so "1..2" fails as an IPv4 address.
    if (in.empty()) return std::nullopt;
    unsigned radix = 10;
    // A bare "0x" leaves nothing to read and returns 0; a lone "0" stays decimal because the octal
    // prefix needs at least two characters.
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char ch : in) {
        auto c = static_cast<unsigned char>(ch);
        unsigned d;
        if (radix == 16 && is_hex(c)) d = static_cast<unsigned>(hex_value(c));
        else if (radix == 10 && is_digit(c)) d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        else return std::nullopt;
        // Each digit must fit the radix, so "08" or "0xg" return nothing.
        value = value * radix + d;
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

// Always returns at least one part: "" gives [""] and "a." gives ["a", ""].
std::vector<std::string_view> split_dots(std::string_view in) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = in.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(in.substr(start));
            return parts;
        }
        parts.push_back(in.substr(start, dot - start));
        start = dot + 1;
    }
}

// One trailing dot is ignored, so "1.2.3.4." ends in a number; a lone "" does not.
bool ends_in_number(std::string_view in) {
    auto parts = split_dots(in);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    auto last = parts.back();
    // An all-decimal last label counts even if too large to be valid, which sends the host to
    // parse_ipv4 to fail there instead of being taken as a domain.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

// Reached only when ends_in_number held, so a domain like "example.123" fails here because
// "example" is not a number.
HostResult parse_ipv4(std::string_view in) {
    auto parts = split_dots(in);
    // A single trailing dot is dropped before counting, as in ends_in_number.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return invalid_host();
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return invalid_host();
        numbers.push_back(*n);
    }
    // Every number but the last must fit one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return invalid_host();
    // The last number fills the remaining bytes: with three numbers it must be below 2^16, with
    // one below 2^32.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return invalid_host();
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift) out += '.';
    }
    return out;
}

// Non-ASCII names: UTS #46 ToASCII with CheckHyphens, VerifyDnsLength and UseSTD3ASCIIRules off, CheckBidi and
// CheckJoiners on, nontransitional processing.
HostResult domain_to_ascii(const std::string& domain) {
    bool ascii = true;
    for (unsigned char c : domain) ascii = ascii && c < 0x80;
    if (ascii) {
        // ASCII names are only lower-cased; "xn--" labels are taken as written, valid or not.
        return ascii::lowered(domain);
    }
    // Built once on first use; if ICU cannot open it, the pointer stays null and every non-ASCII
    // domain is refused.
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII,
                                      &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    // The size cap keeps both the input length and the first buffer size (size·4 + 64) within
    // int32_t for ICU's arguments.
    if (!idna || domain.size() > 0x7FFFFFF) return invalid_host();
    // These errors come from the length and hyphen checks that the processing turns off, plus
    // empty labels, so they are ignored; any other error flag rejects the host.
    constexpr std::uint32_t tolerated = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                static_cast<int32_t>(out.size()), &info, &status);
        // On a first overflow ICU has reported the needed length, so the buffer is resized to it
        // and the call repeated once; a second failure falls through to invalid.
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~tolerated) != 0) return invalid_host();
        out.resize(static_cast<std::size_t>(length));
        // A name that maps to nothing, such as one made only of ignored code points, is not a
        // host.
        if (out.empty()) return invalid_host();
        return out;
    }
    return invalid_host();
}

HostResult parse_host(const Text& input, bool special) {
    if (!input.empty() && input.front() == '[') {
        // "[" alone fails because its last character is not ']'.
        if (input.back() != ']' || input.size() < 2) return invalid_host();
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Non-special hosts are opaque: forbidden code points fail, '%' is kept, and controls and
    // non-ASCII are percent-encoded.
    if (!special) {
        std::string out;
        for (Cp c : input) {
            if (forbidden_host(c)) return invalid_host();
            percent_encode(out, c, c0_control_set);
        }
        return out;
    }
    // Percent-escapes are decoded to bytes first, then read as UTF-8, so "%C3%A9" reaches ICU as
    // U+00E9 and invalid bytes become U+FFFD.
    Text domain = decode_utf8(percent_decode(to_utf8(input)));
    if (!domain.empty() && domain.front() == 0xFEFF) domain.erase(0, 1);
    auto ascii = domain_to_ascii(to_utf8(domain));
    if (!ascii) return ascii;
    for (unsigned char c : *ascii)
        if (forbidden_domain(c)) return invalid_host();
    // A name ending in a numeric label must be a valid IPv4 address; there is no fallback to a
    // domain.
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// --- the state machine ------------------------------------------------------------------------

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Accepts a letter followed by ':' or '|'; only the ':' form counts as normalized.
bool windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) { return windows_drive_letter(s) && s[1] == ':'; }

// The percent-encoded dot is matched case-insensitively, so "%2E" is a dot too.
bool single_dot(std::string_view s) { return s == "." || ascii::iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
    return s == ".." || ascii::iequals(s, ".%2e") || ascii::iequals(s, "%2e.") || ascii::iequals(s, "%2e%2e");
}

enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

std::unexpected<std::string> fail(const char* why) { return std::unexpected(std::string(why)); }

}  // namespace

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // An escape needs two hex digits after '%'; anything else is copied as written, so
        // "%41%zz" becomes "A%zz".
        if (in[i] == '%' && i + 2 < in.size() && is_hex(static_cast<unsigned char>(in[i + 1])) &&
            is_hex(static_cast<unsigned char>(in[i + 2]))) {
            out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                            hex_value(static_cast<unsigned char>(in[i + 2]))));
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

// Exactly these six schemes get authority parsing, backslash-as-slash and the special query set;
// only "file" lacks a default port.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::expected<Url, std::string> parse_url(std::string_view text) {
    Text raw = decode_utf8(text);
    // Leading and trailing code points up to U+0020 (C0 controls and space) are trimmed, then tab,
    // LF and CR are removed everywhere.
    std::size_t begin = 0, end = raw.size();
    while (begin < end && raw[begin] <= 0x20) ++begin;
    while (end > begin && raw[end - 1] <= 0x20) --end;
    Text in;
    in.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') in.push_back(raw[i]);

    Url url;
    // Hierarchical paths are built as segments so ".." can drop the previous one; they are joined
    // only after the loop.
    std::vector<std::string> path;
    bool special = false;
    State state = State::scheme_start;
    std::string sbuf;  // scheme, port digits, or a path segment (already encoded)
    Text cbuf;         // authority or host code points
    // at_sign_seen lets a later '@' fold the earlier one into the userinfo; inside_brackets keeps
    // IPv6 colons from starting a port; password_token_seen marks the first ':' of the userinfo.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

    const auto size = static_cast<std::ptrdiff_t>(in.size());
    auto at = [&](std::ptrdiff_t i) { return (i >= 0 && i < size) ? in[static_cast<std::size_t>(i)] : eof; };

    // The loop also visits p == size with c == eof so each state can finish; a state that steps
    // back with --p is simply revisited at eof on the next pass.
    for (std::ptrdiff_t p = 0;; ++p) {
        const Cp c = at(p);
        switch (state) {
        case State::scheme_start:
            if (is_alpha(c)) {
                sbuf.push_back(static_cast<char>(lower(c)));
                state = State::scheme;
            } else {
                return fail("missing scheme");
            }
            break;

        case State::scheme:
            if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                sbuf.push_back(static_cast<char>(lower(c)));
            } else if (c == ':') {
                url.scheme = std::move(sbuf);
                sbuf.clear();
                special = is_special_scheme(url.scheme);
                if (url.scheme == "file") {
                    state = State::file;
                } else if (special) {
                    state = State::special_authority_slashes;
                } else if (at(p + 1) == '/') {
                    state = State::path_or_authority;
                    ++p;
                } else {
                    url.opaque_path = true;
                    state = State::opaque_path;
                }
            } else {
                return fail("missing scheme");
            }
            break;

        case State::special_authority_slashes:
            // Without "//" the current character is reprocessed, so "http:host" still reaches the
            // authority.
            if (c == '/' && at(p + 1) == '/') ++p;
            else --p;
            state = State::special_authority_ignore_slashes;
            break;

        case State::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state = State::authority;
                --p;
            }
            break;

        case State::path_or_authority:
            if (c == '/') {
                state = State::authority;
            } else {
                state = State::path;
                --p;
            }
            break;

        case State::authority:
            if (c == '@') {
                if (at_sign_seen) cbuf.insert(0, U"%40");
                at_sign_seen = true;
                for (Cp b : cbuf) {
                    // Only the first colon separates username from password; later ones are
                    // percent-encoded into the password.
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    percent_encode(password_token_seen ? url.password : url.username, b, userinfo_set);
                }
                cbuf.clear();
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (at_sign_seen && cbuf.empty()) return fail("missing host");
                p -= static_cast<std::ptrdiff_t>(cbuf.size()) + 1;
                cbuf.clear();
                state = State::host;
            } else {
                cbuf.push_back(c);
            }
            break;

        case State::host:
            // A colon inside brackets belongs to an IPv6 address, not the port.
            if (c == ':' && !inside_brackets) {
                if (cbuf.empty()) return fail("missing host");
                auto host = parse_host(cbuf, special);
                if (!host) return std::unexpected(host.error());
                url.host = std::move(*host);
                cbuf.clear();
                state = State::port;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                // Stepping back lets path_start see the terminator itself.
                --p;
                if (special && cbuf.empty()) return fail("missing host");
                auto host = parse_host(cbuf, special);
                if (!host) return std::unexpected(host.error());
                url.host = std::move(*host);
                cbuf.clear();
                state = State::path_start;
            } else {
                if (c == '[') inside_brackets = true;
                if (c == ']') inside_brackets = false;
                cbuf.push_back(c);
            }
            break;

        case State::port:
            if (is_digit(c)) {
                sbuf.push_back(static_cast<char>(c));
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (!sbuf.empty()) {
                    std::uint32_t port = 0;
                    for (char d : sbuf) {
                        port = port * 10 + static_cast<std::uint32_t>(d - '0');
                        // Checked after each digit, so a long digit string fails before the number
                        // can overflow.
                        if (port > 65535) return fail("invalid port");
                    }
                    if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
                    sbuf.clear();
                }
                state = State::path_start;
                --p;
            } else {
                // Any other character, as in "h:8a", fails.
                return fail("invalid port");
            }
            break;

        case State::file:
            url.scheme = "file";
            // file URLs always get a host, empty unless the file_host state sets one.
            url.host = "";
            if (c == '/' || c == '\\') {
                state = State::file_slash;
            } else {
                state = State::path;
                --p;
            }
            break;

        case State::file_slash:
            if (c == '/' || c == '\\') {
                state = State::file_host;
            } else {
                state = State::path;
                --p;
            }
            break;

        case State::file_host:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                std::string as_text = to_utf8(cbuf);
                if (windows_drive_letter(as_text)) {
                    // The drive letter is the first path segment, not a host.
                    state = State::path;
                    sbuf = as_text;
                    cbuf.clear();
                } else if (cbuf.empty()) {
                    url.host = "";
                    state = State::path_start;
                } else {
                    auto host = parse_host(cbuf, true);
                    if (!host) return std::unexpected(host.error());
                    // "localhost" is stored as the empty host.
                    url.host = (*host == "localhost") ? std::string() : std::move(*host);
                    cbuf.clear();
                    state = State::path_start;
                }
            } else {
                cbuf.push_back(c);
            }
            break;

        case State::path_start:
            // Special URLs always get a path; a leading slash or backslash is consumed, anything
            // else is reread as the first segment.
            if (special) {
                state = State::path;
                if (c != '/' && c != '\\') --p;
            } else if (c == '?') {
                url.query = "";
                state = State::query;
            } else if (c == '#') {
                url.fragment = "";
                state = State::fragment;
            } else if (c != eof) {
                state = State::path;
                if (c != '/') --p;
            }
            break;

        case State::path:
            if (c == eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                const bool slash = c == '/' || (special && c == '\\');
                if (double_dot(sbuf)) {
                    if (!(url.scheme == "file" && path.size() == 1 && normalized_windows_drive_letter(path[0])) &&
                        !path.empty())
                        path.pop_back();
                    if (!slash) path.emplace_back();
                } else if (single_dot(sbuf)) {
                    if (!slash) path.emplace_back();
                } else {
                    // A drive letter as the first segment of a file path is normalized, so "C|" is
                    // stored as "C:".
                    if (url.scheme == "file" && path.empty() && windows_drive_letter(sbuf)) sbuf[1] = ':';
                    // Empty segments are kept, so "a//b" keeps the doubled slash.
                    path.push_back(sbuf);
                }
                sbuf.clear();
                if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                }
            } else {
                percent_encode(sbuf, c, path_set);
            }
            break;

        case State::opaque_path:
            if (c == '?') {
                url.query = "";
                state = State::query;
            } else if (c == '#') {
                url.fragment = "";
                state = State::fragment;
            } else if (c == ' ') {
                // A space right before the query or fragment would otherwise be lost on reparsing.
                Cp next = at(p + 1);
                url.path += (next == '?' || next == '#') ? "%20" : " ";
            } else if (c != eof) {
                // Opaque paths encode only controls and non-ASCII; everything else is kept as
                // written.
                percent_encode(url.path, c, c0_control_set);
            }
            break;

        case State::query:
            if (c == '#') {
                url.fragment = "";
                state = State::fragment;
            } else if (c != eof) {
                // Special schemes also encode the apostrophe in queries.
                percent_encode(*url.query, c, special ? special_query_set : query_set);
            }
            break;

        case State::fragment:
            if (c != eof) percent_encode(*url.fragment, c, fragment_set);
            break;
        }
        // Reached past the end only when the state did not step back, so all pending work at eof
        // is done before leaving.
        if (p >= size) break;
    }

    if (!url.opaque_path) {
        url.path.clear();
        for (const auto& segment : path) {
            url.path += '/';
            url.path += segment;
        }
    }
    return url;
}

std::string href(const Url& url) {
    std::string out = url.scheme + ":";
    if (url.host) {
        out += "//";
        // The '@' is written only when there is some userinfo, and the ':' only when the password
        // is non-empty.
        if (!url.username.empty() || !url.password.empty()) {
            out += url.username;
            if (!url.password.empty()) out += ":" + url.password;
            out += '@';
        }
        out += *url.host;
        if (url.port) out += ":" + std::to_string(*url.port);
    } else if (!url.opaque_path && url.path.starts_with("//")) {
        // Keeps "//" at the start of the path from reading as an authority.
        out += "/.";
    }
    out += url.path;
    if (url.query) out += "?" + *url.query;
    if (url.fragment) out += "#" + *url.fragment;
    return out;
}

std::string origin(const Url& url) {
    if (url.scheme == "blob") {
        // A blob URL's origin is that of the URL in its path, but only when that URL is http or
        // https; anything else gives "null".
        auto inner = parse_url(url.path);
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return origin(*inner);
        return "null";
    }
    if (url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" || url.scheme == "wss" ||
        url.scheme == "ftp") {
        // Default ports were dropped while parsing, so only a non-default port appears here.
        std::string out = url.scheme + "://" + url.host.value_or("");
        if (url.port) out += ":" + std::to_string(*url.port);
        return out;
    }
    // file and every non-special scheme have an opaque origin, written "null".
    return "null";
}

}  // namespace network
