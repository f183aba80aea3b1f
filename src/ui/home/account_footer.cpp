/*
 * Shows the signed-in account as a button and opens a menu above it. A change in the chat page
 * state passes through showState into the button's name and initial, while a click goes through
 * toggleMenu, which rebuilds the menu from the current state before placing it. The menu's own
 * show and hide signals drive the button's arrow, so the two agree however the menu gets closed.
 * Choosing an entry runs the callback given for it at construction. The state is held by reference
 * and has to outlive the footer.
 */
#include "ui/home/account_footer.h"

#include "controllers/home/chat_page_state.h"
#include "controllers/home/window_chrome_rules.h"
#include "ui/widgets/icon_view.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWidgetAction>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kMenuWidth = 270;
constexpr int kAvatarSize = 28;
constexpr int kButtonHeight = 44;

// Shared by the menu's avatar and the button. It leaves its brush, font and pen set on the
// painter, so whatever is drawn afterwards must set its own.
void paintAvatar(QPainter &painter, const QRect &circle, const QString &letter, int pixelSize)
{
    const ThemeRoles &roles = ThemeRoles::current();
    painter.setPen(Qt::NoPen);
    painter.setBrush(roles.primaryContainer);
    painter.drawEllipse(circle);
    QFont font = painter.font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(roles.onSurface);
    painter.drawText(circle, Qt::AlignCenter, letter);
}

// A small round avatar with one letter.
class Avatar final : public QWidget
{
public:
    Avatar(QString letter, int size, QWidget *parent)
        : QWidget(parent)
        , m_letter(std::move(letter))
    {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The letter is half the circle's height: 12 pixels for the 24-pixel avatar in the menu.
        paintAvatar(painter, rect(), m_letter, height() / 2);
    }

private:
    QString m_letter;
};

// Wraps a widget as a display-only menu row: being disabled, it can't be triggered. The action
// owns the row and the menu owns the action, so clearing the menu deletes both.
QWidgetAction *rowAction(QWidget *row, QMenu *menu)
{
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(row);
    action->setEnabled(false);
    return action;
}

} // namespace

AccountFooterButton::AccountFooterButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(u"accountFooterButton"_s);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint when the pointer enters or leaves, which the underMouse() test in
    // paintEvent relies on.
    setAttribute(Qt::WA_Hover);
}

void AccountFooterButton::setAccount(const QString &displayName, const QString &initial)
{
    m_name = displayName;
    m_initial = initial;
    // The name is painted by hand and never set as the button's text, so screen readers need it
    // given separately.
    setAccessibleName(displayName);
    update();
}

void AccountFooterButton::setMenuOpen(bool open)
{
    m_menuOpen = open;
    update();
}

QString AccountFooterButton::arrowGlyph() const
{
    return m_menuOpen ? u"keyboard_arrow_down"_s : u"keyboard_arrow_up"_s;
}

QSize AccountFooterButton::sizeHint() const
{
    return {200, kButtonHeight};
}

void AccountFooterButton::paintEvent(QPaintEvent *)
{
    const ThemeRoles &roles = ThemeRoles::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(area, 10, 10);
    if (underMouse() || m_menuOpen || hasFocus()) {
        painter.fillPath(shape, roles.surfaceContainerHigh);
    }
    const int top = (height() - kAvatarSize) / 2;
    paintAvatar(painter, QRect(8, top, kAvatarSize, kAvatarSize), m_initial, 13);

    constexpr int arrowSize = 20;
    // At a width of 200 and a height of 44 the arrow starts at x = 172, y = 12.
    const QRect arrow(width() - 8 - arrowSize, (height() - arrowSize) / 2, arrowSize, arrowSize);
    PaneFonts::icon(arrowGlyph(), roles.onSurfaceVariant).paint(&painter, arrow);

    QFont font = TextStyle{14, QFont::Medium, ThemeRole::onSurface}.apply(painter.font());
    painter.setFont(font);
    painter.setPen(roles.onSurface);
    // The name gets what lies between avatar and arrow: at width 200 it starts at 46 and has 172 -
    // 8 - 46 = 118 pixels, beyond which it is elided.
    const QRect text(8 + kAvatarSize + 10, 0, arrow.left() - 8 - (8 + kAvatarSize + 10), height());
    const QString elided = QFontMetrics(font).elidedText(m_name, Qt::ElideRight, text.width());
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, elided);
}

void AccountFooterButton::keyPressEvent(QKeyEvent *event)
{
    // Clicks on the press and skips the base class, so releasing Space doesn't click a second
    // time.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
        || event->key() == Qt::Key_Space) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

AccountFooter::AccountFooter(ChatPageState &state, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_actions(std::move(actions))
{
    setObjectName(u"accountFooter"_s);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_button = new AccountFooterButton(this);
    m_menu = new QMenu(this);
    m_menu->setObjectName(u"accountMenu"_s);
    m_menu->setFixedWidth(kMenuWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 10);
    layout->addWidget(m_button);

    connect(m_button, &QAbstractButton::clicked, this, &AccountFooter::toggleMenu);
    // The arrow follows the menu rather than the clicks, because Escape, a click elsewhere or a
    // chosen entry also closes it.
    connect(m_menu, &QMenu::aboutToShow, this, [this] { m_button->setMenuOpen(true); });
    connect(m_menu, &QMenu::aboutToHide, this, [this] { m_button->setMenuOpen(false); });
    connect(&m_state, &ChatPageState::changed, this, &AccountFooter::showState);
    showState();
}

AccountFooter::~AccountFooter() = default;

void AccountFooter::toggleMenu()
{
    if (m_menu->isVisible()) {
        m_menu->close();
        return;
    }
    // The rows must exist before the size hint is read, since the menu's position depends on its
    // height.
    buildMenu();
    m_menu->popup(menuTopLeft(m_menu->sizeHint().height()));
}

// The global point that leaves a gap of 4 pixels between menu and button: a menu 300 high starts
// 304 above the button's top edge.
QPoint AccountFooter::menuTopLeft(int menuHeight) const
{
    return m_button->mapToGlobal(QPoint(0, -menuHeight - 4));
}

void AccountFooter::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // A banner showing or going moves the footer; an open menu stays above its button.
    if (m_menu->isVisible()) {
        m_menu->move(menuTopLeft(m_menu->height()));
    }
}

void AccountFooter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A one-pixel divider along the top edge.
    painter.fillRect(QRect(0, 0, width(), 1), ThemeRoles::current().outlineVariant);
}

void AccountFooter::showState()
{
    const QString name = WindowChromeRules::accountDisplayName(m_state.accountEmail());
    // The initial comes from the display name, not from the email, so the avatar matches the text
    // beside it.
    m_button->setAccount(name, WindowChromeRules::accountInitial(name));
}

// Runs at each opening, so the header shows the email as it is then; a change while the menu is
// open appears the next time.
void AccountFooter::buildMenu()
{
    m_menu->clear();

    auto *header = new QWidget(m_menu);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(14, 10, 14, 6);
    QLabel *email = styledLabel(WindowChromeRules::accountMenuHeader(m_state.accountEmail()),
                                TextStyle{12, QFont::Normal, ThemeRole::onSurfaceVariant}, header);
    email->setObjectName(u"accountMenuEmail"_s);
    headerLayout->addWidget(email);
    m_menu->addAction(rowAction(header, m_menu));

    auto *identity = new QWidget(m_menu);
    identity->setObjectName(u"accountMenuIdentity"_s);
    auto *identityLayout = new QHBoxLayout(identity);
    identityLayout->setContentsMargins(14, 4, 14, 8);
    identityLayout->setSpacing(10);
    identityLayout->addWidget(new Avatar(u"P"_s, 24, identity));
    // The stretch of 1 gives this label the spare width and pushes the check mark to the right
    // edge.
    identityLayout->addWidget(
        styledLabel(u"Personal"_s, TextStyle{14, QFont::Medium, ThemeRole::onSurface}, identity),
        1);
    identityLayout->addWidget(new IconView(u"check"_s, ThemeRole::primary, 18, identity));
    m_menu->addAction(rowAction(identity, m_menu));
    m_menu->addSeparator();

    const auto entry = [this](const QString &glyph, const QString &label,
                              const std::function<void()> &action) {
        QAction *item = m_menu->addAction(PaneFonts::icon(glyph, ThemeRole::onSurface), label);
        // The callback is copied into the connection, which ends when the next clear() deletes the
        // item. An empty callback leaves the entry visible but without effect.
        connect(item, &QAction::triggered, this, [action] {
            if (action) {
                action();
            }
        });
    };
    entry(u"cloud"_s, u"MCP Servers"_s, m_actions.showMcpSetup);
    entry(u"settings"_s, u"Settings"_s, m_actions.showSettings);
    entry(u"feedback"_s, u"Feedback"_s, m_actions.showFeedback);
    entry(u"toll"_s, u"Usage"_s, m_actions.showUsage);
    m_menu->addSeparator();
    entry(u"logout"_s, u"Log out"_s, m_actions.logOut);
    m_menu->setStyleSheet(u"QMenu#accountMenu { icon-size: 18px; }"_s);
}

} // namespace tovrin::ui
