/*
 * Drives the command-line tool through test::run_cli and judges it by exit code, standard output
 * and standard error alone. Each test that needs files makes its own TempDir, fills it through
 * write() and passes the returned paths as arguments. The tests hold the tool to one scheme: 0 for
 * success, 1 for a project file it cannot accept, 2 for a wrong call or script. Error text is
 * compared closely because it echoes paths and values taken from the input.
 */
#include "core/fileio.h"
#include "support/cli.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qv;

namespace {

// The text is a QByteArray so that cases can hold bytes that are not valid UTF-8. QFile's
// destructor flushes and closes on return, so a command started afterwards reads the whole file;
// an existing file of that name is replaced.
QString write(const test::TempDir& dir, const QString& name, const QByteArray& text) {
    QString path = dir.file(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return path;
}

} // namespace

TEST(CliCheck, PrintsTheProjectBackInBothForms) {
    test::TempDir dir;
    QString path = write(dir, "p.qvproj", R"({"bg_color": "#ABC", "typed": true})");
    test::CliResult saved = test::run_cli({"check", path});
    ASSERT_EQ(saved.exit_code, 0) << saved.err.toStdString();
    // The input sets neither width nor height, so 1920 here and 1080 below are defaults that check
    // fills in.
    EXPECT_TRUE(saved.out.startsWith("{\n \"version\": 2,\n \"width\": 1920,"));
    // Short colours come back in long lower-case form, each digit doubled: #ABC gives aa, bb, cc.
    EXPECT_TRUE(saved.out.contains("\"bg_color\": \"#aabbcc\""));

    test::CliResult snapshot = test::run_cli({"check", path, "--snapshot"});
    ASSERT_EQ(snapshot.exit_code, 0);
    EXPECT_TRUE(snapshot.out.startsWith(R"({"version": 2, "width": 1920, "height": 1080, "fps": 30, )"));

    // What check prints is itself a project file that prints back the same.
    QString again = write(dir, "again.qvproj", saved.out.trimmed().toUtf8());
    EXPECT_EQ(test::run_cli({"check", again}).out, saved.out);
}

TEST(CliCheck, BadFilesGiveOneErrorLineAndExitOne) {
    test::TempDir dir;
    const QString fifo = dir.file("pipe.qvproj");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // Mode 0600 lets the owner open it, so the refusal must come from the file's type and not from
    // its permissions.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        QString path;
        QString message_part;
    } cases[] = {
        {write(dir, "broken.qvproj", "{\"tracks\": [}"), "Invalid JSON"},
        {write(dir, "bom.qvproj", "\xEF\xBB\xBF{}"), "byte-order mark"},
        {write(dir, "media.qvproj", R"({"media": [{"id": "m1", "path": "", "kind": "video"}]})"), "\"duration\""},
        {dir.file("missing.qvproj"), "Cannot read"},
        // Text the reader would once pass on and the writer then abort on: a list and a map value.
        {write(dir, "list.qvproj", "{\"markers\": [{\"label\": [\"\xC0\xAF\"]}]}"), "invalid UTF-8"},
        {write(dir, "map.qvproj", "{\"bg_color\": {\"x\": \"\xED\xA0\x80\"}}"), "invalid UTF-8"},
        // Neither blocks nor reads without end.
        {fifo, "not a regular file"},
        {QStringLiteral("/dev/zero"), "not a regular file"},
    };
    for (const Case& c : cases) {
        test::CliResult result = test::run_cli({"check", c.path});
        EXPECT_EQ(result.exit_code, 1) << c.path.toStdString();
        EXPECT_TRUE(result.out.isEmpty());
        QString line = result.err.trimmed().split('\n').last();
        EXPECT_TRUE(line.startsWith("error: " + c.path + ": ")) << line.toStdString();
        EXPECT_TRUE(line.contains(c.message_part)) << line.toStdString();
    }
}

TEST(CliCheck, UsageErrorsExitTwo) {
    EXPECT_EQ(test::run_cli({"check"}).exit_code, 2);
    EXPECT_EQ(test::run_cli({"no-such-command"}).exit_code, 2);
    test::CliResult help = test::run_cli({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.contains("check"));
}

// Values echoed in an error line can neither start a forged line, steer the terminal nor flood it.
TEST(CliCheck, ErrorLinesEscapeAndShortenTheValuesTheyEcho) {
    test::TempDir dir;
    // The doubled backslashes leave JSON escapes in the file, which stays plain ASCII; the line
    // breaks and the escape character come into being only when the JSON is parsed.
    const QByteArray forged = "m1\\nerror: forged line\\r\\u001b[2J\\u0085\\u2028";
    // 5 << 20 is 5 * 1048576 = 5242880, the count the shortened message must state.
    const QByteArray long_id = QByteArray(5 << 20, 'x');
    struct Case {
        QByteArray project;
        QString expected_part;
    } cases[] = {
        {R"({"media": [{"id": ")" + forged + R"(", "path": "", "kind": "video", "duration": 1}]})",
         R"(m1\nerror: forged line\r\x1b[2J\x85\u2028)"},
        {R"({"media": [{"id": ")" + long_id + R"(", "path": "", "kind": "video", "duration": 1}]})",
         QStringLiteral("(5242880 characters)")},
        {R"({"media": [{"id": "m1", "path": "", "kind": "video", "duration": 1, ")" + forged + R"(": 1}]})",
         R"(m1\nerror: forged line)"},
    };
    for (const Case& c : cases) {
        test::CliResult result = test::run_cli({"check", write(dir, "p.qvproj", c.project)});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_FALSE(result.err.trimmed().contains('\n')) << result.err.left(300).toStdString();
        // The expected parts hold escapes as visible text, such as a backslash followed by x1b;
        // the raw characters themselves must not appear.
        EXPECT_FALSE(result.err.contains(QChar(0x1b)) || result.err.contains('\r') ||
                     result.err.contains(QChar(0x2028)) || result.err.contains(QChar(0x85)));
        EXPECT_LT(result.err.size(), 1000);
        EXPECT_TRUE(result.err.contains(c.expected_part)) << result.err.left(300).toStdString();
    }
    // The same holds for a script's unknown operation and for arguments of the command line.
    const QString ops = write(dir, "ops.json", R"([{"op": "x\nerror: forged\u001b[31m"}])");
    test::CliResult apply = test::run_cli({"apply", write(dir, "q.qvproj", "{}"), ops, "-o", dir.file("out.qvproj")});
    EXPECT_EQ(apply.exit_code, 2);
    EXPECT_EQ(apply.err.trimmed().toStdString(), R"(error: step 1: unknown operation "x\nerror: forged\x1b[31m")");
    // Unlike the script above, this argument carries a real line feed, since no JSON parser stands
    // between it and the message.
    test::CliResult usage = test::run_cli({"check", "a", "b\nerror: forged"});
    EXPECT_EQ(usage.err.trimmed().toStdString(), R"(error: check: unexpected argument b\nerror: forged)");
}
