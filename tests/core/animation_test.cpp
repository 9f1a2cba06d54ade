/*
 * Checks clip animations from the stored JSON record to the numbers that move the picture. Records
 * are cleaned and edited first, then turned into expression texts in the time t, and those texts
 * are evaluated to give offset, scale, rotation, opacity and wipe at a moment. The export hands
 * the texts to FFmpeg while the preview evaluates them in process, so the last test runs both over
 * the same times and requires equal results. That test needs ffmpeg on the path.
 */
#include "core/animation.h"
#include "core/process_runner.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv {
namespace {

Json parse(const char* text) {
    return Json::parse(text);
}

TEST(AnimationClean, NormalisesRecords) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // A combo wins over In and Out, and an unknown preset takes its own duration and curve with
    // it. Durations have a floor, so 0.02 becomes 0.1, while an unreadable one is dropped. The
    // default curve is not stored, which is why "smooth" and "default" vanish. With a combo the
    // older shared "easing" key is moved to "combo_easing", unless that already holds a valid
    // curve.
    const Case cases[] = {
        {R"({"combo": "pulse", "in": "pop"})", R"({"combo": "pulse"})"},
        {R"({"out": "wipe_left"})", R"({})"},
        {R"({"in": "pop", "in_dur": 0.02})", R"({"in": "pop", "in_dur": 0.1})"},
        {R"({"in": "pop", "in_easing": "Ease In"})", R"({"in": "pop", "in_easing": "ease_in"})"},
        {R"({"in": "pop", "in_easing": "smooth", "easing": "default"})", R"({"in": "pop"})"},
        {R"({"in": "nope", "in_dur": 2, "in_easing": "linear", "out": "fade"})", R"({"out": "fade"})"},
        {R"({"in": "rise", "in_dur": "long"})", R"({"in": "rise"})"},
        {R"({"combo": "float", "easing": "EaseOut"})", R"({"combo": "float", "combo_easing": "ease_out"})"},
        {R"({"combo": "float", "combo_easing": "bogus", "easing": "linear"})",
         R"({"combo": "float", "combo_easing": "linear"})"},
        {R"({"combo": "nope", "in": "fade", "easing": " ease-in-out "})", R"({"in": "fade", "easing": "ease_in_out"})"},
        {R"([1, 2])", R"({})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clean(parse(c.input)), parse(c.expected)) << c.input;
}

TEST(AnimationClean, SlotsAndCurves) {
    // A combo and the edge slots exclude each other, so setting either kind removes the other.
    EXPECT_EQ(set_slot(parse(R"({"combo": "pulse"})"), "in", "rise"), parse(R"({"in": "rise"})"));
    EXPECT_EQ(set_slot(parse(R"({"in": "rise", "out": "fade"})"), "combo", "shake"), parse(R"({"combo": "shake"})"));
    // Clearing a slot also removes its duration and curve, so nothing is left behind for a preset
    // chosen later.
    EXPECT_EQ(set_slot(parse(R"({"in": "rise", "in_dur": 1, "in_easing": "back"})"), "in", ""), parse("{}"));
    EXPECT_EQ(set_slot(parse(R"({"out": "fade"})"), "out", "spin", 2.0), parse(R"({"out": "spin", "out_dur": 2.0})"));
    EXPECT_EQ(set_slot(parse(R"({"combo": "pulse"})"), "combo", ""), parse("{}"));
    EXPECT_EQ(set_easing(parse(R"({"in": "rise"})"), "in", "Bounce"),
              parse(R"({"in": "rise", "in_easing": "bounce"})"));
    EXPECT_EQ(set_easing(parse(R"({"in": "rise", "in_easing": "back"})"), "in", "smooth"), parse(R"({"in": "rise"})"));
    // The lookup goes from the slot's own curve to the shared "easing" and then to "smooth".
    EXPECT_EQ(easing_for(parse(R"({"in": "rise", "easing": "linear"})"), "in"), "linear");
    EXPECT_EQ(easing_for(parse(R"({"in": "rise", "easing": "linear", "in_easing": "back"})"), "in"), "back");
    EXPECT_EQ(easing_for(parse("{}"), "out"), "smooth");
    EXPECT_TRUE(is_active(parse(R"({"out": "fade"})")));
    // A curve without a preset moves nothing, so the record does not count as active.
    EXPECT_FALSE(is_active(parse(R"({"easing": "linear"})")));
}

TEST(AnimationLabels, PresetListsAndLabels) {
    EXPECT_EQ(IN_PRESETS.size(), 17);
    EXPECT_EQ(OUT_PRESETS.size(), 12);
    EXPECT_EQ(COMBO_PRESETS.size(), 11);
    // One preset name can carry a different label in each slot, so a label lookup needs the slot
    // as well as the name.
    EXPECT_EQ(preset_label("in", "grow"), "Zoom In");
    EXPECT_EQ(preset_label("out", "grow"), "Zoom Out");
    EXPECT_EQ(preset_label("out", "pop"), "Pop Out");
    EXPECT_EQ(preset_label("combo", "zoom_in"), "Slow Zoom In");
    EXPECT_EQ(preset_label("in", ""), "None");
    EXPECT_EQ(presets("out").back().name, "swing");
    EXPECT_EQ(easing_presets()[4].label, "Ease In / Out");
}

TEST(AnimationDurations, CappedAndScaled) {
    auto both = parse(R"({"in": "fade", "out": "fade"})");
    // Two equal fades do not fit at full length into 0.6 seconds, so each is scaled to 0.3. A
    // single edge is only capped at the clip length, as with 2 seconds in a clip of 1.
    EdgeDurations d = durations(both, 0.6);
    EXPECT_DOUBLE_EQ(d.in, 0.3);
    EXPECT_DOUBLE_EQ(d.out, 0.3);
    d = durations(parse(R"({"in": "fade", "in_dur": 2})"), 1.0);
    EXPECT_DOUBLE_EQ(d.in, 1.0);
    EXPECT_DOUBLE_EQ(d.out, 0.0);
    d = durations(parse(R"({"combo": "pulse"})"), 3.0);
    EXPECT_EQ(d.in + d.out, 0.0);
}

TEST(AnimationSplit, HalvesKeepTheirMotion) {
    // The cut makes two new inner edges that must not animate, so In stays with the left half and
    // Out with the right. A combo spans the whole clip and goes to both.
    AnimationHalves h = split_animation(parse(R"({"in": "pop", "out": "fade"})"), 1, 1);
    EXPECT_EQ(h.left, parse(R"({"in": "pop"})"));
    EXPECT_EQ(h.right, parse(R"({"out": "fade"})"));
    h = split_animation(parse(R"({"combo": "float"})"), 1, 1);
    EXPECT_EQ(h.left, parse(R"({"combo": "float"})"));
    EXPECT_EQ(h.right, parse(R"({"combo": "float"})"));
    // An In shaped by the older global curve looks the same after the cut.
    h = split_animation(parse(R"({"in": "rise", "out": "fall", "out_easing": "back", "easing": "linear"})"), 1, 1);
    EXPECT_EQ(h.left, parse(R"({"in": "rise", "in_easing": "linear"})"));
    // Out had its own curve, so the shared one had no effect on it and is dropped here.
    EXPECT_EQ(h.right, parse(R"({"out": "fall", "out_easing": "back"})"));
}

TEST(AnimationExpressions, TextsAsDocumented) {
    auto anim = parse(R"({"in": "slide_left", "in_dur": 0.5, "in_easing": "linear",
                          "out": "grow", "out_dur": 0.5, "out_easing": "linear"})");
    std::optional<ExpressionSet> set = expressions(anim, 4.0);
    ASSERT_TRUE(set);
    // The offset runs from 1 at the start to 0 at 0.5 seconds, and clip() holds it at 0 from then
    // on.
    EXPECT_EQ(set->dx, "((1*(1-clip(t/0.5,0,1))))");
    EXPECT_EQ(set->dy, "0");
    EXPECT_EQ(set->rotation, "0");
    // The Out window opens at 4 - 0.5 = 3.5 seconds, and the scale falls from 1 to 0.4 across it.
    // The outer max keeps the scale from reaching zero or going negative.
    EXPECT_EQ(set->scale, "max(0.02,((1+(-0.6)*(clip((t-3.5)/0.5,0,1)))))");
    EXPECT_EQ(set->fade_in, 0.0);
    // The Out preset brings a fade over its own window, while the slide has none. Fades are handed
    // over as seconds and not as an expression.
    EXPECT_EQ(set->fade_out, 0.5);
    EXPECT_FALSE(set->wipe);
    EXPECT_FALSE(expressions(parse("{}"), 4.0));
    EXPECT_EQ(wipe_progress(1.0), "(clip((t)/1,0,1)*clip((t)/1,0,1)*(3-2*clip((t)/1,0,1)))");

    struct Number {
        double value;
        const char* text;
    };
    // Numbers are rounded to five decimals and trailing zeros are cut, so 1/3 becomes 0.33333 and
    // 3.999996 becomes 4. A tiny negative value must give "0" and not "-0".
    for (Number n : {Number{0.5, "0.5"}, Number{-1.0, "-1"}, Number{1.70158, "1.70158"}, Number{1.0 / 3, "0.33333"},
                     Number{-0.000001, "0"}, Number{0.0, "0"}, Number{12.0, "12"}, Number{3.999996, "4"}})
        EXPECT_EQ(number_text(n.value), n.text) << n.value;
}

TEST(AnimationValues, EvaluatedValues) {
    AnimationValues v = values_at(parse(R"({"in": "fade"})"), 4.0, 0.25);
    EXPECT_DOUBLE_EQ(v.opacity, 0.5);
    EXPECT_EQ(v.dx, 0.0);
    EXPECT_EQ(v.scale, 1.0);

    auto slide = parse(R"({"in": "slide_left"})");
    EXPECT_DOUBLE_EQ(values_at(slide, 4.0, 0.0).dx, 1.0);
    EXPECT_DOUBLE_EQ(values_at(slide, 4.0, 0.5).dx, 0.0);
    EXPECT_DOUBLE_EQ(values_at(slide, 4.0, -3.0).dx, 1.0); // clamped to the clip

    // The raw scale is at or below the floor at the first moment, so the floor of 0.02 shows
    // through.
    EXPECT_DOUBLE_EQ(values_at(parse(R"({"in": "pop"})"), 4.0, 0.0).scale, 0.02);

    auto wipe = parse(R"({"in": "wipe_left", "in_dur": 1})");
    v = values_at(wipe, 4.0, 0.5);
    ASSERT_TRUE(v.wipe);
    EXPECT_EQ(v.wipe->kind, "left");
    EXPECT_DOUBLE_EQ(v.wipe->progress, 0.5);
    // Wipe progress follows p*p*(3-2p), so at p = 0.25 it is 0.0625 * 2.5 = 0.15625.
    EXPECT_DOUBLE_EQ(values_at(wipe, 4.0, 0.25).wipe->progress, 0.15625);

    auto zoom = parse(R"({"combo": "zoom_in"})");
    EXPECT_DOUBLE_EQ(values_at(zoom, 4.0, 0.0).scale, 1.0);
    EXPECT_DOUBLE_EQ(values_at(zoom, 4.0, 4.0).scale, 1.25);
    // The spin has a fixed speed of 90 degrees a second here, whatever the clip length, unlike the
    // zoom above, which reaches 1.25 just at the clip's end.
    for (double length : {2.0, 10.0})
        EXPECT_DOUBLE_EQ(values_at(parse(R"({"combo": "spin"})"), length, 1.0).rotation, 90.0);

    auto out = parse(R"({"out": "fade", "out_dur": 1})");
    EXPECT_DOUBLE_EQ(values_at(out, 4.0, 3.5).opacity, 0.5);
    // A time past the end is clamped to 4 seconds, where the fade is complete.
    EXPECT_DOUBLE_EQ(values_at(out, 4.0, 9.0).opacity, 0.0);

    const AnimationValues neutral = values_at(parse("{}"), 4.0, 1.0);
    EXPECT_EQ(neutral.scale, 1.0);
    EXPECT_EQ(neutral.opacity, 1.0);
    EXPECT_FALSE(neutral.wipe);
}

// Counted in frames, a fade moves as FFmpeg's "fade" does (measured at 25 fps): 1/round(d x fps) per
// frame from the first frame at or after its start, so a 0.5-second fade takes 13 steps and one that
// starts between frames (1.26 s) begins on the next frame.
TEST(AnimationValues, FadesCountedInFrames) {
    struct Step {
        const char* anim;
        double length;
        int frame;
        double opacity;
    };
    // The 0.5-second fade is 12.5 frames, rounded to 13, so frame 6 gives 6/13. The fade out
    // starts at 1.56 - 0.3 = 1.26 seconds, which is frame 31.5, so frame 32 is still full. Its 7.5
    // frames round to 8, giving 7/8 at frame 33 and 2/8 at frame 38.
    for (const Step& s : {Step{R"({"in": "fade", "in_dur": 0.5})", 4.0, 6, 6.0 / 13},
                          Step{R"({"in": "fade", "in_dur": 0.5})", 4.0, 13, 1.0},
                          Step{R"({"in": "fade", "in_dur": 0.8})", 4.0, 5, 5.0 / 20},
                          Step{R"({"out": "fade", "out_dur": 0.3})", 1.56, 32, 1.0},
                          Step{R"({"out": "fade", "out_dur": 0.3})", 1.56, 33, 7.0 / 8},
                          Step{R"({"out": "fade", "out_dur": 0.3})", 1.56, 38, 2.0 / 8}}) {
        const double t = s.frame / 25.0;
        EXPECT_NEAR(values_at(parse(s.anim), s.length, t, 25).opacity, s.opacity, 1e-9) << s.anim << " " << s.frame;
    }
    // Without a rate the ramp stays exact in time.
    EXPECT_DOUBLE_EQ(values_at(parse(R"({"in": "fade", "in_dur": 0.5})"), 4.0, 0.24).opacity, 0.48);
}

// The values the preview uses are the expression texts the export uses, evaluated at the clamped time,
// with the fades as linear ramps over the same windows.
TEST(AnimationEvaluator, ValuesAreTheExpressionTexts) {
    auto anim = parse(R"({"in": "spin", "in_easing": "back", "out": "rise", "out_dur": 0.8})");
    const std::optional<ExpressionSet> set = expressions(anim, 3.0);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->fade_in, 0.5);
    EXPECT_EQ(set->fade_out, 0.8);
    CompiledAnimation compiled = CompiledAnimation::from(anim, 3.0);
    // The loop starts before the clip and runs past its end, so clamping is checked on both sides.
    for (double t = -0.5; t < 3.6; t += 0.05) {
        const double clamped = std::clamp(t, 0.0, 3.0);
        const AnimationValues v = values_at(anim, 3.0, t);
        // Exact equality is meant here, since both sides evaluate the same text at the same time.
        // Opacity is worked out separately below as the product of both ramps, so it gets a small
        // tolerance.
        EXPECT_EQ(v.dx, evaluate(set->dx, clamped));
        EXPECT_EQ(v.dy, evaluate(set->dy, clamped));
        EXPECT_EQ(v.scale, evaluate(set->scale, clamped));
        EXPECT_EQ(v.rotation, evaluate(set->rotation, clamped));
        EXPECT_DOUBLE_EQ(v.opacity, std::min(1.0, clamped / 0.5) * std::min(1.0, (3.0 - clamped) / 0.8));
        EXPECT_EQ(compiled.at(t).scale, v.scale);
    }
    EXPECT_FALSE(CompiledAnimation::from(parse("{}"), 3.0).active());
    EXPECT_EQ(CompiledAnimation().at(1.0).scale, 1.0);
}

TEST(AnimationEvaluator, GrammarAndErrors) {
    struct Case {
        const char* text;
        double t;
        double expected;
    };
    // Subtraction and division group from the left, so 1-2-3 is -4 and 8/2/2 is 2. Spaces and a
    // leading sign are accepted.
    const Case cases[] = {
        {"1-2-3", 0, -4},      {"2*3+4*5", 0, 26},      {"8/2/2", 0, 2},
        {"-t*2", 3, -6},       {"( 1 + t ) * 2", 1, 4}, {"min(3,t)+max(1,t)", 2, 4},
        {"clip(t,0,1)", 5, 1}, {"abs(-t)", 2, 2},       {"cos(PI)", 0, -1},
        {"+2", 0, 2},          {"1-(-2)", 0, 3},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(evaluate(c.text, c.t), c.expected) << c.text;
    // Limits in the wrong order give NaN and not an exception, because the text itself is well
    // formed.
    EXPECT_TRUE(std::isnan(evaluate("clip(t,1,0)", 0.5)));
    // Parsing must use up the whole text, so leftovers such as "2x" and "1)" are errors, just like
    // an unknown function or a wrong number of arguments.
    for (const char* bad : {"", "1+", "sin(1", "foo(1)", "clip(1,2)", "2x", "1)", "t t", "max(1;2)"})
        EXPECT_THROW(Expression::parse(bad), ExpressionError) << bad;
}

// Every expression text the presets can produce, for each preset, curve and wipe.
QStringList contract_texts() {
    QSet<QString> seen;
    QStringList texts;
    // Bare "0" and "1" are left out as they have nothing to compare, and the set removes repeats
    // while the list keeps a stable order.
    auto add = [&](const QString& text) {
        if (text != QLatin1String("0") && text != QLatin1String("1") && !seen.contains(text)) {
            seen.insert(text);
            texts << text;
        }
    };
    // ASSERT_TRUE returns from the enclosing function without a value. It works in this lambda,
    // which returns nothing, but would not compile directly in contract_texts, and a failure skips
    // just this one record.
    auto add_set = [&](const Json& anim, double length) {
        std::optional<ExpressionSet> set = expressions(anim, length);
        ASSERT_TRUE(set) << anim.dump();
        for (const QString& text : {set->dx, set->dy, set->scale, set->rotation})
            add(text);
        if (set->wipe)
            add(wipe_progress(set->wipe->seconds));
    };
    for (const QString& curve : EASING_NAMES) {
        for (const QString& name : IN_PRESETS)
            add_set(Json{{"in", utf8(name)}, {"in_dur", 0.7}, {"in_easing", utf8(curve)}}, 3.0);
        for (const QString& name : OUT_PRESETS)
            add_set(Json{{"out", utf8(name)}, {"out_dur", 1.3}, {"out_easing", utf8(curve)}}, 3.0);
        for (const QString& name : COMBO_PRESETS)
            add_set(Json{{"combo", utf8(name)}, {"combo_easing", utf8(curve)}}, 2.5);
        // Both edges at once, with In and Out squeezed to share a short clip.
        add_set(Json{{"in", "spin"}, {"in_dur", 1.0}, {"out", "pop"}, {"easing", utf8(curve)}}, 1.2);
    }
    for (double seconds : {0.0, 0.3, 1.0, 2.75})
        add(wipe_progress(seconds));
    return texts;
}

// FFmpeg evaluates each text over thousands of t values in one process (aevalsrc writes raw doubles, the
// first channel being t itself), and the built-in evaluator must agree at every one of them.
TEST(AnimationEvaluator, AgreesWithFfmpeg) {
    const QStringList texts = contract_texts();
    // Guards against the test passing on a short or empty list.
    ASSERT_GT(texts.size(), 150);
    test::TempDir dir;
    constexpr int PER_SOURCE = 40;
    QStringList graph;
    QStringList args = {"-v", "error", "-nostdin", "-y"};
    QStringList outputs;
    // The texts are spread over several sources, 40 to each; 170 texts would make five sources,
    // the last with 10. The reading loop below must cut the batches in the same way.
    for (int first = 0, n = 0; first < texts.size(); first += PER_SOURCE, ++n) {
        QStringList channels = {QStringLiteral("t")};
        channels += texts.mid(first, PER_SOURCE);
        // Each expression becomes one channel, separated by a bar, and the quotes keep the commas
        // inside the functions from ending the filter. At 1000 samples a second for 4 seconds, a
        // source gives about 4000 rows.
        graph << QStringLiteral("aevalsrc=exprs='%1':s=1000:d=4[a%2]").arg(channels.join('|')).arg(n);
        outputs << dir.file(QStringLiteral("out%1.raw").arg(n));
    }
    const QString script = dir.file("graph.txt");
    {
        // The inner block closes the file, so the script is fully written out before FFmpeg opens
        // it.
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(graph.join(";\n").toUtf8());
    }
    args << "-filter_complex_script" << script;
    for (int n = 0; n < outputs.size(); ++n)
        args << "-map" << QStringLiteral("[a%1]").arg(n) << "-c:a"
             << "pcm_f64le"
             << "-f"
             << "f64le" << outputs[n];
    RunOptions options;
    options.timeout_ms = 120000;
    ProcessResult result = ProcessRunner::run("ffmpeg", args, options);
    ASSERT_TRUE(result.ok()) << result.err_tail.toStdString();

    long long compared = 0;
    for (int n = 0; n < outputs.size(); ++n) {
        QFile file(outputs[n]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QStringList batch = texts.mid(n * PER_SOURCE, PER_SOURCE);
        const int channels = batch.size() + 1;
        // A row holds one 8-byte double per channel, so 40 texts plus t take 41 * 8 = 328 bytes.
        // The raw format has no header to skip.
        const int samples = bytes.size() / (8 * channels);
        ASSERT_GE(samples, 3900);
        std::vector<std::shared_ptr<const Expression>> parsed;
        for (const QString& text : batch)
            parsed.push_back(Expression::cached(text));
        for (int i = 0; i < samples; ++i) {
            double row[PER_SOURCE + 1];
            // The bytes are little-endian doubles copied as they are, so the machine has to be
            // little-endian too. The row buffer has room for a full batch plus t.
            std::memcpy(row, bytes.constData() + size_t(i) * channels * 8, size_t(channels) * 8);
            for (int c = 1; c < channels; ++c) {
                // Channel 0 is FFmpeg's own t, so channel c belongs to text c - 1. Using that t
                // keeps rounding of the time out of the comparison.
                const double ours = parsed[size_t(c - 1)]->eval(row[0]);
                ASSERT_NEAR(ours, row[c], 1e-9) << batch[c - 1].toStdString() << " at t=" << row[0];
                ++compared;
            }
        }
    }
    // The checks above already imply this: at least 151 texts at 3900 rows are 588,900
    // comparisons.
    EXPECT_GT(compared, 500000);
}

} // namespace
} // namespace qv
