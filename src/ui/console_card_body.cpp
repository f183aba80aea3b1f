/*
 * Stacks the rows of a card body in one vertical column, so a subclass fills its card by calling
 * the line helpers in the order the rows should appear.
 */
#include "ui/console_card_body.h"

#include "ui/widgets/icon_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace tovrin::ui {

namespace {

constexpr int kIconSize = 18;

} // namespace

ConsoleCardBody::ConsoleCardBody(QWidget *parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
{
    setMaximumWidth(kMaxWidth);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(6);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int ConsoleCardBody::heightForWidth(int width) const
{
    // Measures at a width the widget can really take: an offer of 900 is measured at 560, and 0 or
    // less at 1.
    return QWidget::heightForWidth(std::clamp(width, 1, kMaxWidth));
}

QLabel *ConsoleCardBody::addLine(const QString &text, const TextStyle &style)
{
    QLabel *label = styledLabel(text, style, this);
    label->setWordWrap(true);
    m_column->addWidget(label);
    return label;
}

QLabel *ConsoleCardBody::addIconLine(const QString &icon, ThemeRole iconRole, const QString &text,
                                     const TextStyle &style)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new IconView(icon, iconRole, kIconSize, this), 0, Qt::AlignTop);
    QLabel *label = styledLabel(text, style, this);
    label->setWordWrap(true);
    // The stretch gives the text all the width the icon leaves, and the top-aligned icon stays at
    // the first line when the text wraps.
    row->addWidget(label, 1);
    m_column->addLayout(row);
    return label;
}

} // namespace tovrin::ui
