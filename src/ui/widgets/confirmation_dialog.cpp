/*
 * Puts a yes-or-no question on a ModalDialog and turns its outcome into a plain bool for the
 * awaiting coroutine. create only assembles the dialog and wires its two buttons; confirm hands it
 * to ModalDialog::run, which opens it over the host's window and comes back once it has ended.
 */
#include "ui/widgets/confirmation_dialog.h"

#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/text_block.h"

#include <QPushButton>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

ModalDialog *ConfirmationDialog::create(const ConfirmationRequest &request)
{
    auto *text = new TextBlock;
    text->setObjectName(u"confirm.text"_s);
    text->setTextStyle(TextStyle{.pixelSize = 14, .role = ThemeRole::onSurfaceVariant});
    text->setText(request.text);
    auto *dialog = new ModalDialog(request.title, text);
    dialog->setObjectName(u"confirm.dialog"_s);

    QPushButton *cancel = dialog->addButton(request.cancelLabel, ModalDialog::ButtonKind::text);
    cancel->setObjectName(u"confirm.cancel"_s);
    const ModalDialog::ButtonKind kind =
        request.destructive
            ? (request.filled ? ModalDialog::ButtonKind::filledDestructive
                              : ModalDialog::ButtonKind::destructive)
            : (request.filled ? ModalDialog::ButtonKind::filled : ModalDialog::ButtonKind::text);
    QPushButton *confirm = dialog->addButton(request.confirmLabel, kind);
    confirm->setObjectName(u"confirm.ok"_s);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &ModalDialog::cancel);
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog] { dialog->finish(true); });
    // A destructive request starts with the focus on cancel, so that a reflexive key press does
    // not confirm it.
    dialog->setInitialFocus(request.destructive ? cancel : confirm);
    return dialog;
}

ModalConfirmationPrompt::ModalConfirmationPrompt(QWidget *host)
    : m_host(host)
{
}

QCoro::Task<bool> ModalConfirmationPrompt::confirm(ConfirmationRequest request)
{
    ModalDialog *dialog = ConfirmationDialog::create(request);
    const std::optional<QVariant> answer = co_await ModalDialog::run(m_host.data(), dialog);
    // No answer (a cancel, a dialog destroyed early, a host already gone) counts as a refusal.
    co_return answer.has_value() && answer->toBool();
}

} // namespace tovrin::ui
