#pragma once

#include "controllers/panes/execution_session_list_model.h"
#include "controllers/panes/execution_transcript_model.h"
#include "models/execution_session.h"
#include "services/agents/execution_session_service.h"
#include "services/task_scope.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

struct Agent;
class AppPaths;

// The logic of the execution history pane: the read of an agent's sessions, the selection and the
// rules that turn a session into the texts the pane shows. Only reads; holds no widgets.
class ExecutionHistoryController final : public QObject
{
    Q_OBJECT

public:
    enum class ReadState { loading, failed, empty, loaded };
    enum class Tone { primary, orange, green, error, muted, normal };

    // Reads an agent's sessions, newest first; the service's listSessions unless a test hands
    // its own.
    using SessionReader = std::function<QCoro::Task<std::vector<ExecutionSession>>(QString)>;

    // A remote tool snapshot as its card shows it.
    struct SnapshotCard
    {
        QString title;
        std::vector<Json> tools;
        QStringList toolNames;
        QString subtitle;
    };

    // Reads at once.
    ExecutionHistoryController(AppPaths &paths, std::shared_ptr<Agent> agent,
                               QObject *parent = nullptr);
    ExecutionHistoryController(SessionReader reader, std::shared_ptr<Agent> agent,
                               QObject *parent = nullptr);
    ~ExecutionHistoryController() override;

    // A different agent id clears the selection and reads again; the same id only takes the
    // record.
    void setAgent(std::shared_ptr<Agent> agent);
    const std::shared_ptr<Agent> &agent() const { return m_agent; }
    // Starts a new read; the result of any earlier read is dropped.
    void refresh();

    ReadState readState() const { return m_state; }
    const std::vector<ExecutionSession> &sessions() const { return m_sessions; }
    // The list's rows, refilled by each read.
    ExecutionSessionListModel &rows() { return m_rows; }
    // The detail's entries, set to the selected session by showSelectedTranscript.
    ExecutionTranscriptModel &transcript() { return m_transcript; }
    // Sets the detail's entries to the selected session (none when there is none). After a
    // read, the messages of the session it selects were made on the worker with the list.
    ExecutionTranscriptModel::Update showSelectedTranscript();
    // The selected session, resolved against the list; null unless the list is loaded.
    const ExecutionSession *selectedSession() const;
    int selectedIndex() const;
    void selectSession(const QString &id);

    // The rules, public so that the views and tests share them.
    static QString statusLabel(const ExecutionSession &session);
    static Tone statusTone(const QString &status);
    static std::vector<Json> visibleTranscriptMessages(const ExecutionSession &session);
    // False for system and developer messages, which the transcript leaves out.
    static bool isVisibleTranscriptMessage(const Json &message);
    static QString sessionPreview(const ExecutionSession &session);
    static QString messageContent(const Json &message);
    // The role as the transcript card shows it, upper-cased; "UNKNOWN" when missing.
    static QString roleLabel(const Json &message);
    static Tone roleTone(const Json &message);
    static SnapshotCard buildRemoteToolSnapshot(const Json &snapshot);
    static QStringList snapshotToolNames(const Json &snapshot, const std::vector<Json> &tools);
    static QString responseIdText(const ExecutionSession &session);
    static QString needsInputText(const ExecutionSession &session);
    // The last error when not blank, else empty.
    static QString lastErrorText(const ExecutionSession &session);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> reloadSessions();
    void resolveSelectedSession();
    // What a read shows, made on a worker: the list's rows, and the transcript of the session
    // the read selects (the one of selectedId when it is there, else the first).
    struct Shown
    {
        std::vector<ExecutionSessionListModel::Row> rows;
        QString transcriptId;
        std::vector<ExecutionTranscriptModel::Message> transcript;
    };
    static Shown shownOf(std::shared_ptr<const std::vector<ExecutionSession>> sessions,
                         std::optional<QString> selectedId);

    std::unique_ptr<ExecutionSessionService> m_service;
    SessionReader m_reader;
    std::shared_ptr<Agent> m_agent;
    TaskScope m_tasks;
    ReadState m_state = ReadState::loading;
    std::vector<ExecutionSession> m_sessions;
    ExecutionSessionListModel m_rows;
    ExecutionTranscriptModel m_transcript;
    // The selected session's messages made by the last read's worker, until shown.
    std::optional<std::pair<QString, std::vector<ExecutionTranscriptModel::Message>>> m_prepared;
    std::optional<QString> m_selectedId;
    int m_readNumber = 0;
};

} // namespace tovrin
