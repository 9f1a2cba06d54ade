/*
 * Runs the color curve and audio processing dialogs for the primary selected clip and writes an
 * accepted result back to the project. The curves dialog also needs a frame for its scopes, taken
 * from the preview's layers or rendered in the background by _still_before_curves. Both methods
 * keep the clip's id while the dialog is open and use it for the lock check and the change
 * afterwards.
 */
#include "core/audio_processing.h"
#include "core/color_curves.h"
#include "core/ffmpeg_tools/preview_commands.h"
#include "ui/audio_processing.h"
#include "ui/color_tools.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/preview/composite.h"
#include "ui/preview/decoder_streams.h"
#include "ui/preview/preview_engine.h"
#include "ui/preview/preview_view.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace qv {

// The two tool dialogs work on a value of their own (curves) or on a copy of the clip (sound), so
// Cancel leaves the project as it was. OK hands the result to one project operation, which refuses a
// clip on a locked row; one undo step follows only when the clip changed.

namespace {

// Accepts null and answers false, so the result of project.media_item can be passed straight in.
bool is_picture(const MediaItem* media) {
    return media && (media->kind == QLatin1String("video") || media->kind == QLatin1String("image"));
}

} // namespace

StillWorker* MainWindow::_still_before_curves(const Clip& clip, ColorToolsWidget* tools) {
    // The curves are emptied on a copy, so the still shows the picture before curves while the
    // project's clip is untouched.
    Clip plain = clip;
    plain.color_curves = Json::object();
    const PixelSize frame = preview_size(project.width, project.height, _engine ? _engine->limit() : quality_limit);
    std::optional<StillRequest> request;
    // If the command cannot be built, the request stays empty and the dialog simply opens without
    // a frame in its scopes.
    try {
        request = still_request(project, plain, _playhead, frame.width, frame.height);
    } catch (const FfmpegError&) {
    }
    if (!request)
        return nullptr;
    auto* worker = new StillWorker(this);
    // With tools as the context, the connection ends when the dialog's widgets go, and a still
    // that arrives late is not delivered. The request is captured by value because the local one
    // is gone by then.
    connect(worker, &StillWorker::ready, tools,
            [tools, r = *request](const QString&, const QString&, const QByteArray& raw) {
                if (std::optional<QImage> image = image_from_raw(raw, r.width, r.height, r.rgba))
                    tools->set_frame(*image, image->width(), image->height());
            });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    worker->request(QStringLiteral("curves"), QStringLiteral("curves"), request->command,
                    request->width * request->height * PREVIEW_BPP);
    return worker;
}

void MainWindow::edit_color_curves() {
    const Clip* clip = _selected ? project.clip(*_selected) : nullptr;
    if (!clip || clip->is_title() || !is_picture(project.media_item(clip->media_id))) {
        _boxes.information(this, QStringLiteral("Color curves"),
                           QStringLiteral("Select a video or image clip to edit its color curves."));
        return;
    }
    const QString clip_id = clip->id;
    // The dialog lives on the stack, and adding the widgets to its layout makes them its children,
    // so they are deleted with it.
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Color Curves & Scopes"));
    dialog.resize(560, 660);
    auto* layout = new QVBoxLayout(&dialog);
    auto* tools = new ColorToolsWidget(ColorCurves::from_dict(clip->color_curves));
    layout->addWidget(tools);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // A clip not on screen leaves the scopes empty.
    StillWorker* still = nullptr;
    if (const QImage shown = static_cast<PreviewView*>(_preview_view)->layer_images().value(clip_id); !shown.isNull()) {
        // With identity curves the layer on screen already is the picture before curves and can be
        // used at once. Otherwise the curves are baked into it, and a plain still has to be
        // rendered.
        if (ColorCurves::from_dict(clip->color_curves).is_identity())
            tools->set_frame(shown, shown.width(), shown.height());
        else
            still = _still_before_curves(*clip, tools);
    }

    const bool accepted = _boxes.exec(dialog) == QDialog::Accepted;
    if (still)
        still->shutdown(); // it ends after the run under way and deletes itself
    // The lock is tested only after OK, so Cancel brings no message about a locked track.
    if (!accepted || _refuse_locked(clip_id))
        return;
    if (project.set_color_curves(clip_id, tools->curves()))
        commit(QStringLiteral("Change Color Curves"));
}

void MainWindow::edit_audio_processing() {
    const Clip* clip = _selected ? project.clip(*_selected) : nullptr;
    const MediaItem* media = clip ? project.media_item(clip->media_id) : nullptr;
    const QString title = QStringLiteral("Audio processing");
    if (!clip || !media || (media->kind != QLatin1String("audio") && media->kind != QLatin1String("video"))) {
        _boxes.information(this, title, QStringLiteral("Select an audio clip or a video clip with audio."));
        return;
    }
    // Only videos are tested for a stream; media of kind audio passes on its kind alone.
    if (media->kind == QLatin1String("video") && !media->has_audio) {
        _boxes.information(this, title, QStringLiteral("The selected video has no audio stream."));
        return;
    }
    const QString clip_id = clip->id;
    // Declared before the dialog, which is given its address, so the copy is destroyed after it.
    Clip copy = *clip;
    AudioProcessingDialog dialog(nullptr, this);
    dialog.set_clip(&copy, media);

    if (_boxes.exec(dialog) != QDialog::Accepted || _refuse_locked(clip_id))
        return;
    // The settings are read from the dialog's panel and not from the copy, and only a real change
    // makes a history step.
    if (project.set_audio_processing(clip_id, dialog.panel()->settings()))
        commit(QStringLiteral("Change Clip Audio Processing"));
}

} // namespace qv
