/*
 * Keeps each chat chain as one JSON array in a file and renders it as plain text. Transcript
 * lookup and append share one read, so both agree on what counts as an entry. Rendering works on
 * the list it is given and touches no file.
 */
#include "services/a2a/chat_chain_service.h"

#include "models/file_io.h"
#include "models/json_support.h"
#include "services/config/app_paths.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

ChatChainService::ChatChainService(AppPaths &paths)
    : m_paths(paths)
{
}

std::vector<ChatChainEntry> ChatChainService::readChain(const QString &path) const
{
    std::vector<ChatChainEntry> entries;
    const std::optional<QString> text = FileIo::readUtf8IfExists(path);
    if (!text) {
        return entries;
    }
    for (const Json &element : objectElements(parseJson(*text))) {
        entries.push_back(ChatChainEntry::fromJson(element));
    }
    return entries;
}

QCoro::Task<std::vector<ChatChainEntry>> ChatChainService::getTranscript(QString chainId,
                                                                         QString agentId)
{
    co_return readChain(m_paths.agentChatChainPath(agentId, chainId));
}

// Reading comes before writing, so a chain that fails to parse throws while the file is still
// untouched. Elements the read skipped are not written back.
QCoro::Task<std::vector<ChatChainEntry>> ChatChainService::appendEntry(QString chainId,
                                                                       QString message,
                                                                       QString senderAlias,
                                                                       QString agentId)
{
    const QString path = m_paths.agentChatChainPath(agentId, chainId);
    std::vector<ChatChainEntry> entries = readChain(path);
    // The entry takes the alias first, although the parameters pass the message first.
    entries.push_back({senderAlias, message});
    Json array = Json::array();
    for (const ChatChainEntry &entry : entries) {
        array.push_back(entry.toJson());
    }
    // Creates the "chat-chains" folder with its parents and replaces the whole file.
    FileIo::writeTextAtomic(path, dumpPretty(array));
    co_return entries;
}

// Entries (Ann, Hi) and (Bob, Yes) give "Ann: Hi\n\nBob: Yes"; no entries give an empty string.
QString ChatChainService::renderTranscriptText(const std::vector<ChatChainEntry> &entries)
{
    QStringList parts;
    for (const ChatChainEntry &entry : entries) {
        parts.append(entry.senderAlias + u": "_s + entry.message);
    }
    return parts.join(u"\n\n"_s);
}

} // namespace tovrin
