/*
 * Turns JSON values into ASCII text and text back into values, and holds the comparison and the
 * lenient conversions used on stored values. Writing recurses through write_value, which hands
 * keys and strings to write_string and other leaves to write_scalar, all appending to one output
 * string. Reading is one forward pass: a Reader keeps a cursor into the caller's text, and each
 * parse method starts on the first character of its construct and leaves the cursor just past it.
 * Writer and reader share utf8_sequence_length, so they agree on what well-formed UTF-8 is. A
 * Reader only borrows its text and serves a single document() call.
 */
#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace qv {

namespace {

const char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned code) {
    out += "\\u";
    out += HEX[(code >> 12) & 0xF];
    out += HEX[(code >> 8) & 0xF];
    out += HEX[(code >> 4) & 0xF];
    out += HEX[code & 0xF];
}

} // namespace

// The lead byte fixes the length and the range allowed for the second byte. An empty range and a
// sequence cut off by `end` both answer 0, and nothing at or beyond `end` is read.
size_t utf8_sequence_length(const char* p, const char* end) {
    const auto byte = [&](int k) { return static_cast<unsigned char>(p[k]); };
    if (p >= end)
        return 0;
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    // The second byte's range rules out overlong forms (C0, C1, E0 80-9F, F0 80-8F), encoded
    // surrogates (ED A0-BF) and code points beyond U+10FFFF (F4 90-BF, F5-FF).
    size_t length = 0;
    // The ordinary continuation range; four lead bytes narrow one side of it below.
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            lo = 0xA0;
        else if (lead == 0xED)
            hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            lo = 0x90;
        else if (lead == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // The length test must come first: it keeps byte(1) from reading past `end`. E2 82 at the very
    // end of a text gives 0, because E2 asks for three bytes.
    if (static_cast<size_t>(end - p) < length || byte(1) < lo || byte(1) > hi)
        return 0;
    // From the third byte on, any continuation byte (10xxxxxx) will do, since the narrowed ranges
    // concern the second byte alone.
    for (size_t k = 2; k < length; ++k)
        if ((byte(static_cast<int>(k)) & 0xC0) != 0x80)
            return 0;
    return length;
}

namespace {

// Decodes one UTF-8 sequence at `i`; a malformed byte reads as U+FFFD and is skipped alone, so
// whatever a string holds is written as text that reads back to the same text.
unsigned next_code_point(const std::string& text, size_t& i) {
    const char* p = text.data() + i;
    const size_t length = utf8_sequence_length(p, text.data() + text.size());
    if (length == 0) {
        ++i;
        return 0xFFFD;
    }
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(p[k]); };
    // The shift leaves just the payload bits of the lead byte: mask 0x1F for two bytes, 0x0F for
    // three, 0x07 for four. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    unsigned code = length == 1 ? byte(0) : byte(0) & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k)
        code = (code << 6) | (byte(k) & 0x3F);
    i += length;
    return code;
}

// Each pass copies the longest run of plain ASCII in one append, then handles the single character
// that stopped it.
void write_string(const std::string& text, std::string& out) {
    out += '"';
    for (size_t i = 0; i < text.size();) {
        size_t run = i;
        while (run < text.size()) {
            unsigned char c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
                break;
            ++run;
        }
        out.append(text, i, run - i);
        i = run;
        if (i >= text.size())
            break;
        unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
            ++i;
            continue;
        }
        switch (ch) {
        case '\b':
            out += "\\b";
            ++i;
            continue;
        case '\f':
            out += "\\f";
            ++i;
            continue;
        case '\n':
            out += "\\n";
            ++i;
            continue;
        case '\r':
            out += "\\r";
            ++i;
            continue;
        case '\t':
            out += "\\t";
            ++i;
            continue;
        default:
            break;
        }
        unsigned code = next_code_point(text, i);
        if (code > 0xFFFF) {
            code -= 0x10000;
            append_u_escape(out, 0xD800 + (code >> 10));
            append_u_escape(out, 0xDC00 + (code & 0x3FF));
        } else {
            append_u_escape(out, code);
        }
    }
    out += '"';
}

// Receives whatever is neither a map nor an array. Null, and any type without a case of its own,
// is written as null.
void write_scalar(const Json& value, std::string& out) {
    char buffer[64];
    switch (value.type()) {
    case Json::value_t::string:
        write_string(value.get_ref<const std::string&>(), out);
        return;
    case Json::value_t::number_float: {
        double number = value.get<double>();
        // JSON has no notation for infinities or NaN, so they are written as null and do not read
        // back as numbers.
        if (!std::isfinite(number)) {
            out += "null";
            return;
        }
        // to_chars adds no terminating zero, hence the append up to `end`. It writes whole doubles
        // with a fraction or an exponent (1.0, not 1), so they read back as doubles and not as
        // integers.
        char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof(buffer), number);
        out.append(buffer, end);
        return;
    }
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    default:
        out += "null";
        return;
    }
}

// `depth` is the level of the value itself: its items are indented one level deeper, and its
// closing bracket returns to `depth`.
void write_value(const Json& value, JsonStyle style, int depth, std::string& out) {
    const bool indented = style == JsonStyle::Indented;
    auto newline = [&](int level) {
        out += '\n';
        out.append(static_cast<size_t>(level), ' ');
    };
    if (value.is_object()) {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            // The indented style leaves out the space after the comma because a line break follows
            // at once, which avoids trailing blanks.
            if (!first)
                out += indented ? "," : ", ";
            first = false;
            if (indented)
                newline(depth + 1);
            write_string(it.key(), out);
            out += ": ";
            write_value(it.value(), style, depth + 1, out);
        }
        if (indented)
            newline(depth);
        out += '}';
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first)
                out += indented ? "," : ", ";
            first = false;
            if (indented)
                newline(depth + 1);
            write_value(item, style, depth + 1, out);
        }
        if (indented)
            newline(depth);
        out += ']';
    } else {
        write_scalar(value, out);
    }
}

} // namespace

std::string write_json(const Json& value, JsonStyle style) {
    std::string out;
    // Starting with 64 KiB spares small and medium documents the repeated regrowth of the string.
    out.reserve(1 << 16);
    write_value(value, style, 0, out);
    return out;
}

namespace {

// Finds earlier keys of one map being read: a scan while the map is small, a hash index once it
// grows, so a map of many keys reads in linear time.
class KeyIndex {
public:
    using Entries = Json::object_t::Container;

    // The size of `entries` decides between scan and index, so it must be the same list that add()
    // has been filling. The answer is a position, or nothing for a new key.
    std::optional<size_t> find(const Entries& entries, const std::string& key) const {
        if (entries.size() <= SCAN_LIMIT) {
            for (size_t i = 0; i < entries.size(); ++i)
                if (entries[i].first == key)
                    return i;
            return std::nullopt;
        }
        auto it = _index.find(key);
        return it == _index.end() ? std::nullopt : std::optional<size_t>(it->second);
    }

    // The caller must have checked with find() that the key is new; nothing here looks for a
    // duplicate.
    void add(Entries& entries, const std::string& key, Json item) {
        entries.emplace_back(key, std::move(item));
        // The 17th key builds the index from all entries so far, itself included; later keys add
        // just their own position. Positions stay valid when the vector reallocates, and entries
        // are never removed while a map is read.
        if (entries.size() > SCAN_LIMIT) {
            if (_index.empty())
                for (size_t i = 0; i < entries.size(); ++i)
                    _index.emplace(entries[i].first, i);
            else
                _index.emplace(key, entries.size() - 1);
        }
    }

private:
    static constexpr size_t SCAN_LIMIT = 16;
    std::unordered_map<std::string, size_t> _index;
};

// A small recursive-descent reader: project snapshots are parsed on every undo and redo, and this
// one appends keys without the linear duplicate search of the generic parser (the last of duplicate
// keys wins, as it would in a map).
class Reader {
public:
    // Keeps pointers into `text` and to `taken`, so both must outlive the Reader.
    explicit Reader(const std::string& text, const TakenElements* taken = nullptr)
        : _p(text.data()), _begin(text.data()), _end(text.data() + text.size()), _taken(taken) {}

    // parse_value does not skip leading white space, so it is skipped here first. Only white space
    // may follow the value: "1 2" fails at the 2.
    Json document() {
        skip_space();
        Json value = parse_value(0);
        skip_space();
        if (_p != _end)
            fail("unexpected text after the JSON value");
        return value;
    }

private:
    // Bounds the recursion, so deeply nested input ends in an error instead of exhausting the
    // stack. The outermost value has depth 0; a container at depth 512 is still read, but a value
    // inside it fails.
    static constexpr int MAX_DEPTH = 512;

    // The position is counted from the start of the text only when something fails, so normal
    // parsing does not pay for it. Line and column start at 1, and columns count bytes, not
    // characters.
    [[noreturn]] void fail(const std::string& what) const {
        int line = 1, column = 1;
        for (const char* c = _begin; c < _p && c < _end; ++c) {
            if (*c == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw std::invalid_argument("Invalid JSON: " + what + " at line " + std::to_string(line) + ", column " +
                                    std::to_string(column));
    }

    void skip_space() {
        while (_p < _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t'))
            ++_p;
    }

    // Compares just the letters of the word, without looking at what follows. In "truex" the word
    // is taken and the caller then fails on the x. On a mismatch the cursor stays put.
    bool take(const char* word) {
        size_t n = std::strlen(word);
        if (static_cast<size_t>(_end - _p) >= n && std::memcmp(_p, word, n) == 0) {
            _p += n;
            return true;
        }
        return false;
    }

    // The cursor must be on the first character of the value. A word that does not match breaks
    // out of the switch to the shared failure at the bottom.
    Json parse_value(int depth) {
        if (depth > MAX_DEPTH)
            fail("nesting too deep");
        if (_p >= _end)
            fail("unexpected end of input");
        switch (*_p) {
        case '{':
            return parse_object(depth);
        case '[':
            return parse_array(depth);
        case '"': {
            // The text is read straight into the value's own string, which saves a copy.
            Json value = Json::value_t::string;
            parse_string(value.get_ref<std::string&>());
            return value;
        }
        case 't':
            if (take("true"))
                return true;
            break;
        case 'f':
            if (take("false"))
                return false;
            break;
        case 'n':
            if (take("null"))
                return nullptr;
            break;
        default:
            if (*_p == '-' || (*_p >= '0' && *_p <= '9'))
                return parse_number();
        }
        fail(std::string("unexpected character '") + *_p + "'");
    }

    Json parse_object(int depth) {
        ++_p;
        Json value = Json::object();
        // Reaches the vector beneath the ordered map, so that appending a key skips the map's own
        // search for duplicates; `keys` does that job instead.
        auto& entries = static_cast<Json::object_t::Container&>(value.get_ref<Json::object_t&>());
        entries.reserve(24);
        skip_space();
        if (_p < _end && *_p == '}') {
            ++_p;
            return value;
        }
        std::string key;
        KeyIndex keys;
        while (true) {
            skip_space();
            // After a comma another key is required, so a trailing comma as in {"a":1,} is refused
            // here.
            if (_p >= _end || *_p != '"')
                fail("expected a key in double quotes");
            // parse_string appends, so the reused buffer must be emptied before each key.
            key.clear();
            parse_string(key);
            skip_space();
            if (_p >= _end || *_p != ':')
                fail("expected ':' after a key");
            ++_p;
            skip_space();
            // Only a key of the outermost map qualifies, and only if its value is an array; the
            // same key deeper down, or with another kind of value, is parsed as usual.
            const bool hand_over = depth == 0 && _taken && _p < _end && *_p == '[' && key == _taken->key;
            Json item = hand_over ? parse_array(depth + 1, _taken) : parse_value(depth + 1);
            // A repeated key replaces the value but keeps its first position: {"a":1,"b":2,"a":3}
            // gives a = 3, then b = 2.
            if (std::optional<size_t> existing = keys.find(entries, key))
                entries[*existing].second = std::move(item);
            else
                keys.add(entries, key, std::move(item));
            skip_space();
            if (_p < _end && *_p == ',') {
                ++_p;
                continue;
            }
            if (_p < _end && *_p == '}') {
                ++_p;
                return value;
            }
            fail("expected ',' or '}'");
        }
    }

    // With `taken`, the caller sees each element first; those it takes read as null.
    Json parse_array(int depth, const TakenElements* taken = nullptr) {
        // Runs before the check for an empty array, so the caller hears of an empty one too and
        // can drop what it gathered from an earlier array under the same key.
        if (taken && taken->begin)
            taken->begin();
        ++_p;
        Json value = Json::array();
        auto& items = value.get_ref<Json::array_t&>();
        items.reserve(8);
        skip_space();
        if (_p < _end && *_p == ']') {
            ++_p;
            return value;
        }
        while (true) {
            skip_space();
            // The cursor jumps to wherever `take` says the element ends, and reading resumes there
            // with the comma or bracket. The null placeholder keeps the positions of the other
            // elements as they are in the text.
            if (const char* after = taken ? taken->take(_p, _end) : nullptr) {
                _p = after;
                items.emplace_back(nullptr);
            } else {
                items.push_back(parse_value(depth + 1));
            }
            skip_space();
            if (_p < _end && *_p == ',') {
                ++_p;
                continue;
            }
            if (_p < _end && *_p == ']') {
                ++_p;
                return value;
            }
            fail("expected ',' or ']'");
        }
    }

    unsigned hex4() {
        if (_end - _p < 4)
            fail("incomplete \\u escape");
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            char c = *_p++;
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("invalid \\u escape");
        }
        return code;
    }

    // The caller has already replaced lone surrogates, and a joined pair reaches at most 0x10FFFF,
    // so four bytes suffice. 0xE9 becomes C3 A9.
    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Appends the decoded text to `out` without clearing it. The cursor must be on the opening
    // quote and ends up after the closing one.
    void parse_string(std::string& out) {
        ++_p; // opening quote
        while (true) {
            const char* run = _p;
            // Plain ASCII is copied run by run; a quote, a backslash, a control character or a
            // non-ASCII byte ends the run and is dealt with below.
            while (_p < _end && *_p != '"' && *_p != '\\' && static_cast<unsigned char>(*_p) >= 0x20 &&
                   static_cast<unsigned char>(*_p) < 0x80)
                ++_p;
            out.append(run, _p);
            if (_p >= _end)
                fail("unterminated string");
            unsigned char c = static_cast<unsigned char>(*_p);
            if (c == '"') {
                ++_p;
                return;
            }
            if (c < 0x20)
                fail("control character in a string");
            if (c >= 0x80) {
                copy_utf8_sequence(out);
                continue;
            }
            ++_p; // backslash
            if (_p >= _end)
                fail("unterminated string");
            char e = *_p++;
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned code = hex4();
                if (code >= 0xD800 && code < 0xDC00 && _end - _p >= 6 && _p[0] == '\\' && _p[1] == 'u') {
                    const char* save = _p;
                    _p += 2;
                    unsigned low = hex4();
                    if (low >= 0xDC00 && low < 0xE000)
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    else
                        _p = save;
                }
                if (code >= 0xD800 && code < 0xE000)
                    code = 0xFFFD; // a lone surrogate has no UTF-8 form
                append_utf8(out, code);
                break;
            }
            default:
                // Steps back so that the reported column is that of the bad letter, not the one
                // after it.
                --_p;
                fail("invalid escape in a string");
            }
        }
    }

    // Well-formed bytes are copied unchanged. Malformed ones stop the parse, whereas the writer
    // replaces them with U+FFFD.
    void copy_utf8_sequence(std::string& out) {
        const size_t length = utf8_sequence_length(_p, _end);
        if (length == 0)
            fail("invalid UTF-8 byte");
        out.append(_p, length);
        _p += length;
    }

    // The characters are first checked against the JSON number grammar, because from_chars alone
    // would also accept forms JSON forbids, such as 01. The conversion then runs over exactly the
    // scanned range.
    Json parse_number() {
        const char* start = _p;
        if (*_p == '-')
            ++_p;
        if (_p >= _end || !(*_p >= '0' && *_p <= '9'))
            fail("invalid number");
        // A leading zero stands alone: in 012 the number ends after the 0, and the caller fails on
        // the 1.
        if (*_p == '0')
            ++_p;
        else
            while (_p < _end && *_p >= '0' && *_p <= '9')
                ++_p;
        bool is_float = false;
        if (_p < _end && *_p == '.') {
            is_float = true;
            ++_p;
            if (_p >= _end || !(*_p >= '0' && *_p <= '9'))
                fail("invalid number");
            while (_p < _end && *_p >= '0' && *_p <= '9')
                ++_p;
        }
        if (_p < _end && (*_p == 'e' || *_p == 'E')) {
            is_float = true;
            ++_p;
            if (_p < _end && (*_p == '+' || *_p == '-'))
                ++_p;
            if (_p >= _end || !(*_p >= '0' && *_p <= '9'))
                fail("invalid number");
            while (_p < _end && *_p >= '0' && *_p <= '9')
                ++_p;
        }
        // Integers too large for long long fall through and are read as doubles, for instance
        // 9223372036854775808. A fraction or an exponent makes a double even of a whole value, so
        // 1.0 and 1e2 are not integers.
        if (!is_float) {
            long long integer = 0;
            auto [ptr, error] = std::from_chars(start, _p, integer);
            if (error == std::errc() && ptr == _p)
                return integer;
        }
        double number = 0.0;
        auto [ptr, error] = std::from_chars(start, _p, number);
        // from_chars leaves `number` untouched in this case, so the result has to be chosen here.
        if (error == std::errc::result_out_of_range) {
            // Like other JSON readers, a literal beyond a double's range reads as an infinity (or zero when
            // too small); the record readers then replace it by their defaults.
            std::string_view literal(start, static_cast<size_t>(_p - start));
            bool tiny = literal.find("e-") != std::string_view::npos || literal.find("E-") != std::string_view::npos;
            double magnitude = tiny ? 0.0 : HUGE_VAL;
            return *start == '-' ? -magnitude : magnitude;
        }
        if (error != std::errc() || ptr != _p)
            fail("invalid number");
        return number;
    }

    const char* _p;
    // Needed only by fail(), to count lines and columns.
    const char* _begin;
    const char* _end;
    // Null for the plain parse_json, and then no array is handed over.
    const TakenElements* _taken;
};

} // namespace

Json parse_json(const std::string& text) {
    return Reader(text).document();
}

// The callbacks run while the text is being read, so if this throws, `begin` and `take` may
// already have seen part of the array.
Json parse_json(const std::string& text, const TakenElements& taken) {
    return Reader(text, &taken).document();
}

// Comparing types first is what tells 1 from 1.0, and also a signed from an unsigned integer of
// the same value.
bool same_json(const Json& a, const Json& b) {
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Json::value_t::object: {
        const auto& x = a.get_ref<const Json::object_t&>();
        const auto& y = b.get_ref<const Json::object_t&>();
        if (x.size() != y.size())
            return false;
        // Both maps are walked in step, so the same keys in another order count as different. The
        // sizes are equal by now, so `j` needs no end test.
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->first != j->first || !same_json(i->second, j->second))
                return false;
        return true;
    }
    case Json::value_t::array: {
        const auto& x = a.get_ref<const Json::array_t&>();
        const auto& y = b.get_ref<const Json::array_t&>();
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!same_json(x[i], y[i]))
                return false;
        return true;
    }
    case Json::value_t::number_float:
        // With == two NaNs would always differ and 0.0 would equal -0.0; comparing bits avoids
        // both.
        return same_bits(a.get<double>(), b.get<double>());
    default:
        return a == b;
    }
}

// Text is trimmed before it is converted, so " 1.5 " gives 1.5, while empty or partly numeric text
// is absent.
std::optional<double> json_double(const Json& value) {
    double result;
    if (value.is_number()) {
        result = value.get<double>();
    } else if (value.is_boolean()) {
        result = value.get<bool>() ? 1.0 : 0.0;
    } else if (value.is_string()) {
        QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        bool ok = false;
        result = text.toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(result))
        return std::nullopt;
    return result;
}

std::optional<long long> json_int(const Json& value) {
    // Stored integers bypass the double, which could not hold each one above 2^53 exactly.
    if (value.is_number_integer())
        return value.get<long long>();
    std::optional<double> number = json_double(value);
    // The bound lies just below 2^53 (about 9.007e15), so the conversion cannot overflow and whole
    // numbers are still exact. Truncation goes towards zero: "12.9" gives 12 and -2.7 gives -2.
    if (!number || std::fabs(*number) > 9e15)
        return std::nullopt;
    return static_cast<long long>(std::trunc(*number));
}

bool json_truthy(const Json& value) {
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    // The library's empty() is false for any string, even one without characters, hence the
    // separate test. Text counts by length alone, so "0" and "false" are true.
    if (value.is_string() || value.is_array() || value.is_object())
        return !value.empty() && !(value.is_string() && value.get<std::string>().empty());
    return false;
}

// Arrays and maps come out as JSON text on one line without spaces, such as [1,2].
QString json_text(const Json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return {};
    // The reader only accepts valid UTF-8; replacing keeps this safe for values built elsewhere.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace qv
