/*
 * Builds the window's title strip and turns input on it into calls on the window frame and the
 * chrome controller. The frame's operations arrive as a bundle of callbacks: setFrame keeps one
 * copy for the drag area and passes another to the window buttons, and a callback that is unset
 * makes its gesture do nothing. The File button and Alt+F both end in openFileMenu, and showing
 * the menu triggers rebuildFileMenu, so the entries match the sign-in state at that moment. A
 * chosen entry is started as a task of the controller.
 */
#include "ui/home/desktop_title_bar.h"

#include "controllers/home/chat_page_state.h"
#include "controllers/home/window_chrome_controller.h"
#include "controllers/home/window_chrome_rules.h"
#include "ui/home/desktop_window_buttons.h"
#include "ui/widgets/icon_view.h"
#include "ui/widgets/theme_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// kButtonHeight in desktop_window_buttons.cpp is 52 as well; the two must change together, or the
// window buttons no longer fill the bar's height.
constexpr int kTitleBarHeight = 52;

// The empty stretch of the title bar that moves the window.
class DragArea final : public QWidget
{
public:
    DragArea(std::function<void()> move, std::function<void()> toggle, QWidget *parent)
        : QWidget(parent)
        , m_move(std::move(move))
        , m_toggle(std::move(toggle))
    {
        setObjectName(u"titleBarDragArea"_s);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            m_move();
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }

    // QWidget's own handler would pass a double click on to mousePressEvent, so a left one is
    // taken here; otherwise it would start a move in place of the toggle.
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            m_toggle();
            event->accept();
            return;
        }
        QWidget::mouseDoubleClickEvent(event);
    }

private:
    std::function<void()> m_move;
    std::function<void()> m_toggle;
};

} // namespace

DesktopTitleBar::DesktopTitleBar(ChatPageState &state, WindowChromeController &chrome,
                                 WindowFrameControls frame, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_chrome(chrome)
{
    setObjectName(u"desktopTitleBar"_s);
    setFixedHeight(kTitleBarHeight);

    auto *sparkle = new IconView(u"auto_awesome"_s, ThemeRole::primary, 16, this);
    sparkle->setObjectName(u"titleBarSparkle"_s);
    QLabel *title = styledLabel(u"Tovrin AI Studio"_s,
                                TextStyle{14, QFont::DemiBold, ThemeRole::onSurface}, this);
    title->setObjectName(u"titleBarTitle"_s);

    m_fileButton = new QToolButton(this);
    m_fileButton->setObjectName(u"fileMenuButton"_s);
    m_fileButton->setText(u"File"_s);
    m_fileButton->setToolTip(u"File"_s);
    m_fileButton->setAutoRaise(true);
    m_fileButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_fileButton->setFocusPolicy(Qt::TabFocus);
    m_fileMenu = new QMenu(m_fileButton);
    m_fileMenu->setObjectName(u"fileMenu"_s);
    connect(m_fileButton, &QToolButton::clicked, this, &DesktopTitleBar::openFileMenu);
    // aboutToShow comes before the menu is on screen, so the rebuilt entries are the ones the user
    // sees.
    connect(m_fileMenu, &QMenu::aboutToShow, this, &DesktopTitleBar::rebuildFileMenu);
    m_fileShortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F), this);
    m_fileShortcut->setContext(Qt::WindowShortcut);
    connect(m_fileShortcut, &QShortcut::activated, this, &DesktopTitleBar::openFileMenu);

    // The callbacks look up m_frame when they run, so a later setFrame takes effect without a new
    // drag area.
    m_dragArea = new DragArea(
        [this] {
            if (m_frame.startSystemMove) {
                m_frame.startSystemMove();
            }
        },
        [this] {
            if (m_frame.toggleMaximized) {
                m_frame.toggleMaximized();
            }
        },
        this);
    m_buttons = new DesktopWindowButtons({}, this);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(sparkle, 0, Qt::AlignVCenter);
    layout->addSpacing(8);
    layout->addWidget(title, 0, Qt::AlignVCenter);
    layout->addSpacing(16);
    layout->addWidget(m_fileButton, 0, Qt::AlignVCenter);
    layout->addWidget(m_dragArea, 1);
    layout->addWidget(m_buttons);
    // Last, because setFrame hands the callbacks to m_buttons, which must exist by then.
    setFrame(std::move(frame));
}

DesktopTitleBar::~DesktopTitleBar() = default;

void DesktopTitleBar::setFrame(WindowFrameControls frame)
{
    // Copy first, move second: after the move the parameter's contents can't be relied on.
    m_frame = frame;
    m_buttons->setFrame(std::move(frame));
}

void DesktopTitleBar::openFileMenu()
{
    // Below the title bar, under the button. Not exec(): the screen's work goes on meanwhile.
    m_fileMenu->popup(mapToGlobal(QPoint(m_fileButton->x(), height())));
}

void DesktopTitleBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), ThemeRoles::current().surfaceContainerLow);
}

void DesktopTitleBar::rebuildFileMenu()
{
    // clear() also deletes the old actions, which the menu owns, and their connections go with
    // them.
    m_fileMenu->clear();
    for (const FileMenuEntry &entry : WindowChromeRules::fileMenuEntries(m_state.isSignedIn())) {
        QAction *action = m_fileMenu->addAction(entry.label);
        action->setData(entry.value);
        // The handler runs after the loop has ended, so it captures its own string and not the
        // entry reference.
        const QString value = entry.value;
        connect(action, &QAction::triggered, this, [this, value] {
            m_chrome.tasks().start(u"File menu "_s + value, m_chrome.chooseFileMenuEntry(value));
        });
    }
}

} // namespace tovrin::ui
