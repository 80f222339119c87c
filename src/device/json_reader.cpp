/*
 * Reads JSON text in place, checking it strictly as it goes: strings must be whole UTF-8 with
 * valid escapes and surrogate pairs, numbers must follow the JSON grammar and fit a double, and
 * nesting stops at max_depth. `depth_` rises at each opening bracket and falls when the matching
 * close is read, whether by close_empty or next. Strings come back as views into the body, and
 * escaped ones as copies in the reader's kept blocks. `skip` passes over a value with an explicit
 * stack. `copy` hands a value to a JsonWriter, passing already-compact text through raw and
 * rewriting escaped strings and numbers that need it.
 */
#include "device/json_reader.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quennet {
namespace {

// Four hex digits at p (p + 4 <= end checked by the caller), or -1.
long hex4(const char* p) {
    // Each digit shifts the value one hex place, so "00e9" gives 233; any non-hex digit gives -1,
    // and the largest result is 0xFFFF.
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        int h = text::ascii::hex_value(p[i]);
        if (h < 0) return -1;
        value = value * 16 + h;
    }
    return value;
}

// The syntax of a number at p; p is left after it.
struct NumberText {
    const char* begin;
    const char* end;
    bool integer = true;
    bool exponent = false;
    long integer_digits = 0;
};

// Follows the JSON grammar: an optional minus, then a single 0 or a run starting 1 to 9, then a
// fraction and an exponent that each need at least one digit. "-" and "1." fail. "01" scans as "0"
// and leaves p on the '1', which whatever reads next then rejects.
bool scan_number(const char*& p, const char* end, NumberText& n) {
    n.begin = p;
    if (p != end && *p == '-') ++p;
    if (p == end) return false;
    const char* digits = p;
    if (*p == '0') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        while (p != end && *p >= '0' && *p <= '9') ++p;
    } else {
        return false;
    }
    // Counts the digits of the integer part only, so "123.4" gives 3 and "0.001" gives 1.
    n.integer_digits = p - digits;
    if (p != end && *p == '.') {
        n.integer = false;
        ++p;
        if (p == end || *p < '0' || *p > '9') return false;
        while (p != end && *p >= '0' && *p <= '9') ++p;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        n.integer = false;
        n.exponent = true;
        ++p;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        if (p == end || *p < '0' || *p > '9') return false;
        while (p != end && *p >= '0' && *p <= '9') ++p;
    }
    n.end = p;
    return true;
}

// Without an exponent, only an integer part of 309 digits or more can reach beyond a double.
bool may_leave_double_range(const NumberText& n) { return n.exponent || n.integer_digits >= 309; }

// The power of ten of a well-formed non-zero number's first significant digit (clamped).
long decimal_magnitude(const char* p, const char* end) {
    // Expects text that scan_number accepted and `end` at the number's end, since the exponent
    // sign is read without a bound check. The exponent is clamped at 1e9 so that the long cannot
    // overflow.
    if (*p == '-') ++p;
    long digits_before_point = 0, zeros_after_point = 0;
    bool significant = false;
    while (p != end && *p >= '0' && *p <= '9') {
        significant = significant || *p != '0';
        if (significant) ++digits_before_point;
        ++p;
    }
    if (p != end && *p == '.') {
        ++p;
        while (!significant && p != end && *p == '0') {
            ++zeros_after_point;
            ++p;
        }
        while (p != end && *p >= '0' && *p <= '9') ++p;
    }
    long exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        for (; p != end; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1'000'000'000L);
        if (negative) exponent = -exponent;
    }
    // For "0.00123", the "0" is not significant and two zeros follow the point, so the result is
    // -2 - 1 = -3. For "123e5" it is 3 - 1 + 5 = 7, and for "1e-400" it is 0 - 400 = -400.
    return (significant && digits_before_point > 0 ? digits_before_point - 1 : -zeros_after_point - 1) + exponent;
}

// A number's value: an integer that fits 64 bits as such, anything else as a double. A number
// beyond the range of a double has no faithful form to write back and is refused; a tiny one
// rounds to zero (or a subnormal).
struct NumberValue {
    // Only the member matching `kind` is set.
    enum class Kind { signed_integer, unsigned_integer, floating } kind;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
};

// Integers go to int64 when negative and uint64 otherwise, so "18446744073709551615" stays an
// integer while "-9223372036854775809" falls through to a double. When a double overflows or
// underflows, the number is read again as long double. A value below one that even long double
// cannot hold becomes a signed zero. A value that long double holds is narrowed, or refused when
// it is beyond the double maximum. So "1e-400" becomes 0 and "1e400" is refused.
bool number_value(const NumberText& n, NumberValue& v) {
    if (n.integer) {
        if (*n.begin == '-') {
            auto r = std::from_chars(n.begin, n.end, v.i);
            if (r.ec == std::errc() && r.ptr == n.end) {
                v.kind = NumberValue::Kind::signed_integer;
                return true;
            }
        } else {
            auto r = std::from_chars(n.begin, n.end, v.u);
            if (r.ec == std::errc() && r.ptr == n.end) {
                v.kind = NumberValue::Kind::unsigned_integer;
                return true;
            }
        }
    }
    v.kind = NumberValue::Kind::floating;
    auto r = std::from_chars(n.begin, n.end, v.d);
    if (r.ec == std::errc::result_out_of_range && r.ptr == n.end) {
        long double wide;
        auto w = std::from_chars(n.begin, n.end, wide);
        if (w.ec == std::errc::result_out_of_range && w.ptr == n.end && decimal_magnitude(n.begin, n.end) < 0) {
            v.d = *n.begin == '-' ? -0.0 : 0.0;
            return true;
        }
        if (w.ec != std::errc() || w.ptr != n.end || std::fabs(wide) > std::numeric_limits<double>::max())
            return false;
        v.d = static_cast<double>(wide);
        return true;
    }
    return r.ec == std::errc() && r.ptr == n.end;
}

}  // namespace

// The depth is raised before the brace is passed, so a nesting level reaching max_depth fails.
bool JsonReader::open_object() {
    space();
    if (p_ == end_ || *p_ != '{' || ++depth_ >= max_depth) return false;
    ++p_;
    return true;
}

// Used right after an opening bracket: it passes the close and lowers the depth only when the
// container is empty.
bool JsonReader::close_empty(char close) {
    space();
    if (p_ == end_ || *p_ != close) return false;
    ++p_;
    --depth_;
    return true;
}

// A string's text: its bytes when it holds no escape, else its unescaped text, readable until the next
// string is read.
bool JsonReader::string_text(std::string_view& text, bool& escaped) {
    space();
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = p_;
    escaped = false;
    if (!skip_string(escaped)) return false;
    // Once skip_string succeeds, p_ is just past the closing quote, so the contents lie between
    // start + 1 and p_ - 1.
    text = std::string_view(start + 1, static_cast<std::size_t>(p_ - 1 - (start + 1)));
    if (escaped) {
        unescaped_.clear();
        // Needs no checks of its own, because skip_string has already validated every escape.
        unescape(text.data(), text.data() + text.size(), unescaped_);
        text = unescaped_;
    }
    return true;
}

// Escaped text is copied into the kept blocks, so the next escaped string cannot overwrite it.
// Unescaped text is already a view into the body.
bool JsonReader::string(std::string_view& text) {
    bool escaped;
    if (!string_text(text, escaped)) return false;
    if (escaped) text = keep(text);
    return true;
}

bool JsonReader::member_key(std::string_view& key) {
    if (!string(key)) return false;
    space();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
}

// After a member or element, a comma means more follows, and the close char ends the container and
// lowers the depth. A trailing comma such as "[1,]" fails later, when ']' is read as a value.
JsonReader::Next JsonReader::next(char close) {
    space();
    if (p_ == end_) return Next::bad;
    if (*p_ == ',') {
        ++p_;
        return Next::more;
    }
    if (*p_ != close) return Next::bad;
    ++p_;
    --depth_;
    return Next::closed;
}

// Compares bytes only: "trueX" matches "true" and leaves the 'X' for the caller's next step to
// reject.
bool JsonReader::literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
        return false;
    p_ += word.size();
    return true;
}

// A string at p_ (on its opening quote), checked and passed over; `escaped` tells whether it holds
// an escape, that is whether its text differs from its bytes.
bool JsonReader::skip_string(bool& escaped) {
    const char* p = p_ + 1;
    for (;;) {
        // Plain ASCII runs, sixteen or eight bytes at a time.
#if defined(__SSE2__)
        while (end_ - p >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // A signed compare with 0x20 catches control bytes and every byte from 0x80 on.
            __m128i stop = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
            int mask = _mm_movemask_epi8(stop);
            if (mask != 0) {
                // The lowest set bit of the mask is the first byte that needs a look.
                p += __builtin_ctz(static_cast<unsigned>(mask));
                goto special;
            }
            p += 16;
        }
#endif
        while (end_ - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
            std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
            // Each (x - ones) & ~x term sets a byte's high bit when that byte of x was zero. The
            // 0x20 term flags control bytes, and the final `| w` flags bytes from 0x80 up. A hit
            // only sends the scan to the byte loop below, which finds the exact byte, so a
            // borrow's false flag costs nothing.
            std::uint64_t stop = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w) | w;
            if (stop & highs) break;
            p += 8;
        }
        while (p != end_) {
            auto c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++p;
        }
#if defined(__SSE2__)
    special:
#endif
        // Reaching the end inside a string means it has no closing quote.
        if (p == end_) return false;
        auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            p_ = p + 1;
            return true;
        }
        if (c < 0x20) return false;
        if (c >= 0x80) {
            // A byte from 0x80 up must start a whole sequence as text::utf8_sequence_length judges
            // it; a zero length rejects the string.
            auto length = text::utf8_sequence_length(p, end_);
            if (!length) return false;
            p += length;
            continue;
        }
        // An escape.
        escaped = true;
        if (end_ - p < 2) return false;
        switch (p[1]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            p += 2;
            continue;
        case 'u': {
            if (end_ - p < 6) return false;
            long cp = hex4(p + 2);
            if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;  // a lone trailing surrogate
            p += 6;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (end_ - p < 6 || p[0] != '\\' || p[1] != 'u') return false;
                long low = hex4(p + 2);
                if (low < 0xDC00 || low > 0xDFFF) return false;
                p += 6;
            }
            continue;
        }
        default:
            return false;
        }
    }
}

// The text of a checked string's contents [begin, end), escapes replaced by what they stand for.
void JsonReader::unescape(const char* begin, const char* end, std::string& out) {
    while (begin != end) {
        // memchr jumps from one backslash to the next, so plain runs are appended in one piece.
        const char* slash = static_cast<const char*>(std::memchr(begin, '\\', static_cast<std::size_t>(end - begin)));
        if (!slash) slash = end;
        out.append(begin, slash);
        if (slash == end) return;
        char e = slash[1];
        begin = slash + 2;
        switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            unsigned long cp = static_cast<unsigned long>(hex4(begin));
            begin += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<unsigned long>(hex4(begin + 2)) - 0xDC00);
                begin += 6;
            }
            text::append_utf8(out, static_cast<char32_t>(cp));
            break;
        }
        default: out.push_back(e);  // '"', '\\' or '/'
        }
    }
}

// A bump allocator. When the text does not fit, a new block of at least 4096 bytes is taken and
// what was left of the old one is dropped. Blocks never move, so earlier views stay valid.
std::string_view JsonReader::keep(std::string_view text) {
    if (text.size() > kept_room_) {
        kept_room_ = std::max<std::size_t>(4096, text.size());
        kept_.emplace_back(new char[kept_room_]);
        kept_at_ = kept_.back().get();
    }
    std::memcpy(kept_at_, text.data(), text.size());
    std::string_view kept(kept_at_, text.size());
    kept_at_ += text.size();
    kept_room_ -= text.size();
    return kept;
}

bool JsonReader::skip_number() {
    NumberText n;
    if (!scan_number(p_, end_, n)) return false;
    NumberValue v;
    // Only a number that may leave the double range is converted, so "123" is just scanned and
    // "1e400" is refused.
    return !may_leave_double_range(n) || number_value(n, v);
}

// Passes over one value without recursion: `in_object` says what each open level is.
bool JsonReader::skip() {
    // `level` rises only together with `depth_`, which is checked against max_depth first, so it
    // stays within `in_object`.
    bool in_object[max_depth];
    int level = 0;
    for (;;) {
        // A value.
        space();
        if (p_ == end_) return false;
        bool scalar = true;
        switch (*p_) {
        case '{':
        case '[': {
            bool is_object = *p_ == '{';
            if (++depth_ >= max_depth) return false;
            ++p_;
            in_object[level++] = is_object;
            // An empty container closes at once and, with `scalar` still true, is treated like a
            // finished scalar.
            if (close_empty(is_object ? '}' : ']')) {
                --level;
                break;
            }
            if (is_object) {
                std::string_view key;
                if (!member_key(key)) return false;
            }
            scalar = false;
            break;
        }
        case '"': {
            bool escaped;
            if (!skip_string(escaped)) return false;
            break;
        }
        case 't':
            if (!literal("true")) return false;
            break;
        case 'f':
            if (!literal("false")) return false;
            break;
        case 'n':
            if (!literal("null")) return false;
            break;
        default:
            if (!skip_number()) return false;
        }
        if (!scalar) continue;
        // After a value: the next member or element, or the end of as many levels as close here.
        for (;;) {
            if (level == 0) return true;
            bool is_object = in_object[level - 1];
            Next n = next(is_object ? '}' : ']');
            if (n == Next::bad) return false;
            if (n == Next::closed) {
                --level;
                continue;
            }
            if (is_object) {
                std::string_view key;
                if (!member_key(key)) return false;
            }
            break;
        }
    }
}

bool JsonReader::copy_number(JsonWriter& out) {
    NumberText n;
    if (!scan_number(p_, end_, n)) return false;
    // An integer of up to 18 digits is already in its written form, but for "-0".
    if (n.integer && n.integer_digits <= 18) {
        if (n.end - n.begin == 2 && n.begin[0] == '-' && n.begin[1] == '0') out.raw('0');
        else out.raw(std::string_view(n.begin, static_cast<std::size_t>(n.end - n.begin)));
        return true;
    }
    NumberValue v;
    if (!number_value(n, v)) return false;
    switch (v.kind) {
    case NumberValue::Kind::signed_integer: out.number(v.i); break;
    case NumberValue::Kind::unsigned_integer: out.number(v.u); break;
    case NumberValue::Kind::floating: out.number(v.d); break;
    }
    return true;
}

bool JsonReader::copy(JsonWriter& out) {
    space();
    if (p_ == end_) return false;
    switch (*p_) {
    case '{': {
        out.begin_object();
        bool read = object([&](std::string_view key) {
            out.key(key);
            if (!copy(out)) return false;
            out.end_member();
            return true;
        });
        if (!read) return false;
        out.end_object();
        return true;
    }
    case '[':
        // Arrays are copied here with the same depth accounting as open_object, while objects go
        // through `object`.
        if (++depth_ >= max_depth) return false;
        ++p_;
        out.raw('[');
        if (close_empty(']')) {
            out.raw(']');
            return true;
        }
        for (;;) {
            if (!copy(out)) return false;
            switch (next(']')) {
            case Next::more: out.raw(','); continue;
            case Next::closed: out.raw(']'); return true;
            case Next::bad: return false;
            }
        }
    case '"': {
        std::string_view text;
        bool escaped;
        if (!string_text(text, escaped)) return false;
        // Checked bytes without escapes need none written either.
        if (escaped) out.string(text);
        else out.raw(std::string_view(text.data() - 1, text.size() + 2));
        return true;
    }
    case 't':
        out.raw("true");
        return literal("true");
    case 'f':
        out.raw("false");
        return literal("false");
    case 'n':
        out.raw("null");
        return literal("null");
    default:
        return copy_number(out);
    }
}

}  // namespace quennet
