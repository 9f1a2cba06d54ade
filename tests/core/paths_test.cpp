// Folder creation through the operating-system layer: nested folders, folders that are there, and the
// system's reason when something else stands in the way.
#include "core/paths.h"

#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(MakeFolders, MakesWhatIsMissingAndNamesWhatStandsInTheWay) {
    test::TempDir dir;
    QFile file(dir.file("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const struct {
        QString folder;
        bool made;
        const char* what;
    } cases[] = {
        {dir.file("a/b//c/"), true, "missing folders down to the last, doubled and trailing separators"},
        {dir.file("a/b"), true, "a folder that is there"},
        {dir.file("a/b/../d"), true, "a name that goes up and down again"},
        {dir.file("file"), false, "a file of that name"},
        {dir.file("file/below/deeper"), false, "a file above"},
    };
    for (const auto& c : cases) {
        const QString error = make_folders(c.folder);
        EXPECT_EQ(error.isEmpty(), c.made) << c.what << ": " << qPrintable(error);
        EXPECT_EQ(QFileInfo(c.folder).isDir(), c.made) << c.what;
        if (!c.made)
            EXPECT_EQ(error, "Not a directory") << c.what;
    }
    EXPECT_FALSE(QFileInfo::exists(dir.file("file/below")));
}

} // namespace
} // namespace qv
