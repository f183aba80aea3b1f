#pragma once

#include "models/agent.h"
#include "models/json_support.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

// Operations of the home screen that the workspace's panes call and that other parts of the
// screen supply: the chat actions and the agent and folder management. An
// operation left empty does nothing when called.
struct WorkspaceActions
{
    // Chat actions on the agent the Run Console shows.
    std::function<void(std::shared_ptr<Agent> agent, QString text,
                       std::optional<QString> attachmentFileName,
                       std::optional<QString> attachmentRelativePath)>
        handleSendMessage;
    std::function<void(std::shared_ptr<Agent> agent)> clearChatHistory;
    std::function<void(std::shared_ptr<Agent> agent)> requestStopExecution;
    std::function<void(std::shared_ptr<Agent> agent, Json payload, QString optionId)>
        handleFileAccessDecision;
    std::function<void(std::shared_ptr<Agent> agent, Json request, Json option)>
        handleRuntimeInputOptionSelected;

    // Agents and folders.
    std::function<void(const QString &agentId)> selectAgent;
    // The new-agent template dialog, its agent made in targetFolder (none: the default folder).
    std::function<void(std::optional<QString> targetFolder)> showNewAgentTemplateDialog;
};

} // namespace tovrin
