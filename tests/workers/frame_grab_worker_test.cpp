/*
 * Grabs single frames from a generated clip through the worker and checks the size of the picture
 * and the key that comes back with it. Each case makes a fresh worker, and run_worker runs the
 * event loop so that ready is delivered to a receiver in this thread. A grab that fails still
 * answers, with an empty optional, while a stopped one gives no answer.
 */
#include "support/media.h"
#include "support/temp_dir.h"
#include "workers/frame_grab_worker.h"
#include "workers/run_worker.h"

namespace qv {
namespace {

TEST(FrameGrabWorkerTest, GrabsThePlainFrameAndHandsTheKeyBack) {
    test::TempDir dir;
    test::make_video(dir.file("clip.mp4"), 1.0, {160, 120}, 25, 440);
    struct Case {
        QString path;
        // A time before the start still gives a picture, whereas one past the end of the 1 s clip
        // gives none.
        const char* kind;
        double time;
        QSize size; // empty: no image
    } cases[] = {{dir.file("clip.mp4"), "video", 0.5, {82, 61}},
                 {dir.file("clip.mp4"), "video", -3.0, {82, 61}},
                 {dir.file("clip.mp4"), "video", 30.0, {}},
                 {dir.file("missing.mp4"), "video", 0.0, {}}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // The last argument is the height wanted. For a 160x120 clip 61 rows call for 61 * 160 /
        // 120 = 81.33 columns, and the expected width is the even 82.
        FrameGrabWorker worker(QVariant(QStringLiteral("filter-%1").arg(n)), c.path, c.kind, c.time, 61);
        // Collecting the keys tells an answer without a picture from no answer, since the image is
        // empty in both cases.
        std::vector<QVariant> keys;
        std::optional<QImage> image;
        QObject receiver;
        QObject::connect(&worker, &FrameGrabWorker::ready, &receiver,
                         [&](const QVariant& key, const std::optional<QImage>& grabbed) {
                             keys.push_back(key);
                             image = grabbed;
                         });
        test::run_worker(worker);
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].toString(), QStringLiteral("filter-%1").arg(n));
        EXPECT_EQ(image.has_value(), !c.size.isEmpty());
        if (image) {
            EXPECT_EQ(image->size(), c.size);
        }
        ++n;
    }
}

TEST(FrameGrabWorkerTest, AStoppedGrabSaysNothing) {
    test::TempDir dir;
    test::make_video(dir.file("clip.mp4"), 1.0, {160, 120}, 25, 440);
    FrameGrabWorker worker(QVariant(1), dir.file("clip.mp4"), "video", 0.5);
    int delivered = 0;
    QObject receiver;
    QObject::connect(&worker, &FrameGrabWorker::ready, &receiver, [&] { ++delivered; });
    // The stop comes before the start and must still hold once the thread runs.
    worker.stop();
    test::run_worker(worker, 10000);
    EXPECT_EQ(delivered, 0);
}

} // namespace
} // namespace qv
