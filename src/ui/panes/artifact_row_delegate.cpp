/*
 * Draws a list row by hand: badge and category icon at the left, open icon at the right, and
 * between them the path over a meta line. The text width is what the two icons leave, so they are
 * placed first. Tooltips are taken over from the base class so that the path can be escaped. The
 * row height is shared with ArtifactsPanel, which sizes a list by it.
 */
#include "ui/panes/artifact_row_delegate.h"

#include "controllers/panes/artifact_list_model.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace tovrin::ui {

namespace {

constexpr int kBadgeRadius = 18;
constexpr int kIconSize = 18;
constexpr int kGap = 12;

} // namespace

QSize ArtifactRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The height must stay the same for each row, since the views use uniform item sizes.
    return {option.rect.width(), rowHeight};
}

void ArtifactRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    const ThemeRoles &roles = ThemeRoles::current();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect rect = option.rect;
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
        QColor highlight = roles.primary;
        // Selection outranks hover: a row that is both gets 0.12.
        highlight.setAlphaF((option.state & QStyle::State_Selected) ? 0.12 : 0.06);
        painter->fillRect(rect, highlight);
    }

    // center() rounds down for an even size, hence the + 1: a 56 pixel row at y 0 has its centre
    // at 27, so the badge starts at 10 and leaves 10 below.
    const QRect badge(rect.left() + 4, rect.center().y() - kBadgeRadius + 1, 2 * kBadgeRadius,
                      2 * kBadgeRadius);
    QColor tint = roles.primary;
    tint.setAlphaF(0.10);
    painter->setPen(Qt::NoPen);
    painter->setBrush(tint);
    painter->drawEllipse(badge);
    const QString icon = index.data(ArtifactListModel::iconRole).toString();
    // The offset of 9 - 1 = 8 makes up for the same rounding and leaves 9 pixels around the icon.
    PaneFonts::icon(icon, roles.primary)
        .paint(painter, QRect(badge.center() - QPoint(kIconSize / 2 - 1, kIconSize / 2 - 1),
                              QSize(kIconSize, kIconSize)));

    const QRect open(rect.right() - 4 - kIconSize, rect.center().y() - kIconSize / 2 + 1, kIconSize,
                     kIconSize);
    PaneFonts::icon(QStringLiteral("open_in_new"), roles.onSurfaceVariant).paint(painter, open);

    const int textLeft = badge.right() + kGap;
    // In a row 400 wide the open icon starts at 377 and the text at 51, which leaves 377 - 12 - 51
    // = 314; very narrow rows get 0.
    const int textWidth = std::max(0, open.left() - kGap - textLeft);
    QFont pathFont = TextStyle{.pixelSize = 14, .weight = QFont::Medium}.apply(option.font);
    QFont metaFont = TextStyle{.pixelSize = 12}.apply(option.font);
    const QFontMetrics pathMetrics(pathFont);
    const QFontMetrics metaMetrics(metaFont);
    const int textHeight = pathMetrics.height() + 2 + metaMetrics.height();
    const int top = rect.top() + (rect.height() - textHeight) / 2;
    // Cut in the middle, so the start of the path and the end of the file name stay readable.
    const QString path =
        pathMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, textWidth);
    const QString meta = metaMetrics.elidedText(index.data(ArtifactListModel::metaRole).toString(),
                                                Qt::ElideRight, textWidth);
    painter->setFont(pathFont);
    painter->setPen(roles.onSurface);
    painter->drawText(QRect(textLeft, top, textWidth, pathMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, path);
    painter->setFont(metaFont);
    painter->setPen(roles.onSurfaceVariant);
    painter->drawText(
        QRect(textLeft, top + pathMetrics.height() + 2, textWidth, metaMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, meta);
    // The last row gets no line: of 3 rows, row 2 fails 2 + 1 < 3.
    if (m_dividers && index.row() + 1 < index.model()->rowCount()) {
        painter->setPen(QPen(roles.outlineVariant, 1));
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    }
    painter->restore();
}

bool ArtifactRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                    const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // Other help events and empty areas keep the standard handling.
    if (event->type() != QEvent::ToolTip || !index.isValid()) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const QString path = index.data(Qt::ToolTipRole).toString();
    // Escaped inside an explicit rich-text wrapper, so markup in a file name shows as typed.
    QToolTip::showText(event->globalPos(),
                       QStringLiteral("<qt>") + path.toHtmlEscaped() + QStringLiteral("</qt>"),
                       view->viewport(), option.rect);
    return true;
}

} // namespace tovrin::ui
