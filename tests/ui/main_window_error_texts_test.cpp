/*
 * Feeds the main window files it must refuse, from empty media to a caption cue that ends before
 * it starts, and checks the title and exact wording of the message each one brings. A case is a
 * closure that starts the action; box_text runs it and looks only at the boxes recorded meanwhile,
 * so many cases can share one window and one record. Imports run in the background, so their
 * closures wait until none is running before the record is read. A second test mixes good and bad
 * files in one import, where the failures share a single box.
 */
#include "ui_fixture.h"

#include "support/media.h"
#include "support/wait.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <functional>

namespace qv::test {
namespace {

class ErrorTextsTest : public UiTest {
protected:
    // Writes `bytes` into a file of the test's folder and answers its path.
    QString write(const QString& name, const QByteArray& bytes) {
        QFile file(dir.file(name));
        // EXPECT and not ASSERT, since ASSERT returns without a value and needs a void function.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // The path is taken before `file` goes out of scope, and its destructor then closes the
        // file, so the bytes are on disk when the caller opens it.
        return file.fileName();
    }
    // The text of the one message box that `run` shows, under `title` (file dialogs aside).
    std::string box_text(const QString& title, const std::function<void()>& run) {
        // The record keeps growing through a test; counting from here leaves out the boxes of
        // earlier cases.
        const size_t before = boxes.shown.size();
        run();
        std::vector<ScriptedBoxes::Shown> messages;
        for (size_t i = before; i < boxes.shown.size(); ++i)
            if (boxes.shown[i].kind == "warning" || boxes.shown[i].kind == "critical")
                messages.push_back(boxes.shown[i]);
        // A missing message fails here without ending the test, so the check below has to keep
        // back() off an empty list.
        EXPECT_EQ(messages.size(), 1u) << title.toStdString();
        if (messages.empty())
            return {};
        EXPECT_EQ(messages.back().title, title);
        return messages.back().text.toStdString();
    }
    TempDir dir;
};

// A project file of one media item and two clips whose second clip stores `duration` as given.
QByteArray project_with_second_clip(const char* duration) {
    // `duration` is pasted in unquoted, so the caller decides its JSON type: 2 gives a number,
    // while "\"long\"" gives the string "long".
    return QByteArray(R"({"media": [{"id": "m1", "path": "/nowhere/a.mp4", "kind": "video", "duration": 9}],
 "clips": [{"id": "c1", "media_id": "m1", "track": 0, "start": 0, "in_point": 0, "duration": 2},
           {"id": "c2", "media_id": "m1", "track": 0, "start": 3, "in_point": 0, "duration": )") +
           duration + "}]}";
}

TEST_F(ErrorTextsTest, EveryRefusedFileIsNamedWithWhatWentWrongFirst) {
    auto w = make_window();
    QDir(dir.path()).mkdir(QStringLiteral("folder.qvproj"));
    const QString first_clip = make_video(dir.file("first.mp4"), 0.5, {64, 36}, 25);
    struct Case {
        const char* what;
        QString title;
        std::function<void()> run;
        QString expected;
    };
    // The closure runs long after this call returns, so it holds its own copy of `file`. The
    // ASSERT inside it leaves only the closure, not the test.
    const auto import_one = [&](const QString& file) {
        return [&, file] {
            w->import_files({file});
            ASSERT_TRUE(wait_until([&] { return w->imports_running() == 0; }));
            // One more round of events delivers what the finished import may still have queued,
            // its message included.
            QCoreApplication::processEvents();
        };
    };
    const auto open = [&](const QString& file) { return [&, file] { w->open_project_file(file); }; };
    const auto import_captions = [&](const QString& file) {
        return [&, file] {
            // The scripted answer for the file dialog must be in place before the action is
            // triggered.
            boxes.files = {file};
            w->a_srt_import->trigger();
        };
    };
    // Building this table already writes the files, apart from the LUT, which is written when its
    // case runs. Expected positions can be counted from the content: in "{ not json" the brace is
    // column 1, the space column 2, and the letter where a key should start is column 3.
    const Case cases[] = {
        {"empty media", "Import failed", import_one(write("empty.mp4", {})),
         "Couldn't import \u201cempty.mp4\u201d: the file is empty."},
        {"words in a media name", "Import failed", import_one(write("notes.mp4", "just words\n")),
         "Couldn't import \u201cnotes.mp4\u201d: it is not a video, audio or image file FFmpeg can read (Invalid "
         "data found when processing input)."},
        // FFmpeg opens this one without an error but finds nothing to show in it.
        {"picture without a picture", "Import failed", import_one(write("broken.png", "P6\n")),
         "Couldn't import \u201cbroken.png\u201d: it is not a video, audio or image file FFmpeg can read (no "
         "picture or sound stream found)."},
        {"empty project", "Open failed", open(write("empty.qvproj", {})),
         "The project \u201cempty.qvproj\u201d was not opened: the file is empty."},
        {"gone project", "Open failed", open(dir.file("gone.qvproj")),
         "The project \u201cgone.qvproj\u201d was not opened: the file does not exist."},
        {"folder project", "Open failed", open(dir.file("folder.qvproj")),
         "The project \u201cfolder.qvproj\u201d was not opened: it is a folder, not a file."},
        {"not JSON", "Open failed", open(write("words.qvproj", "{ not json")),
         "The project \u201cwords.qvproj\u201d was not opened: it is not a Quorvel Video project file (Invalid "
         "JSON: expected a key in double quotes at line 1, column 3)."},
        {"clip with a text length", "Open failed", open(write("clip.qvproj", project_with_second_clip("\"long\""))),
         "The project \u201cclip.qvproj\u201d was not opened: the clip key \"duration\" must be a number (clip "
         "\"c2\", number 2 in the file)."},
        {"empty captions", "Import captions", import_captions(write("empty.srt", {})),
         "Couldn't import captions from \u201cempty.srt\u201d: the file is empty."},
        {"blank captions", "Import captions", import_captions(write("blank.srt", "\n \n\n")),
         "Couldn't import captions from \u201cblank.srt\u201d: it holds no captions."},
        {"backwards cue", "Import captions",
         import_captions(write("back.srt", "1\n00:00:02,000 --> 00:00:01,000\nHi\n")),
         "Couldn't import captions from \u201cback.srt\u201d: Caption end must be greater than start (cue 1 at "
         "line 1)."},
        {"empty LUT", "Import LUT",
         [&] {
             boxes.file_lists = {{write("flat.cube", {})}};
             w->import_lut();
         },
         "flat.cube is empty, so it isn't a 3D .cube LUT."},
    };
    // A good import comes first, so the snapshot below holds real content that a refused file
    // could damage.
    import_one(first_clip)();
    const std::string before = w->project.snapshot();
    for (const Case& c : cases)
        EXPECT_EQ(box_text(c.title, c.run), c.expected.toStdString()) << c.what;
    // Nothing refused changed the project, and no message carries the folder the files are in.
    EXPECT_EQ(w->project.snapshot(), before);
    for (const auto& shown : boxes.shown)
        EXPECT_FALSE(shown.text.contains(dir.path()));
}

TEST_F(ErrorTextsTest, BatchListsEachFailedFileUnderTheCount) {
    auto w = make_window();
    // The good file stands between two bad ones, so the test also shows that a failure doesn't
    // stop the files after it.
    const QString good = make_audio(dir.file("good.wav"), 0.5);
    w->import_files({write("a.mp4", {}), good, write("b.mov", "nothing here")});
    ASSERT_TRUE(wait_until([&] { return w->imports_running() == 0; }));
    QCoreApplication::processEvents();
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown.back().title, "Import");
    QStringList lines = boxes.shown.back().text.split('\n');
    // Four lines are the count, a blank line and one line for each of the two failures. The ASSERT
    // guards the indexing below.
    ASSERT_EQ(lines.size(), 4) << boxes.shown.back().text.toStdString();
    EXPECT_EQ(lines[0], "2 files could not be imported.");
    EXPECT_EQ(lines[1], "");
    lines = lines.mid(2);
    lines.sort(); // the probes finish in any order
    EXPECT_EQ(lines, QStringList({"Couldn't import \u201ca.mp4\u201d: the file is empty.",
                                  "Couldn't import \u201cb.mov\u201d: it is not a video, audio or image file FFmpeg "
                                  "can read (Invalid data found when processing input)."}));
    // Only good.wav made it into the project.
    EXPECT_EQ(w->project.media().size(), 1u);
}

} // namespace
} // namespace qv::test
