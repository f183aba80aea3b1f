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

BusyRing *addBusyPage(QStackedWidget *body)
{
    auto *page = new QWidget(body);
    auto *layout = new QVBoxLayout(page);
    auto *ring = new BusyRing(28, page);
    layout->addWidget(ring, 0, Qt::AlignCenter);
    body->addWidget(page);
    return ring;
}

} // namespace tovrin::ui
