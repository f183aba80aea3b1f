#pragma once

#include "models/planner_capability_context.h"
#include "models/planner_console_message.h"
#include "models/planner_conversation_state.h"
#include "models/planner_llm_response.h"
#include "models/planner_prompt.h"
#include "models/planner_suggestion.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class PlannerConsoleService;
class PlannerWorkspaceController;
struct ToolStreamEvent;

// What the planner console asks of one turn. At most one active id is set; none means workflow
// mode.
struct PlannerTurnInputs
{
    std::optional<QString> activePageId;
    std::optional<QString> activeScalarId;
    std::optional<QString> activeTableId;
    // Show the user text as the person's message; such a turn with a blank text is refused.
    bool addUserMessage = false;
    QString agentId;
    QString agentName;
    // The agent's selected MCP server ids.
    QStringList mcpServers;
    PlannerPromptKind kind = PlannerPromptKind::freeform;
    std::optional<QString> lastRunSummary;
    // None lets the model service choose the planner model.
    std::optional<QString> llmId;
    // The text-edit suggestion this turn applies.
    std::optional<PlannerSuggestion> selectedSuggestion;
    std::optional<QString> userText;
};

// The planner console's logic for every agent: the console messages in memory and in the
// history file, one planner turn (or Improve Agent pass) at a time per agent, the planner's
// lookups shown while a turn runs, the reply applied to the bound agent's workflow, page, scalar
// or table, and the person's decisions on suggestions. A turn is current while its token is not
// cancelled and the agent's generation is still the one it drew; a result that is no longer
// current never touches the console. Emits changed() after every change of messages or marks.
class PlannerTurnController final : public QObject
{
    Q_OBJECT

public:
    PlannerTurnController(PlannerConsoleService &console, PlannerWorkspaceController &workspace,
                          QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(PlannerTurnController)

    // Runs one planner turn; ignored while the agent has one in flight. Failures of the model
    // call and refused replies end as a console message; history saving errors reach the caller.
    QCoro::Task<> runTurn(PlannerTurnInputs inputs);
    // Cancels the agent's running turn or pass at once; nothing when none runs.
    QCoro::Task<> stopTurn(QString agentId);
    // Applies a workflow patch that has target and replacement text; others are ignored.
    QCoro::Task<> applyPatchSuggestion(QString agentId, PlannerSuggestion suggestion);
    QCoro::Task<> dismissSuggestion(QString agentId, QString suggestionId);
    // Changes the status of every suggestion with this id; saved with the next history save.
    void updateSuggestionStatus(const QString &agentId, const QString &suggestionId,
                                PlannerSuggestionStatus status);
    // Restores the document as it was before the last planner change, if there is one.
    QCoro::Task<> revertLastChange(QString agentId);
    // Deletes the history and conversation-state files; a running turn is not stopped.
    QCoro::Task<> clearHistory(QString agentId);
    // Reads the agent's history the first time it is asked for.
    QCoro::Task<> ensureLoaded(QString agentId);

    // A copy of the agent's messages; empty when none are loaded.
    QList<PlannerConsoleMessage> messagesFor(const QString &agentId) const;
    // True while a turn or an Improve Agent pass of the agent is in flight.
    bool isLoading(const QString &agentId) const;

    // Improves the Goal & Acceptance Criteria and the Steps sections of the agent's workflow:
    // one stateless turn proposes a patch per section, another judges it, and only patches
    // judged better are applied, together. Ignored while the agent has a turn in flight.
    QCoro::Task<> runImproveAgentPass(QString agentId, QStringList mcpServers, QString agentName,
                                      std::optional<QString> llmId);

Q_SIGNALS:
    void changed();

private:
    // One section of an Improve Agent pass.
    struct ImproveAgentStepOutcome
    {
        QString section;
        QString summary;
        std::optional<PlannerSuggestion> suggestion;
        std::optional<PlannerEvaluationVerdict> verdict;
    };

    using CurrentCheck = std::function<bool()>;
    // Positions in the agent's list of the tool-event lines of one turn, by event identity.
    using ToolEventIndex = QHash<QString, qsizetype>;

    static PlannerConsoleMessage message(PlannerConsoleRole role, const QString &content,
                                         const QList<PlannerSuggestion> &suggestions = {},
                                         bool isToolEvent = false);
    void append(const QString &agentId, const PlannerConsoleMessage &entry);
    void appendAssistant(const QString &agentId, const QString &content,
                         const QList<PlannerSuggestion> &suggestions = {});
    void appendProgress(const QString &agentId, const QString &text);
    QCoro::Task<> saveHistory(QString agentId);

    // Marks the agent in flight under a new generation and token; answers the generation.
    quint64 beginTurn(const QString &agentId, const PlannerCancellationToken &token);
    // Clears the marks when the generation is still the agent's; tells the listeners then.
    void endTurn(const QString &agentId, quint64 generation);
    CurrentCheck currentCheck(const QString &agentId, quint64 generation,
                              const PlannerCancellationToken &token) const;

    QCoro::Task<QString> readDraftFor(QString agentId);
    bool canApplyTo(const QString &agentId) const;
    static QString unappliedMessage(const QString &what);
    // A page, scalar or table definition of a reply, checked and applied alike.
    struct DataDefinition
    {
        bool valid = false;
        QString invalidMessage;
        // What the unapplied message names: "page "<id>"", "scalar "<name>"" or "table "<name>"".
        QString what;
        std::function<QCoro::Task<>()> apply;
        QString doneMessage;
    };
    // The invalid message, nothing when no longer current, the unapplied message when the agent
    // is not bound, else the definition applied and its message; true when it was applied.
    QCoro::Task<bool> applyDataDefinition(QString agentId, DataDefinition definition,
                                          CurrentCheck isCurrent);
    // Applies the reply; true when a change was applied.
    QCoro::Task<bool> handleLlmResponse(QString agentId, PlannerLlmResponse response, QString draft,
                                        CurrentCheck isCurrent);
    void applyToolEvent(const QString &agentId, const ToolStreamEvent &event,
                        ToolEventIndex &index);

    QCoro::Task<ImproveAgentStepOutcome>
    runImproveAgentStep(QString agentId, QString agentName, PlannerCancellationToken token,
                        PlannerCapabilityContext capabilityContext, CurrentCheck isCurrent,
                        QString section, std::optional<QString> llmId, PlannerPromptKind kind,
                        QString draft);
    // A workflow-mode turn that reads and writes no conversation state and shows no events.
    QCoro::Task<PlannerLlmResponse>
    completeStatelessTurn(QString agentName, PlannerCancellationToken token,
                          PlannerCapabilityContext capabilityContext, PlannerPromptKind kind,
                          std::optional<QString> llmId, QString draft,
                          std::optional<QString> candidateTargetText = std::nullopt,
                          std::optional<QString> candidateReplacementText = std::nullopt);

    PlannerConsoleService &m_console;
    PlannerWorkspaceController &m_workspace;
    QHash<QString, QList<PlannerConsoleMessage>> m_messages;
    QSet<QString> m_loaded;
    QSet<QString> m_inFlight;
    QHash<QString, PlannerCancellationToken> m_tokens;
    QHash<QString, quint64> m_generations;
    quint64 m_generationCounter = 0;
};

} // namespace tovrin
