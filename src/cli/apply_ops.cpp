/*
 * Turns one scripted step into a call on the project model: a table pairs operation names with
 * functions that read arguments, call the model and turn its answer into JSON. find_apply_op finds
 * the entry, which is then given the project and an OpArgs, whose readers check presence, type and
 * range and throw ApplyError. Arguments are read before the model call that uses them, so a bad
 * one leaves the project unchanged by that step. Calls on a Clip object go through on_clip or
 * edit_clip, which decide the answer for an unknown clip; operations that take an id hand it on to
 * Project.
 */
#include "cli/apply_ops.h"
#include "core/freeze.h"

#include <cmath>
#include <limits>

namespace qv::cli {

namespace {

// Only builds the message; the caller passes it to fail, which throws.
QString type_error(const char* name, const char* expected) {
    return QStringLiteral("argument \"%1\" must be %2").arg(QLatin1String(name), QLatin1String(expected));
}

// Marked noreturn so that a reader such as OpArgs::side can end with this call and need no return
// value after it.
[[noreturn]] void fail(const QString& message) {
    throw ApplyError(message.toStdString());
}

// Accepts a number by its value and not by its spelling: 3 and 3.0 are whole, 3.5 is not. Integers
// of any size pass here, so whole still has to check that the value fits an int.
bool is_whole(const Json& v) {
    if (v.is_number_integer())
        return true;
    if (!v.is_number_float())
        return false;
    const double d = v.get<double>();
    // Very large doubles have no fraction: 1e300 equals its own floor, so the size bound is what
    // turns it away. NaN and infinity fail the first test.
    return std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 2e9;
}

int whole(const Json& v, const char* name) {
    if (!is_whole(v))
        fail(type_error(name, "a whole number"));
    // Compared as a double before the cast, because converting a value outside the range of int is
    // undefined. The JSON integer 3000000000 passes is_whole but exceeds 2147483647, so it is
    // refused here. The test is symmetric, which also refuses -2147483648.
    const double d = v.get<double>();
    if (std::fabs(d) > std::numeric_limits<int>::max())
        fail(type_error(name, "a whole number"));
    return static_cast<int>(d);
}

// Numbers beyond the longest time the model holds have no meaning in any operation.
double real(const Json& v, const char* name) {
    // The type test has to come first: get<double> on a text would throw the JSON library's own
    // exception instead of an ApplyError that names the argument.
    if (!v.is_number() || !std::isfinite(v.get<double>()))
        fail(type_error(name, "a number"));
    const double d = v.get<double>();
    // The bound itself is allowed. The message spells the limits out by hand, so it must change
    // together with MAX_TIME.
    if (std::fabs(d) > MAX_TIME)
        fail(type_error(name, "a number from -10000000 to 10000000"));
    return d;
}

// Unbounded ends of a range have no JSON number; they are written as null.
Json number_or_null(double value) {
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

Json range(const Range& r) {
    // The order is low end, then high end. A range from 0 with no upper bound becomes [0, null].
    return Json::array({number_or_null(r.lo), number_or_null(r.hi)});
}

// Answers name a clip by its id, which later steps can pass as "clip_id"; a null pointer becomes
// JSON null.
Json clip_ref(const Clip* c) {
    return c ? Json(utf8(c->id)) : Json(nullptr);
}

// Keeps "no value" apart from zero: keyframe_at can answer 0 for the first keyframe and null when
// there is none.
template <typename T> Json maybe(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Turns a list of named values into a JSON object. If a name occurs twice, the later value
// replaces the earlier one; an empty list gives {} and not null.
Json value_map(const std::vector<KeyframeValue>& values) {
    Json map = Json::object();
    for (const KeyframeValue& v : values)
        map[utf8(v.name)] = v.value;
    return map;
}

// Runs a query on the clip named by "clip_id"; an unknown clip gives null. The query still runs on a
// scratch clip then, so a missing or wrong argument is reported whether or not the clip exists.
template <typename F> Json on_clip(Project& p, const OpArgs& a, F query) {
    Clip* c = p.clip(a.text("clip_id"));
    if (!c) {
        Clip scratch;
        // The query reads its arguments inside its own body, so running it is what checks them;
        // the result is dropped. A query must therefore cope with a default clip that is not in
        // the project, and must not change the project through what it captures.
        query(scratch);
        return nullptr;
    }
    return Json(query(*c));
}

// Runs an edit on the clip named by "clip_id". The caller of clip edits refuses locked rows, and
// here the script is that caller: an unknown clip or a locked row gives `refused`.
template <typename F> Json edit_clip(Project& p, const OpArgs& a, Json refused, F edit) {
    // The value for `refused` is chosen to suit the operation's normal answer: remove_keyframe and
    // move_keyframe pass false, the other clip edits pass null.
    const QString id = a.text("clip_id");
    Clip* c = p.clip(id);
    // The lock is looked up only for a clip that exists. Both cases then take the same path, so a
    // script gets the same answer for an unknown clip and a locked one.
    if (!c || p.clip_locked(id)) {
        Clip scratch;
        // The edit changes only the scratch clip, which is thrown away, so the real clip stays as
        // it was while wrong arguments still raise an error. What the edit returns is ignored,
        // even if it worked on the scratch clip.
        edit(scratch);
        return refused;
    }
    return Json(edit(*c));
}

// Lists the ids in the order the model gave them; no clips give an empty list, not null.
Json clip_list(const std::vector<const Clip*>& clips) {
    Json list = Json::array();
    for (const Clip* c : clips)
        list.push_back(utf8(c->id));
    return list;
}

Json clip_list(const std::vector<Clip*>& clips) {
    // A vector of Clip* does not convert to a vector of const Clip*, so the pointers are copied
    // into a new one. The clips themselves are not copied.
    return clip_list(std::vector<const Clip*>(clips.begin(), clips.end()));
}

Json caption_list(const std::vector<Caption>& cues) {
    Json list = Json::array();
    for (const Caption& cue : cues)
        list.push_back(cue.to_dict());
    return list;
}

// Checks the side before set_fade sees it. The comparison is exact, so "In" is refused.
QString fade_side(const OpArgs& a) {
    const QString which = a.text("which");
    if (which != QLatin1String("in") && which != QLatin1String("out"))
        fail(type_error("which", "\"in\" or \"out\""));
    return which;
}

// Only "kind" and "duration" are required. A missing id or path becomes an empty text, and missing
// sizes and frame rate become 0, so add_media receives a fully filled item either way.
MediaItem media_from(const OpArgs& a) {
    MediaItem item;
    item.id = a.optional_text("id").value_or(QString());
    item.path = a.optional_text("path").value_or(QString());
    item.kind = a.text("kind");
    item.duration = a.number("duration");
    item.width = a.integer("width", 0);
    item.height = a.integer("height", 0);
    item.fps = a.number("fps", 0.0);
    item.has_audio = a.flag("has_audio", false);
    return item;
}

using A = const OpArgs&;
using P = Project&;

} // namespace

// ---- argument readers

const Json* OpArgs::find(const char* name) const {
    // Arguments that are not a JSON object count as having none, so optional ones take their
    // fallbacks and required ones are reported as missing.
    if (!_args.is_object())
        return nullptr;
    auto it = _args.find(name);
    // An explicit null means the same as leaving the argument out: {"track": null} and {} both
    // give no track. The pointer leads into the stored arguments and must not outlive them.
    return it == _args.end() || it->is_null() ? nullptr : &*it;
}

// The required readers start here, so a missing argument is reported before its type is looked at.
// C++ does not fix the order in which the arguments of one call are evaluated, so when an entry
// lacks two of them, which one is named can depend on the compiler.
const Json& OpArgs::require(const char* name) const {
    const Json* v = find(name);
    if (!v)
        fail(QStringLiteral("missing argument \"%1\"").arg(QLatin1String(name)));
    return *v;
}

double OpArgs::number(const char* name) const {
    return real(require(name), name);
}
double OpArgs::number(const char* name, double fallback) const {
    const Json* v = find(name);
    // The fallback stands in only for an absent or null argument; a value of the wrong type still
    // fails. The fallback itself is passed on without the range check in real.
    return v ? real(*v, name) : fallback;
}
// Lets the model tell "not given" from zero: place_clip receives no duration in one case and a
// duration of 0 in the other.
std::optional<double> OpArgs::optional_number(const char* name) const {
    const Json* v = find(name);
    return v ? std::optional<double>(real(*v, name)) : std::nullopt;
}
int OpArgs::integer(const char* name) const {
    return whole(require(name), name);
}
int OpArgs::integer(const char* name, int fallback) const {
    const Json* v = find(name);
    return v ? whole(*v, name) : fallback;
}
std::optional<int> OpArgs::optional_integer(const char* name) const {
    const Json* v = find(name);
    return v ? std::optional<int>(whole(*v, name)) : std::nullopt;
}
bool OpArgs::flag(const char* name) const {
    const Json& v = require(name);
    // Only JSON true and false count; 0, 1 and "true" are refused.
    if (!v.is_boolean())
        fail(type_error(name, "true or false"));
    return v.get<bool>();
}
bool OpArgs::flag(const char* name, bool fallback) const {
    // The required reader is reused for its type check; it cannot report a missing argument here
    // because find has already succeeded.
    return find(name) ? flag(name) : fallback;
}
QString OpArgs::text(const char* name) const {
    const Json& v = require(name);
    if (!v.is_string())
        fail(type_error(name, "a text"));
    return qstr(v.get<std::string>());
}
std::optional<QString> OpArgs::optional_text(const char* name) const {
    return find(name) ? std::optional<QString>(text(name)) : std::nullopt;
}
// Reads the whole list before the operation starts, so one item that is not a text refuses the
// step instead of applying it to part of the clips. An empty list is accepted.
QStringList OpArgs::text_list(const char* name) const {
    const Json& v = require(name);
    if (!v.is_array())
        fail(type_error(name, "a list of texts"));
    QStringList list;
    for (const Json& item : v) {
        if (!item.is_string())
            fail(type_error(name, "a list of texts"));
        list << qstr(item.get<std::string>());
    }
    return list;
}
std::vector<KeyframeValue> OpArgs::values(const char* name) const {
    const Json& v = require(name);
    if (!v.is_object())
        fail(type_error(name, "a map of property names to numbers"));
    std::vector<KeyframeValue> values;
    // Each number passes through real under the name of the whole map, so an error names the
    // argument "values" and not the property inside it. Property names are not checked here.
    for (auto it = v.begin(); it != v.end(); ++it)
        values.push_back({qstr(it.key()), real(it.value(), name)});
    return values;
}
Side OpArgs::side(const char* name) const {
    const QString value = text(name);
    if (value == QLatin1String("left"))
        return Side::Left;
    if (value == QLatin1String("right"))
        return Side::Right;
    // Needs no return after it, since fail always throws.
    fail(type_error(name, "\"left\" or \"right\""));
}

// Checks only that the value is an object; what it holds is left to the operation that receives
// it, such as set_title with its "style".
const Json& OpArgs::map(const char* name) const {
    const Json& v = require(name);
    if (!v.is_object())
        fail(type_error(name, "a map"));
    return v;
}
// Returns a copy, unlike the required form. The fallback can be a temporary, as with
// Json::object() in add_title, and a reference to it would dangle once the caller's expression
// ends.
Json OpArgs::map(const char* name, const Json& fallback) const {
    return find(name) ? map(name) : fallback;
}
// An empty list passes, and the items are not looked at; set_captions receives them as written.
const Json& OpArgs::list(const char* name) const {
    const Json& v = require(name);
    if (!v.is_array())
        fail(type_error(name, "a list"));
    return v;
}

// ---- the table

const std::vector<ApplyOp>& apply_ops() {
    // clang-format off
    static const std::vector<ApplyOp> table = {
        // project
        {"duration", [](P p, A) { return Json(p.duration()); }},

        // clip timing, fades and keyframes
        {"end", [](P p, A a) { return on_clip(p, a, [](Clip& c) { return c.end(); }); }},
        {"span", [](P p, A a) { return on_clip(p, a, [](Clip& c) { return c.span(); }); }},
        {"retimed", [](P p, A a) { return on_clip(p, a, [](Clip& c) { return c.retimed(); }); }},
        {"source_time", [](P p, A a) { return on_clip(p, a, [&](Clip& c) { return c.source_time(a.number("t_clip")); }); }},
        {"fades", [](P p, A a) { return on_clip(p, a, [](Clip& c) { return Json::array({c.fades().fade_in, c.fades().fade_out}); }); }},
        {"fade_gain", [](P p, A a) { return on_clip(p, a, [&](Clip& c) { return c.fade_gain(a.number("t_clip")); }); }},
        {"interpolate", [](P p, A a) { return on_clip(p, a, [&](Clip& c) { return value_map(c.interpolate(a.number("t_clip"))); }); }},
        {"props_at", [](P p, A a) { return on_clip(p, a, [&](Clip& c) { return value_map(c.props_at(a.number("t_clip"))); }); }},
        {"has_keyframes", [](P p, A a) { return on_clip(p, a, [](Clip& c) { return c.has_keyframes(); }); }},
        {"max_scale", [](P p, A a) { return on_clip(p, a, [](Clip& c) { return c.max_scale(); }); }},
        {"keyframe_at", [](P p, A a) { return on_clip(p, a, [&](Clip& c) { return maybe(c.keyframe_at(a.number("t_clip"), a.number("tol", KF_SNAP))); }); }},
        {"set_keyframe", [](P p, A a) { return edit_clip(p, a, nullptr, [&](Clip& c) { return c.set_keyframe(a.number("t_clip"), a.values("values"), a.number("tol", KF_SNAP)); }); }},
        {"edit_at", [](P p, A a) { return edit_clip(p, a, nullptr, [&](Clip& c) { return maybe(c.edit_at(a.number("t_clip"), a.values("values"))); }); }},
        {"toggle_keyframe", [](P p, A a) { return edit_clip(p, a, nullptr, [&](Clip& c) { return utf8(c.toggle_keyframe(a.number("t_clip"), a.number("tol", KF_SNAP))); }); }},
        {"remove_keyframe", [](P p, A a) { return edit_clip(p, a, false, [&](Clip& c) { return c.remove_keyframe(a.number("t_clip"), a.number("tol", 0.05)); }); }},
        {"prev_keyframe", [](P p, A a) { return on_clip(p, a, [&](Clip& c) { return maybe(c.prev_keyframe(a.number("t_clip"))); }); }},
        {"next_keyframe", [](P p, A a) { return on_clip(p, a, [&](Clip& c) { return maybe(c.next_keyframe(a.number("t_clip"))); }); }},
        {"keyframe_limits", [](P p, A a) { return on_clip(p, a, [&](Clip& c) { return range(c.keyframe_limits(a.integer("kf"))); }); }},
        {"move_keyframe", [](P p, A a) { return edit_clip(p, a, false, [&](Clip& c) { return c.move_keyframe(a.integer("kf"), a.number("new_t")); }); }},
        {"clear_keyframes", [](P p, A a) { return edit_clip(p, a, nullptr, [](Clip& c) { c.clear_keyframes(); return Json(nullptr); }); }},
        {"rebase_keyframes", [](P p, A a) { return edit_clip(p, a, nullptr, [&](Clip& c) { c.rebase_keyframes(a.number("shift"), a.number("new_duration")); return Json(nullptr); }); }},

        // tracks and layers
        {"track_hidden", [](P p, A a) { return Json(p.track_hidden(a.integer("i"))); }},
        {"track_locked", [](P p, A a) { return Json(p.track_locked(a.integer("i"))); }},
        {"track_muted", [](P p, A a) { return Json(p.track_muted(a.integer("i"))); }},
        {"clip_locked", [](P p, A a) { return Json(p.clip_locked(a.text("clip_id"))); }},
        {"set_track_flag", [](P p, A a) { return Json(p.set_track_flag(a.integer("i"), a.text("key"), a.flag("value"))); }},
        {"toggle_track_flag", [](P p, A a) { return Json(p.toggle_track_flag(a.integer("i"), a.text("key"))); }},
        {"track_has_sound", [](P p, A a) { return Json(p.track_has_sound(a.integer("i"))); }},
        {"video_track_count", [](P p, A) { return Json(p.video_track_count()); }},
        {"track_is_empty", [](P p, A a) { return Json(p.track_is_empty(a.integer("i"))); }},
        {"track_accepts", [](P p, A a) { return Json(p.track_accepts(a.integer("i"), a.text("media_kind"))); }},
        {"first_track_for", [](P p, A a) { return maybe(p.first_track_for(a.text("media_kind"))); }},
        {"main_picture_track", [](P p, A) { return maybe(p.main_picture_track()); }},
        {"insert_track", [](P p, A a) { return Json(p.insert_track(a.integer("index"), a.text("kind"))); }},
        {"add_video_layer", [](P p, A a) { return Json(p.add_video_layer(a.flag("above", true))); }},
        {"add_audio_track", [](P p, A) { return Json(p.add_audio_track()); }},
        {"can_remove_track", [](P p, A a) { return Json(p.can_remove_track(a.integer("i"))); }},
        {"remove_track", [](P p, A a) { return Json(p.remove_track(a.integer("i"))); }},
        {"move_track", [](P p, A a) { return Json(p.move_track(a.integer("i"), a.integer("delta"))); }},
        {"reorder_track", [](P p, A a) { return Json(p.reorder_track(a.integer("src"), a.integer("dst"))); }},
        {"remove_empty_tracks", [](P p, A) { return Json(p.remove_empty_tracks()); }},
        {"voiceover_track", [](P p, A a) { VoiceoverRow r = p.voiceover_track(a.number("start")); return Json::array({r.index, r.created}); }},
        {"pack_main", [](P p, A) { return Json(p.pack_main()); }},
        {"is_free", [](P p, A a) { return Json(p.is_free(a.integer("track"), a.number("start"), a.number("duration"), a.optional_text("ignore"))); }},
        {"covered_above", [](P p, A a) { return Json(p.covered_above(a.integer("track"), a.number("start"), a.number("duration"), a.optional_text("ignore"))); }},
        {"find_layer", [](P p, A a) { return Json(p.find_layer(a.text("kind"), a.optional_integer("preferred"), a.number("start"), a.number("duration"), a.optional_text("ignore"), a.flag("auto", false))); }},
        {"new_layer", [](P p, A a) { return Json(p.new_layer(a.text("kind"), a.optional_integer("near"), a.number("start", 0.0), a.number("duration", 0.0))); }},
        {"resolve_start", [](P p, A a) { return Json(p.resolve_start(a.integer("track"), a.number("start"), a.number("duration"), a.optional_text("ignore"))); }},

        // placing, moving and deleting
        {"add_media", [](P p, A a) { const MediaItem* m = p.add_media(media_from(a)); return m ? Json(utf8(m->id)) : Json(nullptr); }},
        {"new_media_id", [](P p, A) { return Json(utf8(p.new_media_id())); }},
        {"place_clip", [](P p, A a) { return clip_ref(p.place_clip(a.text("media_id"), a.optional_integer("track"), a.number("start", 0.0), a.optional_number("duration"), a.number("in_point", 0.0))); }},
        {"insert_gap", [](P p, A a) { return Json(p.insert_gap(a.integer("track"), a.number("t"), a.number("duration"), a.optional_text("ignore"), a.flag("all_tracks", true))); }},
        {"move", [](P p, A a) { p.move(a.text("clip_id"), a.integer("track"), a.number("start")); return Json(nullptr); }},
        {"reorder_plan", [](P p, A a) {
             std::optional<std::vector<PlannedStart>> plan = p.reorder_plan(a.text("clip_id"), a.integer("track"), a.number("start"));
             // No plan and an empty plan are different answers: the first gives null, the second
             // {}. Starting from Json::object() keeps the empty one from turning into null.
             if (!plan)
                 return Json(nullptr);
             Json map = Json::object();
             for (const PlannedStart& s : *plan)
                 map[utf8(s.clip_id)] = s.start;
             return map;
         }},
        {"group_move_limits", [](P p, A a) { return range(p.group_move_limits(a.text_list("clip_ids"))); }},
        {"move_many", [](P p, A a) { return Json(p.move_many(a.text_list("clip_ids"), a.number("delta"))); }},
        {"delete", [](P p, A a) { p.delete_clips(a.text_list("clip_ids"), a.flag("ripple", false)); return Json(nullptr); }},
        {"remove_media", [](P p, A a) { p.remove_media(a.text("media_id")); return Json(nullptr); }},

        // cutting, trimming, ripple and slip
        {"split", [](P p, A a) { return clip_ref(p.split(a.text("clip_id"), a.number("t"))); }},
        {"trim_limits", [](P p, A a) { return range(p.trim_limits(a.text("clip_id"))); }},
        {"trim_left", [](P p, A a) { return Json(p.trim_left(a.text("clip_id"), a.number("new_start"))); }},
        {"trim_right", [](P p, A a) { return Json(p.trim_right(a.text("clip_id"), a.number("new_end"))); }},
        {"ripple_limits", [](P p, A a) { return range(p.ripple_limits(a.text("clip_id"), a.side("side"))); }},
        {"ripple_trim", [](P p, A a) { return Json(p.ripple_trim(a.text("clip_id"), a.side("side"), a.number("edge"))); }},
        {"slip_limits", [](P p, A a) { return range(p.slip_limits(a.text("clip_id"))); }},
        {"slip", [](P p, A a) { return Json(p.slip(a.text("clip_id"), a.number("in_point"))); }},

        // transitions, speed and fades
        {"clean_transition", [](P, A a) { return clean_transition(a.map("transition")); }},
        {"transition_prev", [](P p, A a) { return on_clip(p, a, [&](Clip& c) { return clip_ref(p.transition_prev(c)); }); }},
        {"active_transition", [](P p, A a) { return on_clip(p, a, [&](Clip& c) {
             std::optional<ActiveTransition> t = p.active_transition(c);
             // Gives the id of the clip the transition comes from, then its length. Both branches
             // are Json because the two sides of ?: need a common type. On a scratch clip this
             // still asks the project, but the answer is dropped.
             return t ? Json::array({utf8(t->from->id), t->length}) : Json(nullptr); }); }},
        {"transition_overlap", [](P p, A a) { return on_clip(p, a, [&](Clip& c) { return p.transition_overlap(c); }); }},
        {"transition_limits", [](P p, A a) { return range(p.transition_limits(a.text("clip_id"))); }},
        {"set_transition_overlap", [](P p, A a) { return Json(p.set_transition_overlap(a.text("clip_id"), a.number("overlap"))); }},
        {"transition_next", [](P p, A a) { return on_clip(p, a, [&](Clip& c) { return clip_ref(p.transition_next(c)); }); }},
        {"hold_after", [](P p, A a) { return on_clip(p, a, [&](Clip& c) { return p.hold_after(c); }); }},
        {"held_clips_at", [](P p, A a) { return clip_list(p.held_clips_at(a.number("t"))); }},
        {"set_transition", [](P p, A a) { return Json(p.set_transition(a.text("clip_id"), a.optional_text("name"), a.optional_number("duration"), a.optional_number("overlap"))); }},
        {"can_retime", [](P p, A a) { return Json(p.can_retime(a.text("clip_id"))); }},
        {"max_speed", [](P p, A a) { return Json(p.max_speed(a.text("clip_id"))); }},
        {"set_speed", [](P p, A a) { return Json(p.set_speed(a.text("clip_id"), a.number("speed"))); }},
        {"set_reverse", [](P p, A a) { return Json(p.set_reverse(a.text("clip_id"), a.flag("flag"))); }},
        {"can_fade", [](P p, A a) { return Json(p.can_fade(a.text("clip_id"))); }},
        {"set_fade", [](P p, A a) { return Json(p.set_fade(a.text("clip_id"), fade_side(a), a.number("seconds"))); }},

        // timeline queries for rendering
        {"clip", [](P p, A a) { return on_clip(p, a, [](Clip& c) { return c.to_dict(); }); }},
        {"track_clips", [](P p, A a) { return clip_list(p.track_clips(a.integer("track"), a.optional_text("ignore"))); }},
        {"clip_at", [](P p, A a) { return clip_ref(p.clip_at(a.integer("track"), a.number("t"))); }},
        {"top_video_clip_at", [](P p, A a) { return clip_ref(p.top_video_clip_at(a.number("t"))); }},
        {"fit_box", [](P p, A a) { return on_clip(p, a, [&](Clip& c) {
             // Without "t_clip" the model is given no time at all, which is not the same as time
             // 0.
             FitBox b = p.fit_box(c, a.optional_number("t_clip"));
             return Json::array({b.x, b.y, b.width, b.height}); }); }},
        {"video_clips_at", [](P p, A a) { return clip_list(p.video_clips_at(a.number("t"), a.flag("include_hidden", false), a.flag("held", true))); }},
        {"visual_clips_at", [](P p, A a) { return clip_list(p.visual_clips_at(a.number("t"))); }},
        {"render_clip", [](P p, A a) { return on_clip(p, a, [&](Clip& c) { return p.render_clip(c)->to_dict(); }); }},
        {"rendered_clips_at", [](P p, A a) {
             Json list = Json::array();
             // Lists whole clips as dictionaries, where video_clips_at and audible_clips_at list
             // only ids.
             for (const RenderedClip& r : p.rendered_clips_at(a.number("t")))
                 list.push_back(r->to_dict());
             return list; }},
        {"library", [](P p, A) {
             Json list = Json::array();
             // Each item is written out in full, in the library's own order; an empty library
             // gives an empty list.
             for (const MediaItem& m : p.library())
                 list.push_back(m.to_dict());
             return list; }},
        {"audible_clips_at", [](P p, A a) { return clip_list(p.audible_clips_at(a.number("t"))); }},

        // titles, markers and captions
        {"add_title", [](P p, A a) { return clip_ref(p.add_title(a.number("start"), a.number("duration", TEXT_DEFAULT_DURATION), a.optional_integer("track"), a.map("style", Json::object()))); }},
        {"set_title", [](P p, A a) { return Json(p.set_title(a.text("clip_id"), a.map("style"))); }},
        {"add_marker", [](P p, A a) { return p.add_marker(a.number("time"), a.optional_text("label").value_or(QString()), a.optional_text("color").value_or(QString()), a.optional_text("marker_id")).to_dict(); }},
        {"marker", [](P p, A a) { const Marker* m = p.marker(a.text("marker_id")); return m ? m->to_dict() : Json(nullptr); }},
        {"update_marker", [](P p, A a) { return Json(p.update_marker(a.text("marker_id"), a.optional_number("time"), a.optional_text("label"), a.optional_text("color"))); }},
        // The timeline's marker drag.
        {"move_marker", [](P p, A a) { return Json(p.update_marker(a.text("marker_id"), a.number("time"))); }},
        {"remove_marker", [](P p, A a) { return Json(p.remove_marker(a.text("marker_id"))); }},
        {"set_captions", [](P p, A a) { return caption_list(p.set_captions(a.list("cues"))); }},
        {"import_srt", [](P p, A a) { return caption_list(p.import_srt(a.text("path"), a.flag("strict", true))); }},
        {"export_srt", [](P p, A a) { return Json(utf8(p.export_srt(a.text("path")))); }},

        // clip animations
        {"set_animation", [](P p, A a) { return Json(p.set_animation(a.text("clip_id"), a.text("slot"), a.optional_text("name").value_or(QString()), a.optional_number("duration"))); }},
        {"clear_animation", [](P p, A a) { return Json(p.clear_animation(a.text("clip_id"))); }},

        // clipboard, audio detach and freeze frames
        {"copy_clips", [](P p, A a) { std::optional<Json> buffer = p.copy_clips(a.text_list("clip_ids")); return buffer ? *buffer : Json(nullptr); }},
        {"paste_clips", [](P p, A a) { return clip_list(p.paste_clips(a.map("buffer"), a.number("t"))); }},
        {"can_detach_audio", [](P p, A a) { return Json(p.can_detach_audio(a.text("clip_id"))); }},
        {"detach_audio", [](P p, A a) { return clip_ref(p.detach_audio(a.text("clip_id"))); }},
        {"freeze_source", [](P p, A a) { return clip_ref(p.freeze_source(a.number("t"), a.optional_text("prefer"))); }},
        {"add_freeze_frame", [](P p, A a) { return clip_ref(p.add_freeze_frame(a.text("clip_id"), a.number("t"), a.text("image_path"), a.number("duration", FREEZE_DURATION))); }},
        {"frames_dir", [](P, A a) { return Json(utf8(freeze::frames_dir(a.optional_text("project_path").value_or(QString()), a.text("fallback")))); }},
        {"next_freeze_path", [](P, A a) { return Json(utf8(freeze::next_freeze_path(a.text("folder")))); }},
    };
    // clang-format on
    return table;
}

// The match is exact and case-sensitive, and an unknown name gives a null pointer that the caller
// must test. A pointer that is found stays valid for the rest of the run, because the table is a
// static that is built on first use and not changed afterwards.
const ApplyOp* find_apply_op(const QString& name) {
    // Searches from the top, so if a name were entered twice the first entry would win.
    for (const ApplyOp& op : apply_ops())
        if (name == QLatin1String(op.name))
            return &op;
    return nullptr;
}

} // namespace qv::cli
