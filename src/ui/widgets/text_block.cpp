/*
 * Shows wrapped plain text that can be selected and copied, optionally cut after a number of lines
 * and followed by a link. The text is split at line ends into paragraphs with their own text
 * layouts, and layoutAt stacks these for a given width on demand. Changes to text, font or line
 * limit only mark that result stale; size hints, painting and hit testing ask layoutAt for it and
 * so bring it up to date. Appending touches just the tail of the text, to keep growing texts
 * cheap. Selection is held as offsets into the whole text, independent of the paragraphs.
 */
#include "ui/widgets/text_block.h"

#include "ui/widgets/text_wrap.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr qreal kLinkGap = 4;
constexpr qreal kLinkPixelSize = 12;
constexpr qreal kHintWidth = 480;

// A paragraph that grows past this many characters by appends keeps the lines it has laid out
// as a piece of its own, so that each append lays out only the paragraph's last lines rather
// than the whole of it.
constexpr qsizetype kPieceLength = 200;

bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r';
}

} // namespace

// One line-break-free run of the text with its own layout; laidOutWidth < 0 means "to lay out".
// A long paragraph grown by appends is held as consecutive pieces that each start on a new line
// at the width they were cut at; the next piece starts where the previous one ends.
struct TextBlock::Paragraph
{
    // Offset into m_text; the length leaves out the line end.
    qsizetype start = 0;
    qsizetype length = 0;
    QTextLayout layout;
    qreal laidOutWidth = -1;
    // Sum of the line heights at laidOutWidth.
    qreal height = 0;
    qreal naturalWidth = 0;
};

// Where the paragraphs stand at one width, and the cut when the lines are limited.
struct TextBlock::Layout
{
    qreal width = -1;
    bool valid = false;
    // While not valid: how many leading paragraphs still stand where they were laid out.
    qsizetype kept = 0;
    // The y of each paragraph's top, ascending, also for paragraphs hidden by the cut.
    std::vector<qreal> tops;
    // Per paragraph, over it and those before it: the lines, the widest line, and whether one
    // of them wraps.
    std::vector<int> linesThrough;
    std::vector<qreal> naturalThrough;
    std::vector<char> wrapsThrough;
    bool wraps = false;
    qreal textHeight = 0;
    qreal naturalWidth = 0;
    // The cut: paragraphs before cutParagraph are drawn whole, cutParagraph up to (not
    // including) cutLine, and then the ellipsis line.
    bool elided = false;
    qsizetype cutParagraph = 0;
    int cutLine = 0;
    qreal cutTop = 0;
    // Offset into m_text of the cut line's first character, and how many characters are shown from
    // there, not counting the ellipsis.
    qsizetype cutStart = 0;
    qsizetype cutShownLength = 0;
    QTextLayout cutLayout;
};

TextBlock::TextBlock(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag parent layouts would not ask heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Even an empty text has one empty paragraph; cutPiece and positionAt rely on the list not
    // being empty.
    splitFrom(0);
}

// Defined here because Paragraph and Layout must be complete types for their owning pointers to
// delete them.
TextBlock::~TextBlock() = default;

void TextBlock::setText(const QString &text)
{
    if (text == m_text) {
        return;
    }
    const bool hadSelection = hasSelection();
    m_text = text;
    // The old offsets mean nothing in the new text.
    m_anchor = m_position = -1;
    m_paragraphs.clear();
    // Reset before invalidateLayout, which would otherwise take the new paragraphs for pieces and
    // split the text a second time.
    m_pieceWidth = -1;
    splitFrom(0);
    invalidateLayout();
    updateCutTooltip();
    // Signalled last, when text, paragraphs and selection agree again.
    if (hadSelection) {
        Q_EMIT selectionChanged();
    }
}

// Adds text at the end. Existing offsets stay valid, so the selection is kept.
void TextBlock::appendText(const QString &more)
{
    if (more.isEmpty()) {
        return;
    }
    // Only the last paragraph can change; everything before it keeps its layout.
    const qsizetype from = cutPiece();
    m_text.append(more);
    // cutPiece has taken the tail off the paragraph list; until this call the list does not cover
    // the whole text.
    splitFrom(from);
    if (m_layout) {
        // The paragraphs before the first one to lay out keep their places.
        qsizetype kept = qsizetype(m_paragraphs.size());
        while (kept > 0 && m_paragraphs[kept - 1]->laidOutWidth < 0) {
            --kept;
        }
        // If an earlier change has not been laid out yet, the count may already be lower and must
        // not rise again before layoutAt has run.
        m_layout->kept = std::min(m_layout->valid ? kept : m_layout->kept, kept);
        m_layout->valid = false;
    }
    m_heights.clear();
    updateGeometry();
    update();
}

// Prepares the last paragraph for an append and returns the offset from which splitFrom must go
// on. A long paragraph with several laid-out lines is shortened to all lines but its last; any
// other is removed and split again from its start. For a paragraph at 1000 whose lines start at 0,
// 90 and 180, with 260 characters in all, the piece covers 1000 to 1180 and 1180 is returned.
qsizetype TextBlock::cutPiece()
{
    Paragraph &last = *m_paragraphs.back();
    const qreal width = last.laidOutWidth;
    // A paragraph not laid out since its last change has a negative width and counts as having no
    // lines, since its line breaks cannot be relied on.
    const int lines = width > 0 ? last.layout.lineCount() : 0;
    const bool cut =
        last.length >= kPieceLength && lines > 1 && (m_pieceWidth < 0 || m_pieceWidth == width);
    if (!cut) {
        // Read before pop_back, which destroys the paragraph that last refers to.
        const qsizetype from = last.start;
        m_paragraphs.pop_back();
        return from;
    }
    // Every line but the last stays as it was laid out; the last one and the appended text
    // are laid out again.
    const qsizetype end = last.start + last.layout.lineAt(lines - 1).textStart();
    auto piece = std::make_unique<Paragraph>();
    piece->start = last.start;
    piece->length = end - last.start;
    piece->layout.setText(m_text.mid(piece->start, piece->length));
    piece->layout.setFont(last.layout.font());
    piece->layout.setCacheEnabled(true);
    // Copied rather than chosen anew for the shorter text, because the kept lines must break where
    // they did before.
    piece->layout.setTextOption(last.layout.textOption());
    // Destroys the paragraph behind last, so everything needed from it has been read by now. The
    // new piece is still to be laid out, once.
    m_paragraphs.back() = std::move(piece);
    // All pieces share this one width; a negative value means there are none.
    m_pieceWidth = width;
    return end;
}

// Turns pieces back into whole paragraphs by splitting the entire text again. Every line layout is
// lost and paragraph indexes change, so callers must also drop m_layout.
void TextBlock::joinPieces() const
{
    m_paragraphs.clear();
    m_pieceWidth = -1;
    splitFrom(0);
}

// Adds paragraphs for the text from the given offset to its end; those already in the list must
// cover what comes before. At least one is added, so a text ending in a line end gets an empty
// last paragraph. "ab\r\nc" gives start 0 with length 2 and start 4 with length 1.
void TextBlock::splitFrom(qsizetype from) const
{
    // A "\r\n" split by an earlier append is one line end.
    if (from > 0 && from < m_text.size() && m_text.at(from - 1) == u'\r'
        && m_text.at(from) == u'\n') {
        // For "a\r" followed by an appended "\n", the empty paragraph at 2 moves to 3 instead of a
        // further one being added.
        ++from;
    }
    const QFont font = textFont();
    qsizetype start = from;
    // The end of the text is handled like a line end, so the loop stops in its body, after the
    // last paragraph was added.
    for (qsizetype i = from;; ++i) {
        if (i < m_text.size() && !isLineEnd(m_text.at(i))) {
            continue;
        }
        auto paragraph = std::make_unique<Paragraph>();
        paragraph->start = start;
        paragraph->length = i - start;
        paragraph->layout.setText(m_text.mid(start, i - start));
        paragraph->layout.setFont(font);
        paragraph->layout.setCacheEnabled(true);
        QTextOption option;
        option.setWrapMode(wrapModeFor(QStringView(m_text).mid(start, i - start)));
        paragraph->layout.setTextOption(option);
        m_paragraphs.push_back(std::move(paragraph));
        if (i >= m_text.size()) {
            break;
        }
        if (m_text.at(i) == u'\r' && i + 1 < m_text.size() && m_text.at(i + 1) == u'\n') {
            ++i;
        }
        start = i + 1;
    }
}

// Drops all layout results, for changes that can move any line break. Nothing is laid out here;
// that waits for the next layoutAt.
void TextBlock::invalidateLayout()
{
    // Pieces were cut at line breaks that no longer hold.
    if (m_pieceWidth >= 0) {
        joinPieces();
    }
    m_layout.reset();
    m_heights.clear();
    for (const auto &paragraph : m_paragraphs) {
        paragraph->laidOutWidth = -1;
    }
    updateGeometry();
    update();
}

void TextBlock::setTextStyle(const TextStyle &style)
{
    // The same style keeps the layout: a long text is not laid out again for nothing.
    if (style == m_style) {
        return;
    }
    m_style = style;
    applyFont();
}

// Also runs when the widget's own font changes, since the text style is applied on top of that
// font.
void TextBlock::applyFont()
{
    const QFont font = textFont();
    for (const auto &paragraph : m_paragraphs) {
        paragraph->layout.setFont(font);
    }
    invalidateLayout();
}

// Limits the shown lines; 0, or a negative value, means no limit.
void TextBlock::setMaximumLines(int lines)
{
    if (lines == m_maximumLines) {
        return;
    }
    m_maximumLines = std::max(0, lines);
    if (m_layout) {
        // The paragraphs keep their own lines, which do not depend on the limit; only their
        // stacking and the cut are worked out again.
        m_layout->valid = false;
        m_layout->kept = 0;
    }
    m_heights.clear();
    updateGeometry();
    update();
    updateCutTooltip();
}

bool TextBlock::isElided() const
{
    return layoutAt(textWidth(width())).elided;
}

// Offers the whole text as a tooltip while some of it is cut off. m_cutTooltip remembers what was
// set here, which tells it apart from a tooltip set by the owner.
void TextBlock::updateCutTooltip()
{
    if (m_maximumLines == 0 && m_cutTooltip.isEmpty()) {
        return;
    }
    if (!toolTip().isEmpty() && toolTip() != m_cutTooltip) {
        return; // a tooltip of the owner's
    }
    // The limit is tested first so that an unlimited block is not laid out just for its tooltip.
    m_cutTooltip = m_maximumLines > 0 && isElided() ? m_text : QString();
    setToolTip(m_cutTooltip);
}

void TextBlock::setLinkText(const QString &text)
{
    if (text == m_linkText) {
        return;
    }
    m_linkText = text;
    // The cursor changes over the link without a button held, which needs move events at all
    // times.
    setMouseTracking(!text.isEmpty());
    // m_heights can stay, as it holds text heights without the link.
    updateGeometry();
    update();
}

// The link's place in widget coordinates, below the shown text. Without a link the rectangle is
// empty and contains no point, so mouse handlers need no separate test.
QRectF TextBlock::linkRect() const
{
    if (m_linkText.isEmpty()) {
        return {};
    }
    const Layout &layout = layoutAt(textWidth(width()));
    const QFontMetricsF metrics(linkFont());
    return QRectF(0, layout.textHeight + kLinkGap, metrics.horizontalAdvance(m_linkText),
                  metrics.height());
}

QFont TextBlock::textFont() const
{
    return m_style.apply(font());
}

QFont TextBlock::linkFont() const
{
    return TextStyle{.pixelSize = kLinkPixelSize, .weight = QFont::DemiBold}.apply(font());
}

qreal TextBlock::lineSpacing() const
{
    return QFontMetricsF(textFont()).height();
}

qreal TextBlock::textWidth(int widgetWidth) const
{
    // At least 1, so lines are never laid out at a zero or negative width.
    return std::max<qreal>(1, widgetWidth);
}

// Returns the stacked paragraphs for a width, doing only the work that is stale. One width is held
// at a time: a call with another width replaces the object, so a reference returned earlier must
// not be used after that.
const TextBlock::Layout &TextBlock::layoutAt(qreal width) const
{
    // Pieces start on new lines only at the width they were cut at.
    if (m_pieceWidth >= 0 && m_pieceWidth != width) {
        joinPieces();
        m_layout.reset();
    }
    if (!m_layout || m_layout->width != width) {
        m_layout = std::make_unique<Layout>();
        m_layout->width = width;
    }
    Layout &layout = *m_layout;
    if (layout.valid) {
        return layout;
    }
    // A cut depends on every line, so a limited block is laid out from its start; otherwise
    // only from the first paragraph that changed, so that appending to a long text costs the
    // same whatever its length.
    const qsizetype from =
        m_maximumLines > 0 ? 0 : std::min<qsizetype>(layout.kept, layout.tops.size());
    // from is at most the old size, so these calls only shorten the lists, to the entries that
    // still hold.
    layout.tops.resize(from);
    layout.linesThrough.resize(from);
    layout.naturalThrough.resize(from);
    layout.wrapsThrough.resize(from);
    layout.elided = false;
    qreal top = 0;
    int linesBefore = 0;
    layout.naturalWidth = 0;
    layout.wraps = false;
    // Picks up the running totals of the last kept paragraph. With from 3, the next top is tops[2]
    // plus the height of paragraph 2.
    if (from > 0) {
        top = layout.tops[from - 1] + m_paragraphs[from - 1]->height;
        linesBefore = layout.linesThrough[from - 1];
        layout.naturalWidth = layout.naturalThrough[from - 1];
        layout.wraps = layout.wrapsThrough[from - 1] != 0;
    }
    for (qsizetype index = from; index < qsizetype(m_paragraphs.size()); ++index) {
        Paragraph &paragraph = *m_paragraphs[index];
        // Lines already broken at this width are reused, for instance when only the line limit
        // changed.
        if (paragraph.laidOutWidth != width) {
            qreal y = 0;
            qreal natural = 0;
            paragraph.layout.beginLayout();
            for (QTextLine line = paragraph.layout.createLine(); line.isValid();
                 line = paragraph.layout.createLine()) {
                line.setLineWidth(width);
                // Lines are placed relative to their paragraph, so a paragraph can move without
                // being laid out again.
                line.setPosition(QPointF(0, y));
                y += line.height();
                natural = std::max(natural, line.naturalTextWidth());
            }
            paragraph.layout.endLayout();
            paragraph.height = y;
            paragraph.naturalWidth = natural;
            paragraph.laidOutWidth = width;
        }
        // Entries are added for paragraphs after the cut too, so the lists match m_paragraphs
        // index for index.
        layout.tops.push_back(top);
        layout.naturalWidth = std::max(layout.naturalWidth, paragraph.naturalWidth);
        const int lines = paragraph.layout.lineCount();
        layout.wraps = layout.wraps || lines > 1;
        layout.linesThrough.push_back(linesBefore + lines);
        layout.naturalThrough.push_back(layout.naturalWidth);
        layout.wrapsThrough.push_back(layout.wraps ? 1 : 0);
        if (m_maximumLines > 0 && !layout.elided && linesBefore + lines >= m_maximumLines) {
            const bool moreAfter =
                linesBefore + lines > m_maximumLines || index + 1 < qsizetype(m_paragraphs.size());
            if (moreAfter) {
                layout.elided = true;
                layout.cutParagraph = index;
                layout.cutLine = m_maximumLines - linesBefore - 1;
                const QTextLine line = paragraph.layout.lineAt(layout.cutLine);
                layout.cutTop = top + line.y();
                layout.cutStart = paragraph.start + line.textStart();
                // The rest of the paragraph from the cut line on, cut to one line; a little
                // more than the line holds is enough to measure.
                const qsizetype restLength = std::min<qsizetype>(
                    paragraph.start + paragraph.length - layout.cutStart, line.textLength() + 64);
                const QString rest = m_text.mid(layout.cutStart, restLength);
                const QFontMetricsF metrics(textFont());
                const QString ellipsis = u"\u2026"_s;
                QString shown = metrics.horizontalAdvance(rest + ellipsis) <= width
                                    ? rest + ellipsis
                                    : metrics.elidedText(rest, Qt::ElideRight, width);
                if (!shown.endsWith(ellipsis)) {
                    shown = ellipsis;
                }
                // "Hello…" gives 5; selection and hit testing stop there, as the ellipsis is not
                // part of m_text.
                layout.cutShownLength = shown.size() - ellipsis.size();
                layout.cutLayout.setText(shown);
                layout.cutLayout.setFont(textFont());
                QTextOption option;
                // The shown text has to stay on the single line created below.
                option.setWrapMode(QTextOption::NoWrap);
                layout.cutLayout.setTextOption(option);
                layout.cutLayout.beginLayout();
                QTextLine cut = layout.cutLayout.createLine();
                cut.setLineWidth(width);
                cut.setPosition(QPointF(0, 0));
                layout.cutLayout.endLayout();
                layout.textHeight = layout.cutTop + cut.height();
            }
        }
        linesBefore += lines;
        top += paragraph.height;
    }
    // With a cut, the height already ends at the cut line, and the running top includes hidden
    // paragraphs.
    if (!layout.elided) {
        layout.textHeight = top;
    }
    layout.valid = true;
    return layout;
}

int TextBlock::heightForWidth(int width) const
{
    // Layouts ask at more than one width (the size hint's and the real one) on every pass; the
    // heights are kept per width so that a long list of blocks is not shaped again each time.
    const qreal available = textWidth(width);
    qreal height = -1;
    for (const auto &[known, knownHeight] : m_heights) {
        if (known == available) {
            height = knownHeight;
        }
    }
    if (height < 0) {
        height = layoutAt(available).textHeight;
        // Holds four widths at most; the oldest entry goes first.
        if (m_heights.size() >= 4) {
            m_heights.erase(m_heights.begin());
        }
        m_heights.emplace_back(available, height);
    }
    // Added after the cache, so link changes need not clear it. A text of 50.4 and a link of 15
    // give 50.4 + 4 + 15 = 69.4, returned as 70.
    if (!m_linkText.isEmpty()) {
        height += kLinkGap + QFontMetricsF(linkFont()).height();
    }
    return int(std::ceil(height));
}

// The narrowest width that shows the text with the same lines, up to maxWidth. An unwrapped text
// 120.3 wide gives 121; once a line wraps or the text is cut, the full width is taken, since a
// narrower one could move the breaks.
int TextBlock::idealWidth(int maxWidth) const
{
    const qreal width = textWidth(maxWidth);
    const Layout &layout = layoutAt(width);
    qreal natural = layout.naturalWidth;
    if (layout.elided || layout.wraps) {
        natural = width;
    }
    if (!m_linkText.isEmpty()) {
        natural = std::max(natural, QFontMetricsF(linkFont()).horizontalAdvance(m_linkText));
    }
    return std::min(maxWidth, int(std::ceil(natural)));
}

// Before the widget has a real width, the text is measured at kHintWidth. Later the height is
// taken at the actual width, so it fits the lines on screen even when the hinted width differs. A
// link wider than kHintWidth still widens the hint.
QSize TextBlock::sizeHint() const
{
    const qreal width = this->width() > 1 ? textWidth(this->width()) : kHintWidth;
    qreal natural = std::min(kHintWidth, layoutAt(width).naturalWidth);
    if (!m_linkText.isEmpty()) {
        natural = std::max(natural, QFontMetricsF(linkFont()).horizontalAdvance(m_linkText));
    }
    const int hintWidth = std::max(1, int(std::ceil(natural)));
    return QSize(hintWidth, heightForWidth(this->width() > 1 ? this->width() : hintWidth));
}

QSize TextBlock::minimumSizeHint() const
{
    // No minimum width, so parent layouts may narrow the block and let it wrap.
    return QSize(0, int(std::ceil(lineSpacing())));
}

// Takes offsets into the text and clamps them to it. The anchor may lie after the position, as
// when dragging backwards; selectionStart and selectionEnd put them in order.
void TextBlock::setSelection(qsizetype anchor, qsizetype position)
{
    anchor = std::clamp<qsizetype>(anchor, 0, m_text.size());
    position = std::clamp<qsizetype>(position, 0, m_text.size());
    if (anchor == m_anchor && position == m_position) {
        return;
    }
    m_anchor = anchor;
    m_position = position;
    update();
    Q_EMIT selectionChanged();
}

void TextBlock::clearSelection()
{
    const bool had = hasSelection();
    m_anchor = m_position = -1;
    if (had) {
        update();
        Q_EMIT selectionChanged();
    }
}

bool TextBlock::hasSelection() const
{
    // Equal offsets mark only a place, such as after a plain click, and do not count as a
    // selection.
    return m_anchor >= 0 && m_position >= 0 && m_anchor != m_position;
}

qsizetype TextBlock::selectionStart() const
{
    // With anchor 9 and position 4, the start is 4 and the end 9.
    return hasSelection() ? std::min(m_anchor, m_position) : -1;
}

qsizetype TextBlock::selectionEnd() const
{
    return hasSelection() ? std::max(m_anchor, m_position) : -1;
}

QString TextBlock::selectedText() const
{
    return hasSelection() ? m_text.mid(selectionStart(), selectionEnd() - selectionStart())
                          : QString();
}

// Maps a point in the widget to an offset into m_text. Points above the text give 0 and points
// below it give the end, so a drag may leave the widget.
qsizetype TextBlock::positionAt(QPointF point) const
{
    const Layout &layout = layoutAt(textWidth(width()));
    if (point.y() < 0) {
        return 0;
    }
    if (layout.elided && point.y() >= layout.cutTop) {
        const qsizetype cursor = layout.cutLayout.lineAt(0).xToCursor(point.x());
        // A point on the ellipsis or below the cut gives the end of the shown characters, so
        // dragging does not reach into hidden text.
        return layout.cutStart + std::min<qsizetype>(cursor, layout.cutShownLength);
    }
    // Finds the last paragraph starting at or above the point: with tops 0, 20 and 40, y 25 gives
    // index 1 and leaves 5 within it.
    const auto next = std::upper_bound(layout.tops.begin(), layout.tops.end(), point.y());
    const qsizetype index = std::max<qsizetype>(0, (next - layout.tops.begin()) - 1);
    const Paragraph &paragraph = *m_paragraphs[index];
    const qreal y = point.y() - layout.tops[index];
    if (y >= paragraph.height) {
        return index + 1 < qsizetype(m_paragraphs.size()) ? paragraph.start + paragraph.length
                                                          : m_text.size();
    }
    for (int i = 0; i < paragraph.layout.lineCount(); ++i) {
        const QTextLine line = paragraph.layout.lineAt(i);
        if (y < line.y() + line.height()) {
            // The layout counts from the paragraph's start, hence the sum.
            return paragraph.start + line.xToCursor(point.x());
        }
    }
    return paragraph.start + paragraph.length;
}

void TextBlock::paintEvent(QPaintEvent *event)
{
    const Layout &layout = layoutAt(textWidth(width()));
    const ThemeRoles &roles = ThemeRoles::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF clip = event->rect();
    QColor selection = roles.primary;
    selection.setAlphaF(0.35f);
    const qsizetype selStart = selectionStart();
    const qsizetype selEnd = selectionEnd();

    // Selection behind a line, then the line itself.
    const auto drawLine = [&](const QTextLine &line, QPointF origin, qsizetype textStart,
                              qsizetype shownLength) {
        // line.rect() is relative to the line's own layout; origin moves it to widget coordinates.
        const QRectF box = line.rect().translated(origin);
        if (box.bottom() < clip.top() || box.top() > clip.bottom()) {
            return;
        }
        if (selStart >= 0) {
            // The part of the selection on this line, in offsets into m_text. With textStart 100
            // and a line covering 40 to 70, the line spans 140 to 170; a selection of 150 to 300
            // gives 150 to 170, which is 50 to 70 in the layout.
            const qsizetype from = std::max(selStart, textStart + line.textStart());
            const qsizetype to =
                std::min(selEnd, textStart + line.textStart()
                                     + std::min<qsizetype>(line.textLength(), shownLength));
            if (from < to) {
                const qreal x1 = line.cursorToX(int(from - textStart));
                const qreal x2 = line.cursorToX(int(to - textStart));
                // In right-to-left text the later offset can lie further left, so the edges are
                // put in order.
                painter.fillRect(QRectF(origin.x() + std::min(x1, x2), box.top(), std::abs(x2 - x1),
                                        box.height()),
                                 selection);
            }
        }
        painter.setPen(roles.color(m_style.role));
        line.draw(&painter, origin);
    };

    for (qsizetype index = 0; index < qsizetype(m_paragraphs.size()); ++index) {
        const Paragraph &paragraph = *m_paragraphs[index];
        const qreal top = layout.tops[index];
        // Tops ascend, so no later paragraph can be visible either.
        if (top > clip.bottom()) {
            break;
        }
        const bool cutHere = layout.elided && index == layout.cutParagraph;
        // The cut line itself is left out here, as cutLayout draws it with the ellipsis.
        const int lines = cutHere ? layout.cutLine : paragraph.layout.lineCount();
        if (top + paragraph.height >= clip.top() || cutHere) {
            for (int i = 0; i < lines; ++i) {
                drawLine(paragraph.layout.lineAt(i), QPointF(0, top), paragraph.start,
                         paragraph.length);
            }
        }
        if (cutHere) {
            drawLine(layout.cutLayout.lineAt(0), QPointF(0, layout.cutTop), layout.cutStart,
                     layout.cutShownLength);
            // What follows the cut stays hidden.
            break;
        }
    }

    if (!m_linkText.isEmpty()) {
        const QRectF link = linkRect();
        painter.setFont(linkFont());
        painter.setPen(roles.primary);
        painter.drawText(link, Qt::AlignLeft | Qt::AlignVCenter, m_linkText);
    }
}

void TextBlock::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Another width can start or end the cut.
    updateCutTooltip();
    update();
}

void TextBlock::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF point = event->position();
    if (linkRect().contains(point)) {
        // The release handler takes a cleared flag as a press outside the text and activates the
        // link only if the button is also released on it.
        m_pressOnText = false;
        event->accept();
        return;
    }
    m_pressOnText = true;
    m_selecting = false;
    m_pressPoint = point;
    const qsizetype at = positionAt(point);
    // Shift extends from the existing anchor, which a plain click also leaves behind.
    if (event->modifiers() & Qt::ShiftModifier && m_anchor >= 0) {
        setSelection(m_anchor, at);
    } else {
        clearSelection();
        // Set directly, since an empty selection is nothing to signal; a drag then selects from
        // here.
        m_anchor = m_position = at;
    }
    event->accept();
    Q_EMIT textPressed(point);
}

void TextBlock::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF point = event->position();
    // Without a drag that began on the text, moving only updates the cursor shape.
    if (!(event->buttons() & Qt::LeftButton) || !m_pressOnText) {
        if (!m_linkText.isEmpty()) {
            setCursor(linkRect().contains(point) ? Qt::PointingHandCursor : Qt::IBeamCursor);
        }
        QWidget::mouseMoveEvent(event);
        return;
    }
    m_selecting = true;
    setSelection(m_anchor, positionAt(point));
    event->accept();
}

void TextBlock::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QPointF point = event->position();
    if (!m_pressOnText) {
        if (linkRect().contains(point)) {
            Q_EMIT linkActivated();
        }
        event->accept();
        return;
    }
    // Cleared before the signal, so its receivers see the press as finished.
    m_pressOnText = false;
    m_selecting = false;
    event->accept();
    Q_EMIT textReleased(point);
}

void TextBlock::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The base class passes a double click on as a press, so a second quick click on the link
    // works like the first.
    if (event->button() != Qt::LeftButton || linkRect().contains(event->position())) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const qsizetype at = positionAt(event->position());
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, m_text);
    words.setPosition(at);
    // At the first character of a word the place itself is the start; stepping back would reach
    // the previous boundary. In "one two", offsets 4 and 5 both select 4 to 7.
    const qsizetype start =
        words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
            ? at
            : words.toPreviousBoundary();
    // The step back has moved the finder, so the end is searched from the clicked place again.
    words.setPosition(at);
    const qsizetype end = words.toNextBoundary();
    // The finder returns -1 when there is no further boundary, as at the end of the text; nothing
    // is selected then.
    if (start >= 0 && end > start) {
        setSelection(start, end);
    }
    event->accept();
}

void TextBlock::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        // Without a selection the clipboard keeps its content, yet the key still counts as
        // handled.
        if (hasSelection()) {
            QApplication::clipboard()->setText(selectedText());
        }
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        // Covers the whole text, including lines hidden by the cut, so a copy then holds all of
        // it.
        setSelection(0, m_text.size());
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TextBlock::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        applyFont();
    } else if (event->type() == QEvent::PaletteChange) {
        // Colours do not affect the lines, so a repaint is enough.
        update();
    }
}

void TextBlock::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // Another window or a popup took the pointer in the middle of a press.
    if (m_pressOnText && event->reason() != Qt::MouseFocusReason) {
        // With the flag cleared, the later button release does not emit textReleased, so a
        // cancelled press is not reported as finished too.
        m_pressOnText = false;
        m_selecting = false;
        Q_EMIT textPressCancelled();
    }
}

} // namespace tovrin::ui
