#pragma once

// Mouse events go through the window system interface, as real ones do, so button state and
// mouse grabs behave as under a user's hand.
#define QTEST_QPA_MOUSE_HANDLING

#include "support/project_builder.h"
#include "ui/theme.h"
#include "ui/timeline/timeline.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qv::test {

// A shown timeline over an untyped project (rows V2, V1, A1, A2) with media of known lengths; clips
// are laid down exactly where a test puts them. Signals are recorded as plain values.
class TimelineTest : public ::testing::Test {
protected:
    struct Moved {
        QString id;
        int row;
        double start;
    };
    struct Edge {
        QString id;
        QString side;
        double edge;
    };
    struct Timed {
        QString id;
        double t;
    };

    void SetUp() override {
        moved.clear();
        group_ids.clear();
        group_deltas.clear();
        trimmed.clear();
        rippled.clear();
        slipped.clear();
        splits.clear();
        messages.clear();
        theme::set_theme(*qApp, QStringLiteral("dark"));
        project = std::make_unique<Project>(1920, 1080, 30, false);
        video = add_media("video", "/media/clip.mp4", 20.0);
        audio = add_media("audio", "/media/voice.wav", 30.0);
        image = add_media("image", "/media/still.png", 0.0);
        widget = std::make_unique<TimelineWidget>(project.get());
        widget->resize(1000, 320);
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        canvas = widget->canvas;
        QObject::connect(canvas, &TimelineCanvas::clipMoved, [this](const QString& id, int row, double s) {
            moved.push_back({id, row, s});
        });
        QObject::connect(canvas, &TimelineCanvas::clipsMoved, [this](const QStringList& ids, double d) {
            group_ids = ids;
            group_deltas.push_back(d);
        });
        QObject::connect(canvas, &TimelineCanvas::clipTrimmed,
                         [this](const QString& id, const QString& side, double e) {
                             trimmed.push_back({id, side, e});
                         });
        QObject::connect(canvas, &TimelineCanvas::clipRippled,
                         [this](const QString& id, const QString& side, double e) {
                             rippled.push_back({id, side, e});
                         });
        QObject::connect(canvas, &TimelineCanvas::clipSlipped, [this](const QString& id, double in) {
            slipped.push_back({id, in});
        });
        QObject::connect(canvas, &TimelineCanvas::splitRequested, [this](const QString& id, double t) {
            splits.push_back({id, t});
        });
        QObject::connect(canvas, &TimelineCanvas::statusMessage, [this](const QString& m) { messages << m; });
    }

    void TearDown() override {
        widget.reset();
        project.reset();
    }

    QString add_media(const char* kind, const char* path, double duration) {
        MediaItem m;
        m.kind = QLatin1String(kind);
        m.path = QLatin1String(path);
        m.duration = duration;
        m.has_audio = m.kind != QLatin1String("image");
        return project->add_media(m)->id;
    }

    Clip* add_clip(const QString& media, int track, double start, double duration, double in_point = 0.0) {
        Clip* out = test::put_clip(*project, media, track, start, duration, in_point);
        canvas->set_project(project.get());
        return out;
    }

    // The widget point at time t, in the middle of row i's clip box.
    QPoint at(double t, int row) const {
        return QPoint(static_cast<int>(std::lround(canvas->t2x(t))), static_cast<int>(canvas->track_y(row)) + 18);
    }

    void press(QPoint p, Qt::KeyboardModifiers mods = {}) { QTest::mousePress(canvas, Qt::LeftButton, mods, p); }
    void move(QPoint p) { QTest::mouseMove(canvas, p); }
    void release(QPoint p) { QTest::mouseRelease(canvas, Qt::LeftButton, {}, p); }
    // Press, a first small step past the drag threshold, then the end point and release.
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = {}) {
        press(from, mods);
        move(from + QPoint(to.x() > from.x() ? 4 : -4, 0));
        move(to);
        release(to);
    }

    std::unique_ptr<Project> project;
    std::unique_ptr<TimelineWidget> widget;
    TimelineCanvas* canvas = nullptr;
    QString video, audio, image;

    std::vector<Moved> moved;
    QStringList group_ids;
    std::vector<double> group_deltas;
    std::vector<Edge> trimmed, rippled;
    std::vector<Timed> slipped, splits;
    QStringList messages;
};

} // namespace qv::test
