/*
 * Shows one transcript item as a rounded bubble with a body and up to two captions, and can be
 * bound again to another item. bind() chooses the body by kind and sets m_text, m_collapsible and
 * m_dots, on which the other methods branch. sizeFor() measures the bubble for a viewport width
 * and stores the layout width that placeChildren() uses, so after a bind() it should run before
 * the bubble is resized.
 */
#include "ui/run_console/console_bubble.h"

#include "ui/run_console/console_card_body.h"
#include "ui/run_console/waiting_ellipsis.h"
#include "ui/widgets/collapsible_tool_event_text.h"
#include "ui/widgets/text_block.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr TextStyle kBodyStyle{
    .pixelSize = 14, .weight = QFont::Normal, .role = ThemeRole::onSurface};
constexpr TextStyle kToolEventStyle{
    .pixelSize = 12, .weight = QFont::Normal, .role = ThemeRole::onSurfaceVariant};
constexpr TextStyle kLifecycleStyle{
    .pixelSize = 12, .weight = QFont::Normal, .role = ThemeRole::onSurfaceVariant};
constexpr TextStyle kCaptionStyle{
    .pixelSize = 11, .weight = QFont::Normal, .role = ThemeRole::onSurfaceVariant};

constexpr int kCaptionGap = 4;
constexpr int kGap = 12;
constexpr int kCompactGap = 6;
constexpr qreal kRadius = 12;
constexpr qreal kCompactRadius = 8;

bool isCollapsibleKind(ConsoleBodyKind kind)
{
    return kind == ConsoleBodyKind::toolEvent || kind == ConsoleBodyKind::detailedDelegatedResult;
}

} // namespace

ConsoleBubble::ConsoleBubble(QWidget *parent)
    : QWidget(parent)
    , m_usage(new TextBlock(this))
    , m_time(new TextBlock(this))
{
    m_usage->setTextStyle(kCaptionStyle);
    m_time->setTextStyle(kCaptionStyle);
    for (TextBlock *caption : {m_usage, m_time}) {
        caption->resize(1, 1);
        // Measuring and placing skip captions that are hidden, so one without text takes no space.
        caption->hide();
    }
}

double ConsoleBubble::maxWidthFraction(ConsoleBodyKind kind)
{
    switch (kind) {
    case ConsoleBodyKind::lifecycleNote:
        return 0.5;
    case ConsoleBodyKind::fileAccessCard:
    case ConsoleBodyKind::inputCard:
    case ConsoleBodyKind::compiledRun:
        // Cards of buttons keep to their own largest width, up to the whole console, so that a
        // narrow console cuts none of their buttons.
        return 1.0;
    default:
        return 0.7;
    }
}

bool ConsoleBubble::isCompact() const
{
    return m_kind == ConsoleBodyKind::lifecycleNote
           || m_kind == ConsoleBodyKind::detailedDelegatedResult;
}

QMargins ConsoleBubble::padding() const
{
    return isCompact() ? QMargins(10, 6, 10, 6) : QMargins(14, 10, 14, 10);
}

int ConsoleBubble::gapBelow() const
{
    return isCompact() ? kCompactGap : kGap;
}

// Makes the body a child of the bubble and drops the one before. A swap clears the typed pointers,
// so bind() has to set them after this call.
void ConsoleBubble::setBody(QWidget *body)
{
    // A reused text block or ellipsis comes back as the same pointer and must be neither deleted
    // nor cleared from the typed pointers.
    if (m_body == body) {
        return;
    }
    // The old body is deleted from the event loop, as one of its own calls may still be on the
    // stack, and hidden at once so that it does not linger on screen.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = body;
    m_text = nullptr;
    m_collapsible = nullptr;
    m_dots = nullptr;
    if (m_body) {
        m_body->setParent(this);
        // Sized before it is shown, so that showing it does not measure it at a width of its own.
        m_body->resize(std::max(1, m_layoutWidth), m_body->height());
        m_body->show();
    }
}

void ConsoleBubble::bind(quint64 itemId, const Message &message, ConsoleBodyKind kind,
                         const Options &options)
{
    m_itemId = itemId;
    m_isUser = message.isUser;
    m_kind = kind;
    // A card kind that the factory does not make falls through to the branches below and, unless
    // one of them fits, ends as plain text.
    const bool card =
        RunConsoleRules::isCardBody(kind) && options.cards && options.cards->makes(kind);
    if (card) {
        QWidget *body = options.cards->make(kind, message, options.cardContext);
        setBody(body);
        // The factory may return another kind of widget, which then has no height changes to pass
        // on.
        if (auto *cardBody = qobject_cast<ConsoleCardBody *>(body)) {
            connect(cardBody, &ConsoleCardBody::heightChanged, this, &ConsoleBubble::heightChanged);
        }
    } else if (isCollapsibleKind(kind)) {
        // A fresh element, so that a new text starts folded or unfolded as the setting says.
        auto *collapsible = new CollapsibleToolEventText;
        collapsible->setTextStyle(kind == ConsoleBodyKind::toolEvent ? kToolEventStyle
                                                                     : kLifecycleStyle);
        collapsible->setInitiallyExpanded(options.autoExpandToolEvents);
        collapsible->setText(message.text);
        setBody(collapsible);
        m_collapsible = collapsible;
        m_text = collapsible->textBlock();
        connect(collapsible, &CollapsibleToolEventText::expandedChanged, this,
                [this](bool expanded) {
                    // The state is announced before the height, so a directly connected listener
                    // that records it has done so by the time it measures again.
                    Q_EMIT expandedChanged(expanded);
                    Q_EMIT heightChanged();
                });
    } else if (kind == ConsoleBodyKind::waitingDots) {
        auto *dots = m_dots ? m_dots : new WaitingEllipsis;
        dots->setTextStyle(kBodyStyle);
        setBody(dots);
        m_dots = dots;
    } else {
        // m_text may also point to the block inside a collapsible, which goes away with its owner,
        // so a block is reused only when there is no collapsible.
        TextBlock *block = m_text && !m_collapsible ? m_text : new TextBlock;
        block->setTextStyle(kind == ConsoleBodyKind::lifecycleNote ? kLifecycleStyle : kBodyStyle);
        block->setText(message.text);
        // A reused block could still hold a selection made in the text it showed before.
        block->clearSelection();
        setBody(block);
        m_text = block;
    }

    const bool hasUsage = !message.isUser && message.usage.has_value();
    m_usage->setText(hasUsage ? RunConsoleRules::formatUsageCaption(*message.usage) : QString());
    m_usage->setVisible(hasUsage);
    m_time->setText(options.showTimestamp
                        ? RunConsoleRules::formatTimestampCaption(message.timestamp)
                        : QString());
    m_time->setVisible(options.showTimestamp);
    if (m_text) {
        // A reused block is connected already. Without the unique flag each bind would add a
        // connection, and one change of selection would be signalled several times.
        connect(m_text, &TextBlock::selectionChanged, this, &ConsoleBubble::textSelectionChanged,
                Qt::UniqueConnection);
    }
    placeChildren();
    update();
}

// False means that the body cannot grow in place, as with dots, cards and collapsible texts. After
// true the bubble still has its old size, and the caller has to measure it again.
bool ConsoleBubble::appendText(QStringView tail)
{
    if (!m_text || m_collapsible) {
        return false;
    }
    m_text->appendText(tail.toString());
    return true;
}

void ConsoleBubble::setExpanded(bool expanded)
{
    if (m_collapsible) {
        m_collapsible->setExpanded(expanded);
    }
}

// A lifecycle note in a viewport of 600 may take 600 * 0.5 = 300, less 10 + 10 of padding, which
// leaves 280, if the side margins allow 300. The lower bounds keep the width positive in a very
// narrow viewport.
int ConsoleBubble::innerMaxWidth(int viewportWidth) const
{
    const QMargins pad = padding();
    const int maxWidth = std::max(40, std::min(int(viewportWidth * maxWidthFraction(m_kind)),
                                               viewportWidth - 2 * kSideMargin));
    return std::max(1, maxWidth - pad.left() - pad.right());
}

int ConsoleBubble::contentWidth(int viewportWidth) const
{
    const int innerMax = innerMaxWidth(viewportWidth);
    int width = 0;
    if (m_text) {
        width = m_text->idealWidth(innerMax);
    } else if (m_dots) {
        width = WaitingEllipsis::kBoxWidth;
    } else if (m_body) {
        // A card keeps to its own largest width.
        width = std::min(innerMax, m_body->maximumWidth());
    } else {
        width = innerMax;
    }
    // A caption can widen a short text: a line of 60 over a caption of 110 gives 110.
    for (const TextBlock *caption : {m_usage, m_time}) {
        if (!caption->isHidden()) {
            width = std::max(width, caption->idealWidth(innerMax));
        }
    }
    return std::clamp(width, 1, innerMax);
}

int ConsoleBubble::bodyHeight(int width) const
{
    if (!m_body) {
        return 0;
    }
    if (m_body->hasHeightForWidth()) {
        return m_body->heightForWidth(width);
    }
    return m_body->sizeHint().height();
}

QSize ConsoleBubble::sizeFor(int viewportWidth) const
{
    // Text is laid out at the widest the bubble may be, and the bubble only as wide as its
    // widest line: a bubble that narrows to its text then never lays that text out at a second
    // width (which would lay out every paragraph again each time a streamed reply grows).
    const QMargins pad = padding();
    const int width = contentWidth(viewportWidth);
    // Kept for placeChildren() and for the next setBody(), so measuring has an effect although the
    // method is const.
    m_layoutWidth = m_dots ? width : innerMaxWidth(viewportWidth);
    int height = pad.top() + bodyHeight(m_layoutWidth) + pad.bottom();
    for (const TextBlock *caption : {m_usage, m_time}) {
        if (!caption->isHidden()) {
            height += kCaptionGap + caption->heightForWidth(m_layoutWidth);
        }
    }
    // A widest line of 200 with 14 of padding on both sides gives a bubble 228 wide, even if the
    // text was laid out at 672.
    return QSize(width + pad.left() + pad.right(), height);
}

// Stacks the children with the same gaps and widths that sizeFor() added up; the two must change
// together. Before the first measurement the width comes from the bubble's present size.
void ConsoleBubble::placeChildren()
{
    const QMargins pad = padding();
    const int width =
        m_layoutWidth > 0 ? m_layoutWidth : std::max(1, this->width() - pad.left() - pad.right());
    int y = pad.top();
    if (m_body) {
        const int height = m_dots ? m_dots->sizeHint().height() : bodyHeight(width);
        m_body->setGeometry(pad.left(), y, m_dots ? WaitingEllipsis::kBoxWidth : width, height);
        y += height;
    }
    for (TextBlock *caption : {m_usage, m_time}) {
        if (!caption->isHidden()) {
            y += kCaptionGap;
            const int height = caption->heightForWidth(width);
            caption->setGeometry(pad.left(), y, width, height);
            y += height;
        }
    }
}

void ConsoleBubble::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

void ConsoleBubble::paintEvent(QPaintEvent *)
{
    const ThemeRoles &roles = ThemeRoles::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset puts the one pixel outline on pixel centres, so it is drawn sharp and
    // not cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isCompact()) {
        QColor tint = roles.onSurface;
        tint.setAlphaF(0.04f);
        painter.setPen(QPen(roles.outlineVariant, 1));
        painter.setBrush(tint);
        painter.drawRoundedRect(box, kCompactRadius, kCompactRadius);
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_isUser ? roles.primaryContainer : roles.surfaceContainerHigh);
    painter.drawRoundedRect(box, kRadius, kRadius);
}

} // namespace tovrin::ui
