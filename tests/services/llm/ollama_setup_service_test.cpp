#include "services/llm/ollama_setup_service.h"

#include "coro_test.h"
#include "fake_http_server.h"
#include "fake_ollama.h"
#include "models/exceptions.h"
#include "platform/build_settings.h"
#include "process_check.h"
#include "recording_program.h"
#include "services/config/app_config_service.h"
#include "services/config/first_time_setup_service.h"
#include "services/llm/ollama_installer.h"
#include "services/process_command_runner.h"
#include "services/system/external_url_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;
using tovrin::CommandResult;
using tovrin::CommandRunner;
using tovrin::Json;
using tovrin::OllamaSetupService;
using tovrin::OllamaSetupState;
using tovrin::OllamaSetupStatus;
using tovrin::test::FakeResponse;

namespace {

using State = OllamaSetupState;

// Answers run and startDetached from a script and records every call.
class ScriptedRunner final : public CommandRunner
{
public:
    struct Call
    {
        QString executable;
        QStringList arguments;
        bool runInShell = false;
        bool detached = false;
    };

    QCoro::Task<CommandResult> run(QString executable, QStringList arguments,
                                   bool runInShell) override
    {
        // Both entry points write to the same list, so a test can check the order of calls as well
        // as their arguments. Only the last flag tells a waited-for run from a detached start.
        calls->append({executable, arguments, runInShell, false});
        co_return result;
    }

    QCoro::Task<> startDetached(QString executable, QStringList arguments, bool runInShell) override
    {
        calls->append({executable, arguments, runInShell, true});
        co_return;
    }

    // Shared, because the runner itself is moved into the service. Tests copy this pointer before
    // the move and read the list afterwards.
    std::shared_ptr<QList<Call>> calls = std::make_shared<QList<Call>>();
    // Left at its defaults it passes for a successful command, so a scripted pull gets as far as
    // the check that follows it.
    CommandResult result;
};

// The package manager of a test: returns its scripted result, after running the step it was
// given (for example, putting the program in place).
class ScriptedInstaller final : public tovrin::OllamaInstaller
{
public:
    ScriptedInstaller(CommandResult result, std::function<void()> step = {})
        : m_result(std::move(result))
        , m_step(std::move(step))
    {
    }

    QCoro::Task<CommandResult> install() override
    {
        // The step is optional, and calling an empty std::function would throw. It runs before the
        // result is returned, so what it puts in place is there when the service looks again.
        if (m_step) {
            m_step();
        }
        co_return m_result;
    }

private:
    CommandResult m_result;
    std::function<void()> m_step;
};

// Gives each test its own PATH folder, a fake server the service is pointed at, and a record of
// the files asked for and the statuses reported. Servers started as real processes are ended
// through the list of pids.
class OllamaSetupServiceTest : public tovrin::test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        m_bin = tempFolder(u"bin"_s);
        // The test's programs first; the system folders hold no "ollama" on the test machines.
        setEnv("PATH", m_bin + u":/usr/bin:/bin"_s);
        tovrin::platform::BuildSettings::current().ollamaBaseUrl = m_server.baseUrl();
    }

    void TearDown() override
    {
        // A started server runs in a session of its own and outlives the service, so nothing else
        // here would end it when a test stops early.
        for (const qint64 pid : std::as_const(m_serverPids)) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        TestEnvironment::TearDown();
    }

    // A service whose file-exists test answers from `existing` and records what it was asked.
    std::unique_ptr<OllamaSetupService>
    makeService(std::unique_ptr<CommandRunner> runner = nullptr,
                std::unique_ptr<tovrin::OllamaInstaller> installer = nullptr,
                QStringList existing = {})
    {
        // A null runner or installer leaves the service with its real one. The file-exists
        // function captures the fixture, so the service must not outlive the test, and it holds
        // its own copy of the existing paths.
        auto service = std::make_unique<OllamaSetupService>(
            nullptr, std::move(runner),
            [this, existing](const QString &path) {
                // Recorded in the order asked, which lets tests check both the search order and
                // where the search stops.
                m_askedFiles.append(path);
                return existing.contains(path);
            },
            std::move(installer));
        // Ten milliseconds keeps the waiting loops short when answers are scripted. Tests that
        // start a real process raise the second value.
        service->setWaitsForTesting(std::chrono::milliseconds(10), std::chrono::milliseconds(10));
        return service;
    }

    // An "ollama" that does nothing, for checks that only need the program to be found.
    QString putStubProgram(const QString &folder)
    {
        const QString path = folder + u"/ollama"_s;
        tovrin::test::writeExecutableScript(path, u"#!/bin/sh\nexit 0\n"_s);
        return path;
    }

    // The python stand-in in the PATH folder, serving on port.
    void putFakeOllama(quint16 port)
    {
        tovrin::test::writeFakeOllama(m_bin + u"/ollama"_s, tempFolder(u"ollama"_s), port);
    }

    // The pid of the fake server once it has written it; remembered so the test ends it.
    qint64 fakeServerPid()
    {
        const qint64 pid = tovrin::test::pidFromFile(tempFolder(u"ollama"_s) + u"/serve.pid"_s);
        // Only a positive pid may reach the list: kill() with 0 or a negative number signals whole
        // process groups instead of one process.
        if (pid > 0) {
            m_serverPids.append(pid);
        }
        return pid;
    }

    static quint16 freePort() { return tovrin::test::unusedLoopbackPort(); }

    // Also affects services that already exist, because the address is read at each check and not
    // kept from construction.
    void useLocalAddress(quint16 port)
    {
        tovrin::platform::BuildSettings::current().ollamaBaseUrl =
            u"http://127.0.0.1:%1"_s.arg(port);
    }

    // A status callback that keeps what it is given in m_reports, which it empties first.
    OllamaSetupService::StatusCallback recordReports()
    {
        // Emptied when the callback is made, not when it is first called, so passing
        // recordReports() to each ensureReady call gives that call a fresh list.
        m_reports.clear();
        return [this](const OllamaSetupStatus &status) { m_reports.append(status); };
    }

    // Tells how many checks got as far as asking the server. A check that finds no program adds
    // nothing.
    int tagRequests() const { return m_server.requestsTo(u"/api/tags"_s).size(); }

    tovrin::test::FakeHttpServer m_server;
    QString m_bin;
    QStringList m_askedFiles;
    QList<qint64> m_serverPids;
    QList<OllamaSetupStatus> m_reports;
};

// A model-list reply with a JSON body.
FakeResponse tagsReply(const char *body, int status = 200)
{
    return FakeResponse::text(body, status, "application/json");
}

// The three flags stand in the order of the struct: installed, reachable, available. Without a
// detail the status must have none, which is not the same as an empty one.
OllamaSetupStatus expected(const QString &model, bool installed, bool reachable, bool available,
                           State state, const QString &message,
                           std::optional<QString> detail = std::nullopt)
{
    return {model, installed, reachable, available, state, message, std::move(detail)};
}

QList<State> statesOf(const QList<OllamaSetupStatus> &statuses)
{
    QList<State> states;
    for (const OllamaSetupStatus &status : statuses) {
        states.append(status.state);
    }
    return states;
}

CORO_TEST_F(OllamaSetupServiceTest, FindsTheProgramOnThePathOrInAnInstallPlace)
{
    m_server.on("GET", u"/api/tags"_s, tagsReply(R"({"models":[]})"));
    auto service = makeService();
    const OllamaSetupStatus nothing = co_await service->checkReadiness(u"gemma4:e2b"_s);
    EXPECT_EQ(nothing, expected(u"gemma4:e2b"_s, false, false, false, State::notInstalled,
                                u"Ollama is not installed on this machine yet."_s));
    // All three install places are asked, in this order, once the PATH has given nothing. The
    // server is not contacted for a program that is not there.
    EXPECT_EQ(m_askedFiles, (QStringList{homePath() + u"/.local/bin/ollama"_s,
                                         u"/usr/local/bin/ollama"_s, u"/usr/bin/ollama"_s}));
    EXPECT_EQ(tagRequests(), 0);

    // Found only in an install place.
    m_askedFiles.clear();
    auto installed = makeService(nullptr, nullptr, {u"/usr/local/bin/ollama"_s});
    const OllamaSetupStatus candidate = co_await installed->checkReadiness(u"gemma4:e2b"_s);
    EXPECT_EQ(candidate.state, State::modelMissing);
    // The search stops at the first hit, so /usr/bin/ollama is not asked for.
    EXPECT_EQ(m_askedFiles,
              (QStringList{homePath() + u"/.local/bin/ollama"_s, u"/usr/local/bin/ollama"_s}));

    // Found on the PATH: the install places are not asked; a second check looks again.
    m_askedFiles.clear();
    putStubProgram(m_bin);
    // This is the service that answered notInstalled above, so the lookup cannot have been
    // remembered from the first check.
    const OllamaSetupStatus onPath = co_await service->checkReadiness(u"gemma4:e2b"_s);
    EXPECT_EQ(onPath, expected(u"gemma4:e2b"_s, true, true, false, State::modelMissing,
                               u"gemma4:e2b is not available locally yet."_s));
    EXPECT_TRUE(m_askedFiles.isEmpty());
    // One request from the install-place check and one from this one; the very first check made
    // none.
    EXPECT_EQ(tagRequests(), 2);
}

CORO_TEST_F(OllamaSetupServiceTest, TheFirstProgramOnThePathIsTheOneUsed)
{
    const QString first = tempFolder(u"first"_s);
    putStubProgram(first);
    putStubProgram(m_bin);
    // Both folders hold an "ollama", so only their order on the PATH decides which is run.
    setEnv("PATH", first + u':' + m_bin);
    m_server.on("GET", u"/api/tags"_s, tagsReply(R"({"models":[]})"));
    auto runner = std::make_unique<ScriptedRunner>();
    const auto calls = runner->calls;
    auto service = makeService(std::move(runner));

    // An empty callback is allowed: the steps run the same, with nothing reported.
    const OllamaSetupStatus status = co_await service->ensureReady(u"m"_s, {});
    // The scripted pull adds nothing.
    EXPECT_EQ(status,
              expected(u"m"_s, false, false, false, State::failed,
                       u"m did not finish downloading."_s, u"m did not finish downloading."_s));
    // The server already answers, so no "serve" comes before the pull. The check also guards the
    // at(0) calls below.
    CO_ASSERT_EQ(calls->size(), 1);
    EXPECT_EQ(calls->at(0).executable, first + u"/ollama"_s);
    EXPECT_EQ(calls->at(0).arguments, (QStringList{u"pull"_s, u"m"_s}));
    EXPECT_FALSE(calls->at(0).runInShell);
    EXPECT_FALSE(calls->at(0).detached);
}

CORO_TEST_F(OllamaSetupServiceTest, AServerThatDoesNotAnswerWellIsNotRunning)
{
    putStubProgram(m_bin);
    auto service = makeService();
    // One status is expected for every case below: a refused connection, a bad HTTP status and a
    // late reply are all treated alike.
    const OllamaSetupStatus notRunning =
        expected(u"m"_s, true, false, false, State::installedNotRunning,
                 u"Ollama is installed, but the local service is not reachable."_s);

    useLocalAddress(freePort());
    const OllamaSetupStatus refused = co_await service->checkReadiness(u"m"_s);
    EXPECT_EQ(refused, notRunning);

    tovrin::platform::BuildSettings::current().ollamaBaseUrl = m_server.baseUrl() + u"/"_s;
    for (const int status : {500, 404, 302}) {
        SCOPED_TRACE(status);
        // The body lists the wanted model, so nothing but the status code can keep the result from
        // being ready. A redirect counts as a bad answer too.
        m_server.on("GET", u"/api/tags"_s, tagsReply(R"({"models":[{"name":"m"}]})", status));
        const OllamaSetupStatus answer = co_await service->checkReadiness(u"m"_s);
        EXPECT_EQ(answer, notRunning);
    }

    // A whole, good reply that comes after the deadline.
    FakeResponse late;
    late.chunks = {{R"({"models":[{"name":"m"}]})", std::chrono::milliseconds(3500)}};
    m_server.on("GET", u"/api/tags"_s, late);
    const OllamaSetupStatus slow = co_await service->checkReadiness(u"m"_s);
    EXPECT_EQ(slow, notRunning);
}

CORO_TEST_F(OllamaSetupServiceTest, TheModelListDecidesBetweenReadyMissingAndFailed)
{
    struct Case
    {
        const char *name;
        QByteArray body;
        QString model;
        State state;
        // Left empty in the cases that do not fail, where it is not compared.
        QString detail;
    };
    // Names match exactly once trimmed: "gemma4" does not match a listed "gemma4:e2b", and
    // "gemma4:latest" does not match a listed "gemma4". Null entries and blank names are skipped,
    // and null models count as an empty list. An entry of another kind fails the whole check, even
    // when the wanted model was listed before it.
    const QList<Case> cases = {
        {"exact id with tag", R"({"models":[{"name":"gemma4:e2b"}]})", u"gemma4:e2b"_s,
         State::ready},
        {"id without the listed tag", R"({"models":[{"name":"gemma4:e2b"}]})", u"gemma4"_s,
         State::modelMissing},
        {"tag the list lacks", R"({"models":[{"name":"gemma4"}]})", u"gemma4:latest"_s,
         State::modelMissing},
        {"names are trimmed", R"({"models":[{"name":"  qwen3:4b \n"}]})", u"qwen3:4b"_s,
         State::ready},
        {"nulls and blank names", R"({"models":[null,{"name":null},{},{"name":" "}]})", u"m"_s,
         State::modelMissing},
        {"missing models", R"({"other":1})", u"m"_s, State::modelMissing},
        {"null models", R"({"models":null})", u"m"_s, State::modelMissing},
        {"models not an array", R"({"models":{"name":"m"}})", u"m"_s, State::failed,
         u"FormatException: The model list's \"models\" is not an array: {\"name\":\"m\"}"_s},
        {"an entry of the wrong kind", R"({"models":[{"name":"m"},"m"]})", u"m"_s, State::failed,
         u"FormatException: An entry of the model list is not an object: \"m\""_s},
        {"not an object", R"([{"name":"m"}])", u"m"_s, State::failed,
         u"FormatException: The model list is not a JSON object: [{\"name\":\"m\"}]"_s},
    };
    putStubProgram(m_bin);
    auto service = makeService();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_server.on("GET", u"/api/tags"_s, FakeResponse::text(c.body, 200, "application/json"));
        const OllamaSetupStatus status = co_await service->checkReadiness(c.model);
        EXPECT_EQ(status.state, c.state);
        // A list that cannot be read clears all three flags, although the program was found and
        // the server answered. The reason goes into the detail, with the offending JSON quoted.
        if (c.state == State::failed) {
            EXPECT_EQ(status, expected(c.model, false, false, false, State::failed,
                                       u"The local runtime check failed."_s, c.detail));
        } else if (c.state == State::ready) {
            EXPECT_EQ(status,
                      expected(c.model, true, true, true, State::ready,
                               u"Ollama is ready and %1 is available locally."_s.arg(c.model)));
        }
    }

    m_server.on("GET", u"/api/tags"_s, FakeResponse::text("not json"));
    const OllamaSetupStatus garbled = co_await service->checkReadiness(u"m"_s);
    EXPECT_EQ(garbled.state, State::failed);
    // Only the prefix is fixed here, since the rest describes the parse error itself.
    EXPECT_TRUE(garbled.detail.value_or(QString()).startsWith(u"FormatException: "_s))
        << garbled.detail.value_or(QString()).toStdString();
}

CORO_TEST_F(OllamaSetupServiceTest, AReadyRuntimeIsReportedOnceAndLeftAlone)
{
    putStubProgram(m_bin);
    m_server.on("GET", u"/api/tags"_s, tagsReply(R"({"models":[{"name":"m"}]})"));
    auto runner = std::make_unique<ScriptedRunner>();
    const auto calls = runner->calls;
    auto service = makeService(std::move(runner));
    const OllamaSetupStatus status = co_await service->ensureReady(u"m"_s, recordReports());
    EXPECT_EQ(status.state, State::ready);
    // One report, equal to the returned status: the first check is reported even when nothing is
    // left to do.
    EXPECT_EQ(m_reports, QList<OllamaSetupStatus>{status});
    EXPECT_TRUE(calls->isEmpty());
}

// Installs, starts and stocks the python stand-in for real; the server it started lives on after
// the service is gone, in a session of its own.
CORO_TEST_F(OllamaSetupServiceTest, FromNothingToReadyWithTheRealProgram)
{
    const quint16 port = freePort();
    useLocalAddress(port);
    auto service = makeService(
        nullptr, std::make_unique<ScriptedInstaller>(CommandResult{0, u"installed"_s, {}},
                                                     [this, port] { putFakeOllama(port); }));
    // Enough pauses for python to start listening on a loaded machine.
    service->setWaitsForTesting(std::chrono::milliseconds(10), std::chrono::milliseconds(500));
    const OllamaSetupStatus status =
        co_await service->ensureReady(u"gemma4:e2b"_s, recordReports());
    // Read before the assertions, so that TearDown can end the server whichever of them fails.
    const qint64 pid = fakeServerPid();
    // Destroying the service here is what makes the later checks show that the server does not
    // depend on it.
    service.reset();

    EXPECT_EQ(status, expected(u"gemma4:e2b"_s, true, true, true, State::ready,
                               u"Ollama is ready and gemma4:e2b is available locally."_s));
    // Checks and actions alternate: a check reports what it found, then the action it leads to is
    // reported before it runs. Checks that fail while the server is starting are not reported one
    // by one, so modelMissing directly follows starting.
    EXPECT_EQ(
        statesOf(m_reports),
        (QList<State>{State::notInstalled, State::installing, State::installedNotRunning,
                      State::starting, State::modelMissing, State::pullingModel, State::ready}));
    CO_ASSERT_EQ(m_reports.size(), 7);
    EXPECT_EQ(m_reports[1], expected(u"gemma4:e2b"_s, false, false, false, State::installing,
                                     u"Installing Ollama on this machine."_s));
    EXPECT_EQ(m_reports[3], expected(u"gemma4:e2b"_s, true, false, false, State::starting,
                                     u"Starting the local Ollama service."_s));
    EXPECT_EQ(m_reports[5], expected(u"gemma4:e2b"_s, true, true, false, State::pullingModel,
                                     u"Downloading gemma4:e2b for local runs."_s));

    CO_ASSERT_TRUE(pid > 0);
    // getsid(0) is the session of the test itself. A different one means the server was detached
    // from it, not just left running as a child.
    EXPECT_NE(::getsid(static_cast<pid_t>(pid)), ::getsid(0));
    // A new service with no knowledge of the earlier one finds both the server and the pulled
    // model.
    auto again = makeService();
    const OllamaSetupStatus stillServing = co_await again->checkReadiness(u"gemma4:e2b"_s);
    EXPECT_EQ(stillServing.state, State::ready);

    ::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(tovrin::test::processIsGone(pid));
}

CORO_TEST_F(OllamaSetupServiceTest, InstallationFailures)
{
    // This system has no package manager that can install it: refused after installing.
    {
        auto service = makeService();
        const QString error =
            co_await tovrin::test::errorTextOf(service->ensureReady(u"m"_s, recordReports()));
        EXPECT_EQ(error, u"Exception: Ollama cannot be installed automatically on this system. "
                         "Install it from https://ollama.com/download and try again."_s);
        EXPECT_EQ(statesOf(m_reports), (QList<State>{State::notInstalled, State::installing}));
    }
    // A failing installer with an empty standard error: its trimmed output is the message.
    {
        // The error text " \n" is empty once trimmed, so the output is used instead, and "  No
        // package found.\r\n" becomes "No package found.". This failure is thrown, so the reports
        // end at installing.
        auto service = makeService(nullptr, std::make_unique<ScriptedInstaller>(CommandResult{
                                                1, u"  No package found.\r\n"_s, u" \n"_s}));
        const QString error =
            co_await tovrin::test::errorTextOf(service->ensureReady(u"m"_s, recordReports()));
        EXPECT_EQ(error, u"Exception: No package found."_s);
        EXPECT_EQ(statesOf(m_reports), (QList<State>{State::notInstalled, State::installing}));
    }
    // An installer that succeeds but installs nothing.
    {
        auto service =
            makeService(nullptr, std::make_unique<ScriptedInstaller>(CommandResult{0, {}, {}}));
        // Exit code 0 alone does not count as installed: the program is looked for again, which
        // gives the second notInstalled report. The failed status is returned to the caller but
        // not reported.
        const OllamaSetupStatus status = co_await service->ensureReady(u"m"_s, recordReports());
        const QString text = u"Ollama installation did not complete successfully."_s;
        EXPECT_EQ(status, expected(u"m"_s, false, false, false, State::failed, text, text));
        EXPECT_EQ(statesOf(m_reports),
                  (QList<State>{State::notInstalled, State::installing, State::notInstalled}));
    }
}

CORO_TEST_F(OllamaSetupServiceTest, TheServerIsWaitedForNineChecksAtMost)
{
    putStubProgram(m_bin);
    // Unreachable for the first check and four after the start, then it answers.
    m_server.onSequence("GET", u"/api/tags"_s,
                        {FakeResponse::text("", 500), FakeResponse::text("", 500),
                         FakeResponse::text("", 500), FakeResponse::text("", 500),
                         FakeResponse::text("", 500), tagsReply(R"({"models":[]})")});
    auto runner = std::make_unique<ScriptedRunner>();
    const auto calls = runner->calls;
    auto service = makeService(std::move(runner));
    const OllamaSetupStatus status = co_await service->ensureReady(u"m"_s, recordReports());
    EXPECT_EQ(statesOf(m_reports),
              (QList<State>{State::installedNotRunning, State::starting, State::modelMissing,
                            State::pullingModel, State::modelMissing}));
    EXPECT_EQ(status.state, State::failed);
    // One first check, five while waiting (four failures, then the empty list) and one after the
    // pull.
    EXPECT_EQ(tagRequests(), 1 + 5 + 1);
    // The detached "serve" comes first and the pull second.
    CO_ASSERT_EQ(calls->size(), 2);
    EXPECT_EQ(calls->at(0).executable, m_bin + u"/ollama"_s);
    EXPECT_EQ(calls->at(0).arguments, QStringList{u"serve"_s});
    EXPECT_TRUE(calls->at(0).detached);
    EXPECT_FALSE(calls->at(0).runInShell);

    // A server that never answers: nine checks after the start, then the failed status.
    m_server.clearRequests();
    m_server.on("GET", u"/api/tags"_s, FakeResponse::text("", 503));
    const OllamaSetupStatus never = co_await service->ensureReady(u"m"_s, recordReports());
    const QString text = u"Ollama installed successfully, but the local service did not start."_s;
    EXPECT_EQ(never, expected(u"m"_s, false, false, false, State::failed, text, text));
    // However many waiting checks fail, a single installedNotRunning is reported at the end of the
    // wait. The failed status is only returned.
    EXPECT_EQ(statesOf(m_reports), (QList<State>{State::installedNotRunning, State::starting,
                                                 State::installedNotRunning}));
    EXPECT_EQ(tagRequests(), 1 + 9);
}

CORO_TEST_F(OllamaSetupServiceTest, AProgramGoneOrBrokenFailsTheStepThatNeedsIt)
{
    // The program disappears between the check and the start, or the download.
    const QString program = putStubProgram(m_bin);
    // Deletes the program while the check's own request is being answered. By then the check has
    // found it, so the next step is the first to notice that it has gone.
    const auto removingProgram = [program](FakeResponse reply) {
        return [program, reply](const tovrin::test::RecordedRequest &) {
            QFile::remove(program);
            return reply;
        };
    };
    m_server.on("GET", u"/api/tags"_s, removingProgram(FakeResponse::text("", 500)));
    auto service = makeService();
    const QString gone = co_await tovrin::test::errorTextOf(service->ensureReady(u"m"_s, {}));
    // The start step puts its own prefix before the text of the inner exception, hence
    // "Exception:" twice.
    EXPECT_EQ(gone, u"Exception: Failed to start Ollama: Exception: Ollama executable was not "
                    "found."_s);

    // Put back, because the handler above removed it.
    putStubProgram(m_bin);
    m_server.on("GET", u"/api/tags"_s, removingProgram(tagsReply(R"({"models":[]})")));
    const QString goneBeforePull =
        co_await tovrin::test::errorTextOf(service->ensureReady(u"m"_s, {}));
    // With a good reply the start is skipped and the pull looks for the program. Its error comes
    // through without the prefix of the start step.
    EXPECT_EQ(goneBeforePull, u"Exception: Ollama executable was not found."_s);

    // Found in an install place that cannot be started: the launcher's error, wrapped once.
    m_server.on("GET", u"/api/tags"_s, tagsReply("", 500));
    // The file-exists function claims this path while the PATH folder is empty again, so the real
    // launcher is handed a program it cannot start.
    auto broken = makeService(nullptr, nullptr, {u"/usr/bin/ollama"_s});
    const QString failed = co_await tovrin::test::errorTextOf(broken->ensureReady(u"m"_s, {}));
    EXPECT_TRUE(failed.startsWith(u"Exception: Failed to start Ollama: Exception: Failed to start "
                                  "/usr/bin/ollama: "_s))
        << failed.toStdString();
}

CORO_TEST_F(OllamaSetupServiceTest, AFailingPullFailsWithItsOutput)
{
    const quint16 port = freePort();
    useLocalAddress(port);
    putFakeOllama(port);
    auto service = makeService();
    const auto scriptPull = [this](const Json &outcome) {
        // Opening for writing replaces the outcome scripted before, and the file is closed as the
        // lambda returns, so it is complete before the next pull starts.
        QFile file(tempFolder(u"ollama"_s) + u"/pull.json"_s);
        file.open(QIODevice::WriteOnly);
        file.write(tovrin::dumpCompactUtf8(outcome));
    };
    // This time a real process has to begin listening, so the pauses between checks are longer.
    service->setWaitsForTesting(std::chrono::milliseconds(10), std::chrono::milliseconds(500));

    scriptPull({{"exit", 1},
                {"stdout", "pulling manifest\n"},
                {"stderr", "Error: file does not exist\n"}});
    const QString withError = co_await tovrin::test::errorTextOf(service->ensureReady(u"m"_s, {}));
    // With text on both streams the error stream wins, trimmed of its line end.
    EXPECT_EQ(withError, u"Exception: Error: file does not exist"_s);
    // Called for its side effect: it notes the pid so that TearDown ends the server.
    fakeServerPid();

    // The server is running now; only the download runs.
    scriptPull({{"exit", 3}, {"stdout", " pulling manifest \n"}, {"stderr", ""}});
    const QString withOutput =
        co_await tovrin::test::errorTextOf(service->ensureReady(u"m"_s, recordReports()));
    // An empty error stream makes the trimmed output the message, just as for a failing installer.
    EXPECT_EQ(withOutput, u"Exception: pulling manifest"_s);
    EXPECT_EQ(statesOf(m_reports), (QList<State>{State::modelMissing, State::pullingModel}));

    // A pull that succeeds without adding the model.
    scriptPull({{"exit", 0}, {"stdout", ""}, {"stderr", ""}});
    const OllamaSetupStatus status = co_await service->ensureReady(u"m"_s, {});
    EXPECT_EQ(status.message, u"m did not finish downloading."_s);
}

CORO_TEST_F(OllamaSetupServiceTest, OpenManualInstallOpensTheDownloadPage)
{
    // Named xdg-open and placed in the first PATH folder, so it is found before one belonging to
    // the system.
    const tovrin::test::RecordingProgram opener(m_bin, u"xdg-open"_s);
    auto service = makeService();
    co_await service->openManualInstall();
    // The opener is a separate process that may not have recorded its start when openManualInstall
    // returns, so the test waits for it.
    const bool opened =
        co_await tovrin::test::waitUntilAsync([&opener] { return opener.starts().size() == 1; });
    CO_ASSERT_TRUE(opened);
    EXPECT_EQ(opener.starts().at(0).arguments, QStringList{u"https://ollama.com/download"_s});

    // The address is read at each call, so the service made above sees the change. A scheme such
    // as file is refused with an error.
    tovrin::platform::BuildSettings::current().ollamaDownloadUrl = u"file:///etc/passwd"_s;
    const QString refused = co_await tovrin::test::errorTextOf(service->openManualInstall());
    EXPECT_EQ(refused, u"Invalid argument(s): Unsupported URL scheme: file"_s);
}

// The first-run decision with the real check for an account on the local provider.
CORO_TEST_F(OllamaSetupServiceTest, TheFirstRunDecisionAsksTheLocalRuntime)
{
    co_await signIn();
    // The decision depends on the stored configuration of the account, so signing in and saving
    // the local defaults come before the first evaluation.
    co_await tovrin::AppConfigService().saveConfig(
        tovrin::AppConfig::freeLocalDefaults(agentsRoot()));
    // Builds new services each time, so no answer carries over from one stage to the next. waitFor
    // runs an event loop until the task ends, which lets the lambda return a plain value.
    const auto evaluate = [this] {
        tovrin::FirstTimeSetupService setup(tovrin::AppConfigService(), makeService());
        return QCoro::waitFor(setup.evaluate());
    };

    const tovrin::FirstTimeSetupDecision missing = evaluate();
    EXPECT_TRUE(missing.required);
    EXPECT_EQ(missing.message, u"Ollama is not installed on this machine yet."_s);

    const quint16 port = freePort();
    useLocalAddress(port);
    putFakeOllama(port);
    tovrin::ProcessCommandRunner runner;
    const QStringList serve{u"serve"_s};
    co_await runner.startDetached(m_bin + u"/ollama"_s, serve);
    // Shows that the process came up, and registers it to be ended in TearDown.
    CO_ASSERT_TRUE(fakeServerPid() > 0);
    const tovrin::FirstTimeSetupDecision empty = evaluate();
    EXPECT_TRUE(empty.required);
    // The same question now gets a later answer: the program and server are found, and only the
    // default model of the local configuration is lacking.
    EXPECT_EQ(empty.message, u"gemma4:e2b is not available locally yet."_s);

    // The temporary service lives until the end of this full expression, so it is still there
    // while the awaited task runs. The server is already up, which leaves only the download.
    const OllamaSetupStatus pulled = co_await makeService()->ensureReady(u"gemma4:e2b"_s, {});
    EXPECT_EQ(pulled.state, State::ready);
    const tovrin::FirstTimeSetupDecision ready = evaluate();
    EXPECT_FALSE(ready.required);
    EXPECT_EQ(ready.message, QString());
    // The status behind the decision is kept even when no setup is required. It has to be checked
    // for presence before it is dereferenced below.
    CO_ASSERT_TRUE(ready.runtimeStatus.has_value());
    EXPECT_EQ(ready.runtimeStatus->state, State::ready);
}

} // namespace
