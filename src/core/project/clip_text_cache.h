#pragma once

#include "core/project.h"
#include "core/project/snapshot.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv {

// Remembers the snapshot text of clip records, so that a snapshot of a large project writes only the
// clips that changed since the last one, and a project rebuilt from a snapshot reads only the records
// it has not met before. A text is reused only for a clip equal bit for bit to the one it was written
// from, and a clip only for the very text it was read from, so the snapshots and projects made
// through the cache are byte for byte those made without it. It holds copies, never pointers into a
// project, and serves any number of projects in turn. Interface thread only, like the project.
class ClipTextCache {
public:
    using Record = std::shared_ptr<const ClipRecordText>;

    // The compact record of `clip`, as written inside a snapshot. `position` is the clip's place in the
    // clip list, where the last snapshot's record is tried first.
    const Record& record(const Clip& clip, size_t position);

    // A clip record known to the cache at the start of [p, end), the element `position` of the clip
    // list: the record (whose `read()` is the clip reading it gives), and where it ends. Null when the
    // text there is not one the cache knows.
    struct Known {
        const ClipRecordText* entry = nullptr;
        const char* end = nullptr;
    };
    Known find(size_t position, const char* p, const char* end) const;

    // The records of `snapshot` become the last snapshot's, where the next one tries first (a project
    // was just rebuilt from it).
    void remember(const Snapshot& snapshot);

    // Drops the records of clips the project no longer has once they far outnumber its clips (the
    // ones undo may bring back are kept until then).
    void forget_beyond(const Project& project);

    size_t size() const;

private:
    // Versions of one clip, most recently used first: undo and redo go back and forth between them.
    using Versions = std::vector<Record>;
    static constexpr size_t MAX_VERSIONS = 8;

    static bool starts_with(const ClipRecordText& entry, const char* p, size_t room);
    const Record& add(const Clip& clip, Versions& versions);

    std::unordered_map<std::string, Versions> _by_id;
    // The records of the last snapshot, in clip-list order: most clips keep their place between steps.
    std::vector<Record> _last;
};

} // namespace qv
