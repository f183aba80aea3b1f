/*
 * Keeps a long list of wrapped message cards steady while row heights turn from estimates into
 * measured values. RowHeights gets both kinds from the view through two callbacks; the delegate
 * answers size hints from those heights, paints the cards and keeps recently laid-out texts.
 * Changes of width, font, summary or content lead to settle, which lays the rows out, puts the
 * anchor row back in place and measures what came into sight, until nothing changes or the passes
 * run out. The model has to take its update before showSession is called, because its reset signal
 * records the anchor.
 */
#include "ui/panes/execution_transcript_view.h"

#include "ui/panes/execution_session_delegate.h"
#include "ui/widgets/text_wrap.h"
#include "ui/widgets/theme_roles.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <cmath>
#include <deque>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// The card of a message, in logical pixels: the detail's side margins, the gap under each card,
// the border and the padding inside it, and the gap between the role and the text.
constexpr int kSideMargin = 20;
constexpr int kTranscriptGap = 12;
constexpr int kBorder = 1;
constexpr int kPadX = 12;
constexpr int kPadY = 8;
constexpr int kRoleGap = 6;
constexpr qreal kTranscriptRadius = 8;
// Rows measured above and below those in sight, so that scrolling rarely meets a guess.
constexpr int kMeasuredAround = 8;
// At most this many layout passes settle the heights of rows that came into sight.
constexpr int kSettlePasses = 4;
constexpr int kScrollStep = 40;
// Cards whose laid-out text is kept for painting them again.
constexpr std::size_t kKeptCards = 48;

const TextStyle kRoleStyle{11, QFont::Bold, ThemeRole::onSurfaceVariant};
const TextStyle kTextStyle{13, QFont::Normal, ThemeRole::onSurface};

using Message = ExecutionTranscriptModel::Message;

// Fonts and metrics of a card for one base font. Measuring, estimating and painting all take them
// from the delegate, so they agree on sizes.
struct CardFonts
{
    explicit CardFonts(const QFont &base)
        : role(kRoleStyle.apply(base))
        , text(kTextStyle.apply(base))
        , roleHeight(QFontMetrics(role).height())
        , lineHeight(QFontMetrics(text).height())
        , averageChar(std::max(1, QFontMetrics(text).averageCharWidth()))
    {
    }

    // The two fonts must stay declared before the metrics: members are initialised in declaration
    // order, and the heights are computed from these fonts.
    QFont role;
    QFont text;
    int roleHeight;
    int lineHeight;
    // At least 1, because the height estimate divides by it.
    int averageChar;

    // The row's height without the text's.
    int chromeHeight() const
    {
        // With a role line of 14 pixels this is 2 * (1 + 8) + 14 + 6 + 12 = 50. The gap under the
        // card belongs to the row, and paint takes it off again.
        return 2 * (kBorder + kPadY) + roleHeight + kRoleGap + kTranscriptGap;
    }
};

// A row of 400 pixels leaves 400 - 2 * (20 + 1 + 12) = 334 for the text. Measuring and painting
// both use this, so a measured height fits what is painted. A row too narrow for its margins gives
// 1 instead of zero or less.
int textWidthAt(int rowWidth)
{
    return std::max(1, rowWidth - 2 * (kSideMargin + kBorder + kPadX));
}

// A message's text laid out as its card shows it: a paragraph per line end, each wrapped at the
// text's width as text blocks wrap.
struct CardText
{
    // Runs parallel to tops: tops[i] is the offset of paragraphs[i] from the top of the text.
    std::vector<std::unique_ptr<QTextLayout>> paragraphs;
    std::vector<qreal> tops;
    int height = 0;
};

// Splits the text at \n, \r or \r\n and stacks the paragraphs. The loop runs one step past the
// last character, so the text after the last line end becomes a paragraph too; an empty text gives
// one empty paragraph, and "a\n" gives "a" and an empty one.
std::unique_ptr<CardText> layOut(const QString &text, const QFont &font, int width)
{
    auto card = std::make_unique<CardText>();
    qreal top = 0;
    qsizetype start = 0;
    for (qsizetype i = 0;; ++i) {
        const bool end = i >= text.size();
        if (!end && text.at(i) != u'\n' && text.at(i) != u'\r') {
            continue;
        }
        const QStringView paragraph = QStringView(text).mid(start, i - start);
        auto layout = std::make_unique<QTextLayout>(paragraph.toString(), font);
        QTextOption option;
        option.setWrapMode(wrapModeFor(paragraph));
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        qreal y = 0;
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout->endLayout();
        card->tops.push_back(top);
        card->paragraphs.push_back(std::move(layout));
        top += y;
        if (end) {
            break;
        }
        // Takes \r\n as one line end. In "a\r\nb" the \r at 1 closes "a", i moves on to 2 and the
        // next paragraph starts at 3; otherwise an empty paragraph would come between.
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            ++i;
        }
        start = i + 1;
    }
    // Rounded up so that a fractional last line is not cut off by the row.
    card->height = int(std::ceil(top));
    return card;
}

// Paints the message cards and sizes the rows from the view's heights; the summary entry is the
// view's widget over its row.
class TranscriptDelegate final : public QStyledItemDelegate
{
public:
    TranscriptDelegate(const ExecutionTranscriptModel &model, std::function<int(int)> rowHeight,
                       QObject *parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
        , m_rowHeight(std::move(rowHeight))
    {
    }

    // Only the height counts here; the list stretches its single column to the viewport's width.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        return QSize(0, m_rowHeight(index.row()));
    }

    // The summary is set as an index widget, which the view places through this method. It gets
    // the whole row instead of the text area the base class would work out from the style.
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &) const override
    {
        editor->setGeometry(option.rect);
    }

    void forget() { m_kept.clear(); }

    // The card's fonts over the view's; made again only when that changes.
    const CardFonts &fonts(const QFont &base) const
    {
        if (!m_fonts || base != m_base) {
            m_base = base;
            m_fonts.emplace(base);
        }
        return *m_fonts;
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The summary's row maps to a negative message and is left to its widget.
        const qsizetype message = ExecutionTranscriptModel::messageOfRow(index.row());
        if (message < 0 || message >= qsizetype(m_model.messages().size())) {
            return;
        }
        const Message &entry = m_model.messages()[std::size_t(message)];
        const ThemeRoles &roles = ThemeRoles::current();
        const CardFonts &fonts = this->fonts(option.font);
        const QRect card = option.rect.adjusted(kSideMargin, 0, -kSideMargin, -kTranscriptGap);
        const bool selected = option.state & QStyle::State_Selected;

        painter->save();
        painter->setClipRect(card);
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        // The half-pixel inset puts the one-pixel pen on pixel centres, so the straight edges stay
        // sharp under antialiasing.
        outline.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), kTranscriptRadius,
                               kTranscriptRadius);
        if (selected) {
            QColor fill = roles.primary;
            fill.setAlphaF(0.10f);
            painter->fillPath(outline, fill);
        }
        painter->setPen(QPen(selected ? roles.primary : roles.outlineVariant, kBorder));
        painter->drawPath(outline);

        const int left = card.left() + kBorder + kPadX;
        const int roleTop = card.top() + kBorder + kPadY;
        painter->setFont(fonts.role);
        painter->setPen(roles.color(ExecutionSessionDelegate::roleOfTone(entry.roleTone)));
        painter->drawText(QRect(left, roleTop, textWidthAt(option.rect.width()), fonts.roleHeight),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, entry.roleLabel);

        const CardText &text = laidOut(message, entry, fonts.text, option.rect.width());
        const QPointF origin(left, roleTop + fonts.roleHeight + kRoleGap);
        const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
        // Limits drawing to the paragraphs that touch the viewport, as one message can be far
        // taller than the view. Without a view the row itself is the limit.
        const QRectF clip = option.rect.intersected(view ? view->viewport()->rect() : option.rect);
        painter->setPen(roles.onSurface);
        for (std::size_t i = 0; i < text.paragraphs.size(); ++i) {
            const QPointF at = origin + QPointF(0, text.tops[i]);
            const QRectF box = text.paragraphs[i]->boundingRect().translated(at);
            if (box.bottom() >= clip.top() && box.top() <= clip.bottom()) {
                text.paragraphs[i]->draw(painter, at);
            }
        }
        painter->restore();
    }

private:
    // A laid-out text and its key. The font is not part of the key, so forget must be called when
    // the font or the messages change.
    struct Kept
    {
        qsizetype message;
        int width;
        std::unique_ptr<CardText> text;
    };

    // The message's text laid out at a row width, kept for the cards painted last.
    const CardText &laidOut(qsizetype message, const Message &entry, const QFont &font,
                            int width) const
    {
        // The deque is ordered by last use. A hit is moved out before its slot is erased, since
        // erasing invalidates the iterator, and goes to the front; the card at the back is dropped
        // first. The returned reference holds until its entry is dropped or forgotten.
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            if (it->message == message && it->width == width) {
                if (it != m_kept.begin()) {
                    Kept hit = std::move(*it);
                    m_kept.erase(it);
                    m_kept.push_front(std::move(hit));
                }
                return *m_kept.front().text;
            }
        }
        m_kept.push_front({message, width, layOut(entry.content, font, textWidthAt(width))});
        if (m_kept.size() > kKeptCards) {
            m_kept.pop_back();
        }
        return *m_kept.front().text;
    }

    const ExecutionTranscriptModel &m_model;
    std::function<int(int)> m_rowHeight;
    mutable std::deque<Kept> m_kept;
    mutable QFont m_base;
    mutable std::optional<CardFonts> m_fonts;
};

TranscriptDelegate *delegateOf(const QAbstractItemView *view)
{
    return static_cast<TranscriptDelegate *>(view->itemDelegate());
}

} // namespace

// The height callbacks cast the item delegate to TranscriptDelegate, so they may run only after
// setItemDelegate below.
ExecutionTranscriptView::ExecutionTranscriptView(ExecutionTranscriptModel &model, QWidget *parent)
    : QListView(parent)
    , m_model(model)
    , m_heights(
          [this](qsizetype message, int width) {
              // The exact height: a full text layout at this width, which is discarded once its
              // height is read.
              const CardFonts &fonts = delegateOf(this)->fonts(font());
              return fonts.chromeHeight()
                     + layOut(contentOf(message), fonts.text, textWidthAt(width))->height;
          },
          [this](qsizetype message, int width) {
              // The cheap guess, without a layout. At a row width of 400 and an average character
              // of 7 pixels, a line is taken to hold 334 / 7 = 47 characters.
              const CardFonts &fonts = delegateOf(this)->fonts(font());
              const qsizetype perLine = textWidthAt(width) / fonts.averageChar;
              return fonts.chromeHeight()
                     + int(RowHeights::estimatedLines(contentOf(message), perLine))
                           * fonts.lineHeight;
          })
{
    setObjectName(u"execution.transcript"_s);
    setModel(&m_model);
    setItemDelegate(new TranscriptDelegate(
        m_model, [this](int row) { return rowHeight(row); }, this));
    setFrameShape(QFrame::NoFrame);
    // The detail wraps its texts to the pane's width; it never scrolls sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(false);
    verticalScrollBar()->setSingleStep(kScrollStep);
    // The detail lies on the pane's surface, as the rest of the pane.
    viewport()->setBackgroundRole(QPalette::Window);
    m_fontKey = font().key();

    // With an interval of zero, several requests made before control returns to the event loop end
    // in a single settle.
    m_pendingSettle.setSingleShot(true);
    m_pendingSettle.setInterval(0);
    connect(&m_pendingSettle, &QTimer::timeout, this, [this] { settle(); });
    connect(&m_heights, &RowHeights::heightsChanged, this, [this] { settle(); });
    // The anchor has to be read while the old rows are still there; after the reset their
    // positions are gone.
    connect(&m_model, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { m_beforeReset = anchor(); });
    // Kept texts are found by message number, which can mean another message after a reset.
    connect(&m_model, &QAbstractItemModel::modelReset, this,
            [this] { delegateOf(this)->forget(); });
}

ExecutionTranscriptView::~ExecutionTranscriptView() = default;

// The summary must not be null, and the model must already hold the update. After a reset the
// place comes from the anchor recorded before it, or from the top for another session; without
// one, the current position is read here.
void ExecutionTranscriptView::showSession(QWidget *summary,
                                          const ExecutionTranscriptModel::Update &update)
{
    Anchor target = update.sameSession ? m_beforeReset : Anchor{0, 0};
    if (update.reset) {
        // Only for the same session can heights of kept messages be carried over; another session
        // starts with none.
        m_heights.reset(qsizetype(m_model.messages().size()),
                        update.sameSession ? update.keptMessages : 0);
    } else {
        target = anchor();
    }
    // The summary before goes: released by the reset, or replaced here.
    if (m_summary && m_summary != summary) {
        m_summary->hide();
        m_summary->deleteLater();
    }
    setIndexWidget(m_model.index(0), summary);
    m_summary = summary;
    summary->installEventFilter(this);
    m_heights.setWidth(viewport()->width());
    settle(target);
}

QString ExecutionTranscriptView::contentOf(qsizetype message) const
{
    const std::vector<Message> &messages = m_model.messages();
    return message >= 0 && message < qsizetype(messages.size())
               ? messages[std::size_t(message)].content
               : QString();
}

int ExecutionTranscriptView::rowHeight(int row) const
{
    const qsizetype message = ExecutionTranscriptModel::messageOfRow(row);
    return message < 0 ? m_summaryHeight : m_heights.height(message);
}

// The offset is zero or negative for a row partly scrolled out: with 30 pixels of it above the
// viewport it is -30. An invalid index gives row -1, which settle takes as no place to hold.
ExecutionTranscriptView::Anchor ExecutionTranscriptView::anchor() const
{
    const QModelIndex top = indexAt(QPoint(0, 0));
    if (!top.isValid()) {
        return {};
    }
    return {top.row(), visualRect(top).top()};
}

void ExecutionTranscriptView::settle(Anchor anchor)
{
    if (m_model.rowCount() == 0) {
        return;
    }
    // Moving the scroll bar below calls scrollContentsBy, which would start a nested settle
    // without this flag.
    const QScopedValueRollback settling(m_settling, true);
    m_pendingSettle.stop();
    const int width = viewport()->width();
    m_heights.setWidth(width);
    if (m_summary) {
        // A summary with wrapped text needs more height in a narrower pane, so it is asked for its
        // height at this width where it supports that.
        m_summaryHeight = m_summary->hasHeightForWidth() ? m_summary->heightForWidth(width)
                                                         : m_summary->sizeHint().height();
    }
    // Measuring can change heights, which moves rows and brings others into sight, hence the
    // repetition. The last pass only lays out, so four measurements at most are followed by a
    // fifth layout that shows their result.
    for (int pass = 0; pass <= kSettlePasses; ++pass) {
        doItemsLayout();
        if (anchor.row >= 0 && anchor.row < m_model.rowCount()) {
            // If rows above grew by 50 pixels, an anchor at -30 now lies at 20; moved is 50, and
            // scrolling by that much brings it back to -30.
            const int moved = visualRect(m_model.index(anchor.row)).top() - anchor.offset;
            verticalScrollBar()->setValue(verticalScrollBar()->value() + moved);
        }
        if (pass == kSettlePasses || !measureInSight()) {
            break;
        }
    }
}

// An invalid index at the bottom means the rows do not fill the viewport, so the range runs to the
// last row. With messages 9 to 13 in sight it asks for 1 to 21; near either end the bounds can
// pass the existing messages.
bool ExecutionTranscriptView::measureInSight()
{
    const int rows = m_model.rowCount();
    if (rows <= 1) {
        return false;
    }
    const QModelIndex first = indexAt(QPoint(0, 0));
    const QModelIndex last = indexAt(QPoint(0, viewport()->height() - 1));
    const int firstRow = first.isValid() ? first.row() : 0;
    const int lastRow = last.isValid() ? last.row() : rows - 1;
    return m_heights.measureNow(ExecutionTranscriptModel::messageOfRow(firstRow) - kMeasuredAround,
                                ExecutionTranscriptModel::messageOfRow(lastRow) + kMeasuredAround);
}

bool ExecutionTranscriptView::viewportEvent(QEvent *event)
{
    const bool handled = QListView::viewportEvent(event);
    // Heights follow the width once the view's own resizing is over.
    if (event->type() == QEvent::Resize && viewport()->width() != m_heights.width()) {
        m_pendingSettle.start();
    }
    return handled;
}

void ExecutionTranscriptView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    if (!m_settling && measureInSight()) {
        settle();
    }
}

QString ExecutionTranscriptView::selectedText() const
{
    return m_model.copyText(selectionModel()->selectedIndexes());
}

void ExecutionTranscriptView::copySelection()
{
    const QString text = selectedText();
    if (!text.isEmpty()) {
        QApplication::clipboard()->setText(text);
    }
}

void ExecutionTranscriptView::keyPressEvent(QKeyEvent *event)
{
    // Handled before the base class, whose own copy would put just the current item's text on the
    // clipboard.
    if (event == QKeySequence::Copy) {
        copySelection();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void ExecutionTranscriptView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copy = menu.addAction(u"Copy"_s);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(!selectedText().isEmpty());
    // exec blocks until the menu closes and returns null when nothing was chosen. The selection is
    // read again at that point.
    if (menu.exec(event->globalPos()) == copy) {
        copySelection();
    }
}

void ExecutionTranscriptView::changeEvent(QEvent *event)
{
    QListView::changeEvent(event);
    // Other letters measure differently: every height is measured again. A theme change sets
    // the application's font again, mostly the same one.
    if (event->type() == QEvent::FontChange && font().key() != m_fontKey) {
        m_fontKey = font().key();
        // A kept text still carries the font it was laid out with, so it must go before the next
        // paint.
        delegateOf(this)->forget();
        m_heights.reset(m_heights.count());
        m_pendingSettle.start();
    }
}

bool ExecutionTranscriptView::eventFilter(QObject *watched, QEvent *event)
{
    // The summary grew or shrank (a tool snapshot opened): its row follows.
    if (watched == m_summary && event->type() == QEvent::LayoutRequest) {
        m_pendingSettle.start();
    }
    return QListView::eventFilter(watched, event);
}

} // namespace tovrin::ui
