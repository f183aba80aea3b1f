/*
 * Checks how files named by a sending agent are copied into the folder of the work item that the
 * recipient gets. Agent "a1" sends and "a2" receives in these tests, with real files below the
 * test's agents folder and one folder outside it. References go through the fixture's copy helper,
 * and the tests then look at the returned records, at the files on disk and at the error raised.
 * The last test adds access grants step by step, so its later checks depend on the grants made
 * before them.
 */
#include "services/a2a/work_attachment_service.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "service_test.h"
#include "services/agents/execution_session_service.h"
#include "services/mcp/access_grant_service.h"

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

const QString kItem = u"a2a_1"_s;

// Binds the two agents and the item, so that a test states just the references and, where a grant
// depends on it, the id of the sending run.
class WorkAttachmentServiceTest : public test::ServiceTest<WorkAttachmentService>
{
protected:
    // Without a run id the copy is made on behalf of no particular run, and grants tied to a run
    // then do not count.
    QCoro::Task<std::vector<WorkAttachment>> copy(std::vector<WorkAttachmentRef> refs,
                                                  std::optional<QString> runId = std::nullopt)
    {
        return service().copyAttachments(kItem, u"a2"_s, std::move(refs), u"a1"_s,
                                         std::move(runId));
    }

    QString attachmentsFolder() const
    {
        // The folder belongs to the recipient "a2" and to the item in kItem; both must stay in
        // step with the arguments passed in copy().
        return underAgents(u"a2/tovrinai/incoming/items/a2a_1/attachments"_s);
    }

    // The outcome of copying one reference: the code of the WorkAttachmentException, or
    // "copied" when it was copied.
    QCoro::Task<QString> outcomeOf(QString path, std::optional<QString> runId = std::nullopt)
    {
        // Other exception types are not caught here. An ArgumentError from the sandbox, for
        // example, leaves this helper and fails the calling test.
        try {
            std::vector<WorkAttachmentRef> refs;
            refs.push_back(WorkAttachmentRef{path, u"workspaceFile"_s});
            const std::vector<WorkAttachment> copied = co_await copy(std::move(refs), runId);
            // One reference must give one record; "?" matches no expected text, so a wrong count
            // shows up as a failed comparison.
            co_return copied.size() == 1 ? u"copied"_s : u"?"_s;
        } catch (const WorkAttachmentException &error) {
            co_return error.code() + u": "_s + error.message();
        }
    }
};

// Paths and kinds are trimmed, a blank kind counts as "workspaceFile", and the records come back
// in the order of the references.
CORO_TEST_F(WorkAttachmentServiceTest, CopiesInOrderUnderSafeNames)
{
    putUnderAgents(u"a1/files/report.txt"_s, QByteArray("twelve bytes"));
    putUnderAgents(u"a1/files/a:b?.txt"_s, QByteArray("odd"));

    // An empty list must leave no trace: not even the recipient's folder is made.
    const std::vector<WorkAttachment> none = co_await copy(std::vector<WorkAttachmentRef>());
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(FileIo::exists(underAgents(u"a2"_s)));

    const std::vector<WorkAttachmentRef> refs = {
        {u"  files/report.txt "_s, u""_s},
        {u"./files/a:b?.txt"_s, u" workspaceFile "_s},
        {u"files/../files/report.txt"_s, u"workspaceFile"_s},
    };
    const std::vector<WorkAttachment> copied = co_await copy(refs);
    CO_ASSERT_EQ(copied.size(), 3u);

    const WorkAttachment &first = copied[0];
    // The id comes from the position in the list, counted from 1. It also starts the file name:
    // the second reference, a:b?.txt, becomes att_2__a_b_.txt, with ":" and "?" replaced by "_",
    // while originalName keeps the sender's spelling.
    EXPECT_EQ(first.id, u"att_1"_s);
    EXPECT_EQ(first.originalName, u"report.txt"_s);
    EXPECT_EQ(first.sourceKind, u"workspaceFile"_s);
    EXPECT_EQ(first.sourceAgentId, u"a1"_s);
    EXPECT_EQ(first.sourceWorkspacePath, u"files/report.txt"_s);
    EXPECT_EQ(first.sourceAuditPath, underAgents(u"a1/files/report.txt"_s));
    EXPECT_EQ(first.copiedRelativePath,
              u"./tovrinai/incoming/items/a2a_1/attachments/att_1__report.txt"_s);
    // The size is counted in bytes: "twelve bytes" is 6 + 1 + 5 = 12.
    EXPECT_EQ(first.sizeBytes, 12);

    EXPECT_EQ(copied[1].originalName, u"a:b?.txt"_s);
    EXPECT_EQ(copied[1].copiedRelativePath,
              u"./tovrinai/incoming/items/a2a_1/attachments/att_2__a_b_.txt"_s);
    // The first and third references name the same file. Their different id prefixes keep the
    // second copy from overwriting the first.
    EXPECT_EQ(copied[2].id, u"att_3"_s);
    EXPECT_EQ(FileIo::listEntries(attachmentsFolder()),
              (QStringList{u"att_1__report.txt"_s, u"att_2__a_b_.txt"_s, u"att_3__report.txt"_s}));
    EXPECT_EQ(FileIo::readBytes(attachmentsFolder() + u"/att_3__report.txt"_s), "twelve bytes");

    // The copy is the recipient's own: later changes of the sender do not reach it.
    putUnderAgents(u"a1/files/report.txt"_s, QByteArray("changed"));
    EXPECT_EQ(FileIo::readBytes(attachmentsFolder() + u"/att_1__report.txt"_s), "twelve bytes");
}

// References are handled one after the other, and the first one refused ends the call with its
// exception.
CORO_TEST_F(WorkAttachmentServiceTest, FirstBadReferenceEndsTheCopy)
{
    putUnderAgents(u"a1/files/report.txt"_s, QByteArray("x"));
    // The folder has to exist, because the row below expects the refusal for folders and not the
    // one for missing files.
    QDir().mkpath(agentPath(u"files/empty"_s));

    // The second reference is missing: the first copy stays.
    const std::vector<WorkAttachmentRef> secondMissing = {
        {u"files/report.txt"_s, u"workspaceFile"_s},
        {u" files/none.txt "_s, u"workspaceFile"_s},
        {u"files/report.txt"_s, u"workspaceFile"_s},
    };
    const auto missing = co_await test::throwsA<WorkAttachmentException>(copy(secondMissing));
    CO_ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code(), u"attachment_missing"_s);
    EXPECT_EQ(missing->message(), u"files/none.txt does not exist."_s);
    // The third reference is good but comes after the missing one, so no att_3 file may appear.
    // What was copied before the error is not rolled back.
    EXPECT_EQ(FileIo::listEntries(attachmentsFolder()), QStringList{u"att_1__report.txt"_s});

    // The first row is wrong in both path and kind and must report the path, which fixes the order
    // of the two checks. The second row has a good path and so reaches the check of the kind.
    const struct
    {
        WorkAttachmentRef ref;
        QString outcome;
    } refusals[] = {
        {{u"  "_s, u"url"_s}, u"invalid_attachment: Attachment path is required."_s},
        {{u"files/report.txt"_s, u"url"_s},
         u"invalid_attachment: Only workspace file attachments are supported."_s},
        {{u"files/empty"_s, u""_s},
         u"folder_attachment_unsupported: Folder attachments are not supported."_s},
    };
    for (const auto &refusal : refusals) {
        SCOPED_TRACE(refusal.ref.path.toStdString() + " " + refusal.ref.kind.toStdString());
        try {
            // With a single reference per call, the exception can come from nothing but the row
            // under test.
            const std::vector<WorkAttachmentRef> one(1, refusal.ref);
            co_await copy(one);
            ADD_FAILURE() << "copied";
        } catch (const WorkAttachmentException &error) {
            EXPECT_EQ(error.code() + u": "_s + error.message(), refusal.outcome);
        }
    }

    // A relative path leaving the workspace fails in the sandbox, not as an attachment error.
    putUnderAgents(u"a2/secret.txt"_s, QByteArray("s"));
    // The target really exists in the folder of "a2", so the failure comes from leaving the
    // workspace and not from a missing file.
    const std::vector<WorkAttachmentRef> escaping(1, {u"../a2/secret.txt"_s, u""_s});
    const auto escape = co_await test::throwsA<ArgumentError>(copy(escaping));
    EXPECT_TRUE(escape);
}

// Walks one set of files through a growing set of grants. Each approval stays in force for the
// checks after it, so moving a step changes what the later ones prove.
CORO_TEST_F(WorkAttachmentServiceTest, AbsolutePathsNeedTheWorkspaceTheIntakeStoreOrAGrant)
{
    putUnderAgents(u"a1/files/own.txt"_s, QByteArray("own"));
    putUnderAgents(u"intake/news/attachments/evt_1/feed.csv"_s, QByteArray("feed"));
    putUnderAgents(u"a3/private.txt"_s, QByteArray("other agent"));
    // This folder lies outside the agents folder, so its files can be reached through grants
    // alone.
    const QString outside = tempFolder(u"outside"_s);
    FileIo::writeBytesAtomic(outside + u"/granted.txt"_s, "g");
    FileIo::writeBytesAtomic(outside + u"/docs/inner.txt"_s, "i");
    FileIo::writeBytesAtomic(outside + u"/plain.txt"_s, "p");
    const QString refused = u"invalid_attachment: Attachment %1 is outside the agent workspace "
                            u"and no read access was granted for it."_s;

    // Inside the sender's folder and the intake store; ".." is resolved before the check.
    EXPECT_EQ(co_await outcomeOf(underAgents(u"a1/files/own.txt"_s)), u"copied"_s);
    EXPECT_EQ(co_await outcomeOf(underAgents(u"intake/news/attachments/evt_1/feed.csv"_s)),
              u"copied"_s);
    const QString climbing = underAgents(u"a1/../a3/private.txt"_s);
    // The message quotes the path as it was given, with its "..", although the decision is made on
    // the resolved path, which lies in the folder of "a3".
    EXPECT_EQ(co_await outcomeOf(climbing), refused.arg(climbing));
    EXPECT_EQ(co_await outcomeOf(underAgents(u"a3/private.txt"_s)),
              refused.arg(underAgents(u"a3/private.txt"_s)));

    // Outside without a grant: the same refusal whether the path is a file, a folder or nothing.
    for (const QString &path :
         {outside + u"/plain.txt"_s, outside + u"/docs"_s, outside + u"/nothing.txt"_s}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(co_await outcomeOf(path), refused.arg(path));
    }

    // Grants and sessions are recorded through their own services on the shared AppPaths, where
    // the service under test finds them.
    AccessGrantService grants(AppPaths::instance());
    ExecutionSessionService sessions(AppPaths::instance());
    // A write-only built-in grant and a grant of another server do not count.
    co_await grants.approve(u"write"_s, u"a1"_s, u"exec_0"_s, u"tovrinai_builtin"_s, outside,
                            u"persistent"_s, u"directory"_s, u"write_file"_s);
    co_await grants.approve(u"read"_s, u"a1"_s, u"exec_0"_s, u"filesystem"_s, outside,
                            u"persistent"_s, u"directory"_s, u"read_file"_s);
    EXPECT_EQ(co_await outcomeOf(outside + u"/plain.txt"_s),
              refused.arg(outside + u"/plain.txt"_s));

    // An agent-file grant of the sending run counts only with that run's id.
    const ExecutionSession run =
        co_await sessions.createSession(u"a1"_s, std::nullopt, {}, {}, std::nullopt);
    co_await grants.grantAgentFileAccess(u"a1"_s, run.id, outside + u"/granted.txt"_s);
    // The same path is asked for twice, and the run id alone turns the refusal into a copy.
    EXPECT_EQ(co_await outcomeOf(outside + u"/granted.txt"_s),
              refused.arg(outside + u"/granted.txt"_s));
    EXPECT_EQ(co_await outcomeOf(outside + u"/granted.txt"_s, run.id), u"copied"_s);

    // A built-in read grant of one file, and a persistent read_write grant of a folder.
    co_await grants.approve(u"read"_s, u"a1"_s, run.id, u"tovrinai_builtin"_s,
                            outside + u"/plain.txt"_s, u"once"_s, u"file"_s, u"read_file"_s);
    EXPECT_EQ(co_await outcomeOf(outside + u"/plain.txt"_s, run.id), u"copied"_s);
    // The grant for plain.txt covers that one file. Another file below the same outer folder stays
    // refused, even for the same run.
    EXPECT_EQ(co_await outcomeOf(outside + u"/docs/inner.txt"_s, run.id),
              refused.arg(outside + u"/docs/inner.txt"_s));
    co_await grants.approve(u"read_write"_s, u"a1"_s, u"exec_0"_s, u"tovrinai_builtin"_s,
                            outside + u"/docs"_s, u"persistent"_s, u"directory"_s, u"read_file"_s);
    // This grant was approved under exec_0 but is persistent, so it counts here without a run id.
    EXPECT_EQ(co_await outcomeOf(outside + u"/docs/inner.txt"_s), u"copied"_s);
    // The path starts inside the granted folder but resolves to plain.txt beside it. The earlier
    // grant for plain.txt belongs to one run, and no run id is passed here, so the copy is
    // refused.
    EXPECT_EQ(co_await outcomeOf(outside + u"/docs/../plain.txt"_s),
              refused.arg(outside + u"/docs/../plain.txt"_s));
    // Under a grant, a granted folder is still refused as a folder.
    EXPECT_EQ(co_await outcomeOf(outside + u"/docs"_s),
              u"folder_attachment_unsupported: Folder attachments are not supported."_s);
}

} // namespace
