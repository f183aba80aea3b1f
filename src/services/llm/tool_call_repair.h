#pragma once

#include "models/json_support.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

namespace tovrin {

// Mends the tool calls of a model reply before they are dispatched: a call without a name gets
// one inferred from its argument names among the offered tools, and the arguments of a known
// built-in tool get their canonical names (the model's own names stay beside them).
class ToolCallRepair final
{
public:
    ToolCallRepair() = delete;

    // A repaired copy of the call: "function"."name" trimmed (or inferred when empty) and
    // "function"."arguments" the JSON text of the decoded, normalised arguments; other keys stay.
    // A name the model gave is kept even when no offered tool has it. Throws FormatException for
    // arguments text that is not valid JSON.
    static Json repairToolCall(const Json &call, const std::vector<Json> &offeredTools);
    // The name that the argument names suggest among the offered tools; empty when none fits.
    static QString inferToolName(const Json &arguments, const std::vector<Json> &offeredTools);
    // A copy of the arguments with each missing canonical name of the tool filled from its first
    // present alias (names compared exactly).
    static Json normalizeArgumentsForTool(const QString &toolName, const Json &arguments);
    static bool looksLikeDirectoryPath(const QString &path);
    // Whether the path names the agent's workflow document ("agent_workflow.md" or a path ending
    // in "/agent_workflow.md"; backslashes and case ignored, one leading "./" dropped).
    static bool isAgentWorkflowPath(const QString &path);
    // The schemas of both lists with a usable, not yet seen "function"."name", in order of first
    // appearance.
    static std::vector<Json> mergeTools(const std::vector<Json> &first,
                                        const std::vector<Json> &second);
    // The trimmed "function"."name" of a schema; empty when it has none.
    static QString toolName(const Json &schema);
    // A map as it is; text decoded as JSON (a map kept, any other value giving an empty map);
    // anything else an empty map. Throws FormatException for text that is not valid JSON.
    static Json decodeArgs(const Json &value);
};

} // namespace tovrin
