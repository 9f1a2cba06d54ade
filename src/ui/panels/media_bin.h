#pragma once

#include "ui/media_drag.h"
#include "ui/offline_mark.h"

#include "core/project.h"

#include <QHash>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <QWidget>

#include <optional>

class QFrame;
class QLineEdit;
class QToolButton;

namespace qv {

class MessageBoxes;

// Size of one thumbnail tile (the icon size of the grid mode).
inline const QSize TILE(104, 58);
// List roles of a bin entry: the media id, and the media name that the search matches.
constexpr int MEDIA_ID_ROLE = Qt::UserRole;
constexpr int MEDIA_NAME_ROLE = Qt::UserRole + 1;

// A TILE-sized picture: the kind's icon ("music" for audio, "film" otherwise) on the sunken colour.
QPixmap placeholder_tile(const QString& kind);
// A TILE-sized picture: `picture` fitted inside, centred, on black bars.
QPixmap fit_tile(const QPixmap& picture);
// The entry caption: the name, then minutes:seconds of the duration, or "image".
QString media_caption(const MediaItem& media);
// The entry tooltip: the path, then "{w}×{h}" when the width is known.
QString media_tooltip(const MediaItem& media);
// The tooltip of an entry whose file is gone: OFFLINE_NOTE, the entry tooltip, and how to relink it.
QString offline_tooltip(const MediaItem& media);

// The bin's list: entries can be dragged out (as MIME_MEDIA) but never rearranged or dropped onto.
class MediaList : public QListWidget {
    Q_OBJECT
public:
    explicit MediaList(QWidget* parent = nullptr);
    // Qt switches dragging off whenever the movement or view mode changes: re-apply after each change.
    void lock_drag();
    QStringList mimeTypes() const override;
    // The ids of `items` in list order, one per line.
    static QByteArray payload(const QList<QListWidgetItem*>& items, const QListWidget& list);

protected:
    QMimeData* mimeData(const QList<QListWidgetItem*> items) const override;
};

// Lists the imported media as tiles or as a list. It never changes the project: requests leave as
// signals carrying media ids joined by line feeds, and the main window calls back to show results.
class MediaBin : public QWidget {
    Q_OBJECT
public:
    explicit MediaBin(QWidget* parent = nullptr);

    MediaList* list = nullptr;

    // Appends one entry; shown even when the search would hide it, until the search runs again.
    void add_item(const MediaItem& media, const std::optional<QPixmap>& tile = std::nullopt);
    void set_thumb(const QString& media_id, const QPixmap& picture);
    void populate(const Project& project, const QHash<QString, QPixmap>& thumbs);
    void clear();
    // The selected ids in list order joined by line feeds; absent without a selection.
    std::optional<QString> selected_ids() const;
    void set_list_mode(bool on);

    QLineEdit* search = nullptr;
    QToolButton* view_toggle = nullptr;
    QFrame* empty_state = nullptr;

signals:
    void importRequested();
    void addRequested(const QString& ids);
    void removeRequested(const QString& ids);
    // "Relink…" in the context menu, offered for a single selected item.
    void relinkRequested(const QString& media_id);

private:
    Qt::Alignment _caption_alignment() const;
    void _apply_filter();
    void _update_empty();
    void _context_menu(const QPoint& at);
    // What populate last filled the list with (theme, then per item its id, texts and thumbnail), so
    // that a repopulation that would show the same can keep the tiles; empty once the list changed
    // another way.
    QStringList _shown;
};

// Three title styles, each added at the playhead by one click.
class TextPanel : public QWidget {
    Q_OBJECT
public:
    explicit TextPanel(QWidget* parent = nullptr);

signals:
    void addRequested(const QString& preset);
};

// A small swatch button holding one "#RRGGBB" colour; a click asks for another through `boxes`
// (Qt's colour dialog when none is given).
class ColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit ColorButton(const QString& color = QStringLiteral("#FFFFFF"),
                         const QString& title = QStringLiteral("Colour"), QWidget* parent = nullptr,
                         MessageBoxes* boxes = nullptr);
    QString color() const { return _color; }
    void set_color(const QString& color);

signals:
    void colorChanged(const QString& color);

private:
    void _pick();
    QString _color;
    QString _title;
    MessageBoxes* _boxes;
};

} // namespace qv
