/*
 * Draws a list row by hand from the index's data: icon at the left, then a text column with the
 * summary and optional chip above the meta line. paint works from left to right and derives
 * positions from what was placed before, so a change to a width moves what follows. Colours are
 * read from the current theme at paint time, and the painter's state is saved and restored around
 * the work because the view goes on using it.
 */
#include "ui/panes/activity_row_delegate.h"

#include "controllers/panes/activity_list_model.h"
#include "controllers/panes/activity_panel_rules.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kRowHeight = 52;
constexpr int kPadding = 12;
constexpr int kIconSize = 20;
const QString kChipLabel = u"Delegated Work"_s;

QFont summaryFont(const QFont &base)
{
    return TextStyle{14, QFont::Medium, ThemeRole::onSurface}.apply(base);
}

QFont metaFont(const QFont &base)
{
    return TextStyle{12, QFont::Normal, ThemeRole::onSurfaceVariant}.apply(base);
}

QFont chipFont(const QFont &base)
{
    return TextStyle{11, QFont::DemiBold, ThemeRole::primary}.apply(base);
}

} // namespace

ActivityRowDelegate::ActivityRowDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

// Takes the plain number stored under iconRole. historyClock and numbers outside the enum both
// leave the switch and get the history icon.
QString ActivityRowDelegate::iconName(int kind)
{
    switch (static_cast<ActivityIconKind>(kind)) {
    case ActivityIconKind::outgoingArrow:
        return u"call_made"_s;
    case ActivityIconKind::errorOutline:
        return u"error_outline"_s;
    case ActivityIconKind::incomingArrow:
        return u"call_received"_s;
    case ActivityIconKind::clock:
        return u"schedule"_s;
    case ActivityIconKind::play:
        return u"play_arrow"_s;
    case ActivityIconKind::checkCircle:
        return u"check_circle"_s;
    case ActivityIconKind::warningTriangle:
        return u"warning_amber"_s;
    case ActivityIconKind::checkMark:
        return u"check"_s;
    case ActivityIconKind::historyClock:
        break;
    }
    return u"history"_s;
}

// The height is fixed, as the list view's uniform item sizes require; paint takes its width from
// option.rect, not from here.
QSize ActivityRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return QSize(320, kRowHeight);
}

void ActivityRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    const ThemeRoles &roles = ThemeRoles::current();
    const QRect rect = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & (QStyle::State_Selected | QStyle::State_HasFocus)) {
        QColor highlight = roles.primary;
        highlight.setAlphaF(0.08);
        painter->fillRect(rect, highlight);
    }

    const QRect iconRect(rect.left() + kPadding, rect.top() + (rect.height() - kIconSize) / 2,
                         kIconSize, kIconSize);
    PaneFonts::icon(iconName(index.data(ActivityListModel::iconRole).toInt()),
                    ThemeRole::onSurfaceVariant)
        .paint(painter, iconRect);

    // right() is the last pixel inside a QRect: with the row at x 0 the icon spans 12 to 31 and
    // the text starts at 43. A row 320 wide then leaves 319 - 12 - 43 = 264 for text.
    const int textLeft = iconRect.right() + kPadding;
    const int textWidth = std::max(0, rect.right() - kPadding - textLeft);
    const QFont summary = summaryFont(option.font);
    const QFont meta = metaFont(option.font);
    const QFontMetrics summaryMetrics(summary);
    const QFontMetrics metaMetrics(meta);
    // Centres both lines and the 2 pixel gap as one block: heights 17 and 15 give (52 - 17 - 15 -
    // 2) / 2 = 9 above them.
    const int top =
        rect.top() + (rect.height() - summaryMetrics.height() - metaMetrics.height() - 2) / 2;

    int chipWidth = 0;
    const bool delegated = index.data(ActivityListModel::delegatedRole).toBool();
    const QFont chip = chipFont(option.font);
    const QFontMetrics chipMetrics(chip);
    if (delegated) {
        // Leaves 8 pixels on both sides of the centred label.
        chipWidth = chipMetrics.horizontalAdvance(kChipLabel) + 16;
    }
    // The chip's room is taken off before eliding, so a long summary is cut instead of pushing the
    // chip out: 264 with a chip of 110 leaves 146.
    const int summaryRoom = std::max(0, textWidth - (delegated ? chipWidth + 8 : 0));
    const QString summaryText = summaryMetrics.elidedText(
        index.data(ActivityListModel::summaryRole).toString(), Qt::ElideRight, summaryRoom);
    painter->setFont(summary);
    painter->setPen(roles.onSurface);
    const QRect summaryRect(textLeft, top, summaryRoom, summaryMetrics.height());
    painter->drawText(summaryRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      summaryText);

    if (delegated) {
        // Measured from the elided text, so the chip follows a short summary directly.
        const int chipLeft = textLeft + summaryMetrics.horizontalAdvance(summaryText) + 8;
        const QRectF chipRect(chipLeft,
                              top + (summaryMetrics.height() - chipMetrics.height() - 4) / 2.0,
                              chipWidth, chipMetrics.height() + 4);
        QColor fill = roles.primary;
        fill.setAlphaF(0.14);
        QPainterPath path;
        // A radius of half the height makes the ends semicircles.
        path.addRoundedRect(chipRect, chipRect.height() / 2, chipRect.height() / 2);
        painter->fillPath(path, fill);
        painter->setFont(chip);
        painter->setPen(roles.primary);
        painter->drawText(chipRect, Qt::AlignCenter, kChipLabel);
    }

    painter->setFont(meta);
    painter->setPen(roles.onSurfaceVariant);
    const QRect metaRect(textLeft, top + summaryMetrics.height() + 2, textWidth,
                         metaMetrics.height());
    painter->drawText(metaRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      metaMetrics.elidedText(index.data(ActivityListModel::metaRole).toString(),
                                             Qt::ElideRight, textWidth));

    // bottom() still lies inside this row, so the highlight of the next row does not cover the
    // line.
    painter->setPen(QPen(roles.outlineVariant, 1));
    painter->drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    painter->restore();
}

} // namespace tovrin::ui
