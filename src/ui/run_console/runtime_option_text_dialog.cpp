/*
 * Asks the user for a free-text response in a modal dialog and returns it through a coroutine. The
 * create method builds the form and connects both ways of answering to the same finish step, and
 * promptForText runs that dialog over the host and converts the outcome to an optional string. The
 * text is not checked on the way, so an empty field is handed on like any other response.
 */
#include "ui/run_console/runtime_option_text_dialog.h"

#include "models/ecma_text.h"
#include "ui/widgets/composer_field.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

ModalDialog *RuntimeOptionTextDialog::create(const QString &title, const QString &helperText)
{
    // Label, field and helper text are all children of this widget, so Qt deletes them together
    // with it.
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel *label = styledLabel(
        u"Response"_s, TextStyle{.pixelSize = 12, .role = ThemeRole::onSurfaceVariant}, content);
    label->setObjectName(u"option_text.label"_s);
    layout->addWidget(label);
    auto *field = new ComposerField(content);
    field->setObjectName(u"option_text.field"_s);
    field->setLineRange(2, 5);
    field->setSendKey(ComposerField::SendKey::ctrlEnter);
    // Tab moves on to the next control instead of typing a tab character, which keeps the buttons
    // reachable from the keyboard.
    field->setTabChangesFocus(true);
    label->setBuddy(field);
    layout->addWidget(field);
    const QString helper = EcmaText::trimmed(helperText);
    // The check follows the trim, so a helper of only spaces adds no block and no extra spacing.
    if (!helper.isEmpty()) {
        auto *text = new TextBlock(content);
        text->setObjectName(u"option_text.helper"_s);
        text->setTextStyle(TextStyle{.pixelSize = 12, .role = ThemeRole::onSurfaceVariant});
        text->setText(helper);
        layout->addWidget(text);
    }

    auto *dialog = new ModalDialog(title, content);
    dialog->setObjectName(u"option_text.dialog"_s);
    QPushButton *cancel = dialog->addButton(u"Cancel"_s, ModalDialog::ButtonKind::text);
    cancel->setObjectName(u"option_text.cancel"_s);
    QPushButton *answer = dialog->addButton(u"Continue"_s, ModalDialog::ButtonKind::filled);
    answer->setObjectName(u"option_text.continue"_s);
    // The field is read when this runs, not when the dialog is built, so it passes on the latest
    // text. The connections below use the dialog as their context, so Qt drops them when it is
    // destroyed.
    const auto finish = [dialog, field] { dialog->finish(field->text()); };
    QObject::connect(field, &ComposerField::sendRequested, dialog, finish);
    QObject::connect(answer, &QPushButton::clicked, dialog, finish);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &ModalDialog::cancel);
    dialog->setInitialFocus(field);
    return dialog;
}

ModalRuntimeOptionTextPrompt::ModalRuntimeOptionTextPrompt(QWidget *host)
    : m_host(host)
{
}

QCoro::Task<std::optional<QString>> ModalRuntimeOptionTextPrompt::promptForText(QString title,
                                                                                QString helperText)
{
    ModalDialog *dialog = RuntimeOptionTextDialog::create(title, helperText);
    const std::optional<QVariant> answer = co_await ModalDialog::run(m_host.data(), dialog);
    // Callers can tell no answer (nullopt) from an answer that is an empty string.
    if (!answer) {
        co_return std::nullopt;
    }
    co_return answer->toString();
}

} // namespace tovrin::ui
