/*
 * Shows a gallery of filter cards whose thumbnails are rendered by a background worker from one
 * source picture. A new source, level or LUT list repaints the cards from the cache and then calls
 * _request_renders, which hands the uncached cards to a worker as one batch. Results come back
 * tagged with source serial and level, enter the cache and repaint their card; the end of the
 * current worker triggers another request for whatever changed meanwhile. Picks and slider moves
 * only emit filterEdited, and the checks follow the clip filter last given to load_filter. The
 * source PNG is shared with the workers and deleted once no worker in _running reads it.
 */
#include "ui/panels/filter_panel.h"

#include "core/filters.h"
#include "ui/effect_controls.h"
#include "ui/panels/gallery_cards.h"
#include "ui/theme.h"
#include "workers/filter_preview_worker.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTemporaryFile>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace qv {

namespace {

// One budget for all workers together, since shutdown makes a single deadline from it.
constexpr int SHUTDOWN_WAIT_MS = 1500;

const QString HINT_PICK = QStringLiteral("Click a look to apply it. Click it again to remove it.");
const QString HINT_SELECT =
    QStringLiteral("Select a clip (or park the playhead on one), then pick a look. The thumbnails show a preview.");
const QString HINT_AUDIO =
    QStringLiteral("Filters apply to video and photo clips, not audio. Select a video or photo clip.");

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// The record a worker renders for a card at a level (percent).
Json filter_record(const FilterCardKey& key, int level) {
    Json record = Json::object();
    record["name"] = key.name.toStdString();
    // Only LUT records carry a path; a look is identified by its name alone.
    if (key.name == filters::LUT)
        record["lut"] = key.lut.toStdString();
    // Cards count in percent while filter records hold a fraction: level 75 becomes 0.75.
    record["intensity"] = level / 100.0;
    return record;
}

} // namespace

FilterPanel::FilterPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    hint = new QLabel(this);
    hint->setObjectName(QStringLiteral("muted"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Created without a parent because setWidget below hands its ownership to the scroll area.
    _content = new QWidget();
    auto* content = new QVBoxLayout(_content);
    content->setContentsMargins(0, 0, 4, 0);
    content->setSpacing(8);
    content->addWidget(heading(QStringLiteral("Looks"), _content));
    _look_grid = make_card_grid();
    content->addLayout(_look_grid);
    content->addWidget(heading(QStringLiteral("LUTs"), _content));
    _lut_grid = make_card_grid();
    content->addLayout(_lut_grid);
    lut_hint = new QLabel(_content);
    lut_hint->setObjectName(QStringLiteral("muted"));
    lut_hint->setWordWrap(true);
    content->addWidget(lut_hint);
    content->addStretch(1);
    scroll->setWidget(_content);
    layout->addWidget(scroll, 1);

    import_button = new QPushButton(QStringLiteral(" Import LUT\u2026"), this);
    import_button->setToolTip(QStringLiteral("Add a 3D LUT (.cube file) to this project and use it as a filter"));
    import_button->setIconSize(QSize(13, 13));
    theme::set_icon(import_button, QStringLiteral("import"), 13);
    connect(import_button, &QPushButton::clicked, this, &FilterPanel::lutImportRequested);
    layout->addWidget(import_button);

    intensity = new PropertyRow(QStringLiteral("Intensity"), 0, 100, 100, QStringLiteral("%"), false, 1, this);
    intensity->slider->setToolTip(QStringLiteral("How strongly the filter is applied (double-click for 100 %)"));
    intensity->twirl->setChecked(true); // the gallery's one slider is always unfolded
    connect(intensity, &PropertyRow::changed, this, &FilterPanel::_on_intensity);
    layout->addWidget(intensity);

    // Single shot and restarted by each slider change, so thumbnails are re-rendered only after
    // the slider has rested for LEVEL_DELAY_MS, not at every step of a drag.
    _level_timer = new QTimer(this);
    _level_timer->setSingleShot(true);
    _level_timer->setInterval(LEVEL_DELAY_MS);
    connect(_level_timer, &QTimer::timeout, this, &FilterPanel::_apply_level);

    // "None" takes grid position 0, so the looks are numbered from 1 and the first look lands
    // beside it in the top row.
    _add_card({}, QStringLiteral("None"), QString(), _look_grid, 0);
    int index = 1;
    for (const filters::Preset& look : filters::PRESETS)
        _add_card({look.key, QString()}, look.label, QString(), _look_grid, index++);
    // _luts is still unset here, so even the empty list counts as a change and the "No LUTs yet"
    // text gets written.
    set_luts({});
    // Loading no clip gives the panel its starting state: selection hint shown, slider disabled.
    load_filter(nullptr, false);
}

// The workers are children of this widget and destroying a QThread that is still running is fatal,
// so they are stopped and waited for before QObject deletes the children.
FilterPanel::~FilterPanel() {
    shutdown();
}

// ---- cards ----------------------------------------------------------------------------------------

FilterPanel::Card* FilterPanel::_card(const FilterCardKey& key) {
    // Shares the const lookup; casting const away is valid because this overload is only called on
    // a non-const panel, whose cards are not const either.
    return const_cast<Card*>(std::as_const(*this)._card(key));
}

const FilterPanel::Card* FilterPanel::_card(const FilterCardKey& key) const {
    for (const Card& c : _cards)
        if (c.key == key)
            return &c;
    return nullptr;
}

QToolButton* FilterPanel::card(const FilterCardKey& key) const {
    const Card* c = _card(key);
    return c ? c->button : nullptr;
}

QImage FilterPanel::card_picture(const FilterCardKey& key) const {
    const Card* c = _card(key);
    return c ? c->shown : QImage();
}

// Returns a reference into _cards, which the next push_back may invalidate: use it at once and do
// not keep it.
FilterPanel::Card& FilterPanel::_add_card(const FilterCardKey& key, const QString& caption, const QString& tip,
                                          QGridLayout* grid, int index) {
    QToolButton* button = make_card(caption, tip, _content);
    add_card(grid, button, index);
    // The key is captured by value because the Card in the vector can move or be erased while the
    // button still exists.
    connect(button, &QToolButton::clicked, this, [this, key] { _pick(key); });
    _cards.push_back({key, button, QImage()});
    return _cards.back();
}

// Newlines separate the fields so that neighbouring values cannot run together. The source id
// comes first because _on_result evicts by that prefix.
QString FilterPanel::_cache_key(const FilterCardKey& key, int level) const {
    return source_id() + QLatin1Char('\n') + key.name + QLatin1Char('\n') + key.lut + QLatin1Char('\n') +
           QString::number(level);
}

// Picks the best picture at hand: the cached render for the current level, else the old thumbnail
// when keep_old is set, else the unfiltered source. Before any source is set, the sample scene
// stands in.
void FilterPanel::_paint_card(Card& card, bool keep_old) {
    const auto hit = _cache.constFind(_cache_key(card.key, _level));
    if (hit != _cache.constEnd())
        card.shown = *hit;
    else if (keep_old && !card.shown.isNull())
        return;
    else
        card.shown = _source.isNull() ? sample_frame(PREVIEW) : _source;
    card.button->setIcon(QIcon(QPixmap::fromImage(card.shown)));
}

void FilterPanel::_paint_all(bool keep_old) {
    for (Card& c : _cards)
        _paint_card(c, keep_old);
}

// Asks the cache rather than the cards, because a card may be showing an old level or the plain
// source while its render is pending. A failed render counts as done, since _on_result caches the
// source for it.
bool FilterPanel::rendered_all() const {
    for (const Card& c : _cards)
        if (!c.key.name.isEmpty() && !_cache.contains(_cache_key(c.key, _level)))
            return false;
    return true;
}

// A full PREVIEW thumbnail takes 224 x 126 x 4 = 112,896 bytes. Failed renders share their pixels
// with _source but are counted in full each time.
qint64 FilterPanel::cache_bytes() const {
    qint64 bytes = 0;
    for (const QImage& image : _cache)
        bytes += image.sizeInBytes();
    return bytes;
}

// Replaces only the LUT cards. A running worker is left alone: results for a card that is gone are
// cached but painted nowhere, and new cards are picked up by the request made when that worker
// ends.
void FilterPanel::set_luts(const std::vector<LutEntry>& luts) {
    const auto same_entry = [](const LutEntry& a, const LutEntry& b) { return a.name == b.name && a.path == b.path; };
    // Order matters in the comparison, as the cards follow the list. The grid count is checked
    // too, so a grid that does not match the list is rebuilt.
    if (_luts && _luts->size() == luts.size() && std::equal(luts.begin(), luts.end(), _luts->begin(), same_entry) &&
        _lut_grid->count() == static_cast<int>(luts.size()))
        return;
    _luts = luts;
    for (auto it = _cards.begin(); it != _cards.end();) {
        if (it->key.name == filters::LUT) {
            // Deleting the button also takes it out of the grid layout, so the new cards can start
            // again from index 0.
            delete it->button;
            it = _cards.erase(it);
        } else {
            ++it;
        }
    }
    int index = 0;
    for (const LutEntry& lut : luts)
        _paint_card(_add_card({filters::LUT, lut.path}, lut.name, lut.path, _lut_grid, index++), false);
    lut_hint->setText(luts.empty() ? QStringLiteral("No LUTs yet. Import a .cube file to use it as a filter.")
                                   : QString());
    // New buttons start unchecked, so the loaded filter has to be marked on them again.
    _show_checks();
    _request_renders();
}

// ---- the source picture ----------------------------------------------------------------------------

void FilterPanel::set_source(const std::optional<QString>& id, const QPixmap& picture) {
    // An id without a usable picture is treated like no id, so both cases share the "sample" cache
    // entries.
    const bool present = id && !picture.isNull() && !picture.size().isEmpty();
    const QString effective = present ? *id : QStringLiteral("sample");
    if (_source_id == effective)
        return;
    // The old worker is stopped before the serial moves on. It may still be reading the old PNG,
    // which is why the file is handed to _drop_png rather than removed directly.
    _stop_worker();
    _source_id = effective;
    ++_source_serial;
    // Every source is brought to exactly PREVIEW and to one pixel format here, so painting and
    // rendering need no size checks later.
    _source = cover_crop(present ? picture.toImage() : sample_frame(), PREVIEW)
                  .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The exchange empties _png before the call; otherwise _drop_png would take the path for the
    // current source and keep the file. It also makes the next request write a new PNG.
    _drop_png(std::exchange(_png, QString()));
    // Old thumbnails show another picture, so they are not kept: cards without a cached render
    // fall back to the new source at once.
    _paint_all(false);
    _request_renders();
}

void FilterPanel::forget_source() {
    _stop_worker();
    _cache.clear();
    // With no id stored, the next set_source cannot match it and return early, even if it names
    // the same id as before.
    _source_id.reset();
    // Results still on their way from the stopped worker carry the old serial and are dropped, so
    // they cannot refill the emptied cache.
    ++_source_serial;
}

// A PNG that no running worker reads any more is deleted; otherwise the worker's end deletes it.
void FilterPanel::_drop_png(const QString& png) {
    if (png.isEmpty() || png == _png)
        return;
    for (const Running& r : _running)
        if (r.png == png)
            return;
    QFile::remove(png);
}

// ---- rendering ------------------------------------------------------------------------------------

void FilterPanel::_request_renders() {
    // Each of these conditions is retried later: set_source requests again for a new source,
    // showEvent when the tab appears, and _on_finished when the current worker ends.
    if (_source.isNull() || !isVisible() || _worker)
        return;
    std::vector<FilterPreviewJob> jobs;
    std::vector<FilterCardKey> keys;
    for (const Card& c : _cards) {
        if (c.key.name.isEmpty() || _cache.contains(_cache_key(c.key, _level)))
            continue;
        // The job name is its index in keys, e.g. "0" or "1", which the ready handler turns back
        // into the card key. Both vectors must therefore grow together.
        jobs.push_back({QString::number(keys.size()), filter_record(c.key, _level)});
        keys.push_back(c.key);
    }
    if (jobs.empty())
        return;
    if (_png.isEmpty()) {
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/quorvel_fsrc_XXXXXX.png"));
        // The file has to outlive this object, since the worker reads it later by path. From here
        // on _drop_png or shutdown deletes it.
        file.setAutoRemove(false);
        if (!file.open())
            return;
        if (!_source.save(&file, "PNG")) {
            file.remove();
            return;
        }
        // Set only after a successful save, so after a failure the next request tries to write the
        // file again.
        _png = file.fileName();
    }
    _renders_requested += static_cast<int>(jobs.size());
    auto* worker = new FilterPreviewWorker(_png, std::move(jobs), this);
    const Tag tag{_source_serial, _level};
    // Tag and keys are copied into the handler: by the time a result arrives the panel may have
    // another source, level or set of cards.
    connect(worker, &FilterPreviewWorker::ready, this, [this, tag, keys](const QString& job, const QImage& image) {
        const size_t i = job.toULongLong();
        if (i < keys.size())
            _on_result(tag, keys[i], image);
    });
    connect(worker, &QThread::finished, this, [this, worker] { _on_finished(worker); });
    _worker = worker;
    // The worker is listed together with its PNG before it starts, so that _drop_png sees the file
    // as in use for as long as the thread may run.
    _running.push_back({worker, _png});
    worker->start();
}

void FilterPanel::_on_result(const Tag& tag, const FilterCardKey& key, const QImage& image) {
    // A stopped worker's late results name an old source or level: dropped, so nothing stale is cached.
    if (tag.source_serial != _source_serial || tag.level != _level)
        return;
    // A null image means the render failed. The plain source is cached in its place, so the card
    // counts as done; otherwise the request made when the worker ends would ask for it again and
    // again.
    const QImage thumbnail = image.isNull() ? _source
                                            : image.scaled(PREVIEW, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                                  .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    _cache.insert(_cache_key(key, tag.level), thumbnail);
    // Over the limit, only thumbnails of other sources are evicted. Those of the current source
    // stay at every level, so the cache can remain above CACHE_LIMIT. The newline in the prefix
    // keeps source "1" from matching "12".
    if (_cache.size() > CACHE_LIMIT) {
        const QString prefix = source_id() + QLatin1Char('\n');
        for (auto it = _cache.begin(); it != _cache.end();)
            it = it.key().startsWith(prefix) ? std::next(it) : _cache.erase(it);
    }
    if (Card* c = _card(key)) {
        _paint_card(*c, false);
        emit cardRendered(key.name, key.lut);
    }
}

// Runs for stopped workers as well as the current one. The entry leaves _running before _drop_png
// looks there, or the worker's own entry would keep the file alive.
void FilterPanel::_on_finished(FilterPreviewWorker* worker) {
    QString png;
    for (auto it = _running.begin(); it != _running.end(); ++it) {
        if (it->worker == worker) {
            png = it->png;
            _running.erase(it);
            break;
        }
    }
    worker->deleteLater();
    _drop_png(png);
    // A stopped worker is no longer _worker, and a newer one may already be running, so only the
    // end of the current worker starts another batch.
    if (worker == _worker) {
        _worker = nullptr;
        _request_renders(); // cards or levels that changed meanwhile
    }
}

// Does not wait for the thread. The worker stays in _running with its finished signal connected,
// so _on_finished still frees it and its PNG, while clearing _worker lets a new batch start right
// away.
void FilterPanel::_stop_worker() {
    if (!_worker)
        return;
    disconnect(_worker, &FilterPreviewWorker::ready, this, nullptr);
    _worker->stop();
    _worker = nullptr;
}

// ---- intensity and picks ---------------------------------------------------------------------------

void FilterPanel::_on_intensity(double value) {
    // Started even when nothing is emitted, because the thumbnails follow the slider in any case.
    _level_timer->start();
    // During load_filter the slider is moved by code, and reporting that would send the clip's own
    // value back as an edit.
    if (_loading || !_eligible || _filter.empty())
        return;
    emit filterEdited(json_text_at(_filter, "name"), value / 100.0, json_text_at(_filter, "lut"));
}

void FilterPanel::_apply_level() {
    // Rounds to the nearest multiple of LEVEL_STEP: 73 / 5 = 14.6 gives 15 and level 75, while 72
    // gives 14 and level 70. This limits how many levels are rendered and cached; filterEdited
    // still carries the exact value.
    const int level = static_cast<int>(std::lround(intensity->value() / static_cast<double>(LEVEL_STEP))) * LEVEL_STEP;
    if (level == _level)
        return;
    _stop_worker();
    _level = level;
    // Cards keep their thumbnail of the previous level until the new one arrives, rather than
    // flashing back to the unfiltered picture.
    _paint_all(true);
    _request_renders();
}

void FilterPanel::_pick(const FilterCardKey& key) {
    if (_loading)
        return;
    // A copy, since a second click on the applied card turns the choice into "None" while the
    // comparison needs the clicked key.
    FilterCardKey choice = key;
    const bool applied =
        _eligible && json_text_at(_filter, "name") == key.name && json_text_at(_filter, "lut") == key.lut;
    if (applied)
        choice = {};
    emit filterEdited(choice.name, intensity->value() / 100.0, choice.lut);
    // The click has already toggled the button by itself. This sets every check from _filter
    // again, which shows the new pick only if a receiver of the signal has called load_filter by
    // now.
    _show_checks();
}

void FilterPanel::load_filter(const Clip* clip, bool eligible) {
    _loading = true;
    // A null clip is never eligible, so the filter on the next line is read only from an existing
    // clip.
    _eligible = eligible && clip;
    _filter = _eligible ? filters::clean(clip->filter) : Json::object();
    _show_checks();
    const bool has_filter = !_filter.empty();
    intensity->setEnabled(has_filter);
    if (has_filter) {
        // A filter without a stored intensity counts as full strength, 1.0, which puts the slider
        // at 100.
        intensity->set_value(filters::clamp_intensity(_filter.value("intensity", Json(1.0))) * 100.0);
        _level_timer->start();
    }
    const QString lut = json_text_at(_filter, "lut");
    // The order decides which hint wins: no usable clip first, then a LUT whose file is gone, then
    // the usual instruction.
    if (!_eligible)
        hint->setText(HINT_SELECT);
    else if (json_text_at(_filter, "name") == filters::LUT && !QFileInfo::exists(lut))
        hint->setText(QStringLiteral("The LUT file is missing, so the clip shows no filter: ") + lut);
    else
        hint->setText(HINT_PICK);
    _loading = false;
}

void FilterPanel::_show_checks() {
    const QString name = json_text_at(_filter, "name");
    const QString lut = json_text_at(_filter, "lut");
    for (Card& c : _cards) {
        // LUT cards all share one name, so the path must match as well. "None" has an empty name
        // and is checked when the filter yields no name. setChecked does not emit clicked, so this
        // never leads back into _pick.
        const bool on = c.key.name == filters::LUT ? name == filters::LUT && lut == c.key.lut : c.key.name == name;
        c.button->setChecked(on);
    }
}

void FilterPanel::set_audio(bool on) {
    scroll->setVisible(!on);
    import_button->setVisible(!on);
    intensity->setVisible(!on);
    // Switching audio off leaves the hint text as it is; load_filter writes the text for the clip.
    if (on)
        hint->setText(HINT_AUDIO);
}

void FilterPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Requests made while the tab was hidden were skipped, so the missing thumbnails are caught up
    // here.
    _request_renders();
}

void FilterPanel::shutdown() {
    _level_timer->stop();
    _stop_worker();
    // The deadline is shared: if the first worker takes 1000 ms, the remaining ones have 500 ms
    // between them.
    const QDeadlineTimer deadline(SHUTDOWN_WAIT_MS);
    for (const Running& r : _running) {
        // _stop_worker reached only the current worker; this loop also covers earlier ones that
        // have not finished yet.
        r.worker->stop();
        r.worker->wait(deadline);
    }
    if (!_png.isEmpty())
        QFile::remove(std::exchange(_png, QString()));
}

} // namespace qv
