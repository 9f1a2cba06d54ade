// File > Export Timeline As…: the timeline written for another editor (MLT XML) or for a finishing
// tool (one CMX 3600 list per row), with what the target cannot hold named afterwards.
#include "core/fileio.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"

#include <QFileInfo>
#include <QStatusBar>

namespace qv {

namespace {

struct TargetTexts {
    QString title;
    QString extension;
    QString filter;
    // This is dropped into the middle of a sentence after "no counterpart in", so the EDL value
    // carries its own article.
    QString name;
};

// Any format other than Mlt falls through to the EDL wording, so a third format needs its own
// branch here.
TargetTexts texts_for(InterchangeFormat format) {
    if (format == InterchangeFormat::Mlt)
        return {QStringLiteral("Export MLT XML"), QStringLiteral(".mlt"), QStringLiteral("MLT XML (*.mlt)"),
                QStringLiteral("MLT XML")};
    return {QStringLiteral("Export EDL"), QStringLiteral(".edl"), QStringLiteral("CMX 3600 EDL (*.edl)"),
            QStringLiteral("an EDL")};
}

} // namespace

void MainWindow::export_timeline(InterchangeFormat format) {
    const TargetTexts texts = texts_for(format);
    // Only the last suffix is dropped: a project named "cut.v2.abc" suggests "cut.v2.edl" for an
    // EDL.
    const QString stem = path ? QFileInfo(*path).completeBaseName() : QStringLiteral("timeline");
    QString file = _boxes.save_file(this, texts.title, stem + texts.extension, texts.filter);
    if (file.isEmpty())
        return;
    // The test ignores case, so "A.EDL" is kept, while "A.txt" becomes "A.txt.edl".
    if (!file.endsWith(texts.extension, Qt::CaseInsensitive))
        file += texts.extension;
    InterchangeResult result;
    try {
        // Building and writing share one try block, so a failure in either ends in the same
        // warning and no success message follows. The EDL frame rate is held to at least 1, so an
        // fps of 0 is passed on as 1.
        result = format == InterchangeFormat::Mlt ? mlt_document(project, file)
                                                  : edl_documents(project, file, {std::max(1, project.fps), false});
        write_interchange(result);
    } catch (const std::exception& error) {
        _boxes.warning(this, texts.title,
                       QStringLiteral("The timeline was not exported.\n\n%1").arg(QString::fromUtf8(error.what())));
        return;
    }
    statusBar()->showMessage(
        result.files.size() == 1
            ? QStringLiteral("Timeline exported to %1.").arg(QFileInfo(result.files[0].path).fileName())
            : QStringLiteral("Timeline exported as %1 lists.").arg(result.files.size()),
        5000);
    if (!result.not_carried.isEmpty()) {
        QString lines;
        for (const QString& line : result.not_carried)
            lines += QStringLiteral("\n\u2022 ") + line;
        _boxes.information(
            this, texts.title,
            QStringLiteral("These have no counterpart in %1 and were left out:%2").arg(texts.name, lines));
    }
}

} // namespace qv
