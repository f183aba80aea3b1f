/*
 * Checks that revealing a file asks the desktop's file manager over D-Bus, and opens the
 * containing folder with xdg-open when no file manager answers. The fixture starts a private bus
 * daemon and puts a recording xdg-open first on PATH, then points the environment at both before a
 * test creates its opener. The one test runs both routes in turn with the same opener, so a file
 * manager that appears later has to be noticed.
 */
#include "platform/shell_opener.h"

#include "coro_test.h"
#include "recording_program.h"
#include "test_environment.h"
#include "wait.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>

using namespace Qt::StringLiterals;
using tovrin::platform::ShellOpener;
using tovrin::test::RecordingProgram;

namespace {

// The file manager's bus service as the desktop offers it, recording what it was asked to show.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // One entry for each call, holding the URIs of that call.
    QList<QStringList> shown;

public Q_SLOTS:
    // The name and the two parameters must match the ShowItems call of the interface, a string
    // list and a string, or D-Bus finds no method to deliver to.
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        shown.append(uris);
    }
};

// A private session bus that activates no services, so no real file manager can start, and a
// recording "xdg-open" first on PATH.
class ShellOpenerTest : public tovrin::test::TestEnvironment
{
protected:
    void SetUp() override
    {
        // The base class comes first because the paths below are built from tempRoot().
        TestEnvironment::SetUp();
        const QString bin = tempRoot() + u"/bin"_s;
        m_xdgOpen = std::make_unique<RecordingProgram>(bin, u"xdg-open"_s);
        // The old PATH stays behind the new folder, since dbus-daemon is still looked up there.
        setEnv("PATH", bin + u':' + qEnvironmentVariable("PATH"));

        const QString config = tempRoot() + u"/bus.conf"_s;
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // With unix:dir the daemon picks its own socket name inside the temporary folder, so the
        // address is known only once it has started.
        file.write(
            uR"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
)"_s.arg(tempRoot())
                .toUtf8());
        file.close();
        // The address goes to standard output, where it is read below. Without --nofork the daemon
        // could leave this process, and kill() in TearDown would miss it.
        m_bus.start(u"dbus-daemon"_s,
                    {u"--config-file="_s + config, u"--nofork"_s, u"--print-address=1"_s});
        ASSERT_TRUE(m_bus.waitForStarted()) << m_bus.errorString().toStdString();
        // The printed line also tells that the daemon is ready to be connected to.
        ASSERT_TRUE(tovrin::test::waitUntil([&] { return m_bus.canReadLine(); }));
        m_address = QString::fromUtf8(m_bus.readLine().trimmed());
        setEnv("DBUS_SESSION_BUS_ADDRESS", m_address);
    }

    void TearDown() override
    {
        // Qt keeps connections by name and hands an existing one back, so a leftover would tie a
        // later test to a dead bus.
        QDBusConnection::disconnectFromBus(u"fake-file-manager"_s);
        m_bus.kill();
        m_bus.waitForFinished();
        TestEnvironment::TearDown();
    }

    QList<QStringList> xdgOpenArguments() const
    {
        QList<QStringList> arguments;
        for (const RecordingProgram::Start &start : m_xdgOpen->starts()) {
            arguments.append(start.arguments);
        }
        return arguments;
    }

    std::unique_ptr<RecordingProgram> m_xdgOpen;
    QProcess m_bus;
    QString m_address;
};

CORO_TEST_F(ShellOpenerTest, RevealAsksTheFileManagerAndFallsBackToTheFolder)
{
    const QString folder = tempRoot() + u"/Reports & Notes"_s;
    const QString file = folder + u"/Q1 summary #2.md"_s;
    std::unique_ptr<ShellOpener> opener = ShellOpener::create();

    // No file manager on the bus: the containing folder opens instead.
    co_await opener->revealPath(file);
    // The recorder is a separate process and may write its record after revealPath has finished.
    CO_ASSERT_TRUE(tovrin::test::waitUntil([&] { return !m_xdgOpen->starts().isEmpty(); }));
    EXPECT_EQ(xdgOpenArguments(), QList<QStringList>{{folder}});

    FakeFileManager fileManager;
    QDBusConnection service = QDBusConnection::connectToBus(m_address, u"fake-file-manager"_s);
    CO_ASSERT_TRUE(service.registerObject(u"/org/freedesktop/FileManager1"_s, &fileManager,
                                          QDBusConnection::ExportAllSlots));
    // The object is registered before the name, so whoever sees the name on the bus also finds the
    // object.
    CO_ASSERT_TRUE(service.registerService(u"org.freedesktop.FileManager1"_s));

    co_await opener->revealPath(file);
    // The URI is percent-encoded: a space becomes %20 and '#' becomes %23, as a bare '#' would
    // start a fragment and cut the name. The '&' may stay. The fallback above passed a plain path
    // instead.
    EXPECT_EQ(fileManager.shown,
              QList<QStringList>{
                  {u"file://"_s + tempRoot() + u"/Reports%20&%20Notes/Q1%20summary%20%232.md"_s}});
    // Still the one start from the first call, so the fallback did not run as well.
    EXPECT_EQ(xdgOpenArguments().size(), 1);
}

} // namespace

#include "shell_opener_test.moc"
