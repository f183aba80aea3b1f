#include "ui/panes/incoming_work_panel.h"

#include "models/agent.h"
#include "ui/panes/incoming_work_card.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pane_layout.h"
#include "ui/widgets/theme_roles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLayoutItem>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// Cards built at once after a read: enough to fill the first screen.
constexpr std::size_t kFirstScreenCards = 8;
// The rest are built between event-loop turns, each batch within this many milliseconds.
constexpr qint64 kBatchMilliseconds = 12;

// A card in the column. The column is asked for its height at two widths on each layout (its
// natural width and the scroll area's), and a box layout keeps its heights for one width only,
// so a card's minimum height for a width, which nothing caches, walked every card again on every
// layout. A card never shrinks below its height for the width, which the item keeps for the last
// few widths asked.
class CardItem final : public QWidgetItemV2
{
public:
    using QWidgetItemV2::QWidgetItemV2;
    int minimumHeightForWidth(int width) const override { return heightForWidth(width); }
};

} // namespace

IncomingWorkPanel::IncomingWorkPanel(Agent2AgentService &items, WorkService &work,
                                     std::shared_ptr<Agent> agent, Callbacks callbacks,
                                     QWidget *parent)
    : QWidget(parent)
    , m_controller(std::make_unique<IncomingWorkPanelController>(items, work, std::move(agent),
                                                                 std::move(callbacks)))
{
    m_pane = PaneLayout::build(this, u"Select an agent to view incoming.queue"_s);
    m_noAgent = m_pane.placeholder;
    m_noAgent->setFont(TextStyle{14, QFont::Normal}.apply(m_noAgent->font()));
    setLabelRole(m_noAgent, ThemeRole::onSurfaceVariant);
    QWidget *content = m_pane.content;
    QVBoxLayout *column = m_pane.column;
    column->setContentsMargins(16, 12, 16, 8);
    column->setSpacing(8);
    QHBoxLayout *header = m_pane.header;
    m_pane.titles->setSpacing(2);
    m_pane.titles->addWidget(
        styledLabel(u"incoming.queue"_s, {18, QFont::DemiBold, ThemeRole::onSurface}, content));
    m_headerLine = styledLabel({}, {12, QFont::Normal, ThemeRole::onSurfaceVariant}, content);
    m_pane.titles->addWidget(m_headerLine);
    m_acceptance = new QLabel(content);
    m_acceptance->setFixedSize(24, 24);
    header->addWidget(m_acceptance, 0, Qt::AlignTop);
    m_refresh = paneRefreshButton(u"Refresh"_s, content);
    header->addWidget(m_refresh, 0, Qt::AlignTop);

    m_body = new QStackedWidget(content);
    m_busy = addBusyPage(m_body);
    m_empty = styledLabel(u"incoming.queue is empty."_s,
                          {14, QFont::Normal, ThemeRole::onSurfaceVariant}, m_body);
    m_empty->setAlignment(Qt::AlignCenter);
    m_body->addWidget(m_empty);
    m_scroll = new QScrollArea(m_body);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget(m_scroll);
    list->setAutoFillBackground(false);
    m_cardLayout = new QVBoxLayout(list);
    m_cardLayout->setContentsMargins(0, 0, 0, 0);
    m_cardLayout->setSpacing(8);
    m_cardLayout->addStretch(1);
    m_scroll->setWidget(list);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_body->addWidget(m_scroll);
    column->addWidget(m_body, 1);

    connect(m_refresh, &QToolButton::clicked, this, [this] { m_controller->refresh(); });
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_F5), QKeySequence(u"Ctrl+R"_s)}) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { m_controller->refresh(); });
    }
    connect(m_controller.get(), &IncomingWorkPanelController::changed, this,
            [this] { refreshView(); });
    refreshView();
}

IncomingWorkPanel::~IncomingWorkPanel() = default;

void IncomingWorkPanel::setAgent(std::shared_ptr<Agent> agent)
{
    m_controller->setAgent(std::move(agent));
}

QList<IncomingWorkCard *> IncomingWorkPanel::cards() const
{
    QList<IncomingWorkCard *> built;
    for (int i = 0; i < m_cardLayout->count(); ++i) {
        if (auto *card = qobject_cast<IncomingWorkCard *>(m_cardLayout->itemAt(i)->widget())) {
            built << card;
        }
    }
    return built;
}

bool IncomingWorkPanel::allCardsBuilt() const
{
    return !m_controller->isLoading() && m_builtCount >= m_controller->summaries().size();
}

void IncomingWorkPanel::refreshView()
{
    if (!m_controller->hasAgent()) {
        m_pane.showContent(false);
        syncCards();
        return;
    }
    m_pane.showContent(true);
    m_headerLine->setText(m_controller->headerLine());
    const bool accepts = m_controller->acceptsIncomingWork();
    PaneFonts::showIcon(m_acceptance, accepts ? u"check_circle"_s : u"block"_s,
                        accepts ? ThemeRole::primary : ThemeRole::onSurfaceVariant, 22);
    m_acceptance->setToolTip(accepts ? u"Accepts incoming.queue"_s : u"incoming.queue disabled"_s);
    m_refresh->setEnabled(!m_controller->isLoading());

    if (m_controller->isLoading()) {
        // Hiding the focused card button would send the focus out of the pane, and F5 with it:
        // the pane holds the focus during the read and hands it back afterwards.
        QWidget *focused = QApplication::focusWidget();
        if (focused && focused != this && m_body->isAncestorOf(focused)) {
            m_focusToRestore = focused;
            setFocus(Qt::OtherFocusReason);
        }
        m_body->setCurrentIndex(0);
        return;
    }
    syncCards();
    if (m_controller->summaries().empty()) {
        m_body->setCurrentIndex(1);
        return;
    }
    m_body->setCurrentIndex(2);
    if (m_focusToRestore && m_focusToRestore->isVisibleTo(this)) {
        m_focusToRestore->setFocus(Qt::OtherFocusReason);
    }
    m_focusToRestore.clear();
}

void IncomingWorkPanel::syncCards()
{
    const std::vector<IncomingWorkSummary> &summaries = m_controller->summaries();
    QSet<QString> ids;
    for (const IncomingWorkSummary &summary : summaries) {
        ids.insert(summary.item.id);
    }
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (ids.contains(it.key())) {
            ++it;
            continue;
        }
        m_cardLayout->removeWidget(it.value());
        it.value()->hide();
        it.value()->deleteLater();
        it = m_cards.erase(it);
    }
    ++m_buildGeneration;
    m_builtCount = 0;
    buildCards(std::min(summaries.size(), kFirstScreenCards), std::nullopt);
    m_cardLayout->activate();
    if (m_builtCount < summaries.size()) {
        buildMoreCards();
    } else {
        chainFocus();
    }
}

void IncomingWorkPanel::buildMoreCards()
{
    // The rest of the cards come in batches between event-loop turns, so a long queue never
    // freezes the window.
    if (m_buildScheduled) {
        return;
    }
    m_buildScheduled = true;
    const int generation = m_buildGeneration;
    QTimer::singleShot(0, this, [this, generation] {
        m_buildScheduled = false;
        if (generation != m_buildGeneration) {
            buildMoreCards();
            return;
        }
        const std::size_t count = m_controller->summaries().size();
        buildCards(count, kBatchMilliseconds);
        if (m_builtCount < count) {
            buildMoreCards();
        } else {
            chainFocus();
        }
    });
}

void IncomingWorkPanel::buildCards(std::size_t end, std::optional<qint64> budgetMilliseconds)
{
    // Showing a card lays out its whole column at once, which made a long queue quadratic: the
    // column's layout stays off while the batch is built and lays out once afterwards.
    const std::vector<IncomingWorkSummary> &summaries = m_controller->summaries();
    QElapsedTimer batch;
    batch.start();
    m_cardLayout->setEnabled(false);
    while (m_builtCount < end && (!budgetMilliseconds || batch.elapsed() < *budgetMilliseconds)) {
        IncomingWorkCard *card = makeCard(summaries[m_builtCount].item.id);
        updateCard(card, summaries[m_builtCount]);
        card->show();
        ++m_builtCount;
    }
    m_cardLayout->setEnabled(true);
    m_cardLayout->invalidate();
}

IncomingWorkCard *IncomingWorkPanel::makeCard(const QString &itemId)
{
    if (IncomingWorkCard *card = m_cards.value(itemId)) {
        return card;
    }
    IncomingWorkCard::Actions actions{
        .toggle = [this, itemId] { m_controller->toggleExpanded(itemId); },
        .openActivity = [this] { m_controller->openActivity(); },
        .openRun = [this](const QString &runId) { m_controller->openRun(runId); },
        .openPath = [this](const QString &path) { m_controller->openPath(path); },
        .dismiss = [this, itemId] { m_controller->dismiss(itemId); },
    };
    auto *card = new IncomingWorkCard(std::move(actions), m_scroll->widget());
    m_cards.insert(itemId, card);
    return card;
}

void IncomingWorkPanel::updateCard(IncomingWorkCard *card, const IncomingWorkSummary &summary)
{
    const QString &id = summary.item.id;
    const bool expanded = m_controller->expandedId() == id;
    card->setInputs(summary, expanded, expanded ? m_controller->delegatedResult() : std::nullopt,
                    m_controller->isDismissing(id));
    // Cards stand in the queue's order; the stretch stays last.
    const int index = static_cast<int>(m_builtCount);
    if (m_cardLayout->indexOf(card) != index) {
        m_cardLayout->removeWidget(card);
        m_cardLayout->insertItem(index, new CardItem(card));
    }
}

void IncomingWorkPanel::chainFocus()
{
    QWidget *previous = m_refresh;
    for (IncomingWorkCard *card : cards()) {
        for (QWidget *widget : card->focusOrder()) {
            if (widget->focusPolicy() & Qt::TabFocus) {
                setTabOrder(previous, widget);
                previous = widget;
            }
        }
    }
}

} // namespace tovrin::ui
