/*
 * Paints one session row: the time at the top left, a status chip at the top right, and below them
 * a preview of up to three lines. The size hint and the painting take their fonts from the same
 * small helpers, so a font change reaches both. The hint is the same for each row under a given
 * base font, which the list relies on for uniform row sizes. Texts and the tone come from the
 * model's roles, and roleOfTone turns the tone into a theme colour.
 */
#include "ui/panes/execution_session_delegate.h"

#include "controllers/panes/execution_history_controller.h"
#include "controllers/panes/execution_session_list_model.h"
#include "ui/widgets/theme_roles.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kSessionPadding = 12;
constexpr int kPreviewLines = 3;

QFont timeFont(const QFont &base)
{
    return TextStyle{12, QFont::DemiBold, ThemeRole::onSurface}.apply(base);
}

QFont previewFont(const QFont &base)
{
    return TextStyle{13, QFont::Normal, ThemeRole::onSurfaceVariant}.apply(base);
}

QFont sessionChipFont(const QFont &base)
{
    return TextStyle{11, QFont::DemiBold, ThemeRole::primary}.apply(base);
}

// Draws text wrapped on at most maxLines lines, the last one cut with an ellipsis.
void drawWrapped(QPainter *painter, const QString &text, const QFont &font, const QRect &rect,
                 int maxLines)
{
    const QFontMetrics metrics(font);
    QString flat = text;
    // Each newline becomes one space, so paragraphs run together and a blank line in the text
    // doesn't use up one of the few preview lines.
    flat.replace(u'\n', u' ');
    QTextLayout layout(flat, font);
    layout.beginLayout();
    int y = rect.top();
    for (int line = 0; line < maxLines; ++line) {
        QTextLine textLine = layout.createLine();
        // The text ran out before maxLines; an empty text stops here on the first pass and draws
        // nothing.
        if (!textLine.isValid()) {
            break;
        }
        // The line gets its extent only from this width, so it must be set before textLength is
        // read below.
        textLine.setLineWidth(rect.width());
        const bool last = line == maxLines - 1;
        // The last allowed line takes all the remaining text, not just what the layout fitted on
        // it, so that elidedText sees an overflow and adds the ellipsis. If the rest fits, it is
        // drawn unchanged. With maxLines 3 this applies to the third line; a text of two lines
        // never gets here with last set.
        const QString part = last ? flat.mid(textLine.textStart())
                                  : flat.mid(textLine.textStart(), textLine.textLength());
        const QString shown =
            last ? metrics.elidedText(part, Qt::ElideRight, rect.width()) : part.trimmed();
        painter->drawText(QRect(rect.left(), y, rect.width(), metrics.height()),
                          Qt::AlignLeft | Qt::TextSingleLine, shown);
        y += metrics.height();
    }
    layout.endLayout();
}

} // namespace

ExecutionSessionDelegate::ExecutionSessionDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

// Takes an int because the tone reaches the delegate as model data. Muted and any value outside
// the enum end up at onSurfaceVariant.
ThemeRole ExecutionSessionDelegate::roleOfTone(int tone)
{
    using Tone = ExecutionHistoryController::Tone;
    switch (static_cast<Tone>(tone)) {
    case Tone::primary:
        return ThemeRole::primary;
    case Tone::orange:
        return ThemeRole::orange;
    case Tone::green:
        return ThemeRole::green;
    case Tone::error:
        return ThemeRole::error;
    case Tone::normal:
        return ThemeRole::onSurface;
    case Tone::muted:
        break;
    }
    return ThemeRole::onSurfaceVariant;
}

// The height is two paddings, the time line, a gap of 6 and three preview lines, however short the
// preview is. With a time font 15 pixels high and a preview font of 16 that gives 24 + 15 + 6 + 48
// = 93.
QSize ExecutionSessionDelegate::sizeHint(const QStyleOptionViewItem &option,
                                         const QModelIndex &) const
{
    const QFontMetrics time(timeFont(option.font));
    const QFontMetrics preview(previewFont(option.font));
    return QSize(320, kSessionPadding * 2 + time.height() + 6 + preview.height() * kPreviewLines);
}

void ExecutionSessionDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    const ThemeRoles &roles = ThemeRoles::current();
    const QRect rect = option.rect;
    // The view paints its rows with the same painter, so the pen, font and render hint set here
    // are put back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_Selected) {
        QColor highlight = roles.primary;
        highlight.setAlphaF(0.10);
        painter->fillRect(rect, highlight);
    }
    const QRect inner =
        rect.adjusted(kSessionPadding, kSessionPadding, -kSessionPadding, -kSessionPadding);

    const QFont chip = sessionChipFont(option.font);
    const QFontMetrics chipMetrics(chip);
    const QString label = index.data(ExecutionSessionListModel::statusLabelRole).toString();
    const QColor tone =
        roles.color(roleOfTone(index.data(ExecutionSessionListModel::statusToneRole).toInt()));
    // The 16 leaves 8 pixels on either side of the centred label: a label 50 pixels wide makes a
    // chip of 66.
    const int chipWidth = chipMetrics.horizontalAdvance(label) + 16;
    const QRectF chipRect(inner.right() - chipWidth, inner.top(), chipWidth,
                          chipMetrics.height() + 4);
    QColor fill = tone;
    fill.setAlphaF(0.14);
    QPainterPath path;
    // A radius of half the height makes the ends full half circles at whatever font size.
    path.addRoundedRect(chipRect, chipRect.height() / 2, chipRect.height() / 2);
    painter->fillPath(path, fill);
    painter->setFont(chip);
    painter->setPen(tone);
    painter->drawText(chipRect, Qt::AlignCenter, label);

    const QFont time = timeFont(option.font);
    painter->setFont(time);
    painter->setPen(roles.onSurface);
    // The time ends 8 pixels before the chip and is centred on the chip's height, so the two sit
    // on one line without overlapping.
    painter->drawText(QRect(inner.left(), inner.top(), inner.width() - chipWidth - 8,
                            static_cast<int>(chipRect.height())),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(ExecutionSessionListModel::timeRole).toString());

    const QFont preview = previewFont(option.font);
    painter->setFont(preview);
    painter->setPen(roles.onSurfaceVariant);
    const int previewTop = inner.top() + static_cast<int>(chipRect.height()) + 6;
    drawWrapped(painter, index.data(ExecutionSessionListModel::previewRole).toString(), preview,
                QRect(inner.left(), previewTop, inner.width(), inner.bottom() - previewTop),
                kPreviewLines);

    // QRect's bottom() is the last pixel row inside the rectangle, so the separator stays within
    // this row and isn't painted over by the next. It spans the full width, outside the padding.
    painter->setPen(QPen(roles.outlineVariant, 1));
    painter->drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    painter->restore();
}

} // namespace tovrin::ui
