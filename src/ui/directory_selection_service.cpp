/*
 * Runs a directories-only file dialog as a coroutine and returns its result to the awaiting
 * caller.
 */
#include "ui/directory_selection_service.h"

#include "ui/file_dialog_run.h"

#include <QFileDialog>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

DirectorySelectionService::DirectorySelectionService(QWidget *parent)
    : m_parent(parent)
{
}

QCoro::Task<std::optional<QString>>
DirectorySelectionService::chooseDirectory(std::optional<QString> initialDirectory)
{
    // A parent destroyed in the meantime reads as null here, so the dialog then opens without one.
    auto *dialog = new QFileDialog(m_parent);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, u"Use Agents Directory"_s);
    // With no initial folder the dialog keeps its own default.
    if (initialDirectory) {
        dialog->setDirectory(*initialDirectory);
    }
    const std::optional<QString> chosen = co_await runFileDialog(dialog);
    co_return chosen;
}

} // namespace tovrin::ui
