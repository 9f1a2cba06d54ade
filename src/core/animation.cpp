/*
 * Turns a clip's stored animation record into formula texts over the clip time t, and evaluates
 * them for single moments. A record is normalised by clean, given edge lengths by durations and
 * turned into texts by expressions; the parser makes each text a flat node list, and
 * CompiledAnimation holds the lists together with the fades. Two mutex-guarded caches are shared
 * by all callers, one keyed by text and one by record and clip length. The exact texts "0"
 * (offsets, rotation) and "1" (scale) mark an untouched channel, and later steps rely on that
 * spelling.
 */
#include "core/animation.h"

#include <QHash>
#include <QMutex>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace qv {

const QStringList EASING_NAMES = {QStringLiteral("smooth"),   QStringLiteral("linear"),      QStringLiteral("ease_in"),
                                  QStringLiteral("ease_out"), QStringLiteral("ease_in_out"), QStringLiteral("back"),
                                  QStringLiteral("bounce")};
// Paired with EASING_NAMES by index, so both lists must keep the same order and length.
const QStringList EASING_LABELS = {
    QStringLiteral("Smooth"),        QStringLiteral("Linear"), QStringLiteral("Ease In"), QStringLiteral("Ease Out"),
    QStringLiteral("Ease In / Out"), QStringLiteral("Back"),   QStringLiteral("Bounce")};

namespace {

// An entrance or exit. `mx`, `my` and `rot` say how far the clip is from rest at the outer end of
// the edge, and edge_terms picks their sign so that In and Out move the same way.
struct EdgePreset {
    const char* name;
    const char* in_label;
    const char* out_label; // empty: In only
    double mx = 0.0;
    double my = 0.0;
    double rot = 0.0;
    // Scale at the outer end: 0.4 runs from 0.4 to 1 on the way in and from 1 to 0.4 on the way
    // out. Empty leaves the scale alone.
    std::optional<double> s1;
    // Replaces the eased distance with a curve that overshoots, for the scale channel alone.
    bool bounce = false;
    bool fade = false;
    // When set, the preset adds no motion, scale or fade: expressions passes the kind on and skips
    // the rest.
    const char* wipe = nullptr;
};

// The labels of "grow" and "swell" cross over because the same numbers run the other way on exit:
// "swell" shrinks from 1.7 to 1 on entry, a zoom out, and grows from 1 to 1.7 on exit, a zoom in.
const EdgePreset EDGE_PRESETS[] = {
    {"fade", "Fade In", "Fade Out", 0, 0, 0, std::nullopt, false, true},
    {"grow", "Zoom In", "Zoom Out", 0, 0, 0, 0.4, false, true},
    {"swell", "Zoom Out", "Zoom In", 0, 0, 0, 1.7, false, true},
    {"pop", "Pop", "Pop Out", 0, 0, 0, 0.0, true, false},
    {"slide_left", "Slide Left", "Slide Left", -1.0, 0, 0, std::nullopt},
    {"slide_right", "Slide Right", "Slide Right", 1.0, 0, 0, std::nullopt},
    {"slide_up", "Slide Up", "Slide Up", 0, -1.0, 0, std::nullopt},
    {"slide_down", "Slide Down", "Slide Down", 0, 1.0, 0, std::nullopt},
    {"rise", "Rise", "Rise", 0, -0.2, 0, std::nullopt, false, true},
    {"fall", "Fall", "Fall", 0, 0.2, 0, std::nullopt, false, true},
    {"spin", "Spin", "Spin", 0, 0, 180, 0.3, false, true},
    {"swing", "Swing", "Swing", 0, 0, 25, 0.7, false, true},
    {"wipe_left", "Wipe Left", "", 0, 0, 0, std::nullopt, false, false, "left"},
    {"wipe_right", "Wipe Right", "", 0, 0, 0, std::nullopt, false, false, "right"},
    {"wipe_up", "Wipe Up", "", 0, 0, 0, std::nullopt, false, false, "up"},
    {"wipe_down", "Wipe Down", "", 0, 0, 0, std::nullopt, false, false, "down"},
    {"wipe_circle", "Wipe Circle", "", 0, 0, 0, std::nullopt, false, false, "circle"},
};

// A motion that lasts the whole clip, one formula per channel. In the texts t is the clip time, P
// the eased progress from 0 to 1 and D the clip length; a null channel stays neutral.
struct ComboPreset {
    const char* name;
    const char* label;
    const char* dx = nullptr;
    const char* dy = nullptr;
    const char* scale = nullptr;
    const char* rotation = nullptr;
};

// In "heartbeat" the max() flattens the lower half of the sine, so the scale swells to 1.10 and
// then rests at 1 for the other half of each 0.9-second beat. "pan_left" moves dx from 0.07 at P =
// 0 to -0.07 at P = 1.
const ComboPreset COMBOS[] = {
    {"pulse", "Pulse", nullptr, nullptr, "1+0.06*sin(2*PI*t/0.8)"},
    {"heartbeat", "Heartbeat", nullptr, nullptr, "1+0.10*max(0,sin(2*PI*t/0.9))"},
    {"swing", "Swing", nullptr, nullptr, nullptr, "8*sin(2*PI*t/1.6)"},
    {"float", "Float", nullptr, "0.025*sin(2*PI*t/2.2)"},
    {"bounce", "Bounce", nullptr, "-0.06*abs(sin(PI*t/0.7))"},
    {"shake", "Shake", "0.012*sin(2*PI*t*7)", "0.008*sin(2*PI*t*9+1)"},
    {"spin", "Spin", nullptr, nullptr, nullptr, "360*t/4"},
    {"zoom_in", "Slow Zoom In", nullptr, nullptr, "1+0.25*P"},
    {"zoom_out", "Slow Zoom Out", nullptr, nullptr, "1.25-0.25*P"},
    {"pan_left", "Pan Left", "0.07*(1-2*P)", nullptr, "1.15"},
    {"pan_right", "Pan Right", "-0.07*(1-2*P)", nullptr, "1.15"},
};

const EdgePreset* edge_preset(const QString& name) {
    for (const EdgePreset& p : EDGE_PRESETS)
        if (name == QLatin1String(p.name))
            return &p;
    return nullptr;
}

const ComboPreset* combo_preset(const QString& name) {
    for (const ComboPreset& p : COMBOS)
        if (name == QLatin1String(p.name))
            return &p;
    return nullptr;
}

QStringList edge_names(bool with_wipes) {
    QStringList names;
    for (const EdgePreset& p : EDGE_PRESETS)
        if (with_wipes || !p.wipe)
            names << QLatin1String(p.name);
    return names;
}

// A preset name as stored: only text names a preset.
QString stored_name(const Json& anim, const char* key) {
    // A missing key or a value that is not text gives an empty name, which matches no preset.
    auto it = anim.find(key);
    if (it == anim.end() || !it->is_string())
        return {};
    return qstr(it->get<std::string>());
}

// Missing and unusable curves both come back empty, so callers can fall through to the next
// source.
std::optional<QString> cleaned_key(const Json& anim, const std::string& key) {
    auto it = anim.find(key);
    if (it == anim.end())
        return std::nullopt;
    return clean_easing(*it);
}

const Json& as_map(const Json& anim) {
    // Static, so the returned reference stays valid when the input is not a map.
    static const Json empty = Json::object();
    return anim.is_object() ? anim : empty;
}

// The easing table: {u} is the progress text, repeated wherever the curve uses it.
QString ease(const QString& curve, const QString& u) {
    if (curve == QLatin1String("linear"))
        return u;
    if (curve == QLatin1String("ease_in"))
        return QStringLiteral("(%1*%1)").arg(u);
    if (curve == QLatin1String("ease_out"))
        return QStringLiteral("(1-(1-%1)*(1-%1))").arg(u);
    if (curve == QLatin1String("back"))
        return QStringLiteral("(2.70158*%1*%1*%1-1.70158*%1*%1)").arg(u);
    // The sine bump and the straight part are weighted to end on exactly 1: at u = 1,
    // abs(sin(1.5*PI)) * 0.18 + 0.82 = 1. Halfway it is about 0.707 * 0.18 + 0.41 = 0.54.
    if (curve == QLatin1String("bounce"))
        return QStringLiteral("clip(abs(sin(PI*%1*1.5))*0.18+%1*0.82,0,1)").arg(u);
    return QStringLiteral("(%1*%1*(3-2*%1))").arg(u); // smooth and ease_in_out
}

// Text for progress through a window, held at 0 before it and at 1 after it. With start 4.5 and
// length 0.5, t = 4.75 gives 0.5. `length` must not print as 0, since it is the divisor.
QString window_progress(double start, double length) {
    if (std::fabs(start) <= 1e-9)
        return QStringLiteral("clip(t/%1,0,1)").arg(number_text(length));
    return QStringLiteral("clip((t-%1)/%2,0,1)").arg(number_text(start), number_text(length));
}

struct EdgeTerms {
    QString dx, dy, scale, rotation;
};

// `k` is the distance from rest: 1 to 0 on the way in, 0 to 1 on the way out. The sign flips
// between the two so the direction of travel stays the same: "slide_left" enters from dx = +1 to 0
// and leaves from 0 to -1.
EdgeTerms edge_terms(const EdgePreset& preset, bool is_in, const QString& p) {
    QString k, kb;
    double sign;
    if (is_in) {
        k = QStringLiteral("(1-%1)").arg(p);
        const QString v = QStringLiteral("(%1-1)").arg(p);
        // The overshooting distance, also 1 at p = 0 and 0 at p = 1. At p = 0.5 it is about
        // -0.088, so "pop" with s1 = 0 stands at 1 + (-1)(-0.088) = 1.088, slightly above full
        // size.
        kb = QStringLiteral("(0-(2.70158*%1*%1*%1+1.70158*%1*%1))").arg(v);
        sign = -1.0;
    } else {
        k = QStringLiteral("(%1)").arg(p);
        kb = QStringLiteral("(2.70158*%1*%1*%1-1.70158*%1*%1)").arg(p);
        sign = 1.0;
    }
    auto motion = [&](double amount) {
        // An unused channel must be the bare text "0", or combine could not drop it.
        return amount != 0.0 ? QStringLiteral("(%1*%2)").arg(number_text(sign * amount), k) : QStringLiteral("0");
    };
    EdgeTerms terms;
    terms.dx = motion(preset.mx);
    terms.dy = motion(preset.my);
    terms.rotation = motion(preset.rot);
    terms.scale = preset.s1 ? QStringLiteral("(1+(%1)*%2)").arg(number_text(*preset.s1 - 1.0), preset.bounce ? kb : k)
                            : QStringLiteral("1");
    return terms;
}

// Joins the In and Out parts of a channel: offsets add and scales multiply. That works because
// each part is neutral outside its own window. Bare "0" and "1" parts are dropped whichever way
// the parts are joined, so real values have to arrive in parentheses.
QString combine(const QStringList& parts, bool product) {
    QStringList kept;
    for (const QString& part : parts)
        if (part != QLatin1String("0") && part != QLatin1String("1"))
            kept << part;
    if (kept.isEmpty())
        return product ? QStringLiteral("1") : QStringLiteral("0");
    return QStringLiteral("(") + kept.join(product ? '*' : '+') + ')';
}

bool is_name_char(QChar ch) {
    return ch.isLetterOrNumber() || ch == '_';
}

// Replaces every stand-alone letter P or D (never the P of PI) in a Combo channel.
QString substitute(const QString& text, const QString& p, const QString& d) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        const bool alone =
            (i == 0 || !is_name_char(text[i - 1])) && (i + 1 == text.size() || !is_name_char(text[i + 1]));
        if (alone && ch == 'P')
            out += p;
        else if (alone && ch == 'D')
            out += d;
        else
            out += ch;
    }
    return out;
}

} // namespace

const QStringList IN_PRESETS = edge_names(true);
const QStringList OUT_PRESETS = edge_names(false);
const QStringList COMBO_PRESETS = [] {
    QStringList names;
    for (const ComboPreset& p : COMBOS)
        names << QLatin1String(p.name);
    return names;
}();

// Fixed notation with five decimals avoids exponents and the locale's decimal comma. 0.5 prints as
// "0.50000" and is trimmed to "0.5"; 3 loses its point as well; -0.000001 becomes "-0" and so "0".
// The buffer holds the longest double, 309 digits plus sign, point and decimals.
QString number_text(double value) {
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 5);
    std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    if (text.empty() || text == "-0")
        return QStringLiteral("0");
    return QString::fromStdString(text);
}

QString preset_label(const QString& slot, const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("None");
    // Combo names are looked up in their own table because some, such as "spin" and "swing", exist
    // in both.
    if (slot == QLatin1String("combo")) {
        const ComboPreset* p = combo_preset(name);
        return p ? QString::fromUtf8(p->label) : name;
    }
    const EdgePreset* p = edge_preset(name);
    if (!p)
        return name;
    if (slot == QLatin1String("out") && *p->out_label)
        return QString::fromUtf8(p->out_label);
    return QString::fromUtf8(p->in_label);
}

std::vector<PresetChoice> presets(const QString& slot) {
    const QStringList& names = slot == QLatin1String("combo") ? COMBO_PRESETS
                               : slot == QLatin1String("out") ? OUT_PRESETS
                                                              : IN_PRESETS;
    std::vector<PresetChoice> choices;
    for (const QString& name : names)
        choices.push_back({name, preset_label(slot, name)});
    return choices;
}

std::vector<PresetChoice> easing_presets() {
    std::vector<PresetChoice> choices;
    for (int i = 0; i < EASING_NAMES.size(); ++i)
        choices.push_back({EASING_NAMES[i], EASING_LABELS[i]});
    return choices;
}

std::optional<QString> clean_easing(const Json& value) {
    if (value.is_null() || value.is_object() || value.is_array())
        return std::nullopt;
    // Spaces become underscores before the aliases are compared, so " Ease In " already reads
    // "ease_in", while hyphenated and joined spellings need the cases below. Unknown words give
    // nothing instead of a default.
    QString name = json_text(value).trimmed().toLower().replace(' ', '_');
    if (name == QLatin1String("default") || name == QLatin1String("smoothstep"))
        name = QStringLiteral("smooth");
    else if (name == QLatin1String("ease-in") || name == QLatin1String("easein"))
        name = QStringLiteral("ease_in");
    else if (name == QLatin1String("ease-out") || name == QLatin1String("easeout"))
        name = QStringLiteral("ease_out");
    else if (name == QLatin1String("ease-in-out") || name == QLatin1String("easeinout"))
        name = QStringLiteral("ease_in_out");
    if (!EASING_NAMES.contains(name))
        return std::nullopt;
    return name;
}

// The slot's own curve comes first, then the record's shared one, then smooth. An unusable own
// curve counts as absent and lets the shared one through.
QString easing_for(const Json& anim, const QString& slot) {
    const Json& map = as_map(anim);
    if (std::optional<QString> own = cleaned_key(map, utf8(slot) + "_easing"))
        return *own;
    if (std::optional<QString> global = cleaned_key(map, "easing"))
        return *global;
    return QStringLiteral("smooth");
}

// Rebuilds the record from what is recognised, so unknown presets and foreign keys vanish. A valid
// combo excludes In and Out; an unknown combo name is ignored and the edges are read as usual.
Json clean(const Json& anim) {
    Json out = Json::object();
    if (!anim.is_object() || anim.empty())
        return out;
    auto keep_curve = [&](const std::optional<QString>& curve, const std::string& key) {
        // Smooth is not stored, as easing_for ends on it when no curve is set.
        if (curve && *curve != QLatin1String("smooth"))
            out[key] = utf8(*curve);
    };
    const QString combo = stored_name(anim, "combo");
    if (combo_preset(combo)) {
        out["combo"] = utf8(combo);
        std::optional<QString> curve = cleaned_key(anim, "combo_easing");
        // The combo record has no shared curve, so one found here is folded into the combo's own
        // key.
        if (!curve)
            curve = cleaned_key(anim, "easing");
        keep_curve(curve, "combo_easing");
        return out;
    }
    for (const char* slot : {"in", "out"}) {
        const QString name = stored_name(anim, slot);
        const EdgePreset* preset = edge_preset(name);
        if (!preset || (std::string(slot) == "out" && preset->wipe))
            continue;
        out[slot] = utf8(name);
        const std::string dur_key = std::string(slot) + "_dur";
        if (auto it = anim.find(dur_key); it != anim.end()) {
            // Raised to the minimum here but not limited above; durations fits it to the clip when
            // it is used.
            if (std::optional<double> seconds = json_double(*it))
                out[dur_key] = std::max(MIN_DURATION, *seconds);
        }
        keep_curve(cleaned_key(anim, std::string(slot) + "_easing"), std::string(slot) + "_easing");
    }
    keep_curve(cleaned_key(anim, "easing"), "easing");
    return out;
}

// Tests presence, not validity: an unknown preset name counts as active, which is why expressions
// cleans the record first.
bool is_active(const Json& anim) {
    if (!anim.is_object() || anim.empty())
        return false;
    for (const char* slot : {"in", "out", "combo"}) {
        auto it = anim.find(slot);
        if (it != anim.end() && !it->is_null() && !(it->is_string() && it->get<std::string>().empty()))
            return true;
    }
    return false;
}

// Keeps the two kinds of animation apart: choosing a combo replaces the whole record, edge keys
// and curves included, and touching an edge removes the combo. An empty name clears the slot.
// Without a duration, a length already stored for the slot is kept.
Json set_slot(const Json& anim, const QString& slot, const QString& name, std::optional<double> duration) {
    Json next = anim.is_object() ? anim : Json::object();
    if (slot == QLatin1String("combo")) {
        if (!name.isEmpty())
            next = Json{{"combo", utf8(name)}};
        else
            next.erase("combo");
    } else if (slot == QLatin1String("in") || slot == QLatin1String("out")) {
        const std::string key = utf8(slot);
        next.erase("combo");
        if (!name.isEmpty()) {
            next[key] = utf8(name);
            if (duration)
                next[key + "_dur"] = *duration;
        } else {
            next.erase(key);
            next.erase(key + "_dur");
        }
    }
    return clean(next);
}

// Smooth and unknown curves remove the key. The final clean also drops a curve whose slot has no
// preset.
Json set_easing(const Json& anim, const QString& slot, const QString& easing) {
    Json next = anim.is_object() ? anim : Json::object();
    if (SLOTS.contains(slot)) {
        const std::string key = utf8(slot) + "_easing";
        std::optional<QString> curve = clean_easing(Json(utf8(easing)));
        if (curve && *curve != QLatin1String("smooth"))
            next[key] = utf8(*curve);
        else
            next.erase(key);
    }
    return clean(next);
}

EdgeDurations durations(const Json& anim, double clip_duration) {
    const Json record = clean(anim);
    if (record.contains("combo"))
        return {};
    const double length = std::max(0.0, clip_duration);
    auto slot_length = [&](const char* slot) {
        if (!record.contains(slot))
            return 0.0;
        const std::string key = std::string(slot) + "_dur";
        const double seconds = record.contains(key) ? record[key].get<double>() : DEFAULT_DURATION;
        return std::min(seconds, length);
    };
    EdgeDurations result{slot_length("in"), slot_length("out")};
    const double sum = result.in + result.out;
    // Edges that would overlap are shrunk by the same factor so that they just meet: In 3 and Out
    // 3 on a 4-second clip become 3 * 4 / 6 = 2 each. The length test also keeps an empty clip out
    // of this branch.
    if (sum > length && length > 0.0) {
        result.in *= length / sum;
        result.out *= length / sum;
    }
    return result;
}

// The left half keeps the entrance and the right half the exit, with their stored seconds
// unchanged, as durations fits them to each half later. A combo is copied to both. {"in": "fade",
// "out": "spin", "easing": "linear"} becomes {"in": "fade", "in_easing": "linear"} and {"out":
// "spin", "out_easing": "linear"}.
AnimationHalves split_animation(const Json& animation, double /*left_duration*/, double /*right_duration*/) {
    const Json record = clean(animation);
    AnimationHalves halves{Json::object(), Json::object()};
    if (record.contains("combo")) {
        halves.left = record;
        halves.right = record;
        return halves;
    }
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (it.key().rfind("in", 0) == 0)
            halves.left[it.key()] = it.value();
        else if (it.key().rfind("out", 0) == 0)
            halves.right[it.key()] = it.value();
    }
    // The global curve stays behind, but the slot it shaped keeps that shape as its own curve.
    if (auto it = record.find("easing"); it != record.end()) {
        if (halves.left.contains("in") && !halves.left.contains("in_easing"))
            halves.left["in_easing"] = *it;
        if (halves.right.contains("out") && !halves.right.contains("out_easing"))
            halves.right["out_easing"] = *it;
    }
    return halves;
}

QString wipe_progress(double seconds, const QString& var) {
    const QString u = QStringLiteral("clip((%1)/%2,0,1)").arg(var, number_text(std::max(0.001, seconds)));
    return QStringLiteral("(%1*%1*(3-2*%1))").arg(u);
}

// Builds the channel texts from a cleaned record, or nothing when no preset is left. A combo spans
// the whole clip, while edges work in windows at its two ends. Fades and wipes leave as plain
// lengths beside the texts.
std::optional<ExpressionSet> expressions(const Json& anim, double clip_duration) {
    const Json record = clean(anim);
    if (!is_active(record))
        return std::nullopt;
    const double d = std::max(0.001, clip_duration);
    ExpressionSet set;
    if (const ComboPreset* combo = combo_preset(stored_name(record, "combo"))) {
        const QString p = ease(easing_for(record, QStringLiteral("combo")), window_progress(0.0, d));
        auto channel = [&](const char* text, bool product) {
            if (!text)
                return product ? QStringLiteral("1") : QStringLiteral("0");
            const QString part = QStringLiteral("(") + substitute(QString::fromLatin1(text), p, number_text(d)) + ')';
            return combine({part}, product);
        };
        set.dx = channel(combo->dx, false);
        set.dy = channel(combo->dy, false);
        set.scale = channel(combo->scale, true);
        set.rotation = channel(combo->rotation, false);
    } else {
        const EdgeDurations lengths = durations(record, clip_duration);
        QStringList dx, dy, scale, rotation;
        for (bool is_in : {true, false}) {
            const QString slot = is_in ? QStringLiteral("in") : QStringLiteral("out");
            const double length = is_in ? lengths.in : lengths.out;
            const EdgePreset* preset = edge_preset(stored_name(record, is_in ? "in" : "out"));
            if (!preset || length <= 1e-6)
                continue;
            if (preset->wipe) {
                set.wipe = WipeSpec{QString::fromLatin1(preset->wipe), length};
                continue;
            }
            // The exit window is measured back from the clip's end: 0.5 seconds on a 5-second clip
            // starts at 4.5.
            const double start = is_in ? 0.0 : d - length;
            const QString p = ease(easing_for(record, slot), window_progress(start, length));
            EdgeTerms terms = edge_terms(*preset, is_in, p);
            dx << terms.dx;
            dy << terms.dy;
            scale << terms.scale;
            rotation << terms.rotation;
            if (preset->fade)
                (is_in ? set.fade_in : set.fade_out) = length;
        }
        set.dx = combine(dx, false);
        set.dy = combine(dy, false);
        set.scale = combine(scale, true);
        set.rotation = combine(rotation, false);
    }
    // A scale such as that of "pop" reaches 0, so it is held at the minimum. A bare "1" is left
    // unwrapped, because that spelling tells compiled() there is no zoom.
    if (set.scale != QLatin1String("1"))
        set.scale = QStringLiteral("max(%1,%2)").arg(number_text(MIN_SCALE), set.scale);
    return set;
}

// ---- The evaluator ----------------------------------------------------------------------------------

namespace {

enum OpCode { CONST, VAR_T, ADD, SUB, MUL, DIV, NEG, SIN, COS, ABS, MIN, MAX, CLIP };

// Preset texts have a few hundred distinct nodes at most; the bound keeps evaluation on the stack.
constexpr int MAX_NODES = 2048;

} // namespace

// Recursive descent in FFmpeg's precedence: sums of products of signed primaries. A minus between terms
// is the sign of the term that follows, as in FFmpeg; in IEEE arithmetic a + (-b) equals a - b and
// (-a) * b equals -(a * b) exactly, so the nodes may subtract and negate directly. White space is ignored
// everywhere, as FFmpeg strips it before parsing. Every node is entered once: an equal node already made
// is reused, which is exact because every operation is a pure function of its operands.
class ExpressionParser {
public:
    explicit ExpressionParser(const QString& text) : _text(text.toStdString()) {
        _text.erase(std::remove_if(_text.begin(), _text.end(), [](char c) { return std::isspace(uchar(c)); }),
                    _text.end());
    }

    // Text left over after a complete sum is an error, so "t)" is refused instead of being read as
    // "t".
    std::shared_ptr<const Expression> run() {
        auto expression = std::make_shared<Expression>();
        _out = &expression->_nodes;
        const int result = sum();
        if (_pos != _text.size())
            fail("unexpected character");
        if (result != static_cast<int>(_out->size()) - 1) // the result must be the last node evaluated
            _out->push_back(_out->at(size_t(result)));
        return expression;
    }

private:
    // Identity of a node: operation, operand indexes and constant. Comparing the constant's bits
    // keeps 0.0 and -0.0 apart and agrees with the hash.
    struct Key {
        int code, a, b, c;
        quint64 bits;
        bool operator==(const Key& o) const {
            return code == o.code && a == o.a && b == o.b && c == o.c && bits == o.bits;
        }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            size_t h = std::hash<quint64>()(k.bits);
            for (int part : {k.code, k.a, k.b, k.c})
                h = h * 1000003u ^ std::hash<int>()(part);
            return h;
        }
    };

    // Position and text refer to the expression after its white space was removed.
    [[noreturn]] void fail(const char* why) const {
        throw ExpressionError(std::string("Invalid expression ") + why + " at position " + std::to_string(_pos) +
                              ": '" + _text + "'");
    }
    char peek() const { return _pos < _text.size() ? _text[_pos] : '\0'; }
    // Returns the index of an equal node or appends a new one. Operands are made first, so they
    // have lower indexes and one forward pass can evaluate the list. "(t*t*(3-2*t))" gives t = 0,
    // t*t = 1, 3 = 2, 2 = 3, 2*t = 4, the difference = 5 and the product = 6: seven nodes, with t
    // stored once.
    int node(int code, int a = -1, int b = -1, int c = -1, double value = 0.0) {
        quint64 bits;
        std::memcpy(&bits, &value, sizeof bits);
        const Key key{code, a, b, c, bits};
        auto it = _seen.find(key);
        if (it != _seen.end())
            return it->second;
        if (static_cast<int>(_out->size()) >= MAX_NODES)
            fail("too long");
        _out->push_back({code, a, b, c, value});
        const int id = static_cast<int>(_out->size()) - 1;
        _seen.emplace(key, id);
        return id;
    }
    void expect(char c) {
        if (peek() != c)
            fail(c == ')' ? "missing ')'" : c == ',' ? "missing ','" : "missing '('");
        ++_pos;
    }

    int sum() {
        int left = term();
        while (peek() == '+' || peek() == '-') {
            const bool minus = peek() == '-';
            ++_pos;
            const int right = term();
            left = node(minus ? SUB : ADD, left, right);
        }
        return left;
    }
    int term() {
        int left = factor();
        while (peek() == '*' || peek() == '/') {
            const bool times = peek() == '*';
            ++_pos;
            const int right = factor();
            left = node(times ? MUL : DIV, left, right);
        }
        return left;
    }
    // Takes one sign at most and binds it tighter than a product, so "-t*2" is (-t)*2 and "2*-t"
    // is valid, but "--t" fails.
    int factor() {
        bool negate = false;
        if (peek() == '+' || peek() == '-') {
            negate = peek() == '-';
            ++_pos;
        }
        const int value = primary();
        return negate ? node(NEG, value) : value;
    }
    int primary() {
        const char c = peek();
        if (c == '(') {
            ++_pos;
            const int inner = sum();
            expect(')');
            return inner;
        }
        if (std::isdigit(uchar(c)) || c == '.') {
            double value = 0.0;
            auto result = std::from_chars(_text.data() + _pos, _text.data() + _text.size(), value);
            if (result.ec != std::errc())
                fail("bad number");
            _pos = static_cast<size_t>(result.ptr - _text.data());
            // A letter straight after a number, as in "5k", is refused here instead of failing
            // later as a stray character.
            if (std::isalpha(uchar(peek())))
                fail("unsupported number suffix");
            return node(CONST, -1, -1, -1, value);
        }
        size_t end = _pos;
        while (end < _text.size() && (std::isalnum(uchar(_text[end])) || _text[end] == '_'))
            ++end;
        const std::string name = _text.substr(_pos, end - _pos);
        if (name.empty())
            fail("expected a value");
        _pos = end;
        if (name == "t")
            return node(VAR_T);
        if (name == "PI")
            return node(CONST, -1, -1, -1, M_PI);
        struct Function {
            const char* name;
            int code;
            int arguments;
        };
        static const Function functions[] = {{"sin", SIN, 1}, {"cos", COS, 1}, {"abs", ABS, 1},
                                             {"min", MIN, 2}, {"max", MAX, 2}, {"clip", CLIP, 3}};
        for (const Function& f : functions) {
            if (name != f.name)
                continue;
            expect('(');
            int args[3] = {-1, -1, -1};
            for (int i = 0; i < f.arguments; ++i) {
                if (i > 0)
                    expect(',');
                // Each argument is a whole sum, so calls and parentheses can nest inside it.
                args[i] = sum();
            }
            expect(')');
            return node(f.code, args[0], args[1], args[2]);
        }
        // Moves back so the reported position is where the name starts.
        _pos -= name.size();
        fail("unknown name");
    }

    std::string _text;
    size_t _pos = 0;
    std::vector<Expression::Node>* _out = nullptr;
    std::unordered_map<Key, int, KeyHash> _seen;
};

std::shared_ptr<const Expression> Expression::parse(const QString& text) {
    return ExpressionParser(text).run();
}

// Parsing happens outside the lock so that other threads are not held up. Two threads may then
// parse the same text, and the later insert replaces an equal result. A text that fails to parse
// throws before it reaches the cache.
std::shared_ptr<const Expression> Expression::cached(const QString& text) {
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const Expression>> cache;
    {
        QMutexLocker lock(&mutex);
        auto it = cache.constFind(text);
        if (it != cache.constEnd())
            return *it;
    }
    std::shared_ptr<const Expression> parsed = parse(text);
    QMutexLocker lock(&mutex);
    cache.insert(text, parsed);
    return parsed;
}

double Expression::eval(double t) const {
    // One place more than node() allows, for the copy that run() may append. `v` moves in step
    // with the nodes, so operands are always filled before they are read and v[-1] is the result.
    // The list is not empty, since parsing an empty text fails.
    double slot[MAX_NODES + 1];
    double* v = slot;
    for (const Node& n : _nodes) {
        switch (n.code) {
        case CONST:
            *v = n.value;
            break;
        case VAR_T:
            *v = t;
            break;
        case ADD:
            *v = slot[n.a] + slot[n.b];
            break;
        case SUB:
            *v = slot[n.a] - slot[n.b];
            break;
        case MUL:
            *v = slot[n.a] * slot[n.b];
            break;
        case DIV:
            *v = slot[n.a] / slot[n.b];
            break;
        case NEG:
            *v = -slot[n.a];
            break;
        case SIN:
            *v = std::sin(slot[n.a]);
            break;
        case COS:
            *v = std::cos(slot[n.a]);
            break;
        case ABS:
            *v = std::fabs(slot[n.a]);
            break;
        case MIN: // FFmpeg's comparison order, which decides NaN cases the same way
            *v = slot[n.a] < slot[n.b] ? slot[n.a] : slot[n.b];
            break;
        case MAX:
            *v = slot[n.a] > slot[n.b] ? slot[n.a] : slot[n.b];
            break;
        case CLIP: {
            const double x = slot[n.a], lo = slot[n.b], hi = slot[n.c];
            if (std::isnan(x) || std::isnan(lo) || std::isnan(hi) || lo > hi)
                *v = NAN;
            else
                *v = x < lo ? lo : x > hi ? hi : x;
            break;
        }
        }
        ++v;
    }
    return v[-1];
}

double evaluate(const QString& text, double t) {
    if (text == QLatin1String("0"))
        return 0.0;
    if (text == QLatin1String("1"))
        return 1.0;
    return Expression::cached(text)->eval(t);
}

namespace {

// A null pointer stands for an untouched channel; eval_or then supplies the neutral value, and
// at() reads it as "no turn" or "no zoom".
std::shared_ptr<const Expression> compiled(const QString& text) {
    if (text == QLatin1String("0") || text == QLatin1String("1"))
        return nullptr;
    return Expression::cached(text);
}

double eval_or(const std::shared_ptr<const Expression>& expression, double t, double fallback) {
    return expression ? expression->eval(t) : fallback;
}

// Frames of a fade of `seconds` at `fps`, halves away from zero.
double fade_frames(double seconds, int fps) {
    // At least one frame, so the divisions in fade_opacity cannot be by zero.
    return std::max(1.0, std::round(seconds * fps));
}

// With a frame rate the fade moves in whole frames; without one it follows the time directly. At
// 30 fps a 0.5-second fade-in takes 15 frames, so t = 0.2 is frame 6 and gives 0.4. The two fades
// multiply where they overlap.
double fade_opacity(double t, double duration, double fade_in, double fade_out, int fps) {
    if (fps > 0) {
        const double n = std::round(t * fps);
        double opacity = 1.0;
        if (fade_in > 0.0)
            opacity *= std::min(1.0, n / fade_frames(fade_in, fps));
        if (fade_out > 0.0) {
            // First frame of the fade-out: 0.5 seconds on a 4-second clip at 30 fps gives frame
            // 105, and frame 111 has opacity 1 - 6 / 15 = 0.6. The small subtraction stops a
            // rounding error just above 105 from pushing it to 106.
            const double first = std::ceil(std::max(0.0, duration - fade_out) * fps - 1e-6);
            opacity *= 1.0 - std::clamp((n - first) / fade_frames(fade_out, fps), 0.0, 1.0);
        }
        return opacity;
    }
    double opacity = 1.0;
    if (fade_in > 0.0)
        opacity *= std::min(1.0, t / fade_in);
    if (fade_out > 0.0)
        opacity *= std::min(1.0, std::max(0.0, (duration - t) / fade_out));
    return opacity;
}

} // namespace

// Parses every text up front, so a bad formula throws here and not while frames are drawn.
CompiledAnimation::CompiledAnimation(const ExpressionSet& set, double clip_duration)
    : _active(true), _duration(clip_duration), _fade_in(set.fade_in), _fade_out(set.fade_out), _dx(compiled(set.dx)),
      _dy(compiled(set.dy)), _scale(compiled(set.scale)), _rotation(compiled(set.rotation)) {
    if (set.wipe) {
        _wipe = Expression::cached(wipe_progress(set.wipe->seconds));
        _wipe_kind = set.wipe->kind;
    }
}

CompiledAnimation CompiledAnimation::from(const Json& anim, double clip_duration) {
    std::optional<ExpressionSet> set = expressions(anim, clip_duration);
    return set ? CompiledAnimation(*set, clip_duration) : CompiledAnimation();
}

AnimationValues CompiledAnimation::at(double t_clip, int fps) const {
    if (!_active)
        return NEUTRAL;
    // Times outside the clip hold its first or last state. The inner max keeps the clamp's bounds
    // in order for a negative length.
    const double t = std::clamp(t_clip, 0.0, std::max(0.0, _duration));
    AnimationValues values;
    values.opacity = fade_opacity(t, _duration, _fade_in, _fade_out, fps);
    values.dx = eval_or(_dx, t, 0.0);
    values.dy = eval_or(_dy, t, 0.0);
    values.scale = eval_or(_scale, t, 1.0);
    values.rotation = eval_or(_rotation, t, 0.0);
    // These two flags tell whether the channel has a formula at all, so they stay set at moments
    // when its value happens to be neutral.
    values.turns = _rotation != nullptr;
    values.zooms = _scale != nullptr;
    if (_wipe)
        values.wipe = WipeState{_wipe_kind, _wipe->eval(t)};
    return values;
}

AnimationValues values_at(const Json& anim, double clip_duration, double t_clip, int fps) {
    if (!anim.is_object() || anim.empty())
        return NEUTRAL;
    // The preview asks for the same few records on every frame: their parsed sets are kept by record and
    // length, so a repeated call costs a lookup instead of rebuilding the texts.
    static QMutex mutex;
    static QHash<QByteArray, CompiledAnimation> sets;
    QByteArray key = QByteArray::fromStdString(anim.dump());
    // The raw bytes keep any two different lengths apart, which rounded text would not.
    key.append(reinterpret_cast<const char*>(&clip_duration), sizeof clip_duration);
    CompiledAnimation compiled;
    {
        QMutexLocker lock(&mutex);
        auto it = sets.constFind(key);
        // Evaluated while the lock is held, so another thread cannot clear the entry during its
        // use.
        if (it != sets.constEnd())
            return it->at(t_clip, fps);
    }
    compiled = CompiledAnimation::from(anim, clip_duration);
    QMutexLocker lock(&mutex);
    // Each new clip length makes a new key, so the cache is emptied once it grows past this bound.
    // `compiled` is a local copy and is not affected.
    if (sets.size() > 4096)
        sets.clear();
    sets.insert(key, compiled);
    return compiled.at(t_clip, fps);
}

} // namespace qv
