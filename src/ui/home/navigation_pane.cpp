/*
 * Stacks two replaceable widgets in a column and paints a line down its right edge. Both setters
 * go through replace, which keeps the explorer above the footer whichever is set first. An event
 * filter stays on the explorer until its first paint has been logged, and m_explorerPainted then
 * keeps it from being installed on later explorers.
 */
#include "ui/home/navigation_pane.h"

#include "ui/widgets/theme_roles.h"

#include <QEvent>
#include <QLoggingCategory>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

Q_LOGGING_CATEGORY(lcStartup, "tovrin.startup", QtWarningMsg)

} // namespace

NavigationPane::NavigationPane(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"navigationPane"_s);
    m_column = new QVBoxLayout(this);
    // The right border.
    m_column->setContentsMargins(0, 0, 1, 0);
    m_column->setSpacing(0);
}

void NavigationPane::setExplorer(QWidget *explorer)
{
    // Stretch 1 against the footer's 0 gives the explorer all spare height.
    replace(m_explorer, explorer, 1);
    if (m_explorer && !m_explorerPainted) {
        m_explorer->installEventFilter(this);
    }
}

void NavigationPane::setAccountFooter(QWidget *footer)
{
    replace(m_footer, footer, 0);
}

// The old widget is deleted at once, so this must not run inside one of that widget's own event
// handlers. A null widget just empties the slot.
void NavigationPane::replace(QWidget *&slot, QWidget *widget, int stretch)
{
    if (slot == widget) {
        return;
    }
    // The index is read before the delete, which takes the old widget out of the layout. An empty
    // slot is told apart by its address: the explorer goes to 0, the footer gets -1 and is
    // appended. With the footer set first, the explorer is still inserted at 0, above it.
    const int index = slot ? m_column->indexOf(slot) : (&slot == &m_explorer ? 0 : -1);
    delete slot;
    slot = widget;
    if (widget) {
        m_column->insertWidget(index < 0 ? m_column->count() : index, widget, stretch);
    }
}

void NavigationPane::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Covers the one pixel that the layout's right margin keeps free of child widgets.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), ThemeRoles::current().outlineVariant);
}

bool NavigationPane::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_explorer && event->type() == QEvent::Paint && !m_explorerPainted) {
        m_explorerPainted = true;
        qCInfo(lcStartup) << "Explorer first painted";
        m_explorer->removeEventFilter(this);
    }
    // The base class lets the event through, so the explorer still paints; the log line comes just
    // before that paint.
    return QWidget::eventFilter(watched, event);
}

} // namespace tovrin::ui
