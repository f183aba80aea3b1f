/*
 * Draws the three window buttons and links them to the frame's callbacks. A click calls the
 * matching callback if it is set, but doesn't itself switch between maximize and restore: that
 * follows the frame's report through the maximized listener, which ends in
 * WindowButton::setMaximized. The listener sits on one frame at a time: setFrame takes it off the
 * old frame before adopting the new one, and the destructor takes it off at the end. Colours and
 * glyph are worked out afresh at each paint from hover, press, maximized state and the current
 * theme.
 */
#include "ui/home/desktop_window_buttons.h"

#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kButtonWidth = 46;
constexpr int kButtonHeight = 52;
constexpr int kGlyphSize = 16;
const QColor kCloseRed{0xC4, 0x2B, 0x1C};

} // namespace

WindowButton::WindowButton(Kind kind, QWidget *parent)
    : QAbstractButton(parent)
    , m_kind(kind)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    // Both arrays are indexed by the number of the Kind, so their order must stay that of the
    // enum: minimize 0, maximize 1, close 2.
    static const QString names[] = {u"windowMinimize"_s, u"windowMaximize"_s, u"windowClose"_s};
    setObjectName(names[static_cast<int>(kind)]);
    static const QString tips[] = {u"Minimize"_s, u"Maximize"_s, u"Close"_s};
    setToolTip(tips[static_cast<int>(kind)]);
}

void WindowButton::setMaximized(bool maximized)
{
    if (m_maximized == maximized) {
        return;
    }
    m_maximized = maximized;
    if (m_kind == Kind::maximize) {
        setToolTip(maximized ? u"Restore"_s : u"Maximize"_s);
    }
    update();
}

QString WindowButton::glyphName() const
{
    switch (m_kind) {
    case Kind::minimize:
        return u"remove"_s;
    case Kind::maximize:
        return m_maximized ? u"filter_none"_s : u"crop_square"_s;
    case Kind::close:
        return u"close"_s;
    }
    return {};
}

QColor WindowButton::backgroundColor() const
{
    const ThemeRoles &roles = ThemeRoles::current();
    const bool active = m_hovered || isDown();
    if (!active) {
        return Qt::transparent;
    }
    if (m_kind == Kind::close) {
        return kCloseRed;
    }
    return isDown() ? roles.surfaceContainerHighest : roles.surfaceContainerHigh;
}

QColor WindowButton::glyphColor() const
{
    // The same test as for the red in backgroundColor; if they differed, a white glyph could land
    // on a transparent background.
    if (m_kind == Kind::close && (m_hovered || isDown())) {
        return Qt::white;
    }
    return ThemeRoles::current().onSurface;
}

QSize WindowButton::sizeHint() const
{
    return {kButtonWidth, kButtonHeight};
}

void WindowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
    QRect glyph(0, 0, kGlyphSize, kGlyphSize);
    // In a 46 by 52 button the 16-wide glyph lands at x 15 to 30 and y 18 to 33, with 15 pixels
    // free on either side and 18 above and below.
    glyph.moveCenter(rect().center());
    PaneFonts::icon(glyphName(), glyphColor()).paint(&painter, glyph);
}

void WindowButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WindowButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

DesktopWindowButtons::DesktopWindowButtons(WindowFrameControls frame, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"desktopWindowButtons"_s);
    m_minimize = new WindowButton(WindowButton::Kind::minimize, this);
    m_maximize = new WindowButton(WindowButton::Kind::maximize, this);
    m_close = new WindowButton(WindowButton::Kind::close, this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (WindowButton *button : {m_minimize, m_maximize, m_close}) {
        button->setFixedSize(button->sizeHint());
        layout->addWidget(button);
    }
    connect(m_minimize, &QAbstractButton::clicked, this, [this] {
        if (m_frame.minimize) {
            m_frame.minimize();
        }
    });
    connect(m_maximize, &QAbstractButton::clicked, this, [this] {
        if (m_frame.toggleMaximized) {
            m_frame.toggleMaximized();
        }
    });
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_frame.close) {
            m_frame.close();
        }
    });
    setFrame(std::move(frame));
}

DesktopWindowButtons::~DesktopWindowButtons()
{
    if (m_frame.setMaximizedListener) {
        m_frame.setMaximizedListener({});
    }
}

void DesktopWindowButtons::setFrame(WindowFrameControls frame)
{
    // The old listener goes first: if both bundles drive the same window, clearing it later would
    // wipe the new one.
    if (m_frame.setMaximizedListener) {
        m_frame.setMaximizedListener({});
    }
    m_frame = std::move(frame);
    // Takes the present state once, as the listener is only set afterwards. Without isMaximized
    // the button shows maximize.
    followMaximized(m_frame.isMaximized && m_frame.isMaximized());
    if (m_frame.setMaximizedListener) {
        // The frame may keep the listener longer than this widget lives; the QPointer then turns
        // null and the call does nothing.
        const QPointer<DesktopWindowButtons> self(this);
        m_frame.setMaximizedListener([self](bool maximized) {
            if (self) {
                self->followMaximized(maximized);
            }
        });
    }
}

void DesktopWindowButtons::followMaximized(bool maximized)
{
    m_maximize->setMaximized(maximized);
}

} // namespace tovrin::ui
