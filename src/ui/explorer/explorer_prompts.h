#pragma once

#include "controllers/explorer/explorer_actions.h"

#include <QPointer>
#include <QWidget>

class QMenu;

namespace tovrin::ui {

class ModalDialog;

// The explorer's dialogs over the window of a host widget and the system clipboard.
class ModalExplorerPrompts final : public ExplorerPrompts
{
public:
    explicit ModalExplorerPrompts(QWidget *host);

    // A text dialog not yet open; object names "explorer_dialog.field", ".cancel" and
    // ".action" on its parts.
    static ModalDialog *createTextDialog(const TextRequest &request);
    // A confirmation not yet open, its action button drawn as destructive.
    static ModalDialog *createConfirmDialog(const QString &title, const QString &message,
                                            const QString &actionLabel);
    // A context menu of the entries, parented to parent; each action's data is its value.
    static QMenu *createMenu(const QList<ExplorerMenuEntry> &entries, QWidget *parent);

    QCoro::Task<std::optional<QString>> askText(TextRequest request) override;
    QCoro::Task<bool> confirm(QString title, QString message, QString actionLabel) override;
    void copyText(const QString &text) override;

private:
    QPointer<QWidget> m_host;
};

} // namespace tovrin::ui
