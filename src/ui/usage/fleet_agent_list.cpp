/*
 * Shows agents as painted rows in a list that is as tall as all its rows, so that the surrounding
 * page does the scrolling. The delegate splits each row into columns with one function, used both
 * for painting and for finding the text under a tooltip request. The list takes its height from
 * the model's row count, when the model is set and after each model reset. A click or a key on the
 * current row ends in openRequested with the agent id read from the model, while moves of the
 * current row are announced with their rectangle.
 */
#include "ui/usage/fleet_agent_list.h"

#include "controllers/usage/fleet_agent_list_model.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kPadding = 12;
constexpr int kGap = 8;
constexpr int kCallsWidth = 50;
constexpr int kInputWidth = 110;
constexpr int kOutputWidth = 90;
constexpr int kCostWidth = 80;
constexpr int kChevron = 18;
constexpr int kBarHeight = 4;

QFont styled(const QFont &base, qreal size, QFont::Weight weight)
{
    return TextStyle{size, weight}.apply(base);
}

// Cuts the text with an ellipsis to fit the rectangle and centres it vertically; alignment adds
// the horizontal side. The painter keeps the font and pen set here, so paint wraps its calls in
// save and restore.
void drawLine(QPainter &painter, const QRect &rect, const QString &text, const QFont &font,
              const QColor &color, Qt::Alignment alignment)
{
    const QFontMetrics metrics(font);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(rect, alignment | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(text, Qt::ElideRight, rect.width()));
}

} // namespace

QList<QRect> FleetAgentRowDelegate::columns(const QRect &row)
{
    // The fixed columns take 348 pixels; padding takes 24 and the six gaps 48. A row 720 wide
    // leaves 300, split into 200 for the name and 100 for the model. At 420 or less both get 0 and
    // the fixed columns keep their widths.
    const int fixed = kCallsWidth + kInputWidth + kOutputWidth + kCostWidth + kChevron;
    const int flexible = std::max(0, row.width() - 2 * kPadding - fixed - 6 * kGap);
    const int nameWidth = flexible * 2 / 3;
    // Taken as the remainder, so rounding loses no pixel: 301 splits into 200 and 101.
    const int modelWidth = flexible - nameWidth;
    QList<QRect> rects;
    int left = row.left() + kPadding;
    for (const int width :
         {nameWidth, modelWidth, kCallsWidth, kInputWidth, kOutputWidth, kCostWidth, kChevron}) {
        rects.append(QRect(left, row.top(), width, row.height()));
        left += width + kGap;
    }
    return rects;
}

FleetAgentRowDelegate::FleetAgentRowDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

bool FleetAgentRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                      const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid()) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    // The whole name or model when the row shows it cut.
    const QList<QRect> cols = columns(option.rect);
    // The fonts chosen below must be the ones paint uses for these two columns, or the measured
    // width would not tell whether the row shows the text cut. Over other columns the text stays
    // empty and the tooltip is hidden.
    QString text;
    QFont font;
    int width = 0;
    if (cols[0].contains(event->pos())) {
        text = index.data(Qt::DisplayRole).toString();
        font = styled(option.font, 14, QFont::Medium);
        width = cols[0].width();
    } else if (cols[1].contains(event->pos())) {
        text = index.data(FleetAgentListModel::topModelRole).toString();
        font = styled(option.font, 12, QFont::Normal);
        width = cols[1].width();
    }
    if (!text.isEmpty() && QFontMetrics(font).horizontalAdvance(text) > width) {
        QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
    } else {
        QToolTip::hideText();
        event->ignore();
    }
    return true;
}

QSize FleetAgentRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // The height is the same for each row, which the list relies on for its uniform item sizes and
    // its own height.
    return QSize(480, kRowHeight);
}

void FleetAgentRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    const ThemeRoles &roles = ThemeRoles::current();
    const QRect rect = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = roles.onSurface;
        hover.setAlphaF(0.05);
        painter->fillRect(rect, hover);
    }
    // Having the current row is not enough: the frame shows only while the list itself holds the
    // focus.
    const bool keyboardFocus =
        (option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus();
    if (keyboardFocus) {
        painter->setPen(QPen(roles.primary, 1.5));
        painter->setBrush(Qt::NoBrush);
        // The inset of 1.5 keeps the whole stroke inside the row, since half of the pen's width
        // falls outside the path.
        painter->drawRoundedRect(QRectF(rect).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
    }

    const QList<QRect> cols = columns(rect);
    const QFont nameFont = styled(option.font, 14, QFont::Medium);
    const QFont smallFont = styled(option.font, 12, QFont::Normal);
    const QFont bodyFont = styled(option.font, 13, QFont::Normal);
    const QFont boldFont = styled(option.font, 13, QFont::Bold);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics smallMetrics(smallFont);

    // Name over its bar.
    const QRect name = cols[0];
    // Name, a gap of 6 and the bar are centred as one block. With a name 18 high, (56 - 18 - 6 -
    // 4) / 2 puts it 14 below the row's top and the bar at 38, leaving 14 under it.
    const int nameTop = rect.top() + (rect.height() - nameMetrics.height() - 6 - kBarHeight) / 2;
    drawLine(*painter, QRect(name.left(), nameTop, name.width(), nameMetrics.height()),
             index.data(Qt::DisplayRole).toString(), nameFont, roles.onSurface, Qt::AlignLeft);
    const double fraction = index.data(FleetAgentListModel::barFractionRole).toDouble();
    // A tiny share still shows: 0.005 of a 200 wide column would be 1 pixel and is drawn as 2. A
    // share of 0 also gets 2.
    const QRectF bar(name.left(), nameTop + nameMetrics.height() + 6,
                     std::max(2.0, name.width() * fraction), kBarHeight);
    QPainterPath barPath;
    barPath.addRoundedRect(bar, kBarHeight / 2.0, kBarHeight / 2.0);
    painter->fillPath(barPath, roles.primary);

    drawLine(*painter, cols[1], index.data(FleetAgentListModel::topModelRole).toString(), smallFont,
             roles.onSurfaceVariant, Qt::AlignLeft);
    drawLine(*painter, cols[2], index.data(FleetAgentListModel::callsRole).toString(), bodyFont,
             roles.onSurface, Qt::AlignRight);

    const QRect input = cols[3];
    const QFont cachedFont = styled(option.font, 11, QFont::Normal);
    const QFontMetrics cachedMetrics(cachedFont);
    const QFontMetrics bodyMetrics(bodyFont);
    // Fresh input sits directly over the smaller cached input, and the pair is centred in the row
    // like the name and its bar.
    const int inputTop =
        rect.top() + (rect.height() - bodyMetrics.height() - cachedMetrics.height()) / 2;
    drawLine(*painter, QRect(input.left(), inputTop, input.width(), bodyMetrics.height()),
             index.data(FleetAgentListModel::freshRole).toString(), bodyFont, roles.onSurface,
             Qt::AlignRight);
    drawLine(
        *painter,
        QRect(input.left(), inputTop + bodyMetrics.height(), input.width(), cachedMetrics.height()),
        index.data(FleetAgentListModel::cachedRole).toString(), cachedFont, roles.onSurfaceVariant,
        Qt::AlignRight);

    drawLine(*painter, cols[4], index.data(FleetAgentListModel::outputRole).toString(), bodyFont,
             roles.onSurface, Qt::AlignRight);
    drawLine(*painter, cols[5], index.data(FleetAgentListModel::costRole).toString(), boldFont,
             roles.onSurface, Qt::AlignRight);
    const QRect chevron(cols[6].left(), rect.top() + (rect.height() - kChevron) / 2, kChevron,
                        kChevron);
    PaneFonts::icon(u"chevron_right"_s, roles.onSurfaceVariant).paint(painter, chevron);

    // The divider runs along the bottom edge of each row but the last, so the list does not end in
    // a line.
    if (index.row() + 1 < index.model()->rowCount()) {
        painter->setPen(QPen(roles.outlineVariant, 1));
        painter->drawLine(rect.left() + kPadding, rect.bottom(), rect.right() - kPadding,
                          rect.bottom());
    }
    painter->restore();
}

FleetAgentList::FleetAgentList(QWidget *parent)
    : QListView(parent)
{
    setObjectName(u"fleetAgentList"_s);
    setItemDelegate(new FleetAgentRowDelegate(this));
    // Lets the view measure one row for all of them, which keeps layout cheap with many agents.
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Nothing is ever selected, but the current row still moves with the arrow keys, and the key
    // handling works on that one.
    setSelectionMode(QAbstractItemView::NoSelection);
    setMouseTracking(true);
    // Hover events on the viewport are what let the view mark the row under the mouse, which the
    // delegate tints.
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setCursor(Qt::PointingHandCursor);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid()) {
            Q_EMIT openRequested(index.data(FleetAgentListModel::agentIdRole).toString());
        }
    });
}

void FleetAgentList::setModel(QAbstractItemModel *model)
{
    // The base class goes first because it creates the selection model for the new model;
    // connecting earlier would listen to the old one.
    QListView::setModel(model);
    if (model) {
        // The height follows resets only, so the model has to announce a changed number of rows by
        // a reset.
        connect(model, &QAbstractItemModel::modelReset, this, &FleetAgentList::fitRows);
        connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex &current) {
                    // Without the focus check, a current row set from code would also make
                    // listeners follow it. The rectangle is in viewport coordinates.
                    if (current.isValid() && hasFocus()) {
                        Q_EMIT currentRowMoved(visualRect(current));
                    }
                });
    }
    fitRows();
}

QSize FleetAgentList::sizeHint() const
{
    // Without a model the height is 0; 3 rows give 168. The product is formed in 64 bits and then
    // capped, which takes effect above 299593 rows.
    const int rows = model() ? model()->rowCount() : 0;
    // Within the largest height a widget may have.
    return QSize(480, int(std::min<qint64>(qint64(rows) * FleetAgentRowDelegate::kRowHeight,
                                           QWIDGETSIZE_MAX)));
}

QSize FleetAgentList::minimumSizeHint() const
{
    // The minimum height equals the full height, so a layout cannot squeeze rows out of sight; the
    // width may shrink freely.
    return QSize(0, sizeHint().height());
}

void FleetAgentList::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // These keys end here and do not reach the base class. With no current row they are passed on
    // like the others.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
        && currentIndex().isValid()) {
        event->accept();
        Q_EMIT openRequested(currentIndex().data(FleetAgentListModel::agentIdRole).toString());
        return;
    }
    QListView::keyPressEvent(event);
}

void FleetAgentList::focusInEvent(QFocusEvent *event)
{
    QListView::focusInEvent(event);
    // If the base class has left no current row, the first one becomes current, so that Enter
    // works and the focus frame has a row to show on.
    if (!currentIndex().isValid() && model() && model()->rowCount() > 0) {
        setCurrentIndex(model()->index(0, 0));
    }
}

void FleetAgentList::wheelEvent(QWheelEvent *event)
{
    // The list never scrolls by itself: the page around it does.
    event->ignore();
}

void FleetAgentList::fitRows()
{
    // The layout is told that the hint changed, then the height is pinned to it; no rows give a
    // height of 0.
    updateGeometry();
    setFixedHeight(sizeHint().height());
}

} // namespace tovrin::ui
