/*
 * Checks how AppRestartService replaces the running process with a new copy: give up the
 * single-instance claim if a control is set, start the program detached, then exit. Programs are
 * really started through the system's launcher, while the exit is only logged, so the test process
 * survives. Launcher and claim callbacks append to the same m_log, and the order of its entries is
 * what the tests compare. Failures come out of restartApplication as exceptions, which
 * restartError turns into text.
 */
#include "services/system/app_restart_service.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "recording_program.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

using namespace Qt::StringLiterals;
using tovrin::AppRestartService;
using tovrin::platform::DetachedStreams;
using tovrin::platform::LaunchCommand;
using tovrin::platform::ProcessLauncher;

namespace {

// The system's launcher, except that ending the process is only recorded.
class NonExitingLauncher final : public ProcessLauncher
{
public:
    // The log is borrowed, not owned, and must outlive the launcher. Here it is the fixture's
    // m_log, which outlives the services local to a test.
    explicit NonExitingLauncher(QStringList *log)
        : m_log(log)
    {
    }

    qint64 startDetached(const LaunchCommand &command, const QString &workingDirectory,
                         DetachedStreams streams) override
    {
        // Logged before the attempt, so "start" appears even when the launch then throws. The "not
        // startable" case depends on this.
        m_log->append(u"start"_s);
        return m_real->startDetached(command, workingDirectory, streams);
    }

    // Unlike a real exit this returns, so restartApplication runs on to its end and restartError
    // can report success.
    void exitNow(int exitCode) override { m_log->append(u"exit %1"_s.arg(exitCode)); }

private:
    QStringList *m_log;
    std::unique_ptr<ProcessLauncher> m_real = ProcessLauncher::create();
};

class AppRestartServiceTest : public tovrin::test::TestEnvironment
{
protected:
    // Services made here have their own launcher but write to the one m_log, so a test using
    // several must clear it in between.
    AppRestartService makeService(AppRestartService::ProgramPathResolver programPath)
    {
        return AppRestartService(std::make_unique<NonExitingLauncher>(&m_log),
                                 std::move(programPath));
    }

    // The error text of a failed restart, or none when it completed.
    static QCoro::Task<std::optional<QString>> restartError(AppRestartService &service)
    {
        // The service is held by reference across the suspension, so it must live until the task
        // has finished; the tests await the task at once.
        try {
            co_await service.restartApplication();
        } catch (const std::exception &error) {
            co_return tovrin::errorText(error);
        }
        co_return std::nullopt;
    }

    QStringList m_log;
};

CORO_TEST_F(AppRestartServiceTest, StartsTheProgramFromItsFolderWithoutArgumentsThenExits)
{
    // The spaces and "&" in the folder name would break a start that went through an unquoted
    // shell command.
    const QString folder = tempRoot() + u"/Tovrin AI Studio & Co"_s;
    tovrin::test::RecordingProgram program(folder, u"tovrinaistudio"_s);
    AppRestartService service = makeService([&] { return program.path(); });

    const std::optional<QString> error = co_await restartError(service);
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(m_log, (QStringList{u"start"_s, u"exit 0"_s}));
    // The new program runs detached and writes its record some time after the restart has
    // returned, so the test has to wait for it.
    CO_ASSERT_TRUE(tovrin::test::waitUntil([&] { return program.starts().size() == 1; }));
    // canonicalPath resolves symbolic links in the temporary root, since the started program may
    // see its folder under the resolved name.
    EXPECT_EQ(program.starts().first().workingDirectory, QDir(folder).canonicalPath());
    EXPECT_EQ(program.starts().first().arguments, QStringList());
}

CORO_TEST_F(AppRestartServiceTest, RefusesWhatCannotBeRestarted)
{
    const QString notProgram = tempRoot() + u"/not-a-program"_s;
    tovrin::FileIo::writeBytesAtomic(notProgram, "\x7f\x01 no format a system can run");
    // The execute bit lets the file pass as a program, so the failure comes from the system's
    // attempt to run it and not from an earlier check.
    QFile::setPermissions(notProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The log holds the expected launcher calls; an empty one means the restart was refused before
    // any start. The error is compared by its start, as the system may add its own text behind it.
    struct Case
    {
        const char *name;
        AppRestartService::ProgramPathResolver programPath;
        QString errorStart;
        QStringList log;
    };
    const QString missing = tempRoot() + u"/gone/tovrinaistudio"_s;
    // In the first case the resolver's message and its code 13 are joined to "readlink
    // /proc/self/exe failed with error 13" behind "Bad state: ". A missing file and a folder share
    // one message, since neither is an executable file.
    const Case cases[] = {
        {"path not resolvable",
         []() -> QString {
             throw tovrin::PlatformException(u"readlink /proc/self/exe failed"_s, 13);
         },
         u"Bad state: readlink /proc/self/exe failed with error 13"_s,
         {}},
        {"no file",
         [=] { return missing; },
         u"Bad state: Executable not found at "_s + missing,
         {}},
        {"a folder",
         [this] { return tempRoot(); },
         u"Bad state: Executable not found at "_s + tempRoot(),
         {}},
        // The start fails, so this process must keep running.
        {"not startable",
         [=] { return notProgram; },
         u"Exception: Failed to start %1: "_s.arg(notProgram),
         {u"start"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        AppRestartService service = makeService(c.programPath);
        const std::optional<QString> error = co_await restartError(service);
        CO_ASSERT_TRUE(error.has_value());
        EXPECT_TRUE(error->startsWith(c.errorStart)) << error->toStdString();
        EXPECT_EQ(m_log, c.log);
    }
}

CORO_TEST_F(AppRestartServiceTest, GivesTheSingleInstanceClaimToTheNewCopyAndTakesItBackOnFailure)
{
    // The first callback gives up the claim before the start, the second takes it back after a
    // failed one.
    AppRestartService::setInstanceClaimControl({[this] {
                                                    m_log.append(u"release"_s);
                                                    return true;
                                                },
                                                [this] {
                                                    m_log.append(u"retake"_s);
                                                    return true;
                                                }});
    // The control is static and its callbacks capture this fixture. Left in place, it would call
    // into a destroyed object when a later test restarts.
    const auto clearControl = qScopeGuard([] { AppRestartService::setInstanceClaimControl({}); });

    tovrin::test::RecordingProgram program(tempRoot() + u"/bin"_s, u"tovrinaistudio"_s);
    AppRestartService started = makeService([&] { return program.path(); });
    const std::optional<QString> startedError = co_await restartError(started);
    EXPECT_EQ(startedError, std::nullopt);
    // The release has to come before the start, or the new copy could find the claim still held.
    // After a successful start it is not taken back.
    EXPECT_EQ(m_log, (QStringList{u"release"_s, u"start"_s, u"exit 0"_s}));

    m_log.clear();
    const QString notProgram = tempRoot() + u"/not-a-program"_s;
    tovrin::FileIo::writeBytesAtomic(notProgram, "\x7f\x01 no format a system can run");
    QFile::setPermissions(notProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    AppRestartService failed = makeService([=] { return notProgram; });
    const std::optional<QString> failedError = co_await restartError(failed);
    EXPECT_NE(failedError, std::nullopt);
    // There is no exit entry: this process goes on running, so it needs its claim again.
    EXPECT_EQ(m_log, (QStringList{u"release"_s, u"start"_s, u"retake"_s}));
}

} // namespace
