/*
 * Reads an agent's execution sessions in the background and keeps the rows, the selection and the
 * transcript a history pane shows. Each refresh runs a numbered coroutine that awaits the reader,
 * has a worker build the rows and the selected session's messages, and installs them only if no
 * newer read has begun. The built messages wait in m_prepared until showSelectedTranscript hands
 * them to the transcript model. Selection goes by id, so it survives a reload while that session
 * is still listed. The remaining functions turn sessions and their JSON into labels, tones and
 * summary texts without touching this state.
 */
#include "controllers/panes/execution_history_controller.h"

#include "controllers/controllers_logging.h"
#include "models/agent.h"
#include "models/exceptions.h"
#include "models/json_support.h"
#include "services/worker_task.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

#include <utility>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Thousands of sessions with their transcripts take the window's thread a noticeable time to
// free; a worker frees them instead.
void freeOnWorker(std::vector<ExecutionSession> sessions)
{
    if (!sessions.empty()) {
        // The captured vector is the whole job: it is destroyed with the lambda on the pool. The
        // future is discarded because nothing waits for the end, and dropping a QFuture does not
        // block.
        static_cast<void>(QtConcurrent::run([held = std::move(sessions)] {}));
    }
}

QString roleText(const Json &message)
{
    return textFormOf(message, "role");
}

} // namespace

ExecutionHistoryController::ExecutionHistoryController(AppPaths &paths,
                                                       std::shared_ptr<Agent> agent,
                                                       QObject *parent)
    : QObject(parent)
    , m_service(std::make_unique<ExecutionSessionService>(paths))
    , m_agent(std::move(agent))
{
    ExecutionSessionService *service = m_service.get();
    // The reader holds a plain pointer to the service that m_service owns, so it must not be
    // called once that service is gone.
    m_reader = [service](QString agentId) { return service->listSessions(std::move(agentId)); };
    refresh();
}

ExecutionHistoryController::ExecutionHistoryController(SessionReader reader,
                                                       std::shared_ptr<Agent> agent,
                                                       QObject *parent)
    : QObject(parent)
    , m_reader(std::move(reader))
    , m_agent(std::move(agent))
{
    // The coroutine runs up to its first suspension within this call, so the first changed() comes
    // before a caller can connect; read the state once after construction.
    refresh();
}

ExecutionHistoryController::~ExecutionHistoryController()
{
    freeOnWorker(std::move(m_sessions));
}

void ExecutionHistoryController::setAgent(std::shared_ptr<Agent> agent)
{
    const QString oldId = m_agent ? m_agent->id : QString();
    const QString newId = agent ? agent->id : QString();
    const bool hadAgent = m_agent != nullptr;
    m_agent = std::move(agent);
    // Presence is compared as well as the id, because no agent and an agent with an empty id both
    // yield an empty string. For the same agent only the pointer is replaced, and the sessions are
    // not read again.
    if (hadAgent == (m_agent != nullptr) && oldId == newId) {
        Q_EMIT changed();
        return;
    }
    // Cleared before the read, so the new agent's first session becomes the selection.
    m_selectedId.reset();
    refresh();
}

void ExecutionHistoryController::refresh()
{
    m_tasks.start(u"Reading execution sessions"_s, reloadSessions());
}

QCoro::Task<> ExecutionHistoryController::reloadSessions()
{
    const QPointer<ExecutionHistoryController> self(this);
    // Taken before the agent check, so that removing the agent also makes a read in progress
    // stale.
    const int readNumber = ++m_readNumber;
    if (!m_agent) {
        freeOnWorker(std::exchange(m_sessions, {}));
        m_rows.setRows({});
        m_state = ReadState::empty;
        Q_EMIT changed();
        co_return;
    }
    // Copied because m_agent may be replaced while the coroutine is suspended.
    const QString agentId = m_agent->id;
    m_state = ReadState::loading;
    Q_EMIT changed();

    // Shared with the worker, which only reads it; the coroutine moves the sessions out after the
    // worker's result has been awaited.
    auto sessions = std::make_shared<std::vector<ExecutionSession>>();
    Shown shown;
    bool failed = false;
    try {
        std::vector<ExecutionSession> read = co_await m_reader(agentId);
        *sessions = std::move(read);
        // Thousands of previews, or of messages in the session shown, would stall the window;
        // they are made on a worker.
        Shown made =
            co_await runOnWorker(&ExecutionHistoryController::shownOf, sessions, m_selectedId);
        shown = std::move(made);
    } catch (const std::exception &error) {
        qCWarning(lcControllers).noquote()
            << u"Failed to load execution sessions for agent %1: %2"_s.arg(agentId,
                                                                           errorText(error));
        // A failure goes on to the check below like a success, so an outdated failure cannot
        // replace the state of a newer read.
        failed = true;
    }
    // Only the newest read may fill the pane.
    if (!self || readNumber != m_readNumber) {
        freeOnWorker(std::move(*sessions));
        co_return;
    }
    if (failed) {
        // The failure may have come from the worker step, after the sessions were already read; a
        // failed read shows none of them.
        sessions->clear();
        shown = {};
    }
    freeOnWorker(std::exchange(m_sessions, std::move(*sessions)));
    m_state =
        failed ? ReadState::failed : (m_sessions.empty() ? ReadState::empty : ReadState::loaded);
    m_rows.setRows(std::move(shown.rows));
    // Must follow the swap of m_sessions, which it searches, and precede the comparison below,
    // which needs the final selection.
    resolveSelectedSession();
    m_prepared.reset();
    // The selection may have moved during the read: if messages were built for session "a" and "b"
    // is now selected, they are discarded.
    if (!failed && m_selectedId == shown.transcriptId) {
        m_prepared.emplace(shown.transcriptId, std::move(shown.transcript));
    }
    Q_EMIT changed();
}

// Runs on a worker, so it uses only its arguments and no controller state. The selected id is
// passed by value for the same reason.
ExecutionHistoryController::Shown
ExecutionHistoryController::shownOf(std::shared_ptr<const std::vector<ExecutionSession>> sessions,
                                    std::optional<QString> selectedId)
{
    Shown shown;
    shown.rows = ExecutionSessionListModel::rowsFor(*sessions);
    if (sessions->empty()) {
        return shown;
    }
    // Follows the same rule as resolveSelectedSession: the selected session if listed, else the
    // first. If the two differed, the prepared messages would not match the selection and would be
    // wasted.
    const ExecutionSession *selected = &sessions->front();
    for (const ExecutionSession &session : *sessions) {
        if (selectedId && session.id == *selectedId) {
            selected = &session;
            break;
        }
    }
    shown.transcriptId = selected->id;
    shown.transcript = ExecutionTranscriptModel::messagesOf(*selected);
    return shown;
}

// Gives the transcript model the selected session, or null without one. Prepared messages are
// passed along only when they belong to that session, and they are used up by the call, so a later
// call passes none.
ExecutionTranscriptModel::Update ExecutionHistoryController::showSelectedTranscript()
{
    const ExecutionSession *session = selectedSession();
    std::optional<std::vector<ExecutionTranscriptModel::Message>> messages;
    if (session && m_prepared && m_prepared->first == session->id) {
        messages = std::move(m_prepared->second);
    }
    m_prepared.reset();
    return m_transcript.setSession(session, std::move(messages));
}

void ExecutionHistoryController::resolveSelectedSession()
{
    if (m_sessions.empty()) {
        // The id is kept when nothing is listed, so a failed read does not lose the selection and
        // the next good one can restore it.
        return;
    }
    if (m_selectedId) {
        for (const ExecutionSession &session : m_sessions) {
            if (session.id == *m_selectedId) {
                return;
            }
        }
    }
    m_selectedId = m_sessions.front().id;
}

int ExecutionHistoryController::selectedIndex() const
{
    // While a reload runs, m_sessions still holds the former read, so the state check is what
    // hides the selection.
    if (m_state != ReadState::loaded || !m_selectedId) {
        return -1;
    }
    for (std::size_t i = 0; i < m_sessions.size(); ++i) {
        if (m_sessions[i].id == *m_selectedId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The pointer leads into m_sessions and is valid only until a later read replaces that vector.
const ExecutionSession *ExecutionHistoryController::selectedSession() const
{
    const int index = selectedIndex();
    return index < 0 ? nullptr : &m_sessions[static_cast<std::size_t>(index)];
}

void ExecutionHistoryController::selectSession(const QString &id)
{
    if (m_selectedId == id) {
        return;
    }
    m_selectedId = id;
    // An id that is not listed falls back to the first session; with no sessions it is kept for
    // the next read.
    resolveSelectedSession();
    Q_EMIT changed();
}

QString ExecutionHistoryController::statusLabel(const ExecutionSession &session)
{
    const QString status = session.status.isEmpty() ? u"running"_s : session.status;
    if (status == u"waiting_for_delegated_work") {
        // One stored status covers two kinds of waiting; the name of the pending tool call tells
        // them apart, and without a pending call the delegated text is used.
        const bool chat =
            session.pendingRuntimeToolCall
            && stringOr(*session.pendingRuntimeToolCall, "tool_name") == u"chat_message";
        return chat ? u"Waiting for chat reply"_s : u"Waiting for delegated Work"_s;
    }
    static const QList<QPair<QString, QString>> labels{
        {u"running"_s, u"Running"_s},     {u"waiting_for_user"_s, u"Waiting"_s},
        {u"completed"_s, u"Completed"_s}, {u"cancelled"_s, u"Cancelled"_s},
        {u"failed"_s, u"Failed"_s},
    };
    for (const auto &[key, label] : labels) {
        if (status == key) {
            return label;
        }
    }
    // An unknown status is shown as stored, so "paused" reads "paused".
    return status;
}

ExecutionHistoryController::Tone ExecutionHistoryController::statusTone(const QString &status)
{
    if (status == u"running" || status.isEmpty()) {
        return Tone::primary;
    }
    if (status == u"waiting_for_user" || status == u"waiting_for_delegated_work") {
        return Tone::orange;
    }
    if (status == u"completed") {
        return Tone::green;
    }
    if (status == u"failed") {
        return Tone::error;
    }
    // "cancelled" and unknown statuses end up here.
    return Tone::muted;
}

std::vector<Json>
ExecutionHistoryController::visibleTranscriptMessages(const ExecutionSession &session)
{
    std::vector<Json> visible;
    for (const Json &message : session.messages) {
        if (isVisibleTranscriptMessage(message)) {
            visible.push_back(message);
        }
    }
    return visible;
}

bool ExecutionHistoryController::isVisibleTranscriptMessage(const Json &message)
{
    // Trimmed and lowercased, so " System " is hidden just like "system".
    const QString role = roleText(message).trimmed().toLower();
    return role != u"system" && role != u"developer";
}

// Searches from the newest message back for the first with text. With user "Fix it" followed by an
// assistant message of only spaces, the preview is "Fix it". Roles are matched exactly here,
// without the trimming used for visibility.
QString ExecutionHistoryController::sessionPreview(const ExecutionSession &session)
{
    // "assistant" and "user" are never hidden roles, so the messages are walked in place.
    for (auto it = session.messages.rbegin(); it != session.messages.rend(); ++it) {
        const QString role = roleText(*it);
        if (role != u"assistant" && role != u"user") {
            continue;
        }
        const QString content = messageContent(*it).trimmed();
        if (!content.isEmpty()) {
            return content;
        }
    }
    return u"No assistant or user content recorded."_s;
}

QString ExecutionHistoryController::messageContent(const Json &message)
{
    return textFormOf(message, "content");
}

QString ExecutionHistoryController::roleLabel(const Json &message)
{
    const std::optional<QString> role = optionalTextFormOf(message, "role");
    // A message without a role reads "UNKNOWN", since the fallback is uppercased too.
    return role.value_or(u"unknown"_s).toUpper();
}

ExecutionHistoryController::Tone ExecutionHistoryController::roleTone(const Json &message)
{
    const QString role = roleText(message);
    if (role == u"assistant") {
        return Tone::primary;
    }
    return role == u"user" ? Tone::normal : Tone::muted;
}

QStringList ExecutionHistoryController::snapshotToolNames(const Json &snapshot,
                                                          const std::vector<Json> &tools)
{
    QStringList names;
    if (snapshot.is_object()) {
        const auto listed = snapshot.find("toolNames");
        if (listed != snapshot.end() && listed->is_array()) {
            for (const Json &entry : *listed) {
                const QString name = textForm(entry).trimmed();
                if (!name.isEmpty()) {
                    names.push_back(name);
                }
            }
        }
    }
    // The tool definitions are consulted only if "toolNames" gave nothing usable: a list of blank
    // strings falls through, while one real name is enough to skip them.
    if (!names.isEmpty()) {
        return names;
    }
    for (const Json &tool : tools) {
        QString name = textFormOf(tool, "name").trimmed();
        if (name.isEmpty()) {
            // Some definitions nest the name: {"function": {"name": "read_file"}} yields
            // "read_file".
            name = textFormOf(objectOr(tool, "function"), "name").trimmed();
        }
        if (!name.isEmpty()) {
            names.push_back(name);
        }
    }
    return names;
}

ExecutionHistoryController::SnapshotCard
ExecutionHistoryController::buildRemoteToolSnapshot(const Json &snapshot)
{
    SnapshotCard card;
    // A missing field is replaced by its own key, so a snapshot without "turn" and "model" from
    // provider "x" is titled "TURN - x - model".
    const auto valueOr = [&snapshot](const char *key) {
        return optionalTextFormOf(snapshot, key).value_or(QString::fromLatin1(key));
    };
    card.title =
        valueOr("turn").toUpper() + u" - "_s + valueOr("provider") + u" - "_s + valueOr("model");
    // Filled before the names, which may be taken from these definitions. A snapshot that is not
    // an object passes a null value instead of being searched.
    card.tools = objectElements(snapshot.is_object() ? arrayOr(snapshot, "tools") : Json());
    card.toolNames = snapshotToolNames(snapshot, card.tools);
    QStringList parts;
    const QString timestamp = textFormOf(snapshot, "timestamp");
    if (!timestamp.isEmpty()) {
        parts.push_back(timestamp);
    }
    const std::size_t count = card.tools.size();
    // Counts the definitions, not the names, so the two can differ: no "tools" but "toolNames" of
    // "a" and "b" gives "0 tools | a, b".
    parts.push_back(QString::number(count) + u" tool"_s + (count == 1 ? u""_s : u"s"_s));
    parts.push_back(card.toolNames.isEmpty() ? u"No tools"_s : card.toolNames.join(u", "_s));
    card.subtitle = parts.join(u" | "_s);
    return card;
}

QString ExecutionHistoryController::responseIdText(const ExecutionSession &session)
{
    const QString id = session.lastResponseId.value_or(QString());
    // Trimming only decides whether the id is blank; a real id is returned unaltered.
    return id.trimmed().isEmpty() ? u"None"_s : id;
}

QString ExecutionHistoryController::needsInputText(const ExecutionSession &session)
{
    return session.awaitingUserInput ? u"Yes"_s : u"No"_s;
}

QString ExecutionHistoryController::lastErrorText(const ExecutionSession &session)
{
    const QString error = session.lastError.value_or(QString());
    // An error of only whitespace counts as none and gives an empty text; any other keeps its
    // spacing.
    return error.trimmed().isEmpty() ? QString() : error;
}

} // namespace tovrin
