#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qv {

// Clip animations: In, Out and Combo presets written once as FFmpeg expressions of `t` (seconds since the
// clip's first frame). The export hands the expression texts to FFmpeg; the preview evaluates the very same
// texts with the evaluator below, so both show one motion. Records are plain JSON maps (the clip's
// "animation"); every function here takes any map and normalises it first.

inline const QStringList SLOTS = {QStringLiteral("in"), QStringLiteral("out"), QStringLiteral("combo")};
constexpr double DEFAULT_DURATION = 0.5;
constexpr double MIN_DURATION = 0.1;
constexpr double MIN_SCALE = 0.02;

// Preset and curve names in display order, and the curves' labels in the same order.
extern const QStringList EASING_NAMES;
extern const QStringList EASING_LABELS;
extern const QStringList IN_PRESETS;
extern const QStringList OUT_PRESETS;
extern const QStringList COMBO_PRESETS;

struct PresetChoice {
    QString name;
    QString label;
};

// The label of a preset in a slot; "None" for an empty name.
QString preset_label(const QString& slot, const QString& name);
// (name, label) in display order: Combo presets for "combo", Out presets for "out", In presets otherwise.
std::vector<PresetChoice> presets(const QString& slot);
std::vector<PresetChoice> easing_presets();
// A curve name read leniently ("Ease In", "easein", "default" ...); absent when it names no curve.
std::optional<QString> clean_easing(const Json& value);
// The slot's curve: its own "{slot}_easing", else the global "easing", else "smooth".
QString easing_for(const Json& anim, const QString& slot);

// The normalised record: unknown presets dropped with their settings, durations raised to MIN_DURATION,
// "smooth" never stored, a Combo excluding In and Out.
Json clean(const Json& anim);
bool is_active(const Json& anim);
// A new normalised record with the slot set (a non-empty name) or cleared (an empty name).
Json set_slot(const Json& anim, const QString& slot, const QString& name,
              std::optional<double> duration = std::nullopt);
Json set_easing(const Json& anim, const QString& slot, const QString& easing);

// In and Out lengths as they play: capped at the clip, scaled down together so they never overlap.
struct EdgeDurations {
    double in = 0.0;
    double out = 0.0;
};
EdgeDurations durations(const Json& anim, double clip_duration);

// The two animation records of a clip cut in two.
struct AnimationHalves {
    Json left;
    Json right;
};

// A Combo goes to both halves; otherwise the left half keeps the In keys and the right half the Out keys.
// A global curve that shaped a slot travels with it as the slot's own curve, so a cut changes no motion.
AnimationHalves split_animation(const Json& animation, double left_duration, double right_duration);

// An In reveal: "left", "right", "up", "down" or "circle", over `seconds` from the clip's start.
struct WipeSpec {
    QString kind;
    double seconds = 0.0;
};

// The expression texts of an active animation; opacity fades are plain lengths (linear alpha fades).
struct ExpressionSet {
    QString dx = QStringLiteral("0");
    QString dy = QStringLiteral("0");
    QString scale = QStringLiteral("1");
    QString rotation = QStringLiteral("0");
    double fade_in = 0.0;
    double fade_out = 0.0;
    std::optional<WipeSpec> wipe;
};

std::optional<ExpressionSet> expressions(const Json& anim, double clip_duration);
// The revealed fraction of a wipe as an expression of `var`: always the smooth curve.
QString wipe_progress(double seconds, const QString& var = QStringLiteral("t"));
// A number as every expression writes it: 5 decimals, trailing zeros and point removed, "-0" as "0".
QString number_text(double value);

struct WipeState {
    QString kind;
    double progress = 0.0; // revealed fraction 0..1
};

// What an animation adds on top of the clip's own look at one moment.
struct AnimationValues {
    double dx = 0.0;       // fraction of the frame width
    double dy = 0.0;       // fraction of the frame height, positive downwards
    double scale = 1.0;    // multiplies the clip's scale
    double rotation = 0.0; // degrees, added
    double opacity = 1.0;  // multiplies the clip's opacity
    std::optional<WipeState> wipe;
    bool turns = false; // the rotation is an expression: the export turns the picture on a square canvas
    bool zooms = false; // the scale is an expression: the export resizes the picture on every frame
};

inline const AnimationValues NEUTRAL{};

// With `fps` above 0 the fades advance in whole frames of that rate, as FFmpeg's "fade" does: a fade
// begins on the first frame at or after its start and moves 1/round(seconds x fps) per frame.
AnimationValues values_at(const Json& anim, double clip_duration, double t_clip, int fps = 0);

// ---- The evaluator ----------------------------------------------------------------------------------

// Text outside the expression language the presets use.
class ExpressionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A parsed expression of `t`: decimal numbers, PI, + - * /, unary signs, parentheses, sin, cos, abs, min,
// max and clip, evaluated in double precision exactly as FFmpeg evaluates the same text. Immutable, so it
// may be shared between threads.
class Expression {
public:
    // Throws ExpressionError naming the position of the fault.
    static std::shared_ptr<const Expression> parse(const QString& text);
    // The parsed form of `text`, parsed once per distinct text for the rest of the run.
    static std::shared_ptr<const Expression> cached(const QString& text);

    double eval(double t) const;

    // One node of the parsed form. Equal sub-expressions (the presets repeat their progress text many
    // times) are one node, evaluated once per value.
    struct Node {
        int code;
        int a, b, c; // operand nodes, earlier in the list
        double value;
    };

private:
    std::vector<Node> _nodes; // operands before the nodes that use them; the last node is the result
    friend class ExpressionParser;
};

// Evaluates one expression text at `t` through the cache; "0" and "1" need no parsing.
double evaluate(const QString& text, double t);

// An expression set parsed once: evaluating it touches no cache, so the preview can keep one per clip.
class CompiledAnimation {
public:
    CompiledAnimation() = default; // neutral
    CompiledAnimation(const ExpressionSet& set, double clip_duration);
    static CompiledAnimation from(const Json& anim, double clip_duration);

    // The same values as `values_at` for the record this set was built from.
    AnimationValues at(double t_clip, int fps = 0) const;
    bool active() const { return _active; }

private:
    bool _active = false;
    double _duration = 0.0;
    double _fade_in = 0.0;
    double _fade_out = 0.0;
    std::shared_ptr<const Expression> _dx, _dy, _scale, _rotation, _wipe;
    QString _wipe_kind;
};

} // namespace qv
