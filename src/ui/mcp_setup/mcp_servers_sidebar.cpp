/*
 * Builds the servers sidebar and keeps it in step with the controller. Input goes out as
 * controller calls: search text and row clicks directly, menu picks as tasks. State comes back
 * through showState(), which shows one of three stacked pages (spinner, message or list) and has
 * syncRows() fill the rows. Row widgets are reused by position, so a row stands for the server
 * setServer() last gave it, and handlers ask for serverId() when they run.
 */
#include "ui/mcp_setup/mcp_servers_sidebar.h"

#include "controllers/mcp_setup/mcp_setup_rules.h"
#include "services/task_scope.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/icon_view.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pane_layout.h"
#include "ui/widgets/row_highlight.h"
#include "ui/widgets/theme_roles.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kSidebarMargin = 12;

// Each add menu action carries its McpAddWay as an int under this property, so refreshAddMenu()
// can tell from the action alone which way it stands for.
const char *const kAddWay = "tovrinAddWay";

QString addWayLabel(McpAddWay way)
{
    switch (way) {
    case McpAddWay::installFromRegistry:
        return u"Install from Tovrinai Registry"_s;
    case McpAddWay::newBlankServer:
        return u"New blank server"_s;
    case McpAddWay::addFromUrl:
        return u"Add from MCP URL"_s;
    }
    // Reached only with a value outside the three names. Without a default case, a compiler with
    // switch warnings on can point out a way added later.
    return {};
}

} // namespace

McpActiveMark::McpActiveMark(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(10, 10);
    // The mouse goes to the row behind, so the mark is part of the row's clickable surface.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void McpActiveMark::setActive(bool active)
{
    if (active != m_active) {
        m_active = active;
        update();
    }
}

void McpActiveMark::paintEvent(QPaintEvent *)
{
    const ThemeRoles &roles = ThemeRoles::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // An inset of 1 leaves a circle 8 across in the 10 wide widget. Half of the 1.5 wide outline,
    // 0.75, falls outside that circle and still fits.
    const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (m_active) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(roles.primary);
    } else {
        painter.setPen(QPen(roles.outline, 1.5));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawEllipse(circle);
}

McpServerRow::McpServerRow(QWidget *parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 4, 8);
    row->setSpacing(10);
    m_mark = new McpActiveMark(this);
    m_mark->setObjectName(u"mcp.row.mark"_s);
    row->addWidget(m_mark, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_name = new ElidedLabel(QString(), this);
    m_name->setObjectName(u"mcp.row.name"_s);
    m_name->setTextStyle(TextStyle{.pixelSize = 13, .weight = QFont::DemiBold});
    // The line names what makes a server unusable ("Setup needed", "Disabled") last, so it wraps
    // rather than cutting those off in a narrow sidebar.
    m_line = mcpSetupLabel(QString(),
                           TextStyle{.pixelSize = 11, .role = ThemeRole::onSurfaceVariant}, this);
    m_line->setObjectName(u"mcp.row.line"_s);
    m_line->setWordWrap(true);
    // Presses over the texts must reach the row, whose button handling turns them into clicked().
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_line->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    nameRow->addWidget(m_name, 1);
    m_update = new IconView(u"system_update_alt"_s, ThemeRole::primary, 16, this);
    m_update->setObjectName(u"mcp.row.update"_s);
    // A hidden icon takes no room in the layout, so the name gets the full width until
    // setAvailableUpdate() shows it.
    m_update->hide();
    nameRow->addWidget(m_update, 0, Qt::AlignVCenter);
    texts->addLayout(nameRow);
    texts->addWidget(m_line);
    row->addLayout(texts, 1);
    // Unlike the labels this button takes the mouse itself, so pressing it opens the actions
    // without selecting the server.
    m_actions = paneIconButton(u"mcp.row.actions"_s, u"Server actions"_s, this);
    m_actions->setIcon(PaneFonts::icon(u"more_vert"_s, ThemeRole::onSurfaceVariant));
    row->addWidget(m_actions, 0, Qt::AlignVCenter);
}

// The row may have shown another server before, so the id and every text are replaced. Selection,
// separator and update icon have their own setters, and syncRows() calls them all.
void McpServerRow::setServer(const McpServerConfig &config, bool active,
                             const McpPrerequisiteStatus &status)
{
    m_serverId = config.serverId;
    m_mark->setActive(active);
    m_mark->setToolTip(active ? u"Active"_s : u"Inactive"_s);
    m_name->setText(config.name);
    m_name->setToolTip(config.name);
    const QString line = serverRowLine(config, status);
    if (m_line->text() != line) {
        m_line->setText(line);
    }
    // The visible texts sit in child labels and the button's own text stays empty, so assistive
    // tools get name and line from here.
    setAccessibleName(config.name);
    setAccessibleDescription(line);
}

// A latest version of "1.4.0" shows the icon with "Update available: v1.4.0". No value hides it
// and clears the tip, so a reused row keeps nothing of its former server.
void McpServerRow::setAvailableUpdate(const std::optional<QString> &latest)
{
    m_update->setVisible(latest.has_value());
    m_update->setToolTip(latest ? u"Update available: v%1"_s.arg(*latest) : QString());
}

void McpServerRow::setSelected(bool selected)
{
    if (selected != m_selected) {
        m_selected = selected;
        update();
    }
}

void McpServerRow::setSeparated(bool separated)
{
    if (separated != m_separated) {
        m_separated = separated;
        update();
    }
}

QSize McpServerRow::sizeHint() const
{
    // The row is never lower than 48: a layout hint of 40 gives 48, one of 61 stays 61.
    return {240, std::max(48, layout()->sizeHint().height())};
}

void McpServerRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The highlight leaves out the top and bottom pixel rows. Highlights of neighbours thus stay
    // apart although the list has no spacing, and the separator, centred on the last pixel row, is
    // not covered.
    paintRowHighlight(painter, rect().adjusted(0, 1, 0, -1), m_selected, hasFocus(), 8);
    if (m_separated) {
        painter.setPen(QPen(ThemeRoles::current().outlineVariant, 1));
        painter.drawLine(QPointF(8, height() - 0.5), QPointF(width() - 8, height() - 0.5));
    }
}

// Only builds the widgets; the content comes with the first showState(). The controller is held by
// reference and must be alive whenever a handler or showState() runs.
McpServersSidebar::McpServersSidebar(McpSetupController &controller, QWidget *parent)
    : McpSetupRegion(parent)
    , m_controller(controller)
{
    setObjectName(u"mcp.sidebar"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kSidebarMargin, kSidebarMargin, kSidebarMargin, kSidebarMargin);
    column->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    QLabel *heading =
        mcpSetupLabel(u"Servers"_s, TextStyle{.pixelSize = 16, .weight = QFont::DemiBold}, this);
    heading->setObjectName(u"mcp.sidebar.heading"_s);
    header->addWidget(heading, 1);
    m_add = new QToolButton(this);
    m_add->setObjectName(u"mcp.add"_s);
    m_add->setToolTip(u"Add MCP server"_s);
    m_add->setAccessibleName(u"Add MCP server"_s);
    m_add->setIcon(PaneFonts::icon(u"add"_s, ThemeRole::primary));
    m_add->setIconSize(QSize(20, 20));
    m_add->setAutoRaise(true);
    m_add->setFocusPolicy(Qt::StrongFocus);
    m_add->setPopupMode(QToolButton::InstantPopup);
    m_add->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_addMenu = new QMenu(m_add);
    m_addMenu->setObjectName(u"mcp.add.menu"_s);
    for (const McpAddWay way :
         {McpAddWay::installFromRegistry, McpAddWay::newBlankServer, McpAddWay::addFromUrl}) {
        QAction *action = m_addMenu->addAction(addWayLabel(way));
        action->setProperty(kAddWay, int(way));
        // The way is captured by value, because the loop variable is gone by the time the action
        // is triggered.
        connect(action, &QAction::triggered, this, [this, way] {
            m_controller.tasks().start(u"Adding an MCP server"_s, m_controller.runAddWay(way));
        });
    }
    // What can be added is asked again right before the menu opens, in addition to the refresh in
    // showState().
    connect(m_addMenu, &QMenu::aboutToShow, this, &McpServersSidebar::refreshAddMenu);
    m_add->setMenu(m_addMenu);
    header->addWidget(m_add, 0, Qt::AlignVCenter);
    column->addLayout(header);

    m_search = new QLineEdit(this);
    m_search->setObjectName(u"mcp.search"_s);
    m_search->setPlaceholderText(u"Search MCP servers"_s);
    m_search->setClearButtonEnabled(true);
    m_search->addAction(PaneFonts::icon(u"search"_s, ThemeRole::onSurfaceVariant),
                        QLineEdit::LeadingPosition);
    // Nothing is filtered here. The controller gets each edit, and the rows follow when syncRows()
    // next reads listedServers().
    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_controller.handleSearchChanged(text); });
    column->addWidget(m_search);

    m_body = new QStackedWidget(this);
    // The returned ring sits inside its stack page. showState() relies on this when it takes the
    // ring's parent as the page to show.
    m_spinner = addBusyPage(m_body);
    m_spinner->setObjectName(u"mcp.sidebar.spinner"_s);
    m_empty = new QLabel(m_body);
    m_empty->setObjectName(u"mcp.sidebar.empty"_s);
    m_empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(0, 16, 0, 0);
    m_empty->setProperty("tovrinRole", u"secondary"_s);
    m_body->addWidget(m_empty);

    auto *rows = new QWidget;
    rows->setAutoFillBackground(false);
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    // The stretch stays the last item, since syncRows() inserts rows in front of it. It keeps a
    // short list at the top.
    m_rowsLayout->addStretch(1);
    auto *scroll = new QScrollArea(m_body);
    scroll->setObjectName(u"mcp.sidebar.rows"_s);
    // The region's own colour shows through the list.
    scroll->setStyleSheet(
        u"QScrollArea#mcp\\.sidebar\\.rows, QScrollArea#mcp\\.sidebar\\.rows > QWidget,"
        " QScrollArea#mcp\\.sidebar\\.rows > QWidget > QWidget"
        " { background: transparent; }"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list takes the viewport's width, so with the horizontal bar off the row lines wrap
    // instead of running out of view.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(rows);
    m_listPage = scroll;
    m_body->addWidget(scroll);
    column->addWidget(m_body, 1);
}

void McpServersSidebar::refreshAddMenu()
{
    for (QAction *action : m_addMenu->actions()) {
        action->setEnabled(m_controller.canAdd(McpAddWay(action->property(kAddWay).toInt())));
    }
}

void McpServersSidebar::showState()
{
    m_add->setEnabled(!m_controller.isBusy(McpSetupBusy::saving));
    refreshAddMenu();
    // Until a list is there the spinner stands in for it; later reloads keep the rows on screen
    // and the status line shows the progress.
    if (m_controller.isBusy(McpSetupBusy::loadingList) && m_controller.servers().empty()) {
        m_body->setCurrentWidget(m_spinner->parentWidget());
        return;
    }
    // Must come before the page is chosen, since the checks below read m_rows.
    syncRows();
    // servers() is the full list and m_rows what the search leaves of it: five servers with no
    // match give the second message, no servers at all the first.
    if (m_controller.servers().empty()) {
        m_empty->setText(u"No MCP servers yet."_s);
        m_body->setCurrentWidget(m_empty);
    } else if (m_rows.isEmpty()) {
        m_empty->setText(u"No servers match your search."_s);
        m_body->setCurrentWidget(m_empty);
    } else {
        m_body->setCurrentWidget(m_listPage);
    }
}

// Matches the number of rows to the listed servers, then refills each one. Going from five servers
// to three drops the last two widgets and rewrites the first three, whichever servers were
// removed.
void McpServersSidebar::syncRows()
{
    const std::vector<McpServerConfig> listed = m_controller.listedServers();
    while (m_rows.size() > qsizetype(listed.size())) {
        // A row may be the one whose signal led here: it goes once control is back.
        McpServerRow *row = m_rows.takeLast();
        m_rowsLayout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    while (m_rows.size() < qsizetype(listed.size())) {
        auto *row = new McpServerRow;
        // Named by position, not by server: the size before the append is the new row's index, so
        // the first is mcp.row.0.
        row->setObjectName(u"mcp.row.%1"_s.arg(m_rows.size()));
        // The handlers capture the row rather than an id, because a later refill can give the same
        // widget another server.
        connect(row, &QAbstractButton::clicked, this,
                [this, row] { m_controller.handleSelectServer(row->serverId()); });
        connect(row->actionsButton(), &QToolButton::clicked, this,
                [this, row] { openServerActions(row); });
        m_rowsLayout->insertWidget(int(m_rows.size()), row);
        m_rows.append(row);
    }
    const bool actionsEnabled = m_controller.serverActionsEnabled();
    const std::optional<QString> &selected = m_controller.selectedServerId();
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        McpServerRow *row = m_rows.at(i);
        // Both loops above have made the two sizes equal, so the index is valid in the list as
        // well.
        const McpServerConfig &config = listed[std::size_t(i)];
        row->setServer(config, m_controller.isActive(config.serverId),
                       m_controller.prerequisiteStatusOf(config.serverId));
        row->setAvailableUpdate(m_controller.availableUpdate(config.serverId));
        // Without a selected server the optional equals no id, and every row is unselected.
        row->setSelected(selected == config.serverId);
        // Of three rows the first two get the line.
        row->setSeparated(i + 1 < m_rows.size());
        row->actionsButton()->setEnabled(actionsEnabled);
    }
}

QMenu *McpServersSidebar::openServerActions(McpServerRow *row)
{
    // Copied up front: popup() returns at once, and the row can be given another server while the
    // menu is open.
    const QString serverId = row->serverId();
    auto *menu = new QMenu(this);
    menu->setObjectName(u"mcp.row.actions.menu"_s);
    // Each opening makes a new menu, which would otherwise stay with the sidebar after closing.
    // The returned pointer is therefore good only until the menu closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // QMenu shows no tool tips of its actions unless told to.
    menu->setToolTipsVisible(true);
    for (const McpServerMenuItem &item : m_controller.serverMenuItems(serverId)) {
        QAction *action = menu->addAction(item.label);
        if (!item.toolTip.isEmpty()) {
            action->setToolTip(item.toolTip);
        }
        action->setEnabled(item.enabled);
        // The id and the action kind are captured by value, since the item does not outlive the
        // loop.
        connect(action, &QAction::triggered, this, [this, serverId, what = item.action] {
            m_controller.tasks().start(u"Running an MCP server action"_s,
                                       m_controller.runServerAction(what, serverId));
        });
    }
    QToolButton *button = row->actionsButton();
    // Opens at the lower left corner of the button.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    return menu;
}

} // namespace tovrin::ui
