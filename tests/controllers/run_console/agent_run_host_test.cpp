/*
 * Drives an AgentRunHost without a screen through its run tokens, announcements, assistant message
 * edits and agent saves. The fixture gives the host a save function that records, holds back or
 * fails writes before passing them to a real AgentService, so a save can be judged by the saver's
 * records and by the file on disk. Tests act on the host directly or through the binding records
 * it hands out, and count its changed signal as repaints. Announcements and immediate or delayed
 * saves run as tasks of the host, so a test waits for the running count to reach zero before it
 * reads their outcome.
 */
#include "controllers/run_console/agent_run_host.h"

#include "coro_test.h"
#include "log_capture.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/html_report_message.h"
#include "models/json_support.h"
#include "models/markdown_report_message.h"
#include "models/svg_report_message.h"
#include "models/timestamp.h"
#include "services/a2a/incoming_work_notifier.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "test_environment.h"
#include "wait.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin {
namespace {

using test::waitUntil;
using test::waitUntilAsync;

// The save function of the tests: writes through the real agent store and records each write.
// A test can hold writes open until it releases them, or make the next write throw.
class RecordingSaver final
{
public:
    explicit RecordingSaver(AgentService &service)
        : m_service(service)
    {
    }

    // The returned function captures this saver by pointer, so the saver must outlive the host
    // that holds the function. TearDown keeps that order.
    AgentRunHost::SaveAgentFunction function()
    {
        return [this](std::shared_ptr<Agent> agent) { return save(std::move(agent)); };
    }

    QCoro::Task<> save(std::shared_ptr<Agent> agent)
    {
        // Counted before anything can fail or wait, so started is the number of attempts: a write
        // that throws or is still held open counts here but has no entry in written.
        ++started;
        if (throwNext) {
            // Cleared before the throw, so exactly one write fails and the following one goes
            // through without the test resetting anything.
            throwNext = false;
            throw Exception(u"disk gone"_s);
        }
        // The wait gives up after a while and then returns false. The exception turns a test that
        // forgets to release its writes into a failed save instead of an endless one.
        const bool released = co_await waitUntilAsync([this] { return !holding; });
        if (!released) {
            throw Exception(u"write held open too long"_s);
        }
        // What the write sees: the agent's latest state when it runs.
        written.append(agent->id + u':' + agent->messages.value(0).text);
        // The entry in written is added before the store runs, so it shows what was about to be
        // saved, not that the file exists. Tests that care about the file also ask writtenToDisk.
        co_await m_service.saveAgent(std::move(agent));
    }

    int started = 0;
    QStringList written;
    bool holding = false;
    bool throwNext = false;

private:
    AgentService &m_service;
};

// Never suspends, so an announced id is in the list as soon as the call returns and tests can
// check it without waiting.
class RecordingNotifier final : public IncomingWorkNotifier
{
public:
    QCoro::Task<> notifyIncomingWorkAvailable(QString agentId) override
    {
        announced.append(agentId);
        co_return;
    }

    QStringList announced;
};

class AgentRunHostTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        // The base class goes first, so that AppPaths is read only once the test environment is in
        // place.
        TestEnvironment::SetUp();
        m_service = std::make_unique<AgentService>(AppPaths::instance());
        m_saver = std::make_unique<RecordingSaver>(*m_service);
        m_host = std::make_unique<AgentRunHost>(m_saver->function());
        m_host->setMounted(true);
        m_host->setIncomingWorkNotifier(&m_notifier);
        m_host->setAgents({agentNamed(u"a1"_s), agentNamed(u"a2"_s)});
        m_host->setSelectedAgentId(u"a1"_s);
        // Connected last, so whatever the host signals while it is being filled is not counted and
        // each test starts with zero repaints.
        QObject::connect(m_host.get(), &AgentRunHost::changed, [this] { ++m_repaints; });
    }

    // Takes the objects down in reverse order of use: the host holds a function that points to the
    // saver, and the saver holds a reference to the service. A test may have destroyed the host
    // already; resetting an empty pointer does nothing.
    void TearDown() override
    {
        m_host.reset();
        m_saver.reset();
        m_service.reset();
        TestEnvironment::TearDown();
    }

    // Each agent starts with a single message, the reply "..." at index 0, with a fixed timestamp.
    // Index 0 is therefore the valid message index in a fresh agent, and an untouched agent is
    // recorded by the saver as "a1:...".
    static std::shared_ptr<Agent> agentNamed(const QString &id)
    {
        auto agent = std::make_shared<Agent>(id, u"Agent "_s + id, Timestamp::now());
        Message reply;
        reply.text = u"..."_s;
        reply.timestamp = Timestamp::fromLocal(2026, 1, 2, 3, 4, 5);
        agent->messages.append(reply);
        return agent;
    }

    // Looks the agent up in the host each time and gives null once it has been removed, so tests
    // that remove an agent fetch their pointer beforehand.
    std::shared_ptr<Agent> agent(const QString &id) { return m_host->trackedAgentById(id); }
    bool writtenToDisk(const QString &id) const
    {
        return QFileInfo::exists(underAgents(id + u"/agent.json"_s));
    }
    // Both parts are needed: once a delayed save's timer has fired nothing is pending any more,
    // but the write may still be running as a task. It is also true before any save was asked for,
    // so a caller that expects a write must check for it separately.
    bool saveSettled(const QString &id) const
    {
        return !m_host->hasPendingSave(id) && m_host->tasks().runningCount() == 0;
    }

    std::unique_ptr<AgentService> m_service;
    std::unique_ptr<RecordingSaver> m_saver;
    std::unique_ptr<AgentRunHost> m_host;
    RecordingNotifier m_notifier;
    int m_repaints = 0;
};

// ---- Tokens and announcements ----------------------------------------------------------------

TEST_F(AgentRunHostTest, OnlyACurrentTokenFinishesAndAnnouncesItsAgent)
{
    const AgentExecutionUiBindings bindings = m_host->executionUiBindings();
    const int first = bindings.markExecutionStarted(u"a1"_s);
    // A second start for the same agent replaces the first token, which from then on reads as
    // cancelled although nobody cancelled it. Each start repaints once, hence the count of 2; the
    // stale finish below adds nothing and the valid one makes it 3.
    const int second = bindings.markExecutionStarted(u"a1"_s);
    EXPECT_EQ(m_repaints, 2);
    EXPECT_TRUE(bindings.isExecutionCancelled(u"a1"_s, first));
    EXPECT_TRUE(bindings.isCurrentExecution(u"a1"_s, second));

    bindings.markExecutionFinished(u"a1"_s, first); // stale
    EXPECT_TRUE(m_host->isAgentExecuting(u"a1"_s));
    EXPECT_TRUE(m_notifier.announced.isEmpty());
    EXPECT_EQ(m_repaints, 2);

    bindings.markExecutionFinished(u"a1"_s, second);
    EXPECT_FALSE(m_host->schedulerUiBindings().isAgentExecuting(u"a1"_s));
    EXPECT_EQ(m_notifier.announced, QStringList{u"a1"_s});
    EXPECT_EQ(m_repaints, 3);

    bindings.markExecutionFinished(u"a1"_s, second); // already finished
    EXPECT_EQ(m_notifier.announced, QStringList{u"a1"_s});

    // The run engine's own announcement at the end of an incoming-work run.
    bindings.notifyIncomingWorkAvailable(u"a2"_s);
    EXPECT_EQ(m_notifier.announced, (QStringList{u"a1"_s, u"a2"_s}));
}

TEST_F(AgentRunHostTest, AFailedAnnouncementIsLoggedByTheHostsTaskScope)
{
    class FailingNotifier final : public IncomingWorkNotifier
    {
    public:
        QCoro::Task<> notifyIncomingWorkAvailable(QString agentId) override
        {
            throw Exception(u"no inbox for "_s + agentId);
            // Never reached, but it makes the function a coroutine. The exception is then stored
            // in the returned task and surfaces where that is awaited; without it the throw would
            // leave the call itself.
            co_return;
        }
    } failing;
    m_host->setIncomingWorkNotifier(&failing);
    test::LogCapture log;
    m_host->notifyIncomingWorkAvailable(u"a2"_s);
    EXPECT_TRUE(waitUntil([this] { return m_host->tasks().runningCount() == 0; }));
    EXPECT_TRUE(
        log.contains(u"Announcing incoming work for a2 failed: Exception: no inbox for a2"_s));
}

TEST_F(AgentRunHostTest, UpdatesRepaintOnlyWhileTheScreenIsShown)
{
    const AgentExecutionUiBindings bindings = m_host->executionUiBindings();
    bool ran = false;
    bindings.updateUi([&ran] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(m_repaints, 1);

    m_host->setMounted(false);
    EXPECT_FALSE(bindings.isMounted());
    // The update itself still runs while unmounted, which is why ran flips back to false; only the
    // repaint is left out and the count stays at 1.
    bindings.updateUi([&ran] { ran = false; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(m_repaints, 1);
}

TEST_F(AgentRunHostTest, LooksUpTheFirstLoadedAgentById)
{
    auto twin = std::make_shared<Agent>(u"a1"_s, u"Twin"_s, Timestamp::now());
    m_host->appendAgent(twin);
    const AgentExecutionUiBindings bindings = m_host->executionUiBindings();
    EXPECT_EQ(bindings.trackedAgentById(u"a1"_s)->name, u"Agent a1"_s);
    EXPECT_EQ(bindings.trackedAgentById(u"a3"_s), nullptr);
    EXPECT_TRUE(m_host->isTrackedAgentId(u"a2"_s));

    // Removal goes by id and takes every agent that has it, so the original and its twin both go
    // and of the three loaded agents only a2 remains.
    m_host->removeAgents({u"a1"_s});
    EXPECT_EQ(bindings.trackedAgentById(u"a1"_s), nullptr);
    EXPECT_EQ(m_host->agents().size(), 1);
}

TEST_F(AgentRunHostTest, RecordsThatOutliveTheHostAnswerAsAnUnmountedScreen)
{
    const AgentExecutionUiBindings bindings = m_host->executionUiBindings();
    const AgentSchedulerUiBindings scheduler = m_host->schedulerUiBindings();
    const std::shared_ptr<Agent> a1 = agent(u"a1"_s);
    // The records were copied out before this point and are called with no host behind them, so
    // each function has to notice that and give a harmless answer.
    m_host.reset();

    EXPECT_FALSE(bindings.isMounted());
    EXPECT_EQ(bindings.trackedAgentById(u"a1"_s), nullptr);
    // Whatever token a start hands out without a host, it must read as cancelled, so that a run
    // begun too late stops itself.
    EXPECT_TRUE(bindings.isExecutionCancelled(u"a1"_s, bindings.markExecutionStarted(u"a1"_s)));
    EXPECT_FALSE(scheduler.isAgentExecuting(u"a1"_s));
    // The index moves on by one as it does after a real insertion, so a caller's own bookkeeping
    // stays consistent. The saves below complete without an attempt reaching the saver.
    EXPECT_EQ(bindings.insertToolEventBeforeMessage(a1, 0, u"x"_s), 1);
    QCoro::waitFor(bindings.flushAgentSave(a1));
    QCoro::waitFor(scheduler.persistTrackedAgent(a1));
    EXPECT_EQ(m_saver->started, 0);
}

// ---- Unread counts, workflow updates ---------------------------------------------------------

TEST_F(AgentRunHostTest, OutputOfTheSelectedAgentNeverRaisesItsUnreadCount)
{
    const AgentExecutionUiBindings bindings = m_host->executionUiBindings();
    // a1 is the selected agent, so its output counts as read, while two outputs of a2 give 2.
    // Counting neither repaints nor saves; a caller that wants either has to ask for it.
    bindings.incrementUnreadForAgentOutput(agent(u"a1"_s));
    bindings.incrementUnreadForAgentOutput(agent(u"a2"_s));
    bindings.incrementUnreadForAgentOutput(agent(u"a2"_s));
    EXPECT_EQ(agent(u"a1"_s)->unreadCount, 0);
    EXPECT_EQ(agent(u"a2"_s)->unreadCount, 2);
    EXPECT_EQ(m_repaints, 0);
    EXPECT_EQ(m_saver->started, 0);
}

TEST_F(AgentRunHostTest, AWorkflowUpdateIsSignalledForThePlanEditor)
{
    QStringList updated;
    QObject::connect(m_host.get(), &AgentRunHost::workflowUpdated,
                     [&updated](const QString &agentId) { updated.append(agentId); });
    m_host->executionUiBindings().onWorkflowUpdated(agent(u"a2"_s));
    EXPECT_EQ(updated, QStringList{u"a2"_s});
}

// ---- Assistant messages ----------------------------------------------------------------------

TEST_F(AgentRunHostTest, AssistantMessageIndexesOutOfRangeAreIgnored)
{
    const std::shared_ptr<Agent> a1 = agent(u"a1"_s);
    // With one message the valid index is 0. The values tried are just below the range, exactly
    // one past the end (size is 1) and well beyond it.
    for (const qsizetype index : {qsizetype(-1), a1->messages.size(), qsizetype(7)}) {
        m_host->setAssistantMessageAt(a1, index, u"replaced"_s);
    }
    ASSERT_EQ(a1->messages.size(), 1);
    EXPECT_EQ(a1->messages.at(0).text, u"..."_s);
}

TEST_F(AgentRunHostTest, ReplacesTextKeepingTheMessagesIdentityAndUsage)
{
    const std::shared_ptr<Agent> a1 = agent(u"a1"_s);
    // A copy, not a reference, because the calls below edit the message in place and the old
    // timestamp is compared afterwards.
    const Message before = a1->messages.at(0);
    const Json usage{{"inputTokens", 10}, {"outputTokens", 4}};

    m_host->setAssistantMessageAt(a1, 0, u"Hello"_s, false, usage);
    m_host->setAssistantMessageAt(a1, 0, u"Hello world"_s);
    const Message &after = a1->messages.at(0);
    EXPECT_EQ(after.text, u"Hello world"_s);
    EXPECT_EQ(after.usage, usage); // none given keeps the old usage
    EXPECT_EQ(after.timestamp, before.timestamp);
    EXPECT_FALSE(after.isUser);
    EXPECT_FALSE(after.isToolEvent);

    // A text that does not extend the current one replaces it; the message never shares the
    // caller's buffer, whose next append would then copy it whole.
    QString buffer = u"Goodbye"_s;
    m_host->setAssistantMessageAt(a1, 0, buffer);
    EXPECT_EQ(a1->messages.at(0).text, u"Goodbye"_s);
    EXPECT_NE(a1->messages.at(0).text.constData(), buffer.constData());
    buffer.append(u" now"_s);
    m_host->setAssistantMessageAt(a1, 0, buffer);
    EXPECT_EQ(a1->messages.at(0).text, u"Goodbye now"_s);
    m_host->setAssistantMessageAt(a1, 0, u"Good"_s);
    EXPECT_EQ(a1->messages.at(0).text, u"Good"_s);
    m_host->setAssistantMessageAt(a1, 0, QString());
    EXPECT_TRUE(a1->messages.at(0).text.isEmpty());
}

TEST_F(AgentRunHostTest, AStreamedReplyChangesOnlyItsEnd)
{
    const std::shared_ptr<Agent> a1 = agent(u"a1"_s);
    m_host->setAssistantMessageAt(a1, 0, u"Hello"_s);
    QString buffer = u"Hello world  "_s;
    // The last argument is the length the message had after the previous streamed update. Here the
    // message is "Hello", 5 characters, which matches, and the first 11 characters of the buffer
    // leave out its two trailing spaces. The next call passes 11 and shortens the text to 8.
    m_host->setStreamedAssistantTextAt(a1, 0, QStringView(buffer).first(11), 5);
    EXPECT_EQ(a1->messages.at(0).text, u"Hello world"_s);
    // The end cut back (a status line recognised at the end).
    m_host->setStreamedAssistantTextAt(a1, 0, QStringView(buffer).first(8), 11);
    EXPECT_EQ(a1->messages.at(0).text, u"Hello wo"_s);

    // Text set by anything else meanwhile, of another length: the reply replaces it whole.
    m_host->setAssistantMessageAt(a1, 0, u"Stopped"_s);
    // The caller believes the message is 8 characters long, as it left it, but "Stopped" has 7.
    // The mismatch shows that something else wrote in between, so appending only the new end would
    // mix two texts.
    m_host->setStreamedAssistantTextAt(a1, 0, u"Hello world"_s, 8);
    EXPECT_EQ(a1->messages.at(0).text, u"Hello world"_s);

    // The kind follows the rule of a replacement without detection.
    a1->messages[0].kind = u"mcpAccessRequest"_s;
    a1->messages[0].payload = Json{{"a", 1}};
    m_host->setStreamedAssistantTextAt(a1, 0, u"Hello world and more"_s, 11);
    EXPECT_EQ(a1->messages.at(0).text, u"Hello world and more"_s);
    EXPECT_EQ(a1->messages.at(0).kind, u"text"_s);
    EXPECT_FALSE(a1->messages.at(0).payload.has_value());
}

// An empty object means the reply is expected to stay plain text with no payload.
struct ReportCase
{
    const char *name;
    QString reply;
    QString kind;
    // The report object inside the reply when it becomes a report.
    QString object;
};

// The payload a report message stores for the object: the record's normal form, or the object
// itself for a compiled run.
Json storedPayload(const QString &kind, const Json &object)
{
    if (kind == HtmlReportMessage::kType) {
        return HtmlReportMessage::normalize(object).toJson();
    }
    if (kind == MarkdownReportMessage::kType) {
        return MarkdownReportMessage::normalize(object).toJson();
    }
    if (kind == SvgReportMessage::kType) {
        return SvgReportMessage::normalize(object).toJson();
    }
    // A compiled run is compared with the parsed object as it is, so fields the host does not use,
    // like "x" in the test below, must survive in the payload.
    return object;
}

TEST_F(AgentRunHostTest, StructuredRepliesBecomeReportsThatTheirRecordsAccept)
{
    const QString html = uR"({"type": "text/html", "title": "T", "html": "<p>Hi</p>"})"_s;
    const QString compiledRun =
        uR"({"type": "compiled_run", "ok": true, "progressText": "done", "toolCalls": [], "x": 1})"_s;
    const QString markdown = uR"({"type": "text/markdown", "title": "R", "markdown": "# Hi"})"_s;
    const QString svg =
        uR"({"type": "image/svg+xml", "svg": "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"})"_s;
    // A report object is found when it is the whole reply, with or without whitespace around it,
    // and also in the middle of a sentence. A reply that is as a whole a JSON list or a JSON
    // string stays text even though it holds the same kind of object, and so does a report whose
    // content is empty.
    const ReportCase cases[] = {
        {"plain text", u"Just a sentence."_s, u"text"_s, {}},
        {"html", u"  \n"_s + html + u"  "_s, u"text/html"_s, html},
        {"html refused", uR"({"type": "text/html", "html": ""})"_s, u"text"_s, {}},
        {"compiled run", compiledRun, u"compiled_run"_s, compiledRun},
        {"markdown after a sentence", u"Here it is: "_s + markdown + u" Enjoy."_s,
         u"text/markdown"_s, markdown},
        {"markdown refused",
         uR"(Here: {"type": "text/markdown", "markdown": ""})"_s,
         u"text"_s,
         {}},
        {"svg", svg, u"image/svg+xml"_s, svg},
        {"whole list", u"["_s + markdown + u"]"_s, u"text"_s, {}},
        {"whole string",
         uR"("{\"type\": \"text/markdown\", \"markdown\": \"# Hi\"}")"_s,
         u"text"_s,
         {}},
        {"other type", uR"({"type": "stockChart", "symbol": "X"})"_s, u"text"_s, {}},
        {"type not text", uR"({"type": 5, "markdown": "# Hi"})"_s, u"text"_s, {}},
        {"braces not json", u"See {this} and {that}."_s, u"text"_s, {}},
    };
    const std::shared_ptr<Agent> a1 = agent(u"a1"_s);
    for (const ReportCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a foreign kind and payload, so a reply that stays text proves
        // that detection clears both, and a report proves that it overwrites them.
        a1->messages[0].kind = u"stockChart"_s;
        a1->messages[0].payload = Json{{"stale", true}};
        m_host->setAssistantMessageAt(a1, 0, c.reply, true);
        const Message &message = a1->messages.at(0);
        EXPECT_EQ(message.text, c.reply);
        EXPECT_EQ(message.kind, c.kind);
        if (c.object.isEmpty()) {
            EXPECT_FALSE(message.payload.has_value());
        } else {
            EXPECT_EQ(message.payload, storedPayload(c.kind, parseJson(c.object)));
        }
    }
}

TEST_F(AgentRunHostTest, WithoutDetectionOnlyPayloadKindsAreKept)
{
    const std::shared_ptr<Agent> a1 = agent(u"a1"_s);
    const Json payload{{"a", 1}};
    const struct
    {
        QString kind;
        bool kept;
    } cases[] = {
        {u"stockChart"_s, true},
        {u"text/html"_s, true},
        {u"text/markdown"_s, true},
        {u"image/svg+xml"_s, true},
        {u"compiled_run"_s, true},
        {u"mcpAccessRequest"_s, false},
        {u"runtimeUserInputRequest"_s, false},
        {u"text"_s, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind.toStdString());
        a1->messages[0].kind = c.kind;
        a1->messages[0].payload = payload;
        // Detection is off by default. The new text is itself a valid markdown report, so a kind
        // that is not kept must become "text"; "text/markdown" would mean the reply had been
        // examined after all.
        m_host->setAssistantMessageAt(a1, 0, uR"({"type": "text/markdown", "markdown": "x"})"_s);
        EXPECT_EQ(a1->messages.at(0).kind, c.kept ? c.kind : u"text"_s);
        EXPECT_EQ(a1->messages.at(0).payload.has_value(), c.kept);
    }
}

TEST_F(AgentRunHostTest, UserMessagesAndToolEventsKeepTheirKind)
{
    const std::shared_ptr<Agent> a1 = agent(u"a1"_s);
    const QString report = uR"({"type": "text/markdown", "markdown": "x"})"_s;
    // The first round makes the message a user message, the second a tool event. In both, a valid
    // report replaces only the text, with or without detection, because kinds and payloads are
    // derived for assistant replies alone.
    for (const bool toolEvent : {false, true}) {
        Message &message = a1->messages[0];
        message.isUser = !toolEvent;
        message.isToolEvent = toolEvent;
        message.kind = u"mcpAccessRequest"_s;
        message.payload = Json{{"a", 1}};
        for (const bool detect : {false, true}) {
            m_host->setAssistantMessageAt(a1, 0, report, detect);
            EXPECT_EQ(a1->messages.at(0).kind, u"mcpAccessRequest"_s);
            EXPECT_EQ(a1->messages.at(0).payload, (Json{{"a", 1}}));
            EXPECT_EQ(a1->messages.at(0).text, report);
        }
    }
}

TEST_F(AgentRunHostTest, ToolEventsAreInsertedAtTheClampedIndex)
{
    // Stops the clock, so the timestamp of an inserted event can be compared exactly.
    Clock::setFixedForTesting(1'700'000'000'123'456);
    const std::shared_ptr<Agent> a1 = agent(u"a1"_s);
    const AgentExecutionUiBindings bindings = m_host->executionUiBindings();

    EXPECT_EQ(bindings.insertToolEventBeforeMessage(a1, 0, u"Tool call: a()"_s), 1);
    EXPECT_EQ(a1->messages.at(1).text, u"..."_s); // the running reply moved to the result
    // The result is the requested index plus one, not the place where the event landed: 9 is
    // clamped to the end but gives 10, and -3 is clamped to the front but gives -2. The list grows
    // from the reply alone to a, reply, then a, reply, b, and finally c, a, reply, b.
    EXPECT_EQ(bindings.insertToolEventBeforeMessage(a1, 9, u"Tool call: b()"_s), 10);
    EXPECT_EQ(bindings.insertToolEventBeforeMessage(a1, -3, u"Tool call: c()"_s), -2);

    ASSERT_EQ(a1->messages.size(), 4);
    EXPECT_EQ(a1->messages.at(0).text, u"Tool call: c()"_s);
    EXPECT_EQ(a1->messages.at(1).text, u"Tool call: a()"_s);
    EXPECT_EQ(a1->messages.at(3).text, u"Tool call: b()"_s);
    const Message &event = a1->messages.at(3);
    EXPECT_TRUE(event.isToolEvent);
    EXPECT_FALSE(event.isUser);
    EXPECT_EQ(event.kind, u"text"_s);
    EXPECT_FALSE(event.payload.has_value());
    EXPECT_EQ(event.timestamp, Timestamp::fromMicrosSinceEpoch(1'700'000'000'123'456));
    EXPECT_EQ(m_repaints, 0);
    EXPECT_EQ(m_saver->started, 0);
}

// ---- Saves -----------------------------------------------------------------------------------

CORO_TEST_F(AgentRunHostTest, RequestsDuringAWriteCostExactlyOneMoreWrite)
{
    const std::shared_ptr<Agent> a1 = agent(u"a1"_s);
    m_saver->holding = true;
    // The task starts running when it is created and stops at the held write, so the agent is
    // already being saved while the test goes on. Awaiting it here would block until the write is
    // released.
    QCoro::Task<> first = m_host->persistAgent(a1);
    a1->messages[0].text = u"second"_s;
    co_await m_host->persistAgent(a1); // returns at once: the running loop saves again
    a1->messages[0].text = u"third"_s;
    co_await m_host->executionUiBindings().persistTrackedAgent(a1);
    // Both later requests returned without an attempt of their own; they only left word for the
    // running loop. However many arrive during one write, they add up to a single further one.
    EXPECT_EQ(m_saver->started, 1);

    m_saver->holding = false;
    co_await std::move(first);
    // The first write already saw the last change, and the one further write saves it again.
    EXPECT_EQ(m_saver->written, (QStringList{u"a1:third"_s, u"a1:third"_s}));
    EXPECT_TRUE(writtenToDisk(u"a1"_s));

    // The loop has ended: the next request writes again.
    co_await m_host->persistAgent(a1);
    EXPECT_EQ(m_saver->written.size(), 3);

    // An agent that is not loaded is never written.
    auto stranger = std::make_shared<Agent>(u"a9"_s, u"Stranger"_s, Timestamp::now());
    co_await m_host->persistAgent(stranger);
    co_await m_host->persistTrackedAgent(stranger);
    co_await m_host->flushAgentSave(stranger);
    EXPECT_EQ(m_saver->started, 3);
    EXPECT_FALSE(writtenToDisk(u"a9"_s));
}

CORO_TEST_F(AgentRunHostTest, AFailedWriteClearsTheInFlightMarkAndReachesTheCaller)
{
    const std::shared_ptr<Agent> a1 = agent(u"a1"_s);
    m_saver->throwNext = true;
    const QString error = co_await test::errorTextOf(m_host->persistAgent(a1));
    EXPECT_EQ(error, u"Exception: disk gone"_s);
    // Shows that the failure ended the loop properly. Were the agent still marked as being saved,
    // this request would return at once and written would stay empty.
    co_await m_host->persistAgent(a1);
    EXPECT_EQ(m_saver->written, QStringList{u"a1:..."_s});

    // Nobody awaits an immediate save: its failure is logged by the host's task scope.
    test::LogCapture log;
    m_saver->throwNext = true;
    m_host->scheduleAgentSave(a1, true);
    co_await waitUntilAsync([this] { return saveSettled(u"a1"_s); });
    EXPECT_TRUE(log.contains(u"Saving agent a1 failed: Exception: disk gone"_s));
}

CORO_TEST_F(AgentRunHostTest, TheRaisingFormWaitsForTheWriteUnderWayAndReportsItsOwn)
{
    using Failures = AgentRunHost::SaveFailures;
    const std::shared_ptr<Agent> a1 = agent(u"a1"_s);
    QStringList raisingWrites;
    // The raising form has a save function of its own. This one notes the text and then goes
    // through the same saver, so a raising write shows up in both lists and a logging write only
    // in written.
    m_host->setRaisingSave([&](std::shared_ptr<Agent> saved) {
        raisingWrites.append(saved->messages.value(0).text);
        return m_saver->save(std::move(saved));
    });

    // A logging write is under way: the raising save waits for it, then writes on its own.
    m_saver->holding = true;
    QCoro::Task<> logging = m_host->persistAgent(a1);
    a1->messages[0].text = u"profile"_s;
    QCoro::Task<> raising = m_host->persistTrackedAgent(a1, Failures::raised);
    // One attempt means that only the logging write has begun; the raising one is waiting for it
    // and has not called its function.
    co_await waitUntilAsync([&] { return m_saver->started == 1; });
    EXPECT_TRUE(raisingWrites.isEmpty());
    m_saver->holding = false;
    co_await std::move(logging);
    co_await std::move(raising);
    EXPECT_EQ(raisingWrites, QStringList{u"profile"_s});
    // Two equal entries, because the logging write read the agent after the hold, when the text
    // was already "profile", and the raising save still wrote once more by itself.
    EXPECT_EQ(m_saver->written, (QStringList{u"a1:profile"_s, u"a1:profile"_s}));

    // Its failure reaches the caller; the logging form still swallows nothing it did before.
    m_saver->throwNext = true;
    const QString error =
        co_await test::errorTextOf(m_host->persistTrackedAgent(a1, Failures::raised));
    EXPECT_EQ(error, u"Exception: disk gone"_s);
    co_await m_host->persistTrackedAgent(a1, Failures::raised);
    // Two writes from the first half plus the one just made. The failed attempt threw before it
    // was recorded.
    EXPECT_EQ(m_saver->written.size(), 3);

    // An agent that is not loaded is not written, and the caller learns it.
    auto stranger = std::make_shared<Agent>(u"a9"_s, u"Stranger"_s, Timestamp::now());
    const QString notLoaded =
        co_await test::errorTextOf(m_host->persistTrackedAgent(stranger, Failures::raised));
    EXPECT_TRUE(notLoaded.contains(u"no longer loaded"_s)) << notLoaded.toStdString();
    EXPECT_FALSE(writtenToDisk(u"a9"_s));
}

CORO_TEST_F(AgentRunHostTest, ARemovedAgentIsNotWrittenByItsRunningLoop)
{
    const std::shared_ptr<Agent> a1 = agent(u"a1"_s);
    m_saver->holding = true;
    QCoro::Task<> first = m_host->persistAgent(a1);
    co_await m_host->persistAgent(a1); // asks for one more write
    m_host->removeAgents({u"a1"_s});
    m_host->cancelPendingWorkForAgentIds({u"a1"_s});
    m_saver->holding = false;
    // The write under way when the agent was removed is not interrupted and finishes. Only the
    // further write asked for above is dropped, so the count stays at 1.
    co_await std::move(first);
    EXPECT_EQ(m_saver->started, 1);

    // A request for another write that arrives after the removal ends the loop as well.
    m_host->appendAgent(a1);
    m_saver->holding = true;
    QCoro::Task<> second = m_host->persistAgent(a1);
    co_await m_host->persistAgent(a1);
    // This time cancelPendingWorkForAgentIds is not called, so the loop has to find out by itself
    // that the agent is no longer loaded before it writes again.
    m_host->removeAgents({u"a1"_s});
    m_saver->holding = false;
    co_await std::move(second);
    EXPECT_EQ(m_saver->started, 2);
}

TEST_F(AgentRunHostTest, EachRequestRestartsTheDelayedSave)
{
    // The first request would fire at 400 ms. The second comes at about 200 ms and moves the
    // deadline to about 600 ms, so a look at 450 ms tells a restarted wait from one that kept its
    // first deadline.
    m_host->setSaveDelay(400ms);
    const AgentExecutionUiBindings bindings = m_host->executionUiBindings();
    const std::shared_ptr<Agent> a1 = agent(u"a1"_s);
    QElapsedTimer clock;
    clock.start();
    bindings.scheduleAgentSave(a1, false);
    waitUntil([&clock] { return clock.elapsed() >= 200; });
    EXPECT_EQ(m_saver->started, 0);

    a1->messages[0].text = u"latest"_s;
    bindings.scheduleAgentSave(a1, false);
    // Past the first request's deadline: the second request restarted the wait.
    waitUntil([&clock] { return clock.elapsed() >= 450; });
    EXPECT_EQ(m_saver->started, 0);
    EXPECT_TRUE(m_host->hasPendingSave(u"a1"_s));

    // Nothing pending and nothing running could also mean that no save ever began, so an attempt
    // is required as well.
    EXPECT_TRUE(waitUntil([this] { return saveSettled(u"a1"_s) && m_saver->started > 0; }));
    EXPECT_EQ(m_saver->written, QStringList{u"a1:latest"_s});
    EXPECT_TRUE(writtenToDisk(u"a1"_s));
}

CORO_TEST_F(AgentRunHostTest, AnImmediateSaveCancelsThePendingOne)
{
    m_host->setSaveDelay(100ms);
    const std::shared_ptr<Agent> a1 = agent(u"a1"_s);
    m_host->scheduleAgentSave(a1);
    // Takes over from the delayed save requested just before: the timer is dropped at once and one
    // write is made, not two.
    m_host->scheduleAgentSave(a1, true);
    EXPECT_FALSE(m_host->hasPendingSave(u"a1"_s));
    co_await waitUntilAsync([this] { return saveSettled(u"a1"_s); });
    EXPECT_EQ(m_saver->started, 1);

    // An awaited flush does the same and has written when it completes.
    m_host->scheduleAgentSave(a1);
    co_await m_host->executionUiBindings().flushAgentSave(a1);
    EXPECT_FALSE(m_host->hasPendingSave(u"a1"_s));
    EXPECT_EQ(m_saver->started, 2);

    // No cancelled timer fires later.
    QElapsedTimer clock;
    clock.start();
    // Well past the 100 ms delay, so a timer that had survived either cancellation would have
    // raised the count by now.
    co_await waitUntilAsync([&clock] { return clock.elapsed() >= 250; });
    EXPECT_EQ(m_saver->started, 2);
}

TEST_F(AgentRunHostTest, ADelayedSaveOfARemovedAgentWritesNothing)
{
    m_host->setSaveDelay(50ms);
    const std::shared_ptr<Agent> a1 = agent(u"a1"_s);
    const std::shared_ptr<Agent> a2 = agent(u"a2"_s);
    m_host->scheduleAgentSave(a1);
    m_host->scheduleAgentSave(a2);
    m_host->removeAgents({u"a1"_s, u"a2"_s});
    // Only a2 is cancelled explicitly. a1 keeps its timer, so the two ways in which a removed
    // agent's save can come to nothing are both covered.
    m_host->cancelPendingWorkForAgentIds({u"a2"_s});
    EXPECT_FALSE(m_host->hasPendingSave(u"a2"_s));
    // a1's timer still fires, and finds the agent gone.
    EXPECT_TRUE(waitUntil([this] { return saveSettled(u"a1"_s); }));
    EXPECT_EQ(m_saver->started, 0);
    EXPECT_FALSE(writtenToDisk(u"a1"_s));

    // A request for an agent that is not loaded cancels its pending save.
    m_host->appendAgent(a1);
    m_host->scheduleAgentSave(a1);
    m_host->removeAgents({u"a1"_s});
    m_host->scheduleAgentSave(a1);
    EXPECT_FALSE(m_host->hasPendingSave(u"a1"_s));
}

TEST_F(AgentRunHostTest, PendingSavesAreWrittenWhenTheScreenGoesAway)
{
    // Far longer than the test runs, so the writes seen below can only come from the flush and not
    // from a timer.
    m_host->setSaveDelay(10min);
    m_host->scheduleAgentSave(agent(u"a1"_s));
    m_host->scheduleAgentSave(agent(u"a2"_s));
    m_host->flushPendingAgentSaves();
    EXPECT_FALSE(m_host->hasPendingSave(u"a1"_s));
    EXPECT_TRUE(waitUntil([this] { return m_host->tasks().runningCount() == 0; }));
    // Sorted because the two saves are separate tasks and the test does not depend on which one is
    // recorded first.
    m_saver->written.sort();
    EXPECT_EQ(m_saver->written, (QStringList{u"a1:..."_s, u"a2:..."_s}));
    EXPECT_TRUE(writtenToDisk(u"a2"_s));
}

CORO_TEST_F(AgentRunHostTest, RunsLeftRunningByAnEarlierProcessAreMarkedStopped)
{
    auto a3 = agentNamed(u"a3"_s);
    m_host->appendAgent(a3);
    agent(u"a1"_s)->executionStatus = u"running"_s;
    agent(u"a1"_s)->activeRunStartedAt = Timestamp::now();
    agent(u"a1"_s)->activePlanExecutionId = u"exec_1"_s;
    agent(u"a2"_s)->executionStatus = u"waiting_for_delegated_work"_s;
    // A run of this process holds a3's token.
    a3->executionStatus = u"running"_s;
    // The token is what tells a live run from a leftover: a1 and a3 both say "running", but only
    // a3 has a token in this host.
    m_host->markExecutionStarted(u"a3"_s);

    co_await m_host->recoverInterruptedRuns();

    EXPECT_EQ(agent(u"a1"_s)->executionStatus, u"cancelled"_s);
    EXPECT_EQ(agent(u"a1"_s)->activeRunLabel, u"Run stopped"_s);
    EXPECT_FALSE(agent(u"a1"_s)->activeRunStartedAt);
    // Recovery changes the status, the label and the start time. The plan execution id stays, no
    // message is added, and an agent waiting for delegated work is left as it is.
    EXPECT_EQ(agent(u"a1"_s)->activePlanExecutionId, u"exec_1"_s);
    EXPECT_EQ(agent(u"a1"_s)->messages.size(), 1);
    EXPECT_EQ(agent(u"a2"_s)->executionStatus, u"waiting_for_delegated_work"_s);
    EXPECT_EQ(a3->executionStatus, u"running"_s);
    // Only the agent that was changed is saved. The check after it reads the file, because the
    // saver's record holds the message text and says nothing about the status.
    EXPECT_EQ(m_saver->written, QStringList{u"a1:..."_s});
    EXPECT_TRUE(readUnderAgents(u"a1/agent.json"_s).contains(u"\"cancelled\""_s));
}

} // namespace
} // namespace tovrin
