#pragma once

#include "models/json_support.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// Gathers what one run of a compiled script reports on standard output: the plain progress lines
// and the MCP tool calls that its helper module announces as "_codegen_event" lines, and builds
// the compiled-run record once the script has ended.
class CompiledRunRecord final
{
public:
    // One line of standard output: blank lines are ignored, a JSON object with
    // "_codegen_event" is an event, anything else a progress line (trimmed).
    void handleLine(const QString &line);

    // {"type": "compiled_run", "ok", "progressText", "error" (only when not ok), "toolCalls"}:
    // ok is exit code 0; the error is the trimmed standard error, else "Exited with code <code>".
    Json toJson(int exitCode, const QString &standardError) const;
    // The record of a script that no interpreter could start.
    static Json startFailure();

private:
    void handleEvent(const Json &event);

    QStringList m_progress;
    Json m_toolCalls = Json::array();
    // The call that was started and has not finished yet.
    std::optional<Json> m_pending;
};

} // namespace tovrin
