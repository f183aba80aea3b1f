// The console chat's files: its lines in "chat.json" and the model's last response id in
// "chat_session.json".

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "services/codegen/codegen_logging.h"
#include "services/codegen/codegen_service.h"
#include "services/config/app_paths.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

// Keeps two files per agent with different care for errors. The response id is only an aid to
// continuing a conversation, so failures to read or save it are logged and a failed read counts as
// no id. The chat lines matter more: loadChatFile tells an absent file (an empty list) from one
// that did not load (none), and appendChatTurns relies on that to copy a damaged file before
// writing over it. Errors while writing the chat lines are not caught here and reach the caller.
std::optional<QString> CodegenService::loadChatResponseId(const QString &agentId)
{
    try {
        const std::optional<QString> text =
            FileIo::readUtf8IfExists(AppPaths::instance().agentCodegenChatSessionPath(agentId));
        if (!text) {
            return std::nullopt;
        }
        const QString id = EcmaText::trimmed(textFormOf(parseJson(*text), "lastResponseId"));
        if (!id.isEmpty()) {
            return id;
        }
    } catch (...) {
        qCDebug(lcCodegen).noquote()
            << u"CodegenService._loadChatResponseId failed: "_s + currentErrorText();
    }
    return std::nullopt;
}

// The folder is created first, since an agent may chat before anything was compiled into it. No id
// is written as null, which overwrites the old one. A failure is only logged, so it does not cost
// the person the reply.
void CodegenService::saveChatResponseId(const QString &agentId, const std::optional<QString> &id)
{
    try {
        const AppPaths &paths = AppPaths::instance();
        FileIo::ensureDirectory(paths.agentCodegenPath(agentId));
        Json session = Json::object();
        session["lastResponseId"] = jsonOrNull(id);
        FileIo::writeBytesAtomic(paths.agentCodegenChatSessionPath(agentId),
                                 dumpCompactUtf8(session));
    } catch (...) {
        qCDebug(lcCodegen).noquote()
            << u"CodegenService._saveChatResponseId failed: "_s + currentErrorText();
    }
}

// An assistant line is the one with both flags false; there is no flag of its own for it.
Message CodegenService::chatLine(const QString &text, ChatLineFrom from)
{
    Message message;
    message.text = text;
    message.isUser = from == ChatLineFrom::person;
    message.isToolEvent = from == ChatLineFrom::toolEvent;
    message.timestamp = Timestamp::now();
    return message;
}

// Has three outcomes: an absent file gives an empty list, JSON that is not an array gives none,
// and a read or parse error throws. Callers use loadChatFile, which turns the last into none as
// well.
std::optional<QList<Message>> CodegenService::readChatFile(const QString &path)
{
    QList<Message> messages;
    const std::optional<QString> text = FileIo::readUtf8IfExists(path);
    if (!text) {
        return messages;
    }
    const Json list = parseJson(*text);
    if (!list.is_array()) {
        return std::nullopt;
    }
    for (const Json &entry : objectElements(list)) {
        messages.append(Message::fromJson(entry));
    }
    return messages;
}

// For display, a file that did not load looks like an empty chat. It is not changed here; the copy
// is made on the next append.
QCoro::Task<QList<Message>> CodegenService::loadChatHistory(QString agentId)
{
    co_return loadChatFile(AppPaths::instance().agentCodegenChatPath(agentId))
        .value_or(QList<Message>());
}

std::optional<QList<Message>> CodegenService::loadChatFile(const QString &path)
{
    try {
        return readChatFile(path);
    } catch (...) {
        qCDebug(lcCodegen).noquote()
            << u"CodegenService.loadChatHistory failed: "_s + currentErrorText();
    }
    return std::nullopt;
}

QCoro::Task<QList<Message>> CodegenService::appendChatTurns(QString agentId,
                                                            QList<Message> messages)
{
    const AppPaths &paths = AppPaths::instance();
    const QString path = paths.agentCodegenChatPath(agentId);
    // Read again from disk rather than taken from the caller, so lines saved since the caller
    // loaded its history are kept. There is no co_await between this read and the write below;
    // adding one would let another append slip in and be overwritten.
    std::optional<QList<Message>> history = loadChatFile(path);
    if (!history) {
        // Written over below: the bytes that did not load are kept first.
        const QString copy = FileIo::keepCorruptCopy(path, FileIo::readBytes(path));
        qCWarning(lcCodegen).noquote()
            << u"Kept unreadable codegen chat of agent %1 as %2"_s.arg(agentId, copy);
        // From here the damaged file counts as empty, so the new file starts with just the
        // messages passed in.
        history.emplace();
    }
    history->append(messages);
    FileIo::ensureDirectory(paths.agentCodegenPath(agentId));
    Json list = Json::array();
    for (const Message &message : *history) {
        list.push_back(message.toJson());
    }
    // The whole list is rewritten each time: with 10 lines on disk and 2 new ones, 12 are written
    // and returned. The atomic write keeps a failure midway from leaving half a file.
    FileIo::writeBytesAtomic(path, dumpPrettyUtf8(list));
    QList<Message> whole = *history;
    co_return whole;
}

} // namespace tovrin
