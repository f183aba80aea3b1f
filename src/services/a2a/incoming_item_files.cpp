/*
 * Gives the fixed documents of an incoming item's folder their paths and reads and writes them as
 * JSON. The path functions start from the same folder, found by agent id and item id, and their
 * results are meant for readObject and writeDocument. Nothing is kept between calls, so the files
 * are the sole shared state.
 */
#include "services/a2a/incoming_item_files.h"

#include "models/a2a/agent2agent_item.h"
#include "models/a2a/delegated_work_result.h"
#include "models/file_io.h"
#include "services/config/app_paths.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

QString IncomingItemFiles::itemFile(const AppPaths &paths, const QString &agentId,
                                    const QString &itemId)
{
    return AppPaths::join(paths.agentIncomingItemPath(agentId, itemId), u"agent2agent-item.json"_s);
}

QString IncomingItemFiles::payloadFile(const AppPaths &paths, const QString &agentId,
                                       const QString &itemId)
{
    return AppPaths::join(paths.agentIncomingItemPath(agentId, itemId),
                          Agent2AgentItem::kPayloadRef);
}

QString IncomingItemFiles::delegatedResultFile(const AppPaths &paths, const QString &agentId,
                                               const QString &itemId)
{
    return AppPaths::join(paths.agentIncomingItemPath(agentId, itemId),
                          DelegatedWorkResult::kFileName);
}

std::optional<Json> IncomingItemFiles::readObject(const QString &path)
{
    if (!FileIo::exists(path)) {
        return std::nullopt;
    }
    // The parser takes the bytes as they are: it skips a byte-order mark and refuses invalid
    // UTF-8 itself, so no decoding to text and back is needed.
    Json document = parseJson(FileIo::readBytes(path));
    // A document such as [1, 2] or 5 parses well but has no keys to look up, so it gets the same
    // empty answer as a missing file.
    if (!document.is_object()) {
        return std::nullopt;
    }
    return document;
}

void IncomingItemFiles::writeDocument(const QString &path, const Json &document)
{
    FileIo::writeTextAtomic(path, dumpPretty(document));
}

void IncomingItemFiles::writeItem(const AppPaths &paths, const Agent2AgentItem &item)
{
    // The folder follows from the item's own recipientAgentId and id. Changing either before a
    // rewrite would put the document in another folder and leave the earlier one as it was.
    writeDocument(itemFile(paths, item.recipientAgentId, item.id), item.toJson());
}

} // namespace tovrin
