/*
 * Draws a clickable section title with an arrow and keeps its collapsed flag. User clicks and
 * callers both change the flag through setCollapsed, which stores it, schedules a repaint and then
 * signals; painting reads it back to choose the arrow. sizeHint and paintEvent share titleFont and
 * the arrow constants, so the measured width matches what is drawn.
 */
#include "ui/widgets/section_header.h"

#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QFontMetricsF>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kArrow = 18;
constexpr int kHeaderGap = 6;
constexpr int kHeaderHeight = 28;

} // namespace

SectionHeader::SectionHeader(const QString &title, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { setCollapsed(!m_collapsed); });
}

void SectionHeader::setCollapsed(bool collapsed)
{
    // Setting the same value again does not signal, so two objects that mirror each other's state
    // cannot loop.
    if (collapsed == m_collapsed) {
        return;
    }
    m_collapsed = collapsed;
    update();
    Q_EMIT collapsedChanged(collapsed);
}

QFont SectionHeader::titleFont() const
{
    return TextStyle{.pixelSize = 13, .weight = QFont::DemiBold}.apply(font());
}

QSize SectionHeader::sizeHint() const
{
    const qreal title = QFontMetricsF(titleFont()).horizontalAdvance(text());
    // Rounded up so the title is not clipped: 70.2 wide gives 18 + 6 + 71 = 95.
    return QSize(kArrow + kHeaderGap + int(std::ceil(title)), kHeaderHeight);
}

void SectionHeader::paintEvent(QPaintEvent *)
{
    const ThemeRoles &roles = ThemeRoles::current();
    QPainter painter(this);
    const QRect arrow(0, (height() - kArrow) / 2, kArrow, kArrow);
    PaneFonts::icon(m_collapsed ? u"chevron_right"_s : u"expand_more"_s, roles.onSurfaceVariant)
        .paint(&painter, arrow);
    painter.setFont(titleFont());
    painter.setPen(roles.onSurface);
    painter.drawText(rect().adjusted(kArrow + kHeaderGap, 0, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        QColor focus = roles.primary;
        painter.setPen(QPen(focus, 1));
        // The half-pixel inset keeps the one-pixel outline inside the widget.
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

} // namespace tovrin::ui
