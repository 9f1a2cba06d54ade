/*
 * Follows the colour looks from a stored record to a rendered pixel: records are cleaned, turned
 * into FFmpeg filter text and stored on clips, and .cube files are read and rewritten as blended
 * copies in a cache. Test cubes are written to a temporary folder, and several tests push a
 * one-colour frame through FFmpeg and read back its first pixel. Most of these cubes exchange the
 * channels, so a wrong order of axes or values shows in the numbers. The cache folder follows
 * TMPDIR, which belongs to the whole process, so tests that redirect it put the old value back
 * when they leave.
 */
#include "core/filters.h"
#include "core/paths.h"
#include "core/process_runner.h"
#include "core/project.h"
#include "support/temp_dir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

namespace qv {
namespace {

using filters::Rgb;

// Writes a cube of edge n whose entries are f(r, g, b) over the unit grid.
QString write_cube(const QString& path, int n, const std::function<Rgb(double, double, double)>& f,
                   const QByteArray& head = {}) {
    QByteArray text = head + "LUT_3D_SIZE " + QByteArray::number(n) + "\n";
    // Red runs fastest and blue slowest, as the .cube format asks. Entry (r, g, b) is therefore
    // row r + n*g + n*n*b, which the blending test uses to find one entry.
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                // Dividing by n - 1 puts the last entry exactly on 1. The edge must be at least 2,
                // since 1 would divide zero by zero; the double keeps the division from being cut
                // to whole numbers.
                Rgb v = f(r / double(n - 1), g / double(n - 1), b / double(n - 1));
                text += QByteArray::number(v.r, 'f', 6) + ' ' + QByteArray::number(v.g, 'f', 6) + ' ' +
                        QByteArray::number(v.b, 'f', 6) + '\n';
            }
    QFile file(path);
    // EXPECT instead of ASSERT, because a function that returns a value cannot use ASSERT. The
    // file is closed and flushed when the function returns, so callers can read it at once.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
}

// No channel keeps its place: 0x20, 0x40, 0x60 becomes 0x40, 0x60, 0x20.
Rgb swap_channels(double r, double g, double b) {
    return {g, b, r};
}

// Opened without text mode, so line endings and a byte order mark reach the file exactly as given.
QString write_text(const QString& path, const QByteArray& text) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
}

// One solid 16x16 frame of colour `hex` pushed through `filters`, read back as the first RGB pixel.
std::optional<std::array<int, 3>> render_pixel(const QString& hex, const QStringList& filters, QString* error) {
    // Starting in RGB gives the filters under test a known pixel format, whatever the colour
    // source produces.
    QString graph = QStringLiteral("format=rgb24");
    if (!filters.isEmpty())
        graph += ',' + filters.join(',');
    ProcessResult result =
        ProcessRunner::run(QStringLiteral("ffmpeg"),
                           {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "color=c=" + hex + ":s=16x16", "-vf", graph,
                            "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                           {});
    // A successful exit with fewer than three bytes is also a failure, since the reads below need
    // one whole pixel. The error text is written only on this path, so the pointer must be valid.
    if (!result.ok() || result.out.size() < 3) {
        *error = result.last_error_line();
        return std::nullopt;
    }
    // A plain char may be signed, and 0xc0 would then come out as -64. Going through unsigned char
    // keeps the range 0 to 255.
    auto byte = [&](int i) { return static_cast<int>(static_cast<unsigned char>(result.out[i])); };
    return std::array<int, 3>{byte(0), byte(1), byte(2)};
}

Json record(const char* text) {
    return Json::parse(text);
}

TEST(FilterRecord, CleanLabelAndKey) {
    struct Case {
        const char* in;
        const char* cleaned;
        const char* label;
    };
    // An intensity that is missing or not a number becomes 1, others are limited to 0 to 1 and
    // rounded to three decimals, so 0.12345 is kept as 0.123. An unknown look, a LUT without a
    // path or a record that is not an object is reduced to an empty record. A LUT's label is its
    // file name without the last extension, so "Teal.Orange.cube" keeps its inner dot.
    const Case cases[] = {
        {R"({"name": "warm"})", R"({"name": "warm", "intensity": 1.0})", "Warm"},
        {R"({"name": "bw", "intensity": 0.12345})", R"({"name": "bw", "intensity": 0.123})", "B&W"},
        {R"({"name": "vivid", "intensity": 7})", R"({"name": "vivid", "intensity": 1.0})", "Vivid"},
        {R"({"name": "cool", "intensity": "x"})", R"({"name": "cool", "intensity": 1.0})", "Cool"},
        {R"({"name": "sepia"})", "{}", "None"},
        {R"({"name": "lut", "lut": ""})", "{}", "None"},
        {R"({"name": "lut", "lut": "/looks/Teal.Orange.cube", "intensity": -1})",
         R"({"name": "lut", "lut": "/looks/Teal.Orange.cube", "intensity": 0.0})", "Teal.Orange"},
        {R"([1, 2])", "{}", "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(filters::clean(record(c.in)), record(c.cleaned));
        EXPECT_EQ(filters::label(record(c.in)).toStdString(), c.label);
    }
    // An unknown look has the same key as no look at all, so the two compare as equal.
    EXPECT_EQ(filters::key(record(R"({"name": "sepia"})")), filters::FilterKey{});
    filters::FilterKey k = filters::key(record(R"({"name": "lut", "lut": "/a.cube", "intensity": 0.5})"));
    EXPECT_EQ(k, (filters::FilterKey{"lut", "/a.cube", 0.5}));
    // A backslash separates folders here on any platform, so a project made on Windows still shows
    // a short label.
    EXPECT_EQ(filters::label(record(R"({"name": "lut", "lut": "C:\\Looks\\Film.cube"})")), "Film");
}

TEST(FilterRecord, PresetFilterText) {
    struct Case {
        const char* name;
        double k;
        QStringList expected;
    };
    // Strength scales the distance from the neutral value. Warm at 0.5 turns red 1.14 into 1 +
    // 0.14 * 0.5 = 1.07 and blue 0.86 into 1 - 0.14 * 0.5 = 0.93. A strength of 3 gives the same
    // text as 1, and 0.0004 gives no filters at all, just as an unknown name does.
    const Case cases[] = {
        {"warm", 1, {"colorchannelmixer=rr=1.14:gg=1.03:bb=0.86", "eq=saturation=1.08"}},
        {"warm", 0.5, {"colorchannelmixer=rr=1.07:gg=1.015:bb=0.93", "eq=saturation=1.04"}},
        {"cool", 1, {"colorchannelmixer=rr=0.88:bb=1.14", "eq=saturation=0.97"}},
        {"bw", 1, {"eq=saturation=0:contrast=1.12"}},
        {"vintage", 1, {"curves=r='0/0.05 1/0.96':g='0/0.04 1/0.93':b='0/0.09 1/0.82'", "eq=saturation=0.8"}},
        {"vivid", 1, {"eq=saturation=1.45:contrast=1.1"}},
        {"cinematic", 1, {"curves=r='0/0 0.25/0.21 0.75/0.8 1/1':b='0/0 0.25/0.3 0.75/0.69 1/1'", "eq=contrast=1.08"}},
        {"cinematic", 3, {"curves=r='0/0 0.25/0.21 0.75/0.8 1/1':b='0/0 0.25/0.3 0.75/0.69 1/1'", "eq=contrast=1.08"}},
        {"warm", 0.0004, {}},
        {"sepia", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.k));
        EXPECT_EQ(filters::preset_filters(c.name, c.k), c.expected);
    }
    // Here the neutral saturation of 1 moves halfway to 0, and the contrast becomes 1 + 0.12 * 0.5
    // = 1.06.
    EXPECT_EQ(filters::chain(record(R"({"name": "bw", "intensity": 0.5})")).filters,
              QStringList{"eq=saturation=0.5:contrast=1.06"});
    EXPECT_TRUE(filters::chain(record("{}")).filters.isEmpty());
}

// Every look at full and half strength runs through FFmpeg, and half strength lands between the
// plain picture and the full look.
TEST(FilterRecord, EveryPresetRunsInFfmpeg) {
    QString error;
    // The three channels differ on purpose: on a grey, a change of saturation alone would leave no
    // trace.
    const std::optional<std::array<int, 3>> plain = render_pixel("0x4080c0", {}, &error);
    ASSERT_TRUE(plain) << error.toStdString();
    for (const filters::Preset& p : filters::PRESETS) {
        SCOPED_TRACE(p.key.toStdString());
        auto full = render_pixel("0x4080c0", filters::preset_filters(p.key, 1.0), &error);
        ASSERT_TRUE(full) << error.toStdString();
        auto half = render_pixel("0x4080c0", filters::preset_filters(p.key, 0.5), &error);
        ASSERT_TRUE(half) << error.toStdString();
        // Compares the whole pixel, so one changed channel is enough. A filter that FFmpeg accepts
        // but that does nothing would fail here.
        EXPECT_NE(*full, *plain);
        for (int c = 0; c < 3; ++c) {
            // A look may raise or lower a channel, so the bounds are sorted first. The margin of 3
            // allows for rounding to 8 bits and for filters that work in YUV.
            EXPECT_GE((*half)[c], std::min((*plain)[c], (*full)[c]) - 3);
            EXPECT_LE((*half)[c], std::max((*plain)[c], (*full)[c]) + 3);
        }
    }
}

TEST(CubeReader, AcceptsTheFormsFilesComeIn) {
    test::TempDir dir;
    // The identity cube of edge 2, red running fastest: row 1 is pure red and row 7 is white.
    const QByteArray rows = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    QByteArray crlf = rows;
    crlf.replace("\n", "\r\n");
    struct Case {
        const char* name;
        QByteArray text;
        const char* title;
    };
    // Covers a byte order mark with Windows line endings, comments and blank lines, lower-case and
    // indented keywords, and numbers such as ".0", "0." and "1E0". Giving the size twice is fine
    // as long as both agree. The last case also drops the final line break, so its last row ends
    // with the file.
    const Case cases[] = {
        {"plain", "LUT_3D_SIZE 2\n" + rows, ""},
        {"bom_crlf", "\xEF\xBB\xBFTITLE \"Film look\"\r\nLUT_3D_SIZE 2\r\n" + crlf, "Film look"},
        {"comments", "# made by hand\n\n  lut_3d_size   2  \n# rows follow\n\n" + rows + "\n# end\n", ""},
        {"number forms", "LUT_3D_SIZE +2\n.0 0. -0\n+1 0e0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1E0\n", ""},
        {"keywords",
         "LUT_3D_INPUT_RANGE 0 1\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\nLUT_3D_SIZE 2\nLUT_3D_SIZE 2\n" + rows.trimmed(),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        filters::CubeInfo info = filters::read_cube(write_text(dir.file(QString(c.name) + ".cube"), c.text));
        EXPECT_EQ(info.size, 2);
        // Must stop the test when it fails, because row 7 is read below.
        ASSERT_EQ(info.rows.size(), 8u);
        // Together with row 7 this shows that the rows kept their order and that the last one was
        // not lost.
        EXPECT_EQ(info.rows[1].r, 1.0);
        EXPECT_EQ(info.rows[7].b, 1.0);
        EXPECT_EQ(info.title.toStdString(), c.title);
    }
}

TEST(CubeReader, RefusesBadFilesWithClearMessages) {
    test::TempDir dir;
    // One row short of the eight that an edge of 2 needs.
    const QByteArray rows7 = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n";
    struct Case {
        const char* name;
        QByteArray text;
        const char* message;
    };
    // Messages use the bare file name and count lines from 1, headers included. A word that is not
    // a number is reported before a wrong count: "0 0 0 # black" has five words, yet the message
    // is about the number. A size too large for an integer is quoted as written, and 1e400
    // overflows a double, so it is refused like nan. In "domain" only blue is at fault, as its
    // upper bound equals the default lower bound of 0.
    const Case cases[] = {
        {"nosize", "TITLE \"x\"\n", "nosize.cube has no LUT_3D_SIZE line, so it isn't a 3D .cube LUT."},
        {"seven", "LUT_3D_SIZE 2\n" + rows7, "seven.cube: expected 8 entries for a 2x2x2 LUT but found 7."},
        {"nine", "LUT_3D_SIZE 2\n" + rows7 + "1 1 1\n1 1 1\n",
         "nine.cube: expected 8 entries for a 2x2x2 LUT but found 9."},
        {"one", "LUT_3D_SIZE 1\n0 0 0\n", "one.cube: a LUT size of 1 is not supported (2 to 129)."},
        {"huge", "LUT_3D_SIZE 4000\n", "huge.cube: a LUT size of 4000 is not supported (2 to 129)."},
        {"vast", "LUT_3D_SIZE 99999999999999999999999\n",
         "vast.cube: a LUT size of 99999999999999999999999 is not supported (2 to 129)."},
        {"half", "LUT_3D_SIZE 2.5\n", "half.cube: LUT_3D_SIZE is not a whole number."},
        {"bare", "LUT_3D_SIZE\n", "bare.cube: LUT_3D_SIZE is not a whole number."},
        {"twice", "LUT_3D_SIZE 2\nLUT_3D_SIZE 3\n",
         "twice.cube: LUT_3D_SIZE is given twice with different sizes (2 and 3)."},
        {"oned", "LUT_1D_SIZE 256\n", "oned.cube is a 1D LUT. Only 3D LUTs (LUT_3D_SIZE) are supported."},
        {"early", "0 0 0\nLUT_3D_SIZE 2\n", "early.cube: the data starts before LUT_3D_SIZE is given."},
        {"domain", "DOMAIN_MAX 1 1 0\nLUT_3D_SIZE 2\n" + rows7 + "1 1 1\n",
         "domain.cube: DOMAIN_MAX must be larger than DOMAIN_MIN."},
        {"two", "LUT_3D_SIZE 2\n0 0 0\n0.5 0.5\n", "two.cube: line 3 should have 3 values."},
        {"four", "LUT_3D_SIZE 2\n0 0 0 0\n", "four.cube: line 2 should have 3 values."},
        {"word", "LUT_3D_SIZE 2\n-x 0 0\n", "word.cube: line 2 is not a number."},
        {"nan", "LUT_3D_SIZE 2\n0 nan 0\n", "nan.cube: line 2 is not a number."},
        {"inf", "LUT_3D_SIZE 2\n0 0 1e400\n", "inf.cube: line 2 is not a number."},
        {"comment", "LUT_3D_SIZE 2\n0 0 0 # black\n", "comment.cube: line 2 is not a number."},
        {"big", "LUT_3D_SIZE 2\n0 0 5e7\n", "big.cube: line 2 has a value out of range (-1000000 to 1000000)."},
        {"dom3", "DOMAIN_MIN 0 0\n", "dom3.cube: line 1 should have 3 values."},
        {"long", "LUT_3D_SIZE 2\n" + QByteArray(200000, '1'), "long.cube: line 2 is too long for a .cube file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write_text(dir.file(QString(c.name) + ".cube"), c.text);
        try {
            filters::read_cube(path);
            ADD_FAILURE() << "read without error";
        } catch (const LutError& e) {
            // The whole text is compared, since users see these words.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    try {
        filters::read_cube(dir.file("absent.cube"));
        ADD_FAILURE() << "read without error";
    } catch (const LutError& e) {
        // rfind with position 0 tests for a beginning. What follows the colon is the system's own
        // reason and can differ between platforms.
        EXPECT_EQ(std::string(e.what()).rfind("Couldn't read absent.cube: ", 0), 0u) << e.what();
    }
}

// A valid size followed by far too many rows is counted, not kept.
TEST(CubeReader, ManyExtraRowsStayBounded) {
    test::TempDir dir;
    QFile file(dir.file("flood.cube"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("LUT_3D_SIZE 2\n");
    // Ten blocks of 100,000 rows give the 1,000,000 in the message, so the reader has to count to
    // the end of the file even though eight rows were enough to know it is wrong.
    const QByteArray block = QByteArray("0.5 0.5 0.5\n").repeated(100000);
    for (int i = 0; i < 10; ++i)
        file.write(block);
    file.close();
    try {
        filters::read_cube(file.fileName());
        ADD_FAILURE();
    } catch (const LutError& e) {
        EXPECT_EQ(std::string(e.what()), "flood.cube: expected 8 entries for a 2x2x2 LUT but found 1000000.");
    }
}

TEST(LutFile, BlendedCopiesAndTheirCache) {
    test::TempDir dir;
    // The two edges take different paths. An edge of 65 has 64 steps, so taking every second entry
    // gives exactly 33 points. An edge of 64 has 63 steps and cannot be halved that way, so it
    // keeps its size.
    const QString big = write_cube(dir.file("big.cube"), 65, swap_channels);
    const QString odd = write_cube(dir.file("odd.cube"), 64, swap_channels);

    // A strength that rounds to nothing needs no file, and a missing source gives none either.
    EXPECT_FALSE(filters::lut_file(big, 0.0004));
    EXPECT_FALSE(filters::lut_file(dir.file("missing.cube"), 1.0));

    std::optional<QString> half = filters::lut_file(big, 0.5);
    ASSERT_TRUE(half);
    EXPECT_TRUE(is_private_dir(QFileInfo(*half).absolutePath()));
    // The pattern is anchored at both ends, so contains() accepts nothing before or after the
    // name.
    EXPECT_TRUE(QFileInfo(*half).fileName().contains(QRegularExpression("^lut_[0-9a-f]{16}\\.cube$")));
    filters::CubeInfo halved = filters::read_cube(*half);
    EXPECT_EQ(halved.size, 33);
    // Entry (1, 2, 3) of the 33-edge copy is entry (2, 4, 6) of the original, blended with the identity.
    const filters::Rgb e = halved.rows[1 + 33 * 2 + 33 * 33 * 3];
    // The identity gives red 1/32 and the exchanged cube gives it the green value 2/32, so half
    // strength is 1.5/32.
    EXPECT_NEAR(e.r, 0.5 * (1 / 32.0) + 0.5 * (2 / 32.0), 1e-6);
    EXPECT_NEAR(e.g, 0.5 * (2 / 32.0) + 0.5 * (3 / 32.0), 1e-6);
    EXPECT_NEAR(e.b, 0.5 * (3 / 32.0) + 0.5 * (1 / 32.0), 1e-6);
    QFile text(*half);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    // The lines are read in order, so these checks fix the exact head of the written file: size
    // first, then both domain lines, then the first row, with six decimals.
    EXPECT_EQ(text.readLine(), "LUT_3D_SIZE 33\n");
    EXPECT_EQ(text.readLine(), "DOMAIN_MIN 0.000000 0.000000 0.000000\n");
    EXPECT_EQ(text.readLine(), "DOMAIN_MAX 1.000000 1.000000 1.000000\n");
    EXPECT_EQ(text.readLine(), "0.000000 0.000000 0.000000\n");

    // 0.501 rounds to 0.50 and shares the copy, while 0.25 below needs another.
    EXPECT_EQ(filters::lut_file(big, 0.501), half) << "intensity is cached to 2 decimals";
    EXPECT_NE(filters::lut_file(big, 0.25), half);
    EXPECT_EQ(filters::read_cube(*filters::lut_file(odd, 0.5)).size, 64);

    // The plain copy keeps the full table, under another name than any blend.
    std::optional<QString> plain = filters::lut_file(big, 0.996);
    // 0.996 rounds to 1.00 and counts as full strength, which is why the later request for 1.0
    // returns the same file.
    ASSERT_TRUE(plain);
    EXPECT_EQ(filters::read_cube(*plain).size, 65);
    EXPECT_EQ(filters::lut_file(big, 1.0), plain);

    // Editing the file gives it a new stamp, so the next render writes fresh copies.
    write_cube(big, 65, [](double r, double g, double b) { return Rgb{b, r, g}; });
    QFile(big).setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    // Path and strength are the same as for the first copy, so a different name can only come from
    // the changed source file.
    std::optional<QString> fresh = filters::lut_file(big, 0.5);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, half);
}

TEST(LutFile, BrokenOrMissingLutsAreReportedNotHidden) {
    test::TempDir dir;
    const QString broken = write_text(dir.file("broken.cube"), "LUT_3D_SIZE 2\n0 0 0\n");
    // A bad LUT does not throw out of chain(): the clip gets no filter, and the reader's message
    // is passed on as a warning.
    filters::LookFilters look = filters::chain(Json{{"name", "lut"}, {"lut", utf8(broken)}, {"intensity", 0.5}});
    EXPECT_TRUE(look.filters.isEmpty());
    ASSERT_EQ(look.warnings.size(), 1);
    EXPECT_TRUE(look.warnings[0].contains("broken.cube: expected 8 entries")) << look.warnings[0].toStdString();
    // A missing file has its own wording. The record has no intensity, so it counts as full
    // strength.
    look = filters::chain(Json{{"name", "lut"}, {"lut", utf8(dir.file("gone.cube"))}});
    ASSERT_EQ(look.warnings.size(), 1);
    EXPECT_EQ(look.warnings[0], "The LUT file gone.cube is missing, so the clip is shown without it.");
    look = filters::chain(Json{{"name", "lut"}, {"lut", utf8(broken)}, {"intensity", 0.0004}});
    EXPECT_TRUE(look.filters.isEmpty());
    EXPECT_TRUE(look.warnings.isEmpty()) << "a look at no strength is not a fault";
}

// Threads asking for the same blend at once all get a complete file.
TEST(LutFile, ConcurrentWritersShareNothingHalfWritten) {
    test::TempDir dir;
    const QString path = write_cube(dir.file("shared.cube"), 33, swap_channels);
    // Sized before the threads start, so the vector never moves and each thread writes to an
    // element of its own without a lock.
    std::vector<std::optional<QString>> results(6);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while earlier threads may still
    // be running.
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = filters::lut_file(path, 0.37); });
    // Both the results and the folder may be read only after all writers have finished.
    for (std::thread& t : threads)
        t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, *results[0]);
    }
    // A full table of 33 * 33 * 33 = 35,937 rows; a reader given half a file would have thrown.
    EXPECT_EQ(filters::read_cube(*results[0]).rows.size(), 33u * 33 * 33);
    // Hidden files are included, so a temporary name that starts with a dot would be found as
    // well.
    EXPECT_TRUE(
        QDir(QFileInfo(*results[0]).absolutePath()).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST(LutFile, CacheStaysBounded) {
    test::TempDir dir;
    // A cache folder of its own: other tests running beside this one fill the shared one too.
    const QByteArray old_tmp = qgetenv("TMPDIR");
    // Must be set before the first lut_file() call, so that all the copies counted below land in
    // this folder.
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    // Restores through a destructor, so the old value also comes back when an ASSERT leaves the
    // test early. Declared after the temporary folder, it is destroyed first, and TMPDIR no longer
    // names the folder when that goes away.
    struct Restore {
        QByteArray value;
        ~Restore() { qputenv("TMPDIR", value); }
    } restore{old_tmp};
    const QString path = write_cube(dir.file("many.cube"), 2, swap_channels);
    std::optional<QString> last;
    // Strengths from 0.01 to 0.95 are all different at two decimals, so each one asks for a copy
    // of its own.
    for (int i = 1; i <= 95; ++i)
        last = filters::lut_file(path, i / 100.0);
    ASSERT_TRUE(last);
    EXPECT_LE(QDir(QFileInfo(*last).absolutePath()).entryList({"*.cube"}, QDir::Files).size(), filters::CACHE_LIMIT);
    // Clearing out old copies must spare the one just returned, because the caller still has to
    // pass it to FFmpeg.
    EXPECT_TRUE(QFileInfo(*last).isFile());
}

TEST(LutFile, FfPathEscapesEverythingThatCouldChangeTheGraph) {
#ifdef Q_OS_WIN
    // On Windows a backslash is a separator and can become a slash. Elsewhere it is an ordinary
    // character in a name, so it is kept and doubled. The colon is escaped in both cases because
    // it separates a filter's options.
    EXPECT_EQ(filters::ff_path("C:\\Temp\\x.cube"), "'C\\:/Temp/x.cube'");
#else
    EXPECT_EQ(filters::ff_path("C:\\Temp\\x.cube"), "'C\\:\\\\Temp\\\\x.cube'");
#endif
    // FFmpeg removes quoting twice. The first pass ends the quotes, takes an escaped apostrophe
    // and opens them again, which leaves "it\'s"; the second pass, over the filter's options,
    // leaves "it's".
    EXPECT_EQ(filters::ff_path("/tmp/it's/a.cube"), "'/tmp/it\\'\\''s/a.cube'");
}

// The real FFmpeg reads a LUT at full and half strength from a cache folder whose path holds every
// character that means something in a filter graph; half strength lies halfway.
TEST(LutFile, LutThroughFfmpegFromAHostileFolder) {
    test::TempDir dir;
    // Holds an apostrophe, brackets, a comma, a semicolon, a colon, an equals sign and a
    // backslash, all in one folder name.
    const QString hostile = dir.file("it's [odd], a;b:c=d\\e");
    ASSERT_TRUE(QDir().mkpath(hostile));
    const QString lut = write_cube(dir.file("swap.cube"), 2, swap_channels);
    const QByteArray old_tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", hostile.toUtf8());
    struct Restore {
        QByteArray value;
        ~Restore() {
            // qgetenv() returns an empty value for an unset variable, so empty is put back as
            // unset.
            if (value.isEmpty())
                qunsetenv("TMPDIR");
            else
                qputenv("TMPDIR", value);
        }
    } restore{old_tmp};

    QString error;
    auto run = [&](double k) {
        filters::LookFilters look = filters::chain(Json{{"name", "lut"}, {"lut", utf8(lut)}, {"intensity", k}});
        EXPECT_EQ(look.filters.size(), 1);
        EXPECT_TRUE(look.warnings.isEmpty());
        if (!look.filters.isEmpty()) {
            // Shows that the copy really lies in the awkward folder. Only the first two letters
            // can be compared, since the apostrophe after them is escaped in the filter text.
            EXPECT_TRUE(look.filters[0].contains(QFileInfo(hostile).fileName().left(2)))
                << look.filters[0].toStdString();
        }
        return render_pixel("0x204060", look.filters, &error);
    };
    auto full = run(1.0);
    ASSERT_TRUE(full) << error.toStdString();
    auto half = run(0.5);
    ASSERT_TRUE(half) << error.toStdString();
    // The exchanged cube turns 0x20, 0x40, 0x60 into 0x40, 0x60, 0x20. The margin of 2 allows for
    // rounding on the way.
    EXPECT_NEAR((*full)[0], 0x40, 2);
    EXPECT_NEAR((*full)[1], 0x60, 2);
    EXPECT_NEAR((*full)[2], 0x20, 2);
    // Halfway between input and full look: (32 + 64) / 2 = 48 for red, then 80 for green and 64
    // for blue.
    EXPECT_NEAR((*half)[0], (0x20 + 0x40) / 2.0, 2);
    EXPECT_NEAR((*half)[1], (0x40 + 0x60) / 2.0, 2);
    EXPECT_NEAR((*half)[2], (0x60 + 0x20) / 2.0, 2);
}

// Files that our reader accepts but FFmpeg's own .cube parser would not (lower-case keywords,
// indentation, unknown keywords) still work: FFmpeg only ever sees the rewritten copy.
TEST(LutFile, LenientFilesReachFfmpegInItsOwnForm) {
    test::TempDir dir;
    // The hexadecimal escape ends at the # sign because that is not a hexadecimal digit; a letter
    // from a to f there would be read as part of it.
    QByteArray text = "\xEF\xBB\xBF# hand made\r\n  lut_3d_size 2\r\nLUT_3D_INPUT_RANGE 0 1\r\n";
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                text +=
                    "  " + QByteArray::number(g) + "\t" + QByteArray::number(b) + " " + QByteArray::number(r) + "\r\n";
    const QString lut = write_text(dir.file("lenient.cube"), text);
    QString error;
    // Without an intensity the look runs at full strength, and even then FFmpeg is given a
    // rewritten copy instead of this file.
    auto pixel = render_pixel("0x204060", filters::chain(Json{{"name", "lut"}, {"lut", utf8(lut)}}).filters, &error);
    ASSERT_TRUE(pixel) << error.toStdString();
    // The rows hold green, blue, red, so red has to come out as the input's green and blue as its
    // red.
    EXPECT_NEAR((*pixel)[0], 0x40, 2);
    EXPECT_NEAR((*pixel)[2], 0x20, 2);
}

TEST(ProjectLooks, AddLutAndSetFilter) {
    test::TempDir dir;
    const QString good = write_cube(dir.file("Teal Orange.cube"), 2, swap_channels);
    const QString bad = write_text(dir.file("bad.cube"), "LUT_3D_SIZE 2\n");
    Project project(1920, 1080, 30, true);
    LutEntry entry = project.add_lut(good);
    EXPECT_EQ(entry.name, "Teal Orange");
    EXPECT_EQ(entry.path, QFileInfo(good).absoluteFilePath());
    // The folder has to exist so that the detour through it in the next line is a real path. The
    // detour is resolved before comparing, and the list keeps one entry.
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    EXPECT_EQ(project.add_lut(dir.path() + "/sub/../Teal Orange.cube").path, entry.path);
    EXPECT_EQ(project.luts.size(), 1u);
    // The file is read before it is added, so a bad one throws and leaves the list as it was.
    EXPECT_THROW(project.add_lut(bad), LutError);
    EXPECT_EQ(project.luts.size(), 1u);

    // The clip below refers to this record by its id.
    project.put_media({"m1", dir.file("a.mp4"), "video", 10.0, 320, 240, 25.0, true});
    Clip c;
    c.id = "c2";
    c.media_id = "m1";
    c.duration = 5;
    project.add_clip_record(c);
    // The result tells whether anything changed. The same look again, or an unknown clip, gives
    // false.
    EXPECT_TRUE(project.set_filter("c2", QString("warm"), 0.5));
    EXPECT_EQ(project.clip("c2")->filter, record(R"({"name": "warm", "intensity": 0.5})"));
    EXPECT_FALSE(project.set_filter("c2", QString("warm"), 0.5)) << "no change";
    EXPECT_FALSE(project.set_filter("c9", QString("warm")));
    // The strength passes through the same cleaning as a loaded record, so 2.0 is stored as 1.0.
    EXPECT_TRUE(project.set_filter("c2", QString("lut"), 2.0, entry.path));
    EXPECT_EQ(project.clip("c2")->filter["intensity"], 1.0);
    EXPECT_TRUE(project.set_filter("c2", std::nullopt));
    EXPECT_TRUE(project.clip("c2")->filter.empty());
    // Depends on the line that cleared the filter: the unknown look is cleaned to an empty record,
    // which equals what the clip already has, so nothing changes.
    EXPECT_FALSE(project.set_filter("c2", QString("sepia"))) << "an unknown look is no filter, as before";
    // The clip lies on this track, and a locked track refuses the change. It is unlocked again
    // below so that the title alone explains the last refusal; even an empty title object is
    // enough to make the clip a title.
    project.tracks[0].locked = true;
    EXPECT_FALSE(project.set_filter("c2", QString("bw")));
    project.tracks[0].locked = false;
    project.clip("c2")->title = Json::object();
    EXPECT_FALSE(project.set_filter("c2", QString("bw")));
}

TEST(ProjectLooks, ClipRecordsNormaliseTheirFilter) {
    // Loading applies the usual cleaning: the intensity of 3 becomes 1 and the unknown field is
    // dropped.
    Json r = record(R"({"id": "c1", "media_id": "m1", "track": 0, "start": 0, "in_point": 0, "duration": 2,
                       "filter": {"name": "vivid", "intensity": 3, "junk": 1}})");
    Clip c = Clip::from_dict(r);
    EXPECT_EQ(c.filter, record(R"({"name": "vivid", "intensity": 1.0})"));
    EXPECT_EQ(c.to_dict()["filter"], c.filter);
    // A look that does not exist leaves no filter, and the saved record then omits the field
    // instead of storing an empty one.
    r["filter"] = record(R"({"name": "nothing"})");
    EXPECT_FALSE(Clip::from_dict(r).to_dict().contains("filter"));
}

} // namespace
} // namespace qv
