#pragma once

#include "core/project.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace qv {

// The compact record text of one clip as a snapshot holds it, with the clip it was written from and
// the clip reading it gives. Never changed once made, so any number of snapshots share it.
struct ClipRecordText {
    Clip written;                  // the clip the text was written from
    std::string text;              // its compact record
    bool readable = false;         // the text reads back as a clip
    bool plain = false;            // `written` is a plain clip (Clip::plain)
    std::optional<Clip> read_back; // what reading gives, when that is not `written`

    const Clip& read() const { return read_back ? *read_back : written; }
    // Whether `clip` is bit for bit `written`. Against a plain record only the fields of the record's
    // clip object are read, never its sub-records: an undo checks every clip of the project so.
    bool holds(const Clip& clip) const {
        return plain ? written.same_fields(clip) && clip.plain() : written.same_record(clip);
    }
    // Whether `clip` is bit for bit the clip reading the text gives.
    bool reads_as(const Clip& clip) const { return read_back ? read_back->same_record(clip) : holds(clip); }
};

// One whole-project snapshot: its text is the head of the project record, the clip records joined by
// ", ", and the tail. Snapshots of one project share the records of the clips they have in common,
// so a step of a large project costs the records it changed, not a copy of the whole text; `text()`
// joins the pieces when the text itself is wanted (a save, the autosave). Made from a plain text it
// is that one piece. Equality is equality of the texts.
class Snapshot {
public:
    Snapshot() = default;
    Snapshot(std::string text); // NOLINT: a plain text is a snapshot of one piece

    std::string text() const;
    operator std::string() const { return text(); } // NOLINT: a snapshot reads as its text
    size_t size() const;

    // Bytes held by the pieces not met yet in `seen`: what a list of snapshots costs in memory.
    size_t held_bytes(std::unordered_set<const void*>& seen) const;

    friend bool operator==(const Snapshot& a, const Snapshot& b);
    friend bool operator!=(const Snapshot& a, const Snapshot& b) { return !(a == b); }
    friend bool operator==(const Snapshot& a, const std::string& b);

private:
    friend class Project;
    friend class ClipTextCache;
    using Record = std::shared_ptr<const ClipRecordText>;

    std::string _head; // the whole text when `_split` is false
    std::vector<Record> _records;
    std::string _tail;
    bool _split = false; // head, clip records and tail as the cache writes them
};

bool operator==(const Snapshot& a, const std::string& b);
bool operator==(const std::string& a, const Snapshot& b);
inline bool operator!=(const Snapshot& a, const std::string& b) {
    return !(a == b);
}
inline bool operator!=(const std::string& a, const Snapshot& b) {
    return !(a == b);
}

} // namespace qv
