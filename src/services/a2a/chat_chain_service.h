#pragma once

#include "models/a2a/chat_chain_entry.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <vector>

namespace tovrin {

class AppPaths;

// Keeps the transcripts of chats between a supervisor run and the agents it chats with, one
// JSON array per chain in the supervisor's "tovrinai/chat-chains" folder. Holds no state besides
// the paths; an append reads and rewrites the file without a suspension in between.
class ChatChainService final
{
public:
    explicit ChatChainService(AppPaths &paths);
    Q_DISABLE_COPY_MOVE(ChatChainService)

    // Adds {"senderAlias", "message"} at the end of the chain and gives the whole chain. Malformed
    // chain JSON throws FormatException and writes nothing; a failed write throws.
    QCoro::Task<std::vector<ChatChainEntry>> appendEntry(QString chainId, QString message,
                                                         QString senderAlias, QString agentId);
    // The chain's entries in order: none for a missing file or a file that holds no JSON array;
    // elements that are not objects are skipped. Malformed JSON throws FormatException.
    QCoro::Task<std::vector<ChatChainEntry>> getTranscript(QString chainId, QString agentId);
    // "<alias>: <message>" per entry, joined by an empty line.
    static QString renderTranscriptText(const std::vector<ChatChainEntry> &entries);

private:
    std::vector<ChatChainEntry> readChain(const QString &path) const;

    AppPaths &m_paths;
};

} // namespace tovrin
