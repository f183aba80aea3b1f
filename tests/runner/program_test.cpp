#include "process_check.h"
#include "program_sandbox.h"
#include "test_environment.h"
#include "test_paths.h"
#include "wait.h"

#include <QFile>
#include <QLocalSocket>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using Json = nlohmann::json;
using test::ProgramSandbox;
using test::waitUntil;

const QString kProgram = QString::fromUtf8(TOVRIN_PROGRAM_PATH);
const QString kStubApp = QString::fromUtf8(TOVRIN_STUB_APP_PATH);

// The real program, copied with the stub application library, started offscreen with a private
// runtime folder. The stub writes what it receives into the record file.
class ProgramTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        m_sandbox.emplace(tempFolder(u"program"_s));
        sandbox().environment().insert(u"TOVRIN_STUB_RECORD"_s, recordPath());
    }

    void TearDown() override
    {
        m_sandbox.reset();
        TestEnvironment::TearDown();
    }

    ProgramSandbox &sandbox() { return *m_sandbox; }
    QString recordPath() const { return tempRoot() + u"/record.jsonl"_s; }
    QString claimFolder() const { return m_sandbox->runtimeFolder() + u"/tovrinaistudio"_s; }

    void installStub(const QString &actions = {})
    {
        sandbox().installCopy(kProgram, kStubApp);
        sandbox().environment().insert(u"TOVRIN_STUB_ACTIONS"_s, actions);
    }

    std::vector<Json> records() const
    {
        std::vector<Json> lines;
        QFile file(recordPath());
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (!line.trimmed().isEmpty()) {
                    lines.push_back(Json::parse(line.toStdString()));
                }
            }
        }
        return lines;
    }

    // The first record of the event from the process, waiting for it; null when none comes.
    Json waitForRecord(const std::string &event, qint64 pid = 0)
    {
        Json found;
        waitUntil(
            [&] {
                for (const Json &line : records()) {
                    if (line["event"] == event && (pid == 0 || line["pid"] == pid)) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(20));
        return found;
    }

    size_t countRecords(const std::string &event) const
    {
        size_t count = 0;
        for (const Json &line : records()) {
            count += line["event"] == event ? 1 : 0;
        }
        return count;
    }

    // Starts the first copy and waits until the stub has started in it.
    QProcess &startFirst(const QStringList &arguments = {})
    {
        QProcess &first = sandbox().start(arguments);
        m_firstStarted = waitForRecord("started", first.processId());
        return first;
    }

    Json m_firstStarted;
    std::optional<ProgramSandbox> m_sandbox;
};

std::vector<std::string> argumentsOf(const Json &record)
{
    return record.is_null() ? std::vector<std::string>{}
                            : record["arguments"].get<std::vector<std::string>>();
}

TEST_F(ProgramTest, TheApplicationGetsTheArgumentsExactly)
{
    installStub();
    struct Case
    {
        QStringList arguments;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{u"two words"_s, u"Grüße aus 東京"_s, u"-reverse"_s, u"-qwindowtitle"_s, u"T"_s,
          u"tovrinai://open?agent=a%20b"_s},
         {"two words", "Grüße aus 東京", "-reverse", "-qwindowtitle", "T",
          "tovrinai://open?agent=a%20b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QFile::remove(recordPath());
        QProcess &first = startFirst(c.arguments);
        const Json start = waitForRecord("start", first.processId());
        ASSERT_FALSE(start.is_null());
        EXPECT_EQ(argumentsOf(start), c.expected);
        EXPECT_EQ(sandbox().run({u"stub:close"_s}), 0);
        EXPECT_EQ(ProgramSandbox::finish(first), 0);
    }
}

TEST_F(ProgramTest, AnArgumentThatIsNotUtf8BecomesEmptyInItsPlace)
{
    installStub();
    // A shell hands the program a raw byte that no UTF-8 text holds.
    QProcess shell;
    shell.setProcessEnvironment(sandbox().environment());
    shell.start(u"/bin/sh"_s, {u"-c"_s, u"exec \"$0\" before \"$(printf 'a\\377b')\" after"_s,
                               sandbox().programPath()});
    ASSERT_TRUE(shell.waitForStarted());
    const Json start = waitForRecord("start", shell.processId());
    ASSERT_FALSE(start.is_null());
    EXPECT_EQ(argumentsOf(start), (std::vector<std::string>{"before", "", "after"}));
    EXPECT_EQ(sandbox().run({u"stub:close"_s}), 0);
    EXPECT_TRUE(shell.waitForFinished(20000));
}

TEST_F(ProgramTest, ASecondStartHandsItsLinkOverRestoresTheWindowAndEnds)
{
    installStub(u"show,minimize"_s);
    QProcess &first = startFirst();
    ASSERT_EQ(m_firstStarted["window"]["minimized"], true);

    EXPECT_EQ(sandbox().run({u"tovrinai://agents/open?id=7"_s, u"second"_s}), 0);
    const Json handOver = waitForRecord("handOver", first.processId());
    ASSERT_FALSE(handOver.is_null());
    EXPECT_EQ(argumentsOf(handOver),
              (std::vector<std::string>{"tovrinai://agents/open?id=7", "second"}));
    EXPECT_EQ(handOver["window"]["minimized"], false);
    EXPECT_EQ(handOver["window"]["visible"], true);
    EXPECT_EQ(countRecords("start"), 1u);

    // Closing ends the program with 0; the next start is the first copy again.
    EXPECT_EQ(sandbox().run({u"stub:close"_s}), 0);
    EXPECT_EQ(ProgramSandbox::finish(first), 0);
    QProcess &next = startFirst({u"again"_s});
    EXPECT_EQ(argumentsOf(waitForRecord("start", next.processId())),
              std::vector<std::string>{"again"});
}

TEST_F(ProgramTest, TheWindowIsPlacedSizedAndFramedAsTheApplicationAsks)
{
    struct Case
    {
        QString actions;
        bool frameless;
        bool visible;
    };
    installStub();
    for (const Case &c : {Case{u""_s, false, false}, Case{u"customFrame"_s, true, false},
                          Case{u"customFrame,show"_s, true, true}}) {
        SCOPED_TRACE(c.actions.toStdString());
        QFile::remove(recordPath());
        sandbox().environment().insert(u"TOVRIN_STUB_ACTIONS"_s, c.actions);
        QProcess &first = startFirst();
        const Json window = m_firstStarted["window"];
        ASSERT_FALSE(window.is_null());
        EXPECT_EQ(window["frameless"], c.frameless);
        EXPECT_EQ(window["visible"], c.visible);
        EXPECT_EQ(window["title"], "Tovrin AI Studio");
        EXPECT_EQ(window["x"], 10);
        EXPECT_EQ(window["y"], 10);
        EXPECT_EQ(window["width"], 1280);
        EXPECT_EQ(window["height"], 720);
        EXPECT_EQ(window["iconSizes"], Json({16, 20, 24, 32, 40, 48, 64, 96, 128, 256}));
        EXPECT_EQ(sandbox().run({u"stub:close"_s}), 0);
        EXPECT_EQ(ProgramSandbox::finish(first), 0);
    }
}

TEST_F(ProgramTest, AFolderThatIsNotPrivateRefusesTheStart)
{
    installStub();
    // A file where the runtime folder belongs.
    const QString file = tempRoot() + u"/runtime-file"_s;
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    sandbox().environment().insert(u"XDG_RUNTIME_DIR"_s, file);
    EXPECT_EQ(sandbox().run(), 1);
    EXPECT_TRUE(sandbox().lastErrorOutput().contains(u"Cannot create "_s))
        << sandbox().lastErrorOutput().toStdString();

    // A folder that others could write to, as someone else may have made it first.
    sandbox().environment().insert(u"XDG_RUNTIME_DIR"_s, sandbox().runtimeFolder());
    ASSERT_TRUE(QDir().mkpath(claimFolder()));
    ASSERT_EQ(chmod(QFile::encodeName(claimFolder()).constData(), 0777), 0);
    EXPECT_EQ(sandbox().run(), 1);
    EXPECT_TRUE(sandbox().lastErrorOutput().contains(u"others can write to it (mode 0777)"_s))
        << sandbox().lastErrorOutput().toStdString();
    EXPECT_EQ(countRecords("start"), 0u);
}

TEST_F(ProgramTest, TheClaimOfAProgramThatIsGoneIsTakenOver)
{
    installStub();
    // A copy killed outright leaves its lock file and its socket file behind.
    QProcess &gone = startFirst();
    ASSERT_FALSE(m_firstStarted.is_null());
    gone.kill();
    ASSERT_TRUE(gone.waitForFinished());
    ASSERT_TRUE(QFile::exists(claimFolder() + u"/instance.lock"_s));
    ASSERT_TRUE(QFile::exists(claimFolder() + u"/instance.sock"_s));

    QProcess &first = startFirst({u"after"_s});
    ASSERT_FALSE(m_firstStarted.is_null());
    EXPECT_EQ(sandbox().run({u"stub:report"_s}), 0);
    EXPECT_FALSE(waitForRecord("report", first.processId()).is_null());
}

TEST_F(ProgramTest, ALibraryThatCannotStartEndsTheProgramWithItsReason)
{
    struct Case
    {
        QString library;
        QString actions;
        QString reason;
    };
    const Case cases[] = {
        {{}, {}, u"Failed to load the application library:"_s},
        {QString::fromUtf8(TOVRIN_STUB_APP_WITHOUT_ENTRY_PATH),
         {},
         u"The application library has no entry point:"_s},
        {kStubApp, u"fail"_s, u"The application library could not start."_s},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        ProgramSandbox sandbox(tempFolder(u"case%1"_s.arg(index++)));
        sandbox.installCopy(kProgram, c.library);
        sandbox.environment().insert(u"TOVRIN_STUB_ACTIONS"_s, c.actions);
        sandbox.environment().insert(u"TOVRIN_STUB_RECORD"_s, recordPath());
        EXPECT_EQ(sandbox.run(), 1);
        EXPECT_TRUE(sandbox.lastErrorOutput().contains(c.reason))
            << sandbox.lastErrorOutput().toStdString();
    }
}

TEST_F(ProgramTest, BadHandOversAreDroppedAndTheFirstCopyRunsOn)
{
    installStub();
    QProcess &first = startFirst();
    const QString socketPath = claimFolder() + u"/instance.sock"_s;

    // A connection that sends nothing stays open meanwhile.
    QLocalSocket idle;
    idle.connectToServer(socketPath);
    ASSERT_TRUE(idle.waitForConnected(5000));

    const QByteArray bad[] = {
        QByteArray(100 * 1024, 'x'),
        "not json\n",
        "{\"arguments\":\"one\",\"activationToken\":\"\"}\n",
        "{\"arguments\":[1],\"activationToken\":\"\"}\n",
        "[\"a\"]\n",
        "{\"arguments\":[\"\xff\"],\"activationToken\":\"\"}\n",
        "{\"arguments\":[\"cut off\"]",
    };
    for (const QByteArray &message : bad) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(message);
        ASSERT_TRUE(socket.waitForBytesWritten(5000));
        socket.disconnectFromServer();
    }
    QLocalSocket valid;
    valid.connectToServer(socketPath);
    ASSERT_TRUE(valid.waitForConnected(5000));
    valid.write("{\"arguments\":[\"valid\"],\"activationToken\":\"\"}\n");
    ASSERT_TRUE(valid.waitForBytesWritten(5000));

    const Json handOver = waitForRecord("handOver", first.processId());
    EXPECT_EQ(argumentsOf(handOver), std::vector<std::string>{"valid"});
    EXPECT_EQ(sandbox().run({u"stub:close"_s}), 0);
    EXPECT_EQ(ProgramSandbox::finish(first), 0);
    EXPECT_EQ(countRecords("handOver"), 2u);
}

TEST_F(ProgramTest, AReleasedClaimLetsANewStartBeFirstUntilItIsTakenBack)
{
    installStub();
    QProcess &first = startFirst();
    EXPECT_EQ(sandbox().run({u"stub:release"_s}), 0);
    EXPECT_EQ(waitForRecord("release", first.processId())["result"], 0);

    QProcess &second = startFirst({u"second"_s});
    ASSERT_FALSE(m_firstStarted.is_null());
    const QString trigger = recordPath() + u".retake"_s;
    // The claim is the second copy's now.
    QFile(trigger).open(QIODevice::WriteOnly);
    EXPECT_EQ(waitForRecord("retake", first.processId())["result"], 1);

    EXPECT_EQ(sandbox().run({u"stub:close"_s}), 0);
    EXPECT_EQ(ProgramSandbox::finish(second), 0);
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(trigger); }));
    QFile(trigger).open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitUntil([&] { return countRecords("retake") == 2; }));
    EXPECT_EQ(records().back()["event"], "retake");
    EXPECT_EQ(records().back()["result"], 0);

    // Later starts reach the first copy again.
    EXPECT_EQ(sandbox().run({u"stub:report"_s}), 0);
    EXPECT_FALSE(waitForRecord("report", first.processId()).is_null());
}

} // namespace
} // namespace tovrin
