#include "core/fileio.h"
#include "support/cli.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qv;

namespace {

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
    EXPECT_TRUE(saved.out.startsWith("{\n \"version\": 2,\n \"width\": 1920,"));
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
