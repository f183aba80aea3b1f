#pragma once

#include "controllers/explorer/agent_management_dialogs.h"

#include <QString>

class QWidget;

namespace tovrin::ui {

class ModalDialog;

// "Rename Agent": one field labelled "New Name", filled with the current name, focused and
// selected. Enter in the field and "Rename" answer the field's text; "Cancel", Esc and a click on
// the scrim answer nothing.
class RenameAgentDialog final
{
public:
    RenameAgentDialog() = delete;

    // A dialog not yet open; object names "rename_agent.field", "rename_agent.cancel" and
    // "rename_agent.rename" on its parts.
    static ModalDialog *create(const QString &currentName);
};

// The agent-management dialogs of the home screen over host's window: the new-agent dialog, the
// rename dialog and the confirmation dialog.
AgentManagementDialogs modalAgentManagementDialogs(QWidget *host);

} // namespace tovrin::ui
