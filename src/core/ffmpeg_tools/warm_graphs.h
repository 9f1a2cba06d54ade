#pragma once

#include "core/process_runner.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace qv {

// FFmpeg spends most of its start in the dynamic loader, before it reads a single option. A process
// started ahead of need with `warm_args` has done that and waits for its whole filter graph on
// standard input; the graphs built here open the file themselves ("movie", "amovie") and give exactly
// what a cold "-ss {start} -t {duration} -i {file}" command gives. They can do so only for files whose
// facts say the source filters read them as "-i" does; anything else keeps its cold command.

// What the source filters must know of a file to read it as "-ss … -i" does.
struct MovieFacts {
    // A file of the MP4/MOV family that starts at 0, with exactly one picture stream, not rotated.
    bool picture = false;
    long long picture_tb_num = 0;
    long long picture_tb_den = 0;
    // ... with exactly one sound stream, timed in samples.
    bool sound = false;
    int sample_rate = 0;
    QString sound_codec; // FFmpeg's name of the sound's codec ("aac")
};
MovieFacts movie_facts_from_json(const QByteArray& ffprobe_json);
// The cached facts of the file as it is now (same size and modification time); absent until
// `learn_movie_facts` ran for it.
std::optional<MovieFacts> movie_facts(const QString& path);
// How soon facts are needed: `Later` probes at the lowest priority, behind every decoder.
enum class FactsNeed { Now, Later };
// Probes the file with ffprobe (blocking) and caches what it found; a file that cannot be probed gets
// facts that keep its cold commands.
void learn_movie_facts(const QString& path, FactsNeed need = FactsNeed::Now);
// From now on the facts learned are also kept in `file` (see save_movie_facts), and the facts it holds
// from earlier runs are taken in, so that a file seen before is not probed again while it stays the
// same. A missing or unreadable store starts empty; one that cannot be written only costs the probes
// of the next run.
void keep_movie_facts_in(const QString& file);
// Writes the store when facts were learned since it was last written (one write for a batch of probes).
void save_movie_facts();

enum class WarmOutput { Frames, Sound };
// An FFmpeg that waits for its filter graph on standard input and writes the graph's "[out]" as raw
// frames or raw sound.
QStringList warm_args(WarmOutput output);

// The picture of `path` from `start` ("-ss" text) for `duration` ("-t" text, absent: to the end),
// through `chain`, cut to `frames` output frames when given, decoded on `decoder_threads` threads (0:
// as many as FFmpeg chooses).
std::optional<WarmRun> warm_frames(const QString& path, const QString& start, const std::optional<QString>& duration,
                                   const QString& chain, std::optional<int> frames, int decoder_threads);
// The sound of `path` from `start` for `duration` through `filters`, as `channels` interleaved s16le
// samples at `rate`.
std::optional<WarmRun> warm_sound(const QString& path, const QString& start, const QString& duration,
                                  const QString& filters, int rate, int channels);

} // namespace qv
