// Compact JSON written straight into one text buffer, every object's members in ascending byte order
// of their keys and, of members with the same key, only the last. Members are written as they come
// and an object is put in order in place when it closes, so nothing is built as a tree first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quennet {

class JsonWriter {
public:
    // `expected` is room to reserve for the text; reserved room that is never written costs no memory.
    explicit JsonWriter(std::size_t expected = 0);

    void raw(char c) { text_.push_back(c); }
    void raw(std::string_view text) { text_.append(text); }
    // A string (well-formed UTF-8) with quotes and the escapes JSON needs.
    void string(std::string_view text);
    void number(std::int64_t value);
    void number(std::uint64_t value);
    void number(double value);

    // An object: begin, then for each member `key` followed by its value and `end_member`, then end.
    // A key must stay readable until its object ends.
    void begin_object();
    void key(std::string_view key);
    void end_member();
    // A member that is absent: an earlier member with this key is not written.
    void absent(std::string_view key);
    // Takes back the member just ended, leaving it absent.
    void take_back_member();
    // Takes back every member of the open object written so far.
    void clear_object();
    // Puts the object's members in order and closes it; answers how many members it has.
    std::size_t end_object();

    std::string take() { return std::move(text_); }

private:
    struct Member {
        std::string_view key;
        std::size_t cut;    // where the text was before the member (its comma included)
        std::size_t begin;  // where the member's key starts
        std::size_t end;    // where the member ends; begin == end for an absent member
    };
    struct Object {
        std::size_t start;  // offset of '{'
        std::size_t first;  // its first member in members_
        std::size_t written = 0;
        bool reorder = false;  // out of order, repeated keys or absent members
    };

    std::string text_;
    std::vector<Member> members_;
    std::vector<Object> objects_;
    std::vector<std::size_t> order_;

    void order(Object& object);
};

}  // namespace quennet
