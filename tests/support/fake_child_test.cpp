/*
 * Checks the scripted child program itself, since other tests can only rely on it if its output,
 * exit code and ways of ending are as expected.
 */
#include "test_paths.h"
#include "wait.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct ChildRun
{
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::NormalExit;
    QByteArray out;
    QByteArray err;
};

// Input that is null leaves the child's standard input open; an empty but non-null array closes it
// at once.
ChildRun runChild(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(QString::fromUtf8(TOVRIN_FAKE_CHILD_PATH), arguments);
    EXPECT_TRUE(process.waitForStarted());
    if (!input.isNull()) {
        process.write(input);
        // "cat" reads until its input closes, so without this the child would not finish.
        process.closeWriteChannel();
    }
    EXPECT_TRUE(process.waitForFinished(10000));
    return {process.exitCode(), process.exitStatus(), process.readAllStandardOutput(),
            process.readAllStandardError()};
}

} // namespace

// The commands after "exit" must not run, so "never" is missing from the expected output.
TEST(FakeChildTest, ScriptedBehaviours)
{
    ChildRun run = runChild({u"echo"_s, u"one"_s, u"stderr"_s, u"warn"_s, u"echo"_s, u"two"_s,
                             u"exit"_s, u"3"_s, u"echo"_s, u"never"_s});
    EXPECT_EQ(run.out, "one\ntwo\n");
    EXPECT_EQ(run.err, "warn\n");
    EXPECT_EQ(run.exitCode, 3);

    run = runChild({u"cat"_s}, "a\nb\n");
    EXPECT_EQ(run.out, "a\nb\n");

    // The pairs 66, ff and 0a become "f", the byte 0xff and a newline.
    run = runChild({u"bytes"_s, u"66ff0a"_s});
    EXPECT_EQ(run.out, QByteArray("f\xff\n"));

    run = runChild({u"crash"_s});
    EXPECT_EQ(run.status, QProcess::CrashExit);
}

TEST(FakeChildTest, AHangingChildCanBeKilled)
{
    QProcess process;
    process.start(QString::fromUtf8(TOVRIN_FAKE_CHILD_PATH), {u"echo"_s, u"ready"_s, u"hang"_s});
    ASSERT_TRUE(process.waitForStarted());
    // Waiting for the line proves the child is running its commands before the hang is tested.
    ASSERT_TRUE(tovrin::test::waitUntil([&] { return process.canReadLine(); }));
    EXPECT_EQ(process.readLine(), "ready\n");
    // False here means the child was still running after 200 ms.
    EXPECT_FALSE(process.waitForFinished(200));
    process.kill();
    EXPECT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
}
