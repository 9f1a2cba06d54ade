/*
 * Exercises the SRT code three ways: single timestamps, whole caption texts, and files on disk.
 * Text enters through parse_srt, raw bytes through parse_srt_bytes and files through import_srt,
 * and the results are checked as Caption fields or as the exact wording of an SrtError. Reading is
 * strict unless false is passed, and then a bad cue is dropped instead of thrown. The tests share
 * no state, and the one that needs a file writes it in its own temporary folder.
 */
#include "core/captions.h"
#include "core/fileio.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace {

TEST(SrtTimestamp, ReadsAndRejects) {
    struct Case {
        const char* text;
        double seconds;
    };
    // A short fraction is decimal, not a count of milliseconds: 1:2:3,5 is 3600 + 120 + 3 + 0.5 =
    // 3723.5. The byte-order mark is a literal of its own because a hex escape takes in the hex
    // digits after it, so the following 0 would join \xBF.
    for (Case c : {Case{"1:2:3,5", 3723.5}, Case{"00:00:01.25", 1.25}, Case{"100:00:00,000", 360000.0},
                   Case{" 00:00:02,050 ", 2.05},
                   Case{"\xEF\xBB\xBF"
                        "0:0:7",
                        7.0},
                   Case{"00:01:00,005", 60.005}})
        EXPECT_DOUBLE_EQ(parse_timestamp(QString::fromUtf8(c.text)), c.seconds) << c.text;
    // Minutes and seconds stop at 59, hours at three digits (100 passes above, 1000 fails here)
    // and the fraction at three digits.
    for (const char* bad : {"00:60:00,000", "00:00:60", "1000:00:00", "00:00", "00:00:01,1234", "aa:bb:cc", "",
                            "00:00:01;000", "-0:00:01"}) {
        try {
            parse_timestamp(bad);
            ADD_FAILURE() << bad << " was accepted";
        } catch (const SrtError& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Invalid SRT timestamp: '") + bad + "'");
        }
    }
}

TEST(SrtTimestamp, Writes) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Rounding to milliseconds comes before the split into fields, so 3599.9996 carries into the
    // hour instead of giving 59:60. 0.0025 is a tie of 2.5 ms and goes to the even 2. Negative and
    // NaN times become zero.
    for (Case c : {Case{3599.9996, "01:00:00,000"}, Case{0.0, "00:00:00,000"}, Case{-4.0, "00:00:00,000"},
                   Case{NAN, "00:00:00,000"}, Case{1.5, "00:00:01,500"}, Case{0.0025, "00:00:00,002"},
                   Case{360000.0, "100:00:00,000"}, Case{61.001, "00:01:01,001"}})
        EXPECT_EQ(format_timestamp(c.seconds), c.text) << c.seconds;
}

TEST(SrtRead, AcceptsUntidyFiles) {
    // Byte-order mark, CR LF, no cue numbers, two blank lines (one with spaces) between cues,
    // extra spaces around the timing arrow, cue settings, a multi-line text and cues out of order.
    const QByteArray bytes = "\xEF\xBB\xBF"
                             "00:00:05,000  -->  00:00:06,000 X1:10 Y1:20\r\n"
                             "Second\r\n"
                             "\r\n"
                             "   \r\n"
                             "  7  \r\n"
                             "00:00:01,000 --> 00:00:02,500\r\n"
                             "First line\r\n"
                             "and the next\r\n";
    // The result is in start order, not file order: the cue at 1 s stands second in the bytes but
    // comes back at index 0.
    std::vector<Caption> cues = parse_srt_bytes(bytes);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].start, 1.0);
    EXPECT_EQ(cues[0].end, 2.5);
    EXPECT_EQ(cues[0].text, "First line\nand the next");
    EXPECT_EQ(cues[0].identifier, "7");
    EXPECT_EQ(cues[1].text, "Second");
    // A cue without a number keeps an empty identifier; reading does not invent one.
    EXPECT_EQ(cues[1].identifier, "");

    // Lone CR line ends and a cue that follows another without its blank line.
    cues = parse_srt("1\r00:00:01,000 --> 00:00:02,000\rOne\r2\r00:00:03,000 --> 00:00:04,000\rTwo\r");
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, "One");
    // The line just before a timing line is taken as the next cue's identifier, so the "2" does
    // not end up in the text of "One".
    EXPECT_EQ(cues[1].identifier, "2");
    EXPECT_EQ(cues[1].text, "Two");
    EXPECT_EQ(cues[1].start, 3.0);

    // Having no cues is a valid result, even in strict reading.
    EXPECT_TRUE(parse_srt("").empty());
    EXPECT_TRUE(parse_srt("\n \n\t\n").empty());
}

TEST(SrtRead, StrictErrorsNameTheCue) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"1\n00:00:01,000 --> 00:00:02,000\nok\n\n2\n00:00:05,000 --> 00:00:04,000\nbackwards\n",
         "Caption end must be greater than start (cue 2 at line 5)"},
        {"1\n00:00:01,000 --> 00:00:02,000\n\n", "Caption text cannot be empty (cue 1 at line 1)"},
        {"1\n00:00:01,000 --> 00:00:02,000\n   \n", "Caption text cannot be empty (cue 1 at line 1)"},
        {"1\n00:00:01,000 --> 00:00:02,000\nok\n\nhello\nworld\n",
         "Missing SRT timing line: 'hello\\nworld' (cue 2 at line 5)"},
        {"00:00:01 -> 00:00:02\ntext\n", "Missing SRT timing line: '00:00:01 -> 00:00:02\\ntext' (cue 1 at line 1)"},
        {"3\n00:00:01 --> soon\ntext\n", "Invalid SRT timing line: '00:00:01 --> soon' (cue 1 at line 1)"},
        {"3\n00:00:01,000 --> 00:61:00,000\ntext\n", "Invalid SRT timestamp: '00:61:00,000' (cue 1 at line 1)"},
        {"\n\n4\n00:00:01,000-->00:00:02,000X\nit's\n", "Invalid SRT timing line: '00:00:01,000-->00:00:02,000X' "
                                                        "(cue 1 at line 3)"},
    };
    for (const Case& c : cases) {
        try {
            parse_srt(c.text);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const SrtError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(SrtRead, LenientReadingSkipsBadCues) {
    const char* text = "1\n00:00:01,000 --> 00:00:02,000\nkeep\n\n"
                       "2\n00:00:05,000 --> 00:00:04,000\nbackwards\n\n"
                       "3\n00:00:03,000 --> 00:00:04,000\n\n"
                       "junk\n\n"
                       "4\n00:00:06,000 --> 00:00:07,000\nkeep too\n";
    // Three blocks go: the backwards one, the one without text and the one without a timing line.
    // The good cues on both sides must survive.
    std::vector<Caption> cues = parse_srt(text, false);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, "keep");
    EXPECT_EQ(cues[1].text, "keep too");
}

TEST(SrtRead, RefusesBytesThatAreNotUtf8) {
    // A stray byte, an overlong form and a sequence cut short, each placed on the third line so
    // that the reported line can be checked.
    for (const char* bytes :
         {"1\n00:00:01,000 --> 00:00:02,000\nbad \xff here\n", "1\n00:00:01,000 --> 00:00:02,000\noverlong \xC0\xAF\n",
          "1\n00:00:01,000 --> 00:00:02,000\ncut \xE2\x82\n"}) {
        // Lenient reading forgives bad cues but not a bad encoding, so both modes must throw.
        for (bool strict : {true, false}) {
            try {
                parse_srt_bytes(bytes, strict);
                ADD_FAILURE() << bytes << " was accepted";
            } catch (const SrtError& error) {
                EXPECT_NE(std::string(error.what()).find("not valid UTF-8"), std::string::npos);
                EXPECT_NE(std::string(error.what()).find("at line 3"), std::string::npos) << error.what();
            }
        }
    }
    std::vector<Caption> cues = parse_srt_bytes("1\n00:00:01,000 --> 00:00:02,000\n\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D "
                                                "\xF0\x9F\x98\x80\n");
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].text, QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x98\x80"));
}

TEST(SrtWrite, NumbersSortsAndRoundTrips) {
    std::vector<Caption> cues = {Caption::make(1.5, 3.0, "later"), Caption::make(0.0, 1.0, "first\nsecond line")};
    const QString text = export_srt(cues);
    // Sorting comes before numbering: "later" is passed first but starts second, so it gets 2.
    EXPECT_EQ(text, "1\n00:00:00,000 --> 00:00:01,000\nfirst\nsecond line\n\n"
                    "2\n00:00:01,500 --> 00:00:03,000\nlater\n\n");
    EXPECT_EQ(export_srt({}), "");

    // Identifiers are kept; texts with blank lines inside still read back as one cue each.
    cues = {Caption::make(2.0, 3.0, "a\n\nb", "intro"), Caption::make(4.0, 5.0, "c", "x\ny")};
    test::TempDir dir;
    const QString path = dir.file("out.srt");
    const QString written = export_srt(cues, path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file must hold exactly the returned text as UTF-8, with no byte-order mark or changed
    // line ends.
    EXPECT_EQ(file.readAll(), written.toUtf8());
    std::vector<Caption> back = import_srt(path);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].identifier, "intro");
    // A blank line would end the cue on reading, so the writer leaves it out and "a", blank, "b"
    // returns as two lines.
    EXPECT_EQ(back[0].text, "a\nb");
    // An identifier containing a line break cannot fit on its one line, so the cue's position is
    // written instead.
    EXPECT_EQ(back[1].identifier, "2");
    EXPECT_EQ(back[1].end, 5.0);

    EXPECT_THROW(import_srt(dir.file("missing.srt")), FileError);
    EXPECT_THROW(export_srt(cues, dir.file("no/such/folder/x.srt")), FileError);
}

} // namespace
} // namespace qv
