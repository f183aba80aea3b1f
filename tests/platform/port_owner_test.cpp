/*
 * Starts real Python listeners and checks that a port leads back to the process behind it, that
 * the owner marker is read from a process, and that ending one process leaves the other alone. The
 * fixture owns both processes: listen starts one and returns its ports once they are printed, and
 * TearDown ends whatever is left.
 */
#include "platform/port_owner.h"

#include "platform/process_job.h"
#include "test_environment.h"
#include "wait.h"

#include <QProcess>
#include <QProcessEnvironment>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Listens on a free IPv4 and a free IPv6 loopback port and prints both, then waits.
const QString kListener = uR"(import socket, time
v4 = socket.socket(socket.AF_INET); v4.bind(("127.0.0.1", 0)); v4.listen()
v6 = socket.socket(socket.AF_INET6); v6.bind(("::1", 0)); v6.listen()
print(v4.getsockname()[1], v6.getsockname()[1], flush=True)
time.sleep(120))"_s;

class PortOwnerTest : public test::TestEnvironment
{
protected:
    // This runs even after a failed ASSERT, so no listener outlives its test. The base class comes
    // last, when both processes have had up to five seconds to end.
    void TearDown() override
    {
        for (QProcess *process : {&m_plain, &m_marked}) {
            process->kill();
            process->waitForFinished(5000);
        }
        TestEnvironment::TearDown();
    }

    // Starts the listener with the owner marker when given; its two ports.
    QList<quint16> listen(QProcess &process, const std::optional<QString> &owner)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The marker would be inherited if this program carried one itself, and the plain process
        // would then look marked.
        environment.remove(QString::fromLatin1(platform::ProcessJob::kOwnerVariable));
        if (owner) {
            environment.insert(QString::fromLatin1(platform::ProcessJob::kOwnerVariable), *owner);
        }
        process.setProcessEnvironment(environment);
        process.start(u"python3"_s, {u"-c"_s, kListener});
        QList<quint16> ports;
        // Waiting for a whole line makes sure both ports are there. If none comes, splitting the
        // empty text gives one entry, port 0, and the test's size check fails.
        test::waitUntil([&] { return process.canReadLine(); });
        for (const QByteArray &port : process.readLine().trimmed().split(' ')) {
            ports.append(port.toUShort());
        }
        return ports;
    }

    QProcess m_plain;
    QProcess m_marked;
};

TEST_F(PortOwnerTest, FindsTheListenerOfAPortAndReadsItsOwnerMarker)
{
    const QList<quint16> ports = listen(m_plain, std::nullopt);
    ASSERT_EQ(ports.size(), 2);
    // The first port is IPv4, the second IPv6, and for both the answer must be this one process
    // and no other.
    for (const quint16 port : ports) {
        EXPECT_EQ(platform::processesListeningOn(port), QList<qint64>{m_plain.processId()}) << port;
    }
    // Two ports are in use, so the search ends at 1026 at the latest. Some other program may
    // listen on the port found, hence the check is only that this process isn't named.
    quint16 other = 1024;
    while (ports.contains(other)) {
        ++other;
    }
    EXPECT_FALSE(platform::processesListeningOn(other).contains(m_plain.processId()));

    // A crashed run's leftover carries that run's id.
    EXPECT_FALSE(platform::carriesOwnerMarker(m_plain.processId()));
    // The ports aren't needed here, but listen returns only after the process has printed them and
    // is surely running.
    listen(m_marked, u"12345"_s);
    EXPECT_TRUE(platform::carriesOwnerMarker(m_marked.processId()));
    // This number is above Linux's highest possible process id, so it stands for a process that
    // doesn't exist.
    EXPECT_FALSE(platform::carriesOwnerMarker(999999999));

    EXPECT_TRUE(QCoro::waitFor(platform::endProcessTree(m_marked.processId())));
    // The plain listener must still hold its port after the marked one was ended.
    EXPECT_TRUE(platform::processesListeningOn(ports[0]).contains(m_plain.processId()));
}

} // namespace
} // namespace tovrin
