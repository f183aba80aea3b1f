/*
 * Builds the usage page once and refills it from its controller. User actions go to the controller
 * as calls, and its changed signal comes back to showState, which picks the busy, empty or content
 * page of one stack. For a loaded result, showSummary fills the tiles, the chart and the provider
 * rows, once per result number. The agent list is left out of that path: it sits directly on the
 * controller's row model and follows that model's resets.
 */
#include "ui/usage/fleet_usage_page.h"

#include "controllers/usage/fleet_usage_controller.h"
#include "ui/usage/daily_volume_chart.h"
#include "ui/usage/fleet_agent_list.h"
#include "ui/usage/usage_label.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/button_style.h"
#include "ui/widgets/card_button.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pane_layout.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/theme_roles.h"

#include <QEvent>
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

constexpr int kCardRadius = 12;
constexpr int kCardPadding = 16;
constexpr int kProviderCardWidth = 300;
constexpr int kDailyAreaHeight = 120;

RoundedBox *card(QWidget *parent)
{
    return new RoundedBox(ThemeRole::surfaceContainerLow, ThemeRole::outlineVariant, kCardRadius,
                          parent);
}

UsageLabel *cardTitle(const QString &text, QWidget *parent)
{
    return new UsageLabel(text, {{15, QFont::DemiBold, ThemeRole::onSurface}}, parent);
}

UsageLabel *muted(const QString &text, qreal size, QWidget *parent)
{
    return new UsageLabel(text, {{size, QFont::Normal, ThemeRole::onSurfaceVariant}}, parent);
}

} // namespace

FleetUsagePage::FleetUsagePage(QWidget *parent)
    : QWidget(parent)
    , m_controller(std::make_unique<FleetUsageController>())
{
    setObjectName(u"fleetUsagePage"_s);
    // Lets the page itself take the focus, by a click on its background or from showEvent, so the
    // shortcuts work when no child has it. Tab does not stop at it.
    setFocusPolicy(Qt::ClickFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 12, 24, 0);
    column->setSpacing(8);

    m_back = new CardButton(u"Back to Studio"_s, this);
    m_back->setObjectName(u"fleetUsageBack"_s);
    m_back->setIcon(PaneFonts::icon(u"arrow_back"_s, ThemeRole::primary));
    ButtonStyle::apply(m_back, ButtonLook::text);
    column->addWidget(m_back, 0, Qt::AlignLeft);

    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(
        new UsageLabel(u"Usage"_s, {{28, QFont::DemiBold, ThemeRole::onSurface}}, this));
    titles->addWidget(muted(u"Across all agents · last 30 days"_s, 13, this));
    header->addLayout(titles, 1);
    m_refresh = paneRefreshButton(u"Refresh"_s, this);
    header->addWidget(m_refresh, 0, Qt::AlignTop);
    column->addLayout(header);

    m_body = new QStackedWidget(this);
    m_busy = addBusyPage(m_body);
    m_empty = muted(u"No LLM usage recorded yet across your agents."_s, 14, m_body);
    m_empty->setAlignment(Qt::AlignCenter);
    m_body->addWidget(m_empty);
    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(u"fleetUsageContent"_s);
    // The content takes the viewport's width, which is why the horizontal scroll bar can stay off.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_body->addWidget(m_scroll);
    column->addWidget(m_body, 1);
    // Needs m_scroll and the controller, and creates m_agentList, so it stands between them and
    // the connections below.
    buildContent();

    connect(m_back, &QPushButton::clicked, this, [this] { m_controller->back(); });
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_controller->refresh(); });
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_F5), QKeySequence(u"Ctrl+R"_s)}) {
        auto *shortcut = new QShortcut(keys, this);
        // The keys act only while the focus is on the page or inside it, leaving F5 and Ctrl+R
        // free for other parts of the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { m_controller->refresh(); });
    }
    connect(m_agentList, &FleetAgentList::openRequested, this,
            [this](const QString &agentId) { m_controller->openAgentUsage(agentId); });
    connect(m_agentList, &FleetAgentList::currentRowMoved, this, [this](const QRect &row) {
        // The row comes in the coordinates of the list's viewport, while the scroll area expects
        // those of its content widget.
        const QPoint centre = m_agentList->viewport()->mapTo(m_scroll->widget(), row.center());
        // The margin is counted from the row's centre: for a row 56 high it is 28 + 8 = 36, so the
        // whole row comes into view with 8 pixels to spare above and below.
        m_scroll->ensureVisible(centre.x(), centre.y(), 0, row.height() / 2 + 8);
    });
    connect(m_controller.get(), &FleetUsageController::changed, this, [this] { showState(); });
    // Shows the controller's present state at once, without waiting for its first signal.
    showState();
}

// Defined here because deleting the controller through unique_ptr needs its full type, which the
// header only declares.
FleetUsagePage::~FleetUsagePage() = default;

void FleetUsagePage::buildContent()
{
    auto *content = new QWidget;
    content->setObjectName(u"fleetUsageColumn"_s);
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    // A little room on the right for the scroll bar beside the cards.
    column->setContentsMargins(0, 8, 8, 24);
    column->setSpacing(16);

    // The stat row: four tiles of equal width.
    auto *stats = new QHBoxLayout;
    stats->setSpacing(12);
    for (int i = 0; i < 4; ++i) {
        RoundedBox *tile = card(content);
        tile->setObjectName(u"usageStatTile"_s);
        auto *texts = new QVBoxLayout(tile);
        texts->setContentsMargins(kCardPadding, 14, kCardPadding, 14);
        texts->setSpacing(4);
        // The heading is not stored: showSummary fetches it as item 0 of the tile's layout, so it
        // has to stay the first widget added.
        texts->addWidget(new UsageLabel(
            {}, {{11, QFont::DemiBold, ThemeRole::onSurfaceVariant}, false, 1.0, 1.0}, tile));
        auto *value = new UsageLabel({}, {{24, QFont::DemiBold, ThemeRole::onSurface}}, tile);
        texts->addWidget(value);
        UsageLabel *caption = muted({}, 12, tile);
        texts->addWidget(caption);
        texts->addStretch(1);
        stats->addWidget(tile, 1);
        m_tiles.append(tile);
        // Tiles and texts are appended together, so the same index finds both in the two lists.
        m_tileTexts.append(std::pair(value, caption));
    }
    column->addLayout(stats);

    // The daily volume card.
    RoundedBox *daily = card(content);
    daily->setObjectName(u"dailyVolumeCard"_s);
    auto *dailyColumn = new QVBoxLayout(daily);
    dailyColumn->setContentsMargins(kCardPadding, 14, kCardPadding, kCardPadding);
    dailyColumn->setSpacing(12);
    dailyColumn->addWidget(cardTitle(u"Daily token volume"_s, daily));
    m_dailyArea = new QStackedWidget(daily);
    // The fixed height keeps the card the same size whether it shows the chart or the note that
    // there is no data.
    m_dailyArea->setFixedHeight(kDailyAreaHeight);
    m_noDaily = muted(u"No daily data yet."_s, 13, m_dailyArea);
    m_noDaily->setAlignment(Qt::AlignCenter);
    m_dailyArea->addWidget(m_noDaily);
    m_chart = new DailyVolumeChart(m_dailyArea);
    m_dailyArea->addWidget(m_chart);
    dailyColumn->addWidget(m_dailyArea);
    column->addWidget(daily);

    // The provider card beside the agents card, both from the top.
    auto *cards = new QHBoxLayout;
    cards->setSpacing(16);
    m_providerCard = card(content);
    m_providerCard->setObjectName(u"providerCard"_s);
    m_providerCard->setFixedWidth(kProviderCardWidth);
    auto *providerColumn = new QVBoxLayout(m_providerCard);
    providerColumn->setContentsMargins(kCardPadding, 14, kCardPadding, kCardPadding);
    providerColumn->setSpacing(12);
    providerColumn->addWidget(cardTitle(u"By provider"_s, m_providerCard));
    m_noProviders = muted(u"No provider data yet."_s, 13, m_providerCard);
    providerColumn->addWidget(m_noProviders);
    // Stays empty until showProviders fills it. As a layout of its own it can be cleared without
    // touching the title or the empty note.
    m_providerRows = new QVBoxLayout;
    m_providerRows->setSpacing(12);
    providerColumn->addLayout(m_providerRows);
    // Aligned to the top, the card keeps its own height and is not stretched to that of a long
    // agents card beside it.
    cards->addWidget(m_providerCard, 0, Qt::AlignTop);

    m_agentsCard = card(content);
    m_agentsCard->setObjectName(u"topAgentsCard"_s);
    auto *agentsColumn = new QVBoxLayout(m_agentsCard);
    // The side margin is only 4 so that a row's hover tint reaches almost to the card's edge. The
    // row's own padding of 12 brings its text to 16, in line with the other cards.
    agentsColumn->setContentsMargins(4, 14, 4, 8);
    agentsColumn->setSpacing(6);
    UsageLabel *agentsTitle = cardTitle(u"Top agents by tokens"_s, m_agentsCard);
    // Adds the missing 12 to the card's margin of 4, so the title starts at 16 like the text of
    // the rows.
    agentsTitle->setContentsMargins(kCardPadding - 4, 0, kCardPadding - 4, 0);
    agentsColumn->addWidget(agentsTitle);
    m_agentList = new FleetAgentList(m_agentsCard);
    // The model belongs to the controller and is set once; new results reach the list through the
    // model's own signals.
    m_agentList->setModel(&m_controller->agentRows());
    agentsColumn->addWidget(m_agentList);
    cards->addWidget(m_agentsCard, 1, Qt::AlignTop);
    column->addLayout(cards);
    column->addStretch(1);

    // The scroll area takes ownership of the content. The layout is already in place by now, as
    // QScrollArea requires for the widget to be sized properly.
    m_scroll->setWidget(content);
}

void FleetUsagePage::setInputs(const FleetUsagePageInputs &inputs)
{
    m_controller->setInputs(inputs);
}

void FleetUsagePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Asked before the controller is told of this showing. Later showings leave the focus where it
    // is.
    if (!m_controller->wasShown()) {
        // The page holds the focus (for F5) rather than its first button, which would wear its
        // focus frame before the user did anything.
        setFocus(Qt::OtherFocusReason);
    }
    m_controller->shown();
}

void FleetUsagePage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // Repeats the styling from the constructor so that the button matches the new palette.
        ButtonStyle::apply(m_back, ButtonLook::text);
    }
}

void FleetUsagePage::showState()
{
    switch (m_controller->status()) {
    case FleetUsageController::Status::pending:
        // The stack holds the page around the ring, not the ring itself, hence the parent.
        m_body->setCurrentWidget(m_busy->parentWidget());
        break;
    case FleetUsageController::Status::empty:
        m_body->setCurrentWidget(m_empty);
        break;
    case FleetUsageController::Status::loaded:
        // Filled before the stack switches, so the previous figures are not shown first.
        showSummary();
        m_body->setCurrentWidget(m_scroll);
        break;
    }
}

void FleetUsagePage::showSummary()
{
    // A further changed signal for the same result stops here. Otherwise it would rebuild the
    // provider rows and throw the reader back to the top.
    if (m_shownSummary == m_controller->resultNumber()) {
        return;
    }
    m_shownSummary = m_controller->resultNumber();
    const QList<UsageStatTile> tiles = m_controller->statTiles();
    // Bounded by both lists: with fewer than four tiles from the controller the rest keep their
    // texts, and any beyond the fourth are not shown.
    for (qsizetype i = 0; i < tiles.size() && i < m_tiles.size(); ++i) {
        auto *label = static_cast<UsageLabel *>(m_tiles[i]->layout()->itemAt(0)->widget());
        label->setFullText(tiles[i].label);
        m_tileTexts[i].first->setFullText(tiles[i].value);
        m_tileTexts[i].second->setFullText(tiles[i].caption);
        // A hidden label takes no room in the layout, so a tile without a caption has no blank
        // line under its value.
        m_tileTexts[i].second->setVisible(!tiles[i].caption.isEmpty());
    }

    const QList<UsageDailyBar> bars = m_controller->dailyBars();
    m_chart->setBars(bars);
    // The cast gives both branches a common pointer type, which the conditional operator needs for
    // two unrelated widget classes.
    m_dailyArea->setCurrentWidget(bars.isEmpty() ? static_cast<QWidget *>(m_noDaily) : m_chart);
    showProviders();
    // A new result is read from the top, wherever the old one was scrolled to.
    m_scroll->verticalScrollBar()->setValue(0);
}

void FleetUsagePage::showProviders()
{
    // takeAt hands over the layout item only, and deleting that item does not delete its widget,
    // so both are deleted. The labels inside a row go with the row, their parent.
    while (QLayoutItem *item = m_providerRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<UsageProviderRow> rows = m_controller->providerRows();
    // The note stands in for the rows, so with no providers the card is not left with a bare
    // title.
    m_noProviders->setVisible(rows.isEmpty());
    for (const UsageProviderRow &provider : rows) {
        auto *row = new QWidget(m_providerCard);
        row->setObjectName(u"providerRow"_s);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(
            new UsageLabel(provider.provider, {{14, QFont::Medium, ThemeRole::onSurface}}, row));
        texts->addWidget(muted(provider.detail, 12, row));
        // The texts take all spare width, which pushes the cost to the right edge.
        line->addLayout(texts, 1);
        auto *cost = new UsageLabel(provider.cost, {{14, QFont::Bold, ThemeRole::onSurface}}, row);
        cost->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(cost);
        m_providerRows->addWidget(row);
    }
}

} // namespace tovrin::ui
