#pragma once

#include "models/agent.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class ChatActions;

// Operations of the home screen that the workspace's panes call and that other parts of the
// screen supply: the chat actions and the agent and folder management. An
// operation left empty does nothing when called.
struct WorkspaceActions
{
    // The chat actions the Run Console calls; none: its callbacks do nothing.
    ChatActions *chatActions = nullptr;

    // Agents and folders.
    std::function<void(const QString &agentId)> selectAgent;
    // The new-agent template dialog, its agent made in targetFolder (none: the default folder).
    std::function<void(std::optional<QString> targetFolder)> showNewAgentTemplateDialog;
    std::function<void(std::shared_ptr<Agent> agent)> renameAgent;
    std::function<void(std::shared_ptr<Agent> agent)> deleteAgent;
    std::function<void(std::shared_ptr<Agent> agent, QString folder)> moveAgentToFolder;
    std::function<void(QString oldName, QString newName)> renameAgentFolder;
    std::function<void(QString name)> deleteAgentFolder;
};

} // namespace tovrin
