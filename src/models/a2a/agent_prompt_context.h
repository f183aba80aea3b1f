#pragma once

#include <QString>

namespace tovrin {

// The prompt of an incoming-Work run.
struct AgentPromptContext
{
    QString text;

    friend bool operator==(const AgentPromptContext &, const AgentPromptContext &) = default;
};

} // namespace tovrin
