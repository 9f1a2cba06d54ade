#pragma once

#include <QString>
#include <QTemporaryDir>

namespace qv::test {

// A private temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir() : _dir(QDir::tempPath() + QStringLiteral("/qv-test-XXXXXX")) {}
    QString path() const { return _dir.path(); }
    QString file(const QString& name) const { return _dir.filePath(name); }

private:
    QTemporaryDir _dir;
};

} // namespace qv::test
