#pragma once

#include "controllers/confirmation_prompt.h"
#include "services/agents/agent_template_service.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tovrin {

// The dialogs of the home screen's agent management, bound by the window (tests answer them).
// A dialog that is missing or throws counts as dismissed, except the new-agent dialog, whose
// failure reaches the status bar.
struct AgentManagementDialogs
{
    // The new-agent dialog over the templates: the chosen template and name, none when dismissed.
    std::function<QCoro::Task<std::optional<AgentTemplateSelection>>(
        QList<AgentTemplateDefinition> templates)>
        showAgentTemplateDialog;
    // "Rename Agent": the field's text on "Rename", none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QString currentName)> showRenameAgentDialog;
    // A confirmation ("Delete Agent"): true only when confirmed.
    std::function<QCoro::Task<bool>(ConfirmationRequest request)> confirm;
};

} // namespace tovrin
