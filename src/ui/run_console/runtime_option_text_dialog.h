#pragma once

#include "controllers/run_console/runtime_option_text_prompt.h"

#include <QPointer>
#include <QWidget>

namespace tovrin::ui {

class ModalDialog;

// The dialog that takes the free-text answer of a paused run's option: titled with the option's
// label, one focused multi-line field labelled "Response" (two to five lines), the helper text
// below it when not blank. Enter inserts a line; Ctrl+Enter and "Continue" answer the field's
// text; "Cancel", Esc and a click on the scrim answer nothing.
class RuntimeOptionTextDialog final
{
public:
    RuntimeOptionTextDialog() = delete;

    // A dialog not yet open; object names "option_text.field", "option_text.helper",
    // "option_text.cancel" and "option_text.continue" on its parts.
    static ModalDialog *create(const QString &title, const QString &helperText);
};

// The free-text prompt of the home screen: the response dialog over host's window.
class ModalRuntimeOptionTextPrompt final : public RuntimeOptionTextPrompt
{
public:
    explicit ModalRuntimeOptionTextPrompt(QWidget *host);

    QCoro::Task<std::optional<QString>> promptForText(QString title, QString helperText) override;

private:
    QPointer<QWidget> m_host;
};

} // namespace tovrin::ui
