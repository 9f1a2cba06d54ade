/*
 * Builds the main window's widget tree: a top bar, then a vertical splitter with the left, player
 * and details panels above the timeline. _build_workspace drives the other builders and keeps the
 * splitters as members, since the panel builders use them as parents. The actions and the panels
 * placed here (media bin, text, filters, preview, properties) are members that must exist before
 * it runs. Widgets made without a parent are adopted by the layout or stack they are added to.
 */
#include "ui/main_window.h"

#include "ui/docks.h"
#include "ui/theme.h"
#include "ui/timeline/timeline.h"

#include <QAction>
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace qv {

namespace {

// The bar shows the menus in this order, and each title is also the key of its menu in _menus, so
// changing a title changes the key.
const QStringList MENU_TITLES = {"File", "Edit", "Insert", "Clip", "Canvas", "Playback", "View"};

struct CategoryTab {
    const char* text;
    const char* icon;
};
// The position in this table becomes the tab's button id and the page index in _left_stack, so the
// order must match the pages added in _build_left_panel.
const CategoryTab CATEGORY_TABS[] = {
    {"Media", "panel_media"},    {"Text", "text"}, {"Filters", "tab_filter"}, {"Animation", "tab_anim"},
    {"Transition", "tab_trans"},
};

struct TextButton {
    const char* text;
    const char* icon;
    const char* tip;
};
// _build_timeline_panel picks the click handler by position, so reordering these rows means
// changing the handlers too.
const TextButton TIMELINE_TEXT_BUTTONS[] = {
    {" Record", "mic", "Record a voiceover from the microphone onto an audio track (Ctrl+R)"},
    {" Layer", "layer_plus", "Add a video layer (Ctrl+Shift+L)"},
    {" Audio", "audio_plus", "Add an audio track (Ctrl+Shift+A)"},
};

QLabel* title_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("panelTitle"));
    return label;
}

} // namespace

// The label has no parent yet; whoever places it takes it over. The explicit 1 × 1 minimum
// overrides the one derived from the caption, so a layout or splitter can shrink the pane below
// the width of its text.
QWidget* MainWindow::_placeholder(const QString& name, const QString& caption) {
    auto* pane = new QLabel(caption);
    pane->setObjectName(name);
    pane->setAlignment(Qt::AlignCenter);
    pane->setProperty("placeholder", true);
    pane->setMinimumSize(1, 1);
    return pane;
}

void MainWindow::_build_workspace() {
    // Built from the window down: a widget that joins a tree under the application's style sheet has
    // its style worked out again for its whole subtree, so each panel joins once, in its final place.
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(_build_top_bar());

    auto* body = new QWidget(central);
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(6, 6, 6, 4);
    body_layout->setSpacing(0);
    outer->addWidget(body, 1);

    // With collapsing off, dragging a handle stops at a pane's minimum size instead of hiding the
    // pane.
    _vsplit = new QSplitter(Qt::Vertical, body);
    _vsplit->setObjectName(QStringLiteral("vSplit"));
    _vsplit->setChildrenCollapsible(false);
    body_layout->addWidget(_vsplit, 1);
    _hsplit = new QSplitter(Qt::Horizontal, _vsplit);
    _hsplit->setObjectName(QStringLiteral("hSplit"));
    _hsplit->setChildrenCollapsible(false);
    // The panels go in from left to right, which gives them the splitter indexes 0, 1 and 2 used
    // by the stretch factors below.
    _left_panel = _build_left_panel();
    _hsplit->addWidget(_left_panel);
    _hsplit->addWidget(_build_player_panel());
    _right_panel = _build_details_panel();
    _hsplit->addWidget(_right_panel);
    // Only the player in the middle stretches: when the window grows wider, it gets the extra
    // width and the side panels keep theirs.
    _hsplit->setStretchFactor(0, 0);
    _hsplit->setStretchFactor(1, 1);
    _hsplit->setStretchFactor(2, 0);

    // _hsplit is already a child of _vsplit; adding it before the timeline settles it at index 0.
    // The factors below then give extra height to the upper row, not to the timeline.
    _vsplit->addWidget(_hsplit);
    _vsplit->addWidget(_build_timeline_panel());
    _vsplit->setStretchFactor(0, 1);
    _vsplit->setStretchFactor(1, 0);
    _default_sizes();
}

// Stacks a fixed-height head above the content, which gets all the remaining height. The `header`
// callback fills the head and runs before this method returns, so references it captures need to
// live no longer than the call. A `min_width` of 0 sets no minimum.
QFrame* MainWindow::_frame(const std::function<void(QHBoxLayout*, QFrame*)>& header, QWidget* content, int min_width,
                           QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("panelFrame"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* head = new QFrame(frame);
    head->setObjectName(QStringLiteral("panelHead"));
    head->setFixedHeight(38);
    auto* head_layout = new QHBoxLayout(head);
    head_layout->setContentsMargins(12, 0, 12, 0);
    head_layout->setSpacing(6);
    // Called after the default height, margins and spacing are set, so a callback can replace
    // them, as the left panel does with its height of 54.
    header(head_layout, head);
    layout->addWidget(head);
    layout->addWidget(content, 1);
    if (min_width > 0)
        frame->setMinimumWidth(min_width);
    return frame;
}

// The default action supplies the text, icon, tooltip and enabled and checked state, and a click
// triggers it, so the button needs no connection of its own. It is returned without a parent.
QToolButton* MainWindow::_icon_button(QAction* action, const QString& name, int size) {
    auto* button = new QToolButton();
    button->setDefaultAction(action);
    button->setObjectName(name);
    button->setIconSize(QSize(size, size));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QFrame* MainWindow::_vsep() {
    return vsep();
}

QWidget* MainWindow::_build_top_bar() {
    auto* bar = new QFrame();
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setFixedHeight(48);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(14, 0, 12, 0);
    layout->setSpacing(8);
    layout->addSpacing(10);
    for (const QString& title : MENU_TITLES) {
        // The menu belongs to the window, not to the bar, and is left empty here; _menus hands it
        // out by title. InstantPopup opens it on press, without the delay of a press-and-hold
        // menu.
        auto* menu = new QMenu(title, this);
        _menus.insert(title, menu);
        auto* button = new QToolButton(bar);
        button->setObjectName(QStringLiteral("menuBtn"));
        button->setText(title);
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setCursor(Qt::PointingHandCursor);
        _menu_buttons.push_back(button);
        layout->addWidget(button);
    }
    // This stretch and the one after the name share the free space equally. The name therefore
    // sits midway between the menus and the buttons on the right, which need not be the middle of
    // the window.
    layout->addStretch(1);
    _project_name = new QLabel(QStringLiteral("Untitled"), bar);
    _project_name->setObjectName(QStringLiteral("projectName"));
    layout->addWidget(_project_name);
    layout->addStretch(1);
    for (QAction* action : {a_view_left, a_view_right, a_theme})
        layout->addWidget(_icon_button(action, QStringLiteral("tlBtn"), 18));

    _export_button = new QPushButton(QStringLiteral(" Export"), bar);
    _export_button->setObjectName(QStringLiteral("primary"));
    _export_button->setToolTip(QStringLiteral("Export video (Ctrl+M)"));
    _export_button->setCursor(Qt::PointingHandCursor);
    _export_button->setIconSize(QSize(14, 14));
    theme::set_icon(_export_button, QStringLiteral("export"), 14, QStringLiteral("on_accent"));
    connect(_export_button, &QPushButton::clicked, this, &MainWindow::export_video);
    layout->addWidget(_export_button);
    return bar;
}

// The stack and the button group come first because _frame runs the header callback at once, and
// that callback fills _left_tabs.
QFrame* MainWindow::_build_left_panel() {
    _left_stack = new QStackedWidget();
    _left_tabs = new QButtonGroup(this);
    _left_tabs->setExclusive(true);
    auto header = [this](QHBoxLayout* layout, QFrame* head) {
        // Replaces the height and margins set by _frame: the tabs show an icon above their text
        // and fill the head from edge to edge.
        head->setFixedHeight(54);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        int id = 0;
        for (const CategoryTab& tab : CATEGORY_TABS) {
            auto* button = new QToolButton(head);
            button->setObjectName(QStringLiteral("catTab"));
            button->setText(QLatin1String(tab.text));
            button->setCheckable(true);
            button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            button->setIconSize(QSize(16, 16));
            button->setCursor(Qt::PointingHandCursor);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            theme::set_icon(button, QLatin1String(tab.icon), 16);
            // Ids are given out from 0 in table order: Media is 0, Text 1, Filters 2, Animation 3
            // and Transition 4. Without explicit ids QButtonGroup would assign negative ones,
            // which are no page indexes.
            _left_tabs->addButton(button, id++);
            layout->addWidget(button);
        }
    };
    QFrame* frame = _frame(header, _left_stack, 330, _hsplit);
    // Same order as CATEGORY_TABS. The stack is already inside its frame at this point, so each
    // page enters the tree in its final place.
    for (QWidget* page : {_media_bin, _text_panel, _filter_panel, _animation_panel, _transition_panel})
        _left_stack->addWidget(page);
    // The first page added to a QStackedWidget becomes the current one, so checking button 0 is
    // enough to make tab and page agree.
    _left_tabs->button(0)->setChecked(true);
    connect(_left_tabs, &QButtonGroup::idClicked, _left_stack, &QStackedWidget::setCurrentIndex);
    return frame;
}

// Checking a button from code does not emit idClicked, so the page has to be switched here as
// well. An index without a button, such as 5, changes nothing.
void MainWindow::_set_left_tab(int index) {
    if (QAbstractButton* tab = _left_tabs->button(index)) {
        tab->setChecked(true);
        _left_stack->setCurrentIndex(index);
    }
}

QFrame* MainWindow::_build_player_panel() {
    auto* monitor = new QWidget(_hsplit);
    monitor->setObjectName(QStringLiteral("monitor"));
    monitor->setAttribute(Qt::WA_StyledBackground, true);
    monitor->setMinimumWidth(360);
    auto* layout = new QVBoxLayout(monitor);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The preview takes all the height the transport bar leaves.
    layout->addWidget(_preview_view, 1);

    auto* transport = new QFrame(monitor);
    transport->setObjectName(QStringLiteral("transport"));
    auto* bar = new QHBoxLayout(transport);
    bar->setContentsMargins(14, 8, 14, 8);
    bar->setSpacing(4);
    _tc_label = new QLabel(QStringLiteral("00:00:00:00"), transport);
    _tc_label->setObjectName(QStringLiteral("tcMain"));
    _dur_label = new QLabel(QStringLiteral("/ 00:00:00:00"), transport);
    _dur_label->setObjectName(QStringLiteral("tcDur"));
    bar->addWidget(_tc_label);
    bar->addSpacing(6);
    bar->addWidget(_dur_label);
    bar->addStretch(1);
    bar->addWidget(_icon_button(a_prev, QStringLiteral("transportBtn"), 18));
    bar->addSpacing(4);
    // Unlike its two neighbours this button has no default action, so its icon, size and tooltip
    // are set by hand.
    _play_button = new QToolButton(transport);
    _play_button->setObjectName(QStringLiteral("playBtn"));
    _play_button->setFixedSize(36, 36);
    _play_button->setIconSize(QSize(16, 16));
    _play_button->setToolTip(QStringLiteral("Play / Pause (Space)"));
    _play_button->setCursor(Qt::PointingHandCursor);
    theme::set_icon(_play_button, QStringLiteral("play"), 16, QStringLiteral("on_accent"));
    bar->addWidget(_play_button);
    bar->addSpacing(4);
    bar->addWidget(_icon_button(a_next, QStringLiteral("transportBtn"), 18));
    bar->addStretch(1);
    // Balances the two labels on the left so the play button stays centred.
    auto* balance = new QWidget(transport);
    // The 6 is the gap put between the two labels: hints of 90 and 84 make the filler 180 wide. It
    // is worked out once from the all-zero timecodes, and later label texts don't change it.
    balance->setFixedWidth(_tc_label->sizeHint().width() + _dur_label->sizeHint().width() + 6);
    bar->addWidget(balance);
    layout->addWidget(transport);

    // _fmt_label is created inside the callback, so it is set only once _frame has run; it starts
    // out empty.
    auto header = [this](QHBoxLayout* head_layout, QFrame* head) {
        head_layout->addWidget(title_label(QStringLiteral("Player"), head));
        head_layout->addStretch(1);
        _fmt_label = new QLabel(head);
        _fmt_label->setObjectName(QStringLiteral("fmtLabel"));
        head_layout->addWidget(_fmt_label);
    };
    // No minimum for the frame, as the monitor inside it already holds 360.
    return _frame(header, monitor, 0, _hsplit);
}

// Has the same minimum width as the left panel, 330, and wraps the existing _properties_panel.
QFrame* MainWindow::_build_details_panel() {
    auto header = [](QHBoxLayout* layout, QFrame* head) {
        layout->addWidget(title_label(QStringLiteral("Details"), head));
        layout->addStretch(1);
    };
    return _frame(header, _properties_panel, 330, _hsplit);
}

// Lays out its own tool bar instead of going through _frame, but keeps the object name
// "panelFrame", so style rules for that name cover it too.
QFrame* MainWindow::_build_timeline_panel() {
    auto* frame = new QFrame(_vsplit);
    frame->setObjectName(QStringLiteral("panelFrame"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QFrame(frame);
    bar->setObjectName(QStringLiteral("tlBar"));
    bar->setFixedHeight(40);
    auto* tools = new QHBoxLayout(bar);
    tools->setContentsMargins(10, 0, 10, 0);
    tools->setSpacing(2);
    // Each call makes a new line with a gap of 6 on both sides, besides the layout's own spacing
    // of 2.
    auto separator = [this, tools] {
        tools->addSpacing(6);
        tools->addWidget(_vsep());
        tools->addSpacing(6);
    };
    // Left of the stretch: undo and redo, the four editing tools, split, delete and keyframe buttons;
    // right of the text buttons: snapping and the zoom buttons.
    tools->addWidget(_icon_button(a_undo));
    tools->addWidget(_icon_button(a_redo));
    separator();
    // One button for each action in tool_actions, in that order.
    for (QAction* tool : tool_actions)
        tools->addWidget(_icon_button(tool));
    separator();
    tools->addWidget(_icon_button(a_split));
    tools->addWidget(_icon_button(a_delete));
    tools->addWidget(_icon_button(a_keyframe));
    tools->addStretch(1);
    int text_button = 0;
    for (const TextButton& spec : TIMELINE_TEXT_BUTTONS) {
        auto* button = new QToolButton(bar);
        button->setObjectName(QStringLiteral("tlText"));
        button->setText(QLatin1String(spec.text));
        button->setToolTip(QLatin1String(spec.tip));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIconSize(QSize(14, 14));
        button->setCursor(Qt::PointingHandCursor);
        theme::set_icon(button, QLatin1String(spec.icon), 14);
        // The counter follows TIMELINE_TEXT_BUTTONS: 0 records, 1 adds a video layer, and later
        // positions add an audio track. A further row with another job needs its own branch here.
        if (text_button == 0)
            connect(button, &QToolButton::clicked, this, &MainWindow::record_voiceover);
        else if (text_button == 1)
            connect(button, &QToolButton::clicked, this, &MainWindow::add_video_layer);
        else
            connect(button, &QToolButton::clicked, this, &MainWindow::add_audio_track);
        ++text_button;
        tools->addWidget(button);
    }
    separator();
    tools->addWidget(_icon_button(a_snap));
    separator();
    for (QAction* zoom : {a_zout, a_zin, a_fit})
        tools->addWidget(_icon_button(zoom));
    layout->addWidget(bar);
    // The widget gets a pointer to the window's project, not a copy, so both work on the same
    // data. _timeline is assigned here, and record_voiceover tests it for null before using it.
    _timeline = new TimelineWidget(&project);
    // std::exchange stores the new widget before the old one is deleted, so _timeline_view never
    // points at a deleted pane.
    delete std::exchange(_timeline_view, _timeline); // the real timeline replaces its placeholder
    _timeline_view->setMinimumHeight(190);
    layout->addWidget(_timeline_view, 1);
    return frame;
}

} // namespace qv
