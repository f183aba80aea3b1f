#pragma once

#include "controllers/mcp_setup/add_remote_mcp_server_dialog_state.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;

namespace tovrin::ui {

class ModalDialog;

// The body of the "Add from MCP URL" dialog: "MCP URL" above "Display name" and "Server ID" side
// by side, and the error text. Enter moves on from the first two fields and submits from the
// last; the name and id follow the address until the user changes them.
class AddRemoteMcpServerDialog final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 520;

    explicit AddRemoteMcpServerDialog(QSet<QString> existingIds, QWidget *parent = nullptr);

    AddRemoteMcpServerDialogState &state() { return m_state; }
    QLineEdit *urlField() const { return m_url; }
    QLineEdit *displayNameField() const { return m_displayName; }
    QLineEdit *serverIdField() const { return m_serverId; }
    QLabel *errorLabel() const { return m_error; }

    // Runs the checks: the draft, or none with the first failing message shown.
    std::optional<RemoteMcpServerDraft> submit();

    // A dialog not yet open, holding this body; "Create JSON" answers with the draft's id, name
    // and address.
    static ModalDialog *create(QSet<QString> existingIds);
    static AddRemoteMcpServerDialog *bodyOf(ModalDialog *dialog);
    // Opens the dialog over host's window: the draft on a valid submit, none otherwise.
    static QCoro::Task<std::optional<RemoteMcpServerDraft>> ask(QWidget *host,
                                                                QSet<QString> existingIds);

Q_SIGNALS:
    void submitted(const RemoteMcpServerDraft &draft);

protected:
    void changeEvent(QEvent *event) override;

private:
    void showState();
    void restyle();

    AddRemoteMcpServerDialogState m_state;
    QLineEdit *m_url = nullptr;
    QLineEdit *m_displayName = nullptr;
    QLineEdit *m_serverId = nullptr;
    QLabel *m_error = nullptr;
};

} // namespace tovrin::ui
