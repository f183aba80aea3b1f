/*
 * Carries out what the user does in the run console: sends messages, stops and clears runs, and
 * answers runs that paused for a choice, a file grant or a workflow update. The callbacks set by
 * bindRunConsole look up the selected agent and start the matching flow in the state's task scope.
 * An answer is gathered into one JSON reply, which first replaces the request message inside
 * updateUi and then goes through answerPausedRun, where the agent is saved and the run continued.
 * Dialogs and services are awaited, so the screen or this object may be gone afterwards; flows
 * therefore check a QPointer to themselves and isShown again before they touch the chat.
 */
#include "controllers/run_console/chat_actions.h"

#include "controllers/confirmation_prompt.h"
#include "controllers/controllers_logging.h"
#include "controllers/home/chat_page_state.h"
#include "controllers/run_console/chat_panel_controller.h"
#include "controllers/run_console/runtime_option_text_prompt.h"
#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/mcp_access_grant.h"
#include "models/message.h"
#include "models/ollama_setup_status.h"
#include "models/timestamp.h"
#include "platform/path_style.h"
#include "services/llm/llm_service.h"
#include "services/llm/ollama_setup_service.h"
#include "services/mcp/access_grant_service.h"
#include "services/mcp/mcp_service.h"
#include "services/runs/agent_execution_runtime.h"
#include "services/workflow/planner_service.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kOllamaPreflightSentence =
    u"Open Settings to finish preparing Ollama before starting this run."_s;
// These two texts go back to the paused run in the reply's "message" field. They address the
// model, not the user, and tell it not to repeat the tool call.
const QString kWorkflowAppliedMessage =
    u"agent_workflow.md has been saved to disk. The update is complete - do not call "
    "update_agent_workflow again unless the content needs to change further."_s;
const QString kWorkflowDiscardedMessage =
    u"The user discarded this proposed update. agent_workflow.md was left unchanged. Do not "
    "call update_agent_workflow again with the same content."_s;

// Stamps the message with the current time and leaves its kind and payload at their defaults.
// Typed text is passed with isUser true, event lines such as "[User selected option: ...]" with
// isToolEvent true.
Message chatMessage(const QString &text, bool isUser, bool isToolEvent)
{
    Message message;
    message.text = text;
    message.isUser = isUser;
    message.isToolEvent = isToolEvent;
    message.timestamp = Timestamp::now();
    return message;
}

// Only a JSON true counts; text, numbers and null do not.
bool isTrue(const Json &object, const char *key)
{
    if (!object.is_object()) {
        return false;
    }
    const auto value = object.find(key);
    // The type check has to come before get<bool>(), which throws for a value of another type.
    return value != object.end() && value->is_boolean() && value->get<bool>();
}

// Reduces the option ids a request may offer to the four decisions handleFileAccessDecision knows.
// An id not listed here, an empty one included, becomes "allow_once", which counts as an approval,
// so a new option that refuses needs its own case.
QString fileAccessDecisionFor(const QString &optionId)
{
    if (optionId == u"always_file"_s || optionId == u"always_allow_file"_s) {
        return u"always_file"_s;
    }
    if (optionId == u"allow_folder"_s || optionId == u"allow_containing_folder"_s) {
        return u"allow_folder"_s;
    }
    if (optionId == u"deny"_s) {
        return u"deny"_s;
    }
    return u"allow_once"_s;
}

// Whether the message asks the user to choose among options one of which has that id.
bool offersOption(const Message &message, const QString &optionId)
{
    // An empty id matches no message, so a decision without an option id marks no request as
    // answered.
    if (optionId.isEmpty() || message.kind != MessageKind::runtimeUserInputRequest
        || !message.payload) {
        return false;
    }
    const auto options = message.payload->find("options");
    if (options == message.payload->end() || !options->is_array()) {
        return false;
    }
    // Entries that are not objects are skipped rather than failing the whole list.
    return std::any_of(options->begin(), options->end(), [&optionId](const Json &option) {
        return option.is_object() && textFormOf(option, "id") == optionId;
    });
}

// Compares the path as plain text, with no normalising, so it has to be the same text the request
// carried. Two kinds qualify because a file request can be shown as an access request or as a
// question with options.
bool asksForPath(const Message &message, const QString &path)
{
    if ((message.kind != MessageKind::mcpAccessRequest
         && message.kind != MessageKind::runtimeUserInputRequest)
        || !message.payload) {
        return false;
    }
    const std::optional<QString> asked = optionalTextFormOf(*message.payload, "path");
    return asked && *asked == path;
}

// The answered form of a request message: the same kind, the old payload with the decision and
// the old time.
Message answeredRequest(const Message &request, const QString &text, const Json &decision)
{
    Message answered;
    answered.text = text;
    answered.kind = request.kind;
    // A request without a payload starts from an empty object, so the decision still has a place
    // to go.
    Json payload = request.payload.value_or(Json::object());
    // The whole reply sits under this one key; the request's other entries, its options among
    // them, stay as they were.
    payload["decision"] = decision;
    answered.payload = std::move(payload);
    answered.timestamp = request.timestamp;
    return answered;
}

// Without an option the reply gets neither key, as when the decision comes straight from the
// onFileAccessDecision callback.
void appendSelectedOption(Json &reply, const std::optional<Json> &option)
{
    if (option) {
        reply["optionId"] = textFormOf(*option, "id");
        reply["label"] = textFormOf(*option, "label");
    }
}

} // namespace

ChatActions::ChatActions(ChatPageState &state, ChatActionDialogs dialogs, QObject *parent)
    : QObject(parent)
    , m_state(&state)
    , m_dialogs(std::move(dialogs))
{
}

ChatActions::~ChatActions() = default;

void ChatActions::bindRunConsole(RunConsoleInputs &inputs)
{
    // The callbacks are stored in the inputs and can be called after this object is gone, so they
    // hold it weakly.
    const QPointer<ChatActions> self(this);
    inputs.onSendMessage = [self](const QString &text,
                                  const std::optional<QString> &attachmentFileName,
                                  const std::optional<QString> &attachmentRelativePath) {
        // A destroyed object yields a null agent here, so the body dereferences self only while it
        // exists. The other callbacks use the same test.
        if (const std::shared_ptr<Agent> agent = self ? self->currentAgent() : nullptr) {
            self->m_state->tasks().start(
                u"Sending a message"_s,
                self->handleSendMessage(agent, text, attachmentFileName, attachmentRelativePath));
        }
    };
    inputs.onStopExecution = [self] {
        if (const std::shared_ptr<Agent> agent = self ? self->currentAgent() : nullptr) {
            self->requestStopExecution(agent);
        }
    };
    inputs.onClearChatHistory = [self] {
        if (const std::shared_ptr<Agent> agent = self ? self->currentAgent() : nullptr) {
            self->clearChatHistory(agent);
        }
    };
    inputs.onFileAccessDecision = [self](const Json &payload, const QString &decision) {
        if (const std::shared_ptr<Agent> agent = self ? self->currentAgent() : nullptr) {
            // The payload is the request itself here and no option was picked, hence the nullopt.
            self->m_state->tasks().start(
                u"Answering a file-access request"_s,
                self->handleFileAccessDecision(agent, payload, decision, std::nullopt));
        }
    };
    inputs.onRuntimeInputOptionSelected = [self](const Json &payload, const Json &option) {
        if (const std::shared_ptr<Agent> agent = self ? self->currentAgent() : nullptr) {
            self->m_state->tasks().start(
                u"Answering a run's question"_s,
                self->handleRuntimeInputOptionSelected(agent, payload, option));
        }
    };
}

// The preflight comes before any change to the chat, so a refused send adds no message and starts
// no run. Once it passes, the message is shown, and saving and running are started without waiting
// for either.
QCoro::Task<> ChatActions::handleSendMessage(std::shared_ptr<Agent> agent, QString text,
                                             std::optional<QString> attachmentFileName,
                                             std::optional<QString> attachmentRelativePath)
{
    const QPointer<ChatActions> self(this);
    QCoro::Task<bool> preflight = ensureInteractiveOllamaPreflight(agent);
    const bool mayRun = co_await std::move(preflight);
    // The preflight also answers true when the screen went away while it was checking, so its
    // result alone is not enough to go on.
    if (!self || !isShown() || !mayRun) {
        co_return;
    }
    // The chat and the model get different texts. For "Check this" with files/a.pdf, the chat
    // shows the text and a line with the name a.pdf, while the prompt gets "[Attached file:
    // files/a.pdf (original name: a.pdf). ..." after a blank line. With no typed text the chat
    // shows the attachment line alone.
    QString shown = text;
    QString prompt = text;
    if (attachmentRelativePath) {
        const QString fileName = attachmentFileName.value_or(QString());
        const QString line = u"📎 "_s + fileName;
        shown = text.isEmpty() ? line : text + u'\n' + line;
        prompt = text + u"\n\n[Attached file: "_s + *attachmentRelativePath + u" (original name: "_s
                 + fileName
                 + u"). Use this exact path as the \"attachment\" argument to "
                   "publish_intake_event — do not read or summarize its contents.]"_s;
    }
    // The lambda captures locals by reference, so it must run before updateUi returns.
    m_state->runHost().updateUi([&] {
        agent->unreadCount = 0;
        agent->messages.append(chatMessage(shown, true, false));
    });
    persistUnawaited(agent);
    // The message counts as a reply when the agent has a non-empty waiting run id, or an active
    // plan id together with the status "waiting_for_user". An active plan with the status
    // "completed" therefore leads to a new conversation.
    const bool continues =
        (agent->waitingRunExecutionId && !agent->waitingRunExecutionId->isEmpty())
        || (agent->activePlanExecutionId && !agent->activePlanExecutionId->isEmpty()
            && agent->executionStatus == u"waiting_for_user"_s);
    if (continues) {
        m_state->tasks().start(u"Continuing the run"_s, continuePlanExecution(agent, prompt));
    } else {
        m_state->tasks().start(u"Starting the run"_s, startNewConversation(agent, prompt));
    }
}

// Takes the provider and model from the agent's preferred LLM when that resolves to an entry, else
// from the service's own settings. Providers other than Ollama pass at once, without a readiness
// check.
QCoro::Task<bool> ChatActions::ensureInteractiveOllamaPreflight(std::shared_ptr<Agent> agent)
{
    const QPointer<ChatActions> self(this);
    const ChatPageServices &services = m_state->services();
    const std::optional<EnabledLlmConfig> entry =
        services.llmService.resolveRunLlmOverride(agent->preferredLlmId.value_or(QString()));
    const QString provider = entry ? entry->providerId : services.llmService.llmProvider();
    if (provider != u"ollama"_s) {
        co_return true;
    }
    const QString model = entry ? entry->modelId : services.llmService.model();
    QCoro::Task<OllamaSetupStatus> checking = services.ollamaSetupService.checkReadiness(model);
    const OllamaSetupStatus status = co_await std::move(checking);
    // True here can also mean that nobody is left to ask; handleSendMessage checks the screen
    // itself before it goes on.
    if (!self || !isShown() || status.state == OllamaSetupState::ready) {
        co_return true;
    }
    // With no dialog to explain the problem, a runtime that is not ready simply refuses the run.
    if (!m_dialogs.confirmation) {
        co_return false;
    }
    QCoro::Task<bool> asking = m_dialogs.confirmation->confirm(localRuntimeRequest(status.message));
    const bool openSettings = co_await std::move(asking);
    if (!self || !isShown() || !openSettings || !m_dialogs.showSettingsForm) {
        co_return false;
    }
    QCoro::Task<> settings = m_dialogs.showSettingsForm();
    co_await std::move(settings);
    // Closing the settings form does not resume the send: readiness is not checked again, and the
    // user has to send once more.
    co_return false;
}

// A missing runtime is an error here and in continuePlanExecution, because a message or an answer
// is waiting to be delivered. It is thrown inside the coroutine, so it reaches whoever awaits the
// task.
QCoro::Task<> ChatActions::startNewConversation(std::shared_ptr<Agent> agent, QString prompt)
{
    LiveAgentExecutionRuntime *runtime = m_state->agentExecutionRuntime();
    if (!runtime) {
        throw StateError(u"The home screen has not been initialised."_s);
    }
    QCoro::Task<> run = runtime->startNewConversation(std::move(agent), std::move(prompt),
                                                      m_state->runHost().executionUiBindings());
    co_await std::move(run);
}

QCoro::Task<> ChatActions::continuePlanExecution(std::shared_ptr<Agent> agent, QString reply)
{
    LiveAgentExecutionRuntime *runtime = m_state->agentExecutionRuntime();
    if (!runtime) {
        throw StateError(u"The home screen has not been initialised."_s);
    }
    QCoro::Task<> run = runtime->continuePlanExecution(
        std::move(agent), m_state->runHost().executionUiBindings(), std::move(reply));
    co_await std::move(run);
}

// Does nothing when the screen is not shown or no runtime exists, unlike the two operations above,
// which throw.
void ChatActions::requestStopExecution(const std::shared_ptr<Agent> &agent)
{
    LiveAgentExecutionRuntime *runtime = m_state->agentExecutionRuntime();
    if (!isShown() || !runtime) {
        return;
    }
    // The stop callback is handed to the runtime and may be called later, so it holds the host
    // weakly and does nothing once the host is gone.
    const QPointer<AgentRunHost> host(&m_state->runHost());
    AgentExecutionService::StopCallback stop = [host](const QString &agentId) {
        if (host) {
            host->executionController().requestStop(agentId);
        }
    };
    m_state->tasks().start(
        u"Stopping the run"_s,
        runtime->requestStopExecution(agent, std::move(stop), host->executionUiBindings()));
}

// Returns quietly without a runtime. The result is not awaited; a failure ends up in the state's
// task scope.
void ChatActions::clearChatHistory(const std::shared_ptr<Agent> &agent)
{
    LiveAgentExecutionRuntime *runtime = m_state->agentExecutionRuntime();
    if (!runtime) {
        return;
    }
    m_state->tasks().start(
        u"Clearing the chat"_s,
        runtime->clearChatHistory(agent, m_state->runHost().executionUiBindings()));
}

// Sorts the chosen option by its action type. A file request or a workflow update goes to its own
// handler; any other type is a plain choice, which may first ask for text and is then answered
// here.
QCoro::Task<> ChatActions::handleRuntimeInputOptionSelected(std::shared_ptr<Agent> agent,
                                                            Json request, Json option)
{
    // Checked before anything else, so a disabled option opens no dialog and leaves the run
    // paused.
    if (isTrue(option, "disabled")) {
        co_return;
    }
    // An action that is not an object reads as an empty one: a plain choice.
    const Json action = objectOr(option, "action");
    const QString actionType = textFormOf(action, "type");
    if (actionType == u"request_file_access"_s) {
        const QString decision = fileAccessDecisionFor(textFormOf(option, "id"));
        // The action takes the place of the request, as it carries the path, scope and server of
        // the file access. The option goes along so that its id and label reach the reply.
        QCoro::Task<> answering =
            handleFileAccessDecision(std::move(agent), action, decision, option);
        co_await std::move(answering);
        co_return;
    }
    if (actionType == u"confirm_workflow_update"_s) {
        QCoro::Task<> answering = handleWorkflowUpdateDecision(std::move(agent), action, option);
        co_await std::move(answering);
        co_return;
    }

    const QPointer<ChatActions> self(this);
    std::optional<QString> text;
    if (isTrue(option, "requiresText")) {
        QString description = textFormOf(option, "description");
        // The fallbacks serve the dialog only. The reply further down still carries the option's
        // own label, even when that is blank.
        if (EcmaText::trimmed(description).isEmpty()) {
            description = textFormOf(request, "prompt");
        }
        QString label = textFormOf(option, "label");
        if (EcmaText::trimmed(label).isEmpty()) {
            label = u"Continue"_s;
        }
        QCoro::Task<std::optional<QString>> asking = promptForRuntimeOptionText(description, label);
        const std::optional<QString> entered = co_await std::move(asking);
        // Cancelling or entering only blanks gives up the answer: the request stays open in the
        // chat and the run stays paused.
        if (!self || !entered || EcmaText::trimmed(*entered).isEmpty()) {
            co_return;
        }
        text = EcmaText::trimmed(*entered);
    }
    // A choice with text becomes, for instance, {"status":"selected","optionId":"b","label":"Plan
    // B","text":"from May"}. The "text" key is left out when the option asks for none.
    Json reply = Json::object();
    reply["status"] = "selected";
    reply["optionId"] = textFormOf(option, "id");
    reply["label"] = textFormOf(option, "label");
    if (text) {
        reply["text"] = *text;
    }
    if (!isShown()) {
        co_return;
    }
    // Has to come before answerPausedRun, which takes the agent and the reply by move.
    m_state->runHost().updateUi([&] {
        markRuntimeInputOptionSelected(*agent, reply);
        agent->messages.append(chatMessage(
            u"[User selected option: "_s + textFormOf(reply, "label") + u']', false, true));
    });
    QCoro::Task<> answering = answerPausedRun(std::move(agent), std::move(reply));
    co_await std::move(answering);
}

// Turns a decision into a grant or a denial, replaces the request in the chat and continues the
// run. Only an approval calls the grant service; a denial is just reported back.
QCoro::Task<> ChatActions::handleFileAccessDecision(std::shared_ptr<Agent> agent, Json request,
                                                    QString decision,
                                                    std::optional<Json> selectedOption)
{
    // The request's own execution id wins, and the agent's waiting run fills in when it is blank.
    // With neither there is no run to grant for or to answer, so nothing happens.
    QString executionId = textFormOf(request, "executionId");
    if (EcmaText::trimmed(executionId).isEmpty()) {
        executionId = agent->waitingRunExecutionId.value_or(QString());
    }
    if (EcmaText::trimmed(executionId).isEmpty()) {
        co_return;
    }
    const QString path = textFormOf(request, "path");
    const QString access = optionalTextFormOf(request, "access").value_or(u"read"_s);
    const QString scope = optionalTextFormOf(request, "scope").value_or(u"file"_s);
    const QString serverId = textFormOf(request, "mcpServerId");
    const QString toolName = textFormOf(request, "relatedToolName");
    // An empty server id means that the request came from the built-in file tool and not from an
    // MCP server.
    const bool forMcpServer = !serverId.isEmpty();
    const bool approves = decision != u"deny"_s;
    // The grant covers a folder if either the user chose one or the request asked for one. A
    // request with scope "file" answered by "allow_folder" gives "directory"; one with scope
    // "directory" answered by "allow_once" stays "directory".
    const QString grantScope =
        decision == u"allow_folder"_s || scope == u"directory"_s ? u"directory"_s : u"file"_s;
    // Persistence follows the decision alone, not the scope: "always_file" and "allow_folder"
    // last, "allow_once" gives "once".
    const QString persistence =
        decision == u"always_file"_s || decision == u"allow_folder"_s ? u"persistent"_s : u"once"_s;

    const QPointer<ChatActions> self(this);
    Json reply = Json::object();
    if (approves) {
        // A folder grant names the folder and not the file: for /work/a.txt it is /work, unless
        // /work/a.txt is itself an existing folder.
        const QString grantedPath =
            grantScope == u"directory"_s ? containingFolderForAccessPath(path) : path;
        try {
            // Built-in requests have no server or tool of their own, so fixed names take their
            // place in the grant.
            QCoro::Task<McpAccessGrant> approving = m_state->accessGrantService().approve(
                access, agent->id, executionId,
                forMcpServer ? serverId : AccessGrantService::builtinServerId(), grantedPath,
                persistence, grantScope, forMcpServer ? toolName : kBuiltinFileAccessToolName);
            const McpAccessGrant grant = co_await std::move(approving);
            if (!self) {
                co_return;
            }
            if (forMcpServer) {
                // The context is set before the notification, because an MCP server told that its
                // roots changed may ask for the new list at once.
                McpService::instance().setRootsContext(agent->id, executionId, serverId);
                QCoro::Task<> notifying =
                    McpService::instance().notifyRootsListChanged(serverId, agent->id);
                co_await std::move(notifying);
                if (!self) {
                    co_return;
                }
            }
            // The reply repeats what was granted, not what was asked, so the run learns the path
            // and scope it can really use.
            reply["status"] = "approved";
            reply["scope"] = grant.scope;
            reply["path"] = grant.path;
            reply["persistence"] = grant.persistence;
        } catch (const std::exception &) {
            // A failed approval or notification ends here: the error is shown, the request stays
            // unanswered in the chat and the run is not continued.
            if (self) {
                reportDecisionFailure();
            }
            co_return;
        }
    } else {
        // A denial echoes the scope and path of the request, with "none" as its persistence.
        reply["status"] = "denied";
        reply["scope"] = scope;
        reply["path"] = path;
        reply["persistence"] = "none";
    }
    appendSelectedOption(reply, selectedOption);
    if (!isShown()) {
        co_return;
    }

    m_state->runHost().updateUi([&] {
        const QString optionId = selectedOption ? textFormOf(*selectedOption, "id") : QString();
        // Walks back from the newest message and replaces only the first match. The path
        // identifies the request; when the answer came from an option, a message offering that
        // option's id matches too.
        for (qsizetype index = agent->messages.size() - 1; index >= 0; --index) {
            const Message &message = agent->messages.at(index);
            if (!asksForPath(message, path)
                && !(selectedOption && offersOption(message, optionId))) {
                continue;
            }
            QString text;
            if (approves) {
                // Names the granted path, which for a folder grant can differ from the path the
                // request asked for.
                text = u"File access approved for %1."_s.arg(textFormOf(reply, "path"));
            } else if (!selectedOption) {
                // Without an option the denial is spelled out; with one, the text is the option's
                // label, or its id when the label is empty.
                text = u"File access denied for %1."_s.arg(path);
            } else {
                QString label = textFormOf(*selectedOption, "label");
                text = u"Selected %1."_s.arg(label.isEmpty() ? optionId : label);
            }
            // The message reference points into the list and shows the new content after this
            // line, so the answered form is built from it first.
            agent->messages[index] = answeredRequest(message, text, reply);
            break;
        }
        const QString event = approves ? u"[MCP access approved: %1 %2]"_s.arg(
                                  textFormOf(reply, "scope"), textFormOf(reply, "path"))
                                       : u"[MCP access denied: %1]"_s.arg(path);
        // The event line is added even when no request message was found to replace.
        agent->messages.append(chatMessage(event, false, true));
    });
    QCoro::Task<> answering = answerPausedRun(std::move(agent), std::move(reply));
    co_await std::move(answering);
}

// Answers a proposed change of agent_workflow.md. The file is saved before the chat or the run
// hears of it, so a failed save leaves the request open and the run paused.
QCoro::Task<> ChatActions::handleWorkflowUpdateDecision(std::shared_ptr<Agent> agent, Json action,
                                                        Json option)
{
    const QPointer<ChatActions> self(this);
    const QString markdown = textFormOf(action, "workflow_markdown");
    // Blank markdown is how an option says discard; nothing is written then. Otherwise the text is
    // saved as it came, not trimmed.
    const bool applies = !EcmaText::trimmed(markdown).isEmpty();
    if (applies) {
        try {
            QCoro::Task<> saving = m_state->plannerService().savePlan(agent->id, markdown);
            co_await std::move(saving);
        } catch (const std::exception &) {
            if (self) {
                reportDecisionFailure();
            }
            co_return;
        }
        if (!self) {
            co_return;
        }
    }
    Json reply = Json::object();
    reply["status"] = "selected";
    reply["optionId"] = textFormOf(option, "id");
    reply["label"] = textFormOf(option, "label");
    // The run gets the outcome twice: as a flag and as a sentence for the model.
    reply["applied"] = applies;
    reply["message"] = applies ? kWorkflowAppliedMessage : kWorkflowDiscardedMessage;
    if (!isShown()) {
        co_return;
    }
    m_state->runHost().updateUi([&] {
        markRuntimeInputOptionSelected(*agent, reply);
        agent->messages.append(chatMessage(
            applies ? u"[Workflow update applied: agent_workflow.md updated for future runs]"_s
                    : u"[Workflow update discarded: agent_workflow.md unchanged]"_s,
            false, true));
    });
    QCoro::Task<> answering = answerPausedRun(std::move(agent), std::move(reply));
    co_await std::move(answering);
}

void ChatActions::markRuntimeInputOptionSelected(Agent &agent, const Json &decision)
{
    const QString optionId = textFormOf(decision, "optionId");
    // Goes from the newest message back and stops at the first match, so when two requests both
    // offer "yes", the later one is marked.
    for (qsizetype index = agent.messages.size() - 1; index >= 0; --index) {
        const Message &message = agent.messages.at(index);
        if (!offersOption(message, optionId)) {
            continue;
        }
        QString label = textFormOf(decision, "label");
        // An option without a label is shown by its id: optionId "b" gives "Selected b."
        if (label.isEmpty()) {
            label = optionId;
        }
        agent.messages[index] = answeredRequest(message, u"Selected %1."_s.arg(label), decision);
        return;
    }
}

QCoro::Task<std::optional<QString>> ChatActions::promptForRuntimeOptionText(QString description,
                                                                            QString label)
{
    if (!m_dialogs.optionText) {
        co_return std::nullopt;
    }
    // The dialog takes the label first and the description second, the reverse of this method's
    // own order.
    QCoro::Task<std::optional<QString>> asking =
        m_dialogs.optionText->promptForText(label, EcmaText::trimmed(description));
    const std::optional<QString> text = co_await std::move(asking);
    co_return text;
}

QString ChatActions::containingFolderForAccessPath(const QString &path)
{
    QString trimmed = EcmaText::trimmed(path);
    if (trimmed.isEmpty()) {
        return trimmed;
    }
    const QFileInfo info(trimmed);
    // Workbooks are told by their ending alone, so even a real folder named Book.xlsx yields its
    // parent.
    const bool workbook = trimmed.endsWith(u".xlsx"_s, Qt::CaseInsensitive)
                          || trimmed.endsWith(u".xlsm"_s, Qt::CaseInsensitive);
    if (info.isDir() && !workbook) {
        return trimmed;
    }
    // A trailing separator names the folder itself, whose parent is wanted.
    QString portable = QDir::fromNativeSeparators(trimmed);
    // For a missing folder, /data/in/ becomes /data/in, whose parent is /data. The size check
    // keeps the root "/" from being cut to nothing.
    while (portable.size() > 1 && portable.endsWith(u'/')) {
        portable.chop(1);
    }
    // A bare name such as a.txt has no folder part; QFileInfo gives "." for it.
    return platform::PathStyle::toNative(QFileInfo(portable).path());
}

ConfirmationRequest ChatActions::localRuntimeRequest(const QString &statusMessage)
{
    ConfirmationRequest request;
    request.title = u"Local Runtime Required"_s;
    request.text = statusMessage + u"\n\n"_s + kOllamaPreflightSentence;
    request.cancelLabel = u"Cancel"_s;
    request.confirmLabel = u"Open Settings"_s;
    request.filled = true;
    return request;
}

bool ChatActions::isShown() const
{
    // The QPointer turns null when the state is destroyed, so a flow that resumes late gets false
    // here instead of reaching into it.
    return m_state && m_state->isShown();
}

// Null when the state is gone or no agent is selected; the callbacks from bindRunConsole do
// nothing then.
std::shared_ptr<Agent> ChatActions::currentAgent() const
{
    if (!m_state || m_state->selectedAgentId().isEmpty()) {
        return nullptr;
    }
    return m_state->runHost().trackedAgentById(m_state->selectedAgentId());
}

// Runs in the host's task scope, not in the state's, where the chat flows run.
void ChatActions::persistUnawaited(const std::shared_ptr<Agent> &agent)
{
    AgentRunHost &host = m_state->runHost();
    host.tasks().start(u"Saving the agent"_s, host.persistTrackedAgent(agent));
}

// Called from inside catch blocks, while the exception is still the current one; the same text
// goes to the log and to the status line.
void ChatActions::reportDecisionFailure()
{
    const QString error = currentErrorText();
    qCWarning(lcControllers).noquote() << u"Failed to apply run decision: "_s + error;
    m_state->setAppStatusMessage(error, ChatPageState::AppStatusTone::error);
}

// The last step of the answers to a paused run. The save is started before the run goes on, after
// the caller has put the answer in the chat, and the agent is moved away only in the second call.
QCoro::Task<> ChatActions::answerPausedRun(std::shared_ptr<Agent> agent, Json reply)
{
    persistUnawaited(agent);
    QCoro::Task<> continuing = continuePlanExecution(std::move(agent), dumpCompact(reply));
    co_await std::move(continuing);
}

} // namespace tovrin
