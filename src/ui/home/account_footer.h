#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QMenu;

namespace tovrin {
class ChatPageState;
}

namespace tovrin::ui {

// The button of the account footer: a round avatar with the initial, the display name on one
// line (elided) and an arrow that points down while the menu is open and up while it is closed.
class AccountFooterButton final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit AccountFooterButton(QWidget *parent = nullptr);

    void setAccount(const QString &displayName, const QString &initial);
    void setMenuOpen(bool open);
    bool menuOpen() const { return m_menuOpen; }
    const QString &displayName() const { return m_name; }
    const QString &initial() const { return m_initial; }
    QString arrowGlyph() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_name;
    QString m_initial;
    bool m_menuOpen = false;
};

// The strip at the bottom of the navigation pane: the signed-in account, opening the account
// menu with the e-mail, the identity row and the entries "MCP Servers", "Settings", "Feedback",
// "Usage" and "Log out".
class AccountFooter final : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void()> showMcpSetup;
        std::function<void()> showSettings;
        std::function<void()> showFeedback;
        std::function<void()> showUsage;
        std::function<void()> logOut;
    };

    AccountFooter(ChatPageState &state, Actions actions, QWidget *parent = nullptr);
    ~AccountFooter() override;

    AccountFooterButton *button() const { return m_button; }
    QMenu *menu() const { return m_menu; }
    // Opens the menu above the button when it is closed and closes it when it is open.
    void toggleMenu();

protected:
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void showState();
    void buildMenu();
    // Where the menu of this height sits: just above the button.
    QPoint menuTopLeft(int menuHeight) const;

    ChatPageState &m_state;
    Actions m_actions;
    AccountFooterButton *m_button = nullptr;
    QMenu *m_menu = nullptr;
};

} // namespace tovrin::ui
