/*
 * Tests the watch on one workflow document against real files in a temporary folder. The watch
 * keeps two counters, one for events seen and one for changes of the document itself. File
 * notifications arrive later than the write that causes them, so each step waits for a counter
 * before the next write; otherwise two saves could be reported as one.
 */
#include "controllers/home/workflow_document_watch.h"

#include "models/file_io.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::waitUntil;

class WorkflowDocumentWatchTest : public test::TestEnvironment
{
protected:
    QString folder() const { return tempFolder(u"agent"_s); }
    QString document() const { return folder() + u"/instructions/agent_workflow.md"_s; }
};

TEST_F(WorkflowDocumentWatchTest, OnlyChangesOfTheDocumentCount)
{
    FileIo::writeTextAtomic(document(), u"# Plan\n"_s);
    WorkflowDocumentWatch watch(folder(), document());
    ASSERT_EQ(watch.start(), std::nullopt);

    // A save of the profile beside it is seen and does not count.
    FileIo::writeTextAtomic(folder() + u"/instructions/instructions.md"_s, u"Be brief."_s);
    // Waiting for the event first gives the zero below its meaning: the notification has arrived
    // and was judged irrelevant.
    ASSERT_TRUE(waitUntil([&] { return watch.eventCount() > 0; }));
    EXPECT_EQ(watch.changeCount(), 0);

    // Replacing saves, an in-place write and the removal all count.
    FileIo::writeTextAtomic(document(), u"# Plan 2\n"_s);
    ASSERT_TRUE(waitUntil([&] { return watch.changeCount() == 1; }));
    FileIo::writeTextAtomic(document(), u"# Plan 3\n"_s);
    ASSERT_TRUE(waitUntil([&] { return watch.changeCount() == 2; }));
    {
        // The inner scope closes the file, which writes out the buffered text before the wait for
        // the third change begins.
        QFile file(document());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("More.\n");
    }
    ASSERT_TRUE(waitUntil([&] { return watch.changeCount() == 3; }));
    ASSERT_TRUE(QFile::remove(document()));
    ASSERT_TRUE(waitUntil([&] { return watch.changeCount() == 4; }));
}

TEST_F(WorkflowDocumentWatchTest, AMissingInstructionsFolderIsWaitedForInTheAgentFolder)
{
    // Creates the agent folder alone, so the instructions folder is still missing when the watch
    // starts.
    ASSERT_TRUE(QDir().mkpath(folder()));
    WorkflowDocumentWatch watch(folder(), document());
    ASSERT_EQ(watch.start(), std::nullopt);
    // Files elsewhere in the agent folder change nothing.
    FileIo::writeTextAtomic(folder() + u"/notes.txt"_s, u"x"_s);
    ASSERT_TRUE(waitUntil([&] { return watch.eventCount() > 0; }));
    EXPECT_EQ(watch.changeCount(), 0);

    FileIo::writeTextAtomic(document(), u"# Plan\n"_s);
    ASSERT_TRUE(waitUntil([&] { return watch.changeCount() == 1; }));
    // A second save shows that the watch goes on following the document inside the folder that
    // appeared later.
    FileIo::writeTextAtomic(document(), u"# Plan 2\n"_s);
    ASSERT_TRUE(waitUntil([&] { return watch.changeCount() == 2; }));
}

TEST_F(WorkflowDocumentWatchTest, AMissingAgentFolderCannotBeWatched)
{
    WorkflowDocumentWatch watch(folder() + u"/gone"_s, folder() + u"/gone/instructions/x.md"_s);
    const std::optional<QString> error = watch.start();
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains(u"does not exist"_s));
}

} // namespace
} // namespace tovrin
