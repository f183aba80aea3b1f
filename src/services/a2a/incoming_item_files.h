#pragma once

#include "models/json_support.h"

#include <QString>

#include <optional>

namespace tovrin {

class AppPaths;
struct Agent2AgentItem;

// The fixed files of an item folder in a recipient's inbox, shared by the services that read and
// write them: "agent2agent-item.json", "payload.json" and "delegated-result.json".
class IncomingItemFiles final
{
public:
    IncomingItemFiles() = delete;

    static QString itemFile(const AppPaths &paths, const QString &agentId, const QString &itemId);
    static QString payloadFile(const AppPaths &paths, const QString &agentId,
                               const QString &itemId);
    static QString delegatedResultFile(const AppPaths &paths, const QString &agentId,
                                       const QString &itemId);

    // The JSON object a document holds: none for a missing file or a value that is no object.
    // Malformed JSON or invalid UTF-8 throws FormatException; a read failure throws.
    static std::optional<Json> readObject(const QString &path);
    // Writes the document whole, two-space indented, creating its folders.
    static void writeDocument(const QString &path, const Json &document);
    // Writes the item into its recipient's item folder, creating the folder.
    static void writeItem(const AppPaths &paths, const Agent2AgentItem &item);
};

} // namespace tovrin
