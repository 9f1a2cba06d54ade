#include "core/project/clip_text_cache.h"

#include <QSet>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qv {

namespace {

// Every clip record the writer makes begins so; the id that follows finds its versions.
constexpr std::string_view RECORD_START = "{\"id\": \"";

} // namespace

const ClipTextCache::Record& ClipTextCache::record(const Clip& clip, size_t position) {
    if (position < _last.size() && _last[position] && _last[position]->holds(clip))
        return _last[position];
    if (_last.size() <= position)
        _last.resize(position + 1);
    Versions& versions = _by_id[utf8(clip.id)];
    for (auto it = versions.begin(); it != versions.end(); ++it) {
        if ((*it)->holds(clip)) {
            std::rotate(versions.begin(), it, it + 1);
            return _last[position] = versions.front();
        }
    }
    return _last[position] = add(clip, versions);
}

const ClipTextCache::Record& ClipTextCache::add(const Clip& clip, Versions& versions) {
    auto entry = std::make_shared<ClipRecordText>();
    entry->written = clip;
    entry->plain = clip.plain();
    entry->text = write_json(clip.to_dict(), JsonStyle::Compact);
    entry->text.shrink_to_fit(); // the writer reserves room for a whole document; thousands of these are kept
    // Reading is what undo will do with this text; a clip that does not survive it unchanged (a look
    // value that is no number, keyframes out of order) keeps what reading gives beside it.
    try {
        Clip back = Clip::from_dict(parse_json(entry->text));
        entry->readable = true;
        if (!back.same_record(clip))
            entry->read_back = std::move(back);
    } catch (const std::exception&) {
        entry->readable = false; // the plain reader meets the text and reports it
    }
    versions.insert(versions.begin(), std::move(entry));
    if (versions.size() > MAX_VERSIONS)
        versions.pop_back();
    return versions.front();
}

void ClipTextCache::remember(const Snapshot& snapshot) {
    _last = snapshot._records;
}

bool ClipTextCache::starts_with(const ClipRecordText& entry, const char* p, size_t room) {
    return entry.readable && entry.text.size() <= room && std::memcmp(p, entry.text.data(), entry.text.size()) == 0;
}

ClipTextCache::Known ClipTextCache::find(size_t position, const char* p, const char* end) const {
    const size_t room = static_cast<size_t>(end - p);
    const auto known = [p](const ClipRecordText& entry) { return Known{&entry, p + entry.text.size()}; };
    if (position < _last.size() && _last[position] && starts_with(*_last[position], p, room))
        return known(*_last[position]);
    if (room <= RECORD_START.size() || std::memcmp(p, RECORD_START.data(), RECORD_START.size()) != 0)
        return {};
    const char* id_begin = p + RECORD_START.size();
    const void* quote = std::memchr(id_begin, '"', static_cast<size_t>(end - id_begin));
    if (!quote)
        return {};
    const auto found = _by_id.find(std::string(id_begin, static_cast<const char*>(quote)));
    if (found == _by_id.end())
        return {};
    for (const auto& entry : found->second)
        if (starts_with(*entry, p, room))
            return known(*entry);
    return {};
}

void ClipTextCache::forget_beyond(const Project& project) {
    _last.resize(project.clips.size());
    if (_by_id.size() <= 2 * project.clips.size() + 1024)
        return;
    QSet<QString> ids;
    for (const auto& c : project.clips)
        ids.insert(c->id);
    for (auto it = _by_id.begin(); it != _by_id.end();)
        it = ids.contains(qstr(it->first)) ? std::next(it) : _by_id.erase(it);
}

size_t ClipTextCache::size() const {
    size_t count = 0;
    for (const auto& [id, versions] : _by_id)
        count += versions.size();
    return count;
}

} // namespace qv
