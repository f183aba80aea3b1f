/*
 * Checks how saved execution sessions reach the history pane, in two groups. The fixture tests
 * save sessions to disk, let a controller read them asynchronously, and then look at its read
 * state, selection and transcript. A controller gets its sessions from the app paths or from an
 * injected read function, which lets a test make a read fail or run late. These tests wait for the
 * state to leave loading before they check what a read brought. The rule tests call static
 * functions on sessions and JSON built in memory, so they need neither files nor a controller.
 */
#include "controllers/panes/execution_history_controller.h"

#include "models/agent.h"
#include "models/exceptions.h"
#include "models/json_support.h"
#include "services/config/app_paths.h"
#include "test_environment.h"
#include "wait.h"

#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

#include <chrono>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::waitUntil;
using Controller = ExecutionHistoryController;
using ReadState = ExecutionHistoryController::ReadState;

// Content is taken as Json rather than as text, so a test can also pass null, an object or a
// number.
Json message(const char *role, Json content)
{
    // Two inner pairs that both start with a string make the JSON library build an object here,
    // not an array of arrays.
    return Json{{"role", role}, {"content", std::move(content)}};
}

// The fixed agent id a1 decides whose sessions a saved copy belongs to; the session id is a
// default that a test may overwrite before saving.
ExecutionSession sessionWith(JsonObjectList messages)
{
    ExecutionSession session;
    session.id = u"exec_1"_s;
    session.agentId = u"a1"_s;
    session.messages = std::move(messages);
    return session;
}

// Stands in for a read that breaks. It ignores the agent id, so it fails the same way for any
// agent.
QCoro::Task<std::vector<ExecutionSession>> failingRead(QString)
{
    throw FileSystemException(u"Cannot read"_s, u"/x"_s, u"disk gone"_s, 5);
    // Never reached, but its presence makes the function a coroutine. The exception is then stored
    // in the task and thrown where the task is awaited, instead of leaving the call itself.
    co_return {};
}

// A real read that is held back for the given delay. The service and the flag are raw pointers
// used after the suspension, so both must outlive the task. The agent id is taken by value because
// a reference could dangle once the caller has gone on.
QCoro::Task<std::vector<ExecutionSession>> delayedRead(ExecutionSessionService *service,
                                                       QString agentId,
                                                       std::chrono::milliseconds delay,
                                                       bool *finished)
{
    // The wait comes before the listing, so the files are read when the delay is over, not when
    // the read was requested.
    co_await QCoro::sleepFor(delay);
    std::vector<ExecutionSession> sessions = co_await service->listSessions(agentId);
    *finished = true;
    co_return sessions;
}

class ExecutionHistoryControllerTest : public test::TestEnvironment
{
protected:
    // The controller goes first because a test may have given it a read function that holds a raw
    // pointer to the service. Both go before the base class ends the environment they were built
    // in.
    void TearDown() override
    {
        controller.reset();
        service.reset();
        TestEnvironment::TearDown();
    }

    void SetUp() override
    {
        // The base class must prepare its environment before the service is built from the app
        // paths.
        TestEnvironment::SetUp();
        service = std::make_unique<ExecutionSessionService>(AppPaths::instance());
    }

    // Saves a session without messages. The creation time is the same for all of them and minute
    // sets only the update time, so any order among these sessions comes from the update: minute 2
    // is newer than minute 1. It must be a valid minute, 0 to 59.
    void addSession(const QString &agentId, const QString &id, int minute)
    {
        ExecutionSession session;
        session.id = id;
        session.agentId = agentId;
        session.createdAt = Timestamp::fromLocal(2026, 5, 1, 10, 0);
        session.updatedAt = Timestamp::fromLocal(2026, 5, 1, 10, minute);
        // Blocks until the save is done, so a read started afterwards finds the file.
        QCoro::waitFor(service->saveSession(session));
    }

    // Relies on the preceding call having already set the loading state; otherwise the wait would
    // end at once on the old state. It accepts a failed read as an end too, so the caller still
    // checks which state was reached.
    void waitForRead()
    {
        EXPECT_TRUE(waitUntil([this] { return controller->readState() != ReadState::loading; }));
    }

    static std::shared_ptr<Agent> agentNamed(const QString &id)
    {
        return std::make_shared<Agent>(id, u"Agent "_s + id, Timestamp::now());
    }

    std::unique_ptr<ExecutionSessionService> service;
    std::unique_ptr<Controller> controller;
};

// Separates three outcomes: no agent is empty at once without a wait, an agent with no saved
// sessions is empty after its read, and a read that throws is failed rather than empty.
TEST_F(ExecutionHistoryControllerTest, EmptyStates)
{
    controller = std::make_unique<Controller>(AppPaths::instance(), nullptr);
    EXPECT_EQ(controller->readState(), ReadState::empty);

    controller->setAgent(agentNamed(u"a1"_s));
    waitForRead();
    EXPECT_EQ(controller->readState(), ReadState::empty);
    EXPECT_EQ(controller->selectedSession(), nullptr);

    controller = std::make_unique<Controller>(&failingRead, agentNamed(u"a1"_s));
    waitForRead();
    EXPECT_EQ(controller->readState(), ReadState::failed);
}

// Follows the selection through refreshes, a deleted file and a change of agent. Both agents get
// two sessions, so picking the newest can be told from picking the first one saved.
TEST_F(ExecutionHistoryControllerTest, SelectionKeptByRefreshAndClearedByAgentChange)
{
    addSession(u"a1"_s, u"exec_1"_s, 1);
    addSession(u"a1"_s, u"exec_2"_s, 2);
    addSession(u"a2"_s, u"exec_7"_s, 7);
    addSession(u"a2"_s, u"exec_8"_s, 8);
    controller = std::make_unique<Controller>(AppPaths::instance(), agentNamed(u"a1"_s));
    waitForRead();
    ASSERT_EQ(controller->readState(), ReadState::loaded);
    // Nothing was selected yet, so the newest is taken: exec_2 with minute 2 over exec_1 with
    // minute 1.
    EXPECT_EQ(controller->selectedSession()->id, u"exec_2"_s);

    // Selects the session that is not the newest. If the refresh dropped the selection, exec_3
    // would be chosen and the check below would notice.
    controller->selectSession(u"exec_1"_s);
    addSession(u"a1"_s, u"exec_3"_s, 3);
    controller->refresh();
    waitForRead();
    EXPECT_EQ(controller->sessions().size(), 3u);
    // Sessions are listed newest first, so the one just added with minute 3 leads.
    EXPECT_EQ(controller->sessions().front().id, u"exec_3"_s);
    EXPECT_EQ(controller->selectedSession()->id, u"exec_1"_s);

    // A session that went away gives the selection to the newest.
    QFile::remove(underAgents(u"a1/sessions/exec_1.json"_s));
    controller->refresh();
    waitForRead();
    EXPECT_EQ(controller->selectedSession()->id, u"exec_3"_s);

    controller->selectSession(u"exec_2"_s);
    controller->setAgent(agentNamed(u"a2"_s));
    waitForRead();
    // The earlier choice, exec_2, does not exist for a2, so its newest session, with minute 8, is
    // selected.
    EXPECT_EQ(controller->selectedSession()->id, u"exec_8"_s);
}

TEST_F(ExecutionHistoryControllerTest, TheDetailShowsTheSelectedSessionsTranscript)
{
    // The user text of each session is its own id, which makes a transcript taken from the wrong
    // session visible.
    for (const char *id : {"exec_1", "exec_2"}) {
        ExecutionSession session =
            sessionWith({message("system", "hidden"), message("user", QString::fromUtf8(id))});
        session.id = QString::fromUtf8(id);
        // Turns the sixth character of the id into the minute: '1' - '0' is 1 for exec_1. This
        // holds for ids with a five-character prefix and a single digit.
        session.updatedAt = Timestamp::fromLocal(2026, 5, 1, 10, id[5] - '0');
        QCoro::waitFor(service->saveSession(session));
    }
    controller = std::make_unique<Controller>(AppPaths::instance(), agentNamed(u"a1"_s));
    waitForRead();
    // Joins the transcript's session id with its texts, so one comparison covers both. The hidden
    // system message would show up here as an extra text.
    const auto shown = [this] {
        const ExecutionTranscriptModel &transcript = controller->transcript();
        QStringList texts;
        for (const auto &entry : transcript.messages()) {
            texts.push_back(entry.content);
        }
        return transcript.sessionId() + u": "_s + texts.join(u", "_s);
    };
    // The read selects the newest; its messages came with the read.
    EXPECT_TRUE(controller->showSelectedTranscript().reset);
    EXPECT_EQ(shown(), u"exec_2: exec_2"_s);

    controller->selectSession(u"exec_1"_s);
    EXPECT_FALSE(controller->showSelectedTranscript().sameSession);
    EXPECT_EQ(shown(), u"exec_1: exec_1"_s);

    // A refresh keeps the selection and changes nothing shown.
    controller->refresh();
    waitForRead();
    // Kept in a variable because both flags must describe the same call; a second call would
    // compare against what the first had just shown.
    const ExecutionTranscriptModel::Update update = controller->showSelectedTranscript();
    EXPECT_TRUE(update.sameSession);
    EXPECT_FALSE(update.reset);
    EXPECT_EQ(shown(), u"exec_1: exec_1"_s);
}

// Starts a read of 200 ms for a1, then one of 1 ms for a2, so the results arrive in the reverse
// order of the requests. The result for the agent that is no longer set must be dropped.
TEST_F(ExecutionHistoryControllerTest, SlowerReadOfTheEarlierAgentChangesNothing)
{
    addSession(u"a1"_s, u"exec_1"_s, 1);
    addSession(u"a2"_s, u"exec_7"_s, 7);
    ExecutionSessionService *reader = service.get();
    bool firstFinished = false;
    bool secondFinished = false;
    controller = std::make_unique<Controller>(
        [reader, &firstFinished, &secondFinished](QString agentId) {
            // Decided before the id is moved into the call below, since the delay and the flag
            // both depend on it.
            const bool first = agentId == u"a1";
            return delayedRead(reader, std::move(agentId),
                               std::chrono::milliseconds(first ? 200 : 1),
                               first ? &firstFinished : &secondFinished);
        },
        agentNamed(u"a1"_s));
    controller->setAgent(agentNamed(u"a2"_s));
    waitForRead();
    EXPECT_EQ(controller->selectedSession()->id, u"exec_7"_s);
    bool changedLater = false;
    // Connected after the a2 read has ended, so the change signals of that read are not counted
    // and any signal seen comes later.
    QObject::connect(controller.get(), &Controller::changed, [&] { changedLater = true; });
    // Until the a1 read has finished, the checks below would say nothing about its late result.
    EXPECT_TRUE(waitUntil([&] { return firstFinished; }));
    EXPECT_FALSE(changedLater);
    EXPECT_EQ(controller->sessions().size(), 1u);
    EXPECT_EQ(controller->selectedSession()->id, u"exec_7"_s);
}

TEST(ExecutionHistoryRulesTest, StatusLabelsAndTones)
{
    ExecutionSession session = sessionWith({});
    // An empty status counts as running, and an unknown one such as paused is shown as it stands
    // in the muted tone.
    const struct
    {
        const char *status;
        const char *label;
        Controller::Tone tone;
    } cases[] = {
        {"running", "Running", Controller::Tone::primary},
        {"", "Running", Controller::Tone::primary},
        {"waiting_for_user", "Waiting", Controller::Tone::orange},
        {"waiting_for_delegated_work", "Waiting for delegated Work", Controller::Tone::orange},
        {"completed", "Completed", Controller::Tone::green},
        {"cancelled", "Cancelled", Controller::Tone::muted},
        {"failed", "Failed", Controller::Tone::error},
        {"paused", "paused", Controller::Tone::muted},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.status);
        session.status = QString::fromUtf8(entry.status);
        EXPECT_EQ(Controller::statusLabel(session), QString::fromUtf8(entry.label));
        EXPECT_EQ(Controller::statusTone(session.status), entry.tone);
    }
    // A pending chat_message call refines the label of the same status from "Waiting for delegated
    // Work" to "Waiting for chat reply". The tone function gets only the status, so it can't
    // depend on the pending call.
    session.status = u"waiting_for_delegated_work"_s;
    session.pendingRuntimeToolCall = Json{{"tool_name", "chat_message"}};
    EXPECT_EQ(Controller::statusLabel(session), u"Waiting for chat reply"_s);
}

TEST(ExecutionHistoryRulesTest, TranscriptAndPreview)
{
    // Tool results and a tool-call-only assistant turn are skipped by the preview.
    const ExecutionSession toolTail = sessionWith({
        message("system", "be brief"),
        message("user", "  what is the weather?  "),
        message("assistant", nullptr),
        message("tool", "{\"temp\": 20}"),
        message(" Developer ", "hidden"),
    });
    // The system and Developer messages are hidden, the latter despite its capital letter and
    // spaces, which leaves the user's text, trimmed at both ends.
    EXPECT_EQ(Controller::sessionPreview(toolTail), u"what is the weather?"_s);
    const std::vector<Json> visible = Controller::visibleTranscriptMessages(toolTail);
    // User, assistant and tool remain. The assistant turn with null content still counts as
    // visible although the preview passes over it, so the tool message is at index 2.
    ASSERT_EQ(visible.size(), 3u);
    EXPECT_EQ(Controller::roleLabel(visible[2]), u"TOOL"_s);

    const ExecutionSession hidden =
        sessionWith({message("system", "a"), message("developer", "b")});
    EXPECT_TRUE(Controller::visibleTranscriptMessages(hidden).empty());
    EXPECT_EQ(Controller::sessionPreview(hidden), u"No assistant or user content recorded."_s);

    // Contents and roles that are not text.
    EXPECT_EQ(Controller::messageContent(message("user", Json{{"a", 1}})), u"{a: 1}"_s);
    // A message without content gives empty text, not an error.
    EXPECT_EQ(Controller::messageContent(Json{{"role", "user"}}), QString());
    EXPECT_EQ(Controller::roleLabel(Json{{"content", "x"}}), u"UNKNOWN"_s);
    EXPECT_EQ(Controller::roleLabel(Json{{"role", 5}}), u"5"_s);
    // A number as content is turned into text and is good enough for the preview.
    const ExecutionSession numericContent = sessionWith({message("assistant", 42)});
    EXPECT_EQ(Controller::sessionPreview(numericContent), u"42"_s);
}

// Values made of white space count as missing: the response id falls back to "None", while the
// error text becomes empty.
TEST(ExecutionHistoryRulesTest, DetailValues)
{
    ExecutionSession session = sessionWith({});
    session.lastResponseId = u"   "_s;
    EXPECT_EQ(Controller::responseIdText(session), u"None"_s);
    session.lastResponseId = u"resp_1"_s;
    EXPECT_EQ(Controller::responseIdText(session), u"resp_1"_s);
    EXPECT_EQ(Controller::needsInputText(session), u"No"_s);
    session.lastError = u" \n"_s;
    EXPECT_EQ(Controller::lastErrorText(session), QString());
}

TEST(ExecutionHistoryRulesTest, ToolSnapshotCards)
{
    const Json fromTools = parseJson(
        u"{\"timestamp\": \"2026-05-01T10:00:00.000\", \"turn\": \"initial\", \"provider\": "
        u"\"openai\", \"model\": \"gpt-5-nano\", \"toolNames\": [\" \", 3], \"tools\": [{\"name\": "
        u"\"read_file\"}, {\"function\": {\"name\": \" write_file \"}}, \"junk\", {\"type\": "
        u"\"x\"}]}"_s);
    auto card = Controller::buildRemoteToolSnapshot(fromTools);
    EXPECT_EQ(card.title, u"INITIAL - openai - gpt-5-nano"_s);
    // Of the four entries the plain string "junk" is dropped. The object that has a type but no
    // name stays in the list.
    EXPECT_EQ(card.tools.size(), 3u);
    // "3" is a listed name, so the listed names win.
    EXPECT_EQ(card.toolNames, QStringList{u"3"_s});

    // With no listed names, they come from the tools: directly from name, or from function.name,
    // which is trimmed.
    const Json named = parseJson(u"{\"toolNames\": [], \"tools\": [{\"name\": \"read_file\"}, "
                                 u"{\"function\": {\"name\": \" write_file \"}}]}"_s);
    card = Controller::buildRemoteToolSnapshot(named);
    EXPECT_EQ(card.title, u"TURN - provider - model"_s);
    // Without a timestamp the subtitle starts at the count, with no leading separator.
    EXPECT_EQ(card.subtitle, u"2 tools | read_file, write_file"_s);

    const Json one = parseJson(u"{\"timestamp\": \"t\", \"tools\": [{\"name\": \"a\"}]}"_s);
    EXPECT_EQ(Controller::buildRemoteToolSnapshot(one).subtitle, u"t | 1 tool | a"_s);

    // A tools value that is not a list counts as no tools, and a numeric turn is written as text.
    const Json none = parseJson(u"{\"tools\": \"not a list\", \"turn\": 7}"_s);
    card = Controller::buildRemoteToolSnapshot(none);
    EXPECT_EQ(card.subtitle, u"0 tools | No tools"_s);
    EXPECT_EQ(card.title, u"7 - provider - model"_s);
}

} // namespace
} // namespace tovrin
