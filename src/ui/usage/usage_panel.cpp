/*
 * Builds the usage tab from two nested stacks: the outer one switches between a no-agent message
 * and the content, the inner one between a busy ring, an empty message and a scrolling list of day
 * cards. Inputs, refresh requests and show events are passed to UsagePanelController, whose
 * changed signal leads back to showState. That method chooses the pages from the controller's
 * state and has the cards rebuilt when the result number differs from the one they were made from.
 */
#include "ui/usage/usage_panel.h"

#include "controllers/usage/usage_panel_controller.h"
#include "ui/usage/usage_day_card.h"
#include "ui/usage/usage_label.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/pane_layout.h"
#include "ui/widgets/theme_roles.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

const QString kNote =
    u"Input/output totals are the real, billed numbers from each provider. The instructions / "
    u"tools / conversation split below each model is a rough character-count estimate (~4 "
    u"chars/token) computed locally — providers don't report that breakdown, so treat it as "
    u"directional, not exact."_s;

UsageLabel *centred(const QString &text, QWidget *parent)
{
    auto *label = new UsageLabel(text, {{14, QFont::Normal, ThemeRole::onSurfaceVariant}}, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

UsagePanel::UsagePanel(QWidget *parent)
    : QWidget(parent)
    , m_controller(std::make_unique<UsagePanelController>())
{
    setObjectName(u"usagePanel"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    // Added first, so this is page 0 and the content below is page 1; showState selects the outer
    // pages by these indexes.
    m_noAgent = centred(u"Select an agent to view usage"_s, m_pages);
    m_pages->addWidget(m_noAgent);

    auto *content = new QWidget(m_pages);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 8);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(
        new UsageLabel(u"Usage"_s, {{18, QFont::DemiBold, ThemeRole::onSurface}}, content));
    m_agentLine = new UsageLabel({}, {{12, QFont::Normal, ThemeRole::onSurfaceVariant}}, content);
    titles->addWidget(m_agentLine);
    header->addLayout(titles, 1);
    m_refresh = paneRefreshButton(u"Refresh"_s, content);
    header->addWidget(m_refresh, 0, Qt::AlignTop);
    column->addLayout(header);

    m_note =
        new UsageLabel(kNote, {{12, QFont::Normal, ThemeRole::onSurfaceVariant}, true}, content);
    m_note->setWrapping(true);
    column->addWidget(m_note);

    m_body = new QStackedWidget(content);
    m_busy = addBusyPage(m_body);
    m_empty = centred(u"No LLM usage recorded yet."_s, m_body);
    m_body->addWidget(m_empty);
    m_scroll = new QScrollArea(m_body);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // With setWidgetResizable the day column follows the viewport's width, so in a narrow pane the
    // labels wrap or are cut instead of the list scrolling sideways.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent because setWidget takes ownership of it.
    m_dayColumn = new QWidget;
    m_dayColumn->setObjectName(u"usageDayColumn"_s);
    auto *days = new QVBoxLayout(m_dayColumn);
    // A little room on the right for the scroll bar beside the cards.
    days->setContentsMargins(0, 4, 6, 4);
    days->setSpacing(8);
    // Takes the spare height below the cards so that they stay at the top. showDays relies on this
    // stretch being the layout's last item.
    days->addStretch(1);
    m_scroll->setWidget(m_dayColumn);
    // The list shows the pane's background, in either theme.
    m_scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget, which turns background filling on for the widget it is given.
    m_dayColumn->setAutoFillBackground(false);
    m_body->addWidget(m_scroll);
    column->addWidget(m_body, 1);
    m_pages->addWidget(content);

    connect(m_refresh, &QToolButton::clicked, this, [this] { m_controller->refresh(); });
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_F5), QKeySequence(u"Ctrl+R"_s)}) {
        auto *shortcut = new QShortcut(keys, this);
        // The keys work while the focus is in this panel or one of its children, which leaves them
        // free for other panes of the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { m_controller->refresh(); });
    }
    connect(m_controller.get(), &UsagePanelController::changed, this, [this] { showState(); });
    // No change has been signalled yet, so the first page is chosen by a direct call.
    showState();
}

// Defined here because the header only forward-declares UsagePanelController, and unique_ptr needs
// the complete type to delete it.
UsagePanel::~UsagePanel() = default;

void UsagePanel::setInputs(std::shared_ptr<Agent> agent, LlmUsageService *service)
{
    m_controller->setInputs(std::move(agent), service);
}

void UsagePanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Reported at each show event, a return to the tab included; what follows from it is the
    // controller's decision.
    m_controller->shown();
}

void UsagePanel::showState()
{
    const UsagePanelController &controller = *m_controller;
    // Returns before touching the content page, so the agent line and the cards keep their last
    // state while the message covers them.
    if (!controller.hasAgent()) {
        m_pages->setCurrentIndex(0);
        return;
    }
    m_pages->setCurrentIndex(1);
    m_agentLine->setFullText(controller.agentLine());
    switch (controller.status()) {
    case UsagePanelController::Status::pending:
        // m_busy is the ring inside its page, and the stack can select only the page itself, hence
        // the parent.
        m_body->setCurrentWidget(m_busy->parentWidget());
        break;
    case UsagePanelController::Status::empty:
        m_body->setCurrentWidget(m_empty);
        break;
    case UsagePanelController::Status::loaded:
        // The cards are brought up to date before the list is selected, so it does not open on
        // those of an earlier result.
        showDays();
        m_body->setCurrentWidget(m_scroll);
        break;
    }
}

void UsagePanel::showDays()
{
    // If changed is emitted twice with result 3, the first call builds the cards and stores 3, and
    // the second returns here, leaving open cards open.
    if (m_shownResult == m_controller->resultNumber()) {
        return;
    }
    m_shownResult = m_controller->resultNumber();
    // Deleting a card also takes it out of the layout, which leaves just the stretch. The list
    // must be cleared as well, since qDeleteAll leaves its pointers dangling.
    qDeleteAll(m_cards);
    m_cards.clear();
    auto *column = static_cast<QVBoxLayout *>(m_dayColumn->layout());
    for (const UsageDaySummary &day : m_controller->days()) {
        auto *card = new UsageDayCard(UsagePanelController::dayTexts(day), m_dayColumn);
        // Before the closing stretch.
        column->insertWidget(column->count() - 1, card);
        // Cards go in at index 0, then 1, and so on, as the count grows with each insertion, so
        // they keep the order of days().
        m_cards.append(card);
    }
    // A new result starts at the top, whatever the scroll position of the previous one.
    m_scroll->verticalScrollBar()->setValue(0);
}

} // namespace tovrin::ui
