/*
 * Paints a named icon from PaneFonts into a fixed square, asking for it anew at each paint; mouse
 * events pass through to the widget beneath.
 */
#include "ui/widgets/icon_view.h"

#include "ui/widgets/pane_fonts.h"

#include <QPainter>

namespace tovrin::ui {

IconView::IconView(const QString &name, ThemeRole role, int size, QWidget *parent)
    : QWidget(parent)
    , m_name(name)
    , m_role(role)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconView::setRole(ThemeRole role)
{
    if (role != m_role) {
        m_role = role;
        update();
    }
}

void IconView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    PaneFonts::icon(m_name, m_role).paint(&painter, rect());
}

} // namespace tovrin::ui
