/*
 * Lays out a report's text blocks around a web view that is borrowed while the card is shown.
 * Showing attaches a view and loads the document; the view then reports the document's height,
 * which the card stores, announces to its owner and uses to place everything again. Hiding or
 * destroying the card returns the view. The sums in heightForWidth, contentRect and placeChildren
 * have to agree, or the view and the blocks drift apart.
 */
#include "ui/web/report_card.h"

#include "models/json_support.h"
#include "ui/theme_style.h"
#include "ui/web/report_web_engine.h"
#include "ui/web/report_web_page.h"
#include "ui/web/report_web_view.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"

#include <QEvent>
#include <QHash>
#include <QHideEvent>
#include <QIcon>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr TextStyle kTitleStyle{
    .pixelSize = 14, .weight = QFont::Bold, .role = ThemeRole::onSurface};
constexpr TextStyle kSummaryStyle{
    .pixelSize = 12, .weight = QFont::Normal, .role = ThemeRole::onSurface};
constexpr TextStyle kNoticeStyle{
    .pixelSize = 12, .weight = QFont::Normal, .role = ThemeRole::onSurfaceVariant};
constexpr int kNoticeGap = 4;
constexpr qreal kRadius = 10;
constexpr int kBodyPixelSize = 14;

QString iconName(ReportCard::Kind kind)
{
    switch (kind) {
    case ReportCard::Kind::html:
        return u"article"_s;
    case ReportCard::Kind::markdown:
        return u"notes"_s;
    case ReportCard::Kind::svg:
        return u"insert_chart"_s;
    }
    return u"article"_s;
}

TextBlock *makeBlock(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *block = new TextBlock(parent);
    block->setTextStyle(style);
    block->setText(text);
    return block;
}

} // namespace

// The key mixes the HTML's hash with the layout, so the same HTML in another layout has its own
// remembered heights. The key and the title read m_content, which therefore has to be declared
// before them.
ReportCard::ReportCard(Content content, LinkHandler linkHandler, QWidget *parent)
    : ConsoleCardBody(parent)
    , m_content(std::move(content))
    , m_linkHandler(std::move(linkHandler))
    , m_key(qHash(m_content.html) ^ (size_t(m_content.layout) << 1))
    , m_title(makeBlock(m_content.title, kTitleStyle, this))
{
    setObjectName(u"report.card"_s);
    if (!m_content.summary.isEmpty()) {
        m_summary = makeBlock(m_content.summary, kSummaryStyle, this);
    }
    for (const QString &message : std::as_const(m_content.notices)) {
        m_notices.append(makeBlock(message, kNoticeStyle, this));
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList ReportCard::noticeMessages(const std::vector<Json> &notices)
{
    QStringList messages;
    for (const Json &notice : notices) {
        if (!notice.is_object()) {
            continue;
        }
        const auto message = notice.find("message");
        if (message != notice.end() && message->is_string()) {
            const QString text = message->get<QString>();
            if (!text.isEmpty()) {
                messages << text;
            }
        }
    }
    return messages;
}

ReportCard::~ReportCard()
{
    // The view is a child of the card and would be deleted with it if it were not given back
    // first.
    detachView();
}

ReportWebView *ReportCard::webView() const
{
    return m_view;
}

QString ReportCard::document() const
{
    return ReportDocument::shell(styleSheet(), m_content.html);
}

QString ReportCard::styleSheet() const
{
    QFont font = ThemeStyle::font();
    font.setPixelSize(kBodyPixelSize);
    return ReportDocument::styleSheet(ThemeRoles::current(), font, m_content.layout);
}

int ReportCard::headerHeight(int innerWidth) const
{
    // The title wraps in what the icon and the gap leave: an inner width of 456 gives it 428.
    const int titleWidth = std::max(1, innerWidth - kIconSize - kGap);
    return std::max(kIconSize, m_title->heightForWidth(titleWidth));
}

int ReportCard::contentHeight(int innerWidth) const
{
    // A fixed aspect needs no measured height: a size of 200 by 100 at an inner width of 456 gives
    // 228.
    if (m_content.aspectSize) {
        const QSizeF size = *m_content.aspectSize;
        const double height = innerWidth * size.height() / size.width();
        return int(std::clamp(std::round(height), 1.0, double(kMaxContentHeight)));
    }
    int known = -1;
    // The engine is asked only if it already runs: first for the height at this very width, then
    // for the last one under this key. A negative answer means unknown.
    if (ReportWebEngine::isStarted()) {
        const ReportWebEngine &engine = ReportWebEngine::instance();
        known = engine.rememberedHeight(m_key, innerWidth);
        if (known < 0) {
            known = engine.lastHeight(m_key);
        }
    }
    int height = known;
    // The measured height counts only at the width the view has now. With 900 measured so far and
    // 3000 known, an incomplete document gets 3000.
    if (m_laidOut && m_view && m_view->width() == innerWidth) {
        // While only the beginning of a long document is in, a card shown again keeps the
        // height the whole of it had, so that what follows the card does not jump.
        height = m_view->isComplete() ? m_documentHeight : std::max(m_documentHeight, known);
    }
    // With nothing known for the key, the card's own last measurement serves, even from another
    // width, and then the estimate.
    if (height < 0) {
        height = m_documentHeight >= 0 ? m_documentHeight : kEstimatedContentHeight;
    }
    return std::min(height, kMaxContentHeight);
}

int ReportCard::heightForWidth(int width) const
{
    // A width of 480 leaves 456 inside. With a header of 20, content of 300 and neither summary
    // nor notices, the height is 12 + 20 + 8 + 300 + 12 = 352.
    const int inner = std::max(1, width - 2 * kPadding);
    int height = kPadding + headerHeight(inner) + kGap;
    if (m_summary) {
        height += m_summary->heightForWidth(inner) + kGap;
    }
    height += contentHeight(inner);
    for (const TextBlock *notice : m_notices) {
        height += (notice == m_notices.first() ? kGap : kNoticeGap) + notice->heightForWidth(inner);
    }
    return height + kPadding;
}

QSize ReportCard::sizeHint() const
{
    const int width = 480;
    return {width, heightForWidth(width)};
}

// Repeats the sums of placeChildren, so that the view alone can be placed again when only the
// surroundings moved.
QRect ReportCard::contentRect() const
{
    const int inner = std::max(1, width() - 2 * kPadding);
    int y = kPadding + headerHeight(inner) + kGap;
    if (m_summary) {
        y += m_summary->heightForWidth(inner) + kGap;
    }
    return {kPadding, y, inner, contentHeight(inner)};
}

void ReportCard::placeChildren()
{
    const int inner = std::max(1, width() - 2 * kPadding);
    const int header = headerHeight(inner);
    const int titleWidth = std::max(1, inner - kIconSize - kGap);
    const int titleHeight = m_title->heightForWidth(titleWidth);
    m_title->setGeometry(kPadding + kIconSize + kGap, kPadding + (header - titleHeight) / 2,
                         titleWidth, titleHeight);
    int y = kPadding + header + kGap;
    if (m_summary) {
        const int height = m_summary->heightForWidth(inner);
        m_summary->setGeometry(kPadding, y, inner, height);
        y += height + kGap;
    }
    const QRect content(kPadding, y, inner, contentHeight(inner));
    placeView(content);
    // QRect::bottom() is the last row inside the rectangle, so the next free row is one further.
    y = content.bottom() + 1;
    for (TextBlock *notice : std::as_const(m_notices)) {
        y += notice == m_notices.first() ? kGap : kNoticeGap;
        const int height = notice->heightForWidth(inner);
        notice->setGeometry(kPadding, y, inner, height);
        y += height;
    }
}

void ReportCard::placeView(const QRect &content)
{
    if (!m_view) {
        return;
    }
    // A drawing that fills the view is laid out at the view's height: it always gets all of it.
    if (m_content.layout == ReportDocument::Layout::fillWithSvg) {
        m_view->setGeometry(content);
        m_view->setFrame(0, content.height());
        return;
    }
    // Cuts the content down by the rectangle of each ancestor up to the window, in the card's
    // coordinates. What is left is the part not clipped by them.
    QRect shown = content;
    for (const QWidget *ancestor = parentWidget(); ancestor && !shown.isEmpty();
         ancestor = ancestor->parentWidget()) {
        shown &= QRect(mapFrom(ancestor, QPoint(0, 0)), ancestor->size());
        if (ancestor->isWindow()) {
            break;
        }
    }
    // The view stays where it is while it covers what shows of the content.
    const QRect current = m_view->geometry();
    // Only the frame is passed on here, as the content's height may have changed. With content 0
    // to 3000 and a view from 500 to 1300, a visible part from 600 to 1200 moves nothing.
    if (!shown.isEmpty() && content.contains(current) && current.contains(shown)
        && current.left() == content.left() && current.width() == content.width()) {
        m_view->setFrame(current.top() - content.top(), content.height());
        return;
    }
    QRect part;
    if (shown.isEmpty()) {
        // Off screen: the view waits at the edge nearest to the window.
        const bool below = mapTo(window(), content.topLeft()).y() > 0;
        const int height = std::min(content.height(), kViewMargin);
        part = QRect(content.left(), below ? content.top() : content.bottom() + 1 - height,
                     content.width(), height);
    } else {
        // Rows 1000 to 1600 of a content 5000 high become 744 to 1856, a view 1112 high.
        part = shown.adjusted(0, -kViewMargin, 0, kViewMargin) & content;
        // Undoes any sideways clipping: the view keeps the content's full width, because the
        // document's height depends on it.
        part.setLeft(content.left());
        part.setWidth(content.width());
        // Scrolling along a tall document moves the view rather than resizing it: a resize
        // costs the engine a new surface, a move only a scroll of the page.
        if (m_laidOut && current.width() == part.width() && current.height() > part.height()
            && current.height() <= content.height()) {
            // The larger view is centred on the visible part and held inside the content. Back at
            // rows 0 to 600, the view of 1112 would start at 299 - 556 = -257 and is held at 0.
            const int top = std::clamp(shown.center().y() - current.height() / 2, content.top(),
                                       content.bottom() + 1 - current.height());
            part = QRect(content.left(), top, content.width(), current.height());
        }
    }
    m_view->setGeometry(part);
    m_view->setFrame(part.top() - content.top(), content.height());
}

void ReportCard::watchAncestors(bool watch)
{
    // The old filters go first, so a call with true also serves to rebuild the list after a new
    // parent. An ancestor destroyed meanwhile has become null and is skipped.
    for (const QPointer<QWidget> &widget : std::as_const(m_watched)) {
        if (widget) {
            widget->removeEventFilter(this);
        }
    }
    m_watched.clear();
    if (!watch) {
        return;
    }
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        ancestor->installEventFilter(this);
        m_watched.append(ancestor);
        if (ancestor->isWindow()) {
            break;
        }
    }
}

bool ReportCard::eventFilter(QObject *watched, QEvent *event)
{
    // An ancestor's move changes what shows of the card without the card itself getting an event.
    // The event is only observed and goes on to the base class.
    if (m_view && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        placeView(contentRect());
    }
    return ConsoleCardBody::eventFilter(watched, event);
}

void ReportCard::resizeEvent(QResizeEvent *event)
{
    ConsoleCardBody::resizeEvent(event);
    placeChildren();
}

void ReportCard::moveEvent(QMoveEvent *event)
{
    ConsoleCardBody::moveEvent(event);
    placeView(contentRect());
}

void ReportCard::showEvent(QShowEvent *event)
{
    ConsoleCardBody::showEvent(event);
    attachView();
}

void ReportCard::hideEvent(QHideEvent *event)
{
    ConsoleCardBody::hideEvent(event);
    // A minimised window keeps its views; a card the console put away gives its view back.
    if (!event->spontaneous()) {
        detachView();
    }
}

void ReportCard::attachView()
{
    if (m_view) {
        return;
    }
    ReportWebEngine &engine = ReportWebEngine::instance();
    ReportWebView *view = engine.takeView();
    // m_view has to be set before placeChildren, which otherwise has no view to place. The placing
    // in turn comes before showDocument, so that the document starts at the card's width.
    m_view = view;
    m_laidOut = false;
    view->setParent(this);
    view->reportPage()->setLinkHandler(m_linkHandler);
    connect(view, &ReportWebView::documentLaidOut, this, &ReportCard::onDocumentLaidOut);
    watchAncestors(true);
    placeChildren();
    // A pooled view was emptied when it was given back, so it never shows another report.
    view->show();
    view->showDocument(styleSheet(), m_content.html);
}

void ReportCard::detachView()
{
    if (!m_view) {
        return;
    }
    ReportWebView *view = m_view;
    // Cleared before the view is handed over, so that events arriving meanwhile find no view and
    // place nothing.
    m_view = nullptr;
    m_laidOut = false;
    watchAncestors(false);
    // Without a running engine there is no pool to return to, so the card deletes the view itself.
    if (ReportWebEngine::isStarted()) {
        ReportWebEngine::instance().giveBack(view);
    } else {
        delete view;
    }
}

void ReportCard::onDocumentLaidOut(int height)
{
    if (!m_view) {
        return;
    }
    const int inner = m_view->width();
    // Taken before the new height is stored, to tell whether the card's height changes. Going from
    // 120 to 900 does; going from 12000 to 12500 does not, since both are capped at 12000.
    const int before = contentHeight(inner);
    m_documentHeight = height;
    m_laidOut = true;
    // The height of a partly loaded document is not remembered, as it would be too small the next
    // time.
    if (m_view->isComplete()) {
        ReportWebEngine::instance().rememberHeight(m_key, inner, height);
    }
    // The owner gives the card its new height first, so that the view is placed once, at the
    // content's final height.
    if (contentHeight(inner) != before) {
        // A slot on heightChanged may delete the card, after which no member may be touched.
        QPointer<ReportCard> self(this);
        updateGeometry();
        Q_EMIT heightChanged();
        if (!self) {
            return;
        }
    }
    placeChildren();
}

void ReportCard::changeEvent(QEvent *event)
{
    ConsoleCardBody::changeEvent(event);
    // The theme changed: the style block is made again from its colours.
    if (event->type() == QEvent::PaletteChange && m_view) {
        // m_laidOut stays as it is, so the old height holds until the restyled document reports
        // its own.
        m_view->showDocument(styleSheet(), m_content.html);
    }
    if (event->type() == QEvent::ParentChange && m_view) {
        watchAncestors(true);
    }
}

void ReportCard::paintEvent(QPaintEvent *)
{
    const ThemeRoles &roles = ThemeRoles::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = roles.surface;
    tint.setAlphaF(0.35f);
    painter.setPen(QPen(roles.outlineVariant, 1));
    painter.setBrush(tint);
    // The inset of half a pixel puts the middle of the one pixel pen on pixel centres and keeps
    // the outline inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    const int inner = std::max(1, width() - 2 * kPadding);
    const int header = headerHeight(inner);
    // Uses the same header height as placeChildren, so the icon and the title share a centre line.
    const QRect icon(kPadding, kPadding + (header - kIconSize) / 2, kIconSize, kIconSize);
    PaneFonts::icon(iconName(m_content.kind), ThemeRole::primary).paint(&painter, icon);
}

} // namespace tovrin::ui
