#pragma once

#include "models/json_support.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

class AppPaths;

// An agent's memory: a key-value store kept as one JSON object in "memory/memory_key_value.json"
// and a free-form Markdown text in "memory/memory_freeform.md". Every operation but the path
// getters first moves memory files of older layouts into place and creates missing files.
// Reads never fail on a bad file (they log and answer empty); failed writes are logged and thrown.
class MemoryService final
{
public:
    explicit MemoryService(AppPaths &paths);
    Q_DISABLE_COPY_MOVE(MemoryService)

    // Migrates legacy files, then creates "{}\n" and an empty free-form file when missing.
    // Migration failures are only logged; failing to create the folder or the files throws.
    QCoro::Task<> ensureMemoryFilesExist(QString agentId);

    // The key-value map as a JSON object; empty when missing, blank, unreadable or not an object.
    QCoro::Task<Json> readKeyValueMemory(QString agentId);
    // Replaces the key-value file with the object, two-space indented with a final "\n".
    // Throws ArgumentError for anything but an object.
    // A file that held something other than a JSON object is first kept beside it, as below.
    QCoro::Task<> writeKeyValueMemory(QString agentId, Json map);
    // Sets one key, keeping the place of an existing key. When the file held text that is not a
    // JSON object, that text is first kept beside it as "<file>.corrupt-<UTC milliseconds>".
    QCoro::Task<> setMemoryValue(QString agentId, QString key, Json value);
    // The key's value, or null when absent.
    QCoro::Task<Json> getMemoryValue(QString agentId, QString key);
    // {"query": <query as passed>, "matches": [...]}: key-value matches first, then free-form
    // lines; stops once the number of matches reaches limit (so at least one when any match).
    QCoro::Task<Json> searchMemory(QString agentId, QString query, int limit);

    // The free-form text; empty when missing or unreadable.
    QCoro::Task<QString> readFreeformMemory(QString agentId);
    // A file that is not UTF-8 is first kept beside it as "<file>.corrupt-<UTC milliseconds>".
    QCoro::Task<> writeFreeformMemory(QString agentId, QString text);
    // Adds the trimmed text as a new entry after one blank line; a blank text changes nothing.
    QCoro::Task<> appendFreeformMemory(QString agentId, QString text);
    // Writes an empty object and an empty free-form text.
    QCoro::Task<> clearMemory(QString agentId);

    QString keyValueMemoryPath(const QString &agentId) const;
    QString freeformMemoryPath(const QString &agentId) const;
    QString legacyRootKeyValueMemoryPath(const QString &agentId) const;
    QString legacyRootFreeformMemoryPath(const QString &agentId) const;
    QString legacyFreeformMemoryPath(const QString &agentId) const;

private:
    struct KeyValueState;

    void ensureFiles(const QString &agentId);
    void migrateLegacyMemory(const QString &agentId);
    void migrateLegacyMemoryFile(const QString &agentId, const QString &targetPath,
                                 const QString &fileName, const QString &legacyPath);
    void mergeLegacyMemoryFile(const QString &agentId, const QString &targetPath,
                               const QString &fileName, const QString &legacyPath);
    void migrateLegacyMemoryText(const QString &agentId);

    KeyValueState readKeyValueState(const QString &agentId);
    void writeKeyValue(const QString &agentId, const Json &map);
    QString readFreeformText(const QString &agentId);
    void writeFreeformText(const QString &agentId, const QString &text);
    void keepUnreadableCopy(const QString &agentId, const QString &path, const QByteArray &bytes);
    // Keep a file a write would replace when its content could not be read, so nothing is lost.
    void keepUnreadableKeyValue(const QString &agentId, const KeyValueState &state);
    void keepUnreadableFreeform(const QString &agentId);

    AppPaths &m_paths;
};

} // namespace tovrin
