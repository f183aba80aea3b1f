/*
 * Paints the explorer's rows from the model's roles. Each row is laid out from both ends:
 * chevrons, guides and icons advance from the left, the badge and the schedule icon are placed
 * from the right, and the label gets the space between, shortened if needed. The schedule icon's
 * rectangle is computed in one place for painting and for its tooltip, so the two cover the same
 * spot. The drag card is drawn separately from plain values, without an index or a view.
 */
#include "ui/explorer/agent_sidebar_delegate.h"

#include "controllers/explorer/agent_sidebar_state.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pill.h"
#include "ui/widgets/row_highlight.h"
#include "ui/widgets/theme_roles.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

using State = AgentSidebarState;

constexpr int kRowIconSize = 16;
constexpr int kPillHeight = 16;
constexpr int kRowGap = 6;
constexpr qreal kRowRadius = 6;

// An empty result means no icon, and drawIcon skips it. The return after the switch covers numbers
// outside the enum, which can arrive because the icon is cast from an integer role.
QString glyphOf(State::Icon icon)
{
    switch (icon) {
    case State::Icon::none:
        return {};
    case State::Icon::folder:
        return u"folder"_s;
    case State::Icon::folderOpen:
        return u"folder_open"_s;
    case State::Icon::agent:
        return u"smart_toy"_s;
    case State::Icon::assignment:
        return u"assignment"_s;
    case State::Icon::document:
        return u"description"_s;
    case State::Icon::settings:
        return u"settings"_s;
    case State::Icon::file:
        return u"insert_drive_file"_s;
    case State::Icon::article:
        return u"article"_s;
    case State::Icon::dataObject:
        return u"data_object"_s;
    case State::Icon::hourglass:
        return u"hourglass_empty"_s;
    case State::Icon::table:
        return u"table_chart"_s;
    case State::Icon::receipt:
        return u"receipt_long"_s;
    case State::Icon::history:
        return u"history"_s;
    case State::Icon::money:
        return u"payments"_s;
    case State::Icon::inbox:
        return u"inbox"_s;
    }
    return {};
}

QColor colorOf(State::Tone tone)
{
    const ThemeRoles &roles = ThemeRoles::current();
    switch (tone) {
    case State::Tone::primary:
        return roles.primary;
    case State::Tone::secondary:
        return roles.onSurfaceVariant;
    case State::Tone::disabled:
        return roles.outline;
    case State::Tone::error:
        return roles.error;
    // Normal leaves the switch to share the fallback below with any value outside the enum.
    case State::Tone::normal:
        break;
    }
    return roles.onSurface;
}

void drawIcon(QPainter &painter, const QString &glyph, const QColor &color, int x, int centreY,
              int size = kRowIconSize)
{
    if (!glyph.isEmpty()) {
        // x is the left edge but centreY the middle: size 16 around 20 gives a top of 12.
        PaneFonts::icon(glyph, color).paint(&painter, QRect(x, centreY - size / 2, size, size));
    }
}

// Measuring and painting both take their font from here; a difference would put the schedule icon
// in the wrong place beside the pill.
QFont pillFont(const QFont &base)
{
    return TextStyle{.pixelSize = 11, .weight = QFont::DemiBold}.apply(base);
}

QFont labelFont(const QFont &base, bool bold)
{
    return TextStyle{.pixelSize = 13, .weight = bold ? QFont::DemiBold : QFont::Normal}.apply(base);
}

// Paints the pill at the right end of the row; returns its left edge.
int drawBadge(QPainter &painter, const QRect &row, const QString &text, State::Tone tone,
              const QFont &base)
{
    // Without a badge the label may run up to the 6-pixel right margin.
    if (text.isEmpty()) {
        return row.right() - 6;
    }
    const QFont font = pillFont(base);
    const QSizeF size = Pill::sizeFor(text, font);
    // For a row from 0 to 27, center() rounds down to 13, so the 16-high pill spans 5.5 to 21.5.
    const QRectF box(row.right() - 6 - size.width(), row.center().y() - kPillHeight / 2.0 + 0.5,
                     size.width(), kPillHeight);
    Pill::paint(painter, box, text, colorOf(tone), font);
    return int(box.left()) - kRowGap;
}

// The space a badge takes from the right end, its gap included. It has to match what drawBadge
// returns: with the row's right at 299 and a pill 30 wide, both lead to 257.
int pillWidth(const QString &text, const QFont &base)
{
    return text.isEmpty() ? 0 : int(Pill::sizeFor(text, pillFont(base)).width()) + kRowGap;
}

// The thin vertical guide and the short tick of the tree.
void drawGuide(QPainter &painter, int x, const QRect &row, bool toBottom)
{
    // The half pixel centres the one-pixel pen on a pixel column, so antialiasing does not smear
    // it over two. bottom() is the last pixel row, so adding 1 reaches the true lower edge and the
    // pieces of adjoining rows meet.
    painter.setPen(QPen(ThemeRoles::current().outlineVariant, 1));
    painter.drawLine(QPointF(x + 0.5, toBottom ? row.center().y() : row.top()),
                     QPointF(x + 0.5, row.bottom() + 1));
}

void drawStub(QPainter &painter, int x, const QRect &row)
{
    painter.setPen(QPen(ThemeRoles::current().outlineVariant, 1));
    painter.drawLine(QPointF(x, row.center().y() + 0.5), QPointF(x + 7, row.center().y() + 0.5));
}

void drawLabel(QPainter &painter, const QRect &box, const QString &text, const QFont &font,
               const QColor &color)
{
    painter.setFont(font);
    painter.setPen(color);
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width());
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

} // namespace

QSize AgentSidebarDelegate::sizeHint(const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    const auto kind = State::RowKind(index.data(State::kindRole).toInt());
    // Sections and leaves share the state's common row height.
    const int height = kind == State::RowKind::folder  ? kFolderRowHeight
                       : kind == State::RowKind::agent ? kAgentRowHeight
                                                       : State::kRowHeight;
    return QSize(option.rect.width(), height);
}

QRect AgentSidebarDelegate::scheduledIconRect(const QRect &row, const QModelIndex &index,
                                              const QFont &font)
{
    // A null rectangle stands for an agent that is not scheduled; callers test for it with
    // isNull().
    if (!index.data(State::scheduledRole).toBool()) {
        return {};
    }
    // The icon ends where the pill and its gap begin. In the row ending at 299 with a pill 30
    // wide, it ends at 257 and starts at 241.
    const int right = row.right() - 6 - pillWidth(index.data(State::badgeRole).toString(), font);
    return QRect(right - kRowIconSize, row.center().y() - kRowIconSize / 2, kRowIconSize,
                 kRowIconSize);
}

void AgentSidebarDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    const ThemeRoles &roles = ThemeRoles::current();
    const QRect row = option.rect;
    const auto kind = State::RowKind(index.data(State::kindRole).toInt());
    const auto tone = State::Tone(index.data(State::toneRole).toInt());
    const auto icon = State::Icon(index.data(State::iconRole).toInt());
    const bool highlighted = index.data(State::highlightedRole).toBool();
    const bool expanded = index.data(State::expandedRole).toBool();
    const QString label = index.data(Qt::DisplayRole).toString();
    const bool focused = option.state.testFlag(QStyle::State_HasFocus);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A placeholder row gets a faint fill and no content. This early exit needs its own restore(),
    // because the view goes on using the same painter for the next rows.
    if (index.data(State::placeholderRole).toBool()) {
        QColor tint = roles.primary;
        tint.setAlphaF(0.08f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(tint);
        painter->drawRoundedRect(QRectF(row.adjusted(2, 1, -2, -1)), kRowRadius, kRowRadius);
        painter->restore();
        return;
    }
    // Drawn first so that everything after it lies on top of the highlight.
    paintRowHighlight(*painter, row.adjusted(2, 1, -2, -1), highlighted, focused, kRowRadius);
    const QColor text = colorOf(tone);
    const int centre = row.center().y();

    switch (kind) {
    case State::RowKind::folder: {
        // From a row starting at 0, the chevron sits at 4, the folder icon at 22 and the label at
        // 46.
        int x = row.left() + 4;
        drawIcon(*painter, expanded ? u"expand_more"_s : u"chevron_right"_s, roles.onSurfaceVariant,
                 x, centre);
        x += kRowIconSize + 2;
        drawIcon(*painter, glyphOf(icon), roles.primary, x, centre, 18);
        x += 18 + kRowGap;
        drawLabel(*painter, QRect(x, row.top(), row.right() - 6 - x, row.height()), label,
                  labelFont(option.font, true), roles.onSurface);
        break;
    }
    case State::RowKind::agent: {
        // From a row starting at 0, the guide runs at 12, the icon sits at 22 and the label starts
        // at 44.
        int x = row.left() + 12;
        drawGuide(*painter, x, row, false);
        drawStub(*painter, x, row);
        x += 10;
        drawIcon(*painter, glyphOf(icon), text, x, centre);
        x += kRowIconSize + kRowGap;
        int right = drawBadge(*painter, row, index.data(State::badgeRole).toString(),
                              State::Tone(index.data(State::badgeToneRole).toInt()), option.font);
        const QRect scheduled = scheduledIconRect(row, index, option.font);
        // The icon stands left of the badge, so it replaces the badge's edge as the label's limit:
        // an icon at 241 ends the label at 235.
        if (!scheduled.isNull()) {
            drawIcon(*painter, u"event_repeat"_s, text, scheduled.left(), centre);
            right = scheduled.left() - kRowGap;
        }
        drawLabel(*painter, QRect(x, row.top(), right - x, row.height()), label,
                  labelFont(option.font, highlighted), text);
        break;
    }
    case State::RowKind::section:
    case State::RowKind::leaf: {
        const int depth = index.data(State::depthRole).toInt();
        int x = row.left() + depth * State::kIndent;
        if (kind == State::RowKind::section) {
            // An open section's guide starts at the middle of its row and runs down towards its
            // children. It is drawn before the chevron, which then covers its upper end.
            if (expanded) {
                drawGuide(*painter, x + 6, row, true);
            }
            drawIcon(*painter, expanded ? u"expand_more"_s : u"chevron_right"_s,
                     roles.onSurfaceVariant, x - 2, centre, 14);
            x += 14;
        } else {
            drawStub(*painter, x, row);
            x += 10;
        }
        // With the normal tone the icon is more muted than the label; any other tone colours both
        // alike.
        const QColor iconColor = tone == State::Tone::normal ? roles.onSurfaceVariant : text;
        if (icon != State::Icon::none) {
            drawIcon(*painter, glyphOf(icon), iconColor, x, centre);
            x += kRowIconSize + kRowGap;
        }
        const int right =
            drawBadge(*painter, row, index.data(State::badgeRole).toString(),
                      State::Tone(index.data(State::badgeToneRole).toInt()), option.font);
        drawLabel(*painter, QRect(x, row.top(), right - x, row.height()), label,
                  labelFont(option.font, highlighted), text);
        break;
    }
    }
    painter->restore();
}

bool AgentSidebarDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                     const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // Other help events, and tooltips away from any row, keep the standard behaviour.
    if (event->type() != QEvent::ToolTip || !index.isValid()) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const QRect scheduled = scheduledIconRect(option.rect, index, option.font);
    if (!scheduled.isNull() && scheduled.contains(event->pos())) {
        QToolTip::showText(event->globalPos(), u"Scheduled"_s, view);
        return true;
    }
    const QString label = index.data(Qt::DisplayRole).toString();
    // An estimate, not the real cut: it leaves out indent, icons and badge and measures the name
    // in the bold font. In a row 240 wide, names over 120 pixels get a tooltip.
    const bool cut = QFontMetrics(labelFont(option.font, true)).horizontalAdvance(label)
                     > option.rect.width() / 2;
    if (cut && !label.isEmpty()) {
        // Plain text, whatever the name holds.
        QToolTip::showText(event->globalPos(), label.toHtmlEscaped(), view);
        return true;
    }
    // Clears a tooltip left over from another row, since this one has nothing to show.
    QToolTip::hideText();
    return true;
}

QPixmap AgentSidebarDelegate::dragCard(const QString &name, bool scheduled, const QFont &font,
                                       qreal devicePixelRatio)
{
    const ThemeRoles &roles = ThemeRoles::current();
    const QSize size(kDragCardWidth, 36);
    // The pixmap is allocated in device pixels, and its ratio is set before painting so that the
    // coordinates below stay logical. At a ratio of 2 the card is 72 pixels high but still drawn
    // as 36.
    QPixmap card(size * devicePixelRatio);
    card.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined; clearing it leaves the area around the rounded corners
    // see-through.
    card.fill(Qt::transparent);
    QPainter painter(&card);
    painter.setRenderHint(QPainter::Antialiasing);
    // A soft edge under the card stands for its raise.
    QColor shadow = Qt::black;
    shadow.setAlphaF(0.25f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawRoundedRect(QRectF(2, 3, size.width() - 3, size.height() - 4), 8, 8);
    painter.setBrush(roles.surfaceContainerHighest);
    painter.setPen(QPen(roles.outlineVariant, 1));
    // The card has the shadow's size but lies 1.5 further left and 2.5 higher, so the shadow shows
    // along its right and lower edges.
    painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 3, size.height() - 4), 8, 8);
    // Centres on the card's 32 pixels, leaving out the 4 kept for the shadow, which gives 16.
    const int centre = (size.height() - 4) / 2;
    int x = 8;
    drawIcon(painter, u"drag_indicator"_s, roles.onSurfaceVariant, x, centre);
    x += kRowIconSize + kRowGap;
    int right = size.width() - 12;
    // The schedule icon and its gap take 22 pixels from the end of the name.
    if (scheduled) {
        drawIcon(painter, u"event_repeat"_s, roles.primary, right - kRowIconSize, centre);
        right -= kRowIconSize + kRowGap;
    }
    drawLabel(painter, QRect(x, 0, right - x, size.height() - 4), name, labelFont(font, true),
              roles.onSurface);
    return card;
}

} // namespace tovrin::ui
