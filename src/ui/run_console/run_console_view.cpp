/*
 * Shows an agent's messages as a scrolling list in which each item has a Row, but only rows near
 * the viewport hold a ConsoleBubble. setInputs and refresh lead to rebuild, which updates the
 * model, matches rows to items by id, lays them out and then applies the scroll rule. relayout
 * works with estimated heights until a bubble is measured and keeps the reading position through
 * an Anchor. m_inLayout and m_placing hold back the handlers that the layout's own changes would
 * trigger. The selection is kept as two points, each an item id and a text offset, so it does not
 * depend on bubbles.
 */
#include "ui/run_console/run_console_view.h"

#include "controllers/row_heights.h"
#include "ui/run_console/run_console_cards.h"
#include "ui/widgets/collapsible_tool_event_text.h"
#include "ui/widgets/text_block.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kSideMargin = ConsoleBubble::kSideMargin;
constexpr int kTopMargin = 16;
constexpr int kBottomMargin = 16;
// Used for a card until its first bubble is measured.
constexpr int kEstimatedCardHeight = 160;
// At most this many layout passes settle the heights of newly shown bubbles.
constexpr int kSettlePasses = 4;

} // namespace

// Layout state of one item. After syncRows the rows match the model's items index by index, and
// much of the code uses one index for both.
struct RunConsoleView::Row
{
    quint64 id = 0;
    // Counted from the top of the content; placeRows subtracts the scroll position.
    int top = 0;
    // Bubble and gap below it, at the viewport width `width`.
    int height = 0;
    // -1 equals no viewport width, so the next relayout works out a height.
    int width = -1;
    // True while height comes from a bubble and not from an estimate. It survives the bubble's
    // release, so an item that was scrolled away keeps its exact height.
    bool measured = false;
    QSize bubbleSize;
    // Null while the item is far from the viewport. The widget is a child of the viewport and
    // moves between rows through m_pool.
    ConsoleBubble *bubble = nullptr;
    // The user's choice for a collapsible item, kept while its text stays.
    std::optional<bool> expanded;
};

RunConsoleView::RunConsoleView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_placeholder(new QLabel(this))
    , m_scrollAnimation(new QVariantAnimation(this))
{
    setObjectName(u"run.console"_s);
    setFrameShape(QFrame::NoFrame);
    RunConsoleCards::install(m_cards);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(40);
    // Presses beside the bubbles arrive at the viewport, where eventFilter clears the selection.
    viewport()->installEventFilter(this);

    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setWordWrap(true);
    updatePlaceholderColor();

    m_scrollAnimation->setDuration(kScrollAnimationMs);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // Each step goes through the scroll bar, so scrollContentsBy binds the bubbles that come into
    // view on the way.
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { verticalScrollBar()->setValue(value.toInt()); });
    updatePlaceholder();
}

// Defaulted here because destroying the rows needs the complete Row type.
RunConsoleView::~RunConsoleView() = default;

void RunConsoleView::setCardFactory(ConsoleCardFactory factory)
{
    m_cards = std::move(factory);
    // Binding can make a bubble emit heightChanged. The flag keeps each of these from starting a
    // layout of its own; one for all rows follows below.
    m_inLayout = true;
    for (qsizetype i = 0; i < qsizetype(m_rows.size()); ++i) {
        // A row without a bubble keeps its old height as the estimate until it is shown.
        m_rows[i].measured = false;
        if (m_rows[i].bubble) {
            bind(i);
        }
    }
    m_inLayout = false;
    relayout(anchor());
}

void RunConsoleView::setInputs(Inputs inputs)
{
    // These settings go into a bubble when it is bound, so a change of one means that unchanged
    // items must be bound again too. The comparison has to come before m_inputs is replaced.
    const bool optionsChanged =
        inputs.showMessageTimestamps != m_inputs.showMessageTimestamps
        || inputs.autoExpandToolEvents != m_inputs.autoExpandToolEvents
        || inputs.cardContext.codegenVerbosity != m_inputs.cardContext.codegenVerbosity;
    m_inputs = std::move(inputs);
    rebuild(optionsChanged);
}

void RunConsoleView::refresh()
{
    rebuild(false);
}

ConsoleBubble::Options RunConsoleView::bubbleOptions() const
{
    return ConsoleBubble::Options{
        .showTimestamp = m_inputs.showMessageTimestamps,
        .autoExpandToolEvents = m_inputs.autoExpandToolEvents,
        .cards = &m_cards,
        .cardContext = m_inputs.cardContext,
    };
}

// The order matters: the anchor is taken while the rows still have their old positions, the rows
// are then matched to the updated model, and the scroll rule's action runs last, when the new
// content height is known.
void RunConsoleView::rebuild(bool optionsChanged)
{
    // Static, so that the line below can bind a reference in both cases and does not copy the
    // agent's messages.
    static const QList<Message> kNoMessages;
    const QList<Message> &messages = m_inputs.agent ? m_inputs.agent->messages : kNoMessages;
    const Anchor before = anchor();
    const bool changed = m_model.update(messages);
    if (changed || optionsChanged || m_rows.size() != size_t(m_model.size())) {
        syncRows(optionsChanged);
    }
    updatePlaceholder();
    relayout(before);
    // The rule hears of each build, even of one without rows; just the action is skipped then.
    const ConsoleScrollRule::Action action =
        m_scrollRule.onBuild(m_inputs.agent ? m_inputs.agent->id : QString(), messages.size());
    if (!m_rows.empty()) {
        runScrollAction(action);
    }
}

// Makes the row list anew in the model's order while carrying bubbles, heights and fold choices
// over by item id. Bubbles of items that are gone return to the pool.
void RunConsoleView::syncRows(bool optionsChanged)
{
    // bind below can raise heightChanged, and a relayout at that point would run over a
    // half-filled list.
    const QScopedValueRollback inLayout(m_inLayout, true);
    std::vector<Row> old = std::move(m_rows);
    QHash<quint64, qsizetype> oldIndex;
    oldIndex.reserve(qsizetype(old.size()));
    for (qsizetype i = 0; i < qsizetype(old.size()); ++i) {
        oldIndex.insert(old[i].id, i);
    }
    m_rows.clear();
    m_rows.resize(size_t(m_model.size()));
    for (qsizetype i = 0; i < m_model.size(); ++i) {
        const RunConsoleModel::Item &item = m_model.item(i);
        Row &row = m_rows[i];
        const qsizetype j = oldIndex.value(item.id, -1);
        if (j >= 0) {
            row = std::move(old[j]);
            // Moving a Row copies the plain pointer. Without this reset the loop at the end would
            // pool a bubble that is still in use.
            old[j].bubble = nullptr;
        }
        row.id = item.id;
        switch (item.change) {
        case RunConsoleModel::Change::unchanged:
            // An unchanged item needs work only when the options differ; otherwise its bubble and
            // height stay as they are.
            if (optionsChanged) {
                row.measured = false;
                if (row.bubble) {
                    bind(i);
                }
            }
            break;
        case RunConsoleModel::Change::grown:
            row.measured = false;
            if (row.bubble) {
                const QString &text = m_model.message(i).text;
                // With the text "abcde" and grownFrom 3, the bubble is asked to append "de". It is
                // bound in full when it refuses, or when new options have to reach it anyway.
                if (optionsChanged
                    || !row.bubble->appendText(QStringView(text).sliced(item.grownFrom))) {
                    bind(i);
                }
            }
            break;
        case RunConsoleModel::Change::added:
        case RunConsoleModel::Change::replaced:
            row.measured = false;
            // Forces a fresh estimate, since the old height belonged to another text. The fold
            // choice is dropped for the same reason.
            row.width = -1;
            row.expanded.reset();
            if (row.bubble) {
                bind(i);
            }
            break;
        }
    }
    for (Row &row : old) {
        release(row);
    }
}

void RunConsoleView::updatePlaceholder()
{
    QString text;
    if (!m_inputs.agent) {
        text = u"Create a new agent to get started"_s;
    } else if (m_model.size() == 0) {
        text = u"No messages yet. Start a run or ask the agent to work in this workspace."_s;
    }
    m_placeholder->setText(text);
    m_placeholder->setVisible(!text.isEmpty());
    m_placeholder->setGeometry(rect());
}

QString RunConsoleView::placeholderText() const
{
    // isVisibleTo disregards whether the console itself is on screen, so the text is also reported
    // before the window is shown.
    return m_placeholder->isVisibleTo(this) ? m_placeholder->text() : QString();
}

ConsoleBubble *RunConsoleView::bubbleAt(qsizetype index) const
{
    return index >= 0 && index < qsizetype(m_rows.size()) ? m_rows[index].bubble : nullptr;
}

QList<ConsoleBubble *> RunConsoleView::bubbles() const
{
    QList<ConsoleBubble *> shown;
    for (const Row &row : m_rows) {
        if (row.bubble) {
            shown.append(row.bubble);
        }
    }
    return shown;
}

// In content coordinates, without the scroll position, and including the gap below the bubble. The
// index must be valid.
QRect RunConsoleView::itemRect(qsizetype index) const
{
    const Row &row = m_rows[index];
    return QRect(0, row.top, viewport()->width(), row.height);
}

int RunConsoleView::maxScroll() const
{
    // Content 1000 high in a viewport of 600 gives 400; content that fits gives 0.
    return std::max(0, m_contentHeight - viewport()->height());
}

bool RunConsoleView::isAtEnd() const
{
    return verticalScrollBar()->value() >= maxScroll();
}

bool RunConsoleView::isScrollAnimating() const
{
    return m_scrollAnimation->state() == QAbstractAnimation::Running;
}

// Records what the user is looking at: the end of the content, or the row at the top edge and how
// far it is scrolled past. A row at 300 with the bar at 340 gives an offset of 40; if that row
// moves to 500, restore scrolls to 540.
RunConsoleView::Anchor RunConsoleView::anchor() const
{
    const int value = verticalScrollBar()->value();
    // One pixel short of the end still counts as the end. So does a console before its first
    // layout, when the rows have no positions yet.
    if (m_rows.empty() || !m_laidOutOnce || value >= maxScroll() - 1) {
        return Anchor{};
    }
    const qsizetype index = rowAt(value);
    return Anchor{.atEnd = false, .id = m_rows[index].id, .offset = value - m_rows[index].top};
}

void RunConsoleView::restore(const Anchor &anchor)
{
    // The end is also the fallback when the anchor's item is no longer in the model.
    int value = maxScroll();
    if (!anchor.atEnd) {
        const qsizetype index = m_model.indexOfId(anchor.id);
        if (index >= 0 && index < qsizetype(m_rows.size())) {
            value = std::min(value, m_rows[index].top + anchor.offset);
        }
    }
    // A running animation is already heading for the end, so only its target is moved; setting the
    // bar here as well would make the two work against each other.
    if (isScrollAnimating()) {
        m_scrollAnimation->setEndValue(maxScroll());
        return;
    }
    // Makes scrollContentsBy return at once. relayout binds and places the bubbles itself after
    // this.
    m_placing = true;
    verticalScrollBar()->setValue(value);
    m_placing = false;
}

// Finds the last row that starts at or above contentY by binary search, which relies on ascending
// tops. With tops 16, 100 and 250, a y of 120 gives row 1, and a y of 5 is clamped to row 0. An
// empty list gives 0 as well, so callers check for that first.
qsizetype RunConsoleView::rowAt(int contentY) const
{
    const auto next = std::upper_bound(m_rows.begin(), m_rows.end(), contentY,
                                       [](int y, const Row &row) { return y < row.top; });
    return std::clamp<qsizetype>((next - m_rows.begin()) - 1, 0,
                                 std::max<qsizetype>(0, qsizetype(m_rows.size()) - 1));
}

// Guesses the height of an item that has no bubble, so that the scroll range is roughly right
// without laying out each text.
int RunConsoleView::estimateHeight(qsizetype index) const
{
    const RunConsoleModel::Item &item = m_model.item(index);
    const Message &message = m_model.message(index);
    const int width = viewport()->width();
    const bool compact = item.body == ConsoleBodyKind::lifecycleNote
                         || item.body == ConsoleBodyKind::detailedDelegatedResult;
    // Held at 20 or more, because a very narrow viewport would otherwise give a negative width.
    const int inner = std::max(20, std::min(int(width * ConsoleBubble::maxWidthFraction(item.body)),
                                            width - 2 * kSideMargin)
                                       - (compact ? 20 : 28));
    const bool small = compact || item.body == ConsoleBodyKind::toolEvent;
    const qreal lineHeight = small ? 16 : 19;
    const qreal charWidth = small ? 6 : 7;
    int body = 0;
    if (item.body == ConsoleBodyKind::waitingDots) {
        body = 20;
    } else if (m_cards.makes(item.body)) {
        body = kEstimatedCardHeight;
    } else {
        // An inner width of 350 at 7 per character gives 50 characters a line. Three lines are
        // then 57 high, and with the 32 added at the end for a bubble that is not compact, the
        // estimate is 89 without captions.
        qsizetype lines = RowHeights::estimatedLines(
            message.text, std::max<qsizetype>(1, qsizetype(inner / charWidth)));
        if (item.body == ConsoleBodyKind::toolEvent
            || item.body == ConsoleBodyKind::detailedDelegatedResult) {
            const Row &row = m_rows[index];
            const bool expanded = row.expanded.value_or(m_inputs.autoExpandToolEvents);
            // A folded text counts as three lines however long it is, while one of one or two
            // lines keeps its own count. The user's choice for the item goes before the general
            // setting.
            if (lines > 2 && !expanded) {
                lines = 3;
            }
        }
        body = int(lines * lineHeight);
    }
    int captions = 0;
    if (!message.isUser && message.usage) {
        captions += 19;
    }
    if (m_inputs.showMessageTimestamps) {
        captions += 19;
    }
    return body + captions + (compact ? 12 + 6 : 20 + 12);
}

// The row must hold a bound bubble. The width is stored with the height so that relayout can tell
// when the result no longer applies.
void RunConsoleView::measure(qsizetype index)
{
    Row &row = m_rows[index];
    ++m_measureCount;
    row.bubbleSize = row.bubble->sizeFor(viewport()->width());
    row.height = row.bubbleSize.height() + row.bubble->gapBelow();
    row.width = viewport()->width();
    row.measured = true;
}

// Gives each row a height and a position, restores the anchor and binds what is then visible.
// Measuring a new bubble replaces its estimate, which shifts the rows after it and can bring
// others into view, so the pass is repeated until no height changes or the limit is reached.
void RunConsoleView::relayout(const Anchor &anchor)
{
    const QScopedValueRollback inLayout(m_inLayout, true);
    const int width = viewport()->width();
    for (qsizetype i = 0; i < qsizetype(m_rows.size()); ++i) {
        Row &row = m_rows[i];
        if (row.measured && row.width == width) {
            continue;
        }
        if (row.bubble) {
            measure(i);
        } else if (row.width != width || row.measured) {
            // Text wraps differently at another width, so the old height is discarded even if it
            // was measured.
            row.height = estimateHeight(i);
            row.width = width;
            row.measured = false;
        } else if (row.height == 0) {
            // At an unchanged width an unmeasured row keeps the height it had; only a row that
            // never had one is estimated.
            row.height = estimateHeight(i);
        }
    }
    for (int pass = 0; pass < kSettlePasses; ++pass) {
        int top = kTopMargin;
        for (Row &row : m_rows) {
            row.top = top;
            top += row.height;
        }
        m_contentHeight = m_rows.empty() ? 0 : top + kBottomMargin;
        // The range has to come before restore, since the scroll bar clamps its value to it.
        updateRange();
        restore(anchor);
        // From here on anchor can use the rows' tops.
        m_laidOutOnce = true;
        if (!bindVisible()) {
            break;
        }
    }
    placeRows();
}

void RunConsoleView::updateRange()
{
    // A smaller range can move the bar's value and so call scrollContentsBy, which has to stay
    // quiet in the middle of a layout.
    m_placing = true;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, maxScroll());
    m_placing = false;
}

// Keeps bubbles for the rows within half a viewport above and below the visible part: at position
// 1000 and height 600 that is 700 to 1900. True means that a measured height differs from the
// row's former one, so the tops are out of date and the caller has to lay out again.
bool RunConsoleView::bindVisible()
{
    const int value = verticalScrollBar()->value();
    const int height = viewport()->height();
    const int low = value - height / 2;
    const int high = value + height + height / 2;
    // Releasing comes first, so that the loop below can take these bubbles from the pool before
    // any new widget is made.
    for (Row &row : m_rows) {
        if (row.bubble && (row.top + row.height < low || row.top > high)) {
            release(row);
        }
    }
    if (m_rows.empty()) {
        return false;
    }
    bool heightChanged = false;
    for (qsizetype i = rowAt(low); i < qsizetype(m_rows.size()) && m_rows[i].top <= high; ++i) {
        Row &row = m_rows[i];
        if (row.bubble && row.measured) {
            continue;
        }
        if (!row.bubble) {
            row.bubble = takeBubble();
            bind(i);
        }
        const int before = row.height;
        measure(i);
        heightChanged = heightChanged || row.height != before;
    }
    return heightChanged;
}

// Takes a bubble from the pool or makes one. The signals are connected once per widget although it
// changes items, so the height and fold handlers look the row up by the bubble's present id and
// ignore a bubble that the row does not hold, such as a pooled one.
ConsoleBubble *RunConsoleView::takeBubble()
{
    if (!m_pool.empty()) {
        ConsoleBubble *bubble = m_pool.back();
        m_pool.pop_back();
        return bubble;
    }
    auto *bubble = new ConsoleBubble(viewport());
    connect(bubble, &ConsoleBubble::heightChanged, this, [this, bubble] {
        const qsizetype index = m_model.indexOfId(bubble->itemId());
        if (index < 0 || index >= qsizetype(m_rows.size()) || m_rows[index].bubble != bubble) {
            return;
        }
        m_rows[index].measured = false;
        // Inside a layout pass the bubble is measured right after it was bound.
        if (!m_inLayout) {
            relayout(anchor());
        }
    });
    connect(bubble, &ConsoleBubble::textSelectionChanged, this, [this, bubble] {
        TextBlock *block = bubble->textBlock();
        // Changes made by applySelection or during a drag come from the console itself and must
        // not be taken for a new selection.
        if (m_applyingSelection || m_dragging || !block || !block->hasSelection()) {
            return;
        }
        // A selection the block made itself (a double click).
        m_selectionAnchor = Point{bubble->itemId(), block->selectionStart()};
        m_selectionFocus = Point{bubble->itemId(), block->selectionEnd()};
        applySelection();
    });
    connect(bubble, &ConsoleBubble::expandedChanged, this, [this, bubble](bool expanded) {
        const qsizetype index = m_model.indexOfId(bubble->itemId());
        if (index >= 0 && index < qsizetype(m_rows.size()) && m_rows[index].bubble == bubble) {
            // Kept in the row because the bubble may go to another item; bind applies it again.
            m_rows[index].expanded = expanded;
        }
    });
    return bubble;
}

// Does nothing for a row without a bubble. The row's height stays, so the layout does not shift,
// and the console's own selection points stay too, so a selection survives scrolling.
void RunConsoleView::release(Row &row)
{
    if (!row.bubble) {
        return;
    }
    if (TextBlock *block = row.bubble->textBlock()) {
        block->clearSelection();
    }
    row.bubble->hide();
    m_pool.push_back(row.bubble);
    row.bubble = nullptr;
}

// The row must hold a bubble. Binding puts a collapsible text back to its initial state, so the
// user's fold choice is applied after it, and the selection follows once the text is in place.
void RunConsoleView::bind(qsizetype index)
{
    Row &row = m_rows[index];
    ++m_bindCount;
    const RunConsoleModel::Item &item = m_model.item(index);
    row.bubble->bind(item.id, m_model.message(index), item.body, bubbleOptions());
    if (row.expanded) {
        row.bubble->setExpanded(*row.expanded);
    }
    if (TextBlock *block = row.bubble->textBlock()) {
        // Qt keeps a filter object once per watched object, so binding the same block repeatedly
        // does not deliver events twice.
        block->installEventFilter(this);
    }
    applySelection(row, index);
    row.bubble->show();
}

// Moves the bubbles to viewport coordinates: a row at 500 with the bar at 420 stands at 80. The
// user's bubbles keep to the right margin, the others to the left.
void RunConsoleView::placeRows()
{
    const int value = verticalScrollBar()->value();
    const int width = viewport()->width();
    for (const Row &row : m_rows) {
        if (!row.bubble) {
            continue;
        }
        const QSize size = row.bubbleSize;
        const int x = row.bubble->isUser() ? width - kSideMargin - size.width() : kSideMargin;
        const QRect geometry(x, row.top - value, size.width(), size.height());
        if (row.bubble->geometry() != geometry) {
            row.bubble->setGeometry(geometry);
        }
    }
    m_wasAtEnd = value >= maxScroll() - 1;
    viewport()->update();
}

void RunConsoleView::runScrollAction(ConsoleScrollRule::Action action)
{
    switch (action) {
    case ConsoleScrollRule::Action::none:
        return;
    case ConsoleScrollRule::Action::jump:
        // Has to be stopped first, since restore would only move the target of a running animation
        // and leave the bar where it is.
        m_scrollAnimation->stop();
        if (!isVisible()) {
            // The size of a hidden console may still change, so showEvent repeats the jump.
            m_pendingJump = true;
        }
        restore(Anchor{});
        return;
    case ConsoleScrollRule::Action::animate:
        m_scrollAnimation->stop();
        if (verticalScrollBar()->value() == maxScroll()) {
            return;
        }
        m_scrollAnimation->setStartValue(verticalScrollBar()->value());
        m_scrollAnimation->setEndValue(maxScroll());
        m_scrollAnimation->start();
        return;
    }
}

// The colour is written into the label's own palette and would stay as it is after a theme change,
// so changeEvent calls this again.
void RunConsoleView::updatePlaceholderColor()
{
    QPalette palette = m_placeholder->palette();
    palette.setColor(QPalette::WindowText, ThemeRoles::current().onSurfaceVariant);
    m_placeholder->setPalette(palette);
}

void RunConsoleView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    // A theme change dresses the application anew.
    if (event->type() == QEvent::PaletteChange) {
        updatePlaceholderColor();
    }
}

void RunConsoleView::resizeEvent(QResizeEvent *event)
{
    // The viewport has its new size already: whether the console was at its end is what the last
    // placing saw, not what the old rows say at the new height.
    const Anchor before = m_wasAtEnd ? Anchor{} : anchor();
    QAbstractScrollArea::resizeEvent(event);
    m_placeholder->setGeometry(rect());
    // A jump that is still pending goes before the old reading position.
    relayout(m_pendingJump ? Anchor{} : before);
}

void RunConsoleView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    if (m_pendingJump) {
        m_pendingJump = false;
        relayout(Anchor{});
    }
}

// Runs when the user or the animation moves the bar. The distances are not needed, because
// placeRows works from the bar's value.
void RunConsoleView::scrollContentsBy(int, int)
{
    if (m_placing) {
        return;
    }
    const Anchor before = anchor();
    if (bindVisible()) {
        // Newly measured heights shift the rows, so a full layout follows that holds the row at
        // the top edge in place.
        relayout(before);
        return;
    }
    placeRows();
}

// Tells whether an item can take part in a selection. A card kind without a maker is shown as text
// and therefore counts.
bool RunConsoleView::isTextItem(qsizetype index) const
{
    const ConsoleBodyKind body = m_model.item(index).body;
    return body != ConsoleBodyKind::waitingDots && !m_cards.makes(body);
}

// Turns a viewport position into an item and a text offset. Over a card or the waiting dots it
// gives the end of the nearest text item above or, failing that, the start of the first one below.
// The result is empty when no item has text.
std::optional<RunConsoleView::Point> RunConsoleView::pointAt(QPoint viewportPoint) const
{
    if (m_rows.empty()) {
        return std::nullopt;
    }
    const qsizetype index = rowAt(viewportPoint.y() + verticalScrollBar()->value());
    if (isTextItem(index) && m_rows[index].bubble && m_rows[index].bubble->textBlock()) {
        const TextBlock *block = m_rows[index].bubble->textBlock();
        return Point{m_rows[index].id,
                     block->positionAt(block->mapFrom(viewport(), QPointF(viewportPoint)))};
    }
    for (qsizetype i = index; i >= 0; --i) {
        if (isTextItem(i)) {
            return Point{m_rows[i].id, m_model.message(i).text.size()};
        }
    }
    for (qsizetype i = index + 1; i < qsizetype(m_rows.size()); ++i) {
        if (isTextItem(i)) {
            return Point{m_rows[i].id, 0};
        }
    }
    return std::nullopt;
}

void RunConsoleView::applySelection()
{
    for (qsizetype i = 0; i < qsizetype(m_rows.size()); ++i) {
        if (m_rows[i].bubble) {
            applySelection(m_rows[i], i);
        }
    }
}

// Applies the part of the console's selection that falls into this row. From offset 5 in item 2 to
// offset 3 in item 4, item 2 is selected from 5 to its end, item 3 as a whole and item 4 from 0 to
// 3.
void RunConsoleView::applySelection(const Row &row, qsizetype index)
{
    TextBlock *block = row.bubble->textBlock();
    if (!block) {
        return;
    }
    // The calls below can raise textSelectionChanged; the flag keeps its handler from storing this
    // one row's part as the whole selection.
    m_applyingSelection = true;
    qsizetype from = -1;
    qsizetype to = -1;
    if (m_selectionAnchor && m_selectionFocus) {
        qsizetype a = m_model.indexOfId(m_selectionAnchor->id);
        qsizetype f = m_model.indexOfId(m_selectionFocus->id);
        qsizetype aOffset = m_selectionAnchor->offset;
        qsizetype fOffset = m_selectionFocus->offset;
        if (a >= 0 && f >= 0) {
            // After an upward drag the focus lies before the anchor. Only the local copies are
            // swapped, so the stored anchor stays where the user began.
            if (f < a || (f == a && fOffset < aOffset)) {
                std::swap(a, f);
                std::swap(aOffset, fOffset);
            }
            if (index >= a && index <= f) {
                from = index == a ? aOffset : 0;
                to = index == f ? fOffset : block->text().size();
            }
        }
    }
    if (from >= 0 && to > from) {
        block->setSelection(from, to);
    } else {
        block->clearSelection();
    }
    m_applyingSelection = false;
}

// Reads the text from the model and not from the bubbles, so selected items outside the viewport
// are included.
QString RunConsoleView::selectedText() const
{
    if (!m_selectionAnchor || !m_selectionFocus) {
        return {};
    }
    qsizetype a = m_model.indexOfId(m_selectionAnchor->id);
    qsizetype f = m_model.indexOfId(m_selectionFocus->id);
    if (a < 0 || f < 0) {
        return {};
    }
    qsizetype aOffset = m_selectionAnchor->offset;
    qsizetype fOffset = m_selectionFocus->offset;
    if (f < a || (f == a && fOffset < aOffset)) {
        std::swap(a, f);
        std::swap(aOffset, fOffset);
    }
    QStringList parts;
    for (qsizetype i = a; i <= f; ++i) {
        if (!isTextItem(i)) {
            continue;
        }
        const QString &text = m_model.message(i).text;
        // The text may have been replaced by a shorter one since the offset was taken, so both
        // ends are clamped to it.
        const qsizetype from = std::clamp<qsizetype>(i == a ? aOffset : 0, 0, text.size());
        const qsizetype to = std::clamp<qsizetype>(i == f ? fOffset : text.size(), 0, text.size());
        // Empty stretches are left out; joining them would add stray blank lines.
        if (to > from) {
            parts.append(text.mid(from, to - from));
        }
    }
    return parts.join(u"\n\n"_s);
}

void RunConsoleView::selectAll()
{
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < m_model.size(); ++i) {
        if (isTextItem(i)) {
            first = first < 0 ? i : first;
            last = i;
        }
    }
    // Without a text item the present selection stays untouched.
    if (first < 0) {
        return;
    }
    m_selectionAnchor = Point{m_rows[first].id, 0};
    m_selectionFocus = Point{m_rows[last].id, m_model.message(last).text.size()};
    applySelection();
}

void RunConsoleView::clearSelection()
{
    m_selectionAnchor.reset();
    m_selectionFocus.reset();
    applySelection();
}

void RunConsoleView::copySelection()
{
    const QString text = selectedText();
    // With nothing selected the clipboard keeps its content.
    if (!text.isEmpty()) {
        QApplication::clipboard()->setText(text);
    }
}

void RunConsoleView::showContextMenu(QPoint globalPos)
{
    QMenu menu(this);
    QAction *copy = menu.addAction(u"Copy"_s, this, &RunConsoleView::copySelection);
    copy->setEnabled(!selectedText().isEmpty());
    menu.addAction(u"Select All"_s, this, &RunConsoleView::selectAll);
    menu.exec(globalPos);
}

// eventFilter calls this too, for the copy and select-all keys pressed in a text block.
void RunConsoleView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void RunConsoleView::contextMenuEvent(QContextMenuEvent *event)
{
    showContextMenu(event->globalPos());
    event->accept();
}

// Lets a selection run across bubbles by watching their text blocks: a press sets the anchor,
// moves carry the focus along and the release ends the drag. Returning true keeps an event from
// the block.
bool RunConsoleView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            // The console needs the focus for its copy and select-all keys to work.
            setFocus(Qt::MouseFocusReason);
            clearSelection();
        }
        return QAbstractScrollArea::eventFilter(watched, event);
    }
    auto *block = qobject_cast<TextBlock *>(watched);
    if (!block) {
        return QAbstractScrollArea::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Other buttons and presses on the link are left to the block and do not touch the
        // selection.
        if (mouse->button() != Qt::LeftButton || block->linkRect().contains(mouse->position())) {
            break;
        }
        const std::optional<Point> at =
            pointAt(viewport()->mapFromGlobal(mouse->globalPosition()).toPoint());
        if (!at) {
            break;
        }
        if (mouse->modifiers() & Qt::ShiftModifier && m_selectionAnchor) {
            m_selectionFocus = at;
        } else {
            // A plain press makes both ends equal, which clears the former selection in all bound
            // bubbles.
            m_selectionAnchor = m_selectionFocus = at;
        }
        m_dragging = true;
        applySelection();
        // A shifted press extends the console's selection; a plain one also reaches the block,
        // which starts its own selection and may fold a collapsible text on a click.
        return (mouse->modifiers() & Qt::ShiftModifier) != 0;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_dragging || !(mouse->buttons() & Qt::LeftButton)) {
            break;
        }
        // The pressed block goes on receiving the moves while the mouse is over other bubbles, so
        // the position is taken through global coordinates and looked up anew.
        if (const std::optional<Point> at =
                pointAt(viewport()->mapFromGlobal(mouse->globalPosition()).toPoint())) {
            m_selectionFocus = at;
            applySelection();
        }
        // The block must not see the move, or its own selecting would compete with the part set by
        // the console.
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            m_dragging = false;
        }
        break;
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            keyPressEvent(key);
            return true;
        }
        break;
    }
    case QEvent::ContextMenu:
        showContextMenu(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    default:
        break;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

} // namespace tovrin::ui
