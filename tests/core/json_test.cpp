#include "core/color_curves.h"
#include "core/json.h"
#include "core/project.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace qv;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Every byte sequence that is not well-formed UTF-8 is refused where it stands, whether it is a
// whole value, a key or an item of a list or map that a record reader later turns into text.
TEST(JsonText, MalformedUtf8IsRefusedByTheReader) {
    const char* const bad[] = {
        "\xC0\xAF",         // overlong "/"
        "\xC1\xBF",         // overlong two-byte form
        "\xE0\x80\xAF",     // overlong three-byte "/"
        "\xE0\x9F\xBF",     // overlong U+07FF
        "\xF0\x80\x80\xAF", // overlong four-byte "/"
        "\xF0\x8F\xBF\xBF", // overlong U+FFFF
        "\xED\xA0\x80",     // encoded high surrogate
        "\xED\xB0\x80",     // encoded low surrogate
        "\xED\xBF\xBF",     // last surrogate
        "\xF4\x90\x80\x80", // U+110000
        "\xF5\x80\x80\x80", // lead byte beyond any code point
        "\xFF",             // never a UTF-8 byte
        "\x80",             // continuation without a lead
        "\xE2\x82",         // cut short
        "\xF0\x9F\x8E",     // four-byte form cut short
    };
    for (const char* bytes : bad) {
        for (const std::string& text :
             {"\"" + std::string(bytes) + "\"", "[\"" + std::string(bytes) + "\"]",
              "{\"" + std::string(bytes) + "\": 1}", "{\"a\": {\"b\": [\"x" + std::string(bytes) + "\"]}}"}) {
            EXPECT_THROW(parse_json(text), std::invalid_argument) << testing::PrintToString(text);
        }
    }
    // The edges of each valid range still read, and write back as the escapes of their code points.
    struct Good {
        const char* bytes;
        const char* written;
    };
    const Good good[] = {
        {"\xC2\x80", R"("\u0080")"},
        {"\xDF\xBF", R"("\u07ff")"},
        {"\xE0\xA0\x80", R"("\u0800")"},
        {"\xED\x9F\xBF", R"("\ud7ff")"},
        {"\xEE\x80\x80", R"("\ue000")"},
        {"\xEF\xBF\xBF", R"("\uffff")"},
        {"\xF0\x90\x80\x80", R"("\ud800\udc00")"},
        {"\xF4\x8F\xBF\xBF", R"("\udbff\udfff")"},
    };
    for (const Good& g : good) {
        Json value = parse_json("\"" + std::string(g.bytes) + "\"");
        EXPECT_EQ(value.get<std::string>(), g.bytes);
        EXPECT_EQ(write_json(value, JsonStyle::Compact), g.written);
    }
}

// Written text reads back to the very same text, whatever bytes a string held.
TEST(JsonText, WrittenTextReadsBackToItself) {
    const std::string held[] = {
        "\xED\xB0\x80", // an encoded lone surrogate
        "\xC0\xAF",     // an overlong "/"
        "a\xF4\x90\x80\x80"
        "b",
        "\xE2\x82",
        "caf\xC3\xA9 \xF0\x9F\x8E\xAC \"q\" \\ \n\t\x01",
        std::string("nul\0byte", 8),
    };
    for (const std::string& text : held) {
        for (JsonStyle style : {JsonStyle::Compact, JsonStyle::Indented}) {
            const Json value = Json{{"title", Json{{"text", text}}}, {"list", Json::array({text})}};
            const std::string written = write_json(value, style);
            EXPECT_EQ(write_json(parse_json(written), style), written) << written;
        }
    }
    // A lone surrogate escape has no UTF-8 form: it reads as U+FFFD, which writes back unchanged.
    const std::string written = write_json(parse_json(R"(["\udc00", "\ud800x", "\ud83c\udfac"])"), JsonStyle::Compact);
    EXPECT_EQ(written, R"(["\ufffd", "\ufffdx", "\ud83c\udfac"])");
    EXPECT_EQ(write_json(parse_json(written), JsonStyle::Compact), written);
}

TEST(JsonText, DuplicateKeysKeepTheLastValueInFirstPlace) {
    std::string text = "{";
    for (int i = 0; i < 40; ++i)
        text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    text += R"("k3": "late", "k30": "later", "k3": "last"})";
    const Json value = parse_json(text);
    ASSERT_EQ(value.size(), 40u);
    EXPECT_EQ(value.at("k3"), "last");
    EXPECT_EQ(value.at("k30"), "later");
    EXPECT_EQ(std::next(value.begin(), 3).key(), "k3");
    EXPECT_EQ(parse_json(R"({"a": 1, "b": 2, "a": 3})"), parse_json(R"({"a": 3, "b": 2})"));
}

// Reading grows linearly with the size of a map or a curve: a quadratic reader takes tens of seconds here.
TEST(JsonText, LargeRecordsLoadInLinearTime) {
    std::string keys;
    for (int i = 0; i < 200000; ++i)
        keys += ", \"extra" + std::to_string(i) + "\": " + std::to_string(i);
    const std::string clip =
        R"({"id": "c1", "media_id": "m1", "track": 0, "start": 0, "in_point": 0, "duration": 2)" + keys + "}";
    std::string points;
    for (int i = 0; i < 200000; ++i)
        points += std::string(i ? ", " : "") + "[" + std::to_string(i / 200000.0) + ", 0.5]";
    const std::string curved = R"({"id": "c2", "media_id": "m1", "track": 0, "start": 3, "in_point": 0, "duration": 2,)"
                               R"( "color_curves": {"master": [)" +
                               points + "]}}";
    const std::string text =
        R"({"media": [{"id": "m1", "path": "/a.mp4", "kind": "video", "duration": 10}], "clips": [)" + clip + ", " +
        curved + "]}";
    const auto start = std::chrono::steady_clock::now();
    const Project project = Project::from_snapshot(text);
    EXPECT_LT(seconds_since(start), 4.0);
    EXPECT_EQ(project.clips.size(), 2u);
}
