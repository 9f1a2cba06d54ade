/*
 * Turns an icon name into pictures in stages: the semantic table maps the name to a drawing name,
 * the drawing table gives its SVG shapes, `line_icon_svg` wraps them in a document with colour and
 * stroke width, and `render` paints that document into a pixmap. `icon` runs this path once per
 * state and collects the results in one QIcon. The two tables are constant and shared by every
 * call. Colours are baked into the pixels, so an icon built before a theme switch keeps its old
 * colours until it is built again.
 */
#include "ui/theme.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace qv::theme {

namespace {

// The stroke drawings on a 24 x 24 grid. Only the shapes live here; colour, width, caps and joins
// are given by the surrounding document.
const QHash<QString, QString>& drawings() {
    // Built on the first call and shared from then on. Each value is a fragment pasted inside an
    // svg element, so it must be well formed by itself and should set no colours of its own, or
    // tinting would miss it. Dots are written as very short lines: "M12 8h.01" in "info" is 0.01
    // long, and the round caps of the surrounding document swell it to a dot as wide as the
    // stroke. With flat caps those dots would all but vanish.
    static const QHash<QString, QString> table = {
        {"open", R"(<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>)"},
        {"save",
         R"(<path d="M5 3h11l5 5v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z"/><path d="M7 3v5h8V3"/><path d="M7 21v-7h10v7"/>)"},
        {"undo", R"(<path d="M9 14L4 9l5-5"/><path d="M4 9h10.5a5.5 5.5 0 0 1 0 11H11"/>)"},
        {"redo", R"(<path d="M15 14l5-5-5-5"/><path d="M20 9H9.5a5.5 5.5 0 0 0 0 11H13"/>)"},
        {"check", R"(<path d="M20 6L9 17l-5-5"/>)"},
        {"zoom", R"(<circle cx="11" cy="11" r="7"/><path d="M21 21l-4.35-4.35"/>)"},
        {"zoom_in", R"(<circle cx="11" cy="11" r="7"/><path d="M21 21l-4.35-4.35M11 8v6M8 11h6"/>)"},
        {"zoom_out", R"(<circle cx="11" cy="11" r="7"/><path d="M21 21l-4.35-4.35M8 11h6"/>)"},
        {"fit",
         R"(<path d="M3 8V5a2 2 0 0 1 2-2h3M16 3h3a2 2 0 0 1 2 2v3M21 16v3a2 2 0 0 1-2 2h-3M8 21H5a2 2 0 0 1-2-2v-3"/>)"},
        {"moon", R"(<path d="M21 12.8A9 9 0 1 1 11.2 3a7 7 0 0 0 9.8 9.8z"/>)"},
        {"sun",
         R"(<circle cx="12" cy="12" r="4"/><path d="M12 2v2M12 20v2M4.93 4.93l1.41 1.41M17.66 17.66l1.41 1.41M2 12h2M20 12h2M4.93 19.07l1.41-1.41M17.66 6.34l1.41-1.41"/>)"},
        {"image",
         R"(<rect x="3" y="3" width="18" height="18" rx="2"/><circle cx="8.5" cy="8.5" r="1.5"/><path d="M21 15l-5-5L5 21"/>)"},
        // A four-pointed sparkle with a small one beside it: a single V read as a chevron at 16 px.
        {"spark",
         R"(<path d="M10 2.5c.8 5.2 2.3 6.7 7.5 7.5-5.2.8-6.7 2.3-7.5 7.5-.8-5.2-2.3-6.7-7.5-7.5 5.2-.8 6.7-2.3 7.5-7.5z"/><path d="M19 15v6M16 18h6"/>)"},
        {"play", R"(<path d="M7 4.5v15l12-7.5z"/>)"},
        // Each bar is two strokes side by side, drawn solid: outlined bars read as "00" at 16 px.
        {"pause", R"(<path d="M7.5 5v14M9 5v14M15 5v14M16.5 5v14"/>)"},
        {"skip_back", R"(<path d="M18 5v14L8 12z"/><path d="M5 5v14"/>)"},
        {"skip_fwd", R"(<path d="M6 5v14l10-7z"/><path d="M19 5v14"/>)"},
        {"step_back", R"(<path d="M15 18l-6-6 6-6"/>)"},
        {"step_fwd", R"(<path d="M9 18l6-6-6-6"/>)"},
        {"razor",
         R"(<circle cx="6" cy="6" r="3"/><circle cx="6" cy="18" r="3"/><path d="M20 4L8.12 15.88M14.47 14.48L20 20M8.12 8.12L12 12"/>)"},
        {"film",
         R"(<rect x="3" y="3" width="18" height="18" rx="2"/><path d="M7 3v18M17 3v18M3 7.5h4M3 12h18M3 16.5h4M17 7.5h4M17 16.5h4"/>)"},
        {"mic",
         R"(<rect x="9" y="2" width="6" height="12" rx="3"/><path d="M19 10v1a7 7 0 0 1-14 0v-1M12 18v4M8 22h8"/>)"},
        {"music", R"(<path d="M9 18V5l12-2v13"/><circle cx="6" cy="18" r="3"/><circle cx="18" cy="16" r="3"/>)"},
        {"import", R"(<path d="M4 14v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4"/><path d="M12 3v12M7 10l5 5 5-5"/>)"},
        {"export", R"(<path d="M4 14v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4"/><path d="M12 15V3M7 8l5-5 5 5"/>)"},
        {"volume", R"(<path d="M11 5L6 9H2v6h4l5 4z"/><path d="M15.5 8.5a5 5 0 0 1 0 7M19 5a10 10 0 0 1 0 14"/>)"},
        {"volume_off", R"(<path d="M11 5L6 9H2v6h4l5 4z"/><path d="M23 9l-6 6M17 9l6 6"/>)"},
        {"magnet", R"(<path d="M5 4h4v7a3 3 0 0 0 6 0V4h4v7a7 7 0 0 1-14 0z"/><path d="M5 8h4M15 8h4"/>)"},
        {"plus", R"(<path d="M12 5v14M5 12h14"/>)"},
        {"move", R"(<path d="M12 2v20M2 12h20M9 5l3-3 3 3M9 19l3 3 3-3M5 9l-3 3 3 3M19 9l3 3-3 3"/>)"},
        {"text", R"(<path d="M5 5h14M12 5v14M9 19h6"/>)"},
        {"hand",
         R"(<path d="M18 11V6a2 2 0 0 0-4 0v5M14 10V4a2 2 0 0 0-4 0v6M10 10.5V6a2 2 0 0 0-4 0v8"/><path d="M18 8a2 2 0 1 1 4 0v6a8 8 0 0 1-8 8h-2c-2.8 0-4.5-.86-6-2.34l-3.6-3.6a2 2 0 0 1 2.83-2.82L7 15"/>)"},
        {"layers", R"(<path d="M12 2L2 7l10 5 10-5z"/><path d="M2 17l10 5 10-5M2 12l10 5 10-5"/>)"},
        {"layer_plus",
         R"(<path d="M12 2L2 7l10 5 10-5z"/><path d="M2 12l10 5 4-2M2 17l10 5 3-1.5M19 13v7M15.5 16.5h7"/>)"},
        {"trash",
         R"(<path d="M3 6h18M8 6V4a1 1 0 0 1 1-1h6a1 1 0 0 1 1 1v2M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6"/><path d="M10 11v6M14 11v6"/>)"},
        {"duplicate",
         R"(<rect x="9" y="9" width="12" height="12" rx="2"/><path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1"/>)"},
        {"eye", R"(<path d="M1 12s4-8 11-8 11 8 11 8-4 8-11 8-11-8-11-8z"/><circle cx="12" cy="12" r="3"/>)"},
        {"eye_off",
         R"(<path d="M1 12s4-8 11-8 11 8 11 8-4 8-11 8-11-8-11-8z"/><circle cx="12" cy="12" r="3"/><path d="M3 3l18 18"/>)"},
        {"lock", R"(<rect x="4" y="11" width="16" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>)"},
        {"unlock", R"(<rect x="4" y="11" width="16" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 7.9-1"/>)"},
        {"arrow_up", R"(<path d="M18 15l-6-6-6 6"/>)"},
        {"arrow_down", R"(<path d="M6 9l6 6 6-6"/>)"},
        {"swap", R"(<path d="M4 8h16M16 4l4 4-4 4M20 16H4M8 12l-4 4 4 4"/>)"},
        {"sliders",
         R"(<path d="M6 3v10M6 17v4M12 3v2M12 9v12M18 3v10M18 17v4"/><circle cx="6" cy="15" r="2"/><circle cx="12" cy="7" r="2"/><circle cx="18" cy="15" r="2"/>)"},
        {"history", R"(<path d="M3 12a9 9 0 1 0 3-6.7L3 8"/><path d="M3 3v5h5M12 7v5l3 3"/>)"},
        // The pushed clip is a squarish box: a tall rounded one read as a "0".
        {"ripple", R"(<path d="M3 5v14M6 12h6M9.5 9l3 3-3 3"/><rect x="15" y="8.5" width="6.5" height="7" rx="1"/>)"},
        {"slip",
         R"(<rect x="2" y="6" width="20" height="12" rx="2"/><path d="M7 12h10M9 10l-2 2 2 2M15 10l2 2-2 2"/>)"},
        {"keyframe", R"(<path d="M12 3l9 9-9 9-9-9z"/>)"},
        {"stopwatch", R"(<circle cx="12" cy="14" r="8"/><path d="M12 10v4l2 2M10 2h4M12 2v4M19 7l1.5-1.5"/>)"},
        // Drawings for the semantic names that otherwise only an icon font would cover.
        {"quit", R"(<path d="M12 2v10"/><path d="M18.36 6.64a9 9 0 1 1-12.73 0"/>)"},
        {"palette",
         R"(<path d="M12 3a9 9 0 0 0 0 18c1.1 0 2-.9 2-2 0-.5-.2-1-.5-1.3-.3-.4-.5-.8-.5-1.3 0-1.1.9-2 2-2h2.4A4.6 4.6 0 0 0 21 9.8C21 6 17 3 12 3z"/><circle cx="7.5" cy="11" r="1"/><circle cx="10" cy="7" r="1"/><circle cx="15" cy="7" r="1"/>)"},
        {"adjust", R"(<circle cx="12" cy="12" r="9"/><path d="M12 3v18M12 7h4M12 11h5.5M12 15h5M12 19h2"/>)"},
        {"bold", R"(<path d="M7 4h6a4 4 0 0 1 0 8H7zM7 12h7a4 4 0 0 1 0 8H7z"/>)"},
        {"italic", R"(<path d="M19 4h-9M14 20H5M15 4L9 20"/>)"},
        {"align_left", R"(<path d="M3 6h18M3 10h12M3 14h18M3 18h12"/>)"},
        {"align_center", R"(<path d="M3 6h18M6 10h12M3 14h18M6 18h12"/>)"},
        {"align_right", R"(<path d="M3 6h18M9 10h12M3 14h18M9 18h12"/>)"},
        {"keyboard",
         R"(<rect x="2" y="5" width="20" height="14" rx="2"/><path d="M6 9h.01M10 9h.01M14 9h.01M18 9h.01M6 13h.01M10 13h.01M14 13h.01M18 13h.01M8 16h8"/>)"},
        {"info", R"(<circle cx="12" cy="12" r="9"/><path d="M12 16v-5M12 8h.01"/>)"},
    };
    return table;
}

// Semantic names and the drawing each falls back to. Names missing here are drawing names themselves.
const QHash<QString, QString>& semantic_names() {
    // The lookup takes a single step: a value is used directly as a key of `drawings`, not looked
    // up here again, so it has to be a drawing name. "reset" gives "undo", and the "undo" drawing
    // is taken. This table is asked first, so an entry that pointed a drawing's own name at
    // another drawing would hide the first one. Entries that map a name to itself act the same as
    // no entry.
    static const QHash<QString, QString> table = {
        {"new", "open"},
        {"open", "open"},
        {"save", "save"},
        {"saveas", "save"},
        {"import", "import"},
        {"export", "export"},
        {"settings", "sliders"},
        {"quit", "quit"},
        {"undo", "undo"},
        {"redo", "redo"},
        {"split", "razor"},
        {"razor", "razor"},
        {"trash", "trash"},
        {"ripple_delete", "trash"},
        {"duplicate", "duplicate"},
        {"reset", "undo"},
        {"check", "check"},
        {"text", "text"},
        {"title", "text"},
        {"lower_third", "text"},
        {"subtitle", "text"},
        {"layer_plus", "layer_plus"},
        {"mic", "mic"},
        {"audio_plus", "music"},
        {"prune", "trash"},
        {"plus", "plus"},
        {"play", "play"},
        {"pause", "pause"},
        {"skip_back", "skip_back"},
        {"skip_fwd", "skip_fwd"},
        {"step_back", "step_back"},
        {"step_fwd", "step_fwd"},
        {"zoom_in", "zoom_in"},
        {"zoom_out", "zoom_out"},
        {"fit", "fit"},
        {"magnet", "magnet"},
        {"moon", "moon"},
        {"sun", "sun"},
        {"move", "move"},
        {"ripple", "ripple"},
        {"slip", "slip"},
        {"hand", "hand"},
        {"zoom", "zoom"},
        {"film", "film"},
        {"music", "music"},
        {"image", "image"},
        {"layers", "layers"},
        {"eye", "eye"},
        {"eye_off", "eye_off"},
        {"lock", "lock"},
        {"unlock", "unlock"},
        {"volume_off", "volume_off"},
        {"volume", "volume"},
        {"arrow_up", "arrow_up"},
        {"arrow_down", "arrow_down"},
        {"panel_media", "film"},
        {"panel_props", "sliders"},
        {"panel_history", "history"},
        {"panel_timeline", "layers"},
        {"sliders", "sliders"},
        {"history", "history"},
        {"panels", "layers"},
        {"workspace", "layers"},
        {"float", "swap"},
        {"close", "plus"},
        {"search", "zoom"},
        {"grid", "layers"},
        {"list", "layers"},
        {"chevron_right", "step_fwd"},
        {"chevron_down", "arrow_down"},
        {"palette", "palette"},
        {"adjust", "adjust"},
        {"bold", "bold"},
        {"italic", "italic"},
        {"align_left", "align_left"},
        {"align_center", "align_center"},
        {"align_right", "align_right"},
        {"keyboard", "keyboard"},
        {"info", "info"},
        {"spark", "spark"},
        {"keyframe", "keyframe"},
        {"stopwatch", "stopwatch"},
        {"tab_speed", "spark"},
        {"tab_anim", "spark"},
        {"tab_trans", "spark"},
        {"tab_filter", "spark"},
    };
    return table;
}

QPixmap transparent_square(int size) {
    QPixmap blank(2 * size, 2 * size);
    blank.fill(Qt::transparent);
    blank.setDevicePixelRatio(2.0);
    return blank;
}

// Draws the document on a 2s x 2s transparent pixmap, so icons stay sharp on high-density screens.
QPixmap render(const QByteArray& svg, int size) {
    QPixmap out(2 * size, 2 * size); // device pixel ratio 1 while painting, so the drawing fills it
    // A new pixmap holds undefined pixels, and the drawings leave most of the square unpainted, so
    // it has to be cleared first.
    out.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 24 x 24 view box is stretched over the whole pixmap. At size 20 that is 40 pixels, a
    // factor of about 1.67, so a stroke of 1.75 comes out about 2.9 pixels wide, or about 1.5
    // layout units. Smaller icons therefore get thinner lines.
    renderer.render(&painter, QRectF(0, 0, 2 * size, 2 * size));
    // Ends painting before the pixmap is changed and returned, since a pixmap should not be
    // altered while a painter is active on it.
    painter.end();
    // With the ratio set before painting, the painter's units would be two pixels each: for size
    // 20 the 40-unit rectangle would span 80 pixels and just the top left quarter of the drawing
    // would land on the pixmap.
    out.setDevicePixelRatio(2.0);
    return out;
}

// Gives "#rrggbb" and drops the alpha channel, so a half-transparent red still draws as solid
// "#ff0000".
QString colour_text(const QColor& color) {
    return color.name(QColor::HexRgb);
}

} // namespace

QStringList line_drawing_names() {
    QStringList names = drawings().keys();
    // The hash returns its keys in no fixed order, so sorting is what makes the list the same from
    // run to run.
    names.sort();
    return names;
}

std::optional<QByteArray> line_icon_svg(const QString& name, const QColor& color, double stroke) {
    // A name without a semantic entry passes through unchanged, which lets callers use a drawing
    // name such as "swap" directly.
    const QString drawing = semantic_names().value(name, name);
    auto it = drawings().constFind(drawing);
    // Comparing with the end of a second `drawings()` call is valid because both calls return the
    // same static table.
    if (it == drawings().constEnd())
        return std::nullopt;
    // The three values go in through one `arg` call, which fills all the places in a single pass,
    // so inserted text is not searched for further % marks. `QString::number` writes a decimal
    // point whatever the user's locale, as SVG needs: 1.75 becomes "1.75", not "1,75". With fill
    // set to none, closed shapes appear as outlines.
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" "
                                 "viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"%1\" stroke-width=\"%2\" "
                                 "stroke-linecap=\"round\" stroke-linejoin=\"round\">%3</svg>")
                      .arg(colour_text(color), QString::number(stroke, 'g', 6), *it);
    return svg.toUtf8();
}

QPixmap pixmap(const QString& name, const QColor& color, int size, double stroke) {
    std::optional<QByteArray> svg = line_icon_svg(name, color, stroke);
    // The caller gets a usable pixmap either way, so a misspelt name shows as an empty space. Code
    // that must tell the difference can ask `line_icon_svg` or test whether `icon` returned a null
    // icon.
    if (!svg)
        return transparent_square(size);
    return render(*svg, size);
}

QIcon icon(const QString& name, int size, const std::optional<QColor>& color) {
    // Checks just that a drawing exists, so the black is arbitrary. Without this test an unknown
    // name would produce an icon filled with transparent pixmaps, which `isNull` would not report
    // as empty.
    std::optional<QByteArray> probe = line_icon_svg(name, Qt::black);
    if (!probe)
        return QIcon();
    // A given colour replaces both the normal and the checked colour, so such an icon looks the
    // same in both states. The `theme::` prefix is needed because the parameter `color` hides the
    // function of that name.
    const QColor base = color.value_or(theme::color(QStringLiteral("text")));
    const QColor on = color.value_or(theme::color(QStringLiteral("accent")));
    const QColor faint = theme::color(QStringLiteral("faint"));
    QIcon result;
    result.addPixmap(pixmap(name, base, size), QIcon::Normal, QIcon::Off);
    result.addPixmap(pixmap(name, on, size), QIcon::Normal, QIcon::On);
    // The faint colour applies even when the caller gave its own, so disabled icons look alike. No
    // pixmap is added for the other combinations, such as disabled and checked; QIcon picks a
    // substitute from these three.
    result.addPixmap(pixmap(name, faint, size), QIcon::Disabled, QIcon::Off);
    return result;
}

} // namespace qv::theme
