#include "device/json_writer.hpp"
#include "platform/json_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <new>

namespace quennet {

JsonWriter::JsonWriter(std::size_t expected) {
    try {
        text_.reserve(expected);
    } catch (const std::bad_alloc&) {
        // Where address space is not promised ahead of use, the text grows as it is written.
    }
}

void JsonWriter::string(std::string_view text) {
    text_.push_back('"');
    const char* run = text.data();
    const char* end = text.data() + text.size();
    for (const char* p = run; p != end; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        text_.append(run, p);
        run = p + 1;
        char buffer[7];
        text_.append(platform::json_escape(c, buffer));
    }
    text_.append(run, end);
    text_.push_back('"');
}

void JsonWriter::number(std::int64_t value) {
    std::array<char, 24> digits;
    auto r = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    text_.append(digits.data(), r.ptr);
}

void JsonWriter::number(std::uint64_t value) {
    std::array<char, 24> digits;
    auto r = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    text_.append(digits.data(), r.ptr);
}

// The shortest form that reads back as the same double, in the style of the rest of the program's
// JSON (nlohmann's): "100.0", "1.5e+300", "0.0", "-0.0".
void JsonWriter::number(double value) {
    std::array<char, 64> digits;
    char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value);
    text_.append(digits.data(), end);
}

void JsonWriter::begin_object() {
    objects_.push_back({text_.size(), members_.size()});
    text_.push_back('{');
}

void JsonWriter::key(std::string_view key) {
    Object& object = objects_.back();
    std::size_t cut = text_.size();
    if (object.written) text_.push_back(',');
    if (!object.reorder && members_.size() > object.first && !(members_.back().key < key)) object.reorder = true;
    members_.push_back({key, cut, text_.size(), 0});
    string(key);
    text_.push_back(':');
}

void JsonWriter::end_member() {
    members_.back().end = text_.size();
    ++objects_.back().written;
}

void JsonWriter::absent(std::string_view key) {
    members_.push_back({key, text_.size(), text_.size(), text_.size()});
    objects_.back().reorder = true;
}

void JsonWriter::take_back_member() {
    Member& member = members_.back();
    text_.resize(member.cut);
    member.begin = member.end = member.cut;
    --objects_.back().written;
    objects_.back().reorder = true;
}

void JsonWriter::clear_object() {
    Object& object = objects_.back();
    text_.resize(object.start + 1);
    members_.resize(object.first);
    object.written = 0;
    object.reorder = false;
}

std::size_t JsonWriter::end_object() {
    Object& object = objects_.back();
    if (object.reorder) order(object);
    text_.push_back('}');
    std::size_t written = object.written;
    members_.resize(object.first);
    objects_.pop_back();
    return written;
}

// Rewrites the object's members in key order, the last of each key only, absent ones left out. The
// object is the last text written, so this works in place: a large object of few members (a store's
// lists) by rotating each member into its place, any other by writing its members in order past the
// end of the text and moving them back.
void JsonWriter::order(Object& object) {
    const std::size_t count = members_.size() - object.first;
    Member* members = members_.data() + object.first;
    order_.clear();
    for (std::size_t i = 0; i < count; ++i) order_.push_back(i);
    // By key in byte order (string_view compares as unsigned char), and of equal keys in the order
    // written.
    std::sort(order_.begin(), order_.end(), [members](std::size_t a, std::size_t b) {
        int by_key = members[a].key.compare(members[b].key);
        return by_key != 0 ? by_key < 0 : a < b;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Member& m = members[order_[i]];
        bool replaced = i + 1 < count && members[order_[i + 1]].key == m.key;  // a later one stays
        if (!replaced && m.begin != m.end) order_[kept++] = order_[i];
    }
    order_.resize(kept);
    object.written = kept;
    const std::size_t body = object.start + 1;

    if (count > 16 || text_.size() - body < (std::size_t{64} << 10)) {
        const std::size_t tail = text_.size();
        std::size_t size = kept ? kept - 1 : 0;
        for (std::size_t i = 0; i < kept; ++i) size += members[order_[i]].end - members[order_[i]].begin;
        text_.resize_and_overwrite(tail + size, [&](char* text, std::size_t) {
            char* at = text + tail;
            for (std::size_t i = 0; i < kept; ++i) {
                const Member& m = members[order_[i]];
                if (i) *at++ = ',';
                std::memcpy(at, text + m.begin, m.end - m.begin);
                at += m.end - m.begin;
            }
            std::memmove(text + body, text + tail, size);
            return body + size;
        });
        return;
    }

    // With a comma before every member, each member and its comma are one piece [begin, end + 1).
    text_.insert(body, 1, ',');
    for (std::size_t i = 0; i < count; ++i) ++members[i].end;
    std::size_t at = body;
    for (std::size_t i = 0; i < kept; ++i) {
        Member& m = members[order_[i]];
        const std::size_t size = m.end - m.begin;
        std::rotate(text_.data() + at, text_.data() + m.begin, text_.data() + m.end);
        for (std::size_t j = i + 1; j < kept; ++j) {
            Member& later = members[order_[j]];
            if (later.begin >= at && later.begin < m.begin) {
                later.begin += size;
                later.end += size;
            }
        }
        at += size;
    }
    text_.resize(at);
    if (kept) text_.erase(body, 1);
}

}  // namespace quennet
