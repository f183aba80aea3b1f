#pragma once

#include "models/json_support.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the codegen service tells the planner model, and the first reading of its replies: shared
// by its generation, review and console chat units, and seen by no other code.
namespace tovrin::codegen {

// The opening and closing line of a Markdown code block.
extern const QString kFence;

// The paragraphs of a prompt, each followed by one line break.
QString paragraphs(const QStringList &parts);

// The system prompt of a compile: a plain script, or for a workflow with an Input section a
// script and the schema of its arguments.
const QString &plainModePrompt();
const QString &inputModePrompt();
// The system prompt of the review of a compiled run.
const QString &reviewPrompt();
// The console chat's system prompt before the agent's own workflow, tools, script and last run.
const QString &chatSystemPreamble();

// A model message with the role and text.
Json chatMessage(const char *role, const QString &content);
// Decodes a reply that must be a JSON object into decoded; the error's text form otherwise.
std::optional<QString> decodeObject(const QString &text, Json &decoded);

} // namespace tovrin::codegen
