#pragma once

#include "services/iim/engine/iim_llm_adapter.h"

namespace tovrin::iim {

// The module's model calls through the gateway: each call is a new run turn of the agent with
// the system text as instructions, no MCP servers and no tools. It reaches LlmService::instance()
// at each call, never when it is made, and never raises: a failure comes back as the gateway's
// failure text, a cancellation as empty text.
class LlmServiceIimAdapter final : public IimLlmAdapter
{
public:
    QCoro::Task<QString> complete(QString agentId, QString prompt, QString systemText) override;
};

} // namespace tovrin::iim
