/*
 * Lays out the frame of a pane, with a header row that changes shape with its width.
 * LeadAndButtonsRow asks fitsInRow() first: if lead and buttons fit side by side, QHBoxLayout does
 * the work, otherwise the lead gets the full width and placeButtons() wraps the buttons below it.
 * heightForWidth() and setGeometry() take the same decision through the same helpers and must keep
 * doing so, or the height reserved would not match what is placed. PaneLayout::build() puts such a
 * row on top of the content page, and showContent() switches between that page and the
 * placeholder.
 */
#include "ui/widgets/pane_layout.h"

#include "ui/widgets/busy_ring.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kMargin = 16;

} // namespace

LeadAndButtonsRow::LeadAndButtonsRow(LeadWidth leadWidth)
    : m_leadWidth(leadWidth)
{
}

int LeadAndButtonsRow::heightForWidth(int width) const
{
    if (fitsInRow(width)) {
        // A negative result means there is no height for this width. As hasHeightForWidth()
        // promises one, the height of the size hint is given instead.
        const int height = QHBoxLayout::heightForWidth(width);
        return height >= 0 ? height : QHBoxLayout::sizeHint().height();
    }
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    // A dry run of the wrapping in setGeometry(): nothing is moved, and only the width of the area
    // matters.
    const int buttons = placeButtons(QRect(0, 0, inner, 0), false);
    return leadHeight(inner) + (buttons > 0 ? spacing() + buttons : 0) + margins.top()
           + margins.bottom();
}

QSize LeadAndButtonsRow::minimumSize() const
{
    // The buttons wrap below the lead, so the widest of them is what the row needs at least.
    int widest = lead() ? lead()->minimumSize().width() : 0;
    // Buttons start at item 1, so the lead has to be added to the row first. Hidden buttons count
    // as empty and take neither width nor a gap.
    for (int i = 1; i < count(); ++i) {
        if (!itemAt(i)->isEmpty()) {
            widest = std::max(widest, itemAt(i)->minimumSize().width());
        }
    }
    const QMargins margins = contentsMargins();
    return QSize(widest + margins.left() + margins.right(), QHBoxLayout::minimumSize().height());
}

void LeadAndButtonsRow::setGeometry(const QRect &rect)
{
    if (fitsInRow(rect.width())) {
        QHBoxLayout::setGeometry(rect);
        return;
    }
    // Calls QLayout and not QHBoxLayout, which records the rect without setting the items side by
    // side.
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int leadHeightHere = leadHeight(area.width());
    if (QLayoutItem *item = lead()) {
        item->setGeometry(QRect(area.topLeft(), QSize(area.width(), leadHeightHere)));
    }
    placeButtons(QRect(area.left(), area.top() + leadHeightHere + spacing(), area.width(), 0),
                 true);
}

// With an area 200 wide, a spacing of 8 and three buttons of 90 by 30, the first two stand at 0
// and 98. The third would end at 286, so it starts a new line at 38, and the height returned is
// 68.
int LeadAndButtonsRow::placeButtons(const QRect &area, bool apply) const
{
    // Left to right at their preferred sizes, on further lines where a line is full; a button
    // wider than a line takes the line, down to its minimum width.
    int x = area.left();
    int y = area.top();
    int lineHeight = 0;
    for (int i = 1; i < count(); ++i) {
        QLayoutItem *item = itemAt(i);
        if (item->isEmpty()) {
            continue;
        }
        QSize size = item->sizeHint();
        size.setWidth(std::max(std::min(size.width(), area.width()), item->minimumSize().width()));
        if (x > area.left() && x + size.width() > area.left() + area.width()) {
            x = area.left();
            y += lineHeight + spacing();
            lineHeight = 0;
        }
        if (apply) {
            item->setGeometry(QRect(QPoint(x, y), size));
        }
        x += size.width() + spacing();
        lineHeight = std::max(lineHeight, size.height());
    }
    // y is the top of the last line, so that line's height is still to be added. Without a shown
    // button the result is 0.
    return y + lineHeight - area.top();
}

QLayoutItem *LeadAndButtonsRow::lead() const
{
    return count() > 0 ? itemAt(0) : nullptr;
}

int LeadAndButtonsRow::buttonsWidth() const
{
    int width = 0;
    for (int i = 1; i < count(); ++i) {
        if (!itemAt(i)->isEmpty()) {
            // The gap goes only between buttons: 80 and 60 with a spacing of 8 give 148.
            width += (width > 0 ? spacing() : 0) + itemAt(i)->sizeHint().width();
        }
    }
    return width;
}

int LeadAndButtonsRow::leadHeight(int width) const
{
    QLayoutItem *item = lead();
    if (!item) {
        return 0;
    }
    // A lead with wrapping text grows taller as it gets narrower, so its height is asked for at
    // the width it will really have.
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

bool LeadAndButtonsRow::fitsInRow(int width) const
{
    const QMargins margins = contentsMargins();
    const int buttons = buttonsWidth();
    // Without shown buttons there is nothing to wrap. Otherwise a lead of 250, a gap of 8 and
    // buttons of 148 need 406 inside the margins, so at 400 the buttons go below.
    return buttons == 0
           || leadWidth() + spacing() + buttons <= width - margins.left() - margins.right();
}

int LeadAndButtonsRow::leadWidth() const
{
    QLayoutItem *item = lead();
    if (!item) {
        return 0;
    }
    switch (m_leadWidth) {
    case LeadWidth::minimum:
        return item->minimumSize().width();
    case LeadWidth::preferred:
        return item->sizeHint().width();
    case LeadWidth::headline:
        break;
    }
    // The first shown line of the column: a label's text on one line, else what it asks for.
    QLayout *column = item->layout();
    // A lead that is no layout has no column, so the loop is skipped and its minimum width counts.
    for (int i = 0; column && i < column->count(); ++i) {
        QWidget *first = column->itemAt(i)->widget();
        if (!first || first->isHidden()) {
            continue;
        }
        int width = first->sizeHint().width();
        if (const auto *label = qobject_cast<QLabel *>(first)) {
            const QMargins margins = label->contentsMargins();
            // Measures the text itself, because the size hint of a label with word wrap can be
            // narrower than its text on one line.
            width = label->fontMetrics().horizontalAdvance(label->text()) + margins.left()
                    + margins.right() + 2 * label->margin();
        }
        // The lines under the headline may need more width than it does, so the column's minimum
        // is the floor.
        return std::max(width, item->minimumSize().width());
    }
    return item->minimumSize().width();
}

PaneLayout PaneLayout::build(QWidget *pane, const QString &placeholderText)
{
    PaneLayout layout;
    layout.stack = new QStackedLayout(pane);
    layout.placeholder = new QLabel(placeholderText);
    layout.placeholder->setTextFormat(Qt::PlainText);
    layout.placeholder->setAlignment(Qt::AlignCenter);
    // The first page added becomes the current one, so the placeholder shows until
    // showContent(true) is called.
    layout.stack->addWidget(layout.placeholder);

    layout.content = new QWidget;
    layout.column = new QVBoxLayout(layout.content);
    layout.column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout.column->setSpacing(0);
    layout.header = new LeadAndButtonsRow(LeadAndButtonsRow::LeadWidth::headline);
    layout.header->setSpacing(8);
    layout.titles = new QVBoxLayout;
    layout.titles->setSpacing(4);
    // Added first, which makes the titles the row's lead. The stretch of 1 gives them the spare
    // width and keeps later buttons at the right.
    layout.header->addLayout(layout.titles, 1);
    layout.column->addLayout(layout.header);
    layout.stack->addWidget(layout.content);
    return layout;
}

void PaneLayout::showContent(bool shown) const
{
    stack->setCurrentWidget(shown ? content : static_cast<QWidget *>(placeholder));
}

QToolButton *paneRefreshButton(const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(PaneFonts::icon(u"refresh"_s, ThemeRole::onSurfaceVariant));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setAutoRaise(true);
    return button;
}

QToolButton *paneIconButton(const QString &objectName, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

BusyRing *addBusyPage(QStackedWidget *body)
{
    auto *page = new QWidget(body);
    auto *layout = new QVBoxLayout(page);
    auto *ring = new BusyRing(28, page);
    layout->addWidget(ring, 0, Qt::AlignCenter);
    // The page goes to the end, and body keeps showing its current page unless it was empty.
    body->addWidget(page);
    return ring;
}

} // namespace tovrin::ui
