/*
 * Stacks a card's rows in one vertical layout and ties the card's height to the width it gets.
 * Subclasses fill the column through addLine and addIconLine; when a row changes its size later,
 * Qt posts a LayoutRequest to the card, and event turns that into heightChanged so that the owner
 * can measure again.
 */
#include "ui/run_console/console_card_column.h"

#include "ui/widgets/icon_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace tovrin::ui {

namespace {

constexpr int kIconSize = 18;

} // namespace

ConsoleCardColumn::ConsoleCardColumn(QWidget *parent)
    : ConsoleCardBody(parent)
    , m_column(new QVBoxLayout(this))
{
    setMaximumWidth(kMaxWidth);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(6);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int ConsoleCardColumn::heightForWidth(int width) const
{
    // A width of 900 is measured as 560 and a width of 0 as 1, in step with the maximum width set
    // in the constructor.
    return QWidget::heightForWidth(std::clamp(width, 1, kMaxWidth));
}

bool ConsoleCardColumn::event(QEvent *event)
{
    const bool handled = ConsoleCardBody::event(event);
    // The layout has settled the rows after one of them changed its size.
    if (event->type() == QEvent::LayoutRequest) {
        Q_EMIT heightChanged();
    }
    return handled;
}

QLabel *ConsoleCardColumn::addLine(const QString &text, const TextStyle &style)
{
    QLabel *label = styledLabel(text, style, this);
    label->setWordWrap(true);
    m_column->addWidget(label);
    return label;
}

QLabel *ConsoleCardColumn::addIconLine(const QString &icon, ThemeRole iconRole, const QString &text,
                                       const TextStyle &style)
{
    // The row has no parent until addLayout hands it to the column; the icon and the label are
    // children of the card itself.
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new IconView(icon, iconRole, kIconSize, this), 0, Qt::AlignTop);
    QLabel *label = styledLabel(text, style, this);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    m_column->addLayout(row);
    return label;
}

} // namespace tovrin::ui
