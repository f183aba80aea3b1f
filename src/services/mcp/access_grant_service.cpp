#include "services/mcp/access_grant_service.h"

#include "models/file_io.h"
#include "models/json_support.h"
#include "platform/path_style.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_paths.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

bool coversPath(const Json &grant, const QString &agentId, const QString &pathKey)
{
    return grant.is_object() && stringOr(grant, "agentId") == agentId
           && stringOr(grant, "mcpServerId") == AccessGrantService::agentFileServerId()
           && platform::PathStyle::comparisonKey(stringOr(grant, "path")) == pathKey;
}

} // namespace

AccessGrantService::AccessGrantService(AppPaths &paths)
    : m_paths(paths)
    , m_sessions(paths)
{
}

AccessGrantService::~AccessGrantService() = default;

QString AccessGrantService::agentFileServerId()
{
    return u"tovrinai_agent_file"_s;
}

QString AccessGrantService::accessGrantsPath(const QString &agentId) const
{
    return AppPaths::join(m_paths.agentTovrinaiPath(agentId), u"access_grants.json"_s);
}

QCoro::Task<bool> AccessGrantService::hasAgentFileReadGrant(QString agentId,
                                                            std::optional<QString> executionId,
                                                            QString path)
{
    const QString pathKey = platform::PathStyle::comparisonKey(path.trimmed());

    const std::optional<QString> text = FileIo::readUtf8IfExists(accessGrantsPath(agentId));
    if (text) {
        const Json document = parseJson(*text);
        for (const Json &grant : arrayOr(document, "grants")) {
            if (coversPath(grant, agentId, pathKey)) {
                co_return true;
            }
        }
    }

    if (executionId && !executionId->trimmed().isEmpty()) {
        const std::optional<ExecutionSession> session =
            co_await m_sessions.readSession(agentId, *executionId);
        if (session) {
            for (const Json &grant : session->mcpAccessGrants) {
                if (coversPath(grant, agentId, pathKey)) {
                    co_return true;
                }
            }
        }
    }
    co_return false;
}

} // namespace tovrin
