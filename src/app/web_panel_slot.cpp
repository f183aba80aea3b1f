#include "app/web_panel_slot.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The empty slot's height: enough to be painted where it is in view.
constexpr int kEmptyHeight = 1;

} // namespace

WebPanelSlot::WebPanelSlot(Make make, std::function<void()> afterFirstPaint, QWidget *parent)
    : ui::ConsoleCardBody(parent)
    , m_make(std::move(make))
    , m_afterFirstPaint(std::move(afterFirstPaint))
{
    setObjectName(u"webPanelSlot"_s);
}

void WebPanelSlot::fill()
{
    if (m_filled) {
        return;
    }
    // Set before the maker runs, so a nested or repeated call returns at once, even when the maker
    // gave null.
    m_filled = true;
    // Moved into a local so that whatever the maker captured is released when this call ends.
    const Make make = std::move(m_make);
    QWidget *panel = make ? make() : nullptr;
    if (!panel) {
        return;
    }
    m_panel = panel;
    panel->setParent(this);
    panel->setGeometry(rect());
    panel->show();
    if (auto *body = qobject_cast<ui::ConsoleCardBody *>(panel)) {
        connect(body, &ui::ConsoleCardBody::heightChanged, this, &WebPanelSlot::heightChanged);
    }
    updateGeometry();
    Q_EMIT heightChanged();
}

int WebPanelSlot::heightForWidth(int width) const
{
    if (!m_panel) {
        return kEmptyHeight;
    }
    return m_panel->hasHeightForWidth() ? m_panel->heightForWidth(width)
                                        : m_panel->sizeHint().height();
}

QSize WebPanelSlot::sizeHint() const
{
    return m_panel ? m_panel->sizeHint() : QSize(kEmptyHeight, kEmptyHeight);
}

QSize WebPanelSlot::minimumSizeHint() const
{
    return m_panel ? m_panel->minimumSizeHint() : QSize(0, 0);
}

void WebPanelSlot::paintEvent(QPaintEvent *)
{
    // The exchange leaves the member empty, so later paints queue nothing; with the slot as
    // context, the timer drops the call if the slot dies first.
    if (m_afterFirstPaint) {
        // After the whole paint of the window, not inside it.
        QTimer::singleShot(0, this, std::exchange(m_afterFirstPaint, nullptr));
    }
}

void WebPanelSlot::resizeEvent(QResizeEvent *)
{
    if (m_panel) {
        m_panel->setGeometry(rect());
    }
}

} // namespace tovrin
