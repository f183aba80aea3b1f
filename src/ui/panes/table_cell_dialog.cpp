/*
 * Builds the dialog for editing one cell and wraps it as an awaitable prompt: create() wires the
 * buttons to the dialog's answer, and editCell() runs it and turns that answer into an optional
 * string.
 */
#include "ui/panes/table_cell_dialog.h"

#include "ui/widgets/modal_dialog.h"

#include <QLineEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

ModalDialog *TableCellDialog::create(const QString &column, const QString &value)
{
    auto *field = new QLineEdit;
    field->setObjectName(u"table_cell.field"_s);
    field->setText(value);
    // With the old value selected, the first key typed replaces it.
    field->selectAll();
    // For a column called Price the title reads: Edit "Price".
    auto *dialog = new ModalDialog(u"Edit \""_s + column + u'"', field);
    dialog->setObjectName(u"table_cell.dialog"_s);
    QPushButton *cancel = dialog->addButton(u"Cancel"_s, ModalDialog::ButtonKind::text);
    cancel->setObjectName(u"table_cell.cancel"_s);
    QPushButton *save = dialog->addButton(u"Save"_s, ModalDialog::ButtonKind::filled);
    save->setObjectName(u"table_cell.save"_s);
    const auto answer = [dialog, field] { dialog->finish(field->text()); };
    QObject::connect(field, &QLineEdit::returnPressed, dialog, answer);
    QObject::connect(save, &QPushButton::clicked, dialog, answer);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &ModalDialog::cancel);
    dialog->setInitialFocus(field);
    return dialog;
}

ModalTableCellPrompt::ModalTableCellPrompt(QWidget *host)
    : m_host(host)
{
}

QCoro::Task<std::optional<QString>> ModalTableCellPrompt::editCell(QString column, QString value)
{
    ModalDialog *dialog = TableCellDialog::create(column, value);
    // The QPointer reads as null once the host is destroyed, so a dangling pointer is not passed
    // on.
    const std::optional<QVariant> answer = co_await ModalDialog::run(m_host.data(), dialog);
    if (!answer) {
        co_return std::nullopt;
    }
    // An emptied field arrives here as an empty string, which stays distinct from the nullopt of a
    // cancelled dialog.
    co_return answer->toString();
}

} // namespace tovrin::ui
