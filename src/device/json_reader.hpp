// A strict streaming reader of one JSON text (RFC 8259): white space is space, tab, line feed and
// carriage return only; nothing may follow the value; arrays and objects nested 128 deep are refused;
// strings must be well-formed UTF-8 with valid escapes and no lone surrogates; a number beyond the
// range of a double is refused wherever it stands, and a tiny one reads as zero of its sign. The
// caller walks the text value by value: what it passes over is checked but never built, and what it
// keeps is written straight to a JsonWriter.
#pragma once

#include "device/json_writer.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quennet {

class JsonReader {
public:
    static constexpr int max_depth = 128;

    explicit JsonReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // The first byte of the next value, after white space; 0 at the end of the text.
    char peek() {
        space();
        return p_ == end_ ? '\0' : *p_;
    }
    // Whether only white space is left.
    bool at_end() { return peek() == '\0' && p_ == end_; }

    // Each of these reads one value; false means the text is not JSON (or not of the kind asked for).
    bool skip();
    bool copy(JsonWriter& out);
    // A string value, unescaped; the text stays readable for the reader's lifetime.
    bool string(std::string_view& text);

    // An object: member(key) is called on each member with the reader on the member's value, which
    // it must read; its false stops the walk. Keys stay readable for the reader's lifetime.
    template <typename Member>
    bool object(Member&& member) {
        if (!open_object()) return false;
        if (close_empty('}')) return true;
        for (;;) {
            std::string_view key;
            if (!member_key(key) || !member(key)) return false;
            switch (next('}')) {
            case Next::more: continue;
            case Next::closed: return true;
            case Next::bad: return false;
            }
        }
    }

private:
    enum class Next { more, closed, bad };

    const char* p_;
    const char* end_;
    int depth_ = 0;
    // Unescaped keys and strings, in blocks that never move.
    std::vector<std::unique_ptr<char[]>> kept_;
    std::size_t kept_room_ = 0;
    char* kept_at_ = nullptr;
    std::string unescaped_;

    void space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool open_object();
    bool close_empty(char close);
    bool member_key(std::string_view& key);
    Next next(char close);

    bool string_text(std::string_view& text, bool& escaped);
    bool skip_string(bool& escaped);
    bool skip_number();
    bool literal(std::string_view word);
    void unescape(const char* begin, const char* end, std::string& out);
    std::string_view keep(std::string_view text);
    bool copy_number(JsonWriter& out);
};

}  // namespace quennet
