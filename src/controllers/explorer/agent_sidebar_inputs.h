#pragma once

#include "models/agent.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

// What the home screen hands the explorer on each of its repaints. The explorer never changes an
// agent: every change goes back through these callbacks; an empty callback does nothing.
struct AgentSidebarInputs
{
    // The home screen's own list, shared.
    QList<std::shared_ptr<Agent>> agents;
    QString selectedAgentId;
    // The width of the left pane; 0 leaves the width to the layout.
    qreal width = 0;
    // Opens the new-agent dialog with that target folder; none is the default folder.
    std::function<void(const std::optional<QString> &folder)> onNewAgent;
    std::function<void(const QString &agentId)> onSelectAgent;
    std::function<void(const std::shared_ptr<Agent> &agent)> onRenameAgent;
    std::function<void(const std::shared_ptr<Agent> &agent)> onDeleteAgent;
    std::function<void(const std::shared_ptr<Agent> &agent, const QString &folderName)>
        onMoveAgentToFolder;
    std::function<void(const QString &oldName, const QString &newName)> onRenameFolder;
    std::function<void(const QString &folderName)> onDeleteFolder;
    QString selectedEditorTabId;
    std::function<void(const QString &tabId)> onOpenEditorTab;
    std::function<void(const QString &tabId)> onCloseEditorTab;
    // The home screen's tab-id builders ("file:", "workspace:" and "skill:" plus the argument);
    // empty ones build those ids themselves.
    std::function<QString(const QString &)> fileTabId;
    std::function<QString(const QString &)> workspaceTabId;
    std::function<QString(const QString &)> skillTabId;
    // Whether the compiled-workflow folder is shown (the "codegen_console" feature flag).
    bool showCodegenFolder = false;
    // Status bar messages in the success tone and in the error tone.
    std::function<void(const QString &message)> onStatus;
    std::function<void(const QString &message)> onError;
};

} // namespace tovrin
