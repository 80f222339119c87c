#include "device/device_snapshot.hpp"

#include "device/json_reader.hpp"
#include "device/json_writer.hpp"

#include <cstdint>
#include <map>
#include <new>
#include <span>

namespace quennet {
namespace {

// --- what the snapshot keeps -----------------------------------------------------------------------
//
// The store is read once and written as it is read: only what the tables below name is written, a
// block cut down to its `pp` when it has one; everything else is checked and passed over. Members
// are written as they come and put in key order as their object closes, so a later member with the
// same key replaces an earlier one, as the whole tree would have it.

enum class Keep : std::uint8_t {
    block,   // an object member, cut down to its `pp` when it has one
    blocks,  // an object member holding blocks of its own; left out when none of them is kept
    list,    // a list of items, whatever the member is
};

struct Kept {
    std::string_view name;
    Keep keep;
    std::span<const Kept> inner = {};  // the blocks of a `blocks` member, or of each item of a list
};

constexpr Kept status_only[] = {{"status", Keep::block}};
constexpr Kept control_status[] = {{"control", Keep::block}, {"status", Keep::block}};
constexpr Kept output_item[] = {
    {"mapping", Keep::block}, {"control", Keep::block}, {"status", Keep::block}, {"canvas", Keep::blocks, status_only}};
constexpr Kept screen_item[] = {{"control", Keep::block}, {"status", Keep::block}, {"layerList", Keep::list, status_only}};
constexpr Kept device_lists[] = {
    {"inputList", Keep::list, control_status},     {"outputList", Keep::list, output_item},
    {"screenList", Keep::list, screen_item},       {"auxiliaryList", Keep::list, control_status},
    {"auxiliaryScreenList", Keep::list, control_status},
};
// When the store has both, only the first of these is written.
constexpr std::string_view aux_list = "auxiliaryList", aux_screen_list = "auxiliaryScreenList";

const Kept* find(std::span<const Kept> kept, std::string_view name) {
    for (const Kept& k : kept)
        if (k.name == name) return &k;
    return nullptr;
}

bool reduce_list(JsonReader& in, JsonWriter& out, std::span<const Kept> blocks);

// A block (the reader on an object): only its `pp` when it has one, the last one if several, else whole.
bool keep_block(JsonReader& in, JsonWriter& out) {
    bool has_pp = false;
    out.begin_object();
    bool read = in.object([&](std::string_view key) {
        if (key == "pp") {
            out.clear_object();
            has_pp = true;
        } else if (has_pp) {
            return in.skip();
        }
        out.key(key);
        if (!in.copy(out)) return false;
        out.end_member();
        return true;
    });
    if (!read) return false;
    out.end_object();
    return true;
}

// The blocks of an object (the reader on it) that `kept` names; answers how many were written.
bool pick_members(JsonReader& in, JsonWriter& out, std::span<const Kept> kept, std::size_t& written) {
    out.begin_object();
    bool read = in.object([&](std::string_view key) {
        const Kept* k = find(kept, key);
        if (!k) return in.skip();
        if (k->keep != Keep::list && in.peek() != '{') {
            out.absent(k->name);
            return in.skip();
        }
        out.key(k->name);
        std::size_t inner = 0;
        switch (k->keep) {
        case Keep::block:
            if (!keep_block(in, out)) return false;
            break;
        case Keep::blocks:
            if (!pick_members(in, out, k->inner, inner)) return false;
            break;
        case Keep::list:
            if (!reduce_list(in, out, k->inner)) return false;
            break;
        }
        out.end_member();
        if (k->keep == Keep::blocks && inner == 0) out.take_back_member();
        return true;
    });
    if (!read) return false;
    written = out.end_object();
    return true;
}

// A list: its `items` that are objects, each cut down to `blocks`, and its `itemKeys` as they are.
bool reduce_list(JsonReader& in, JsonWriter& out, std::span<const Kept> blocks) {
    if (in.peek() != '{') {
        out.raw(R"({"items":{}})");
        return in.skip();
    }
    bool has_items = false;
    out.begin_object();
    bool read = in.object([&](std::string_view key) {
        if (key == "itemKeys") {
            out.key(key);
            if (!in.copy(out)) return false;
            out.end_member();
            return true;
        }
        if (key != "items") return in.skip();
        has_items = true;
        out.key(key);
        out.begin_object();
        if (in.peek() != '{') {
            if (!in.skip()) return false;
        } else {
            bool items = in.object([&](std::string_view item) {
                if (in.peek() != '{') {
                    out.absent(item);
                    return in.skip();
                }
                out.key(item);
                std::size_t written;
                if (!pick_members(in, out, blocks, written)) return false;
                out.end_member();
                return true;
            });
            if (!items) return false;
        }
        out.end_object();
        out.end_member();
        return true;
    });
    if (!read) return false;
    if (!has_items) {
        out.key("items");
        out.raw("{}");
        out.end_member();
    }
    out.end_object();
    return true;
}

// --- the hardware summary ------------------------------------------------------------------------
//
// device → system → deviceList → items: the first entry in key order whose `pp` has a `dev` text other
// than "NLC_DBG", and the cards of that entry's hardware → cardList → items. These are a handful of
// small objects, read into plain records; of repeated keys the last stays here too.

struct CardPp {
    bool available = false, plugged = false, enabled = false;
    std::optional<std::string_view> type;
};

struct Cards {
    std::map<std::string_view, std::optional<CardPp>> by_key;  // nullopt: no `pp` object
};

// The cards whose key begins with the prefix and that are available, plugged and enabled, of that type.
std::uint64_t count_cards(const Cards& cards, std::string_view prefix, std::string_view type) {
    std::uint64_t n = 0;
    for (const auto& [key, pp] : cards.by_key)
        if (key.starts_with(prefix) && pp && pp->available && pp->plugged && pp->enabled && pp->type == type) ++n;
    return n;
}

struct EntryPp {
    std::optional<std::string_view> dev;  // when a string
    std::optional<std::string> label;     // written
};

struct Entry {
    bool object = false;
    std::optional<EntryPp> pp;   // when an object
    std::optional<Cards> cards;  // when hardware → cardList → items are objects
};

// An object member read by `read` when it is an object; `into` is left empty otherwise.
template <typename T, typename Read>
bool object_or_nothing(JsonReader& in, std::optional<T>& into, Read read) {
    into.reset();
    if (in.peek() != '{') return in.skip();
    into.emplace();
    return read(*into);
}

// A member's text when it is a string; `into` is left empty otherwise.
bool string_or_nothing(JsonReader& in, std::optional<std::string_view>& into) {
    into.reset();
    if (in.peek() != '"') return in.skip();
    std::string_view text;
    if (!in.string(text)) return false;
    into = text;
    return true;
}

bool read_cards(JsonReader& in, Cards& cards) {
    return in.object([&](std::string_view key) {
        std::optional<CardPp>& card = cards.by_key[key];
        card.reset();
        if (in.peek() != '{') return in.skip();
        return in.object([&](std::string_view member) {
            if (member != "pp") return in.skip();
            return object_or_nothing(in, card, [&](CardPp& pp) {
                return in.object([&](std::string_view name) {
                    bool* flag = name == "isAvailable" ? &pp.available
                                 : name == "isPlugged" ? &pp.plugged
                                 : name == "isEnabled" ? &pp.enabled
                                                       : nullptr;
                    if (flag) {
                        *flag = in.peek() == 't';  // the literal true only
                        return in.skip();
                    }
                    return name == "type" ? string_or_nothing(in, pp.type) : in.skip();
                });
            });
        });
    });
}

// Follows a path of object members; `read` reads the object at its end, `into` stays empty when a
// step is missing or not an object (the last member of a name counts).
template <typename T, typename Read>
bool follow(JsonReader& in, std::span<const std::string_view> path, std::optional<T>& into, Read read) {
    if (path.empty()) return object_or_nothing(in, into, read);
    into.reset();
    if (in.peek() != '{') return in.skip();
    return in.object([&](std::string_view key) {
        if (key != path.front()) return in.skip();
        return follow(in, path.subspan(1), into, read);
    });
}

bool read_entry(JsonReader& in, Entry& entry) {
    constexpr std::string_view to_cards[] = {"cardList", "items"};
    return in.object([&](std::string_view key) {
        if (key == "hardware") return follow(in, to_cards, entry.cards, [&](Cards& c) { return read_cards(in, c); });
        if (key != "pp") return in.skip();
        return object_or_nothing(in, entry.pp, [&](EntryPp& pp) {
            return in.object([&](std::string_view name) {
                if (name == "label") {
                    JsonWriter label;
                    if (!in.copy(label)) return false;
                    pp.label = label.take();
                    return true;
                }
                return name == "dev" ? string_or_nothing(in, pp.dev) : in.skip();
            });
        });
    });
}

using Entries = std::map<std::string_view, Entry>;

bool read_entries(JsonReader& in, Entries& entries) {
    return in.object([&](std::string_view key) {
        Entry& entry = entries[key];
        entry = Entry{};
        if (in.peek() != '{') return in.skip();
        entry.object = true;
        return read_entry(in, entry);
    });
}

// Writes the summary of the first real device entry as the member `hardwareSummary`, or leaves that
// member absent.
void write_summary(const std::optional<Entries>& entries, JsonWriter& out) {
    const Entry* chosen = nullptr;
    if (entries)
        for (const auto& [key, entry] : *entries)
            if (entry.object && entry.pp && entry.pp->dev && *entry.pp->dev != "NLC_DBG") {
                chosen = &entry;
                break;
            }
    if (!chosen || !chosen->cards) {
        out.absent("hardwareSummary");
        return;
    }
    const Cards& cards = *chosen->cards;
    out.key("hardwareSummary");
    out.begin_object();
    out.key("inputCardCount");
    out.number(count_cards(cards, "IN_", "IN"));
    out.end_member();
    out.key("label");
    out.raw(chosen->pp->label ? std::string_view(*chosen->pp->label) : "null");
    out.end_member();
    out.key("model");
    out.string(*chosen->pp->dev);
    out.end_member();
    out.key("outputCardCount");
    out.number(count_cards(cards, "OUT_", "OUT"));
    out.end_member();
    out.key("vpuCount");
    out.number(count_cards(cards, "PROC_", "PROC"));
    out.end_member();
    out.end_object();
    out.end_member();
}

// --- the store --------------------------------------------------------------------------------------

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

bool reduce_device(JsonReader& in, JsonWriter& out) {
    bool has_aux_list = false;
    out.begin_object();
    bool read = in.object([&](std::string_view key) {
        if (key == "system") {
            constexpr std::string_view to_entries[] = {"deviceList", "items"};
            std::optional<Entries> entries;
            if (!follow(in, to_entries, entries, [&](Entries& e) { return read_entries(in, e); })) return false;
            write_summary(entries, out);
            return true;
        }
        const Kept* list = find(device_lists, key);
        if (!list) return in.skip();
        has_aux_list = has_aux_list || key == aux_list;
        out.key(list->name);
        if (!reduce_list(in, out, list->inner)) return false;
        out.end_member();
        return true;
    });
    if (!read) return false;
    if (has_aux_list) out.absent(aux_screen_list);
    out.end_object();
    return true;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> reduce_device_store(std::string_view body) {
    // A UTF-8 byte-order mark before the text is read past, as RFC 8259 lets a reader do; one only,
    // and only as the very first bytes: anywhere else it is no JSON. An answer that is not a store
    // still goes on byte for byte, mark included.
    std::string_view text = body.starts_with(utf8_bom) ? body.substr(utf8_bom.size()) : body;
    try {
        JsonReader in(text);
        // Room for the whole body: only what is written takes memory.
        JsonWriter out(text.size() + 64);
        std::size_t written = 0;
        bool read;
        if (in.peek() == '{') {
            out.begin_object();
            read = in.object([&](std::string_view key) {
                if (key != "device") return in.skip();
                if (in.peek() != '{') {
                    out.absent("device");
                    return in.skip();
                }
                out.key("device");
                if (!reduce_device(in, out)) return false;
                out.end_member();
                return true;
            });
            if (read) written = out.end_object();
        } else {
            read = in.skip();
        }
        if (!read || !in.at_end()) return std::unexpected(std::string(unreadable_device_data));
        if (written == 0) return std::optional<std::string>();
        return std::optional<std::string>(out.take());
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(snapshot_not_written));
    }
}

}  // namespace quennet
