/*
 * Builds the rename dialog and bundles the agent-management dialogs as three callbacks bound to
 * one host widget. Each callback holds the host through a QPointer, so it may be called long after
 * it was made: a destroyed host arrives as null. Renaming and confirming go through coroutines
 * that own their arguments until the user has answered.
 */
#include "ui/explorer/rename_agent_dialog.h"

#include "ui/settings/agent_template_dialog.h"
#include "ui/widgets/confirmation_dialog.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/theme_roles.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

ModalDialog *RenameAgentDialog::create(const QString &currentName)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel *label = styledLabel(u"New Name"_s,
                                TextStyle{12, QFont::Medium, ThemeRole::onSurfaceVariant}, content);
    auto *field = new QLineEdit(content);
    field->setObjectName(u"rename_agent.field"_s);
    field->setText(currentName);
    field->selectAll();
    label->setBuddy(field);
    layout->addWidget(label);
    layout->addWidget(field);

    auto *dialog = new ModalDialog(u"Rename Agent"_s, content);
    dialog->setObjectName(u"rename_agent.dialog"_s);
    QPushButton *cancel = dialog->addButton(u"Cancel"_s, ModalDialog::ButtonKind::text);
    cancel->setObjectName(u"rename_agent.cancel"_s);
    QPushButton *rename = dialog->addButton(u"Rename"_s, ModalDialog::ButtonKind::filled);
    rename->setObjectName(u"rename_agent.rename"_s);
    // Enter and the button share one answer, so both give the text as typed, even if it is empty
    // or equals the current name.
    const auto answer = [dialog, field] { dialog->finish(field->text()); };
    QObject::connect(field, &QLineEdit::returnPressed, dialog, answer);
    QObject::connect(rename, &QPushButton::clicked, dialog, answer);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &ModalDialog::cancel);
    dialog->setInitialFocus(field);
    return dialog;
}

namespace {

QCoro::Task<std::optional<QString>> runRenameDialog(QPointer<QWidget> host, QString currentName)
{
    ModalDialog *dialog = RenameAgentDialog::create(currentName);
    const std::optional<QVariant> answer = co_await ModalDialog::run(host.data(), dialog);
    if (!answer) {
        co_return std::nullopt;
    }
    co_return answer->toString();
}

QCoro::Task<bool> runConfirmation(QPointer<QWidget> host, ConfirmationRequest request)
{
    // The prompt lives in this coroutine's frame and so outlasts the wait. Returning the task of
    // prompt.confirm directly would destroy the prompt while its coroutine may still be suspended.
    ModalConfirmationPrompt prompt(host.data());
    const bool confirmed = co_await prompt.confirm(std::move(request));
    co_return confirmed;
}

} // namespace

AgentManagementDialogs modalAgentManagementDialogs(QWidget *host)
{
    const QPointer<QWidget> window(host);
    AgentManagementDialogs dialogs;
    dialogs.showAgentTemplateDialog = [window](QList<AgentTemplateDefinition> templates) {
        return showAgentTemplateDialog(window.data(), std::move(templates));
    };
    // The lambda only forwards to a coroutine and is not one itself: captures belong to the
    // closure, which may be gone after a suspension, while by-value parameters are kept in the
    // coroutine's frame.
    dialogs.showRenameAgentDialog = [window](QString currentName) {
        return runRenameDialog(window, std::move(currentName));
    };
    dialogs.confirm = [window](ConfirmationRequest request) {
        return runConfirmation(window, std::move(request));
    };
    return dialogs;
}

} // namespace tovrin::ui
