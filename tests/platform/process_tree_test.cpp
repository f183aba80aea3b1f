/*
 * Checks how far killProcessTree reaches. A shell in its own group and a detached program go down
 * together with their background child, while a process that shares this program's group is ended
 * alone. The child's id comes through a file, and QCoro::waitFor blocks until the asynchronous
 * kill is done.
 */
#include "platform/process_tree.h"

#include "platform/process_launcher.h"
#include "process_check.h"
#include "test_environment.h"
#include "test_paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <qcoro/qcorotask.h>

#include <unistd.h>

using namespace Qt::StringLiterals;
using tovrin::platform::killProcessTree;
using tovrin::test::processIsGone;

namespace {

// Starts a shell that leaves a background child and waits; gives the child's pid.
const QString kShellWithChild = u"sleep 300 & echo $! > \"$0\"; wait"_s;

using ProcessTreeTest = tovrin::test::TestEnvironment;

TEST_F(ProcessTreeTest, EndsAProcessGroupOfItsOwnWithEveryProcessInIt)
{
    const QString pidFile = QDir(tempRoot()).filePath(u"child.pid"_s);
    QProcess shell;
    // This has to come before start, because the group is set up while the process is being
    // launched.
    tovrin::platform::startInOwnProcessGroup(shell);
    shell.start(u"/bin/sh"_s, {u"-c"_s, kShellWithChild, pidFile});
    ASSERT_TRUE(shell.waitForStarted());
    const qint64 child = tovrin::test::pidFromFile(pidFile);
    ASSERT_GT(child, 0);
    EXPECT_EQ(::getpgid(static_cast<pid_t>(shell.processId())), shell.processId());
    // A shell running a script leaves background jobs in its own group, so one signal to the group
    // reaches both.
    EXPECT_EQ(::getpgid(static_cast<pid_t>(child)), shell.processId());

    QCoro::waitFor(killProcessTree(shell.processId()));
    EXPECT_TRUE(shell.waitForFinished(10000));
    // A process ended by a signal has no exit code of its own; 128 + 9 gives 137.
    EXPECT_EQ(tovrin::platform::exitCodeOf(shell), 128 + 9); // SIGKILL, as shells report it
    EXPECT_TRUE(processIsGone(child));
}

TEST_F(ProcessTreeTest, EndsADetachedProgramWithWhatItStarted)
{
    const QString pidFile = QDir(tempRoot()).filePath(u"child.pid"_s);
    const auto launcher = tovrin::platform::ProcessLauncher::create();
    // There is no QProcess for a detached program, so its end can only be checked through its
    // process id.
    const qint64 pid = launcher->startDetached({u"/bin/sh"_s, {u"-c"_s, kShellWithChild, pidFile}},
                                               {}, tovrin::platform::DetachedStreams::discarded);
    ASSERT_GT(pid, 0);
    const qint64 child = tovrin::test::pidFromFile(pidFile);
    ASSERT_GT(child, 0);

    QCoro::waitFor(killProcessTree(pid));
    EXPECT_TRUE(processIsGone(pid));
    EXPECT_TRUE(processIsGone(child));
}

TEST_F(ProcessTreeTest, EndsOnlyTheProcessWhenItSharesThisProgramsGroup)
{
    QProcess child;
    child.start(QString::fromUtf8(TOVRIN_FAKE_CHILD_PATH), {u"hang"_s});
    ASSERT_TRUE(child.waitForStarted());
    // The rest relies on this: a signal to the whole group would end the test program as well.
    ASSERT_EQ(::getpgid(static_cast<pid_t>(child.processId())), ::getpgrp());

    QCoro::waitFor(killProcessTree(child.processId()));
    EXPECT_TRUE(child.waitForFinished(10000));
    // QProcess reports an end by signal as a crash.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    // Nothing to end: the attempt is over at once and raises nothing.
    QCoro::waitFor(killProcessTree(qint64(1) << 30));
    // For the system's kill call, 0 means the caller's own group and -1 every process it may
    // signal. Both must be turned away before any signal is sent.
    QCoro::waitFor(killProcessTree(0));
    QCoro::waitFor(killProcessTree(-1));
}

} // namespace
