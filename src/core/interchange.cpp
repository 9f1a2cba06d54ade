/*
 * Turns a project into MLT XML or CMX 3600 edit lists held in memory, and writes such results to
 * disk as a separate step. interchange_documents picks the target by file suffix; both targets
 * take the timeline through rows_of and frame_span, so they agree on row codes and frame rounding.
 * MltWriter puts all rows into one document, while edl_for_row makes one list per row that has
 * clips. Along the way a Leftovers object gathers the features that get lost, and its lines end up
 * in not_carried. The result is complete before write_interchange touches a file.
 */
#include "core/interchange.h"

#include "core/fileio.h"
#include "core/project.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qv {

namespace {

// ---- shared: frames, rows and what the targets cannot hold ---------------------------------------

long long to_frames(double seconds, int fps) {
    // Rounds to the nearest frame, halves away from zero: 1.5 s at 25 fps is 37.5 and becomes
    // frame 38.
    return std::llround(seconds * fps);
}

// A clip's place on the frame grid of the timeline: first frame and number of frames (at least one).
struct FrameSpan {
    long long first;
    long long count;
    long long end() const { return first + count; }
};

// Both ends are rounded and the count is their difference, so clips that touch in seconds also
// touch in frames. At 30 fps a clip from 1.01 s to 2.02 s runs from frame 30 to 61, 31 frames;
// rounding its length alone would give 30 and leave a gap before a clip starting at 2.02 s.
FrameSpan frame_span(const Clip& clip, int fps) {
    const long long first = to_frames(clip.start, fps);
    return {first, std::max(1LL, to_frames(clip.end(), fps) - first)};
}

// A row of the timeline with its clips in time order and the code the targets name it by.
struct Row {
    int index;
    bool picture;
    QString code; // "V1" = bottom picture layer, "A1" = top audio track
    std::vector<const Clip*> clips;
};

// Codes come from the track's position. With three picture tracks, index 0 gets V3 and index 2
// gets V1, while audio counts up from A1. The subtraction works only if the picture tracks stand
// before the audio tracks in the project.
std::vector<Row> rows_of(const Project& project) {
    int pictures = 0;
    for (const Track& track : project.tracks)
        pictures += track.kind != QLatin1String("audio");
    std::vector<Row> rows;
    int audio = 0;
    for (int i = 0; i < static_cast<int>(project.tracks.size()); ++i) {
        const bool picture = project.tracks[i].kind != QLatin1String("audio");
        const QString code = picture ? QStringLiteral("V%1").arg(pictures - i) : QStringLiteral("A%1").arg(++audio);
        rows.push_back({i, picture, code, project.track_clips(i)});
    }
    return rows;
}

// Counts clips per feature the target cannot hold, and says them in one line each, in first-seen order.
class Leftovers {
public:
    void add(const QString& feature) {
        // The order list is extended before the count is created; the other way round the feature
        // would already be known and never be listed.
        if (!_counts.contains(feature))
            _order << feature;
        ++_counts[feature];
    }
    QStringList lines() const {
        QStringList out;
        for (const QString& feature : _order) {
            const int n = _counts.value(feature);
            out << (n == 1 ? QStringLiteral("%1 (1 clip)").arg(feature)
                           : QStringLiteral("%1 (%2 clips)").arg(feature).arg(n));
        }
        return out;
    }

private:
    QStringList _order;
    QMap<QString, int> _counts;
};

// True as soon as one setting is off its neutral value, which is 1 for contrast and saturation and
// 0 for the rest.
bool graded(const Clip& clip) {
    return clip.brightness != 0.0 || clip.contrast != 1.0 || clip.saturation != 1.0 || clip.temperature != 0.0 ||
           clip.tint != 0.0 || clip.highlights != 0.0 || clip.shadows != 0.0 || clip.sharpen != 0.0 || clip.blur != 0.0;
}

// A missing type and one that is not text both give an empty string, which callers read as no
// transition.
QString transition_type(const Clip& clip) {
    const auto it = clip.transition.find("type");
    return it != clip.transition.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The look features neither target holds; each is named once per clip that has it.
void note_looks(const Clip& clip, Leftovers& left) {
    if (!clip.filter.empty())
        left.add(QStringLiteral("filter looks and LUTs"));
    if (!clip.color_curves.empty())
        left.add(QStringLiteral("colour curves"));
    if (graded(clip))
        left.add(QStringLiteral("colour grades, sharpening and blur"));
    if (!clip.audio_processing.empty())
        left.add(QStringLiteral("equaliser, noise reduction and loudness"));
    if (!clip.animation.empty())
        left.add(QStringLiteral("In, Out and Combo animations"));
    if (clip.has_keyframes())
        left.add(QStringLiteral("keyframed motion"));
    if (clip.reverse)
        left.add(QStringLiteral("reversed playback"));
}

// The transition into `clip` that both targets hold: a dissolve from the clip before it.
std::optional<ActiveTransition> dissolve_into(const Project& project, const Clip& clip) {
    // "fade" is the project's type name for a dissolve. Even then the project decides whether the
    // transition is in effect, so callers must handle an empty result and fall back to a cut.
    if (transition_type(clip) != QLatin1String("fade"))
        return std::nullopt;
    return project.active_transition(clip);
}

void note_transition(const Project& project, const Clip& clip, Leftovers& left) {
    const QString type = transition_type(clip);
    // A transition that is set but not active has no effect on the timeline, so it is not reported
    // as lost.
    if (!type.isEmpty() && type != QLatin1String("fade") && project.active_transition(clip))
        left.add(QStringLiteral("transitions other than dissolves"));
}

void note_project(const Project& project, Leftovers& left) {
    if (project.bg_mode == QLatin1String("blur"))
        left.add(QStringLiteral("the blurred background"));
    if (!project.captions.empty())
        left.add(QStringLiteral("caption cues"));
    if (!project.markers.empty())
        left.add(QStringLiteral("markers"));
}

// XML 1.0 cannot hold most of these characters, even escaped, so source_of turns down a media path
// that contains one. Tabs and line breaks count as well.
bool has_control_characters(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// ---- MLT XML -------------------------------------------------------------------------------------

QString percent(double fraction) {
    // QString::number ignores the user's locale and writes a decimal point, matching the
    // LC_NUMERIC value in the document: 0.5 gives "50.0000%".
    return QString::number(fraction * 100.0, 'f', 4) + QLatin1Char('%');
}

// A resource as the document names it: relative to the document's folder when the file lies inside it.
QString resource_path(const QString& media_path, const QDir& document_folder) {
    const QString absolute = QFileInfo(media_path).absoluteFilePath();
    const QString relative = document_folder.relativeFilePath(absolute);
    // For a document in /a/b, the file /a/b/m/x.mp4 becomes m/x.mp4, while /a/c/x.mp4 would start
    // with ".." and keeps its absolute path. The second test catches files on another drive, for
    // which Qt returns an absolute path.
    return relative.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(relative) ? absolute : relative;
}

// Writes one document and is then used up: the text, the leftovers and the list of placed clips
// all build up in members. It holds a reference to the project and pointers to its clips, so the
// project must stay alive and unchanged until write returns.
class MltWriter {
public:
    MltWriter(const Project& project, const QString& path)
        : _project(project), _fps(std::max(1, project.fps)), _folder(QFileInfo(path).absoluteDir()), _xml(&_text) {}

    // The order matters. Producers and playlists come before the timeline tractor because MLT
    // looks up ids among the elements it has already read, and write_row must have filled _placed
    // before write_timeline composites from it. The leftovers are read last, since geometry still
    // adds rotation during the timeline step.
    InterchangeResult write(const QString& path) {
        _xml.setAutoFormatting(true);
        _xml.setAutoFormattingIndent(2);
        _xml.writeStartDocument();
        _xml.writeStartElement(QStringLiteral("mlt"));
        _xml.writeAttribute(QStringLiteral("LC_NUMERIC"), QStringLiteral("C"));
        _xml.writeAttribute(QStringLiteral("version"), QStringLiteral("7.0.0"));
        _xml.writeAttribute(QStringLiteral("title"), QFileInfo(path).completeBaseName());
        write_profile();

        // An empty project still gets one frame, which keeps the inclusive "out" values, total -
        // 1, from becoming negative.
        const long long total = std::max(1LL, to_frames(_project.duration(), _fps));
        write_background(total);
        const std::vector<Row> rows = rows_of(_project);
        for (const Row& row : rows)
            write_row(row);
        write_timeline(rows, total);
        _xml.writeEndElement();
        _xml.writeEndDocument();
        note_project(_project, _left);

        InterchangeResult result;
        result.files.push_back({path, _text.toStdString()});
        result.not_carried = _left.lines();
        return result;
    }

private:
    void property(const QString& name, const QString& value) {
        _xml.writeStartElement(QStringLiteral("property"));
        _xml.writeAttribute(QStringLiteral("name"), name);
        _xml.writeCharacters(value);
        _xml.writeEndElement();
    }

    void write_profile() {
        const int w = _project.width, h = _project.height;
        // Pixels are square, so the display aspect is just the reduced frame size: 1920x1080 has
        // the divisor 120 and gives 16:9. Width and height must not both be 0, as the divisor
        // would then be 0 too.
        const int g = std::gcd(w, h);
        _xml.writeEmptyElement(QStringLiteral("profile"));
        _xml.writeAttribute(QStringLiteral("description"), QStringLiteral("%1x%2 %3 fps").arg(w).arg(h).arg(_fps));
        _xml.writeAttribute(QStringLiteral("width"), QString::number(w));
        _xml.writeAttribute(QStringLiteral("height"), QString::number(h));
        _xml.writeAttribute(QStringLiteral("progressive"), QStringLiteral("1"));
        _xml.writeAttribute(QStringLiteral("sample_aspect_num"), QStringLiteral("1"));
        _xml.writeAttribute(QStringLiteral("sample_aspect_den"), QStringLiteral("1"));
        _xml.writeAttribute(QStringLiteral("display_aspect_num"), QString::number(w / g));
        _xml.writeAttribute(QStringLiteral("display_aspect_den"), QString::number(h / g));
        _xml.writeAttribute(QStringLiteral("frame_rate_num"), QString::number(_fps));
        _xml.writeAttribute(QStringLiteral("frame_rate_den"), QStringLiteral("1"));
        // The usual convention: BT.709 colour from 720 lines up, BT.601 below.
        _xml.writeAttribute(QStringLiteral("colorspace"), h >= 720 ? QStringLiteral("709") : QStringLiteral("601"));
    }

    // This colour clip fills track 0 for the whole length, so gaps in the picture rows show the
    // background colour and every composite has something to land on.
    void write_background(long long total) {
        _xml.writeStartElement(QStringLiteral("producer"));
        _xml.writeAttribute(QStringLiteral("id"), QStringLiteral("background"));
        _xml.writeAttribute(QStringLiteral("in"), QStringLiteral("0"));
        _xml.writeAttribute(QStringLiteral("out"), QString::number(total - 1));
        property(QStringLiteral("length"), QString::number(total));
        property(QStringLiteral("mlt_service"), QStringLiteral("color"));
        property(QStringLiteral("resource"), _project.bg_color);
        _xml.writeEndElement();
    }

    // The clip can be written: a media file the XML can name. Titles and unnameable files are noted.
    const MediaItem* source_of(const Clip& clip) {
        // A null result tells write_row to leave the clip out. The reason has been noted by then,
        // so the caller needs no report of its own.
        if (clip.is_title()) {
            _left.add(QStringLiteral("titles"));
            return nullptr;
        }
        const MediaItem* media = _project.media_item(clip.media_id);
        if (!media || media->path.isEmpty() || has_control_characters(media->path)) {
            _left.add(QStringLiteral("clips whose media file cannot be named"));
            return nullptr;
        }
        return media;
    }

    // First frame of the clip's source in the producer's frames (speed applied).
    long long source_first(const Clip& clip) const {
        // A timewarp producer counts frames after the speed change, so the in point shrinks as the
        // speed grows. An in point of 4 s at double speed and 30 fps is 2 s of producer time,
        // frame 60.
        return to_frames(clip.in_point / (clip.retimed() ? clip.speed : 1.0), _fps);
    }

    // One producer of the clip's media; `audio` false mutes it (a picture held under a dissolve).
    void write_producer(const QString& id, const Clip& clip, const MediaItem& media, long long first, long long count,
                        bool audio, bool filters) {
        _xml.writeStartElement(QStringLiteral("producer"));
        // Entries and filters count the producer's frames from its start, so it spans from frame 0.
        _xml.writeAttribute(QStringLiteral("id"), id);
        _xml.writeAttribute(QStringLiteral("in"), QStringLiteral("0"));
        _xml.writeAttribute(QStringLiteral("out"), QString::number(first + count - 1));
        const QString resource = resource_path(media.path, _folder);
        const bool still = STILL_KINDS.contains(media.kind);
        // Stills are tested first, so a speed set on a picture never leads to a timewarp producer.
        // They have no length of their own and are given one that just covers the frames used.
        if (still) {
            property(QStringLiteral("length"), QString::number(first + count));
            property(QStringLiteral("ttl"), QStringLiteral("1"));
            property(QStringLiteral("resource"), resource);
            property(QStringLiteral("mlt_service"), QStringLiteral("pixbuf"));
        } else if (clip.retimed() && clip.speed != 1.0) {
            // Timewarp takes speed and file in one string, such as "2:clip.mp4". Both go into a
            // single arg call, so a "%1" inside the file name is not taken for a placeholder.
            property(QStringLiteral("resource"),
                     QStringLiteral("%1:%2").arg(QString::number(clip.speed, 'g', 10), resource));
            property(QStringLiteral("mlt_service"), QStringLiteral("timewarp"));
            property(QStringLiteral("warp_pitch"), QStringLiteral("1")); // keeps the pitch, as the export does
        } else {
            property(QStringLiteral("resource"), resource);
            property(QStringLiteral("mlt_service"), QStringLiteral("avformat"));
        }
        if (!audio && !still)
            property(QStringLiteral("audio_index"), QStringLiteral("-1"));
        if (filters && audio)
            write_sound_filters(clip, first, count);
        _xml.writeEndElement();
    }

    // A negative `in` leaves the interval out and the filter covers the whole producer. With `end`
    // the gain ramps from `gain` to `end` across the interval; without it the gain is constant.
    void volume_filter(long long in, long long out, double gain, std::optional<double> end = std::nullopt) {
        _xml.writeStartElement(QStringLiteral("filter"));
        if (in >= 0) {
            _xml.writeAttribute(QStringLiteral("in"), QString::number(in));
            _xml.writeAttribute(QStringLiteral("out"), QString::number(out));
        }
        property(QStringLiteral("mlt_service"), QStringLiteral("volume"));
        property(QStringLiteral("gain"), QString::number(gain, 'g', 10));
        if (end)
            property(QStringLiteral("end"), QString::number(*end, 'g', 10));
        _xml.writeEndElement();
    }

    // Volume and the audio fades, over the producer's own frames.
    void write_sound_filters(const Clip& clip, long long first, long long count) {
        // Volume and fades are separate filters that act one after another, so a fade scales the
        // sound already set to the clip's volume. Unity gain needs no filter.
        if (clip.volume != 1.0)
            volume_filter(-1, -1, clip.volume);
        const Clip::Fades fades = clip.fades();
        if (fades.fade_in > 0.0) {
            // Each fade lasts at least one frame and at most the whole clip, so `count` must be 1
            // or more. With first 60, count 90 and half-second fades at 30 fps, the fade-in covers
            // frames 60 to 74 and the fade-out 135 to 149.
            const long long n = std::clamp(to_frames(fades.fade_in, _fps), 1LL, count);
            volume_filter(first, first + n - 1, 0.0, 1.0);
        }
        if (fades.fade_out > 0.0) {
            const long long n = std::clamp(to_frames(fades.fade_out, _fps), 1LL, count);
            volume_filter(first + count - n, first + count - 1, 1.0, 0.0);
        }
    }

    void blank(long long frames) {
        // Pieces that follow each other directly give 0 here, and a blank of no length must not
        // enter the playlist.
        if (frames <= 0)
            return;
        _xml.writeEmptyElement(QStringLiteral("blank"));
        _xml.writeAttribute(QStringLiteral("length"), QString::number(frames));
    }

    void entry(const QString& producer, long long in, long long out) {
        _xml.writeEmptyElement(QStringLiteral("entry"));
        _xml.writeAttribute(QStringLiteral("producer"), producer);
        _xml.writeAttribute(QStringLiteral("in"), QString::number(in));
        _xml.writeAttribute(QStringLiteral("out"), QString::number(out));
    }

    // A picture clip with its final timeline frames, kept while the rows are written because
    // composites can only be written once every row has its track number.
    struct Placed {
        const Clip* clip;
        FrameSpan span;
    };

    // The producers of one row, then its playlist. A dissolve becomes a small two-track tractor in the
    // playlist: the last frame of the clip before, held, under the first frames of the incoming clip.
    void write_row(const Row& row) {
        struct Piece {
            const Clip* clip;
            FrameSpan span;
            long long first;     // producer frame at the span's start
            long long dissolve;  // frames of the dissolve at the start, 0 without one
            const Clip* from;    // the clip the dissolve starts from
            long long from_last; // its last producer frame
        };
        // The first pass writes producers and settles the spans; the playlist has to wait, as its
        // element cannot enclose them. Each piece remembers what the second pass needs to lay out
        // entries.
        std::vector<Piece> pieces;
        QMap<QString, long long> last_frame;
        for (const Clip* clip : row.clips) {
            note_looks(*clip, _left);
            if (row.picture)
                note_transition(_project, *clip, _left);
            const MediaItem* media = source_of(*clip);
            if (!media)
                continue;
            Piece piece{clip, frame_span(*clip, _fps), source_first(*clip), 0, nullptr, 0};
            // A playlist cannot overlap, so a clip that begins too early is moved to the end of
            // the piece before and keeps its own end. The one-frame minimum can cause this: a clip
            // rounded to nothing at frame 30 still takes frames 30 to 31, so its neighbour starts
            // at 31. If nothing remains, the clip is skipped.
            if (!pieces.empty() && piece.span.first < pieces.back().span.end())
                piece.span = {pieces.back().span.end(), piece.span.end() - pieces.back().span.end()};
            if (piece.span.count <= 0)
                continue;
            if (row.picture) {
                // The dissolve is built only if the outgoing clip was written earlier in this row,
                // because its last producer frame is what gets held. Otherwise the clip starts
                // with a plain cut.
                if (auto dissolve = dissolve_into(_project, *clip);
                    dissolve && last_frame.contains(dissolve->from->id)) {
                    // A dissolve that rounds to 0 frames counts as none, and one longer than the
                    // clip is cut to the clip's length.
                    piece.dissolve = std::clamp(to_frames(dissolve->length, _fps), 0LL, piece.span.count);
                    piece.from = dissolve->from;
                    piece.from_last = last_frame.value(dissolve->from->id);
                }
            }
            write_producer(clip->id, *clip, *media, piece.first, piece.span.count, true, true);
            last_frame.insert(clip->id, piece.first + piece.span.count - 1);
            if (piece.dissolve > 0)
                write_dissolve(piece.clip->id, *piece.from, piece.from_last, piece.first, piece.dissolve);
            // The span is stored after the overlap correction, so the composite covers the same
            // frames as the playlist entry.
            if (row.picture)
                _placed.push_back({clip, piece.span});
            pieces.push_back(piece);
        }

        _xml.writeStartElement(QStringLiteral("playlist"));
        _xml.writeAttribute(QStringLiteral("id"), row_id(row));
        // The timeline frame reached so far; the distance from here to the next piece becomes a
        // blank.
        long long at = 0;
        for (const Piece& piece : pieces) {
            blank(piece.span.first - at);
            long long first = piece.first;
            long long count = piece.span.count;
            // The dissolve tractor already plays the clip's first frames, so the plain entry
            // starts after them. With first 60, count 90 and a dissolve of 15, the tractor takes
            // 15 frames and the entry runs from 75 to 149. A dissolve as long as the clip leaves
            // no entry at all.
            if (piece.dissolve > 0) {
                entry(piece.clip->id + QStringLiteral("_dissolve"), 0, piece.dissolve - 1);
                first += piece.dissolve;
                count -= piece.dissolve;
            }
            if (count > 0)
                entry(piece.clip->id, first, first + count - 1);
            at = piece.span.end();
        }
        _xml.writeEndElement();
    }

    void write_dissolve(const QString& clip_id, const Clip& from, long long from_last, long long first,
                        long long frames) {
        // The media is used without a null check because write_row passes only clips whose
        // producer it has written, and source_of found their media then.
        const MediaItem* media = _project.media_item(from.media_id);
        const QString hold = clip_id + QStringLiteral("_held");
        // The held picture gets its own muted producer, so the outgoing clip adds no sound and no
        // fades under the incoming one.
        write_producer(hold, from, *media, from_last, 1, false, false);
        // The held picture repeats one frame; a playlist of single-frame entries needs no freeze filter.
        _xml.writeStartElement(QStringLiteral("playlist"));
        _xml.writeAttribute(QStringLiteral("id"), hold + QStringLiteral("_frames"));
        for (long long i = 0; i < frames; ++i)
            entry(hold, from_last, from_last);
        _xml.writeEndElement();

        _xml.writeStartElement(QStringLiteral("tractor"));
        _xml.writeAttribute(QStringLiteral("id"), clip_id + QStringLiteral("_dissolve"));
        _xml.writeAttribute(QStringLiteral("in"), QStringLiteral("0"));
        _xml.writeAttribute(QStringLiteral("out"), QString::number(frames - 1));
        _xml.writeStartElement(QStringLiteral("multitrack"));
        _xml.writeEmptyElement(QStringLiteral("track"));
        _xml.writeAttribute(QStringLiteral("producer"), hold + QStringLiteral("_frames"));
        _xml.writeEmptyElement(QStringLiteral("track"));
        _xml.writeAttribute(QStringLiteral("producer"), clip_id);
        _xml.writeAttribute(QStringLiteral("in"), QString::number(first));
        _xml.writeAttribute(QStringLiteral("out"), QString::number(first + frames - 1));
        _xml.writeEndElement();
        // Luma without a wipe image is an even dissolve, here from the held frames on track 0 to
        // the incoming clip on track 1. The mix after it carries the incoming clip's sound through
        // the tractor.
        transition(QStringLiteral("luma"), 0, 1, 0, frames - 1, {});
        transition(
            QStringLiteral("mix"), 0, 1, -1, -1,
            {{QStringLiteral("always_active"), QStringLiteral("1")}, {QStringLiteral("sum"), QStringLiteral("1")}});
        _xml.writeEndElement();
    }

    void transition(const QString& service, int a, int b, long long in, long long out,
                    const std::vector<std::pair<QString, QString>>& properties) {
        _xml.writeStartElement(QStringLiteral("transition"));
        // As in volume_filter, a negative `in` means no interval. The mixes that use it set
        // always_active so that they run for the whole length.
        if (in >= 0) {
            _xml.writeAttribute(QStringLiteral("in"), QString::number(in));
            _xml.writeAttribute(QStringLiteral("out"), QString::number(out));
        }
        property(QStringLiteral("mlt_service"), service);
        property(QStringLiteral("a_track"), QString::number(a));
        property(QStringLiteral("b_track"), QString::number(b));
        for (const auto& [name, value] : properties)
            property(name, value);
        _xml.writeEndElement();
    }

    static QString row_id(const Row& row) { return QStringLiteral("row_%1").arg(row.code); }

    // The picture's box and opacity as a composite geometry.
    QString geometry(const Clip& clip) {
        const FitBox box = _project.fit_box(clip);
        if (clip.rotation != 0.0)
            _left.add(QStringLiteral("rotation"));
        return QStringLiteral("%1/%2:%3x%4:%5")
            .arg(percent(box.x - box.width / 2), percent(box.y - box.height / 2), percent(box.width),
                 percent(box.height), percent(std::clamp(clip.opacity, 0.0, 1.0)));
    }

    // Background first, picture layers bottom to top, then the audio tracks; every picture clip is
    // composited over what lies under it in its own interval, every track's sound mixed in.
    void write_timeline(const std::vector<Row>& rows, long long total) {
        std::vector<const Row*> order;
        // Rows list the top picture layer first, so walking them backwards starts at the bottom.
        // Rows V2, V1, A1 become tracks 1 for V1, 2 for V2 and 3 for A1.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            if (it->picture)
                order.push_back(&*it);
        for (const Row& row : rows)
            if (!row.picture)
                order.push_back(&row);

        _xml.writeStartElement(QStringLiteral("tractor"));
        _xml.writeAttribute(QStringLiteral("id"), QStringLiteral("timeline"));
        _xml.writeAttribute(QStringLiteral("in"), QStringLiteral("0"));
        _xml.writeAttribute(QStringLiteral("out"), QString::number(total - 1));
        _xml.writeStartElement(QStringLiteral("multitrack"));
        _xml.writeEmptyElement(QStringLiteral("track"));
        _xml.writeAttribute(QStringLiteral("producer"), QStringLiteral("background"));
        QMap<int, int> track_number;
        for (const Row* row : order) {
            _xml.writeEmptyElement(QStringLiteral("track"));
            _xml.writeAttribute(QStringLiteral("producer"), row_id(*row));
            const bool hidden = row->picture && _project.track_hidden(row->index);
            const bool muted = _project.track_muted(row->index);
            // Audio rows never show a picture: they get "video", or "both" when muted. A picture
            // row gets "video" when hidden, "audio" when muted and "both" for the two together; a
            // visible, audible one has no attribute.
            if (!row->picture || hidden || muted) {
                const bool no_video = !row->picture || hidden;
                _xml.writeAttribute(QStringLiteral("hide"), no_video && muted ? QStringLiteral("both")
                                                            : no_video        ? QStringLiteral("video")
                                                                              : QStringLiteral("audio"));
            }
            // Track 0 is the background, so numbering starts at 1. The key is the project's track
            // index, the same value clips carry in `track`, which is how the composites below find
            // their layer.
            track_number.insert(row->index, static_cast<int>(track_number.size()) + 1);
        }
        _xml.writeEndElement();

        for (int b = 1; b <= static_cast<int>(order.size()); ++b)
            transition(
                QStringLiteral("mix"), 0, b, -1, -1,
                {{QStringLiteral("always_active"), QStringLiteral("1")}, {QStringLiteral("sum"), QStringLiteral("1")}});
        // Composites run in order, each over the result so far: lower layers first.
        std::stable_sort(_placed.begin(), _placed.end(), [&](const Placed& x, const Placed& y) {
            return track_number.value(x.clip->track) < track_number.value(y.clip->track);
        });
        for (const Placed& placed : _placed) {
            const int b = track_number.value(placed.clip->track);
            // Frame ranges in MLT include their last frame, while FrameSpan::end is one past it,
            // hence the minus one.
            transition(QStringLiteral("composite"), 0, b, placed.span.first, placed.span.end() - 1,
                       {{QStringLiteral("geometry"), geometry(*placed.clip)},
                        {QStringLiteral("fill"), QStringLiteral("1")},
                        {QStringLiteral("distort"), QStringLiteral("1")}});
        }
        _xml.writeEndElement();
    }

    const Project& _project;
    int _fps;
    QDir _folder;
    // Must stay declared before _xml, which is constructed with a pointer to this string and
    // writes into it.
    QString _text;
    QXmlStreamWriter _xml;
    Leftovers _left;
    std::vector<Placed> _placed;
};

// ---- CMX 3600 ------------------------------------------------------------------------------------

// Reel names: upper-case letters, digits and "_" from the file's base name, at most eight characters,
// made unique across one list by a number at the end.
class Reels {
public:
    QString reel_for(const QString& path) {
        // One file keeps one reel however many clips use it, so events cut from the same source
        // name the same reel.
        if (auto it = _by_path.find(path); it != _by_path.end())
            return *it;
        QString name;
        for (QChar c : QFileInfo(path).completeBaseName().toUpper()) {
            const bool plain =
                (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
            // Replacing everything else also keeps "%" out of reel names, which event_line relies
            // on.
            name += plain ? c : QLatin1Char('_');
        }
        name = name.left(8);
        if (name.isEmpty())
            name = QStringLiteral("AX");
        QString unique = name;
        // The number replaces the end of the name so that eight characters are never exceeded.
        // After INTERVIE is taken, a second file with the same start becomes INTERVI2, and the
        // tenth INTERV10.
        for (int n = 2; _taken.contains(unique); ++n) {
            const QString number = QString::number(n);
            unique = name.left(8 - number.size()) + number;
        }
        _taken.insert(unique);
        _by_path.insert(path, unique);
        return unique;
    }

private:
    QHash<QString, QString> _by_path;
    QSet<QString> _taken;
};

// Text safe on one EDL comment line.
QString comment_text(const QString& text) {
    QString out;
    for (QChar c : text)
        out += c.unicode() < 0x20 || c.unicode() == 0x7f ? QLatin1Char(' ') : c;
    return out;
}

// Fields are padded to fixed widths to keep the columns aligned: number to 3 digits, reel to 8
// characters, channel to 5, kind to 8. Chained arg calls search the text already filled in, so
// reel, channel and kind must not contain "%" followed by a digit.
QString event_line(int number, const QString& reel, const QString& channel, const QString& kind, long long src_in,
                   long long src_out, long long rec_in, long long rec_out, TimecodeRate rate) {
    return QStringLiteral("%1  %2 %3 %4 %5 %6 %7 %8")
        .arg(number, 3, 10, QLatin1Char('0'))
        .arg(reel, -8)
        .arg(channel, -5)
        .arg(kind, -8)
        .arg(edl_timecode(src_in, rate), edl_timecode(src_out, rate), edl_timecode(rec_in, rate),
             edl_timecode(rec_out, rate));
}

// Builds the list of a single row. Reels is local, so reel names are unique within this list only,
// while `left` is shared by all rows and sums their counts.
InterchangeFile edl_for_row(const Project& project, const Row& row, const QString& title, const QString& path,
                            TimecodeRate rate, Leftovers& left) {
    const int fps = std::max(1, project.fps);
    Reels reels;
    QStringList lines;
    // Title and code go into one arg call, so a "%2" in the title stays as it is.
    lines << QStringLiteral("TITLE: %1 %2").arg(comment_text(title), row.code);
    lines << (rate.drop_frame ? QStringLiteral("FCM: DROP FRAME") : QStringLiteral("FCM: NON-DROP FRAME"));
    lines << QString();
    int number = 0;
    QHash<QString, long long> last_source; // clip id → source frame just after its last frame
    QHash<QString, QString> reel_of;
    for (const Clip* clip : row.clips) {
        note_looks(*clip, left);
        if (row.picture)
            note_transition(project, *clip, left);
        if (clip->volume != 1.0 || clip->fade_in > 0.0 || clip->fade_out > 0.0)
            left.add(QStringLiteral("volume and audio fades"));
        // An EDL has no place for framing; the tests compare with the neutral values, a centre at
        // 0.5/0.5, scale and opacity 1, and no rotation.
        if (row.picture && (clip->opacity != 1.0 || clip->scale != 1.0 || clip->pos_x != 0.5 || clip->pos_y != 0.5 ||
                            clip->rotation != 0.0))
            left.add(QStringLiteral("position, scale, rotation and opacity"));
        if (clip->is_title()) {
            left.add(QStringLiteral("titles"));
            continue;
        }
        const MediaItem* media = project.media_item(clip->media_id);
        if (!media)
            continue;
        const FrameSpan span = frame_span(*clip, fps);
        const long long src_in = to_frames(clip->in_point, fps);
        const QString reel = reels.reel_for(media->path);
        // Audio rows are "A". A picture event is "B", picture with sound, only for a video that
        // has audio and is not turned down to zero; stills and silent clips are "V".
        const QString channel = !row.picture ? QStringLiteral("A")
                                : media->has_audio && clip->volume > 0.0 && media->kind == QLatin1String("video")
                                    ? QStringLiteral("B")
                                    : QStringLiteral("V");
        const auto dissolve = row.picture ? dissolve_into(project, *clip) : std::nullopt;
        const long long dissolve_frames = dissolve ? std::clamp(to_frames(dissolve->length, fps), 1LL, span.count) : 0;
        // Counted only after the skips above, so the event numbers run on without gaps.
        ++number;
        // Both lines of a dissolve carry the same number, which marks them as one event. If the
        // clip before has no event in this list, as with a title, there is no reel to dissolve
        // from and a cut is written.
        if (dissolve && last_source.contains(dissolve->from->id)) {
            // The outgoing side of a dissolve: a zero-length event at the last frame of the clip before.
            const long long held = last_source.value(dissolve->from->id);
            lines << event_line(number, reel_of.value(dissolve->from->id), channel, QStringLiteral("C"), held, held,
                                span.first, span.first, rate);
            lines << event_line(number, reel, channel,
                                QStringLiteral("D    %1").arg(dissolve_frames, 3, 10, QLatin1Char('0')), src_in,
                                src_in + span.count, span.first, span.end(), rate);
        } else {
            // Source and record sides always have the same length here, also for a retimed clip;
            // its real speed is given by the M2 line that follows.
            lines << event_line(number, reel, channel, QStringLiteral("C"), src_in, src_in + span.count, span.first,
                                span.end(), rate);
        }
        if (clip->retimed() && clip->speed != 1.0) {
            // M2 states the speed as source frames per second, negative for reverse. Double speed
            // at 30 fps prints "060.0", and reversed "-60.0".
            const double source_fps = clip->speed * fps * (clip->reverse ? -1.0 : 1.0);
            lines << QStringLiteral("M2   %1       %2                %3")
                         .arg(reel, -8)
                         .arg(QString::asprintf("%05.1f", source_fps))
                         .arg(edl_timecode(src_in, rate));
        }
        lines << QStringLiteral("* FROM CLIP NAME: %1").arg(comment_text(media->name()));
        lines << QString();
        // Taken from the clip's source span rather than its timeline length, because a retimed
        // clip uses more or fewer source frames than it fills.
        last_source.insert(clip->id, src_in + std::llround(clip->span() * fps));
        reel_of.insert(clip->id, reel);
    }
    const QFileInfo info(path);
    // The row code goes into the file name so that lists of one export do not overwrite each
    // other: cut.edl gives cut_V1.edl and cut_A1.edl in the same folder.
    const QString name = info.dir().filePath(QStringLiteral("%1_%2.edl").arg(info.completeBaseName(), row.code));
    return {name, lines.join(QLatin1Char('\n')).toStdString()};
}

} // namespace

// Only the part after the last dot counts, in any letter case; other endings give an empty result.
std::optional<InterchangeFormat> interchange_format_for(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("mlt"))
        return InterchangeFormat::Mlt;
    if (suffix == QLatin1String("edl"))
        return InterchangeFormat::Edl;
    return std::nullopt;
}

QString edl_timecode(long long frame, TimecodeRate rate) {
    // Negative frames are shown as zero, since the fields below cannot express them.
    frame = std::max(0LL, frame);
    const int fps = std::max(1, rate.fps);
    // Dropping applies at a nominal 30 fps only. At other rates the request is ignored and the
    // separator stays a colon.
    const bool drop = rate.drop_frame && fps == 30;
    if (drop) {
        // 29.97: two frame numbers are skipped every minute except each tenth minute.
        const long long per_ten_minutes = 17982; // 10 × 60 × 30 − 9 × 2
        const long long per_minute = 1798;       // 60 × 30 − 2
        const long long tens = frame / per_ten_minutes;
        const long long rest = frame % per_ten_minutes;
        // Skipped numbers are added back before the frame is split into fields: 18 per full ten
        // minutes, then 2 per further minute. The minus 2 is there because the first minute of
        // each ten keeps all 1800 numbers. Frame 1799 stays 00:00:59;29, frame 1800 becomes 1802
        // and reads 00:01:00;02, and frame 17982 becomes 18000, 00:10:00;00.
        frame += 18 * tens + (rest > 1 ? 2 * ((rest - 2) / per_minute) : 0);
    }
    const long long ff = frame % fps;
    const long long total_seconds = frame / fps;
    // Hours wrap at 24, so a longer timeline starts again from 00.
    return QString::asprintf("%02lld:%02lld:%02lld%c%02lld", (total_seconds / 3600) % 24, (total_seconds / 60) % 60,
                             total_seconds % 60, drop ? ';' : ':', ff);
}

InterchangeResult mlt_document(const Project& project, const QString& path) {
    return MltWriter(project, path).write(path);
}

// Rows without clips get no list, so a project with no clips yields no files at all. Project-wide
// leftovers are noted once, after the rows, and so come last.
InterchangeResult edl_documents(const Project& project, const QString& path, TimecodeRate rate) {
    Leftovers left;
    InterchangeResult result;
    const QString title = QFileInfo(path).completeBaseName();
    for (const Row& row : rows_of(project))
        if (!row.clips.empty())
            result.files.push_back(edl_for_row(project, row, title, path, rate, left));
    note_project(project, left);
    result.not_carried = left.lines();
    return result;
}

// Throws FileError for an unknown suffix before building anything. The drop-frame choice affects
// EDLs only, and the frame rate is raised to at least 1 as in the writers.
InterchangeResult interchange_documents(const Project& project, const QString& path, bool drop_frame) {
    const auto format = interchange_format_for(path);
    if (!format)
        throw FileError(QStringLiteral("%1: the name must end in .mlt (MLT XML) or .edl (CMX 3600 EDL)")
                            .arg(QFileInfo(path).fileName())
                            .toStdString());
    if (*format == InterchangeFormat::Mlt)
        return mlt_document(project, path);
    return edl_documents(project, path, {std::max(1, project.fps), drop_frame});
}

// Separate from building, so a caller can look at not_carried before anything reaches the disk.
// Files are written one at a time, which means that several EDLs are not replaced as one unit.
void write_interchange(const InterchangeResult& result) {
    for (const InterchangeFile& file : result.files)
        atomic_write_text(file.path, file.text + '\n');
}

} // namespace qv
