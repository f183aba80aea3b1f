#pragma once

#include "controllers/settings/settings_dialog_services.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin::ui {

// The folder picker of the settings dialog's agents-directory choice.
class DirectorySelectionService final : public AgentsFolderPicker
{
public:
    // The picker opens over parent (none: a window of its own).
    explicit DirectorySelectionService(QWidget *parent = nullptr);

    // Opens at initialDirectory when given, with the confirm button "Use Agents Directory"; the
    // chosen folder, or none when the user cancels.
    QCoro::Task<std::optional<QString>>
    chooseDirectory(std::optional<QString> initialDirectory) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace tovrin::ui
