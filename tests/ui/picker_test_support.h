#pragma once

#include "controllers/run_console/attachment_file_chooser.h"
#include "wait.h"

#include <QApplication>
#include <QFileDialog>

namespace tovrin::test {

// The file dialog a picker has open, once it shows.
inline QFileDialog *waitForOpenFileDialog()
{
    QFileDialog *found = nullptr;
    waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (dialog && dialog->isVisible()) {
                found = dialog;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Answers the attachment picker with a path set beforehand (none: a cancel).
class ScriptedFileChooser final : public AttachmentFileChooser
{
public:
    QCoro::Task<std::optional<QString>> chooseFile() override
    {
        const std::optional<QString> answer = next;
        co_return answer;
    }

    std::optional<QString> next;
};

} // namespace tovrin::test
