/*
 * Shows an agent's execution sessions as a list with the chosen session's detail beside it, or a
 * busy or empty page when there is nothing to list. The controller holds the agent, read state,
 * rows and selection, and the widgets here are redrawn from it. A click on refresh or a move in
 * the list goes to the controller, and its changed signal leads back to refreshView, which picks
 * the page and rebuilds the detail. m_syncingList breaks the loop between the two directions while
 * the list is being set from the controller. Resizes of the split area go separately through the
 * event filter to arrangeSplit.
 */
#include "ui/panes/execution_history_panel.h"

#include "controllers/panes/execution_history_controller.h"
#include "controllers/panes/execution_session_list_model.h"
#include "controllers/panes/pane_time_text.h"
#include "models/agent.h"
#include "ui/panes/execution_session_delegate.h"
#include "ui/panes/execution_transcript_view.h"
#include "ui/run_console/tool_snapshot_card.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pane_layout.h"
#include "ui/widgets/pill.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"

#include <QBoxLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

using Controller = ExecutionHistoryController;

constexpr int kListWidth = 320;
// Below this width beside the list the detail goes under the list.
constexpr int kNarrowestDetail = 300;

// Selectable text that wraps at its width, long ids and paths anywhere.
TextBlock *selectableText(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *block = new TextBlock(parent);
    block->setTextStyle(style);
    block->setText(text);
    return block;
}

// Makes a one-line frame whose colour comes from a themed style sheet. The shape is not final for
// the split's divider: arrangeSplit turns it when the layout changes direction.
QFrame *divider(Qt::Orientation orientation, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Vertical ? QFrame::VLine : QFrame::HLine);
    setThemedStyleSheet(line, [](const ThemeRoles &roles) {
        return u"color: %1;"_s.arg(roles.outlineVariant.name());
    });
    return line;
}

// Read-only text in a box of at most 160 pixels; longer text scrolls inside the box, so a long
// error can't push the rest of the summary far down.
QPlainTextEdit *codeBlock(const QString &text, QWidget *parent)
{
    auto *code = new QPlainTextEdit(parent);
    code->setReadOnly(true);
    code->setFont(PaneFonts::monospace(12));
    code->setPlainText(text);
    code->setMaximumHeight(160);
    return code;
}

} // namespace

// Both public constructors only build a controller, from the paths or from a reader, and delegate
// to the private one, so the widgets are set up in a single place.
ExecutionHistoryPanel::ExecutionHistoryPanel(AppPaths &paths, std::shared_ptr<Agent> agent,
                                             QWidget *parent)
    : ExecutionHistoryPanel(std::make_unique<Controller>(paths, std::move(agent)), parent)
{
}

ExecutionHistoryPanel::ExecutionHistoryPanel(Controller::SessionReader reader,
                                             std::shared_ptr<Agent> agent, QWidget *parent)
    : ExecutionHistoryPanel(std::make_unique<Controller>(std::move(reader), std::move(agent)),
                            parent)
{
}

ExecutionHistoryPanel::ExecutionHistoryPanel(std::unique_ptr<Controller> controller,
                                             QWidget *parent)
    : QWidget(parent)
    , m_controller(std::move(controller))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The header bar and the line under it, hidden without an agent.
    m_header = new QWidget(this);
    auto *headerColumn = new QVBoxLayout(m_header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(0);
    auto *header = new QWidget(m_header);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 10, 8, 10);
    auto *titles = new QVBoxLayout;
    titles->addWidget(
        styledLabel(u"Execution History"_s, {18, QFont::DemiBold, ThemeRole::onSurface}, header));
    m_agentName = styledLabel({}, {12, QFont::Normal, ThemeRole::onSurfaceVariant}, header);
    titles->addWidget(m_agentName);
    headerRow->addLayout(titles, 1);
    m_refresh = paneRefreshButton(u"Refresh execution history"_s, header);
    headerRow->addWidget(m_refresh);
    headerColumn->addWidget(header);
    headerColumn->addWidget(divider(Qt::Horizontal, m_header));
    outer->addWidget(m_header);

    // The order in which pages are added fixes their index, and refreshView switches by those
    // numbers. A page inserted before another one would shift them.
    m_body = new QStackedWidget(this);
    // 0: busy, 1: empty state, 2: list and detail.
    m_busy = addBusyPage(m_body);

    auto *emptyPage = new QWidget(m_body);
    auto *emptyLayout = new QVBoxLayout(emptyPage);
    emptyLayout->addStretch();
    auto *icon = new QLabel(emptyPage);
    PaneFonts::showIcon(icon, u"history"_s, ThemeRole::onSurfaceVariant, 40);
    emptyLayout->addWidget(icon, 0, Qt::AlignHCenter);
    m_emptyTitle = styledLabel({}, {16, QFont::DemiBold, ThemeRole::onSurface}, emptyPage);
    emptyLayout->addWidget(m_emptyTitle, 0, Qt::AlignHCenter);
    m_emptyText = styledLabel({}, {13, QFont::Normal, ThemeRole::onSurfaceVariant}, emptyPage);
    m_emptyText->setWordWrap(true);
    m_emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyText);
    emptyLayout->addStretch();
    m_body->addWidget(emptyPage);

    m_split = new QWidget(m_body);
    auto *splitRow = new QBoxLayout(QBoxLayout::LeftToRight, m_split);
    splitRow->setContentsMargins(0, 0, 0, 0);
    splitRow->setSpacing(0);
    QWidget *split = m_split;
    // The split's own width decides the arrangement, so its resize events are watched rather than
    // those of the whole panel.
    m_split->installEventFilter(this);
    m_list = new QListView(split);
    m_list->setFixedWidth(kListWidth);
    // The model has to be set before selectionModel() is connected below, because setModel gives
    // the view a new selection model and a connection to the earlier one would hear nothing.
    m_list->setModel(&m_controller->rows());
    m_list->setItemDelegate(new ExecutionSessionDelegate(m_list));
    // Lets the view measure one row and use that for the others. This holds because the delegate's
    // size hint ignores the index; a row height that depended on the session would break it.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    splitRow->addWidget(m_list);
    m_splitDivider = divider(Qt::Vertical, split);
    splitRow->addWidget(m_splitDivider);
    m_detail = new ExecutionTranscriptView(m_controller->transcript(), split);
    splitRow->addWidget(m_detail, 1);
    m_body->addWidget(split);
    outer->addWidget(m_body, 1);

    connect(m_refresh, &QToolButton::clicked, this, [this] { m_controller->refresh(); });
    // Current-row changes, by mouse or keyboard, select the session by its id, not by its row
    // number. Invalid indexes, such as when the current row goes away, and changes made by
    // refreshView itself are ignored.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid() && !m_syncingList) {
                    m_controller->selectSession(
                        current.data(ExecutionSessionListModel::idRole).toString());
                }
            });
    connect(m_controller.get(), &Controller::changed, this, [this] { refreshView(); });
    // Fills the widgets once by hand, since the connection above reports only later changes of the
    // controller.
    refreshView();
}

ExecutionHistoryPanel::~ExecutionHistoryPanel() = default;

bool ExecutionHistoryPanel::eventFilter(QObject *watched, QEvent *event)
{
    // The resize is only observed, not consumed: the event still goes on to the base class and to
    // the split itself.
    if (watched == m_split && event->type() == QEvent::Resize) {
        arrangeSplit();
    }
    return QWidget::eventFilter(watched, event);
}

void ExecutionHistoryPanel::arrangeSplit()
{
    // The list keeps its 320 beside the detail while the detail has room; in a narrower pane
    // the row wraps: the list above, the detail below it.
    auto *row = static_cast<QBoxLayout *>(m_split->layout());
    // The 1 is the divider, so the sides stay together from 320 + 1 + 300 = 621 pixels upwards; at
    // 620 the detail moves under the list.
    const bool sideBySide = m_split->width() >= kListWidth + 1 + kNarrowestDetail;
    // Nothing to do when the direction already fits. At 700 pixels with a left-to-right row both
    // sides of the comparison are true and the method returns, so most resize steps don't touch
    // the layout.
    if (sideBySide == (row->direction() == QBoxLayout::LeftToRight)) {
        return;
    }
    row->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_splitDivider->setFrameShape(sideBySide ? QFrame::VLine : QFrame::HLine);
    if (sideBySide) {
        // Each branch has to undo the limits of the other: here the height limit of the stacked
        // form is lifted before the fixed width is set again.
        m_list->setMaximumHeight(QWIDGETSIZE_MAX);
        m_list->setFixedWidth(kListWidth);
    } else {
        // setFixedWidth had set both the minimum and the maximum width, so both are released to
        // let the list span the whole pane.
        m_list->setMinimumWidth(0);
        m_list->setMaximumWidth(QWIDGETSIZE_MAX);
        // Stacked, the list gets at most 320 * 2 / 3 = 213 pixels of height, which leaves the rest
        // to the detail.
        m_list->setMaximumHeight(kListWidth * 2 / 3);
    }
}

// Hands the agent to the controller and touches no widget itself; the view follows when the
// controller emits changed. A null agent is allowed and leads to the "No Agent Selected" page.
void ExecutionHistoryPanel::setAgent(std::shared_ptr<Agent> agent)
{
    m_controller->setAgent(std::move(agent));
}

// Brings every part in line with the controller's present state. The missing agent is checked
// before the read state, so without an agent the state does not matter. The loading, failed and
// empty states return early with their page, and only a loaded one goes on to the list and the
// detail.
void ExecutionHistoryPanel::refreshView()
{
    const std::shared_ptr<Agent> &agent = m_controller->agent();
    m_header->setVisible(agent != nullptr);
    m_agentName->setText(agent ? agent->name : QString());
    const Controller::ReadState state = m_controller->readState();
    // Disabled during a read, so that a second one can't be started from the button before the
    // first has ended.
    m_refresh->setEnabled(agent && state != Controller::ReadState::loading);
    if (!agent) {
        m_emptyTitle->setText(u"No Agent Selected"_s);
        m_emptyText->setText(u"Select an agent to inspect execution history."_s);
        m_body->setCurrentIndex(1);
        return;
    }
    switch (state) {
    case Controller::ReadState::loading:
        m_body->setCurrentIndex(0);
        return;
    case Controller::ReadState::failed:
        m_emptyTitle->setText(u"History Unavailable"_s);
        m_emptyText->setText(u"Failed to load execution sessions."_s);
        m_body->setCurrentIndex(1);
        return;
    case Controller::ReadState::empty:
        m_emptyTitle->setText(u"No Executions Yet"_s);
        m_emptyText->setText(u"Runs, failures, waiting-for-input sessions, and execution "
                             u"transcripts will appear here."_s);
        m_body->setCurrentIndex(1);
        return;
    case Controller::ReadState::loaded:
        break;
    }
    // The list follows the controller's selection here; only the user's moves select.
    m_syncingList = true;
    const QModelIndex index = m_controller->rows().index(m_controller->selectedIndex());
    // Setting the current index emits currentChanged at once, within the call. With m_syncingList
    // raised the handler skips it, and the controller isn't told to select what it has just
    // reported as selected.
    if (m_list->currentIndex() != index) {
        m_list->setCurrentIndex(index);
    }
    m_body->setCurrentIndex(2);
    // Can be lowered right here because the signal was handled synchronously. Left raised, it
    // would make the list ignore the user's later moves.
    m_syncingList = false;
    rebuildDetail();
}

void ExecutionHistoryPanel::rebuildDetail()
{
    // Without a selected session the detail keeps what it last showed.
    const ExecutionSession *session = m_controller->selectedSession();
    if (!session) {
        return;
    }
    // Has to run before buildSummary, which looks at the transcript's messages to decide whether
    // to add the note about an empty transcript. The returned update goes to the detail view
    // together with the new summary.
    const ExecutionTranscriptModel::Update update = m_controller->showSelectedTranscript();
    m_detail->showSession(buildSummary(*session), update);
}

// Builds a fresh widget on each call, with no parent; rebuildDetail passes it straight to the
// detail view. Texts are copied into the labels at this moment, so a changed session shows up only
// after another build.
QWidget *ExecutionHistoryPanel::buildSummary(const ExecutionSession &session)
{
    auto *summary = new QWidget;
    auto *column = new QVBoxLayout(summary);
    // The transcript's cards follow below, 12 pixels apart as the summary's own parts.
    column->setContentsMargins(20, 16, 20, 12);
    column->setSpacing(12);

    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(selectableText(u"Execution "_s + session.id,
                                       {16, QFont::DemiBold, ThemeRole::onSurface}, summary),
                        1);
    // The tone travels as an int because roleOfTone also serves the list's delegate, which reads
    // it from model data. That way the pill and the chip in the list share one mapping from tone
    // to colour.
    titleRow->addWidget(new Pill(Controller::statusLabel(session),
                                 ExecutionSessionDelegate::roleOfTone(
                                     static_cast<int>(Controller::statusTone(session.status))),
                                 summary));
    column->addLayout(titleRow);

    auto *facts = new QWidget(summary);
    auto *flow = new FlowLayout(facts, 24, 8);
    const QPair<QString, QString> items[] = {
        {u"Created"_s, paneTimeText(session.createdAt)},
        {u"Updated"_s, paneTimeText(session.updatedAt)},
        {u"Needs Input"_s, Controller::needsInputText(session)},
        {u"Response ID"_s, Controller::responseIdText(session)},
    };
    for (const auto &[label, value] : items) {
        auto *item = new QWidget(facts);
        auto *itemColumn = new QVBoxLayout(item);
        itemColumn->setContentsMargins(0, 0, 0, 0);
        itemColumn->setSpacing(2);
        itemColumn->addWidget(
            styledLabel(label, {11, QFont::Normal, ThemeRole::onSurfaceVariant}, item));
        TextBlock *valueText =
            selectableText(value, {13, QFont::Medium, ThemeRole::onSurface}, item);
        // A long value, such as a response id, is held to two lines of at most 320 pixels, so one
        // fact can't take over the row of facts.
        valueText->setMaximumLines(2);
        valueText->setMaximumWidth(320);
        itemColumn->addWidget(valueText);
        flow->addWidget(item);
    }
    column->addWidget(facts);

    // An empty text means there is no error to show, and then the heading is left out along with
    // the box. The two sections below keep their headings and show a note instead.
    const QString lastError = Controller::lastErrorText(session);
    if (!lastError.isEmpty()) {
        column->addWidget(
            styledLabel(u"Last Error"_s, {14, QFont::DemiBold, ThemeRole::onSurface}, summary));
        column->addWidget(codeBlock(lastError, summary));
    }

    column->addWidget(
        styledLabel(u"Tools Sent To LLM"_s, {14, QFont::DemiBold, ThemeRole::onSurface}, summary));
    if (session.remoteToolSnapshots.empty()) {
        column->addWidget(styledLabel(u"No remote tool snapshot recorded for this execution."_s,
                                      {13, QFont::Normal, ThemeRole::onSurfaceVariant}, summary));
    }
    // One card for each recorded snapshot, in stored order; with none the loop adds nothing and
    // the note above stands alone.
    for (const Json &snapshot : session.remoteToolSnapshots) {
        column->addWidget(
            new ToolSnapshotCard(Controller::buildRemoteToolSnapshot(snapshot), summary));
    }

    column->addWidget(
        styledLabel(u"Transcript"_s, {14, QFont::DemiBold, ThemeRole::onSurface}, summary));
    // Only the heading and, if needed, the note belong to the summary. The entries themselves are
    // drawn by the detail view from the transcript model.
    if (m_controller->transcript().messages().empty()) {
        column->addWidget(styledLabel(u"No visible transcript entries for this execution."_s,
                                      {13, QFont::Normal, ThemeRole::onSurfaceVariant}, summary));
    }
    return summary;
}

} // namespace tovrin::ui
