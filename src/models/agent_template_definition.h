#pragma once

#include "models/json_support.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <utility>

namespace tovrin {

// Who is offered a template: every user, only users with experimental templates switched on, or
// nobody.
enum class AgentTemplateVisibility {
    ready,
    experimental,
    hidden,
};

// "AgentTemplateVisibility." followed by the value's name.
QString toText(AgentTemplateVisibility visibility);

// A rich first message of a new agent's chat, such as a sample report.
struct AgentTemplateInitialMessage
{
    QString text;
    // A message kind, such as "text/html".
    QString kind;
    // The stored report payload.
    Json payload;
};

// One built-in template: everything a new agent starts with and the texts the new-agent dialog
// shows about it.
struct AgentTemplateDefinition
{
    QString id;
    QString name;
    QString summary;
    QString description;
    QStringList bestFor;
    QStringList onboardingSteps;
    QStringList expectedDeliverables;
    // "" for none.
    QString readyMessage;
    QList<AgentTemplateInitialMessage> initialMessages;
    QString instructions;
    QString executionPlan;
    QStringList recommendedTools;
    // Path below the agent's "files" folder and content, in the order they are written.
    QList<std::pair<QString, QString>> seedFiles;
    // Skill file name and content, in the order they are written.
    QList<std::pair<QString, QString>> seedSkills;
    bool useWebSearch = false;
    bool useCodegen = false;
    AgentTemplateVisibility visibility = AgentTemplateVisibility::ready;
};

} // namespace tovrin
