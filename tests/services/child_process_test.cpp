/*
 * Drives ChildProcess against a helper program whose behaviour is set by its argument list, and
 * checks decoded output, exit codes, start errors and cleanup. Output and exit codes are read
 * after waitForExit or killTree has been awaited. Process ids are read after start, whether it
 * succeeded or failed.
 */
#include "services/child_process.h"

#include "coro_test.h"
#include "process_check.h"
#include "test_paths.h"

#include <memory>

using namespace Qt::StringLiterals;
using tovrin::ChildProcess;

namespace {

QString fakeChild()
{
    return QString::fromUtf8(TOVRIN_FAKE_CHILD_PATH);
}

CORO_TEST(ChildProcessTest, DecodesBothStreamsAndReportsTheExitCode)
{
    // The hex argument e282ac0a is the UTF-8 form of the euro sign and a newline, so it must come
    // back as one character and not as three.
    ChildProcess child(fakeChild(),
                       {u"echo"_s, u"caf\u00e9"_s, u"stderr"_s, u"warn"_s, u"bytes"_s,
                        u"e282ac0a"_s, u"exit"_s, u"3"_s},
                       {});
    QString pieces;
    child.onStandardOutput([&pieces](const QString &text) { pieces += text; });
    co_await child.start();
    EXPECT_GT(child.processId(), 0);
    const bool exited = co_await child.waitForExit(std::nullopt);
    EXPECT_TRUE(exited);
    EXPECT_EQ(child.exitCode(), 3);
    EXPECT_EQ(child.standardOutput(), u"caf\u00e9\n\u20ac\n"_s);
    EXPECT_EQ(pieces, child.standardOutput());
    EXPECT_EQ(child.standardError(), u"warn\n"_s);
    EXPECT_FALSE(child.hadInvalidUtf8());

    // The byte ff cannot occur in UTF-8, so 66 ff 0a decodes to f, U+FFFD and a newline.
    ChildProcess invalid(fakeChild(), {u"bytes"_s, u"66ff0a"_s}, {});
    co_await invalid.start();
    co_await invalid.waitForExit(std::nullopt);
    EXPECT_EQ(invalid.standardOutput(), u"f\ufffd\n"_s);
    EXPECT_TRUE(invalid.hadInvalidUtf8());
}

CORO_TEST(ChildProcessTest, AProgramEndedByASignalGives128PlusTheSignal)
{
    ChildProcess crashing(fakeChild(), {u"crash"_s}, {});
    co_await crashing.start();
    co_await crashing.waitForExit(std::nullopt);
    EXPECT_EQ(crashing.exitCode(), 128 + 6); // SIGABRT

    ChildProcess hanging(fakeChild(), {u"echo"_s, u"early"_s, u"hang"_s}, {});
    co_await hanging.start();
    // The timeout only ends the wait; the child still runs, so killTree has to end it.
    const bool exited = co_await hanging.waitForExit(std::chrono::milliseconds(300));
    EXPECT_FALSE(exited);
    co_await hanging.killTree();
    EXPECT_EQ(hanging.exitCode(), 128 + 9); // SIGKILL
    EXPECT_EQ(hanging.standardOutput(), u"early\n"_s);
}

CORO_TEST(ChildProcessTest, AFailedStartNamesTheProgramAndTheReason)
{
    ChildProcess missing(u"/nonexistent/program"_s, {}, {});
    const QString error = co_await tovrin::test::errorTextOf(missing.start());
    EXPECT_EQ(error, u"Exception: Failed to start /nonexistent/program: execvp: No such file or "
                     "directory"_s);
    EXPECT_EQ(missing.processId(), 0);
}

CORO_TEST(ChildProcessTest, DestroyingItEndsTheProgramWithoutWaiting)
{
    auto child = std::make_unique<ChildProcess>(fakeChild(), QStringList{u"hang"_s}, QString());
    co_await child->start();
    // The id is copied first because reset destroys the object that holds it.
    const qint64 pid = child->processId();
    child.reset();
    EXPECT_TRUE(tovrin::test::processIsGone(pid));
}

} // namespace
