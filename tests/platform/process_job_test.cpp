/*
 * Checks with real processes that what a ProcessJob started ends with it, both when the program
 * holding the job is killed and when killAll is called. The process ids to watch come through
 * files, since those processes are not direct children of this program.
 */
#include "platform/process_job.h"

#include "process_check.h"
#include "test_environment.h"
#include "test_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;
using tovrin::test::processIsGone;

namespace {

using ProcessJobTest = tovrin::test::TestEnvironment;

TEST_F(ProcessJobTest, ChildrenDieWithAProgramKilledOutright)
{
    const QString pidFile = QDir(tempRoot()).filePath(u"child.pid"_s);
    // A separate program holds the job, because the test has to kill the holder and live on to
    // look at the child.
    QProcess holder;
    holder.start(QStringLiteral(TOVRIN_PROCESS_JOB_HOLDER_PATH),
                 {pidFile, QStringLiteral(TOVRIN_FAKE_CHILD_PATH), u"hang"_s});
    ASSERT_TRUE(holder.waitForStarted());
    const qint64 child = tovrin::test::pidFromFile(pidFile);
    ASSERT_GT(child, 0);
    // The child leads a group of its own, the signal below goes to the holder alone, and SIGKILL
    // leaves the holder no chance to tidy up. The child's end must therefore come from what was
    // arranged at its start.
    EXPECT_EQ(::getpgid(static_cast<pid_t>(child)), child);

    ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
    EXPECT_TRUE(holder.waitForFinished(10000));
    EXPECT_TRUE(processIsGone(child));
}

TEST_F(ProcessJobTest, KillAllEndsEveryGroupAndMarksTheOwner)
{
    auto job = tovrin::platform::ProcessJob::create();
    const QString pidFile = QDir(tempRoot()).filePath(u"grandchild.pid"_s);
    QProcess shell;
    shell.setProgram(u"/bin/sh"_s);
    // The argument after the script becomes $0, so the shell writes the id of its background sleep
    // to pidFile. The final wait keeps the shell alive until it is killed.
    shell.setArguments({u"-c"_s,
                        u"sleep 300 & echo $! > \"$0\"; echo \"$TOVRINAI_PROCESS_OWNER\"; wait"_s,
                        pidFile});
    // The owner variable has to be in the environment before the start, while assign below needs a
    // process that is already running.
    job->prepare(shell);
    shell.start();
    ASSERT_TRUE(shell.waitForStarted());
    job->assign(shell);
    const qint64 grandchild = tovrin::test::pidFromFile(pidFile);
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(shell.waitForReadyRead(10000));
    EXPECT_EQ(shell.readLine().trimmed(), QByteArray::number(QCoreApplication::applicationPid()));
    // Every process of a group the job started is in the job; this program is not.
    EXPECT_TRUE(job->contains(shell.processId()));
    EXPECT_TRUE(job->contains(grandchild));
    EXPECT_FALSE(job->contains(QCoreApplication::applicationPid()));

    job->killAll();
    // This is checked without any waiting: the job has let go of the group once killAll returns.
    EXPECT_FALSE(job->contains(grandchild));
    EXPECT_TRUE(shell.waitForFinished(10000));
    EXPECT_TRUE(processIsGone(grandchild));
}

} // namespace
