/*
 * Builds a new dialog for a request and gives it to runFileDialog, which deletes it after the
 * answer; a parent destroyed earlier reads as null here.
 */
#include "ui/file_selection_service.h"

#include "ui/file_dialog_run.h"

#include <QFileDialog>

namespace tovrin::ui {

FileSelectionService::FileSelectionService(QWidget *parent)
    : m_parent(parent)
{
}

QCoro::Task<std::optional<QString>> FileSelectionService::chooseFile()
{
    auto *dialog = new QFileDialog(m_parent);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    const std::optional<QString> chosen = co_await runFileDialog(dialog);
    co_return chosen;
}

} // namespace tovrin::ui
