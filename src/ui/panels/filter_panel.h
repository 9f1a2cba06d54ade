#pragma once

#include "core/json.h"
#include "core/project.h"

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;

namespace qv {

class FilterPreviewWorker;
class PropertyRow;

// A card of the filter gallery: ("", "") is "None", (look name, "") a look, ("lut", path) a LUT.
struct FilterCardKey {
    QString name;
    QString lut;
    bool operator==(const FilterCardKey& other) const { return name == other.name && lut == other.lut; }
};

// The Filters tab: one card per look and per imported LUT, each showing the current picture through
// that look as FFmpeg renders it (the same filters the preview and the export use), at the intensity
// of the slider rounded to 5 %. Renders run one worker at a time, only while the tab is visible, and
// are cached per (source, card, level). The panel never changes the project: picks and intensity
// changes leave as `filterEdited`. Interface thread only.
class FilterPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize PREVIEW{224, 126}; // the picture sent to FFmpeg and the stored thumbnails
    static constexpr int LEVEL_DELAY_MS = 150;
    static constexpr int LEVEL_STEP = 5;
    static constexpr int CACHE_LIMIT = 400;

    explicit FilterPanel(QWidget* parent = nullptr);
    ~FilterPanel() override;

    // An audio clip is selected: the gallery, the import button and the slider hide behind a hint.
    void set_audio(bool on);
    // The project's LUT records; the LUT cards are rebuilt only when the list differs.
    void set_luts(const std::vector<LutEntry>& luts);
    // The picture the cards are rendered on, named by `id`; no picture means the sample scene.
    // Nothing happens when the id (or "sample") is the one already shown.
    void set_source(const std::optional<QString>& id, const QPixmap& picture);
    // The clip whose filter the cards show (none, or not eligible: nothing is checked).
    void load_filter(const Clip* clip, bool eligible);
    // The project was replaced: ids may now name other pictures, so every thumbnail is dropped, the
    // running render is stopped and the next set_source renders whatever its id.
    void forget_source();
    // Stops the level timer and every render (waiting a bounded time) and deletes the source PNG.
    void shutdown();

    QString source_id() const { return _source_id.value_or(QString()); }
    int level() const { return _level; }
    bool rendering() const { return _worker != nullptr; }
    // Every card but "None" has its thumbnail for the current source and level.
    bool rendered_all() const;
    int cached_count() const { return static_cast<int>(_cache.size()); }
    qint64 cache_bytes() const;
    // FFmpeg renders asked of workers so far.
    int renders_requested() const { return _renders_requested; }
    QToolButton* card(const FilterCardKey& key) const;
    // The picture a card shows now (PREVIEW-sized).
    QImage card_picture(const FilterCardKey& key) const;
    // The path of the source PNG the renders read (empty before the first render).
    QString source_png() const { return _png; }

    QLabel* hint = nullptr;
    QLabel* lut_hint = nullptr;
    QScrollArea* scroll = nullptr;
    QPushButton* import_button = nullptr;
    PropertyRow* intensity = nullptr;

signals:
    // name "" = no filter; intensity 0..1; lut "" unless the name is "lut".
    void filterEdited(const QString& name, double intensity, const QString& lut);
    void lutImportRequested();
    // A rendered thumbnail for the current source and level reached its card.
    void cardRendered(const QString& name, const QString& lut);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Card {
        FilterCardKey key;
        QToolButton* button;
        QImage shown;
    };
    // Identifies a request: results of another source or level are dropped.
    struct Tag {
        int source_serial;
        int level;
    };

    Card* _card(const FilterCardKey& key);
    const Card* _card(const FilterCardKey& key) const;
    Card& _add_card(const FilterCardKey& key, const QString& caption, const QString& tip, QGridLayout* grid, int index);
    QString _cache_key(const FilterCardKey& key, int level) const;
    void _paint_card(Card& card, bool keep_old);
    void _paint_all(bool keep_old);
    void _request_renders();
    void _on_result(const Tag& tag, const FilterCardKey& key, const QImage& image);
    void _on_finished(FilterPreviewWorker* worker);
    void _stop_worker();
    void _drop_png(const QString& png);
    void _apply_level();
    void _on_intensity(double value);
    void _pick(const FilterCardKey& key);
    void _show_checks();

    std::vector<Card> _cards; // "None", the looks, then the LUTs
    QGridLayout* _look_grid = nullptr;
    QGridLayout* _lut_grid = nullptr;
    QWidget* _content = nullptr;
    QTimer* _level_timer = nullptr;

    QHash<QString, QImage> _cache; // (source, card, level) -> thumbnail
    std::optional<QString> _source_id;
    int _source_serial = 0;
    QImage _source; // exactly PREVIEW
    QString _png;   // the current source as PNG, written on first need
    FilterPreviewWorker* _worker = nullptr;
    struct Running {
        FilterPreviewWorker* worker;
        QString png;
    };
    std::vector<Running> _running; // every worker whose thread may still run, current one included
    int _level = 100;
    int _renders_requested = 0;
    std::optional<std::vector<LutEntry>> _luts; // as last shown; none before the first set_luts

    bool _eligible = false;
    Json _filter = Json::object(); // the loaded clip's filter when eligible
    bool _loading = false;
};

} // namespace qv
