/*
 * Builds the new-folder dialog and runs it as a coroutine. The dialog is wired in create without
 * being opened; ask opens it over the host and suspends until it closes. The field's text travels
 * through finish as a QVariant, and Cancel leaves no value.
 */
#include "ui/explorer/new_folder_dialog.h"

#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/theme_roles.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

ModalDialog *NewFolderDialog::create()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel *label = styledLabel(
        u"Folder Name"_s, TextStyle{.pixelSize = 12, .role = ThemeRole::onSurfaceVariant}, content);
    auto *field = new QLineEdit(content);
    field->setObjectName(u"new_folder.field"_s);
    field->setAccessibleName(u"Folder Name"_s);
    label->setBuddy(field);
    column->addWidget(label);
    column->addWidget(field);
    auto *dialog = new ModalDialog(u"New Folder"_s, content);
    dialog->setObjectName(u"new_folder.dialog"_s);
    QPushButton *cancel = dialog->addButton(u"Cancel"_s, ModalDialog::ButtonKind::text);
    cancel->setObjectName(u"new_folder.cancel"_s);
    QPushButton *createButton = dialog->addButton(u"Create"_s, ModalDialog::ButtonKind::filled);
    createButton->setObjectName(u"new_folder.create"_s);
    // Enter in the field submits nothing: only the button creates.
    createButton->setAutoDefault(false);
    createButton->setDefault(false);
    // The text is read at the click and passed on as typed, neither trimmed nor checked, so an
    // empty name reaches the caller too.
    QObject::connect(createButton, &QPushButton::clicked, dialog,
                     [dialog, field] { dialog->finish(field->text()); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &ModalDialog::cancel);
    dialog->setInitialFocus(field);
    return dialog;
}

QCoro::Task<std::optional<QString>> NewFolderDialog::ask(QWidget *host)
{
    ModalDialog *dialog = create();
    // The host pointer is used only before the coroutine suspends, not after it resumes.
    const std::optional<QVariant> answer = co_await ModalDialog::run(host, dialog);
    // None means dismissed, while "Create" on an empty field gives an empty string.
    if (!answer) {
        co_return std::nullopt;
    }
    co_return answer->toString();
}

} // namespace tovrin::ui
