#pragma once

#include "controllers/confirmation_prompt.h"

#include <QPointer>
#include <QWidget>

namespace tovrin::ui {

class ModalDialog;

// The confirmation on the modal: title, text, a cancelling and a confirming action. The modal's
// answer is true for confirm; cancel, Esc and a click on the scrim give none.
class ConfirmationDialog final
{
public:
    ConfirmationDialog() = delete;

    // A dialog not yet open; object names "confirm.cancel" and "confirm.ok" on its actions.
    static ModalDialog *create(const ConfirmationRequest &request);
};

// The confirmation prompt of the program: the confirmation dialog over host's window.
class ModalConfirmationPrompt final : public ConfirmationPrompt
{
public:
    explicit ModalConfirmationPrompt(QWidget *host);

    QCoro::Task<bool> confirm(ConfirmationRequest request) override;

private:
    QPointer<QWidget> m_host;
};

} // namespace tovrin::ui
