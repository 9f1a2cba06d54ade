/*
 * Measures, joins and compares project snapshots held as a head, a list of shared clip records and
 * a tail. Size, joined text and piecewise comparison all walk the pieces in the same order with
 * the same gap between records, so a change to one must be made in the others. Comparisons test
 * sizes or pieces first and join the text only when two snapshots are cut differently.
 */
#include "core/project/snapshot.h"

#include <cstring>

namespace qv {

namespace {

constexpr std::string_view RECORD_GAP = ", ";

} // namespace

Snapshot::Snapshot(std::string text) : _head(std::move(text)) {}

size_t Snapshot::size() const {
    size_t size = _head.size() + _tail.size();
    for (const Record& r : _records)
        size += r->text.size();
    // There is one gap fewer than there are records. The test also keeps the unsigned subtraction
    // from wrapping when there are none.
    if (_records.size() > 1)
        size += (_records.size() - 1) * RECORD_GAP.size();
    return size;
}

std::string Snapshot::text() const {
    std::string out;
    out.reserve(size());
    out += _head;
    for (size_t i = 0; i < _records.size(); ++i) {
        if (i)
            out += RECORD_GAP;
        out += _records[i]->text;
    }
    out += _tail;
    return out;
}

// Pass the same `seen` for a whole list of snapshots: a record is counted at its first meeting and
// skipped in later ones, while the head, tail and pointer array are counted for each snapshot.
size_t Snapshot::held_bytes(std::unordered_set<const void*>& seen) const {
    size_t bytes = _head.capacity() + _tail.capacity() + _records.capacity() * sizeof(Record);
    for (const Record& r : _records)
        if (seen.insert(r.get()).second)
            bytes += sizeof(ClipRecordText) + r->text.capacity();
    return bytes;
}

bool operator==(const Snapshot& a, const Snapshot& b) {
    // Each record is one complete JSON value, so between equal heads and tails the joined texts are
    // equal exactly when the records are, one by one.
    if (a._split && b._split && a._records.size() == b._records.size() && a._head == b._head && a._tail == b._tail) {
        // Shared records have equal pointers, so their texts need no comparing.
        for (size_t i = 0; i < a._records.size(); ++i)
            if (a._records[i] != b._records[i] && a._records[i]->text != b._records[i]->text)
                return false;
        return true;
    }
    return a.size() == b.size() && a.text() == b.text();
}

bool operator==(const Snapshot& a, const std::string& b) {
    // This is also what bounds the reads below: `piece` takes as many bytes from `b` as the piece
    // holds, without a check of its own.
    if (a.size() != b.size())
        return false;
    // Piece by piece against the text, without joining.
    const char* p = b.data();
    const auto piece = [&p](const std::string& s) {
        const bool same = std::memcmp(p, s.data(), s.size()) == 0;
        p += s.size();
        return same;
    };
    if (!piece(a._head))
        return false;
    const std::string gap(RECORD_GAP);
    for (size_t i = 0; i < a._records.size(); ++i)
        if ((i && !piece(gap)) || !piece(a._records[i]->text))
            return false;
    return piece(a._tail);
}

bool operator==(const std::string& a, const Snapshot& b) {
    return b == a;
}

} // namespace qv
