/*
 * Builds the settings dialog: a navigation column, a stack of pages and three resize handles laid
 * over one work area. Clicks and edits go from the widgets to the controller, and its changed
 * signal runs showState, which copies the controller's state back into the widgets. The controller
 * must exist before the pages are built, and the widgets before the first showState. Loading is
 * put off until after the first paint, and however the dialog ends, the controller is closed too.
 * The showSettingsDialog coroutines run the dialog and complete once the dialog object is gone.
 */
#include "ui/settings/settings_dialog.h"

#include "controllers/app_themes.h"
#include "ui/directory_selection_service.h"
#include "ui/settings/auth_profiles_section.h"
#include "ui/settings/dialog_resize_grip_painter.h"
#include "ui/settings/provider_model_section.h"
#include "ui/widgets/button_style.h"
#include "ui/widgets/confirmation_dialog.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/row_highlight.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/theme_roles.h"
#include "ui/widgets/toggle_switch.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// Shared by the navigation column's fixed width and the rows' size hint, so that the two stay in
// step.
constexpr int kNavigationWidth = 230;
constexpr int kHandleThickness = 10;
// Larger than kHandleThickness, so the corner handle reaches past the place where the two strips
// cross and is easier to hit.
constexpr int kCornerSize = 18;
constexpr int kPageMargin = 24;

// Ties a section to its row: the section value is the lookup key for both the page and the row,
// and the key text ends the row's object name, as in "settings.nav.mcp".
struct NavEntry
{
    SettingsSection section;
    QString title;
    QString icon;
    QString key;
};

// The list is built on the first call and then shared. Its order is the order of the rows and of
// the pages in the stack. The constructor looks up a page for each entry, so a section added here
// also needs a page put into m_pages before that loop runs.
const QList<NavEntry> &navEntries()
{
    static const QList<NavEntry> entries{
        {SettingsSection::general, u"General"_s, u"tune"_s, u"general"_s},
        {SettingsSection::mcp, u"MCP Servers"_s, u"cloud_queue"_s, u"mcp"_s},
        {SettingsSection::llm, u"Provider & Model"_s, u"smart_toy"_s, u"llm"_s},
        {SettingsSection::auth, u"Auth"_s, u"lock_outline"_s, u"auth"_s},
        {SettingsSection::about, u"About"_s, u"info_outline"_s, u"about"_s},
    };
    return entries;
}

// One row of the navigation column: icon and title, tinted with the primary colour while its
// section is shown.
class NavRow final : public QAbstractButton
{
public:
    // The row paints itself, so the title is stored as the button's text for paintEvent to read
    // back, while the icon name is kept separately because QAbstractButton has no place for a
    // name.
    NavRow(const QString &title, const QString &icon, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_icon(icon)
    {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // Changes only the highlight and repaints just when the value differs, as showState calls this
    // for every row on each state change.
    void setSelected(bool selected)
    {
        if (selected != m_selected) {
            m_selected = selected;
            update();
        }
    }
    bool isSelected() const { return m_selected; }

    // The 16 pixels taken off match the right margin of the navigation column: 230 - 16 = 214,
    // which fills the column exactly.
    QSize sizeHint() const override { return {kNavigationWidth - 16, 44}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The colours are read at paint time and not stored, so a repaint is enough to pick up
        // another theme.
        const ThemeRoles &roles = ThemeRoles::current();
        QPainter painter(this);
        paintRowHighlight(painter, rect(), m_selected, hasFocus(), 10);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = m_selected ? roles.primary : roles.onSurfaceVariant;
        // Centres a 20 pixel icon vertically: in a row 44 high, (44 - 20) / 2 puts its top at 12.
        // The icon ends at x = 32, and the text starts at 44, leaving a gap of 12.
        const QRect iconBox(12, (height() - 20) / 2, 20, 20);
        PaneFonts::icon(m_icon, color).paint(&painter, iconBox);
        painter.setPen(m_selected ? roles.onSurface : roles.onSurfaceVariant);
        painter.setFont(
            TextStyle{.pixelSize = 14, .weight = m_selected ? QFont::DemiBold : QFont::Normal}
                .apply(font()));
        painter.drawText(rect().adjusted(44, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    QString m_icon;
    bool m_selected = false;
};

// A strip or corner over the work area whose pointer drags resize the dialog.
class ResizeHandle final : public QWidget
{
public:
    enum class Axis {
        horizontal,
        vertical,
        both,
    };

    // onDrag receives the horizontal and vertical movement since the last mouse event, not since
    // the press. It is called without a check, so it must hold a callable.
    ResizeHandle(Axis axis, std::function<void(qreal, qreal)> onDrag, QWidget *parent)
        : QWidget(parent)
        , m_axis(axis)
        , m_onDrag(std::move(onDrag))
    {
        setCursor(axis == Axis::horizontal ? Qt::SizeHorCursor
                  : axis == Axis::vertical ? Qt::SizeVerCursor
                                           : Qt::SizeFDiagCursor);
        // Leaves the background undrawn, so the content beneath the handle stays visible.
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            // Positions are taken in global coordinates because the handle itself moves as the
            // dialog is resized; local ones would shift along with it and distort the movement.
            m_last = event->globalPosition();
            m_dragging = true;
        }
        // Accepted for every button, so that a press on the handle does not go on to the widgets
        // that contain it.
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        event->accept();
        if (!m_dragging) {
            return;
        }
        const QPointF delta = event->globalPosition() - m_last;
        // Moved forward before the callback, so each movement is reported once: a pointer going
        // from x = 500 to 507 and then 510 reports 7 and 3, not 7 and 10.
        m_last = event->globalPosition();
        // A strip passes on its own direction and zero for the other, so a slanted drag on the
        // right edge cannot change the height.
        m_onDrag(m_axis == Axis::vertical ? 0.0 : delta.x(),
                 m_axis == Axis::horizontal ? 0.0 : delta.y());
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_dragging = false;
        event->accept();
    }

    void paintEvent(QPaintEvent *) override
    {
        // The two edge strips draw nothing and show themselves by their cursor; the grip belongs
        // to the corner.
        if (m_axis != Axis::both) {
            return;
        }
        const DialogResizeGripPainter grip(ThemeRoles::current().outlineVariant);
        QPainter painter(this);
        grip.paint(painter, QSizeF(size()));
    }

private:
    Axis m_axis;
    std::function<void(qreal, qreal)> m_onDrag;
    // The global position at the last press or move, which has meaning only while m_dragging is
    // true.
    QPointF m_last;
    bool m_dragging = false;
};

// The vertical line between the navigation and the body, in the colour of the theme in use.
class Divider final : public QWidget
{
public:
    explicit Divider(QWidget *parent)
        : QWidget(parent)
    {
        setFixedWidth(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ThemeRoles::current().outlineVariant);
    }
};

// Wrapping is on for every label made here, so long text grows downwards and does not force the
// page wider, which matters because the pages have no horizontal scroll bar.
QLabel *makeLabel(const QString &text, const TextStyle &style, const QString &objectName,
                  QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setFont(style.apply(label->font()));
    label->setWordWrap(true);
    return label;
}

QLabel *makeSecondary(const QString &text, const QString &objectName, QWidget *parent)
{
    QLabel *label = makeLabel(text, TextStyle{.pixelSize = 13}, objectName, parent);
    label->setProperty("tovrinRole", u"secondary"_s);
    return label;
}

// A switch with its title and explanation on the left.
QWidget *switchRow(const QString &title, QLabel *text, ToggleSwitch *toggle,
                   const QString &objectName)
{
    // Created without a parent; the layout that receives the row adopts it. The explanation label
    // and the switch may have been created under the page, and adding them to this row's layouts
    // moves them under the row.
    auto *row = new QWidget;
    row->setObjectName(objectName);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(
        makeLabel(title, TextStyle{.pixelSize = 14, .weight = QFont::Medium}, {}, row));
    texts->addWidget(text);
    // The stretch of 1 gives the texts all the spare width, which keeps the switch at the right
    // edge.
    layout->addLayout(texts, 1);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

// A page of the body that scrolls when the dialog is smaller than its content.
QWidget *scrollingPage(QWidget *content, const QString &objectName)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(objectName);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width, which the page needs since its horizontal
    // scroll bar is turned off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    // The scroll area takes ownership of the content here, and the caller in turn hands the scroll
    // area to the stack.
    scroll->setWidget(content);
    return scroll;
}

// The widget of a page with its column of rows.
std::pair<QWidget *, QVBoxLayout *> pageColumn(int spacing)
{
    // The page has no parent yet, so the caller has to pass it on, as the page builders do by
    // wrapping it with scrollingPage.
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(kPageMargin, 4, kPageMargin, kPageMargin);
    column->setSpacing(spacing);
    return {page, column};
}

const TextStyle kSectionTitle{.pixelSize = 20, .weight = QFont::DemiBold};
const TextStyle kGroupTitle{.pixelSize = 16, .weight = QFont::DemiBold};

} // namespace

SettingsDialog::SettingsDialog(SettingsDialogServices services, const QString &currentThemeName,
                               McpSetupCallback onOpenMcpSetup,
                               SettingsDialogController::ThemeCallback onThemeChanged)
    : ModalDialog(u"Settings"_s, new QWidget, ScrimMode::cancelOnClick)
    , m_onOpenMcpSetup(std::move(onOpenMcpSetup))
{
    setObjectName(u"settings.dialog"_s);
    // Comes before the pages, because ProviderModelSection and AuthProfilesSection are constructed
    // with the controller's own sub-controllers.
    m_controller = new SettingsDialogController(std::move(services), currentThemeName,
                                                std::move(onThemeChanged), this);

    // The empty widget given to the base class in the initializer list; everything but the Close
    // button is built inside it.
    m_workArea = content();
    m_workArea->setObjectName(u"settings.work_area"_s);
    auto *row = new QHBoxLayout(m_workArea);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildNavigation());
    auto *divider = new Divider(m_workArea);
    divider->setObjectName(u"settings.divider"_s);
    row->addWidget(divider);

    m_stack = new QStackedWidget(m_workArea);
    m_stack->setObjectName(u"settings.body"_s);
    m_pages.insert(SettingsSection::general, buildGeneralPage());
    m_pages.insert(SettingsSection::mcp, buildMcpPage());
    m_providerModel = new ProviderModelSection(m_controller->providerModel());
    m_pages.insert(SettingsSection::llm, scrollingPage(m_providerModel, u"settings.page.llm"_s));
    m_pages.insert(SettingsSection::auth, new AuthProfilesSection(m_controller->authProfiles()));
    m_pages.insert(SettingsSection::about, buildAboutPage());
    // Adding a page makes the stack its owner. The stack order follows the navigation, but
    // showState picks pages by widget, so nothing depends on their index.
    for (const NavEntry &entry : navEntries()) {
        m_stack->addWidget(m_pages.value(entry.section));
    }
    row->addWidget(m_stack, 1);

    // One callback serves all three handles. The drag goes to the controller instead of resizing a
    // widget directly.
    const auto resize = [this](qreal dx, qreal dy) { m_controller->resizeDialog(dx, dy); };
    // The handles are children of the work area but not part of its layout, so they lie over the
    // content and get their geometry from placeHandles alone.
    m_rightHandle = new ResizeHandle(ResizeHandle::Axis::horizontal, resize, m_workArea);
    m_rightHandle->setObjectName(u"settings.resize.right"_s);
    m_bottomHandle = new ResizeHandle(ResizeHandle::Axis::vertical, resize, m_workArea);
    m_bottomHandle->setObjectName(u"settings.resize.bottom"_s);
    m_cornerHandle = new ResizeHandle(ResizeHandle::Axis::both, resize, m_workArea);
    m_cornerHandle->setObjectName(u"settings.resize.corner"_s);
    // Installed once the three handles exist, because the first resize event seen by the filter
    // makes placeHandles use them all.
    m_workArea->installEventFilter(this);

    m_close = addButton(u"Close"_s, ButtonKind::text);
    m_close->setObjectName(u"settings.close"_s);
    connect(m_close, &QPushButton::clicked, this, [this] {
        // The controller is closed first and the dialog finished afterwards with an empty result.
        // Since the finished signal and the destructor also call close, it has to tolerate
        // repeated calls.
        m_controller->close();
        finish(QVariant());
    });
    // However the dialog ends (Close, Esc, a click on the scrim), its results stop applying.
    connect(this, &ModalDialog::finished, m_controller, &SettingsDialogController::close);
    connect(m_controller, &SettingsDialogController::changed, this, &SettingsDialog::showState);
    // The page builders leave values, visibility and enabled states unset, so this first call
    // fills them in before the dialog is shown.
    showState();
}

SettingsDialog::~SettingsDialog()
{
    // The dialog can go with its window while open: its state is closed before the widgets the
    // state is shown in are gone.
    disconnect(m_controller, nullptr, this, nullptr);
    // Runs after the disconnect, so a changed signal sent while closing cannot reach showState on
    // a dialog that is being destroyed.
    m_controller->close();
}

QWidget *SettingsDialog::buildNavigation()
{
    auto *column = new QWidget;
    column->setObjectName(u"settings.navigation"_s);
    column->setFixedWidth(kNavigationWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 4, 16, 4);
    layout->setSpacing(4);
    for (const NavEntry &entry : navEntries()) {
        auto *navRow = new NavRow(entry.title, entry.icon, column);
        navRow->setObjectName(u"settings.nav."_s + entry.key);
        const SettingsSection section = entry.section;
        // A click only asks the controller for the section. The row's highlight and the visible
        // page follow in showState, so the two cannot be changed separately from here.
        connect(navRow, &QAbstractButton::clicked, this,
                [this, section] { m_controller->selectSection(section); });
        m_navRows.insert(section, navRow);
        layout->addWidget(navRow);
    }
    layout->addStretch(1);
    return column;
}

QWidget *SettingsDialog::buildGeneralPage()
{
    const auto [page, column] = pageColumn(10);

    m_generalHeading =
        makeLabel(u"Workspace Storage"_s, kGroupTitle, u"settings.general.heading"_s, page);
    column->addWidget(m_generalHeading);
    column->addWidget(makeSecondary(
        u"Choose location of agents directory. Changes are saved immediately, but a full app "
        "restart is required before all services switch to the new location."_s,
        u"settings.general.storage_text"_s, page));

    m_progress = new QProgressBar(page);
    m_progress->setObjectName(u"settings.general.progress"_s);
    // Equal minimum and maximum turn the bar into a busy indicator without a percentage; showState
    // shows it while a general operation is running.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    column->addWidget(m_progress);

    auto *fieldLabel = makeLabel(u"Agents directory"_s, TextStyle{.pixelSize = 13},
                                 u"settings.general.field_label"_s, page);
    column->addWidget(fieldLabel);
    m_agentsField = new QLineEdit(page);
    m_agentsField->setObjectName(u"settings.general.agents_directory"_s);
    m_agentsField->setPlaceholderText(u"Agents directory"_s);
    fieldLabel->setBuddy(m_agentsField);
    // textEdited reports typing but not setText, so the refill in showState does not come back to
    // the controller as an edit.
    connect(m_agentsField, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_controller->setAgentsDirectoryText(text); });
    column->addWidget(m_agentsField);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_save = new QPushButton(u"Save"_s, page);
    m_save->setObjectName(u"settings.general.save"_s);
    m_browse = new QPushButton(u"Browse"_s, page);
    m_browse->setObjectName(u"settings.general.browse"_s);
    m_reset = new QPushButton(u"Reset"_s, page);
    m_reset->setObjectName(u"settings.general.reset"_s);
    ButtonStyle::apply(m_save, ButtonLook::raised);
    ButtonStyle::apply(m_browse, ButtonLook::outlined);
    ButtonStyle::apply(m_reset, ButtonLook::outlined);
    for (QPushButton *button : {m_save, m_browse, m_reset}) {
        // Keeps these buttons from becoming a dialog's automatic default, which Enter in the path
        // field would otherwise press.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(m_save, &QPushButton::clicked, this, [this] {
        // Saving is a coroutine, so it is handed to the controller's task runner with a
        // description of the work. Reset below is a plain call and needs no task.
        m_controller->tasks().start(u"Saving the general settings"_s,
                                    m_controller->saveGeneralSettings());
    });
    connect(m_browse, &QPushButton::clicked, this, [this] {
        m_controller->tasks().start(u"Choosing the agents directory"_s,
                                    m_controller->chooseAgentsDirectory());
    });
    connect(m_reset, &QPushButton::clicked, this, [this] { m_controller->resetGeneralSettings(); });

    m_overrideNote = makeSecondary(u"Environment override active: `TOVRINAI_AGENTS_ROOT` is "
                                   "overriding the saved setting for this run."_s,
                                   u"settings.general.override_note"_s, page);
    column->addWidget(m_overrideNote);

    column->addSpacing(12);
    column->addWidget(
        makeLabel(u"Telemetry"_s, kGroupTitle, u"settings.general.telemetry"_s, page));
    m_telemetry = new ToggleSwitch(page);
    m_telemetry->setObjectName(u"settings.general.telemetry_switch"_s);
    m_telemetry->setAccessibleName(u"Enable telemetry"_s);
    // Starts empty because its wording depends on whether the telemetry change is still unsaved;
    // showState composes the text.
    m_telemetryText = makeSecondary(QString(), u"settings.general.telemetry_text"_s, page);
    column->addWidget(switchRow(u"Enable telemetry"_s, m_telemetryText, m_telemetry,
                                u"settings.general.telemetry_row"_s));

    m_status = makeLabel(QString(), TextStyle{.pixelSize = 13}, u"settings.general.status"_s, page);
    column->addWidget(m_status);

    m_timestamps = new ToggleSwitch(page);
    m_timestamps->setObjectName(u"settings.general.timestamps_switch"_s);
    m_timestamps->setAccessibleName(u"Show Message Timestamps"_s);
    column->addWidget(
        switchRow(u"Show Message Timestamps"_s,
                  makeSecondary(u"Display timestamps where available in outputs."_s, {}, page),
                  m_timestamps, u"settings.general.timestamps_row"_s));
    m_autoExpand = new ToggleSwitch(page);
    m_autoExpand->setObjectName(u"settings.general.auto_expand_switch"_s);
    m_autoExpand->setAccessibleName(u"Auto-expand Tool Events"_s);
    column->addWidget(
        switchRow(u"Auto-expand Tool Events"_s,
                  makeSecondary(u"Prefer expanded visibility for tool event logs."_s, {}, page),
                  m_autoExpand, u"settings.general.auto_expand_row"_s));
    // A click flips the switch; the controller decides what it shows from then on.
    connect(m_telemetry, &QAbstractButton::clicked, this, [this](bool on) {
        m_controller->tasks().start(u"Saving the telemetry setting"_s,
                                    m_controller->changeTelemetryEnabled(on));
    });
    // clicked is used because setChecked does not emit it. With toggled, each refresh in showState
    // that changes the switch would start another save.
    connect(m_timestamps, &QAbstractButton::clicked, this, [this](bool on) {
        m_controller->tasks().start(u"Saving the timestamp setting"_s,
                                    m_controller->changeShowMessageTimestamps(on));
    });
    connect(m_autoExpand, &QAbstractButton::clicked, this, [this](bool on) {
        m_controller->tasks().start(u"Saving the tool event setting"_s,
                                    m_controller->changeAutoExpandToolEvents(on));
    });

    auto *themeRow = new QHBoxLayout;
    themeRow->addWidget(
        makeLabel(u"Theme"_s, TextStyle{.pixelSize = 14, .weight = QFont::Medium}, {}, page), 1);
    QStringList themeNames;
    for (const auto &theme : AppThemes::themes()) {
        themeNames.append(theme.first);
    }
    m_theme = new SegmentedChoice(themeNames, page);
    m_theme->setObjectName(u"settings.general.theme"_s);
    // The segments are created in the order of AppThemes::themes(), so an index is enough to find
    // the name. The lambda keeps its own copy of the names, and an index outside the list is
    // ignored.
    connect(m_theme, &SegmentedChoice::selected, this, [this, themeNames](int index) {
        if (index >= 0 && index < themeNames.size()) {
            m_controller->selectTheme(themeNames.at(index));
        }
    });
    themeRow->addWidget(m_theme);
    column->addLayout(themeRow);
    column->addStretch(1);
    return scrollingPage(page, u"settings.page.general"_s);
}

QWidget *SettingsDialog::buildMcpPage()
{
    const auto [page, column] = pageColumn(14);
    column->addWidget(makeLabel(u"MCP Servers"_s, kSectionTitle, u"settings.mcp.title"_s, page));
    auto *card = new QFrame(page);
    card->setObjectName(u"settings.mcp.card"_s);
    card->setProperty("tovrinRole", u"card"_s);
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(20, 18, 20, 18);
    cardColumn->setSpacing(12);
    cardColumn->addWidget(makeLabel(u"Use MCP setup to add & start enabled servers."_s,
                                    TextStyle{.pixelSize = 14}, u"settings.mcp.text"_s, card));
    m_openMcpSetup = new QPushButton(u"Open MCP Setup"_s, card);
    m_openMcpSetup->setObjectName(u"settings.mcp.open"_s);
    m_openMcpSetup->setAutoDefault(false);
    ButtonStyle::apply(m_openMcpSetup, ButtonLook::raised);
    connect(m_openMcpSetup, &QPushButton::clicked, this, &SettingsDialog::openMcpSetup);
    cardColumn->addWidget(m_openMcpSetup, 0, Qt::AlignLeft);
    column->addWidget(card);
    column->addStretch(1);
    return scrollingPage(page, u"settings.page.mcp"_s);
}

QWidget *SettingsDialog::buildAboutPage()
{
    const auto [page, column] = pageColumn(10);
    column->addWidget(makeLabel(u"About"_s, kSectionTitle, u"settings.about.title"_s, page));
    column->addWidget(
        makeLabel(u"Tovrin AI Studio"_s, kGroupTitle, u"settings.about.name"_s, page));
    // Set once while building; showState does not touch this page's texts.
    m_version = makeSecondary(SettingsDialogController::aboutVersionLine(),
                              u"settings.about.version"_s, page);
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_version);
    column->addStretch(1);
    return scrollingPage(page, u"settings.page.about"_s);
}

void SettingsDialog::openMcpSetup()
{
    m_controller->close();
    // Copied to a local before the dialog finishes, so the call below does not depend on a member
    // of a dialog that is on its way out. The setup is opened after finish, not on top of a dialog
    // still running.
    const McpSetupCallback callback = m_onOpenMcpSetup;
    finish(QVariant());
    // The callback may be empty, and calling an empty std::function would throw; the dialog then
    // just closes.
    if (callback) {
        callback();
    }
}

QSize SettingsDialog::sizeInWindow(QSize windowSize)
{
    // The controller works out the size, and it also receives the handle drags. Its fractional
    // result is rounded to whole pixels.
    return m_controller->layoutFor(QSizeF(windowSize)).toSize();
}

void SettingsDialog::paintEvent(QPaintEvent *event)
{
    ModalDialog::paintEvent(event);
    if (!m_firstFramePainted) {
        // Set before the timer is queued, so further paints in the meantime do not queue a second
        // load.
        m_firstFramePainted = true;
        // The loading waits until the first frame is out.
        QTimer::singleShot(0, this, [this] {
            // The dialog may have been hidden between the paint and the timer. If it was
            // destroyed, the timer's context object already prevents the call.
            if (isVisible()) {
                m_controller->startInitialLoad();
            }
        });
    }
}

bool SettingsDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The work area is watched, not the dialog, because the handles are placed in the work area's
    // coordinates. The event is passed on, so the layout still sees the resize.
    if (watched == m_workArea && event->type() == QEvent::Resize) {
        placeHandles();
    }
    return ModalDialog::eventFilter(watched, event);
}

void SettingsDialog::placeHandles()
{
    const QRect area = m_workArea->rect();
    // QRect::right() is the last pixel inside, one less than the width here, hence the + 1. For a
    // work area 800 wide, 799 + 1 - 10 = 790, so the strip covers pixels 790 to 799.
    m_rightHandle->setGeometry(area.right() + 1 - kHandleThickness, 0, kHandleThickness,
                               area.height());
    m_bottomHandle->setGeometry(0, area.bottom() + 1 - kHandleThickness, area.width(),
                                kHandleThickness);
    m_cornerHandle->setGeometry(area.right() + 1 - kCornerSize, area.bottom() + 1 - kCornerSize,
                                kCornerSize, kCornerSize);
    // Raising puts the handles above the pages, which would otherwise take the mouse. The corner
    // comes last so that it wins over the ends of both strips, which it overlaps.
    for (QWidget *handle : {m_rightHandle, m_bottomHandle, m_cornerHandle}) {
        handle->raise();
    }
}

// Copies the whole state into the widgets at once, without tracking what changed. It runs on every
// changed signal, so each step has to be harmless when repeated with the same values.
void SettingsDialog::showState()
{
    const SettingsDialogState &state = m_controller->state();
    const QList<SettingsSection> listed = m_controller->navigationSections();
    for (auto it = m_navRows.cbegin(); it != m_navRows.cend(); ++it) {
        // The cast holds because buildNavigation puts nothing but NavRow objects into m_navRows.
        auto *navRow = static_cast<NavRow *>(it.value());
        navRow->setVisible(listed.contains(it.key()));
        navRow->setSelected(it.key() == state.selectedSection);
    }
    // The body section is asked for separately from the selected one, which sets the highlight
    // above, so the controller can show a page other than the selected section's.
    m_stack->setCurrentWidget(m_pages.value(m_controller->bodySection()));

    const bool busy = state.generalBusy;
    m_progress->setVisible(busy);
    // Setting equal text again would move the caret to the end while the user is typing in the
    // middle of the path.
    if (m_agentsField->text() != state.agentsDirectoryText) {
        m_agentsField->setText(state.agentsDirectoryText);
    }
    for (QPushButton *button : {m_save, m_browse, m_reset}) {
        button->setEnabled(!busy);
    }
    m_overrideNote->setVisible(state.agentsRootOverridden);
    // The switches show the pending values, not the saved ones. This also replaces whatever
    // position a click left them in.
    m_telemetry->setChecked(state.pendingTelemetryEnabled);
    m_timestamps->setChecked(state.pendingShowMessageTimestamps);
    m_autoExpand->setChecked(state.pendingAutoExpandToolEvents);
    for (ToggleSwitch *toggle : {m_telemetry, m_timestamps, m_autoExpand}) {
        toggle->setEnabled(!busy);
    }
    m_telemetryText->setText(
        u"Send sanitized usage and reliability events to TovrinAI. Prompts, "
        "secrets, and file contents are excluded."_s
        + (m_controller->telemetryChangeUnsaved() ? u" Unsaved change."_s : QString()));
    m_status->setText(state.generalStatus);
    m_status->setVisible(!state.generalStatus.isEmpty());
    // Stays -1 when no theme carries the selected name, so an unknown name is not shown as the
    // first theme.
    int themeIndex = -1;
    const auto &themes = AppThemes::themes();
    for (int i = 0; i < themes.size(); ++i) {
        if (themes.at(i).first == state.selectedThemeName) {
            themeIndex = i;
        }
    }
    m_theme->setSelectedIndex(themeIndex);
    // Which providers the section shows follows the flags the General section last read.
    if (state.savedFeatureFlags != m_sectionFlags) {
        // Remembered before the refresh, so the section is refreshed once per change of the flags
        // and not on every state change.
        m_sectionFlags = state.savedFeatureFlags;
        m_providerModel->refresh();
    }

    // Both checks are needed: the constructor calls showState before the dialog is open, and a
    // change can still arrive after the controller has been closed. While open, this is how a new
    // size from a handle drag takes effect.
    if (state.dialogOpen && isOpen()) {
        updatePlacement();
    }
}

QCoro::Task<> showSettingsDialog(QWidget *parent, std::function<void()> onOpenMcpSetup,
                                 std::function<void(const QString &)> onThemeChanged,
                                 QString currentThemeName)
{
    // Both services need the top-level window for their own dialogs; without a parent they are
    // created with a null window.
    QWidget *window = parent ? parent->window() : nullptr;
    SettingsDialogServices services =
        SettingsDialogServices::product(std::make_shared<DirectorySelectionService>(window),
                                        std::make_shared<ModalConfirmationPrompt>(window));
    QCoro::Task<> shown =
        showSettingsDialog(parent, std::move(services), std::move(onOpenMcpSetup),
                           std::move(onThemeChanged), std::move(currentThemeName));
    co_await shown;
}

// The services, callbacks and theme name are taken by value so that they live in the coroutine's
// frame; references could dangle once it suspends.
QCoro::Task<> showSettingsDialog(QWidget *parent, SettingsDialogServices services,
                                 std::function<void()> onOpenMcpSetup,
                                 std::function<void(const QString &)> onThemeChanged,
                                 QString currentThemeName)
{
    auto *dialog = new SettingsDialog(std::move(services), currentThemeName,
                                      std::move(onOpenMcpSetup), std::move(onThemeChanged));
    // Turns null when the dialog is destroyed, which lets the loop below test for that without
    // touching a deleted object.
    const QPointer<SettingsDialog> watch(dialog);
    // Suspends until the dialog ends. The answer is not used, as changes go through the controller
    // and the callbacks while the dialog is open.
    const std::optional<QVariant> answer = co_await ModalDialog::run(parent, dialog);
    Q_UNUSED(answer)
    // The dialog and its scrim go at the next turn of the event loop.
    while (watch) {
        // A zero-length single-shot timer gives the event loop one turn, in which the pending
        // deletion can run, and the pointer is then tested again. The caller therefore resumes
        // only after the dialog is really gone.
        QTimer turn;
        turn.setSingleShot(true);
        turn.start(0);
        co_await turn;
    }
}

} // namespace tovrin::ui
