/*
 * Stores file-access grants in two places and answers questions from both. An approval is first
 * brought to fixed spellings, then goes to the agent's JSON file when persistent or into the run's
 * execution session otherwise. Both writers drop an equal older grant before appending the new
 * one. The queries gather persistent grants first and run grants second through candidateGrants,
 * then filter by server and path. Nothing is cached, so each query reads the stored state again.
 */
#include "services/mcp/access_grant_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/ids.h"
#include "models/json_support.h"
#include "platform/path_style.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_paths.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using tovrin::platform::PathStyle;

namespace tovrin {

namespace {

// Approvals, stored entries and queried paths all pass through here before they are compared, so
// stray outer spaces or foreign separators do not make two grants differ.
QString normalizeLocalPath(const QString &path)
{
    return PathStyle::toNative(path.trimmed());
}

// Any text other than "directory", in whatever case, becomes "file", so an unknown scope gives the
// narrower grant.
QString normalizeScope(const QString &scope)
{
    return scope.trimmed().toLower() == u"directory"_s ? u"directory"_s : u"file"_s;
}

// Unknown or empty text falls back to "read". For example, " Read-Write " is trimmed and lowered
// to "read-write" and stored as "read_write".
QString normalizeAccess(const QString &access)
{
    const QString value = access.trimmed().toLower();
    if (value == u"write"_s) {
        return u"write"_s;
    }
    if (value == u"read_write"_s || value == u"read-write"_s || value == u"readwrite"_s) {
        return u"read_write"_s;
    }
    return u"read"_s;
}

// A missing key and a null both read as empty text, so a stored entry without the key equals a
// grant whose field is empty.
QString textOfKey(const Json &grant, const char *key)
{
    const auto found = grant.find(key);
    return found == grant.end() || found->is_null() ? QString() : textForm(*found);
}

// Agent, server, path (by the comparison rule), scope, access and persistence all match.
bool sameGrant(const Json &stored, const McpAccessGrant &grant)
{
    return textOfKey(stored, "agentId") == grant.agentId
           && textOfKey(stored, "mcpServerId") == grant.mcpServerId
           && PathStyle::comparisonKey(normalizeLocalPath(textOfKey(stored, "path")))
                  == PathStyle::comparisonKey(normalizeLocalPath(grant.path))
           && textOfKey(stored, "scope") == grant.scope
           && textOfKey(stored, "access") == grant.access
           && textOfKey(stored, "persistence") == grant.persistence;
}

// Elements that are not objects are skipped before parsing. The agent id is checked on each entry
// too, so a grant naming another agent is ignored even when it sits in this agent's file or
// session.
QList<McpAccessGrant> grantsOf(const Json &list, const QString &agentId)
{
    QList<McpAccessGrant> grants;
    for (const Json &element : list) {
        if (!element.is_object()) {
            continue;
        }
        McpAccessGrant grant = McpAccessGrant::fromJson(element);
        if (grant.agentId == agentId) {
            grants.append(std::move(grant));
        }
    }
    return grants;
}

Json emptyGrantFile()
{
    return Json{{"version", 1}, {"grants", Json::array()}};
}

} // namespace

AccessGrantService::AccessGrantService(AppPaths &paths)
    : m_paths(paths)
    , m_sessions(paths)
{
}

AccessGrantService::~AccessGrantService() = default;

QString AccessGrantService::builtinServerId()
{
    return u"tovrinai_builtin"_s;
}

QString AccessGrantService::agentFileServerId()
{
    return u"tovrinai_agent_file"_s;
}

QString AccessGrantService::accessGrantsPath(const QString &agentId) const
{
    return AppPaths::join(m_paths.agentTovrinaiPath(agentId), u"access_grants.json"_s);
}

QCoro::Task<McpAccessGrant> AccessGrantService::approve(QString access, QString agentId,
                                                        QString sourceRunId, QString mcpServerId,
                                                        QString path, QString persistence,
                                                        QString scope, QString sourceToolName,
                                                        QString approvedBy)
{
    McpAccessGrant grant;
    grant.path = normalizeLocalPath(path);
    const std::optional<QString> uri = PathStyle::grantFileUri(grant.path);
    // This check comes before either store is touched, so a refused path leaves nothing behind.
    if (!uri) {
        throw ArgumentError(u"The path cannot be given as a file URI: "_s + grant.path);
    }
    // One reading of the id clock gives the id and the time; it never repeats in the process.
    const qint64 micros = Ids::nextMicros();
    grant.id = u"grant_"_s + QString::number(micros);
    grant.createdAt = Timestamp::fromMicrosSinceEpoch(micros, true);
    grant.agentId = agentId;
    grant.mcpServerId = mcpServerId;
    grant.uri = *uri;
    grant.scope = normalizeScope(scope);
    grant.access = normalizeAccess(access);
    // Unlike scope and access, persistence is matched exactly: "Persistent" or " persistent" gives
    // a "once" grant.
    grant.persistence = persistence == u"persistent"_s ? u"persistent"_s : u"once"_s;
    grant.approvedBy = approvedBy;
    grant.sourceRunId = sourceRunId;
    grant.sourceToolName = sourceToolName;
    if (grant.persistence == u"persistent"_s) {
        appendPersistentGrant(grant);
    } else {
        co_await appendRunGrant(grant);
    }
    co_return grant;
}

QCoro::Task<McpAccessGrant>
AccessGrantService::grantAgentFileAccess(QString agentId, QString executionId, QString path)
{
    // The execution id is passed as the source run id, which appendRunGrant uses to find the
    // session that receives the grant.
    co_return co_await approve(u"read"_s, agentId, executionId, agentFileServerId(), path,
                               u"once"_s, u"file"_s, u"auto_file_access"_s, u"agent"_s);
}

void AccessGrantService::ensureInitialFileNow(const QString &agentId) const
{
    const QString path = accessGrantsPath(agentId);
    // Only a missing file is written, so grants already stored are never reset by this call.
    if (!FileIo::exists(path)) {
        FileIo::writeTextAtomic(path, dumpPretty(emptyGrantFile()));
    }
}

QCoro::Task<> AccessGrantService::ensureInitialFile(QString agentId)
{
    ensureInitialFileNow(agentId);
    co_return;
}

void AccessGrantService::appendPersistentGrant(const McpAccessGrant &grant) const
{
    // The file must exist before the strict read below, so an agent's first persistent grant
    // creates it here.
    ensureInitialFileNow(grant.agentId);
    const QString path = accessGrantsPath(grant.agentId);
    const Json parsed = parseJson(FileIo::readUtf8Strict(path));
    // A document that is not an object is replaced by an empty grant file. From an object,
    // top-level keys other than "version" and "grants" are carried through to the rewritten file.
    Json document = parsed.is_object() ? parsed : emptyGrantFile();
    const auto stored = document.find("grants");
    // A missing or null "grants" counts as an empty list. Any other type stops here, before the
    // write.
    if (stored != document.end() && !stored->is_null() && !stored->is_array()) {
        throw ArgumentError(u"The \"grants\" of "_s + path + u" is not a list."_s);
    }
    Json grants = Json::array();
    if (stored != document.end() && stored->is_array()) {
        for (const Json &element : *stored) {
            // Elements that are not objects are dropped from the rewritten list. The id, time,
            // approver and source fields are not part of the match, so approving the same access
            // twice leaves one entry, carrying the newer id and time.
            if (element.is_object() && !sameGrant(element, grant)) {
                grants.push_back(element);
            }
        }
    }
    grants.push_back(grant.toJson());
    document["version"] = 1;
    document["grants"] = std::move(grants);
    FileIo::writeTextAtomic(path, dumpPretty(document));
}

QCoro::Task<> AccessGrantService::appendRunGrant(McpAccessGrant grant)
{
    std::optional<ExecutionSession> session =
        co_await m_sessions.readSession(grant.agentId, grant.sourceRunId);
    // A once grant has no other place to live, so without its session the approval fails and is
    // not stored.
    if (!session) {
        throw StateError(u"Execution session "_s + grant.sourceRunId + u" was not found."_s);
    }
    JsonObjectList grants;
    for (const Json &element : session->mcpAccessGrants) {
        if (!sameGrant(element, grant)) {
            grants.push_back(element);
        }
    }
    grants.push_back(grant.toJson());
    // The session is written back whole, so the list is rebuilt from the copy just read. A
    // suspension between that read and the update could overwrite another approval's grant.
    session->mcpAccessGrants = std::move(grants);
    const ExecutionSession updated = co_await m_sessions.updateSession(std::move(*session));
    Q_UNUSED(updated);
}

QList<McpAccessGrant> AccessGrantService::persistentGrantsNow(const QString &agentId) const
{
    // The missing file is handled by the read itself, and a query never creates it.
    const std::optional<QString> text = FileIo::readUtf8IfExists(accessGrantsPath(agentId));
    if (!text) {
        return {};
    }
    const Json document = parseJson(*text);
    if (!document.is_object()) {
        return {};
    }
    const auto grants = document.find("grants");
    if (grants == document.end() || !grants->is_array()) {
        return {};
    }
    return grantsOf(*grants, agentId);
}

QCoro::Task<QList<McpAccessGrant>> AccessGrantService::persistentGrantsForAgent(QString agentId)
{
    co_return persistentGrantsNow(agentId);
}

QCoro::Task<QList<McpAccessGrant>> AccessGrantService::runGrantsForSession(QString agentId,
                                                                           QString executionId)
{
    const std::optional<ExecutionSession> session =
        co_await m_sessions.readSession(agentId, executionId);
    if (!session) {
        co_return {};
    }
    // The session's list is copied into a JSON array so that grantsOf applies the same filter to
    // both kinds of grant.
    Json list = Json::array();
    for (const Json &element : session->mcpAccessGrants) {
        list.push_back(element);
    }
    co_return grantsOf(list, agentId);
}

QCoro::Task<QList<McpAccessGrant>>
AccessGrantService::candidateGrants(QString agentId, std::optional<QString> executionId)
{
    QList<McpAccessGrant> grants = persistentGrantsNow(agentId);
    // A blank execution id is treated like an absent one, leaving just the persistent grants.
    if (executionId && !executionId->trimmed().isEmpty()) {
        const QList<McpAccessGrant> run = co_await runGrantsForSession(agentId, *executionId);
        grants.append(run);
    }
    co_return grants;
}

QCoro::Task<bool> AccessGrantService::hasAgentFileReadGrant(QString agentId,
                                                            std::optional<QString> executionId,
                                                            QString path)
{
    // Both sides are compared by key, so spellings that the native rule holds equal match here.
    const QString target = PathStyle::comparisonKey(normalizeLocalPath(path));
    const QList<McpAccessGrant> grants = co_await candidateGrants(agentId, executionId);
    for (const McpAccessGrant &grant : grants) {
        if (grant.mcpServerId == agentFileServerId()
            && PathStyle::comparisonKey(grant.path) == target) {
            co_return true;
        }
    }
    co_return false;
}

QCoro::Task<bool> AccessGrantService::hasBuiltinReadGrant(QString agentId,
                                                          std::optional<QString> executionId,
                                                          QString path)
{
    const QString target = normalizeLocalPath(path);
    const QList<McpAccessGrant> grants = co_await candidateGrants(agentId, executionId);
    for (const McpAccessGrant &grant : grants) {
        // A grant with "write" access alone does not allow reading.
        if (grant.mcpServerId != builtinServerId()
            || (grant.access != u"read"_s && grant.access != u"read_write"_s)) {
            continue;
        }
        // A "directory" grant on "/data/docs" covers "/data/docs/a.txt", while a "file" grant on
        // that folder covers only the folder's own path. Dot segments are removed on both sides,
        // so "/data/./a.txt" and "/data/a.txt" name the same file.
        const bool covered = grant.scope == u"directory"_s
                                 ? PathStyle::isSameOrInside(grant.path, target)
                                 : PathStyle::pathsEqual(PathStyle::withoutDotSegments(grant.path),
                                                         PathStyle::withoutDotSegments(target));
        if (covered) {
            co_return true;
        }
    }
    co_return false;
}

QCoro::Task<QList<McpAccessGrant>> AccessGrantService::rootsFor(QString agentId,
                                                                std::optional<QString> executionId,
                                                                QString mcpServerId)
{
    // Grants are not merged across the two sources, so a path approved both ways appears twice.
    const QList<McpAccessGrant> grants = co_await candidateGrants(agentId, executionId);
    QList<McpAccessGrant> roots;
    for (const McpAccessGrant &grant : grants) {
        if (grant.mcpServerId == mcpServerId) {
            roots.append(grant);
        }
    }
    co_return roots;
}

} // namespace tovrin
