/*
 * Keeps an agent's memory in two files, a JSON object of keys and values and a freeform text, with
 * no cache between calls. The public coroutines call ensureFiles before they touch memory; it
 * moves older files into place and then creates what is missing. Changes read the whole file,
 * alter it and write it whole. Key-value content that cannot be used reads as an empty map, and
 * the methods that set or write values keep a copy of its bytes before replacing it. Write errors
 * are logged and thrown on; migration errors are only logged.
 */
#include "services/agents/memory_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/path_style.h"
#include "services/config/app_paths.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using tovrin::platform::PathStyle;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcMemory, "tovrin.agents")

const QString kKeyValueFileName = u"memory_key_value.json"_s;
const QString kFreeformFileName = u"memory_freeform.md"_s;
// Used only for a file in the agent's root folder; its text ends up in the freeform file.
const QString kLegacyTextFileName = u"memory.txt"_s;

void logMemoryLine(const QString &line)
{
    qCWarning(lcMemory).noquote() << line;
}

void logInfo(const QString &line)
{
    qCInfo(lcMemory).noquote() << line;
}

// Leading white space stays, so the indentation of a text's first line survives an append.
QString trimmedEnd(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) {
        --end;
    }
    return text.left(end);
}

// The current text with an entry added after one blank line, ending with one "\n".
QString withEntry(const QString &current, const QString &trimmedEntry)
{
    if (current.trimmed().isEmpty()) {
        return trimmedEntry + u'\n';
    }
    // For example the text "a\n\n\n" with the entry "b" becomes "a\n\nb\n", however many line ends
    // the old text had.
    return trimmedEnd(current) + u"\n\n"_s + trimmedEntry + u'\n';
}

QByteArray keyValueBytes(const Json &map)
{
    return dumpPrettyUtf8(map) + '\n';
}

// A key-value text as a map: blank gives an empty map, an object its entries, other JSON an empty
// map; malformed JSON throws FormatException.
Json parseMemoryMap(const QString &text)
{
    if (text.trimmed().isEmpty()) {
        return Json::object();
    }
    Json value = parseJson(text);
    // Discards the other JSON without notice, so a caller about to overwrite the file has to check
    // holdsOtherJson as well.
    return value.is_object() ? value : Json::object();
}

// Non-blank text that decodes to something other than an object would be lost by a write.
bool holdsOtherJson(const QString &text)
{
    if (text.trimmed().isEmpty()) {
        return false;
    }
    const std::optional<Json> value = tryParseJson(text.toUtf8());
    return value && !value->is_object();
}

void renameFile(const QString &from, const QString &to)
{
    QFile file(from);
    // QFile::rename does not replace an existing file but returns false, so a target that appears
    // after the caller's check is not overwritten.
    if (!file.rename(to)) {
        throw FileSystemException(u"Cannot rename file to %1 (%2)"_s.arg(to, file.errorString()),
                                  from);
    }
}

void removeFile(const QString &path)
{
    QFile file(path);
    if (!file.remove()) {
        throw FileSystemException(u"Cannot delete file (%1)"_s.arg(file.errorString()), path);
    }
}

} // namespace

// What one read of the key-value file found. While unreadableBytes is set, map is empty, and
// writing it would lose the file's content; keepUnreadableKeyValue has to run first.
struct MemoryService::KeyValueState
{
    Json map = Json::object();
    // The file's bytes when they held something that is not a JSON object.
    std::optional<QByteArray> unreadableBytes;
};

MemoryService::MemoryService(AppPaths &paths)
    : m_paths(paths)
{
}

QString MemoryService::keyValueMemoryPath(const QString &agentId) const
{
    return m_paths.agentMemoryKeyValuePath(agentId);
}

QString MemoryService::freeformMemoryPath(const QString &agentId) const
{
    return m_paths.agentMemoryFreeformPath(agentId);
}

QString MemoryService::legacyRootKeyValueMemoryPath(const QString &agentId) const
{
    return AppPaths::join(m_paths.agentRootPath(agentId), kKeyValueFileName);
}

QString MemoryService::legacyRootFreeformMemoryPath(const QString &agentId) const
{
    return AppPaths::join(m_paths.agentRootPath(agentId), kFreeformFileName);
}

QString MemoryService::legacyFreeformMemoryPath(const QString &agentId) const
{
    return AppPaths::join(m_paths.agentRootPath(agentId), kLegacyTextFileName);
}

QCoro::Task<> MemoryService::ensureMemoryFilesExist(QString agentId)
{
    ensureFiles(agentId);
    co_return;
}

void MemoryService::ensureFiles(const QString &agentId)
{
    // Must come before the files are created. A legacy file can simply be renamed while its target
    // is missing; an empty target made first would force a merge.
    migrateLegacyMemory(agentId);
    const QString keyValuePath = keyValueMemoryPath(agentId);
    // Only a missing file is created; an existing one is left as it is, even when its content is
    // damaged.
    if (!FileIo::exists(keyValuePath)) {
        FileIo::ensureDirectory(m_paths.agentMemoryPath(agentId));
        FileIo::writeBytesAtomic(keyValuePath, keyValueBytes(Json::object()));
    }
    const QString freeformPath = freeformMemoryPath(agentId);
    if (!FileIo::exists(freeformPath)) {
        FileIo::ensureDirectory(m_paths.agentMemoryPath(agentId));
        FileIo::writeBytesAtomic(freeformPath, {});
    }
}

void MemoryService::migrateLegacyMemory(const QString &agentId)
{
    // This file and memory.txt share one target, and the order settles whose text comes first.
    // With both present and no target, this one is renamed into place and the text of memory.txt
    // is then appended to it.
    migrateLegacyMemoryFile(agentId, freeformMemoryPath(agentId), kFreeformFileName,
                            legacyRootFreeformMemoryPath(agentId));
    migrateLegacyMemoryFile(agentId, keyValueMemoryPath(agentId), kKeyValueFileName,
                            legacyRootKeyValueMemoryPath(agentId));
    migrateLegacyMemoryText(agentId);
}

void MemoryService::migrateLegacyMemoryFile(const QString &agentId, const QString &targetPath,
                                            const QString &fileName, const QString &legacyPath)
{
    if (!FileIo::isFile(legacyPath)) {
        return;
    }
    // A failed migration is logged and not thrown, so the agent's memory stays usable. A legacy
    // file that is still there is tried again at the next ensureFiles.
    try {
        if (!FileIo::exists(targetPath)) {
            FileIo::ensureDirectory(m_paths.agentMemoryPath(agentId));
            renameFile(legacyPath, targetPath);
            logInfo(u"Migrated legacy %1 to %2."_s.arg(fileName,
                                                       PathStyle::join(u"memory"_s, fileName)));
            return;
        }
        // The merge comes before the delete: if it throws, the delete is skipped and the legacy
        // file keeps its content.
        mergeLegacyMemoryFile(agentId, targetPath, fileName, legacyPath);
        removeFile(legacyPath);
    } catch (const std::exception &error) {
        logMemoryLine(
            u"Error migrating legacy %1 from %2: %3"_s.arg(fileName, legacyPath, errorText(error)));
    }
}

void MemoryService::mergeLegacyMemoryFile(const QString &agentId, const QString &targetPath,
                                          const QString &fileName, const QString &legacyPath)
{
    const QString legacyText = FileIo::readUtf8Strict(legacyPath);
    // Nothing to merge; the caller then deletes the blank file.
    if (legacyText.trimmed().isEmpty()) {
        return;
    }
    const QString targetText = FileIo::readUtf8Strict(targetPath);
    if (fileName != kKeyValueFileName) {
        const QString entry = legacyText.trimmed();
        // Text that already occurs in the target is not added again. This keeps a repeat from
        // doubling it when the merge was written but the legacy file could not be deleted.
        if (!targetText.contains(entry)) {
            FileIo::writeTextAtomic(targetPath, withEntry(targetText, entry));
        }
        return;
    }

    // Malformed JSON on either side throws in these two lines, before anything is written, and the
    // caller then leaves the legacy file in place.
    Json merged = parseMemoryMap(legacyText);
    const Json current = parseMemoryMap(targetText);
    // Neither side's text may vanish unseen when it is JSON but no object.
    if (holdsOtherJson(legacyText)) {
        keepUnreadableCopy(agentId, legacyPath, legacyText.toUtf8());
    }
    if (holdsOtherJson(targetText)) {
        keepUnreadableCopy(agentId, targetPath, targetText.toUtf8());
    }
    // Current values win over legacy ones: legacy {"a":1,"b":2} with current {"b":3} gives
    // {"a":1,"b":3}. Merging the same file a second time therefore does not undo a newer value.
    for (auto it = current.begin(); it != current.end(); ++it) {
        merged[it.key()] = it.value();
    }
    FileIo::writeBytesAtomic(targetPath, keyValueBytes(merged));
}

void MemoryService::migrateLegacyMemoryText(const QString &agentId)
{
    const QString legacyPath = legacyFreeformMemoryPath(agentId);
    if (!FileIo::isFile(legacyPath)) {
        return;
    }
    const QString targetPath = freeformMemoryPath(agentId);
    try {
        if (!FileIo::exists(targetPath)) {
            FileIo::ensureDirectory(m_paths.agentMemoryPath(agentId));
            renameFile(legacyPath, targetPath);
            logInfo(u"Migrated legacy %1 to %2 for agent %3."_s.arg(
                kLegacyTextFileName, PathStyle::join(u"memory"_s, kFreeformFileName), agentId));
            return;
        }
        const QString legacyText = FileIo::readUtf8Strict(legacyPath);
        const QString entry = legacyText.trimmed();
        // A blank file adds nothing but is still removed below, so it is not examined again on
        // later calls.
        if (!entry.isEmpty()) {
            const QString targetText = FileIo::readUtf8Strict(targetPath);
            if (!targetText.contains(entry)) {
                FileIo::writeTextAtomic(targetPath, withEntry(targetText, entry));
            }
        }
        removeFile(legacyPath);
    } catch (const std::exception &error) {
        logMemoryLine(
            u"Error migrating legacy memory for agent %1: %2"_s.arg(agentId, errorText(error)));
    }
}

MemoryService::KeyValueState MemoryService::readKeyValueState(const QString &agentId)
{
    KeyValueState state;
    const QString path = keyValueMemoryPath(agentId);
    if (!FileIo::exists(path)) {
        return state;
    }
    // Declared outside the try block so that the catch can use it. It stays empty when reading
    // itself failed, and holds the bytes when decoding or parsing failed.
    std::optional<QByteArray> bytes;
    try {
        bytes = FileIo::readBytes(path);
        const QString text = FileIo::decodeUtf8Strict(*bytes, path);
        // A blank file counts as empty memory, not as unreadable, so no copy of it is kept.
        if (text.trimmed().isEmpty()) {
            return state;
        }
        const Json value = parseJson(text);
        if (value.is_object()) {
            state.map = value;
        } else {
            // Valid JSON such as a list is no map. It is not logged here; the bytes are handed on
            // so that a later write can keep them.
            state.unreadableBytes = bytes;
        }
    } catch (const std::exception &error) {
        logMemoryLine(
            u"Error reading key-value memory for agent %1: %2"_s.arg(agentId, errorText(error)));
        state.unreadableBytes = bytes;
    }
    return state;
}

void MemoryService::writeKeyValue(const QString &agentId, const Json &map)
{
    try {
        FileIo::ensureDirectory(m_paths.agentMemoryPath(agentId));
        FileIo::writeBytesAtomic(keyValueMemoryPath(agentId), keyValueBytes(map));
    } catch (const std::exception &error) {
        logMemoryLine(
            u"Error writing key-value memory for agent %1: %2"_s.arg(agentId, errorText(error)));
        // Thrown on after logging, so that a caller does not take the value for stored.
        throw;
    }
}

QString MemoryService::readFreeformText(const QString &agentId)
{
    try {
        // A missing file and a failed read both give an empty text. That suits reading and
        // searching, but appendFreeformMemory must not build on it and reads the file itself.
        return FileIo::readUtf8IfExists(freeformMemoryPath(agentId)).value_or(QString());
    } catch (const std::exception &error) {
        logMemoryLine(
            u"Error reading freeform memory for agent %1: %2"_s.arg(agentId, errorText(error)));
        return {};
    }
}

void MemoryService::writeFreeformText(const QString &agentId, const QString &text)
{
    try {
        FileIo::ensureDirectory(m_paths.agentMemoryPath(agentId));
        FileIo::writeTextAtomic(freeformMemoryPath(agentId), text);
    } catch (const std::exception &error) {
        logMemoryLine(
            u"Error writing freeform memory for agent %1: %2"_s.arg(agentId, errorText(error)));
        throw;
    }
}

void MemoryService::keepUnreadableCopy(const QString &agentId, const QString &path,
                                       const QByteArray &bytes)
{
    const QString copyPath = FileIo::keepCorruptCopy(path, bytes);
    // Anything but the current freeform path is called key-value. This also fits the legacy path,
    // which mergeLegacyMemoryFile passes only for key-value files.
    const QString what = path == freeformMemoryPath(agentId) ? u"freeform"_s : u"key-value"_s;
    logMemoryLine(u"Kept unreadable %1 memory of agent %2 as %3"_s.arg(what, agentId, copyPath));
}

void MemoryService::keepUnreadableKeyValue(const QString &agentId, const KeyValueState &state)
{
    if (!state.unreadableBytes) {
        return;
    }
    try {
        keepUnreadableCopy(agentId, keyValueMemoryPath(agentId), *state.unreadableBytes);
    } catch (const std::exception &error) {
        logMemoryLine(
            u"Error writing key-value memory for agent %1: %2"_s.arg(agentId, errorText(error)));
        // The throw also stops the write that would follow, so content whose copy could not be
        // made is not overwritten.
        throw;
    }
}

void MemoryService::keepUnreadableFreeform(const QString &agentId)
{
    const QString path = freeformMemoryPath(agentId);
    try {
        if (!FileIo::isFile(path)) {
            return;
        }
        const QByteArray bytes = FileIo::readBytes(path);
        // Valid UTF-8, including an empty file, needs no copy: it is ordinary text that the caller
        // means to replace.
        if (QByteArrayView(bytes).isValidUtf8()) {
            return;
        }
        keepUnreadableCopy(agentId, path, bytes);
    } catch (const std::exception &error) {
        logMemoryLine(
            u"Error writing freeform memory for agent %1: %2"_s.arg(agentId, errorText(error)));
        throw;
    }
}

QCoro::Task<Json> MemoryService::readKeyValueMemory(QString agentId)
{
    ensureFiles(agentId);
    co_return readKeyValueState(agentId).map;
}

QCoro::Task<> MemoryService::writeKeyValueMemory(QString agentId, Json map)
{
    // Checked before any file is touched, since a list or a plain value would not read back as a
    // map.
    if (!map.is_object()) {
        throw ArgumentError(u"Key-value memory must be a JSON object."_s);
    }
    ensureFiles(agentId);
    // The state is read only for its unreadable bytes; the old map is dropped, because the new one
    // replaces it whole.
    keepUnreadableKeyValue(agentId, readKeyValueState(agentId));
    writeKeyValue(agentId, map);
    co_return;
}

QCoro::Task<> MemoryService::setMemoryValue(QString agentId, QString key, Json value)
{
    ensureFiles(agentId);
    KeyValueState state = readKeyValueState(agentId);
    // Has to come before the write below. With unreadable content the map starts empty, so the new
    // file holds just this one key and the old content lives on in the copy.
    keepUnreadableKeyValue(agentId, state);
    state.map[key.toStdString()] = std::move(value);
    writeKeyValue(agentId, state.map);
    co_return;
}

QCoro::Task<Json> MemoryService::getMemoryValue(QString agentId, QString key)
{
    ensureFiles(agentId);
    const Json map = readKeyValueState(agentId).map;
    const auto it = map.find(key.toStdString());
    // A missing key gives JSON null, the same answer as a key stored with the value null.
    co_return it == map.end() ? Json() : *it;
}

QCoro::Task<Json> MemoryService::searchMemory(QString agentId, QString query, int limit)
{
    ensureFiles(agentId);
    Json result = Json::object({{"query", query}, {"matches", Json::array()}});
    // Refers into result, so result must not be reassigned or lose this entry while matches are
    // being added.
    Json &matches = result["matches"];
    const QString needle = query.trimmed().toLower();
    // An empty needle is contained in any text, so without this check a blank query would match
    // all of the memory.
    if (needle.isEmpty()) {
        co_return result;
    }
    // Asked only after a match was added: with a limit of 2 the second match ends the search, and
    // a limit of 0 or less ends it after the first.
    const auto reachedLimit = [&matches, limit] {
        return static_cast<qsizetype>(matches.size()) >= limit;
    };

    const Json map = readKeyValueState(agentId).map;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        // Key and value are searched as one lower-case text, so the key City with the value "Bern"
        // is searched as: city "bern". The quotes and brackets of the JSON form can match too.
        const QString haystack = (key + u' ' + dumpCompact(it.value())).toLower();
        if (!haystack.contains(needle)) {
            continue;
        }
        matches.push_back(
            Json::object({{"source", "key_value"}, {"key", key}, {"value", it.value()}}));
        if (reachedLimit()) {
            co_return result;
        }
    }

    // Freeform lines come after the key-value matches and only fill what is left of the limit. The
    // search goes line by line, so a phrase broken across two lines is not found.
    const QStringList lines = readFreeformText(agentId).split(u'\n');
    for (const QString &rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || !line.toLower().contains(needle)) {
            continue;
        }
        matches.push_back(Json::object({{"source", "freeform"}, {"snippet", line}}));
        if (reachedLimit()) {
            break;
        }
    }
    co_return result;
}

QCoro::Task<QString> MemoryService::readFreeformMemory(QString agentId)
{
    ensureFiles(agentId);
    co_return readFreeformText(agentId);
}

QCoro::Task<> MemoryService::writeFreeformMemory(QString agentId, QString text)
{
    ensureFiles(agentId);
    // Before the overwrite, because the old bytes are gone afterwards; if the copy fails, this
    // throws and the text is not written.
    keepUnreadableFreeform(agentId);
    writeFreeformText(agentId, text);
    co_return;
}

QCoro::Task<> MemoryService::appendFreeformMemory(QString agentId, QString text)
{
    ensureFiles(agentId);
    const QString entry = text.trimmed();
    // A blank entry leaves the freeform text unchanged instead of adding empty lines to it.
    if (entry.isEmpty()) {
        co_return;
    }
    try {
        // A current text that cannot be read must not be replaced by the new entry alone.
        const QString current =
            FileIo::readUtf8IfExists(freeformMemoryPath(agentId)).value_or(QString());
        FileIo::ensureDirectory(m_paths.agentMemoryPath(agentId));
        FileIo::writeTextAtomic(freeformMemoryPath(agentId), withEntry(current, entry));
    } catch (const std::exception &error) {
        logMemoryLine(
            u"Error appending freeform memory for agent %1: %2"_s.arg(agentId, errorText(error)));
        throw;
    }
}

QCoro::Task<> MemoryService::clearMemory(QString agentId)
{
    try {
        // Brings legacy files in first, so that their content is cleared as well. A legacy file
        // still lying in the root folder could otherwise be merged back in by the next call.
        ensureFiles(agentId);
        // Key-value memory goes first; if its write throws, the freeform text is left uncleared.
        // No copy of the old content is kept here, readable or not.
        writeKeyValue(agentId, Json::object());
        writeFreeformText(agentId, QString());
    } catch (const std::exception &error) {
        // The write helpers have already logged their own failure; this line adds that it happened
        // while clearing.
        logMemoryLine(u"Error clearing memory for agent %1: %2"_s.arg(agentId, errorText(error)));
        throw;
    }
    co_return;
}

} // namespace tovrin
