#include "ui/widgets/pane_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tovrin::ui {

namespace {

constexpr int kMargin = 16;

} // namespace

PaneLayout PaneLayout::build(QWidget *pane, const QString &placeholderText)
{
    PaneLayout layout;
    layout.stack = new QStackedLayout(pane);
    layout.placeholder = new QLabel(placeholderText);
    layout.placeholder->setTextFormat(Qt::PlainText);
    layout.placeholder->setAlignment(Qt::AlignCenter);
    layout.stack->addWidget(layout.placeholder);

    layout.content = new QWidget;
    layout.column = new QVBoxLayout(layout.content);
    layout.column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout.column->setSpacing(0);
    layout.header = new QHBoxLayout;
    layout.header->setSpacing(8);
    layout.titles = new QVBoxLayout;
    layout.titles->setSpacing(4);
    layout.header->addLayout(layout.titles, 1);
    layout.column->addLayout(layout.header);
    layout.stack->addWidget(layout.content);
    return layout;
}

void PaneLayout::showContent(bool shown) const
{
    stack->setCurrentWidget(shown ? content : static_cast<QWidget *>(placeholder));
}

} // namespace tovrin::ui
