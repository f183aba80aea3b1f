/*
 * Runs the codegen console of each agent: chat, generation, review, and accepting or rejecting a
 * proposed script. An action first has beginTurn write the visible line to the chat and mark the
 * agent busy, then streams text into the agent's notifier while the service works, and ends with
 * one update that clears busy and the live text. Generation and review end through
 * finishWithOutcome, chats in runChat itself. The controller may be destroyed while a coroutine is
 * suspended, so each one checks a QPointer to it before touching members again.
 */
#include "controllers/codegen/codegen_console_controller.h"

#include "models/codegen_chat_result.h"
#include "models/codegen_review_result.h"
#include "services/codegen/codegen_service.h"
#include "services/llm/llm_service.h"

#include <QPointer>

#include <exception>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kAgenticSessionLine = u"Run Codegen Agent"_s;
const QString kGenerateLine = u"Generate Code"_s;
const QString kReviewLine = u"Review Last Run"_s;

// Appends each streamed piece to the reasoning or the reply text of the agent's state.
LlmTextDeltaCallback liveTextAppender(QPointer<CodegenActivityNotifier> activity, bool thinking)
{
    // Captures the guarded pointer by value, so a piece that arrives after the notifier is gone is
    // dropped. Each piece extends the text so far: with "Hel" in the state, "lo" makes it "Hello".
    return [activity, thinking](const QString &delta) {
        if (!activity) {
            return;
        }
        const CodegenActivityState &state = activity->value();
        if (thinking) {
            activity->update({.liveThinking = state.liveThinking + delta});
        } else {
            activity->update({.liveText = state.liveText + delta});
        }
    };
}

// What the chat shows of a review's outcome.
QString reviewOutcomeText(const CodegenReviewResult &review)
{
    // A failed review shows its message whatever else it holds. Otherwise a non-empty diagnosis
    // comes first, even when the review is consistent; the fixed sentence appears only without
    // one.
    if (!review.ok) {
        return review.message;
    }
    if (review.diagnosis && !review.diagnosis->isEmpty()) {
        return *review.diagnosis;
    }
    return review.consistent ? u"Consistent -- no issues found."_s : review.message;
}

} // namespace

CodegenConsoleController::CodegenConsoleController(CodegenService &codegen, QObject *parent)
    : QObject(parent)
    , m_codegen(codegen)
{
}

const QString &CodegenConsoleController::agenticSessionInstruction()
{
    static const QString text =
        u"Check whether this agent's compiled code (codegen/workflow.py) is missing or out of "
        u"date relative to the current workflow steps and recent run history. Ground your "
        u"decision in what actually happened (read output.jsonl / recent runs), not just the "
        u"workflow prose. If nothing needs to change, say so and stop. Otherwise, generate or "
        u"revise the script yourself (use generate_code for a full first compile, or "
        u"read_file/write_file for a targeted revision to existing code), then verify your "
        u"change by actually running it with run_workflow_script and comparing its real output "
        u"against what you expect -- never conclude a change is correct just because it looks "
        u"right. Write your final result directly; you do not need to ask for approval before "
        u"saving."_s;
    return text;
}

CodegenActivityNotifier &CodegenConsoleController::activityFor(const QString &agentId)
{
    return activityNotifier(agentId);
}

// Makes the notifier on first request and gives the same one for that id afterwards. It is a child
// of the controller and is destroyed with it.
CodegenActivityNotifier &CodegenConsoleController::activityNotifier(const QString &agentId)
{
    // A reference to the map's own entry, which is null for a new id, so the assignment below also
    // stores the new notifier.
    CodegenActivityNotifier *&activity = m_activities[agentId];
    if (activity == nullptr) {
        activity = new CodegenActivityNotifier(this);
    }
    return *activity;
}

// Reads the history from the service only while the state is not loaded. An empty history also
// sets the flag, so an agent without a chat is not read again. If two calls overlap, both read,
// but only the first to finish writes its result.
QCoro::Task<> CodegenConsoleController::ensureActivityLoaded(QString agentId)
{
    QPointer<CodegenConsoleController> self = this;
    CodegenActivityNotifier &activity = activityNotifier(agentId);
    if (activity.value().loaded) {
        co_return;
    }
    QList<Message> history = co_await m_codegen.loadChatHistory(agentId);
    // An action that began during the read has already put the whole chat in the state.
    if (self && !activity.value().loaded) {
        activity.update({.loaded = true, .history = std::move(history)});
    }
}

// Opens an action. The state changes only after the line has been appended, so an exception from
// that write leaves the console as it was, not busy. The history is replaced by the whole chat the
// append returns, which is why loaded can be set without a separate read.
QCoro::Task<> CodegenConsoleController::beginTurn(QString agentId, QString visibleText,
                                                  bool clearReviewResult)
{
    QPointer<CodegenConsoleController> self = this;
    QList<Message> line;
    line.append(CodegenService::chatLine(visibleText, CodegenService::ChatLineFrom::person));
    QList<Message> whole = co_await m_codegen.appendChatTurns(agentId, std::move(line));
    if (!self) {
        co_return;
    }
    CodegenActivityState::Changes changes{.loaded = true,
                                          .busy = true,
                                          .history = std::move(whole),
                                          .liveThinking = QString(),
                                          .liveText = QString()};
    // The proposal and the switch that shows it go together; otherwise the switch would still be
    // on when the next review arrives.
    if (clearReviewResult) {
        changes.showProposedScript = false;
        changes.clearReviewResult = true;
    }
    activityNotifier(agentId).update(changes);
}

QCoro::Task<> CodegenConsoleController::startChatTurn(std::shared_ptr<Agent> agent, QString text,
                                                      std::optional<QString> llmId)
{
    co_await runChat(std::move(agent), text, text, std::move(llmId));
}

// The chat shows only the short line, while the model receives the full instruction.
QCoro::Task<> CodegenConsoleController::startAgenticSession(std::shared_ptr<Agent> agent,
                                                            std::optional<QString> llmId)
{
    co_await runChat(std::move(agent), kAgenticSessionLine, agenticSessionInstruction(),
                     std::move(llmId));
}

QCoro::Task<> CodegenConsoleController::runChat(std::shared_ptr<Agent> agent, QString visibleText,
                                                QString userText, std::optional<QString> llmId)
{
    QPointer<CodegenConsoleController> self = this;
    const QString agentId = agent->id;
    CodegenActivityNotifier &activity = activityNotifier(agentId);
    // Taken before beginTurn, which adds the visible line to the state. The service gets the new
    // text as its own argument, so the earlier chat must not contain it already.
    const QList<Message> prior = activity.value().history;
    co_await beginTurn(agentId, visibleText);
    if (!self) {
        co_return;
    }

    // The callbacks hold a guarded pointer instead of the reference, because the service may call
    // them after the controller and its notifiers are gone.
    const QPointer<CodegenActivityNotifier> target = &activity;
    const LlmTextDeltaCallback onText = liveTextAppender(target, false);
    const LlmTextDeltaCallback onThinking = liveTextAppender(target, true);
    // Tool events are shown as they come; a successful reply brings them back from disk.
    const CodegenService::ChatToolMessageCallback onToolMessage = [target](const Message &event) {
        if (target) {
            QList<Message> history = target->value().history;
            history.append(event);
            target->update({.history = std::move(history)});
        }
    };
    CodegenChatResult result = co_await m_codegen.sendChatMessage(
        agent, userText, prior, llmId, onText, onThinking, onToolMessage);
    if (!self) {
        co_return;
    }
    CodegenActivityState::Changes end{
        .busy = false, .liveThinking = QString(), .liveText = QString()};
    // On failure history stays unset, so copyWith keeps what the state has, including the visible
    // line and the tool events appended meanwhile.
    if (result.ok) {
        end.history = std::move(result.history);
    }
    activity.update(end);
}

// Clears any pending review before generating. The result's message becomes the assistant's line
// whether generation succeeded or not.
QCoro::Task<> CodegenConsoleController::startGenerate(std::shared_ptr<Agent> agent,
                                                      std::optional<QString> llmId)
{
    QPointer<CodegenConsoleController> self = this;
    const QString agentId = agent->id;
    co_await beginTurn(agentId, kGenerateLine, true);
    if (!self) {
        co_return;
    }
    const QPointer<CodegenActivityNotifier> target = &activityNotifier(agentId);
    const LlmTextDeltaCallback onText = liveTextAppender(target, false);
    const LlmTextDeltaCallback onThinking = liveTextAppender(target, true);
    const CodegenResult result =
        co_await m_codegen.generateForAgent(agent, llmId, onText, onThinking);
    if (!self) {
        co_return;
    }
    co_await finishWithOutcome(agentId, result.message, std::nullopt);
}

QCoro::Task<> CodegenConsoleController::startReview(std::shared_ptr<Agent> agent,
                                                    std::optional<QString> llmId)
{
    QPointer<CodegenConsoleController> self = this;
    const QString agentId = agent->id;
    co_await beginTurn(agentId, kReviewLine, true);
    if (!self) {
        co_return;
    }
    const QPointer<CodegenActivityNotifier> target = &activityNotifier(agentId);
    const LlmTextDeltaCallback onText = liveTextAppender(target, false);
    const LlmTextDeltaCallback onThinking = liveTextAppender(target, true);
    CodegenReviewResult review = co_await m_codegen.reviewLastRun(agent, llmId, onText, onThinking);
    if (!self) {
        co_return;
    }
    // Taken in a statement of its own, because the next one moves the review away.
    const QString outcome = reviewOutcomeText(review);
    co_await finishWithOutcome(agentId, outcome, std::move(review));
}

// Closes a generation or review by adding the outcome to the chat and freeing the console. Without
// a review the state's reviewResult is kept as it is, which is empty here since both callers began
// their turn by clearing it.
QCoro::Task<> CodegenConsoleController::finishWithOutcome(QString agentId, QString outcome,
                                                          std::optional<CodegenReviewResult> review)
{
    QPointer<CodegenConsoleController> self = this;
    const Message reply =
        CodegenService::chatLine(outcome, CodegenService::ChatLineFrom::assistant);
    // The exception is held until the state has been updated, then rethrown, so the caller still
    // learns of the failed write and the console does not stay busy.
    std::exception_ptr writeError;
    QList<Message> whole;
    try {
        QList<Message> added;
        added.append(reply);
        whole = co_await m_codegen.appendChatTurns(agentId, std::move(added));
    } catch (...) {
        writeError = std::current_exception();
    }
    if (self) {
        CodegenActivityNotifier &activity = activityNotifier(agentId);
        if (writeError) {
            // The outcome is still shown and the console freed; only the file lacks it.
            whole = activity.value().history;
            whole.append(reply);
        }
        // One update for all fields, so listeners never see the finished history with busy still
        // set, or the streamed text beside the final line.
        activity.update({.busy = false,
                         .history = std::move(whole),
                         .reviewResult = std::move(review),
                         .liveThinking = QString(),
                         .liveText = QString()});
    }
    if (writeError) {
        std::rethrow_exception(writeError);
    }
}

// Without a review, or with a missing or empty script, it returns a failed result and leaves both
// the state and the service untouched.
QCoro::Task<CodegenResult> CodegenConsoleController::acceptReview(std::shared_ptr<Agent> agent)
{
    QPointer<CodegenConsoleController> self = this;
    const QString agentId = agent->id;
    const std::optional<CodegenReviewResult> &pending =
        activityNotifier(agentId).value().reviewResult;
    if (!pending || !pending->patchedScript || pending->patchedScript->isEmpty()) {
        co_return CodegenResult{false, u"No proposed fix to accept."_s, std::nullopt};
    }
    // Copied before suspending: pending refers into the notifier's state, which another update may
    // replace during the wait.
    const QString script = *pending->patchedScript;
    CodegenResult written = co_await m_codegen.acceptReviewedScript(agentId, script);
    if (self) {
        activityNotifier(agentId).update({.showProposedScript = false, .clearReviewResult = true});
    }
    co_return written;
}

// Only drops the proposal from the state; nothing is written to the chat or to the script.
void CodegenConsoleController::rejectReview(const QString &agentId)
{
    activityNotifier(agentId).update({.showProposedScript = false, .clearReviewResult = true});
}

void CodegenConsoleController::setProposedScriptVisible(const QString &agentId, bool visible)
{
    activityNotifier(agentId).update({.showProposedScript = visible});
}

// Offers the models that are enabled and allowed for planning, leaving out those of the "ollama"
// provider. The service's order is kept, and the list may be empty.
QList<EnabledLlmConfig> CodegenConsoleController::availableLlms() const
{
    QList<EnabledLlmConfig> llms;
    for (const EnabledLlmConfig &llm : LlmService::instance().enabledLlms()) {
        if (llm.enabled && llm.allowPlanner && llm.providerId != u"ollama"_s) {
            llms.append(llm);
        }
    }
    return llms;
}

// Turns the service's empty id into no value, so callers can tell "no default" from a real id. The
// id is not checked against availableLlms.
std::optional<QString> CodegenConsoleController::defaultLlmId() const
{
    const QString &id = LlmService::instance().defaultPlannerLlmId();
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

} // namespace tovrin
