/*
 * Swaps a button's icon for a turning ring while it is busy. setBusy() keeps the real icon aside
 * and shows a transparent one of the same size, and placeRing() works out where the style centres
 * icon and text and moves the ring there, again after each resize.
 */
#include "ui/widgets/progress_button.h"

#include "ui/widgets/busy_ring.h"

#include <QStyle>
#include <QStyleOptionButton>

namespace tovrin::ui {

namespace {

constexpr int kRingDiameter = 16;

} // namespace

ProgressButton::ProgressButton(const QIcon &icon, const QString &text, QWidget *parent)
    : QPushButton(icon, text, parent)
    , m_icon(icon)
    , m_ring(new BusyRing(kRingDiameter, this))
{
    setIconSize(QSize(kRingDiameter, kRingDiameter));
    m_ring->hide();
}

void ProgressButton::setBusy(bool busy)
{
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    // A transparent icon keeps the text where it was while the ring turns in the icon's place.
    if (busy) {
        QPixmap blank(iconSize());
        blank.fill(Qt::transparent);
        setIcon(QIcon(blank));
        setEnabled(false);
    } else {
        // Only the icon comes back here; enabling the button again is left to the caller.
        setIcon(m_icon);
    }
    m_ring->setVisible(busy);
    placeRing();
}

void ProgressButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    placeRing();
}

void ProgressButton::placeRing()
{
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int spacing = 4;
    // Centres ring, gap and text as one block: a text 60 wide makes a block of 80, so the ring
    // starts 40 left of the centre.
    const int left = contents.center().x() - (kRingDiameter + spacing + textWidth) / 2;
    m_ring->move(left, contents.center().y() - kRingDiameter / 2 + 1);
}

} // namespace tovrin::ui
