#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace qv {

class Project;

// Timeline documents for other editors and finishing tools: an MLT XML document (the engine of two
// widely used open-source editors) and CMX 3600 edit decision lists. Both are made from the project
// as it stands and never change it. What the target has no counterpart for is named, one line each,
// in `not_carried`, so nothing is dropped without the user being told.
enum class InterchangeFormat { Mlt, Edl };

// The format an output name asks for by its extension (".mlt", ".edl", any case); absent otherwise.
std::optional<InterchangeFormat> interchange_format_for(const QString& path);

// The rate timecodes count in: whole frames a second; with `drop_frame` a 30 fps timeline is counted
// as NTSC 29.97 drop-frame (frame numbers 00 and 01 skipped each minute but every tenth).
struct TimecodeRate {
    int fps = 30;
    bool drop_frame = false;
};
// "HH:MM:SS:FF" of a frame count ("HH:MM:SS;FF" for drop-frame); negative counts read as 0.
QString edl_timecode(long long frame, TimecodeRate rate);

struct InterchangeFile {
    QString path;
    std::string text;
};

struct InterchangeResult {
    std::vector<InterchangeFile> files;
    QStringList not_carried;
};

// The MLT XML document of the project for a document written at `path`: one playlist per picture
// layer and audio track over a background, clips with their in and out points, gaps, volume,
// opacity, position and scale, audio fades, dissolves and speed.
InterchangeResult mlt_document(const Project& project, const QString& path);

// One CMX 3600 list per row that holds clips, written beside `path` as "{name}_V1.edl" (picture
// layers counted from the bottom) and "{name}_A1.edl" (audio tracks from the top), with source
// timecodes, reel names made from the file names, dissolves and speed changes as M2 lines.
InterchangeResult edl_documents(const Project& project, const QString& path, TimecodeRate rate);

// The document or lists for `path` by its extension; `drop_frame` applies to EDLs of a 30 fps project.
// Throws FileError for an extension that names no format.
InterchangeResult interchange_documents(const Project& project, const QString& path, bool drop_frame = false);

// Writes every file crash-safely; throws FileError and leaves earlier files of the set written.
void write_interchange(const InterchangeResult& result);

} // namespace qv
