/*
 * Exercises the file side of an agent's folder: reading and saving files, resolving workspace
 * paths, listing folders with categories, and moving files and logs to the trash. The tests use
 * agent "a1" and put files on disk directly, then call the service and compare its answers with
 * what is really there. Two styles of failure run through the cases: saves, deletes and log
 * clearing pass errors to the caller, while reads and listings log them and return an empty
 * result. Paths are checked closely, because the names come in as free text and must stay inside
 * the agent's folder.
 */
#include "services/agents/agent_files_service.h"

#include "coro_test.h"
#include "log_capture.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "service_test.h"
#include "services/agents/memory_service.h"
#include "services/config/app_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

using test::errorOf;

class AgentFilesServiceTest : public test::ServiceTest<AgentFilesService>
{
protected:
    AgentFilesService &files() { return service(); }

    // This is where the freedesktop.org trash layout keeps trashed content below the user's data
    // folder.
    QString trashFiles() const { return dataHome() + u"/Trash/files"_s; }

    // Writes without going through the service. The default content is one byte, which the size
    // check in the category test depends on.
    void put(const QString &relative, const QString &content = u"x"_s)
    {
        putUnderAgents(u"a1/"_s + relative, content);
    }

    static void setModified(const QString &path, const QDateTime &time)
    {
        // Qt can change a file's time only while it is open, and ReadWrite opens it without
        // truncating. A failed ASSERT here leaves only this helper, so the calling test would
        // carry on.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    }
};

TEST_F(AgentFilesServiceTest, FileNamesAreRefusedBeforeAnythingIsCreated)
{
    // ".." is refused anywhere in a name, even inside "report..final.md" where it is no path step.
    // " /etc/x " shows that the check looks at the trimmed name while the message quotes the
    // untrimmed one. Drive letters are refused in either case, and a blank name has its own
    // message.
    const struct
    {
        QString name;
        QString error;
    } cases[] = {
        {u"../x.md"_s, u"Invalid argument(s): Invalid filename: ../x.md"_s},
        {u"report..final.md"_s, u"Invalid argument(s): Invalid filename: report..final.md"_s},
        {u"\\x.md"_s, u"Invalid argument(s): Invalid filename: \\x.md"_s},
        {u"/etc/x"_s, u"Invalid argument(s): Invalid filename: /etc/x"_s},
        {u" /etc/x "_s, u"Invalid argument(s): Invalid filename:  /etc/x "_s},
        {u"C:\\x.md"_s, u"Invalid argument(s): Invalid filename: C:\\x.md"_s},
        {u"c:/x.md"_s, u"Invalid argument(s): Invalid filename: c:/x.md"_s},
        {u"  "_s, u"Invalid argument(s): Filename must not be empty."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(errorOf(files().saveFile(u"a1"_s, c.name, u"x"_s)), c.error);
        EXPECT_EQ(errorOf(files().deleteFile(u"a1"_s, c.name)), c.error);
        // Created after the save and the delete and afresh for each name, so it holds the lines of
        // this one read.
        test::LogCapture logs;
        // Reading does not throw as saving and deleting do: the same error text goes to the log
        // and the caller gets an empty string.
        EXPECT_EQ(QCoro::waitFor(files().readFile(u"a1"_s, c.name)), QString());
        EXPECT_EQ(logs.messages(), QStringList(u"Error reading file \"%1\" for agent a1: %2"_s.arg(
                                       c.name, c.error)));
    }
    // The names must be checked before any folder is made, so even the agent's own folder is still
    // absent after all these calls.
    EXPECT_FALSE(FileIo::exists(agentPath()));
    EXPECT_FALSE(FileIo::exists(tempRoot() + u"/etc"_s));
}

TEST_F(AgentFilesServiceTest, SavedFilesReadBackBelowTheFilesFolder)
{
    // The name is trimmed and the "notes" folder is made on demand. The non-ASCII letter checks
    // that the text is stored as UTF-8.
    QCoro::waitFor(files().saveFile(u"a1"_s, u" notes/today.md "_s, u"first ü"_s));
    EXPECT_EQ(FileIo::readUtf8Strict(agentPath(u"files/notes/today.md"_s)), u"first ü"_s);
    // Saving to an existing name replaces the whole content.
    QCoro::waitFor(files().saveFile(u"a1"_s, u"notes/today.md"_s, u"second"_s));
    EXPECT_EQ(QCoro::waitFor(files().readFile(u"a1"_s, u"notes/today.md"_s)), u"second"_s);
    // A workspace path starts at the agent folder, whereas readFile starts at "files", so both
    // calls reach the same file.
    EXPECT_EQ(QCoro::waitFor(files().readWorkspaceFile(u"a1"_s, u"./files/notes/today.md"_s)),
              u"second"_s);
    EXPECT_EQ(QCoro::waitFor(files().readFile(u"a1"_s, u"missing.md"_s)), QString());
    // A folder is no file to read.
    EXPECT_EQ(QCoro::waitFor(files().readFile(u"a1"_s, u"notes"_s)), QString());
}

TEST_F(AgentFilesServiceTest, WorkspacePathsResolveInsideTheAgentFolder)
{
    // One leading "./" is removed and no more, so "././agent.json" keeps its second one. In
    // ".//etc/passwd" the rest after the prefix is "/etc/passwd", whose slash is dropped to give
    // "etc/passwd" below the agent folder. Outer spaces are trimmed first.
    const struct
    {
        QString path;
        QString expected;
    } cases[] = {
        {u"memory/memory_freeform.md"_s, u"memory/memory_freeform.md"_s},
        {u"./memory/memory_freeform.md"_s, u"memory/memory_freeform.md"_s},
        {u"./instructions/agent_profile.md"_s, u"instructions/agent_profile.md"_s},
        {u" ./files/a/b.md "_s, u"files/a/b.md"_s},
        {u"logs/run.log"_s, u"logs/run.log"_s},
        {u"agent.json"_s, u"agent.json"_s},
        {u"././agent.json"_s, u"./agent.json"_s},
        // An absolute rest never leaves the agent folder.
        {u"/etc/passwd"_s, u"etc/passwd"_s},
        {u".//etc/passwd"_s, u"etc/passwd"_s},
        {u"./files//etc/passwd"_s, u"files/etc/passwd"_s},
        // The prefixes are case-sensitive.
        {u"./Files/a.md"_s, u"Files/a.md"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(files().resolveWorkspacePath(u"a1"_s, c.path), agentPath(c.expected));
    }
    // Blank paths are refused, as is ".." anywhere, so "./files/../agent.json" fails although it
    // would end inside the agent folder, and so does the harmless-looking "a..b".
    for (const QString &bad :
         {u""_s, u"   "_s, u"./files/../agent.json"_s, u"..\\x"_s, u"a..b"_s}) {
        SCOPED_TRACE(bad.toStdString());
        try {
            files().resolveWorkspacePath(u"a1"_s, bad);
            // Reached only when no exception came. ADD_FAILURE records the failure and lets the
            // loop go on to the remaining paths.
            ADD_FAILURE() << "nothing thrown";
        } catch (const ArgumentError &error) {
            // message() is the bare text. The "Invalid argument(s): " prefix appears only where
            // the exception is turned into a string, as in the log line below.
            EXPECT_EQ(error.message(), u"Invalid workspace path: "_s + bad);
        }
        // Saving must refuse the same paths; the test asks for some error here and not for its
        // wording.
        EXPECT_FALSE(errorOf(files().saveWorkspaceFile(u"a1"_s, bad, u"x"_s)).isEmpty());
    }

    QCoro::waitFor(
        files().saveWorkspaceFile(u"a1"_s, u"./instructions/agent_profile.md"_s, u"profile"_s));
    EXPECT_EQ(FileIo::readUtf8Strict(agentPath(u"instructions/agent_profile.md"_s)), u"profile"_s);
    EXPECT_EQ(
        QCoro::waitFor(files().readWorkspaceFile(u"a1"_s, u"instructions/agent_profile.md"_s)),
        u"profile"_s);
    test::LogCapture logs;
    EXPECT_EQ(QCoro::waitFor(files().readWorkspaceFile(u"a1"_s, u""_s)), QString());
    EXPECT_EQ(logs.messages(), QStringList(u"Error reading workspace file \"\" for agent a1: "
                                           u"Invalid argument(s): Invalid workspace path: "_s));
}

TEST_F(AgentFilesServiceTest, ListingsPutFoldersFirstWithTheirEntries)
{
    // Includes a hidden file and a file in a hidden folder. Neither they nor ".git" itself may
    // turn up in the listing.
    for (const QString &file :
         {u"files/b.txt"_s, u"files/A/z.md"_s, u"files/A/Y/q.md"_s, u"files/.hidden"_s,
          u"files/.git/config"_s, u"files/a.md"_s, u"files/docs/readme.md"_s}) {
        put(file);
    }
    using E = AgentFileEntry;
    // The values of an entry are name, path below the listed folder, whether it is a folder, and
    // depth from 0. Each folder is followed directly by its content, and on each level folders
    // come before files: "Y" precedes "z.md", and "docs" precedes "a.md".
    const QList<E> expected = {
        E{u"A"_s, u"A"_s, true, 0},
        E{u"Y"_s, u"A/Y"_s, true, 1},
        E{u"q.md"_s, u"A/Y/q.md"_s, false, 2},
        E{u"z.md"_s, u"A/z.md"_s, false, 1},
        E{u"docs"_s, u"docs"_s, true, 0},
        E{u"readme.md"_s, u"docs/readme.md"_s, false, 1},
        E{u"a.md"_s, u"a.md"_s, false, 0},
        E{u"b.txt"_s, u"b.txt"_s, false, 0},
    };
    EXPECT_EQ(QCoro::waitFor(files().listFiles(u"a1"_s)), expected);

    // A missing logs folder is created and lists empty; the same rules apply to it.
    EXPECT_EQ(QCoro::waitFor(files().listLogs(u"a1"_s)), QList<E>());
    EXPECT_TRUE(FileIo::isDirectory(agentPath(u"logs"_s)));
    put(u"logs/run.log"_s);
    EXPECT_EQ(QCoro::waitFor(files().listLogs(u"a1"_s)),
              QList<E>({E{u"run.log"_s, u"run.log"_s, false, 0}}));
}

TEST_F(AgentFilesServiceTest, ListingsSurviveLinksAndLogTheirErrors)
{
    put(u"files/A/z.md"_s);
    // The link points to the folder that contains it, so a listing that walked into links would
    // descend through "A/loop/loop" and so on. It is expected as a folder entry with nothing below
    // it.
    ASSERT_TRUE(QFile::link(agentPath(u"files/A"_s), agentPath(u"files/A/loop"_s)));
    using E = AgentFileEntry;
    const QList<E> expected = {
        E{u"A"_s, u"A"_s, true, 0},
        E{u"loop"_s, u"A/loop"_s, true, 1},
        E{u"z.md"_s, u"A/z.md"_s, false, 1},
    };
    EXPECT_EQ(QCoro::waitFor(files().listFiles(u"a1"_s)), expected);
    const QList<AgentWorkspaceEntry> workspace =
        QCoro::waitFor(files().listWorkspaceEntries(u"a1"_s));
    // The workspace listing holds files only, so "z.md" is the one entry of this section.
    // Following the link would list it again as "A/loop/z.md".
    EXPECT_EQ(std::count_if(workspace.begin(), workspace.end(),
                            [](const auto &entry) { return entry.section == u"files"_s; }),
              1);

    // A file where the folder belongs.
    QDir(agentPath()).removeRecursively();
    // With plain files named "files" and "logs", the folders can be neither listed nor created,
    // which forces the error path of all three listings.
    put(u"files"_s);
    put(u"logs"_s);
    test::LogCapture logs;
    EXPECT_TRUE(QCoro::waitFor(files().listFiles(u"a1"_s)).isEmpty());
    EXPECT_TRUE(QCoro::waitFor(files().listLogs(u"a1"_s)).isEmpty());
    EXPECT_TRUE(QCoro::waitFor(files().listWorkspaceEntries(u"a1"_s)).isEmpty());
    const QStringList messages = logs.messages();
    // Stops the test before the indexing below if a listing logged nothing. Each call is expected
    // to leave one line, in the order of the calls.
    ASSERT_EQ(messages.size(), 3);
    EXPECT_TRUE(
        messages[0].startsWith(u"Error listing files for agent a1: FileSystemException: "_s));
    EXPECT_TRUE(
        messages[1].startsWith(u"Error listing logs for agent a1: FileSystemException: "_s));
    EXPECT_TRUE(messages[2].startsWith(
        u"Error listing workspace entries for agent a1: FileSystemException: "_s));
}

TEST_F(AgentFilesServiceTest, WorkspaceListingOfAFreshAgentCreatesItsFolders)
{
    const QList<AgentWorkspaceEntry> entries =
        QCoro::waitFor(files().listWorkspaceEntries(u"a1"_s));
    for (const QString &folder : {u"files"_s, u"logs"_s, u"memory"_s}) {
        EXPECT_TRUE(FileIo::isDirectory(agentPath(folder))) << folder.toStdString();
    }
    // Listing a fresh agent also creates its two memory files, and these are the only entries.
    ASSERT_EQ(entries.size(), 2);
    QStringList seen;
    for (const AgentWorkspaceEntry &entry : entries) {
        seen.append(entry.workspacePath + u' ' + entry.category + u' ' + entry.section + u' '
                    + entry.relativePath + u' ' + QString::number(entry.sizeBytes));
    }
    // The two files are written almost at the same moment, so their newest-first order cannot be
    // relied on. Sorting makes the comparison independent of it.
    seen.sort();
    EXPECT_EQ(seen, QStringList(
                        {u"./memory/memory_freeform.md document memory memory_freeform.md 0"_s,
                         u"./memory/memory_key_value.json data memory memory_key_value.json 3"_s}));
}

TEST_F(AgentFilesServiceTest, WorkspaceEntriesCarryCategoriesNewestFirst)
{
    // The section and the path can outweigh the extension: "logs/deep/x.png" is a log and
    // "daily_summary.json" a report. An "output" folder makes a report only when it lies deeper,
    // as in "files/run1/output", and not directly below "files". Matching ignores case for
    // "Reports" and ".LOG", and a type without a rule, such as ".png", falls back to "file".
    const struct
    {
        QString file;
        QString workspacePath;
        QString category;
        QString section;
    } cases[] = {
        {u"agent.json"_s, u"./agent.json"_s, u"data"_s, u"root"_s},
        {u"instructions/schedule.json"_s, u"./instructions/schedule.json"_s, u"data"_s, u"root"_s},
        {u"instructions/agent_profile.md"_s, u"./instructions/agent_profile.md"_s, u"document"_s,
         u"root"_s},
        {u"logs/run.json"_s, u"./logs/run.json"_s, u"log"_s, u"logs"_s},
        {u"logs/deep/x.png"_s, u"./logs/deep/x.png"_s, u"log"_s, u"logs"_s},
        {u"files/daily_summary.json"_s, u"./files/daily_summary.json"_s, u"report"_s, u"files"_s},
        {u"files/output/a.md"_s, u"./files/output/a.md"_s, u"document"_s, u"files"_s},
        {u"files/run1/output/a.md"_s, u"./files/run1/output/a.md"_s, u"report"_s, u"files"_s},
        {u"files/x/Reports/r.txt"_s, u"./files/x/Reports/r.txt"_s, u"report"_s, u"files"_s},
        {u"files/x/report_1.bin"_s, u"./files/x/report_1.bin"_s, u"report"_s, u"files"_s},
        {u"files/x/monitor_a.json"_s, u"./files/x/monitor_a.json"_s, u"log"_s, u"files"_s},
        {u"files/x/logs/a.txt"_s, u"./files/x/logs/a.txt"_s, u"log"_s, u"files"_s},
        {u"files/app.LOG"_s, u"./files/app.LOG"_s, u"log"_s, u"files"_s},
        {u"files/t.tsv"_s, u"./files/t.tsv"_s, u"data"_s, u"files"_s},
        {u"files/n.txt"_s, u"./files/n.txt"_s, u"document"_s, u"files"_s},
        {u"files/img.png"_s, u"./files/img.png"_s, u"file"_s, u"files"_s},
        {u"memory/extra.csv"_s, u"./memory/extra.csv"_s, u"data"_s, u"memory"_s},
    };
    // Each file one hour older than the one before.
    const QDateTime newest = QDateTime::currentDateTime().addDays(1);
    int hour = 0;
    for (const auto &c : cases) {
        put(c.file);
        setModified(agentPath(c.file), newest.addSecs(-3600 * hour++));
    }
    for (const QString &hidden :
         {u"files/.hidden.md"_s, u"files/.cache/a.md"_s, u"logs/.tmp/x.log"_s}) {
        // These files are as new as the memory files, so if one were listed the count below would
        // be off.
        put(hidden);
    }

    const QList<AgentWorkspaceEntry> entries =
        QCoro::waitFor(files().listWorkspaceEntries(u"a1"_s));
    // The two memory files, written now, come after every file above.
    ASSERT_EQ(entries.size(), std::size(cases) + 2);
    hour = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // hour doubles as the index here and is raised only in the last expectation of the loop,
        // so nothing that needs the current index may follow that line.
        const AgentWorkspaceEntry &entry = entries[hour];
        EXPECT_EQ(entry.workspacePath, c.workspacePath);
        EXPECT_EQ(entry.category, c.category);
        EXPECT_EQ(entry.section, c.section);
        EXPECT_EQ(entry.sizeBytes, 1);
        // The time is expected in local form, so the next check compares milliseconds since the
        // epoch, which do not depend on the time zone.
        EXPECT_FALSE(entry.modifiedAt.isUtc());
        EXPECT_EQ(entry.modifiedAt.millisSinceEpoch(),
                  newest.addSecs(-3600 * hour++).toMSecsSinceEpoch());
    }
    // The relative path starts at the section. Root entries therefore keep "instructions/", while
    // "logs/deep/x.png" loses its "logs/".
    EXPECT_EQ(entries[0].relativePath, u"agent.json"_s);
    EXPECT_EQ(entries[1].relativePath, u"instructions/schedule.json"_s);
    EXPECT_EQ(entries[4].relativePath, u"deep/x.png"_s);
}

TEST_F(AgentFilesServiceTest, DeletedFilesGoToTheTrash)
{
    put(u"files/notes/a.md"_s, u"a"_s);
    QCoro::waitFor(files().deleteFile(u"a1"_s, u"notes/a.md"_s));
    EXPECT_FALSE(FileIo::exists(agentPath(u"files/notes/a.md"_s)));
    // The file lands in the trash under its bare name, without the "notes" folder it came from.
    EXPECT_EQ(FileIo::readUtf8Strict(trashFiles() + u"/a.md"_s), u"a"_s);

    // Nothing there: nothing happens.
    QCoro::waitFor(files().deleteFile(u"a1"_s, u"notes/a.md"_s));
    // deleteFile takes files only. A folder is refused and left in place, so a mistaken name
    // cannot remove a whole tree.
    EXPECT_EQ(errorOf(files().deleteFile(u"a1"_s, u"notes"_s)),
              u"Invalid argument(s): Expected a file path: notes"_s);
    EXPECT_TRUE(FileIo::isDirectory(agentPath(u"files/notes"_s)));

    EXPECT_EQ(errorOf(AgentFilesService::movePathToRecycleBin(u" \t "_s)),
              u"Invalid argument(s): Path must not be empty."_s);
    put(u"files/b.md"_s, u"b"_s);
    // The path is trimmed before use; with its outer spaces it would name nothing.
    QCoro::waitFor(
        AgentFilesService::movePathToRecycleBin(u"  "_s + agentPath(u"files/b.md"_s) + u' '));
    EXPECT_EQ(FileIo::readUtf8Strict(trashFiles() + u"/b.md"_s), u"b"_s);
    // Guards against a trash operation leaving something behind in the "cwd" folder.
    EXPECT_EQ(FileIo::listEntries(tempRoot() + u"/cwd"_s), QStringList());
}

TEST_F(AgentFilesServiceTest, ClearLogsMovesEveryEntryAndCountsThem)
{
    // The first call finds no logs folder and creates it, the second finds it empty; both count 0.
    EXPECT_EQ(QCoro::waitFor(files().clearLogs(u"a1"_s)), 0);
    EXPECT_TRUE(FileIo::isDirectory(agentPath(u"logs"_s)));
    EXPECT_EQ(QCoro::waitFor(files().clearLogs(u"a1"_s)), 0);

    put(u"logs/run.log"_s);
    put(u"logs/.hidden"_s);
    put(u"logs/run2/detail.json"_s);
    // The count covers the direct entries: "run.log", ".hidden" and "run2" make 3, and the file
    // inside "run2" is not counted apart. Hidden entries are moved too, although the listings
    // leave them out.
    EXPECT_EQ(QCoro::waitFor(files().clearLogs(u"a1"_s)), 3);
    EXPECT_EQ(FileIo::listEntries(agentPath(u"logs"_s)), QStringList());
    EXPECT_EQ(FileIo::listEntries(trashFiles()),
              QStringList({u".hidden"_s, u"run.log"_s, u"run2"_s}));
    EXPECT_TRUE(FileIo::isFile(trashFiles() + u"/run2/detail.json"_s));
    EXPECT_EQ(FileIo::listEntries(tempRoot() + u"/cwd"_s), QStringList());

    // The first failure stops the loop and reaches the caller; moved entries stay moved.
    const QString tooLong = u"b"_s + QString(250, u'x');
    // tooLong has 251 characters, which fits the usual 255-byte limit for a file name. The trash
    // record adds ".trashinfo", giving 261, so that one move fails.
    put(u"logs/a.log"_s);
    put(u"logs/"_s + tooLong);
    put(u"logs/c.log"_s);
    // Keeps the text up to the first comma, since the path and system detail after it are not part
    // of what is tested.
    EXPECT_EQ(errorOf(files().clearLogs(u"a1"_s)).section(u',', 0, 0),
              u"FileSystemException: Failed to move path to recycle bin."_s);
    // Entries are taken in name order: "a.log" was moved, the long name failed, and "c.log" was
    // not tried any more.
    EXPECT_EQ(FileIo::listEntries(agentPath(u"logs"_s)), QStringList({tooLong, u"c.log"_s}));
    EXPECT_TRUE(FileIo::isFile(trashFiles() + u"/a.log"_s));
}

} // namespace
