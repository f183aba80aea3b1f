#pragma once

#include <QObject>

class QHBoxLayout;
class QPushButton;

namespace tovrin {
class McpSetupController;
}

namespace tovrin::ui {

// "Sign in" (or "Reconnect") and "Disconnect" after the editor's "Save", shown while the entry
// in the editor has a remote transport; they act on the selected server as stored.
class McpSignInButtons final : public QObject
{
    Q_OBJECT

public:
    // Adds the two buttons at the end of row, whose widget becomes their parent.
    McpSignInButtons(McpSetupController &controller, QHBoxLayout *row);

    QPushButton *signInButton() const { return m_signIn; }
    QPushButton *disconnectButton() const { return m_disconnect; }

    void showState();

private:
    McpSetupController &m_controller;
    QPushButton *m_signIn = nullptr;
    QPushButton *m_disconnect = nullptr;
};

} // namespace tovrin::ui
