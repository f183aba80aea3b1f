#pragma once

#include "models/json_support.h"

namespace tovrin {

// Turns the catalogue's tool schemas ({"type": "function", "function": {"name", "description",
// "parameters"}}, MCP tools also carrying "mcpServerName" and "mcpServerCwd") into each
// provider's tool format, entry by entry in order. A list that is not an array counts as empty.
// Each conversion gives the same result when applied to its own output.
class LlmToolConversions final
{
public:
    LlmToolConversions() = delete;

    // OpenAI Responses: {"type": "function", "name", "description", "parameters"}; every other
    // key of the schema is dropped. Entries that are not wrapped pass unchanged.
    static Json buildOpenAiTools(const Json &tools);
    // Chat-completions providers (Groq): the wrapped form with the whole "function" map copied;
    // a flat entry with "name" is wrapped; anything else passes unchanged.
    static Json buildOpenAiCompatibleTools(const Json &tools);
    // The local server: the wrapped form with the whole "function" map copied.
    static Json buildOllamaTools(const Json &tools);
    // Anthropic: {"name", "description" (empty text when missing), "input_schema" (the
    // parameters, else an empty object schema)}, from wrapped and flat entries alike.
    static Json buildAnthropicTools(const Json &tools);
};

} // namespace tovrin
