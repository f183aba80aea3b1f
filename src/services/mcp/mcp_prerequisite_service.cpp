/*
 * Reports whether the programs a registry server needs are present, asking the finder given at
 * construction about each and gathering the misses into one status. The lookups run synchronously
 * within the coroutine, and no result is cached between calls.
 */
#include "services/mcp/mcp_prerequisite_service.h"

#include "models/exceptions.h"
#include "platform/program_path.h"
#include "services/mcp/mcp_logging.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace tovrin {

McpPrerequisiteService::ProgramFinder McpPrerequisiteService::pathFinder()
{
    return [](const QString &program) { return platform::findProgramOnPath(program).has_value(); };
}

McpPrerequisiteService::McpPrerequisiteService(ProgramFinder finder)
    : m_isOnPath(std::move(finder))
{
}

QCoro::Task<McpPrerequisiteStatus> McpPrerequisiteService::statusForServer(McpServerConfig config)
{
    // The preset's source counts only when the server has none of its own; with neither set, the
    // comparison below fails and the check is skipped.
    const std::optional<QString> source = config.source ? config.source : config.presetSource;
    if (source != u"tovrinaiRegistry"_s) {
        co_return McpPrerequisiteStatus{};
    }
    McpPrerequisiteStatus status;
    for (const QString &program : {u"uv"_s, u"uvx"_s}) {
        bool found = false;
        // Caught per program, so a throwing lookup for "uv" still lets "uvx" be checked.
        try {
            found = m_isOnPath(program);
        } catch (const std::exception &) {
            qCWarning(lcMcp).noquote()
                << u"Looking up %1 on PATH failed: %2"_s.arg(program, currentErrorText());
        }
        if (!found) {
            status.missing.append(program);
        }
    }
    // With both missing the message reads "uv and uvx were not found on PATH."
    if (!status.missing.isEmpty()) {
        status.ok = false;
        status.message = status.missing.join(u" and "_s)
                         + (status.missing.size() == 1 ? u" was"_s : u" were"_s)
                         + u" not found on PATH."_s;
    }
    co_return status;
}

} // namespace tovrin
