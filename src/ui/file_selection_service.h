#pragma once

#include "controllers/run_console/attachment_file_chooser.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin::ui {

// The open-file picker of the Run Console's attachment button.
class FileSelectionService final : public AttachmentFileChooser
{
public:
    // The picker opens over parent (none: a window of its own).
    explicit FileSelectionService(QWidget *parent = nullptr);

    // One existing file, no type filter, no initial folder; none when the user cancels.
    QCoro::Task<std::optional<QString>> chooseFile() override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace tovrin::ui
