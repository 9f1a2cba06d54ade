/*
 * Shows the project's media as a searchable list of tiles that can be dragged, and adds two small
 * widgets: a panel of text styles and a colour button. populate turns the project into list items
 * whose roles carry the media id and name; selection, dragging and the context menu read the ids
 * back, and the search reads the name. Several ids travel as one string joined by newlines, in
 * list order. The widgets do not edit the project but report through signals. _shown remembers
 * what populate last drew, so whatever else changes the items must clear it.
 */
#include "ui/panels/media_bin.h"

#include "ui/message_boxes.h"
#include "ui/theme.h"

#include <QColorDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

const QSize GRID_CELL(TILE.width() + 22, TILE.height() + 44);
const QSize LIST_ICON(64, 36);

// Qt does not promise an order for selected items, so they are sorted by row: what is dragged or
// added follows the list, not the order of clicking. The list is taken by value because it is
// sorted in place.
QStringList ids_in_order(QList<QListWidgetItem*> items, const QListWidget& list) {
    std::sort(items.begin(), items.end(),
              [&list](QListWidgetItem* a, QListWidgetItem* b) { return list.row(a) < list.row(b); });
    QStringList ids;
    for (QListWidgetItem* item : items)
        ids << item->data(MEDIA_ID_ROLE).toString();
    return ids;
}

} // namespace

// Audio gets the music glyph and every other kind the film glyph, centred on a tile in theme
// colours. The result depends on the current theme, which is one reason populate compares the
// theme name.
QPixmap placeholder_tile(const QString& kind) {
    QPixmap tile(TILE);
    tile.fill(theme::color(QStringLiteral("sunken")));
    const QPixmap glyph =
        theme::pixmap(kind == QLatin1String("audio") ? QStringLiteral("music") : QStringLiteral("film"),
                      theme::color(QStringLiteral("muted")), 24);
    QPainter painter(&tile);
    painter.drawPixmap(QRect((TILE.width() - 24) / 2, (TILE.height() - 24) / 2, 24, 24), glyph);
    return tile;
}

// Fits the whole picture inside the tile and leaves black bars on the spare sides, so every icon
// has the same size whatever its aspect. A null picture gives a plain black tile.
QPixmap fit_tile(const QPixmap& picture) {
    QPixmap tile(TILE);
    tile.fill(Qt::black);
    if (picture.isNull())
        return tile;
    const QPixmap scaled = picture.scaled(TILE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&tile);
    painter.drawPixmap((TILE.width() - scaled.width()) / 2, (TILE.height() - scaled.height()) / 2, scaled);
    return tile;
}

QString media_caption(const MediaItem& media) {
    if (media.kind == QLatin1String("image"))
        return media.name() + QStringLiteral("\nimage");
    // Nearest whole second, a half going to the even neighbour; minutes are not wrapped into hours.
    const long long total = static_cast<long long>(std::nearbyint(std::max(0.0, media.duration)));
    // 3725 seconds read "62:05", and the seconds are padded to two digits. Negative durations show
    // as "0:00", and so does NaN, because std::max returns its first argument when the comparison
    // fails.
    return QStringLiteral("%1\n%2:%3").arg(media.name()).arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString media_tooltip(const MediaItem& media) {
    // Zero width means there is no picture size to show, so the tooltip is just the path.
    if (media.width == 0)
        return media.path;
    return QStringLiteral("%1\n%2\u00d7%3").arg(media.path).arg(media.width).arg(media.height);
}

QString offline_tooltip(const MediaItem& media) {
    return OFFLINE_NOTE + QLatin1Char('\n') + media_tooltip(media) +
           QStringLiteral("\nRight-click and choose Relink\u2026 to point it at the file.");
}

// ---- MediaList -------------------------------------------------------------------------------------

MediaList::MediaList(QWidget* parent) : QListWidget(parent) {
    setViewMode(QListView::IconMode);
    setIconSize(TILE);
    setGridSize(GRID_CELL);
    setResizeMode(QListView::Adjust);
    setWordWrap(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSpacing(4);
    // Comes after setViewMode because Qt ties movement and dragging to the view mode.
    lock_drag();
}

// Lets items be dragged out but neither rearranged nor dropped onto the list. The order counts:
// setMovement(Static) also switches dragging off, so setDragEnabled must follow it. Call this
// again after each change of view mode.
void MediaList::lock_drag() {
    setMovement(QListView::Static);
    setDragEnabled(true);
    setAcceptDrops(false);
    setDragDropMode(QAbstractItemView::DragOnly);
}

QStringList MediaList::mimeTypes() const {
    return {MIME_MEDIA};
}

// The ids as UTF-8, one per line in list order. An id must not contain a newline, or the receiver
// would split it in two.
QByteArray MediaList::payload(const QList<QListWidgetItem*>& items, const QListWidget& list) {
    return ids_in_order(items, list).join(QLatin1Char('\n')).toUtf8();
}

// The caller takes ownership of the returned object, as Qt expects from mimeData. An empty
// selection still gets the format, with no bytes in it.
QMimeData* MediaList::mimeData(const QList<QListWidgetItem*> items) const {
    auto* data = new QMimeData();
    data->setData(MIME_MEDIA, items.isEmpty() ? QByteArray() : payload(items, *this));
    return data;
}

// ---- MediaBin --------------------------------------------------------------------------------------

MediaBin::MediaBin(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mediaBin"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    auto* import = new QPushButton(QStringLiteral(" Import"), this);
    import->setObjectName(QStringLiteral("primary"));
    import->setIconSize(QSize(14, 14));
    import->setCursor(Qt::PointingHandCursor);
    import->setToolTip(QStringLiteral("Import media (Ctrl+I) - or just drag files onto the window"));
    theme::set_icon(import, QStringLiteral("import"), 14, QStringLiteral("on_accent"));
    connect(import, &QPushButton::clicked, this, &MediaBin::importRequested);
    layout->addWidget(import);

    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    search = new QLineEdit(this);
    search->setObjectName(QStringLiteral("search"));
    search->setPlaceholderText(QStringLiteral("Search media"));
    search->setClearButtonEnabled(true);
    // The new text is not passed on; _apply_filter reads it from the field, so populate can call
    // the same method.
    connect(search, &QLineEdit::textChanged, this, [this] { _apply_filter(); });
    row->addWidget(search, 1);
    view_toggle = new QToolButton(this);
    view_toggle->setCheckable(true);
    view_toggle->setIconSize(QSize(15, 15));
    view_toggle->setCursor(Qt::PointingHandCursor);
    view_toggle->setToolTip(QStringLiteral("Switch between thumbnails and list"));
    theme::set_icon(view_toggle, QStringLiteral("list"), 15);
    connect(view_toggle, &QToolButton::toggled, this, &MediaBin::set_list_mode);
    row->addWidget(view_toggle);
    layout->addLayout(row);

    list = new MediaList(this);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QListWidget::customContextMenuRequested, this, &MediaBin::_context_menu);
    // A double-click adds the whole selection. The clicked item alone is used only when nothing is
    // selected.
    connect(list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const std::optional<QString> ids = selected_ids();
        emit addRequested(ids ? *ids : item->data(MEDIA_ID_ROLE).toString());
    });
    layout->addWidget(list, 1);

    empty_state = new QFrame(this);
    empty_state->setObjectName(QStringLiteral("dropzone"));
    auto* empty = new QVBoxLayout(empty_state);
    empty->setContentsMargins(16, 28, 16, 28);
    empty->setSpacing(8);
    auto* glyph = new QLabel(empty_state);
    glyph->setAlignment(Qt::AlignCenter);
    theme::set_icon(glyph, QStringLiteral("import"), 28);
    auto* title = new QLabel(QStringLiteral("Drop media here"), empty_state);
    title->setAlignment(Qt::AlignCenter);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    auto* note = new QLabel(QStringLiteral("Video, audio or images. Drag them down to the timeline."), empty_state);
    note->setObjectName(QStringLiteral("muted"));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    for (QLabel* label : {glyph, title, note})
        empty->addWidget(label);
    layout->addWidget(empty_state);
    layout->addStretch(0);
    // Has to come last, as it switches between the list and the drop zone and needs both to exist.
    _update_empty();
}

// Changes how the existing items are laid out without recreating them, so the selection, the
// search result and _shown stay valid. The button then shows the icon and tooltip of the other
// mode.
void MediaBin::set_list_mode(bool on) {
    if (on) {
        list->setViewMode(QListView::ListMode);
        // An invalid size turns the grid off, so that rows take their height from their content.
        list->setGridSize(QSize());
        list->setIconSize(LIST_ICON);
        list->setSpacing(2);
        theme::set_icon(view_toggle, QStringLiteral("grid"), 15);
        view_toggle->setToolTip(QStringLiteral("Show thumbnails"));
    } else {
        list->setViewMode(QListView::IconMode);
        list->setIconSize(TILE);
        list->setGridSize(GRID_CELL);
        list->setSpacing(4);
        theme::set_icon(view_toggle, QStringLiteral("list"), 15);
        view_toggle->setToolTip(QStringLiteral("Show as list"));
    }
    // Centred captions sit under grid tiles; beside a list icon they read from the left.
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setTextAlignment(_caption_alignment());
    // The mode switch can bring back Qt's own drag settings, so they are fixed again at the end.
    list->lock_drag();
}

Qt::Alignment MediaBin::_caption_alignment() const {
    return list->viewMode() == QListView::ListMode ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignHCenter;
}

// Appends one item, with the placeholder of its kind when no tile is given. The tile is used as it
// comes, so callers fit thumbnails to TILE first.
void MediaBin::add_item(const MediaItem& media, const std::optional<QPixmap>& tile) {
    QPixmap picture = tile ? *tile : placeholder_tile(media.kind);
    // The offline mark is drawn onto the picture here, so callers pass the plain tile.
    if (media_offline(media))
        picture = offline_tile(picture);
    auto* item = new QListWidgetItem(QIcon(picture), media_caption(media));
    item->setData(MEDIA_ID_ROLE, media.id);
    item->setData(MEDIA_NAME_ROLE, media.name());
    item->setToolTip(media_offline(media) ? offline_tooltip(media) : media_tooltip(media));
    item->setTextAlignment(_caption_alignment());
    list->addItem(item);
    // The list no longer matches what populate recorded; without this the next populate could take
    // it for unchanged and skip the rebuild.
    _shown.clear();
    _update_empty();
}

void MediaBin::set_thumb(const QString& media_id, const QPixmap& picture) {
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        if (item->data(MEDIA_ID_ROLE).toString() == media_id)
            item->setIcon(QIcon(fit_tile(picture)));
    }
    // The icon now differs from the recorded one, so the next populate must rebuild.
    _shown.clear();
}

void MediaBin::populate(const Project& project, const QHash<QString, QPixmap>& thumbs) {
    // Undo and redo repopulate after every step: when the list would come out the same, its tiles
    // (dear to draw) stay and only the selection goes, as it would with new items.
    QStringList shown{theme::current_name()};
    for (const MediaItem& media : project.media()) {
        if (media.kind == TEXT_KIND)
            continue; // the hidden placeholder of titles is no imported source
        const auto thumb = thumbs.constFind(media.id);
        // cacheKey changes when the pixmap's content does, so a new thumbnail under the same id is
        // noticed. 0 stands for no thumbnail.
        shown << media.id << media_caption(media) << media_tooltip(media)
              << QString::number(thumb != thumbs.constEnd() ? thumb->cacheKey() : 0);
    }
    // The item count is derived from the list of strings: three media give 1 + 3 x 4 = 13 entries,
    // and (13 - 1) / 4 = 3.
    if (!_shown.isEmpty() && shown == _shown && list->count() == (shown.size() - 1) / 4) {
        list->clearSelection();
        _apply_filter();
        return;
    }
    list->clear();
    QHash<QString, QPixmap> placeholders; // one per kind
    for (const MediaItem& media : project.media()) {
        if (media.kind == TEXT_KIND)
            continue;
        const auto thumb = thumbs.constFind(media.id);
        if (thumb != thumbs.constEnd()) {
            add_item(media, fit_tile(*thumb));
            continue;
        }
        auto placeholder = placeholders.find(media.kind);
        if (placeholder == placeholders.end())
            placeholder = placeholders.insert(media.kind, placeholder_tile(media.kind));
        add_item(media, *placeholder);
    }
    // Must follow the loop, because each add_item call clears _shown.
    _shown = shown;
    // New items start out visible, so the search text still in the field is applied to them.
    _apply_filter();
    _update_empty();
}

void MediaBin::clear() {
    list->clear();
    _shown.clear();
}

// No value means nothing is selected; otherwise the ids form one string, such as "a\nb" for two
// items.
std::optional<QString> MediaBin::selected_ids() const {
    const QList<QListWidgetItem*> items = list->selectedItems();
    if (items.isEmpty())
        return std::nullopt;
    return ids_in_order(items, *list).join(QLatin1Char('\n'));
}

void MediaBin::_apply_filter() {
    // Blanks around the text and letter case are ignored, and a blank search shows everything.
    // Only the name is compared, so typing "image" does not find pictures by the second line of
    // their caption.
    const QString needle = search->text().trimmed().toLower();
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        const bool hide = !needle.isEmpty() && !item->data(MEDIA_NAME_ROLE).toString().toLower().contains(needle);
        // Setting the same state still lays the whole list out again and repaints it.
        if (item->isHidden() != hide)
            item->setHidden(hide);
    }
}

// List and drop zone share one place in the layout and exactly one of them is shown. It counts
// hidden items too, so a search without a match leaves an empty list rather than the drop zone.
void MediaBin::_update_empty() {
    const bool empty = list->count() == 0;
    empty_state->setVisible(empty);
    list->setVisible(!empty);
}

// The menu acts on the whole selection and not only on the item under the pointer; with nothing
// selected it does not open.
void MediaBin::_context_menu(const QPoint& at) {
    const std::optional<QString> ids = selected_ids();
    if (!ids)
        return;
    QMenu menu(this);
    QAction* add = menu.addAction(QStringLiteral("Add to timeline"));
    QAction* remove = menu.addAction(QStringLiteral("Remove from project"));
    menu.addSeparator();
    QAction* relink = menu.addAction(QStringLiteral("Relink\u2026"));
    // One file answers for one item.
    relink->setEnabled(!ids->contains(QLatin1Char('\n')));
    // The position comes in viewport coordinates, so the viewport does the mapping. exec returns
    // null when the menu is dismissed, which matches none of the actions below.
    QAction* chosen = menu.exec(list->viewport()->mapToGlobal(at));
    if (chosen == add)
        emit addRequested(*ids);
    else if (chosen == remove)
        emit removeRequested(*ids);
    else if (chosen == relink)
        emit relinkRequested(*ids);
}

// ---- TextPanel -------------------------------------------------------------------------------------

TextPanel::TextPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("textPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    auto* note = new QLabel(QStringLiteral("Click a style to add it at the playhead."), this);
    note->setObjectName(QStringLiteral("muted"));
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* grid = new QGridLayout();
    grid->setSpacing(8);
    int n = 0;
    // Each text is both the button's label and the value sent with addRequested, so rewording a
    // label also changes what receivers get.
    for (const QString& preset : {QStringLiteral("Title"), QStringLiteral("Lower third"), QStringLiteral("Subtitle")}) {
        auto* card = new QPushButton(preset, this);
        card->setObjectName(QStringLiteral("card"));
        card->setCursor(Qt::PointingHandCursor);
        connect(card, &QPushButton::clicked, this, [this, preset] { emit addRequested(preset); });
        // Two columns: the first two styles share the top row and the third starts the next one.
        grid->addWidget(card, n / 2, n % 2);
        ++n;
    }
    layout->addLayout(grid);
    layout->addStretch(1);
}

// ---- ColorButton -----------------------------------------------------------------------------------

ColorButton::ColorButton(const QString& color, const QString& title, QWidget* parent, MessageBoxes* boxes)
    : QPushButton(parent), _title(title), _boxes(boxes) {
    setFixedSize(44, 20);
    setCursor(Qt::PointingHandCursor);
    set_color(color);
    connect(this, &QPushButton::clicked, this, &ColorButton::_pick);
}

void ColorButton::set_color(const QString& color) {
    // Brings every spelling to upper-case "#RRGGBB": "red" becomes "#FF0000", and alpha is
    // dropped. Text that is no colour ends up as "#000000".
    _color = QColor(color).name(QColor::HexRgb).toUpper();
    // The border colour is read from the theme at this moment, so a later theme change shows only
    // after another set_color.
    setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 3px; }")
                      .arg(_color, theme::token(QStringLiteral("border_strong"))));
}

void ColorButton::_pick() {
    // Message boxes passed to the constructor answer in place of Qt's own dialog; both return an
    // invalid colour on cancel, which leaves the button as it was.
    const QColor chosen = _boxes ? _boxes->pick_color(this, QColor(_color), _title)
                                 : QColorDialog::getColor(QColor(_color), this, _title);
    if (!chosen.isValid())
        return;
    set_color(chosen.name());
    // Only a user's choice is announced, in the normalised form kept in _color; calling set_color
    // from code emits nothing.
    emit colorChanged(_color);
}

} // namespace qv
