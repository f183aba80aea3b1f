#include "coro_test.h"
#include "mcp_service_test_support.h"
#include "platform/process_job.h"
#include "process_check.h"
#include "wait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Listens on a free loopback port, prints it and waits.
const QString kListener = uR"(import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1], flush=True)
time.sleep(120))"_s;

class McpServiceHttpTest : public test::McpStubServerTest
{
protected:
    void TearDown() override
    {
        for (const std::unique_ptr<QProcess> &process : m_listeners) {
            process->kill();
            process->waitForFinished(5000);
        }
        McpStubServerTest::TearDown();
    }

    // A listener started by this test, in the client's process job when asked, with the owner
    // marker of an earlier run when asked; its URL.
    QUrl listen(bool inJob, bool marked)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString marker = QString::fromLatin1(platform::ProcessJob::kOwnerVariable);
        environment.remove(marker);
        if (marked) {
            environment.insert(marker, u"12345"_s);
        }
        process->setProcessEnvironment(environment);
        process->setProgram(u"python3"_s);
        process->setArguments({u"-c"_s, kListener});
        McpServiceTestPeer peer(McpService::instance());
        if (inJob) {
            peer.job().prepare(*process);
        }
        process->start();
        process->waitForStarted();
        if (inJob) {
            peer.job().assign(*process);
        }
        test::waitUntil([&] { return process->canReadLine(); });
        const QByteArray port = process->readLine().trimmed();
        m_listeners.push_back(std::move(process));
        return QUrl(u"http://127.0.0.1:%1/mcp"_s.arg(QString::fromLatin1(port)));
    }
    qint64 pidOf(std::size_t index) const { return m_listeners[index]->processId(); }

    std::vector<std::unique_ptr<QProcess>> m_listeners;
};

CORO_TEST_F(McpServiceHttpTest, FreesALoopbackPortOnlyFromThisProgramsOwnProcesses)
{
    McpServiceTestPeer peer(McpService::instance());
    const QUrl foreign = listen(false, false);
    const QUrl leftover = listen(false, true);
    const QUrl launched = listen(true, false);

    const bool foreignFreed = co_await peer.freePort(foreign, true);
    EXPECT_FALSE(foreignFreed);
    const bool leftoverKept = co_await peer.freePort(leftover, false);
    EXPECT_FALSE(leftoverKept);
    EXPECT_EQ(m_listeners[0]->state(), QProcess::Running);
    EXPECT_EQ(m_listeners[1]->state(), QProcess::Running);

    const bool leftoverFreed = co_await peer.freePort(leftover, true);
    EXPECT_TRUE(leftoverFreed);
    EXPECT_TRUE(test::processIsGone(pidOf(1)));
    const bool launchedFreed = co_await peer.freePort(launched, false);
    EXPECT_TRUE(launchedFreed);
    EXPECT_TRUE(test::processIsGone(pidOf(2)));

    // Another host is never touched, whatever listens on the same port here.
    QUrl remote = foreign;
    remote.setHost(u"example.com"_s);
    const bool remoteFreed = co_await peer.freePort(remote, true);
    EXPECT_FALSE(remoteFreed);
    QUrl byName = leftover;
    byName.setHost(u"localhost"_s);
    const bool nothingLeft = co_await peer.freePort(byName, true);
    EXPECT_FALSE(nothingLeft);
    EXPECT_EQ(m_listeners[0]->state(), QProcess::Running);
}

} // namespace
} // namespace tovrin
