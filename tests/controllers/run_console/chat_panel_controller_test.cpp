/*
 * Drives a ChatPanelController through its public calls and checks the labels it derives, the
 * callbacks it fires and the files it copies. The fixture feeds it a scripted file chooser and a
 * scripted confirmation prompt, while attachments are copied between real files in the test
 * environment's folders. Inputs go in through setInputs, and the callbacks among them write into
 * fixture fields that the tests read back. Tests that pick files or confirm are coroutines, so
 * they can await the panel's work, or hold it halfway at a gate and change something before
 * letting it go on.
 */
#include "controllers/run_console/chat_panel_controller.h"

#include "answering_prompt.h"
#include "controllers/run_console/attachment_file_chooser.h"
#include "coro_test.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "services/config/app_paths.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Holds a file choice until it is opened.
class ChooserGate final : public QObject
{
    Q_OBJECT

public:
    // The signal is not remembered: a chooser that starts waiting after this call would wait for
    // the next one. Tests therefore start the pick first and open the gate afterwards.
    void open() { Q_EMIT opened(); }

Q_SIGNALS:
    void opened();
};

// Answers the file dialog with the next scripted path (none: a cancel).
class ScriptedChooser final : public AttachmentFileChooser
{
public:
    QCoro::Task<std::optional<QString>> chooseFile() override
    {
        // Counted before the wait, so a test can tell that the dialog was asked for while the
        // answer is still held back.
        ++calls;
        // Without a gate the answer comes straight away; with one, both the failure flag and the
        // path are read only after it opens.
        if (gate) {
            co_await qCoro(gate, &ChooserGate::opened);
        }
        if (fail) {
            throw StateError(u"The file dialog could not open."_s);
        }
        // The path is not used up, so every later call gets the same answer until a test sets
        // another.
        const std::optional<QString> answer = next;
        co_return answer;
    }

    std::optional<QString> next;
    ChooserGate *gate = nullptr;
    bool fail = false;
    int calls = 0;
};

using test::AnsweringPrompt;

// One call of onSendMessage, held by value because the callback receives references that need not
// outlive the call.
struct Sent
{
    QString text;
    std::optional<QString> fileName;
    std::optional<QString> relativePath;
};

// The id a1 has to match the folder in filesFolder(), where the tests look for the copies.
std::shared_ptr<Agent> makeAgent(const QString &status = u"idle"_s)
{
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Agent"_s, Timestamp::fromMillisSinceEpoch(0));
    agent->executionStatus = status;
    return agent;
}

// A file that can't be opened reads as empty, so comparing with non-empty bytes also proves that
// the file exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT_TRUE returns from this helper only, which is why it must be void; the calling
// test is marked as failed but runs on.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class ChatPanelControllerTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        // The base set-up comes before the panel takes AppPaths::instance(), and TearDown runs the
        // other way round, dropping the panel before the base cleans up.
        test::TestEnvironment::SetUp();
        panel = std::make_unique<ChatPanelController>(AppPaths::instance(), chooser, prompt);
        show(makeAgent());
    }

    void TearDown() override
    {
        panel.reset();
        Clock::resetForTesting();
        // One test installs a handler that captures a local list by reference, so the handler must
        // not stay in place for later tests.
        TaskScope::setFailureHandler({});
        test::TestEnvironment::TearDown();
    }

    // Replaces the whole set of inputs, so anything a test set before, such as the run LLM list,
    // falls back to its default. The agent is shared rather than copied: a test can change it
    // after this call and the panel reads the new values. A null agent stands for nothing being
    // shown.
    void show(std::shared_ptr<Agent> agent, bool isExecuting = false)
    {
        RunConsoleInputs inputs;
        inputs.agent = std::move(agent);
        inputs.isExecuting = isExecuting;
        inputs.onSendMessage = [this](const QString &text, const std::optional<QString> &name,
                                      const std::optional<QString> &path) {
            sent.push_back({text, name, path});
        };
        inputs.onClearChatHistory = [this] { ++clears; };
        inputs.onStopExecution = [this] { ++stops; };
        inputs.onRunLlmChanged = [this](const QString &id) { chosenLlms.append(id); };
        panel->setInputs(std::move(inputs));
    }

    QString filesFolder() const { return underAgents(u"a1/files"_s); }

    // A source file outside the agent's folder.
    QString source(const QString &name, const QByteArray &bytes)
    {
        const QString path = tempFolder(u"picked"_s) + u"/"_s + name;
        writeAll(path, bytes);
        return path;
    }

    // Returns once the pick has ended, copy included, so the caller can check the files and the
    // pending attachment right after awaiting it.
    QCoro::Task<> pick(const QString &path)
    {
        chooser.next = path;
        co_await panel->handlePickAttachment();
    }

    // Tests change the chooser and the prompt after SetUp and the panel sees it, so both must
    // outlive the panel; declaring them first ensures that.
    ScriptedChooser chooser;
    AnsweringPrompt prompt;
    std::unique_ptr<ChatPanelController> panel;
    std::vector<Sent> sent;
    int clears = 0;
    int stops = 0;
    QStringList chosenLlms;
};

TEST_F(ChatPanelControllerTest, StatusChipFollowsTheRunAndTheStoredStatus)
{
    struct Case
    {
        QString status;
        bool isExecuting;
        std::optional<QString> runLabel;
        QString label;
        StatusTone tone;
    };
    // An executing run wins over the stored status, so "failed" with isExecuting gives "Running".
    // The run label replaces the delegated wait text only if something is left after trimming:
    // three spaces fall back to the standard text. Matching is case-sensitive, so "Completed" is
    // an unknown status and shows as "Idle", just like an empty one.
    const std::vector<Case> cases = {
        {u"failed"_s, true, {}, u"Running"_s, StatusTone::primary},
        {u"waiting_for_user"_s, false, {}, u"Waiting For Input"_s, StatusTone::orange},
        {u"waiting_for_delegated_work"_s, false, u"  Collect figures \n"_s, u"Collect figures"_s,
         StatusTone::orange},
        {u"waiting_for_delegated_work"_s, false, u"   "_s, u"Waiting for delegated Work"_s,
         StatusTone::orange},
        {u"waiting_for_delegated_work"_s,
         false,
         {},
         u"Waiting for delegated Work"_s,
         StatusTone::orange},
        {u"completed"_s, false, {}, u"Completed"_s, StatusTone::green},
        {u"cancelled"_s, false, {}, u"Stopped"_s, StatusTone::neutral},
        {u"failed"_s, false, {}, u"Failed"_s, StatusTone::error},
        {u""_s, false, {}, u"Idle"_s, StatusTone::neutral},
        {u"idle"_s, false, {}, u"Idle"_s, StatusTone::neutral},
        {u"Completed"_s, false, {}, u"Idle"_s, StatusTone::neutral},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        auto agent = makeAgent(c.status);
        agent->activeRunLabel = c.runLabel;
        show(agent, c.isExecuting);
        EXPECT_EQ(panel->statusChip().label, c.label);
        EXPECT_EQ(panel->statusChip().tone, c.tone);
    }
}

TEST_F(ChatPanelControllerTest, WaitingForDelegatedWorkLocksTheComposerAndOffersStop)
{
    auto agent = makeAgent(u"waiting_for_delegated_work"_s);
    // The surrounding spaces are there to show that the placeholder and the action label both use
    // the trimmed text, the placeholder with "..." added.
    agent->activeRunLabel = u"  Collect figures "_s;
    show(agent, false);

    EXPECT_FALSE(panel->canEditText());
    EXPECT_FALSE(panel->canSend());
    EXPECT_FALSE(panel->canAttach());
    EXPECT_TRUE(panel->showsStop());
    EXPECT_EQ(panel->stopTooltip(), u"Stop supervisor wait. Worker continues."_s);
    EXPECT_EQ(panel->placeholder(), u"Collect figures..."_s);
    EXPECT_EQ(panel->actionLabel(), u"Collect figures"_s);

    // The refusal has to come from handleSend itself, not just from canSend, so the callback must
    // not have run either.
    EXPECT_FALSE(panel->handleSend(u"hello"_s));
    EXPECT_TRUE(sent.empty());
    panel->stop();
    EXPECT_EQ(stops, 1);

    // A run without the wait shows the ordinary stop; no run and no wait hides it.
    show(makeAgent(), true);
    EXPECT_TRUE(panel->showsStop());
    EXPECT_EQ(panel->stopTooltip(), u"Stop Execution"_s);
    // An ordinary run does not block sending; only the delegated wait above does.
    EXPECT_TRUE(panel->canSend());
    show(makeAgent(), false);
    EXPECT_FALSE(panel->showsStop());
}

TEST_F(ChatPanelControllerTest, PlaceholderAndActionLabel)
{
    struct Case
    {
        const char *name;
        std::function<std::shared_ptr<Agent>()> agent;
        QString placeholder;
        QString action;
    };
    // The order of the cases shows which rule wins. A delegated wait beats an open session, and so
    // does a waiting run, even with the stored status "completed". A session id made of spaces
    // counts as no session, hence "Run" and not "Send".
    const std::vector<Case> cases = {
        {"no agent", [] { return nullptr; }, u""_s, u"Send"_s},
        {"delegated wait",
         [] {
             auto a = makeAgent(u"waiting_for_delegated_work"_s);
             a->activeLlmSessionId = u"s1"_s;
             return a;
         },
         u"Waiting for delegated Work..."_s, u"Waiting for delegated Work"_s},
        {"waiting for the user", [] { return makeAgent(u"waiting_for_user"_s); },
         u"Reply to continue this run..."_s, u"Continue"_s},
        {"a waiting run",
         [] {
             auto a = makeAgent(u"completed"_s);
             a->waitingRunExecutionId = u"r1"_s;
             a->activeLlmSessionId = u"s1"_s;
             return a;
         },
         u"Reply to continue this run..."_s, u"Continue"_s},
        {"a session",
         [] {
             auto a = makeAgent();
             a->activeLlmSessionId = u"s1"_s;
             return a;
         },
         u"Message this agent..."_s, u"Send"_s},
        {"a blank session",
         [] {
             auto a = makeAgent();
             a->activeLlmSessionId = u"  "_s;
             return a;
         },
         u"Ask the agent to start a run..."_s, u"Run"_s},
        {"nothing yet", [] { return makeAgent(); }, u"Ask the agent to start a run..."_s, u"Run"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the agent alive while the two static functions work on its raw pointer, which is
        // null in the first case.
        const auto agent = c.agent();
        EXPECT_EQ(ChatPanelController::composerPlaceholder(agent.get()), c.placeholder);
        EXPECT_EQ(ChatPanelController::composerActionLabel(agent.get()), c.action);
    }
}

TEST_F(ChatPanelControllerTest, RelativeTimesRoundTowardZero)
{
    const Timestamp now = Timestamp::fromLocal(2025, 3, 10, 12, 0, 0);
    // With the clock fixed, the edge cases can't tip over while the test runs: 59 seconds must not
    // turn into 60.
    Clock::setFixedForTesting(now.microsSinceEpoch());
    // Each unit is a whole division with the rest dropped: 3599 s is 59 minutes, 86399 s is 23
    // hours and 25 hours is 1 day. A negative value lies in the future and reads "just now". Days
    // are the largest unit here, so 50 days are not turned into weeks or months.
    const std::vector<std::pair<qint64, QString>> cases = {
        {59, u"just now"_s},    {60, u"1m ago"_s},          {3599, u"59m ago"_s},
        {61 * 60, u"1h ago"_s}, {25 * 3600, u"1d ago"_s},   {86399, u"23h ago"_s},
        {-3600, u"just now"_s}, {50 * 86400, u"50d ago"_s},
    };
    for (const auto &[secondsAgo, text] : cases) {
        SCOPED_TRACE(secondsAgo);
        EXPECT_EQ(ChatPanelController::formatRelative(now.addSecs(-secondsAgo)), text);
    }
    auto agent = makeAgent();
    // The panel still shows the agent from SetUp, which has never run, so there is no label at
    // all.
    EXPECT_EQ(panel->lastRunLabel(), std::nullopt);
    agent->lastExecutionTime = now.addSecs(-7200);
    show(agent);
    EXPECT_EQ(panel->lastRunLabel(), u"Last run 2h ago"_s);
}

TEST_F(ChatPanelControllerTest, ScheduleChip)
{
    ScheduleExpressionService schedules;
    auto agent = makeAgent();
    agent->cronSchedule = u"0 9 * * 1-5"_s;
    show(agent);
    EXPECT_EQ(panel->scheduleLabel(), std::nullopt) << "not scheduled";

    // From here on the agent is edited in place without calling show again, so the label has to be
    // worked out on each call and not stored by setInputs.
    agent->isScheduled = true;
    EXPECT_EQ(panel->scheduleLabel(), schedules.describeCron(u"0 9 * * 1-5"_s));
    agent->cronSchedule = u"  0 9 * * 1-5\n"_s;
    EXPECT_EQ(panel->scheduleLabel(), schedules.describeCron(u"0 9 * * 1-5"_s));
    // Text that is not a cron expression is shown as it stands, only trimmed, while blank or
    // absent text gives no chip even though the agent is scheduled.
    agent->cronSchedule = u"  every blue moon "_s;
    EXPECT_EQ(panel->scheduleLabel(), u"every blue moon"_s);
    agent->cronSchedule = u"   "_s;
    EXPECT_EQ(panel->scheduleLabel(), std::nullopt);
    agent->cronSchedule.reset();
    EXPECT_EQ(panel->scheduleLabel(), std::nullopt);
}

TEST_F(ChatPanelControllerTest, RunLlmPickerValueAndChoice)
{
    // Starts from the current inputs so that the callbacks set by show, onRunLlmChanged among
    // them, stay in place.
    RunConsoleInputs inputs = panel->inputs();
    inputs.availableRunLlms = {EnabledLlmConfig{.id = u"a"_s, .displayName = u"A"_s},
                               EnabledLlmConfig{.id = u"b"_s, .displayName = u"B"_s}};
    inputs.selectedRunLlmId = u"b"_s;
    panel->setInputs(inputs);
    EXPECT_EQ(panel->runLlmValue(), u"b"_s);
    panel->chooseRunLlm(u"a"_s);
    EXPECT_EQ(chosenLlms, QStringList{u"a"_s});

    // An id that is not in the list falls back to the first entry, here "a"; with an empty list,
    // further down, there is no value at all.
    inputs.selectedRunLlmId = u"gone"_s;
    inputs.isExecuting = true;
    panel->setInputs(inputs);
    EXPECT_EQ(panel->runLlmValue(), u"a"_s);
    EXPECT_FALSE(panel->canChooseRunLlm());
    panel->chooseRunLlm(u"b"_s);
    EXPECT_EQ(chosenLlms.size(), 1) << "no choice while a run executes";

    inputs.availableRunLlms.clear();
    panel->setInputs(inputs);
    EXPECT_EQ(panel->runLlmValue(), std::nullopt);
}

TEST_F(ChatPanelControllerTest, QuickStartOnlyBeforeTheFirstRunOfAGuidedAgent)
{
    auto agent = makeAgent();
    EXPECT_FALSE(ChatPanelController::showsQuickStart(*agent));
    // Deliverables or onboarding steps are each enough alone, so the test sets one, clears it and
    // then sets the other. A last execution time ends the quick start even though the steps are
    // still there.
    agent->expectedDeliverables = {u"A report"_s};
    EXPECT_TRUE(ChatPanelController::showsQuickStart(*agent));
    agent->expectedDeliverables.clear();
    agent->onboardingSteps = {u"Read the workflow"_s};
    EXPECT_TRUE(ChatPanelController::showsQuickStart(*agent));
    agent->lastExecutionTime = Timestamp::now();
    EXPECT_FALSE(ChatPanelController::showsQuickStart(*agent));
    show(nullptr);
    EXPECT_FALSE(panel->showsQuickStart());
}

TEST_F(ChatPanelControllerTest, AttachmentNames)
{
    // The name is what follows the last slash, with quotes, spaces and non-ASCII letters kept. A
    // trailing slash leaves nothing, and ".." would name the parent folder instead of a file, so
    // both become "attachment".
    const std::vector<std::pair<QString, QString>> cases = {
        {u"/home/u/report.pdf"_s, u"report.pdf"_s},
        {u"/home/u/folder/"_s, u"attachment"_s},
        {u"notes.txt"_s, u"notes.txt"_s},
        {u"/home/u/Q3 \"final\" Übersicht.csv"_s, u"Q3 \"final\" Übersicht.csv"_s},
        {u"/home/u/.."_s, u"attachment"_s},
        {u""_s, u"attachment"_s},
    };
    for (const auto &[path, name] : cases) {
        EXPECT_EQ(ChatPanelController::attachmentName(path), name) << path.toStdString();
    }
}

CORO_TEST_F(ChatPanelControllerTest, SendTrimsAndCarriesThePendingAttachment)
{
    EXPECT_FALSE(panel->handleSend(u"  \n "_s));
    EXPECT_TRUE(panel->handleSend(u"  hello \n"_s));
    // The CO_ form is needed because a plain ASSERT uses return, which a coroutine can't contain.
    // It stops the test here, before sent[0] would read past the end.
    CO_ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, u"hello"_s);
    EXPECT_EQ(sent[0].fileName, std::nullopt);
    EXPECT_EQ(sent[0].relativePath, std::nullopt);

    co_await pick(source(u"data.csv"_s, "a,b\n1,2\n"));
    CO_ASSERT_TRUE(panel->pendingAttachment());
    // The same kind of blank text was refused above; a pending attachment alone makes the message
    // worth sending, with its text trimmed to empty.
    EXPECT_TRUE(panel->handleSend(u" \n"_s));
    CO_ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].text, u""_s);
    EXPECT_EQ(sent[1].fileName, u"data.csv"_s);
    EXPECT_EQ(sent[1].relativePath, u"files/data.csv"_s);
    EXPECT_FALSE(panel->pendingAttachment());
    EXPECT_FALSE(panel->handleSend(u""_s)) << "the attachment went with the last message";
}

CORO_TEST_F(ChatPanelControllerTest, PickCopiesIntoTheFilesFolder)
{
    // Larger than one chunk, so the copy lets the event loop run in between.
    QByteArray bytes(3 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Neighbouring bytes differ, so a byte lost or shifted where two chunks meet shows up in
        // the comparison.
        bytes[i] = char(i * 7);
    }
    const QString name = u"Q3 \"final\" Übersicht.bin"_s;
    co_await pick(source(name, bytes));

    EXPECT_FALSE(panel->isPicking());
    CO_ASSERT_TRUE(panel->pendingAttachment());
    EXPECT_EQ(panel->pendingAttachment()->fileName, name);
    EXPECT_EQ(panel->pendingAttachment()->relativePath, u"files/"_s + name);
    EXPECT_EQ(readAll(filesFolder() + u"/"_s + name), bytes);
    // The folder must list the copy and nothing else, under a name with quotes, spaces and an
    // umlaut unchanged.
    EXPECT_EQ(QDir(filesFolder()).entryList(QDir::Files), QStringList{name}) << "no temporary";

    // A second pick replaces the pending one; the first copy stays.
    co_await pick(source(u"second.txt"_s, "two"));
    EXPECT_EQ(panel->pendingAttachment()->fileName, u"second.txt"_s);
    EXPECT_TRUE(QFile::exists(filesFolder() + u"/"_s + name));

    // Dropping the pending attachment leaves its copy.
    panel->clearPendingAttachment();
    EXPECT_FALSE(panel->pendingAttachment());
    EXPECT_EQ(readAll(filesFolder() + u"/second.txt"_s), "two");

    // The pending attachment stays when another agent is shown.
    co_await pick(source(u"third.txt"_s, "3"));
    auto other = std::make_shared<Agent>(u"a2"_s, u"Other"_s, Timestamp::now());
    show(other);
    EXPECT_EQ(panel->pendingAttachment()->fileName, u"third.txt"_s);
}

CORO_TEST_F(ChatPanelControllerTest, CancelAndASecondPickWhileOneRuns)
{
    ChooserGate gate;
    chooser.gate = &gate;
    chooser.next = std::nullopt;
    // Runs as far as the gate before it returns, which is why isPicking is already true on the
    // next line.
    panel->startPickAttachment();
    EXPECT_TRUE(panel->isPicking());
    EXPECT_FALSE(panel->canAttach());
    // This must return at once: the gate is still shut, so a second pick that waited for the first
    // would hang the test.
    co_await panel->handlePickAttachment();
    EXPECT_EQ(chooser.calls, 1) << "a second pick does nothing while one runs";
    gate.open();
    co_await panel->tasks().waitForAll();
    EXPECT_FALSE(panel->isPicking());
    EXPECT_FALSE(panel->pendingAttachment());
    EXPECT_TRUE(panel->canAttach());

    // Without an agent nothing is asked.
    show(nullptr);
    // Taking the gate away means that a dialog opened by mistake would show up in the call count
    // instead of waiting forever.
    chooser.gate = nullptr;
    co_await panel->handlePickAttachment();
    EXPECT_EQ(chooser.calls, 1);
}

CORO_TEST_F(ChatPanelControllerTest, APaneGoneDuringTheDialogIsLeftAlone)
{
    ChooserGate gate;
    chooser.gate = &gate;
    chooser.next = source(u"late.txt"_s, "late");
    // The pick runs in a scope of the test's own, since the panel and its tasks are about to go.
    TaskScope scope;
    scope.start(u"pick"_s, panel->handlePickAttachment());
    // The pick is suspended in the dialog at this point. When the gate opens it resumes with its
    // panel destroyed, so it has to notice that before using any member, and end without copying.
    // The source file does exist, so a missing copy can't be blamed on the path.
    panel.reset();
    gate.open();
    co_await scope.waitForAll();
    EXPECT_FALSE(QFile::exists(filesFolder() + u"/late.txt"_s));
}

CORO_TEST_F(ChatPanelControllerTest, SameNameInTheFilesFolder)
{
    // A file picked from the files folder itself stays as it is.
    const QString own = filesFolder() + u"/own.txt"_s;
    writeAll(own, "mine");
    // Source and target are the same file here, so replacing the target as usual would take away
    // the very bytes to be copied.
    co_await pick(own);
    EXPECT_EQ(readAll(own), "mine");
    EXPECT_EQ(panel->pendingAttachment()->relativePath, u"files/own.txt"_s);

    // A different file of that name goes to the trash before the new bytes take its place.
    co_await pick(source(u"own.txt"_s, "theirs"));
    EXPECT_EQ(readAll(own), "theirs");
    EXPECT_EQ(readAll(dataHome() + u"/Trash/files/own.txt"_s), "mine");

    // Identical bytes need no copy and nothing goes to the trash.
    co_await pick(source(u"own.txt"_s, "theirs"));
    EXPECT_EQ(readAll(own), "theirs");
    // Still one entry, the "mine" file from the pick before; a needless replacement would have
    // added a second.
    EXPECT_EQ(QDir(dataHome() + u"/Trash/files"_s).entryList(QDir::Files).size(), 1);
}

CORO_TEST_F(ChatPanelControllerTest, CopyFailuresLeaveNoPendingAttachmentAndReachTheTaskScope)
{
    QStringList reported;
    // Only the label of the failed task is recorded. The picks below go through
    // startPickAttachment, so their exceptions end up in the panel's task scope and not in this
    // coroutine.
    TaskScope::setFailureHandler(
        [&reported](const QString &what, std::exception_ptr) { reported.append(what); });

    // The files "folder" is a file.
    writeAll(underAgents(u"a1/files"_s), "not a folder");
    chooser.next = source(u"a.txt"_s, "a");
    panel->startPickAttachment();
    co_await panel->tasks().waitForAll();
    EXPECT_EQ(reported, QStringList{u"Attach a file"_s});
    EXPECT_FALSE(panel->isPicking());
    EXPECT_FALSE(panel->pendingAttachment());
    EXPECT_EQ(readAll(underAgents(u"a1/files"_s)), "not a folder");
    // Clears the way, so that the next two picks fail for their own reasons and not because of
    // this file.
    QFile::remove(underAgents(u"a1/files"_s));

    // The source vanished between choosing and copying, and a chooser that fails.
    chooser.next = tempFolder(u"picked"_s) + u"/gone.txt"_s;
    panel->startPickAttachment();
    co_await panel->tasks().waitForAll();
    chooser.fail = true;
    panel->startPickAttachment();
    co_await panel->tasks().waitForAll();
    // One report for each of the three failures. If a failed pick left isPicking set, the next
    // start would do nothing and the count would fall short.
    EXPECT_EQ(reported.size(), 3);
    EXPECT_FALSE(panel->isPicking());
    EXPECT_FALSE(panel->pendingAttachment());
    EXPECT_TRUE(QDir(filesFolder()).entryList(QDir::Files).isEmpty()) << "no half file";
}

CORO_TEST_F(ChatPanelControllerTest, ClearAsksFirst)
{
    prompt.answer = false;
    co_await panel->confirmClearChat();
    EXPECT_EQ(clears, 0);
    CO_ASSERT_EQ(prompt.requests.size(), 1);
    // Refers into the prompt's list, so it is read before the second question, which may add an
    // entry and move the others.
    const ConfirmationRequest &request = prompt.requests[0];
    EXPECT_EQ(request.title, u"Clear Chat History?"_s);
    EXPECT_EQ(request.text, u"Are you sure you want to delete all messages in this chat? This "
                            "action cannot be undone."_s);
    EXPECT_EQ(request.cancelLabel, u"Cancel"_s);
    EXPECT_EQ(request.confirmLabel, u"Clear"_s);
    EXPECT_TRUE(request.destructive);

    // The same call with a yes: the callback runs exactly once in the whole test, so the earlier
    // refusal left nothing behind to be cleared later.
    prompt.answer = true;
    co_await panel->confirmClearChat();
    EXPECT_EQ(clears, 1);
}

} // namespace
} // namespace tovrin

#include "chat_panel_controller_test.moc"
