/*
 * Runs PlannerTurnController with real planner, console and workspace services against a local
 * model server that plays scripted replies. A test queues replies, starts a turn or an improvement
 * pass, and then compares the messages in memory, the history and state files, the workflow
 * document and the recorded requests. The workspace decides which agent is open, and replies for
 * another agent must not change anything on disk but the conversation. Delayed replies open a
 * window in which a test can stop a turn, switch agents or clear the history; it first waits for
 * the request to arrive, so the interruption falls into the middle of the turn.
 */
#include "controllers/planner/planner_turn_controller.h"

#include "coro_test.h"
#include "fake_model_server.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/tool_stream_event.h"
#include "platform/build_settings.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"
#include "services/planner/planner_console_service.h"
#include "services/planner/planner_workspace_controller.h"
#include "services/workflow/planner_service.h"
#include "test_environment.h"
#include "wait.h"

#include <nlohmann/json.hpp>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

using namespace tovrin;
using Server = test::FakeModelServer;
using Role = PlannerConsoleRole;
using Status = PlannerSuggestionStatus;

const QString kAgent = u"a1"_s;
const QString kOther = u"a2"_s;
// Patches in these tests quote sentences of this text literally as their target, so a change of
// wording here has to be repeated there. Its headings also supply the two parts the improvement
// pass works on.
const QString kWorkflow =
    u"## Goal\nSort the receipts.\n\n## Acceptance Criteria\n- Every receipt is filed.\n\n"
    "## Steps\n1. Read the receipts.\n2. File them.\n"_s;

// The three settings refer to each other: the model row names the provider row by its id, and the
// default names the model row by "openai_gpt". A change to one id has to be made in both places,
// or the planner has no model to use.
QString accountText()
{
    return u"llm_providers_json = '[{\"id\":\"openai\",\"providerId\":\"openai\",\"apiKey\":"
           u"\"sk-openai\"}]'\n"
           u"enabled_llms_json = '[{\"id\":\"openai_gpt\",\"providerId\":\"openai\","
           u"\"modelId\":\"gpt-5.5\",\"allowPlanner\":true}]'\n"
           u"default_planner_llm_id = 'openai_gpt'\n"_s;
}

// A scripted reply whose text is the JSON object, taken only by a request holding the marker
// when one is given.
Server::OpenAiTurn reply(const Json &object, const QString &marker = QString(),
                         std::chrono::milliseconds delay = std::chrono::milliseconds(0))
{
    Server::OpenAiTurn turn;
    // Derives the id from content and marker, so equal arguments give an equal id. Tests rely on
    // this when they call reply() again just to learn which response id should have been stored or
    // sent.
    turn.id = u"resp_"_s + QString::number(qHash(dumpCompact(object) + marker));
    turn.text = dumpCompact(object);
    turn.delay = delay;
    if (!marker.isEmpty()) {
        // Looks for the marker anywhere in the request body, which lets replies find their turn
        // even when requests overlap. The marker is captured by value because the predicate
        // outlives this call.
        turn.matches = [marker](const Json &body) { return dumpCompact(body).contains(marker); };
    }
    return turn;
}

// The base of the scripted objects. The message key is present even without a message; the empty
// text makes the controller fall back to a sentence of its own, such as "Planner response
// received."
Json replyObject(const char *type, const QString &message = QString())
{
    Json object = Json::object();
    object["type"] = type;
    object["assistant_message"] = message;
    return object;
}

// Title and description are made from the id, so a test can predict a line such as "Applied: Patch
// p1" from the id alone.
Json patchJson(const QString &id, const QString &target, const QString &replacement)
{
    Json patch = Json::object();
    patch["id"] = id;
    patch["title"] = u"Patch "_s + id;
    patch["description"] = u"Changes "_s + id;
    patch["kind"] = "workflow_patch";
    patch["target_text"] = target;
    patch["replacement_text"] = replacement;
    return patch;
}

// Takes the patches by value so they can be moved into the array. Without patches the array is
// still present but empty, which the pass reports as no change to apply.
Json sectionReply(std::vector<Json> patches, const QString &message = QString())
{
    Json object = replyObject("section_suggestion", message);
    object["suggestions"] = Json::array();
    for (Json &patch : patches) {
        object["suggestions"].push_back(std::move(patch));
    }
    return object;
}

// The verdict decides whether a pass applies the patch just judged: "better" does, "worse" does
// not. A message becomes part of the line in the pass summary.
Json evaluationReply(const char *verdict, const QString &message = QString())
{
    Json object = replyObject("evaluation", message);
    object["verdict"] = verdict;
    return object;
}

// The error text of a workflow-mode reply the strict reader refuses.
QString refusalOf(const Json &object)
{
    // Gets the expected wording from the reader itself, so the tests do not repeat it. An accepted
    // object gives an empty string, which is why a test checks the result for content before using
    // it.
    try {
        PlannerConsoleService::parseResponse(dumpCompact(object), false);
    } catch (const std::exception &error) {
        return errorText(error);
    }
    return QString();
}

// Leaves the kind at its default, so the result is not a workflow patch. Its title also serves as
// a marker: a turn that applies the suggestion sends "Shorter steps" to the model.
PlannerSuggestion textEdit(const QString &id)
{
    PlannerSuggestion suggestion;
    suggestion.id = id;
    suggestion.title = u"Shorter steps"_s;
    suggestion.description = u"Merge steps."_s;
    return suggestion;
}

// Starts from a text edit and turns it into a patch. The target is optional so that a patch
// without one can be built, which applyPatchSuggestion() has to ignore.
PlannerSuggestion patchSuggestion(const QString &id, std::optional<QString> target,
                                  std::optional<QString> replacement)
{
    PlannerSuggestion suggestion = textEdit(id);
    suggestion.kind = PlannerSuggestionKind::workflowPatch;
    suggestion.title = u"Patch "_s + id;
    suggestion.targetText = std::move(target);
    suggestion.replacementText = std::move(replacement);
    return suggestion;
}

QStringList contents(const QList<PlannerConsoleMessage> &messages)
{
    QStringList texts;
    for (const PlannerConsoleMessage &message : messages) {
        texts.append(message.content);
    }
    return texts;
}

// Wires the services together as a chain: console and workspace use the planner service, and the
// controller uses both of them. Two agents are stored with the same workflow, and the first is
// bound as the open one. Each test has to call ensureLoaded() itself to have an existing history
// read.
class PlannerTurnControllerTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        // The address has to be in place before a turn sends its request, so that the request
        // reaches the local server.
        platform::BuildSettings::current().openAiBaseUrl = server.http().baseUrl();
        QCoro::waitFor(signIn());
        FileIo::writeTextAtomic(AppPaths::instance().accountConfigPath(), accountText());
        // Drops an instance left by an earlier test. The settings are loaded after the account
        // file has been written, as the model and its key come from that file.
        LlmService::resetInstance();
        LlmService::instance().loadInitialSettings();
        // A knowledge base with an index and one entry. The tool call test loads "curl" by name
        // and expects the text of that entry as its result.
        FileIo::writeTextAtomic(AppPaths::instance().plannerKbPath() + u"/index.md"_s,
                                u"- curl: HTTP calls\n"_s);
        FileIo::writeTextAtomic(AppPaths::instance().plannerKbPath() + u"/curl.md"_s,
                                u"Use run_bash_command."_s);
        m_planner = std::make_unique<PlannerService>(AppPaths::instance());
        m_console = std::make_unique<PlannerConsoleService>(LlmService::instance(), *m_planner);
        m_workspace = std::make_unique<PlannerWorkspaceController>(*m_planner);
        m_controller = std::make_unique<PlannerTurnController>(*m_console, *m_workspace);
        QObject::connect(m_controller.get(), &PlannerTurnController::changed,
                         [this] { ++notifications; });
        QCoro::waitFor(m_planner->savePlan(kAgent, kWorkflow));
        QCoro::waitFor(m_planner->savePlan(kOther, kWorkflow));
        bindEditor(kAgent);
    }
    void TearDown() override
    {
        // Destroys in the reverse order of construction, since each object was given references to
        // ones made before it.
        m_controller.reset();
        m_workspace.reset();
        m_console.reset();
        m_planner.reset();
        TestEnvironment::TearDown();
    }

    // Binds the agent as the plan editor does: the draft reader answers the stored document.
    void bindEditor(const QString &agentId)
    {
        // Both callbacks hand over to member coroutines. The id is captured by value, so the
        // reader keeps answering for this agent until another bind() replaces it.
        m_workspace->bind(
            agentId, [this, agentId]() { return readEditor(agentId); },
            [this]() { return refreshEditor(); });
    }

    // The id is taken by value because the coroutine still needs it after suspending. The counter
    // goes up before the read and lets a test tell whether a draft came from the editor or
    // straight from the store.
    QCoro::Task<QString> readEditor(QString agentId)
    {
        ++draftReads;
        QString stored = co_await m_planner->readPlan(agentId);
        co_return stored;
    }

    // Finishes at once; there is no editor view here whose text would have to be replaced.
    QCoro::Task<> refreshEditor() { co_return; }

    // Describes a turn in which the person typed something. Tests of applied suggestions start
    // from this and switch the user message off.
    static PlannerTurnInputs ask(const QString &text, const QString &agentId = kAgent)
    {
        PlannerTurnInputs inputs;
        inputs.agentId = agentId;
        inputs.agentName = u"Receipts"_s;
        inputs.addUserMessage = true;
        inputs.userText = text;
        return inputs;
    }

    QString document(const QString &agentId = kAgent) const
    {
        return readUnderAgents(agentId + u"/instructions/agent_workflow.md"_s);
    }
    // Reads the stored history, not the controller's list, and gives "<missing>" as long as none
    // has been written. The same holds for the state file below.
    QString historyFile(const QString &agentId = kAgent) const
    {
        return readUnderAgents(agentId + u"/planner_history.json"_s);
    }
    QString stateFile(const QString &agentId = kAgent) const
    {
        return readUnderAgents(agentId + u"/planner_llm_state.json"_s);
    }

    // Waits until the model server has received this many requests.
    QCoro::Task<bool> requestsReached(qsizetype count)
    {
        // Counts what the server has recorded so far, which includes earlier turns of the same
        // test unless clearRequests() was called in between.
        const std::function<bool()> reached = [this, count] {
            return server.openAiRequests().size() >= count;
        };
        // The result goes back to the test, which expects it to be true; a false one says that the
        // requests did not arrive in time.
        const bool ok = co_await test::waitUntilAsync(reached);
        co_return ok;
    }

    // Returns the list by value, so each call gives a snapshot. Tests that look at several entries
    // keep one copy instead of asking again while a turn may be adding messages.
    QList<PlannerConsoleMessage> messages(const QString &agentId = kAgent) const
    {
        return m_controller->messagesFor(agentId);
    }
    QString lastMessage(const QString &agentId = kAgent) const
    {
        const QList<PlannerConsoleMessage> list = messages(agentId);
        return list.isEmpty() ? QString() : list.last().content;
    }

    PlannerTurnController &controller() { return *m_controller; }
    PlannerWorkspaceController &workspace() { return *m_workspace; }
    PlannerConsoleService &console() { return *m_console; }

    Server server;
    int notifications = 0;
    int draftReads = 0;

private:
    std::unique_ptr<PlannerService> m_planner;
    std::unique_ptr<PlannerConsoleService> m_console;
    std::unique_ptr<PlannerWorkspaceController> m_workspace;
    std::unique_ptr<PlannerTurnController> m_controller;
};

// ---- Turns ---------------------------------------------------------------------------------

CORO_TEST_F(PlannerTurnControllerTest, AcceptedWorkflowUpdateIsAppliedAndBothFilesAreSaved)
{
    // Reads the history into the controller before the first turn, as the real caller has to do.
    co_await controller().ensureLoaded(kAgent);
    // A text-edit suggestion of an earlier reply, which this turn applies.
    Json earlier = replyObject("review", u"Two ideas."_s);
    earlier["suggestions"] = Json::array({textEdit(u"s1"_s).toJson()});
    server.answerOpenAiTurns({reply(earlier)});
    co_await controller().runTurn(ask(u"Review it"_s));
    // Ends the test if the count is wrong, because the next line indexes into the list.
    CO_ASSERT_EQ(messages().size(), 2);
    EXPECT_EQ(messages()[1].suggestions.size(), 1);

    Json update = replyObject("workflow_update");
    update["workflow_markdown"] =
        u"## Goal\nSort and total the receipts.\n\n## Steps\n1. Read.\n"_s;
    server.answerOpenAiTurns({reply(update)});
    PlannerTurnInputs apply = ask(QString());
    // The turn comes from a button and not from typing, so no user message is added. That is why
    // the conversation ends with three messages and not four.
    apply.addUserMessage = false;
    apply.userText.reset();
    apply.kind = PlannerPromptKind::applyTextSuggestion;
    apply.selectedSuggestion = textEdit(u"s1"_s);
    co_await controller().runTurn(apply);

    EXPECT_TRUE(document().contains(u"Sort and total the receipts."_s));
    EXPECT_FALSE(controller().isLoading(kAgent));
    const QList<PlannerConsoleMessage> list = messages();
    CO_ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].role, Role::user);
    EXPECT_EQ(list[0].content, u"Review it"_s);
    EXPECT_TRUE(list[0].id.startsWith(u"planner-msg-"_s));
    EXPECT_NE(list[0].id, list[1].id);
    EXPECT_EQ(list[1].suggestions[0].status, Status::applied);
    EXPECT_EQ(list[2].role, Role::assistant);
    // The update carries an empty message, so the general sentence takes its place.
    EXPECT_EQ(list[2].content, u"Planner response received."_s);

    // The history file holds the three messages; the state file the last response id, and the
    // second turn was chained to the first.
    const Json history = Json::parse(historyFile().toStdString());
    EXPECT_EQ(history["messages"].size(), 3u);
    EXPECT_EQ(history["messages"][1]["suggestions"][0]["status"], "applied");
    const Json state = Json::parse(stateFile().toStdString());
    // Calls reply() with the same object to compute the id once more; it was hashed from the
    // content and so matches the one the server sent.
    EXPECT_EQ(QString::fromStdString(state["last_response_id"].get<std::string>()),
              reply(update).id);
    const QList<test::RecordedRequest> requests = server.openAiRequests();
    CO_ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].json()["previous_response_id"], Json(reply(earlier).id));
}

CORO_TEST_F(PlannerTurnControllerTest, UnchangedWorkflowUpdateLeavesTheSuggestionPending)
{
    co_await controller().ensureLoaded(kAgent);
    Json earlier = replyObject("review");
    earlier["suggestions"] = Json::array({textEdit(u"s1"_s).toJson()});
    Json same = replyObject("workflow_update", u"Done."_s);
    // The stored document with blank lines around it. Once the surrounding whitespace is ignored
    // it is the same text, so the controller must not treat it as a change.
    same["workflow_markdown"] = u"\n"_s + document() + u"\n\n"_s;
    server.answerOpenAiTurns({reply(earlier, u"Review it"_s), reply(same, u"Shorter steps"_s)});
    co_await controller().runTurn(ask(u"Review it"_s));

    PlannerTurnInputs apply = ask(u"ignored"_s);
    apply.addUserMessage = false;
    apply.kind = PlannerPromptKind::applyTextSuggestion;
    apply.selectedSuggestion = textEdit(u"s1"_s);
    const QString before = document();
    co_await controller().runTurn(apply);

    EXPECT_EQ(document(), before);
    // The reply's own "Done." is not shown, since it would claim a change that did not take place.
    // The suggestion stays pending for the same reason and can be applied again.
    EXPECT_EQ(lastMessage(),
              u"Planner returned a workflow update, but it did not change agent_workflow.md."_s);
    EXPECT_EQ(messages()[1].suggestions[0].status, Status::pending);
}

// Goes through the reply types in one conversation. The mode follows from which of the three
// active ids is set: page, scalar, table, or workflow when none is. Each case checks the sentence
// shown and that the turn has ended, so one bad reply cannot block the next case.
CORO_TEST_F(PlannerTurnControllerTest, RepliesAreHandledByTypeAndMode)
{
    co_await controller().ensureLoaded(kAgent);
    const QString before = document();
    const Json refused = Json::parse(R"({"type":"celebration","assistant_message":"x"})");
    const QString refusal = refusalOf(refused);
    EXPECT_FALSE(refusal.isEmpty());

    // One row per reply. The trailing count may be left out and is then zero, which also states
    // that suggestions in such a reply are not carried into the message.
    struct Case
    {
        const char *name;
        Json reply;
        std::optional<QString> pageId;
        std::optional<QString> scalarId;
        std::optional<QString> tableId;
        QString expected;
        int suggestions = 0;
    };
    // The message consists of blanks and counts as empty, so the general sentence appears while
    // the suggestion is kept.
    Json question = replyObject("question", u"  "_s);
    question["suggestions"] = Json::array({textEdit(u"q1"_s).toJson()});
    Json pageNoHtml = replyObject("page_update");
    pageNoHtml["page_id"] = "daily";
    pageNoHtml["html"] = "  ";
    Json page = replyObject("page_update");
    // The blanks around the id have to be removed before it is used as a file name; the check
    // after the loop looks for daily.html. The suggestion added below is expected to be dropped,
    // as the row leaves its count at zero.
    page["page_id"] = " daily ";
    page["html"] = "<html><body><p data-bind=\"x\"></p></body></html>";
    page["suggestions"] = Json::array({textEdit(u"p1"_s).toJson()});
    Json scalarNoDescription = replyObject("scalar_update");
    scalarNoDescription["name"] = "net_worth";
    scalarNoDescription["description"] = " ";
    Json scalar = replyObject("scalar_update", u"Defined it."_s);
    scalar["name"] = "net_worth";
    scalar["description"] = "Total in EUR";
    // Has a name and a description but no key field, and that alone is enough for the definition
    // to be rejected.
    Json tableNoKey = replyObject("table_update");
    tableNoKey["name"] = "cash";
    tableNoKey["description"] = "Cash per account";
    Json table = replyObject("table_update");
    table["name"] = "cash";
    table["description"] = "Cash per account";
    table["key_field"] = "account_id";
    table["columns"] = Json::array({"account_id", "balance"});
    Json emptyWorkflow = replyObject("workflow_update");
    emptyWorkflow["workflow_markdown"] = "  ";
    Json noSteps = replyObject("workflow_update");
    noSteps["workflow_markdown"] = "Just prose without structure.";

    const Case cases[] = {
        {"question, blank message", question, {}, {}, {}, u"Planner response received."_s, 1},
        {"page without html",
         pageNoHtml,
         u"daily"_s,
         {},
         {},
         u"Planner returned a page_update without valid page_id or html."_s},
        {"page", page, u"daily"_s, {}, {}, u"Page \"daily\" template updated."_s},
        {"scalar without description",
         scalarNoDescription,
         {},
         u"net_worth"_s,
         {},
         u"Planner returned a scalar_update without a valid name or description."_s},
        {"scalar", scalar, {}, u"net_worth"_s, {}, u"Defined it."_s},
        {"table without key field",
         tableNoKey,
         {},
         {},
         u"cash"_s,
         u"Planner returned a table_update without a valid name, description, or key_field."_s},
        {"table", table, {}, {}, u"cash"_s, u"Table \"cash\" defined."_s},
        {"empty workflow", emptyWorkflow, {}, {}, {}, u"Planner returned an empty workflow."_s},
        {"workflow without a heading",
         noSteps,
         {},
         {},
         {},
         u"Planner returned workflow text without a heading or numbered step."_s},
        {"refused reply",
         refused,
         {},
         {},
         {},
         u"Planner could not complete that request: "_s + refusal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.answerOpenAiTurns({reply(c.reply)});
        PlannerTurnInputs inputs = ask(QString::fromLatin1(c.name));
        inputs.activePageId = c.pageId;
        inputs.activeScalarId = c.scalarId;
        inputs.activeTableId = c.tableId;
        co_await controller().runTurn(inputs);
        // Copied out, because messages() returns a temporary list that is gone at the end of the
        // statement.
        const PlannerConsoleMessage last = messages().last();
        EXPECT_EQ(last.content, c.expected);
        EXPECT_EQ(last.role, Role::assistant);
        EXPECT_EQ(last.suggestions.size(), c.suggestions);
        EXPECT_FALSE(controller().isLoading(kAgent));
    }
    // The page is stored under its trimmed id; the scalar and table definitions exist.
    EXPECT_NE(readUnderAgents(kAgent + u"/pages/daily.html"_s), u"<missing>"_s);
    EXPECT_NE(readUnderAgents(kAgent + u"/data/scalars/net_worth.json"_s), u"<missing>"_s);
    EXPECT_NE(readUnderAgents(kAgent + u"/data/tables/cash.json"_s), u"<missing>"_s);
    // None of the ten replies may touch the workflow: the page, scalar and table updates write
    // elsewhere, and the two workflow updates are rejected for being blank or having no structure.
    EXPECT_EQ(document(), before);
}

CORO_TEST_F(PlannerTurnControllerTest, ChangesForAnAgentNoLongerOpenAreNotApplied)
{
    co_await controller().ensureLoaded(kAgent);
    Json page = replyObject("page_update");
    page["page_id"] = "daily";
    page["html"] = "<html><body></body></html>";
    server.answerOpenAiTurns({reply(page, QString(), std::chrono::milliseconds(300))});
    PlannerTurnInputs inputs = ask(u"Make a page"_s);
    inputs.activePageId = u"daily"_s;
    // The task runs as soon as it is created, up to its first wait. Keeping it in a variable
    // leaves the test free to act before the delayed reply arrives.
    QCoro::Task<> turn = controller().runTurn(inputs);
    // Without this wait the switch could come before the request was sent, and the test would no
    // longer cover a change in the middle of a turn.
    const bool sent = co_await requestsReached(1);
    EXPECT_TRUE(sent);
    // The person opens another agent while the reply is on its way.
    bindEditor(kOther);
    co_await std::move(turn);
    EXPECT_EQ(lastMessage(), u"Planner drafted a page \"daily\", but this agent is no longer "
                             "open, so it was not applied. Reopen this agent and ask Planner "
                             "again."_s);
    EXPECT_EQ(readUnderAgents(kAgent + u"/pages/daily.html"_s), u"<missing>"_s);

    // A workflow update for an agent that is not bound reads the stored document as its draft.
    Json update = replyObject("workflow_update");
    update["workflow_markdown"] = u"## Goal\nOther.\n"_s;
    server.answerOpenAiTurns({reply(update)});
    const int readsBefore = draftReads;
    co_await controller().runTurn(ask(u"Rewrite"_s));
    // The bound reader now belongs to the other agent. An unchanged counter proves that its text
    // was not used as the draft for this one.
    EXPECT_EQ(draftReads, readsBefore);
    EXPECT_TRUE(lastMessage().startsWith(u"Planner drafted a workflow update, but"_s));
    EXPECT_FALSE(document().contains(u"Other."_s));
}

// The mark for a running turn is kept per agent. A second turn for the same agent is dropped
// without being queued, while a turn for another agent runs and finishes in the meantime.
CORO_TEST_F(PlannerTurnControllerTest, OneTurnPerAgentAtATimeAndBlankTextIsRefused)
{
    co_await controller().ensureLoaded(kAgent);
    co_await controller().ensureLoaded(kOther);
    co_await controller().runTurn(ask(u"   "_s));
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_TRUE(server.openAiRequests().isEmpty());
    // Blank text leaves no trace: no message, no request and no history file.
    EXPECT_EQ(historyFile(), u"<missing>"_s);

    // The long delay keeps the first turn open while the other agent's turn runs to its end. Each
    // reply is tied to its request by marker, and there is none for "gamma-request" because that
    // request must not be sent.
    server.answerOpenAiTurns({reply(replyObject("question", u"First?"_s), u"alpha-request"_s,
                                    std::chrono::milliseconds(1500)),
                              reply(replyObject("question", u"Other?"_s), u"beta-request"_s)});
    QCoro::Task<> first = controller().runTurn(ask(u"alpha-request"_s));
    EXPECT_TRUE(controller().isLoading(kAgent));
    // A second turn for the same agent is ignored at once; another agent's turn runs.
    co_await controller().runTurn(ask(u"gamma-request"_s));
    co_await controller().runTurn(ask(u"beta-request"_s, kOther));
    EXPECT_EQ(contents(messages(kOther)), (QStringList{u"beta-request"_s, u"Other?"_s}));
    EXPECT_TRUE(controller().isLoading(kAgent));
    co_await std::move(first);
    EXPECT_EQ(contents(messages()), (QStringList{u"alpha-request"_s, u"First?"_s}));
    EXPECT_EQ(server.openAiRequests().size(), 2);
    EXPECT_FALSE(controller().isLoading(kAgent));
}

// Stopping frees the agent at once, although the request of the old turn is still under way. A new
// turn can therefore be running when the old reply comes in, and the old turn must recognise that
// it is no longer the current one.
CORO_TEST_F(PlannerTurnControllerTest, StoppedTurnChangesNothingWhenItsReplyArrivesLate)
{
    co_await controller().ensureLoaded(kAgent);
    Json oldUpdate = replyObject("workflow_update", u"Old."_s);
    oldUpdate["workflow_markdown"] = u"## Goal\nOld turn.\n"_s;
    // The old reply comes after 400 ms and the new one after 1500 ms, so the late reply falls into
    // the time in which the second turn is waiting.
    server.answerOpenAiTurns({reply(oldUpdate, u"alpha-request"_s, std::chrono::milliseconds(400)),
                              reply(replyObject("question", u"New?"_s), u"beta-request"_s,
                                    std::chrono::milliseconds(1500))});
    QCoro::Task<> first = controller().runTurn(ask(u"alpha-request"_s));
    const bool sent = co_await requestsReached(1);
    EXPECT_TRUE(sent);
    co_await controller().stopTurn(kAgent);
    EXPECT_FALSE(controller().isLoading(kAgent));
    EXPECT_EQ(lastMessage(), u"Planner turn was stopped."_s);

    QCoro::Task<> second = controller().runTurn(ask(u"beta-request"_s));
    // Waits until the stopped turn has dealt with its late reply; the checks that follow run while
    // the second turn is still open.
    co_await std::move(first);
    // The old reply applied nothing, left no message and kept the new turn's mark.
    EXPECT_TRUE(controller().isLoading(kAgent));
    EXPECT_EQ(contents(messages()),
              (QStringList{u"alpha-request"_s, u"Planner turn was stopped."_s, u"beta-request"_s}));
    EXPECT_FALSE(document().contains(u"Old turn."_s));
    // The response id of the stopped turn must not be stored, or the next turn would be chained to
    // an answer the person never saw.
    EXPECT_EQ(stateFile(), u"<missing>"_s);

    co_await std::move(second);
    EXPECT_FALSE(controller().isLoading(kAgent));
    EXPECT_EQ(lastMessage(), u"New?"_s);
    EXPECT_NE(stateFile(), u"<missing>"_s);
    const Json history = Json::parse(historyFile().toStdString());
    // The four are the first request, the notice that it was stopped, the second request and its
    // answer.
    EXPECT_EQ(history["messages"].size(), 4u);

    // Stopping with nothing running does nothing.
    co_await controller().stopTurn(kAgent);
    EXPECT_EQ(messages().size(), 4);
}

// An error from the server becomes a message of the planner and does not leave runTurn() as an
// exception. The history is saved with the question and the error, while no response id is stored.
CORO_TEST_F(PlannerTurnControllerTest, FailedTurnIsReportedAndLeavesTheStateFileAlone)
{
    co_await controller().ensureLoaded(kAgent);
    Server::OpenAiTurn failing;
    failing.status = 500;
    failing.errorBody = R"({"error":{"message":"overloaded"}})";
    server.answerOpenAiTurns({failing});
    co_await controller().runTurn(ask(u"Help"_s));
    EXPECT_TRUE(lastMessage().startsWith(u"Planner could not complete that request: "_s))
        << lastMessage().toStdString();
    EXPECT_EQ(stateFile(), u"<missing>"_s);
    const Json history = Json::parse(historyFile().toStdString());
    EXPECT_EQ(history["messages"].size(), 2u);
    EXPECT_FALSE(controller().isLoading(kAgent));
}

// The model first asks for two tools and answers after receiving their results. The first call
// finds its knowledge base entry; the second names a tool that is not on offer and gets an error
// as its result, and the turn goes on all the same.
CORO_TEST_F(PlannerTurnControllerTest, ToolCallsShowOneConsoleLineEach)
{
    co_await controller().ensureLoaded(kAgent);
    Server::OpenAiTurn lookups;
    lookups.id = u"resp_lookup"_s;
    lookups.functionCalls = {
        Server::openAiFunctionCall(u"c1"_s, u"load_knowledgebase"_s, u"{\"name\":\"curl\"}"_s),
        Server::openAiFunctionCall(u"c2"_s, u"run_bash_command"_s, u"{}"_s)};
    Server::OpenAiTurn answer = reply(replyObject("question", u"Which API?"_s));
    server.answerOpenAiTurns({lookups, answer});
    bool sawRunning = false;
    // The running state is replaced before the turn ends, so it can be seen only from within the
    // signal. The flag collects with |=, because a later notification without a running line must
    // not clear it.
    const QMetaObject::Connection watch =
        QObject::connect(&controller(), &PlannerTurnController::changed, [&] {
            for (const PlannerConsoleMessage &message : messages()) {
                sawRunning |=
                    message.isToolEvent && message.content.endsWith(u"Tool status: running"_s);
            }
        });
    co_await controller().runTurn(ask(u"Call the API"_s));
    // The handler refers to a local variable, and the controller lives on until TearDown(); the
    // connection therefore has to end within the test.
    QObject::disconnect(watch);

    // The expected lines are produced by the same type that formats them for the console, so the
    // test fixes their content and order but not their layout.
    ToolStreamEvent served{u"result"_s, u"c1"_s, u"load_knowledgebase"_s, u"{\"name\":\"curl\"}"_s,
                           u"Use run_bash_command."_s};
    ToolStreamEvent refused{u"error"_s, u"c2"_s, u"run_bash_command"_s, QString(),
                            u"Unknown tool: run_bash_command"_s};
    const QList<PlannerConsoleMessage> list = messages();
    EXPECT_EQ(contents(list), (QStringList{u"Call the API"_s, served.toDisplayText(),
                                           refused.toDisplayText(), u"Which API?"_s}));
    CO_ASSERT_EQ(list.size(), 4);
    EXPECT_TRUE(list[1].isToolEvent);
    EXPECT_EQ(list[1].role, Role::system);
    EXPECT_TRUE(list[2].isToolEvent);
    EXPECT_FALSE(list[3].isToolEvent);
    // The started call was shown as running, then replaced in place by its result.
    EXPECT_TRUE(sawRunning);
}

// ---- Decisions -----------------------------------------------------------------------------

CORO_TEST_F(PlannerTurnControllerTest, PatchSuggestionsDismissalRevertAndClear)
{
    // A history with a pending patch suggestion is read once.
    PlannerConsoleMessage saved;
    saved.id = u"planner-msg-1"_s;
    saved.content = u"Ideas"_s;
    // Three cases side by side: a patch whose target is in the workflow, a patch whose target is
    // not, and a text edit that is no patch at all.
    saved.suggestions = {patchSuggestion(u"p1"_s, u"Sort the receipts."_s, u"Sort them all."_s),
                         patchSuggestion(u"p2"_s, u"Missing text."_s, u"x"_s), textEdit(u"t1"_s)};
    const QString before = document();
    const QList<PlannerConsoleMessage> savedHistory{saved};
    co_await console().saveHistory(kAgent, savedHistory);
    // messagesFor() does not read from disk. The saved history becomes visible after
    // ensureLoaded().
    EXPECT_TRUE(controller().messagesFor(kAgent).isEmpty());
    co_await controller().ensureLoaded(kAgent);
    CO_ASSERT_EQ(messages().size(), 1);

    co_await controller().applyPatchSuggestion(kAgent, saved.suggestions[0]);
    EXPECT_TRUE(document().contains(u"Sort them all."_s));
    EXPECT_EQ(lastMessage(), u"Applied: Patch p1"_s);
    EXPECT_EQ(messages()[0].suggestions[0].status, Status::applied);

    co_await controller().applyPatchSuggestion(kAgent, saved.suggestions[1]);
    // The target no longer occurs in the document, so there is no place to put the replacement.
    // The suggestion stays pending and can still be dismissed below.
    EXPECT_EQ(lastMessage(), u"That part of the workflow has changed since this suggestion was "
                             "made, so it can no longer be applied safely."_s);
    EXPECT_EQ(messages()[0].suggestions[1].status, Status::pending);

    // Text edits and patches without a target are not patches to apply.
    const int count = int(messages().size());
    co_await controller().applyPatchSuggestion(kAgent, saved.suggestions[2]);
    co_await controller().applyPatchSuggestion(kAgent,
                                               patchSuggestion(u"p3"_s, std::nullopt, u"x"_s));
    // Both calls return without a message, unlike the patch whose target was not found.
    EXPECT_EQ(messages().size(), count);

    co_await controller().dismissSuggestion(kAgent, u"p2"_s);
    EXPECT_EQ(messages()[0].suggestions[1].status, Status::dismissed);
    const Json history = Json::parse(historyFile().toStdString());
    EXPECT_EQ(history["messages"][0]["suggestions"][1]["status"], "dismissed");

    // A status change alone is not saved.
    controller().updateSuggestionStatus(kAgent, u"t1"_s, Status::applied);
    EXPECT_EQ(messages()[0].suggestions[2].status, Status::applied);
    EXPECT_EQ(Json::parse(historyFile().toStdString())["messages"][0]["suggestions"][2]["status"],
              "pending");

    co_await controller().revertLastChange(kAgent);
    // The document returns to the text before the first patch. The failed and ignored patches made
    // no change, so they do not count as the last one.
    EXPECT_EQ(document(), before);
    EXPECT_EQ(lastMessage(), u"Reverted the last Planner change."_s);
    co_await controller().revertLastChange(kAgent);
    EXPECT_EQ(lastMessage(), u"Reverted the last Planner change."_s);
    EXPECT_EQ(contents(messages()).count(u"Reverted the last Planner change."_s), 2);

    // A patch for an agent that is not open is not applied.
    bindEditor(kOther);
    co_await controller().applyPatchSuggestion(kAgent, saved.suggestions[0]);
    EXPECT_EQ(lastMessage(), u"Planner drafted a workflow patch, but this agent is no longer "
                             "open, so it was not applied. Reopen this agent and ask Planner "
                             "again."_s);

    // Gives the agent a stored conversation state, so that clearing has two files to remove. A
    // state left behind would chain the next turn to a conversation that is no longer shown.
    PlannerConversationState state;
    state.lastResponseId = u"resp_9"_s;
    co_await console().saveConversationState(kAgent, state);
    co_await controller().clearHistory(kAgent);
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(historyFile(), u"<missing>"_s);
    EXPECT_EQ(stateFile(), u"<missing>"_s);
    // Cleared counts as loaded: the history is not read again.
    co_await console().saveHistory(kAgent, savedHistory);
    co_await controller().ensureLoaded(kAgent);
    EXPECT_TRUE(messages().isEmpty());
}

// Clearing removes what has been said so far, including the question "Help", but not the running
// mark. The answer still arrives and becomes the first message of the new history.
CORO_TEST_F(PlannerTurnControllerTest, ClearingDuringATurnDoesNotStopIt)
{
    co_await controller().ensureLoaded(kAgent);
    server.answerOpenAiTurns({reply(replyObject("question", u"Still here."_s), QString(),
                                    std::chrono::milliseconds(300))});
    QCoro::Task<> turn = controller().runTurn(ask(u"Help"_s));
    const bool sent = co_await requestsReached(1);
    EXPECT_TRUE(sent);
    co_await controller().clearHistory(kAgent);
    EXPECT_TRUE(controller().isLoading(kAgent));
    co_await std::move(turn);
    EXPECT_EQ(contents(messages()), QStringList{u"Still here."_s});
}

// ---- Improve Agent pass --------------------------------------------------------------------

CORO_TEST_F(PlannerTurnControllerTest, PassWithoutPatchesListsBothSections)
{
    co_await controller().ensureLoaded(kAgent);
    // The first reply serves the goal section and the second the steps. Neither holds a patch, so
    // no evaluation is requested and two replies are enough. The first message is shown trimmed;
    // the second reply has none and is summed up as no change proposed.
    server.answerOpenAiTurns(
        {reply(sectionReply({}, u" Goal is clear. "_s)), reply(replyObject("question"))});
    const QString before = document();
    co_await controller().runImproveAgentPass(kAgent, {}, u"Receipts"_s, std::nullopt);

    EXPECT_EQ(document(), before);
    EXPECT_EQ(
        contents(messages()),
        (QStringList{u"Improving Goal & Acceptance Criteria\u2026"_s, u"Improving Steps\u2026"_s,
                     u"Improve Agent pass complete.\n- Goal & Acceptance Criteria: Goal is "
                     "clear.\n- Steps: no change proposed."_s}));
    EXPECT_TRUE(messages()[0].isToolEvent);
    EXPECT_TRUE(messages().last().suggestions.isEmpty());
    EXPECT_FALSE(controller().isLoading(kAgent));
    // Stateless turns: no conversation state read or written, nothing chained.
    EXPECT_EQ(stateFile(), u"<missing>"_s);
    for (const test::RecordedRequest &request : server.openAiRequests()) {
        EXPECT_TRUE(request.json()["previous_response_id"].is_null());
    }
    // Two progress lines and the summary; the pass adds no user message.
    EXPECT_EQ(Json::parse(historyFile().toStdString())["messages"].size(), 3u);
}

// Each section takes up to two requests, a proposal and a judgement of it, and the replies are
// listed in that order: goal, its verdict, steps, their verdict. The accepted patch is written
// after both sections are through.
CORO_TEST_F(PlannerTurnControllerTest, PassAppliesOnlyPatchesJudgedBetter)
{
    co_await controller().ensureLoaded(kAgent);
    server.answerOpenAiTurns({
        reply(sectionReply(
            {patchJson(u"g1"_s, u"Sort the receipts."_s, u"Sort every receipt by date."_s),
             patchJson(u"g2"_s, u"Every receipt is filed."_s, u"All filed."_s)})),
        reply(evaluationReply("better", u" Sharper goal. "_s)),
        reply(sectionReply({patchJson(u"s1"_s, u"1. Read the receipts."_s, u"1. Skim."_s)})),
        reply(evaluationReply("worse")),
    });
    co_await controller().runImproveAgentPass(kAgent, {}, u"Receipts"_s, std::nullopt);

    EXPECT_TRUE(document().contains(u"Sort every receipt by date."_s));
    EXPECT_TRUE(document().contains(u"Every receipt is filed."_s));
    EXPECT_TRUE(document().contains(u"1. Read the receipts."_s));
    const QList<PlannerConsoleMessage> list = messages();
    CO_ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(contents(list).mid(0, 4),
              (QStringList{u"Improving Goal & Acceptance Criteria\u2026"_s,
                           u"Evaluating Goal & Acceptance Criteria\u2026"_s,
                           u"Improving Steps\u2026"_s, u"Evaluating Steps\u2026"_s}));
    // The text after "applied" is the message of the evaluation, trimmed. The second evaluation
    // has no message, so its line gives the verdict alone.
    EXPECT_EQ(list[4].content,
              u"Improve Agent pass complete.\n- Goal & Acceptance Criteria: applied \u2014 Sharper "
              "goal.\n- Steps: not applied (judged worse)"_s);
    // Holds the patches that were evaluated, each with its final status. The unused "g2" does not
    // appear.
    CO_ASSERT_EQ(list[4].suggestions.size(), 2);
    EXPECT_EQ(list[4].suggestions[0].id, u"g1"_s);
    EXPECT_EQ(list[4].suggestions[0].status, Status::applied);
    EXPECT_EQ(list[4].suggestions[1].id, u"s1"_s);
    EXPECT_EQ(list[4].suggestions[1].status, Status::dismissed);

    // Only the first patch of the goal reply was evaluated, against the same draft.
    const QList<test::RecordedRequest> requests = server.openAiRequests();
    CO_ASSERT_EQ(requests.size(), 4);
    const QString evaluation = dumpCompact(requests[1].json());
    EXPECT_TRUE(evaluation.contains(u"Sort every receipt by date."_s));
    EXPECT_FALSE(evaluation.contains(u"All filed."_s));
    // The request for the steps still holds the old goal sentence although its replacement was
    // already judged better: the pass works on one draft and applies at the end.
    EXPECT_TRUE(dumpCompact(requests[2].json()).contains(u"Sort the receipts."_s));
}

// Three ways for a pass to end early: another agent is opened, the person stops it, or a reply
// cannot be read. In each of them a goal patch gets the verdict "better", so an unchanged document
// shows that accepted patches are held back until the pass is complete.
CORO_TEST_F(PlannerTurnControllerTest, PassEndsWithoutChangesWhenSwitchedStoppedOrRefused)
{
    co_await controller().ensureLoaded(kAgent);
    const QString before = document();
    // The delay on the first reply leaves time for the switch. The replies after it would lead to
    // an applied patch if the agent had stayed open.
    const std::vector<Server::OpenAiTurn> betterGoal = {
        reply(sectionReply({patchJson(u"g1"_s, u"Sort the receipts."_s, u"Sort them."_s)}),
              QString(), std::chrono::milliseconds(200)),
        reply(evaluationReply("better")),
        reply(sectionReply({})),
    };

    // The workspace switches to another agent during the pass.
    server.answerOpenAiTurns(betterGoal);
    QCoro::Task<> switched = controller().runImproveAgentPass(kAgent, {}, u"R"_s, std::nullopt);
    const bool sent = co_await requestsReached(1);
    EXPECT_TRUE(sent);
    bindEditor(kOther);
    co_await std::move(switched);
    EXPECT_EQ(document(), before);
    EXPECT_EQ(lastMessage(), u"Planner drafted a agent improvement pass, but this agent is no "
                             "longer open, so it was not applied. Reopen this agent and ask "
                             "Planner again."_s);
    EXPECT_FALSE(contents(messages()).join(u'\n').contains(u"Improve Agent pass complete."_s));

    // Stopped while Steps is being evaluated.
    bindEditor(kAgent);
    // Starts the count anew. Otherwise the requests of the first pass would be included and the
    // wait for the fourth request would end too early.
    server.http().clearRequests();
    server.answerOpenAiTurns({
        reply(sectionReply({patchJson(u"g1"_s, u"Sort the receipts."_s, u"Sort them."_s)})),
        reply(evaluationReply("better")),
        reply(sectionReply({patchJson(u"s1"_s, u"2. File them."_s, u"2. File all."_s)})),
        reply(evaluationReply("better"), QString(), std::chrono::milliseconds(800)),
    });
    QCoro::Task<> stopped = controller().runImproveAgentPass(kAgent, {}, u"R"_s, std::nullopt);
    // The fourth request is the evaluation of the steps; its reply is held for 800 ms, which
    // leaves time to stop while it is open.
    const bool evaluating = co_await requestsReached(4);
    EXPECT_TRUE(evaluating);
    EXPECT_EQ(lastMessage(), u"Evaluating Steps\u2026"_s);
    co_await controller().stopTurn(kAgent);
    co_await std::move(stopped);
    EXPECT_EQ(document(), before);
    EXPECT_EQ(lastMessage(), u"Planner turn was stopped."_s);
    EXPECT_FALSE(controller().isLoading(kAgent));

    // A reply the strict reader refuses ends the pass before anything is applied.
    server.http().clearRequests();
    // The type is known but the verdict is not one the reader accepts. It comes as the fourth
    // reply, after the goal patch has been accepted, so the failure has to discard that patch as
    // well.
    const Json refused = Json::parse(R"({"type":"evaluation","verdict":"maybe"})");
    const QString refusal = refusalOf(refused);
    server.answerOpenAiTurns({
        reply(sectionReply({patchJson(u"g1"_s, u"Sort the receipts."_s, u"Sort them."_s)})),
        reply(evaluationReply("better")),
        reply(sectionReply({patchJson(u"s1"_s, u"2. File them."_s, u"2. File all."_s)})),
        reply(refused),
    });
    co_await controller().runImproveAgentPass(kAgent, {}, u"R"_s, std::nullopt);
    EXPECT_EQ(document(), before);
    EXPECT_EQ(lastMessage(),
              u"Planner could not complete the agent improvement pass: "_s + refusal);
}

} // namespace
