/*
 * Turns a device store's JSON text into a smaller snapshot text. `Reader` parses the whole text
 * strictly, while `child_of` maps each key onto a `Place` so that only the members the reduction
 * reads are built; everything else is validated and dropped. `reduce_device` then takes the kept
 * `device` object and builds a hardware summary from the first usable device entry, together with
 * each input, output, screen and auxiliary list cut down to its blocks. `reduce_device_store` ties
 * the two steps together: unreadable text is an error, a store with no `device` object gives no
 * snapshot, and a snapshot that cannot be dumped is an error.
 */
#include "main/device_snapshot.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quennet {
namespace {

using nlohmann::json;

// Nesting of arrays and objects this deep or deeper is refused.
constexpr int max_depth = 128;

// --- where a value sits in the store, and so what of it the reduction can read -------------------
//
// A store is parsed once, strictly, but only the members the reduction reads are built; everything
// else is validated and dropped while the parser walks past it. Every member that is built is
// stored under its key, a later duplicate replacing an earlier one, so the kept tree answers every
// question the reduction asks exactly as the whole tree would.

enum class Role : std::uint8_t {
    skip,   // validated, not built
    whole,  // built as it is
    block,  // built as it is, then cut down to its `pp` when it has one
    // Each of these roles is one level on the path that `child_of` walks. At such a level an
    // object has only its chosen members built, and any value that is not an object is kept as
    // null.
    root, device, system, device_list, entries, entry, entry_pp, hardware, card_list, cards, card, card_pp,
    list, items, item, canvas,
};
// The kind of list a value sits under, carried down from the list to its items so that the item
// rules can differ by kind.
enum class Kind : std::uint8_t { input, output, screen, aux, layer };

// `kind` matters only for `list`, `items` and `item`; every other role ignores it.
struct Place {
    Role role;
    Kind kind = Kind::input;
};

// `status` is a block for every kind, a layer has no other block, `control` is a block for all
// other kinds, and `mapping` only for outputs; for example, "control" on a layer item gives false.
bool is_block_of(Kind kind, std::string_view key) {
    if (key == "status") return true;
    if (kind == Kind::layer) return false;
    return key == "control" || (kind == Kind::output && key == "mapping");
}

// Maps a member key to the place of its value. The `entries`, `cards` and `items` levels accept
// every key, because each member there is one entry, card or item. Roles with no case here, and
// unknown keys, map to `skip`.
Place child_of(Place at, std::string_view key) {
    switch (at.role) {
    case Role::root:
        return {key == "device" ? Role::device : Role::skip};
    case Role::device:
        if (key == "system") return {Role::system};
        if (key == "inputList") return {Role::list, Kind::input};
        if (key == "outputList") return {Role::list, Kind::output};
        if (key == "screenList") return {Role::list, Kind::screen};
        // Both auxiliary names lead to the same list rules; `reduce_device` later keeps only one
        // of them.
        if (key == "auxiliaryList" || key == "auxiliaryScreenList") return {Role::list, Kind::aux};
        return {Role::skip};
    case Role::system:
        return {key == "deviceList" ? Role::device_list : Role::skip};
    case Role::device_list:
        return {key == "items" ? Role::entries : Role::skip};
    case Role::entries:
        return {Role::entry};
    case Role::entry:
        if (key == "pp") return {Role::entry_pp};
        if (key == "hardware") return {Role::hardware};
        return {Role::skip};
    case Role::entry_pp:
        return {key == "dev" || key == "label" ? Role::whole : Role::skip};
    case Role::hardware:
        return {key == "cardList" ? Role::card_list : Role::skip};
    case Role::card_list:
        return {key == "items" ? Role::cards : Role::skip};
    case Role::cards:
        return {Role::card};
    case Role::card:
        return {key == "pp" ? Role::card_pp : Role::skip};
    case Role::card_pp:
        return {key == "type" || key == "isAvailable" || key == "isPlugged" || key == "isEnabled" ? Role::whole
                                                                                                : Role::skip};
    case Role::list:
        if (key == "itemKeys") return {Role::whole};
        if (key == "items") return {Role::items, at.kind};
        return {Role::skip};
    case Role::items:
        return {Role::item, at.kind};
    case Role::item:
        if (is_block_of(at.kind, key)) return {Role::block};
        if (at.kind == Kind::output && key == "canvas") return {Role::canvas};
        // A screen's layer list is a list of its own, so its items follow the layer rules and keep
        // only `status`.
        if (at.kind == Kind::screen && key == "layerList") return {Role::list, Kind::layer};
        return {Role::skip};
    case Role::canvas:
        return {key == "status" ? Role::block : Role::skip};
    // Reached only through `build`, which parses an object as `members` with the `whole` role, so
    // every nested member is built as well.
    case Role::whole:
        return {Role::whole};
    default:
        return {Role::skip};
    }
}

// --- a strict RFC 8259 reader ---------------------------------------------------------------------

class Reader {
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // Reads the one value of the text into out, keeping what `place` asks for.
    bool document(Place place, json& out) {
        // Whitespace is allowed on both sides of the value, but any other byte left after it fails
        // the whole document.
        space();
        if (!value(place, out)) return false;
        space();
        return p_ == end_;
    }

private:
    const char* p_;
    const char* end_;
    // Counts the arrays and objects currently open across `members`, `build` and `skip`, so that
    // nesting is limited however a value is read.
    int depth_ = 0;

    // Only the four JSON whitespace bytes count as space.
    void space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // Checks the remaining length first, so `memcmp` never reads past `end_`.
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    bool value(Place place, json& out) {
        if (p_ == end_) return false;
        switch (place.role) {
        case Role::skip:
            return skip();
        case Role::whole:
            return build(out);
        // Example: a block `{"pp":{"a":1},"x":2}` is built whole and then replaced by
        // `{"pp":{"a":1}}`. A block with no `pp`, or one that is not an object, stays as it was
        // built.
        case Role::block:
            if (!build(out)) return false;
            if (out.is_object()) {
                auto pp = out.find("pp");
                if (pp != out.end()) {
                    json kept = json::object();
                    kept["pp"] = std::move(*pp);
                    out = std::move(kept);
                }
            }
            return true;
        default:
            // Structural roles expect an object; any other value is still fully validated before
            // it is dropped.
            if (*p_ != '{') {
                out = nullptr;  // present but not an object: the reduction only asks whether it is one
                return skip();
            }
            return members(place, out);
        }
    }

    // An object in which only some members are built.
    bool members(Place place, json& out) {
        // The level is counted before the brace is consumed, so the 128th nested level fails.
        if (++depth_ >= max_depth) return false;
        ++p_;
        out = json::object();
        space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            --depth_;
            return true;
        }
        std::string key;
        for (;;) {
            // `string` appends to its output, so the key buffer is cleared before each member.
            key.clear();
            if (p_ == end_ || *p_ != '"' || !string(&key)) return false;
            space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            space();
            Place inner = child_of(place, key);
            // Skipped members never appear in `out`, so `member()` later reports them as absent.
            if (inner.role == Role::skip) {
                if (!skip()) return false;
            } else {
                json member;
                if (!value(inner, member)) return false;
                // Assignment by key means that a later duplicate replaces an earlier one, matching
                // the lookup the reduction would see in a fully built tree.
                out[key] = std::move(member);
            }
            space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                space();
                continue;
            }
            if (*p_ != '}') return false;
            ++p_;
            --depth_;
            return true;
        }
    }

    // Builds any value whole.
    bool build(json& out) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{':
            return members({Role::whole}, out);  // every member is built whole
        case '[': {
            if (++depth_ >= max_depth) return false;
            ++p_;
            out = json::array();
            space();
            if (p_ != end_ && *p_ == ']') {
                ++p_;
                --depth_;
                return true;
            }
            for (;;) {
                json element;
                if (!build(element)) return false;
                out.push_back(std::move(element));
                space();
                if (p_ == end_) return false;
                if (*p_ == ',') {
                    ++p_;
                    space();
                    continue;
                }
                if (*p_ != ']') return false;
                ++p_;
                --depth_;
                return true;
            }
        }
        case '"': {
            std::string text;
            if (!string(&text)) return false;
            out = std::move(text);
            return true;
        }
        // The value is stored before the literal is checked; if the check fails, the whole parse
        // fails and the value is never used.
        case 't':
            out = true;
            return literal("true");
        case 'f':
            out = false;
            return literal("false");
        case 'n':
            out = nullptr;
            return literal("null");
        default:
            // Anything that is not a sign or a digit is refused by `number` itself.
            return number(&out);
        }
    }

    // Validates any value without building it.
    bool skip() {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{': {
            if (++depth_ >= max_depth) return false;
            ++p_;
            space();
            if (p_ != end_ && *p_ == '}') {
                ++p_;
                --depth_;
                return true;
            }
            for (;;) {
                if (p_ == end_ || *p_ != '"' || !string(nullptr)) return false;
                space();
                if (p_ == end_ || *p_ != ':') return false;
                ++p_;
                space();
                if (!skip()) return false;
                space();
                if (p_ == end_) return false;
                if (*p_ == ',') {
                    ++p_;
                    space();
                    continue;
                }
                if (*p_ != '}') return false;
                ++p_;
                --depth_;
                return true;
            }
        }
        case '[': {
            if (++depth_ >= max_depth) return false;
            ++p_;
            space();
            if (p_ != end_ && *p_ == ']') {
                ++p_;
                --depth_;
                return true;
            }
            for (;;) {
                if (!skip()) return false;
                space();
                if (p_ == end_) return false;
                if (*p_ == ',') {
                    ++p_;
                    space();
                    continue;
                }
                if (*p_ != ']') return false;
                ++p_;
                --depth_;
                return true;
            }
        }
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number(nullptr);
        }
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads exactly four hex digits, giving a value from 0 to 0xFFFF, and consumes nothing if any
    // one is missing or invalid.
    bool hex4(unsigned& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex(p_[i]);
            if (h < 0) return false;
            out = out * 16 + static_cast<unsigned>(h);
        }
        p_ += 4;
        return true;
    }

    // `cp` is at most 0x10FFFF and never a surrogate here. Example: 0xE9 becomes 0xC3 0xA9.
    static void append_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // One well-formed UTF-8 sequence of two to four bytes (no overlong forms, no surrogates).
    bool utf8_sequence() {
        auto b0 = static_cast<unsigned char>(*p_);
        int more;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            more = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            more = 2;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            more = 3;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // The lead byte plus `more` continuation bytes must all lie before `end_`.
        if (end_ - p_ <= more) return false;
        for (int i = 1; i <= more; ++i) {
            auto b = static_cast<unsigned char>(p_[i]);
            if (b < lo || b > hi) return false;
            lo = 0x80;
            hi = 0xBF;
        }
        p_ += more + 1;
        return true;
    }

    // A string at p_ (on its opening quote); its text goes to out unless out is null.
    bool string(std::string* out) {
        ++p_;
        for (;;) {
            // Plain ASCII runs, sixteen or eight bytes at a time.
            const char* run = p_;
#if defined(__SSE2__)
            while (end_ - p_ >= 16) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
                // A signed compare with 0x20 catches control bytes and every byte from 0x80 on.
                __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                            _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
                int mask = _mm_movemask_epi8(stop);
                if (mask != 0) {
                    // `ctz` of the mask gives the offset of the first stop byte in the sixteen.
                    p_ += __builtin_ctz(static_cast<unsigned>(mask));
                    break;
                }
                p_ += 16;
            }
#endif
            // For each byte, `(x - ones) & ~x` sets the high bit when that byte of x is zero
            // (quote or backslash), the same pattern with 0x20 flags bytes below 0x20, and `| w`
            // flags bytes of 0x80 or more. A borrow can also flag a harmless byte, which only ends
            // the word loop early; the byte loop below finds the exact stop.
            while (end_ - p_ >= 8) {
                std::uint64_t w;
                std::memcpy(&w, p_, 8);
                constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
                std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
                std::uint64_t stop =
                    ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w) | w;
                if (stop & highs) break;
                p_ += 8;
            }
            while (p_ != end_) {
                auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            // The run is appended before the stop byte is judged, so when this fails the text
            // already in `out` is incomplete; callers drop it on failure.
            if (out) out->append(run, p_);
            if (p_ == end_) return false;
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            // Raw control bytes must be escaped inside a string.
            if (c < 0x20) return false;
            // Non-ASCII bytes are checked as one complete UTF-8 sequence and then copied
            // unchanged.
            if (c >= 0x80) {
                const char* start = p_;
                if (!utf8_sequence()) return false;
                if (out) out->append(start, p_);
                continue;
            }
            // An escape.
            ++p_;
            if (p_ == end_) return false;
            char e = *p_++;
            char plain;
            switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                unsigned cp;
                if (!hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a lone trailing surrogate
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    p_ += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                if (out) append_utf8(*out, cp);
                // The code point has already been appended, so the loop continues without the
                // single-byte push below.
                continue;
            }
            default:
                return false;
            }
            if (out) out->push_back(plain);
        }
    }

    // The power of ten of a well-formed non-zero number's first significant digit (clamped).
    static long decimal_magnitude(const char* p, const char* end) {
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
            // Capping at a billion keeps a very long run of exponent digits from overflowing
            // `long`.
            for (; p != end; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1'000'000'000L);
            if (negative) exponent = -exponent;
        }
        return (significant && digits_before_point > 0 ? digits_before_point - 1 : -zeros_after_point - 1) + exponent;
    }

    // A number; built as a 64-bit integer when it is an integer that fits, else as a double.
    // A number beyond the range of a double has no faithful form to write back and is refused.
    bool number(json* out) {
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') ++p_;
        if (p_ == end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            return false;
        }
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            integer = false;
            ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        bool exponent = false;
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            exponent = true;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        // Only an exponent or a very long integer part can reach beyond the range of a double; such a
        // number is refused wherever it stands, kept or not.
        if (!out && !exponent && p_ - start < 300) return true;
        json dropped;
        // Skipped numbers that could be out of range still go through the same checks, written
        // into a value that is then discarded.
        if (!out) out = &dropped;
        // A negative integer is tried as int64 and any other as uint64. One that does not fit,
        // such as 18446744073709551616, falls through to a double.
        if (integer) {
            if (*start == '-') {
                std::int64_t v;
                auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) {
                    *out = v;
                    return true;
                }
            } else {
                std::uint64_t v;
                auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) {
                    *out = v;
                    return true;
                }
            }
        }
        double d;
        auto r = std::from_chars(start, p_, d);
        // Out of range for a double is tried again as a long double. Example: 1e-5000, still out
        // of range there and of magnitude -5000, becomes 0.0; 1e400 fails either as a long double
        // or the `max()` test, and is refused.
        if (r.ec == std::errc::result_out_of_range && r.ptr == p_) {
            // Too small rounds to zero or a subnormal; too large has no faithful form to write back.
            long double wide;
            auto w = std::from_chars(start, p_, wide);
            if (w.ec == std::errc::result_out_of_range && w.ptr == p_ && decimal_magnitude(start, p_) < 0) {
                *out = *start == '-' ? -0.0 : 0.0;
                return true;
            }
            if (w.ec != std::errc() || w.ptr != p_ || std::fabs(wide) > std::numeric_limits<double>::max())
                return false;
            *out = static_cast<double>(wide);
            return true;
        }
        if (r.ec != std::errc() || r.ptr != p_) return false;
        *out = d;
        return true;
    }
};

// Gives null for a value that is not an object or a key that is absent; a member kept as null is
// still found.
const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const json* object_member(const json& object, std::string_view key) {
    const json* m = member(object, key);
    return (m && m->is_object()) ? m : nullptr;
}

// Walks system.deviceList.items and picks the first entry, in the json object's key order, whose
// `pp.dev` is a string other than "NLC_DBG". That entry also needs hardware.cardList.items as
// objects; otherwise there is no summary at all.
std::optional<json> hardware_summary(const json& device) {
    const json* items = &device;
    for (std::string_view step : {"system", "deviceList", "items"}) {
        items = object_member(*items, step);
        if (!items) return std::nullopt;
    }
    const json* chosen = nullptr;
    for (const auto& [key, entry] : items->items()) {
        const json* pp = object_member(entry, "pp");
        const json* dev = pp ? member(*pp, "dev") : nullptr;
        if (dev && dev->is_string() && dev->get_ref<const std::string&>() != "NLC_DBG") {
            chosen = &entry;
            break;
        }
    }
    if (!chosen) return std::nullopt;
    const json* cards = chosen;
    for (std::string_view step : {"hardware", "cardList", "items"}) {
        cards = object_member(*cards, step);
        if (!cards) return std::nullopt;
    }
    // `pp` is known to exist here, because the chosen entry passed `object_member` for it during
    // selection.
    const json& pp = (*chosen)["pp"];
    const json* label = member(pp, "label");
    json summary = json::object();
    summary["model"] = pp["dev"];
    summary["label"] = label ? *label : json(nullptr);
    // Each count needs a key with the given prefix and a `pp.type` equal to the given type.
    summary["vpuCount"] = count_cards(*cards, "PROC_", "PROC");
    summary["inputCardCount"] = count_cards(*cards, "IN_", "IN");
    summary["outputCardCount"] = count_cards(*cards, "OUT_", "OUT");
    return summary;
}

// A list reduced to `items` (object items only, each cut to its blocks) and, when present, `itemKeys`;
// `extra` adds a list's own members to each reduced item.
template <typename Extra>
json reduce_list(const json& list, std::initializer_list<std::string_view> blocks, Extra extra) {
    json reduced = json::object();
    reduced["items"] = json::object();
    if (!list.is_object()) return reduced;
    if (const json* items = object_member(list, "items")) {
        for (const auto& [key, item] : items->items()) {
            if (!item.is_object()) continue;
            json kept = pick_members(item, blocks);
            extra(item, kept);
            reduced["items"][key] = std::move(kept);
        }
    }
    if (const json* keys = member(list, "itemKeys")) reduced["itemKeys"] = *keys;
    return reduced;
}

// A list that is present but was not an object was kept as null by the reader; it is still
// emitted, with empty `items`.
json reduce_device(const json& device) {
    auto no_extra = [](const json&, json&) {};
    json reduced = json::object();
    if (auto summary = hardware_summary(device)) reduced["hardwareSummary"] = std::move(*summary);
    if (const json* list = member(device, "inputList"))
        reduced["inputList"] = reduce_list(*list, {"control", "status"}, no_extra);
    if (const json* list = member(device, "outputList")) {
        reduced["outputList"] = reduce_list(*list, {"mapping", "control", "status"}, [](const json& item, json& kept) {
            if (const json* canvas = object_member(item, "canvas")) {
                json picked = pick_members(*canvas, {"status"});
                // A canvas with no `status` object is left out, rather than emitted as an empty
                // object.
                if (!picked.empty()) kept["canvas"] = std::move(picked);
            }
        });
    }
    if (const json* list = member(device, "screenList")) {
        reduced["screenList"] = reduce_list(*list, {"control", "status"}, [&](const json& item, json& kept) {
            if (const json* layers = member(item, "layerList"))
                kept["layerList"] = reduce_list(*layers, {"status"}, no_extra);
        });
    }
    // `auxiliaryList` wins when present, even as null; `auxiliaryScreenList` is used only when
    // `auxiliaryList` is absent.
    const char* aux = member(device, "auxiliaryList") ? "auxiliaryList" : "auxiliaryScreenList";
    if (const json* list = member(device, aux)) reduced[aux] = reduce_list(*list, {"control", "status"}, no_extra);
    return reduced;
}

}  // namespace

// Example: key "PROC_1" with pp {type:"PROC", isAvailable:true, isPlugged:true, isEnabled:true}
// counts, but `isEnabled:1` does not, because each flag must be a true boolean. Non-object input
// counts zero.
std::uint64_t count_cards(const json& items, std::string_view prefix, std::string_view type) {
    if (!items.is_object()) return 0;
    std::uint64_t count = 0;
    for (const auto& [key, card] : items.items()) {
        if (!key.starts_with(prefix)) continue;
        const json* pp = object_member(card, "pp");
        if (!pp) continue;
        auto is_true = [&](std::string_view name) {
            const json* flag = member(*pp, name);
            return flag && flag->is_boolean() && flag->get<bool>();
        };
        const json* card_type = member(*pp, "type");
        if (is_true("isAvailable") && is_true("isPlugged") && is_true("isEnabled") && card_type &&
            card_type->is_string() && card_type->get_ref<const std::string&>() == type)
            ++count;
    }
    return count;
}

// Only blocks that are objects are taken. A block with `pp` is cut to `{pp}`, any other is copied
// whole, so the outcome is the same whether or not the reader already cut it.
json pick_members(const json& item, std::initializer_list<std::string_view> names) {
    json kept = json::object();
    for (std::string_view name : names) {
        const json* block = object_member(item, name);
        if (!block) continue;
        if (const json* pp = member(*block, "pp")) {
            json only = json::object();
            only["pp"] = *pp;
            kept[std::string(name)] = std::move(only);
        } else {
            kept[std::string(name)] = *block;
        }
    }
    return kept;
}

// Parsing from the root role builds only the `device` branch of the store.
std::expected<std::optional<std::string>, std::string> reduce_device_store(std::string_view body) {
    json store;
    if (!Reader(body).document({Role::root}, store)) return std::unexpected(std::string(unreadable_device_data));
    const json* device = object_member(store, "device");
    // A readable store without a `device` object succeeds with no snapshot, which is distinct from
    // a parse failure.
    if (!device) return std::optional<std::string>();
    json snapshot = json::object();
    snapshot["device"] = reduce_device(*device);
    try {
        return std::optional<std::string>(snapshot.dump());
    } catch (const json::exception&) {
        return std::unexpected(std::string(snapshot_not_written));
    }
}

}  // namespace quennet
