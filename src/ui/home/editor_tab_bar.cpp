/*
 * Shows a row of tabs that it sizes and paints by itself, using QTabBar for tab storage, layout
 * and scrolling. setItems makes the row match the list it gets, reusing tabs by position, and is
 * the only place here that sets the current tab. Press, middle click, close button and arrow keys
 * look up the id stored at an index and emit openRequested or closeRequested with it; the base
 * class's own handlers are left out because they could select a tab. labelFont and the padding
 * constants are shared by tabSizeHint and paintEvent, so measured and drawn widths agree.
 */
#include "ui/home/editor_tab_bar.h"

#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// The strip is 34 high with its border lines; the tabs fill what lies between them.
constexpr int kTabHeight = 32;
constexpr int kMinWidth = 140;
constexpr int kMaxWidth = 220;
constexpr int kTabPadding = 12;
constexpr int kIcon = 15;
constexpr int kTabGap = 8;
constexpr int kClose = 14;
constexpr qreal kAccent = 1.5;
constexpr auto kIdRole = "tovrinTabId";

} // namespace

EditorTabBar::EditorTabBar(QWidget *parent)
    : QTabBar(parent)
{
    setObjectName(u"editor.tabs"_s);
    setExpanding(false);
    // minimumTabSizeHint returns the full size hint, so tabs in a narrow strip aren't squeezed;
    // they scroll, and wheelEvent works through these same buttons.
    setUsesScrollButtons(true);
    setDrawBase(false);
    setDocumentMode(true);
    setElideMode(Qt::ElideRight);
    setIconSize(QSize(kIcon, kIcon));
    setFocusPolicy(Qt::TabFocus);
    setMovable(false);
}

QString EditorTabBar::glyphName(EditorTabIcon icon)
{
    switch (icon) {
    case EditorTabIcon::article:
        return u"article"_s;
    case EditorTabIcon::plainFile:
        return u"insert_drive_file"_s;
    case EditorTabIcon::tableChart:
        return u"table_chart"_s;
    case EditorTabIcon::longReceipt:
        return u"receipt_long"_s;
    case EditorTabIcon::dataObject:
        return u"data_object"_s;
    case EditorTabIcon::document:
        return u"description"_s;
    case EditorTabIcon::settingsSparkles:
        return u"settings_suggest"_s;
    case EditorTabIcon::history:
        return u"history"_s;
    case EditorTabIcon::inbox:
        return u"inbox"_s;
    case EditorTabIcon::coin:
        return u"paid"_s;
    case EditorTabIcon::inventoryBox:
        return u"inventory"_s;
    case EditorTabIcon::assignment:
        return u"assignment"_s;
    }
    return u"insert_drive_file"_s;
}

QWidget *EditorTabBar::makeCloseButton()
{
    auto *button = new QToolButton(this);
    button->setObjectName(u"editor.tab.close"_s);
    button->setAutoRaise(true);
    button->setFixedSize(kClose, kClose);
    button->setIconSize(QSize(kClose, kClose));
    button->setIcon(PaneFonts::icon(u"close"_s, ThemeRole::onSurfaceVariant));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(u"QToolButton { border: none; background: transparent; }"_s);
    connect(button, &QToolButton::clicked, this, [this, button] {
        for (int i = 0; i < count(); ++i) {
            // The index is searched for at the click, because setItems reuses tabs. When B leaves
            // A, B, C, the last tab is removed and the second one, with its button, becomes C: an
            // id stored in the button would still say B.
            if (tabButton(i, QTabBar::RightSide) == button) {
                Q_EMIT closeRequested(idAt(i));
                return;
            }
        }
    });
    return button;
}

void EditorTabBar::setItems(const QList<EditorTabItem> &items,
                            const std::function<EditorTabIcon(const QString &)> &iconOf,
                            int selectedIndex)
{
    // The strip is handed its items on every repaint of the screen; only what changed is set,
    // since each new text or tooltip lays the tabs out again.
    const QSignalBlocker blocker(this);
    bool changed = false;
    while (count() > items.size()) {
        removeTab(count() - 1);
        changed = true;
    }
    QList<EditorTabIcon> icons;
    icons.reserve(items.size());
    for (int i = 0; i < items.size(); ++i) {
        const EditorTabItem &item = items.at(i);
        if (i >= count()) {
            addTab(QString());
            changed = true;
        }
        if (tabText(i) != item.label) {
            setTabText(i, item.label);
            changed = true;
        }
        if (tabData(i).toString() != item.id) {
            setTabData(i, item.id);
        }
        const QString tooltip = item.tooltip.value_or(QString());
        if (tabToolTip(i) != tooltip) {
            setTabToolTip(i, tooltip);
        }
        // Kept in a list of the bar's own, as paintEvent draws the glyphs and QTabBar is given no
        // icons.
        icons.append(iconOf ? iconOf(item.id) : EditorTabIcon::plainFile);
        QWidget *button = tabButton(i, QTabBar::RightSide);
        if (item.closable && !button) {
            setTabButton(i, QTabBar::RightSide, makeCloseButton());
            changed = true;
        } else if (!item.closable && button) {
            setTabButton(i, QTabBar::RightSide, nullptr);
            // Deleted later, not at once: a close click can lead straight back into setItems while
            // that button's clicked signal is still running.
            button->deleteLater();
            changed = true;
        }
        // Width and painting allow for a button on the right only, so one found on the left is
        // taken out.
        if (QWidget *left = tabButton(i, QTabBar::LeftSide)) {
            setTabButton(i, QTabBar::LeftSide, nullptr);
            left->deleteLater();
            changed = true;
        }
    }
    if (icons != m_icons) {
        m_icons = std::move(icons);
        changed = true;
    }
    if (currentIndex() != selectedIndex) {
        setCurrentIndex(selectedIndex);
        changed = true;
    }
    if (changed) {
        update();
    }
}

QString EditorTabBar::idAt(int index) const
{
    return index >= 0 && index < count() ? tabData(index).toString() : QString();
}

QFont EditorTabBar::labelFont() const
{
    return TextStyle{.pixelSize = 13, .weight = QFont::Normal}.apply(font());
}

QSize EditorTabBar::tabSizeHint(int index) const
{
    // Rounded up, with a pixel to spare: a label that fits is never elided by rounding.
    const int text =
        int(std::ceil(QFontMetricsF(labelFont()).horizontalAdvance(tabText(index)))) + 1;
    const bool closable = tabButton(index, QTabBar::RightSide) != nullptr;
    // With a close button the fixed parts add up to 69. A label 99.3 wide counts as 101 and gives
    // 170; one of 39.3 gives 110 and is raised to 140; one of 199.3 gives 270 and is cut to 220,
    // which leaves 151 for its text.
    const int wanted =
        kTabPadding + kIcon + kTabGap + text + (closable ? kTabGap + kClose : 0) + kTabPadding;
    return QSize(std::clamp(wanted, kMinWidth, kMaxWidth), kTabHeight);
}

void EditorTabBar::paintEvent(QPaintEvent *)
{
    const ThemeRoles &roles = ThemeRoles::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = labelFont();
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    for (int i = 0; i < count(); ++i) {
        const QRect box = tabRect(i);
        if (!box.intersects(rect())) {
            continue;
        }
        const bool selected = i == currentIndex();
        if (selected) {
            QColor tint = roles.primary;
            tint.setAlphaF(roles.dark ? 0.14f : 0.08f);
            painter.fillRect(box, tint);
            painter.fillRect(QRectF(box.left(), box.top(), box.width(), kAccent), roles.primary);
        }
        // QRect::right() is one less than left plus width, so this fills the tab's last pixel
        // column: x 139 for a tab from 0 with width 140.
        painter.fillRect(QRectF(box.right() + 1 - 1, box.top(), 1, box.height()),
                         roles.outlineVariant);

        const QRect iconBox(box.left() + kTabPadding, box.top() + (box.height() - kIcon) / 2, kIcon,
                            kIcon);
        const EditorTabIcon icon = i < m_icons.size() ? m_icons.at(i) : EditorTabIcon::plainFile;
        PaneFonts::icon(glyphName(icon),
                        selected ? ThemeRole::primary : ThemeRole::onSurfaceVariant)
            .paint(&painter, iconBox);

        const bool closable = tabButton(i, QTabBar::RightSide) != nullptr;
        const int textLeft = iconBox.right() + 1 + kTabGap;
        // Takes off the same right-hand parts that tabSizeHint added; a change to one must be made
        // in the other.
        const int textRight = box.right() + 1 - kTabPadding - (closable ? kClose + kTabGap : 0);
        const QRect textBox(textLeft, box.top(), std::max(0, textRight - textLeft), box.height());
        painter.setPen(selected ? roles.onSurface : roles.onSurfaceVariant);
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(tabText(i), Qt::ElideRight, textBox.width()));
    }
}

void EditorTabBar::mousePressEvent(QMouseEvent *event)
{
    const int index = tabAt(event->position().toPoint());
    // QTabBar's handler isn't called, as it could switch tabs before the owner has answered. The
    // press is accepted even beside the tabs, so it doesn't travel on to the parent.
    event->accept();
    if (index < 0) {
        return;
    }
    if (event->button() == Qt::LeftButton) {
        Q_EMIT openRequested(idAt(index));
    } else if (event->button() == Qt::MiddleButton
               && tabButton(index, QTabBar::RightSide) != nullptr) {
        Q_EMIT closeRequested(idAt(index));
    }
}

// Some styles make QTabBar select on release, so the base class is skipped here too.
void EditorTabBar::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void EditorTabBar::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}

void EditorTabBar::wheelEvent(QWheelEvent *event)
{
    // The wheel scrolls the strip through its scroll buttons; it never selects a tab.
    const QPoint delta = event->angleDelta();
    // 120 is one notch of a common mouse wheel, and the axis with the larger turn counts. 240
    // gives two steps left, -120 one step right, and 60 comes to 0, so the loop below doesn't run.
    const int steps = (std::abs(delta.y()) >= std::abs(delta.x()) ? delta.y() : delta.x()) / 120;
    // These are the object names QTabBar gives its scroll buttons; they tell them apart from the
    // close buttons, which are child QToolButtons too.
    const QString name = steps > 0 ? u"ScrollLeftButton"_s : u"ScrollRightButton"_s;
    if (auto *button = findChild<QToolButton *>(name, Qt::FindDirectChildrenOnly)) {
        for (int i = 0; i < std::abs(steps) && button->isVisible() && button->isEnabled(); ++i) {
            button->click();
        }
    }
    event->accept();
}

void EditorTabBar::keyPressEvent(QKeyEvent *event)
{
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    if (step == 0 || count() == 0) {
        // Goes to QWidget and not to QTabBar, whose key handler could change the current tab
        // directly.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // No wrap-around: Right on the last tab gives the same index and emits nothing. The count
    // check above keeps the clamp's upper bound from falling below 0.
    const int target = std::clamp(currentIndex() + step, 0, count() - 1);
    if (target != currentIndex()) {
        Q_EMIT openRequested(idAt(target));
    }
}

} // namespace tovrin::ui
