#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// JSON values keep their key order, so records are written in the order they were built.
using Json = nlohmann::ordered_json;

enum class JsonStyle {
    Compact, // one line, ", " between items and ": " after keys
    Indented // a line break before every item, one space of indentation per level, ": " after keys
};

// Writes pure ASCII: characters outside ASCII become \u escapes (surrogate pairs beyond U+FFFF),
// doubles use their shortest round-trip form, integers stay integers, empty containers are [] and {}.
std::string write_json(const Json& value, JsonStyle style);
// Parses text; throws std::invalid_argument with the position of the fault. Strings must be
// well-formed UTF-8 (no overlong forms, encoded surrogates or code points beyond U+10FFFF); a lone
// surrogate escape reads as U+FFFD. Duplicate keys keep the last value, in linear time.
Json parse_json(const std::string& text);
// Lets a caller take the elements of the array stored under `key` in the top-level map straight from
// the text. `begin` runs when such an array starts (again for a repeated key, whose last array is the
// one kept). `take(p, end)` sees each element, which begins at `p`: it answers where the element ends
// when it took it, and the element reads as null; or null, and the element is parsed as usual. A taken
// element must be one complete JSON value.
struct TakenElements {
    std::string_view key;
    std::function<void()> begin;
    std::function<const char*(const char* p, const char* end)> take;
};
Json parse_json(const std::string& text, const TakenElements& taken);
// Whether two doubles are the same bits: the test for "written alike" (0.0 and -0.0 differ).
inline bool same_bits(double a, double b) {
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}
// Whether two values are written alike: same types, same keys in the same order, numbers equal bit
// for bit (so 0.0 and -0.0, or 1 and 1.0, differ).
bool same_json(const Json& a, const Json& b);
// The length (1 to 4) of the well-formed UTF-8 sequence that begins at `p`, or 0 when none does.
size_t utf8_sequence_length(const char* p, const char* end);

// Conversions that read a stored value the way a number, flag or text field expects it.
// Numbers, booleans and numeric text convert; anything else is absent. Non-finite results are absent.
std::optional<double> json_double(const Json& value);
std::optional<long long> json_int(const Json& value); // fractions dropped
bool json_truthy(const Json& value);
QString json_text(const Json& value); // strings as they are; numbers and flags as their text; null empty

// Appends a key to a map without searching for it: for record writers whose keys are unique by construction.
inline void json_put(Json& object, std::string_view key, Json value) {
    static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>())
        .emplace_back(std::string(key), std::move(value));
}
// An empty map with room for `count` keys, so writers appending keys never move the ones before.
inline Json json_map(size_t count) {
    Json object = Json::object();
    static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>()).reserve(count);
    return object;
}
// The value of a key in a map, or null when the map lacks it (or the value is no map).
inline const Json* json_find(const Json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    for (const auto& entry : object.get_ref<const Json::object_t&>()) {
        const std::string& name = entry.first;
        if (name.size() == key.size() && (key.empty() || name[0] == key[0]) &&
            std::char_traits<char>::compare(name.data(), key.data(), key.size()) == 0)
            return &entry.second;
    }
    return nullptr;
}
// The text of a key of a map as json_text reads it; empty when the map lacks the key.
inline QString json_text_at(const Json& object, std::string_view key) {
    const Json* value = json_find(object, key);
    return value ? json_text(*value) : QString();
}

inline std::string utf8(const QString& text) {
    return text.toStdString();
}
inline QString qstr(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace qv
