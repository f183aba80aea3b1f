/*
 * Tests the panel that opens, edits and saves one file of an agent, with real files in a test
 * environment. Inputs name the file either by a user file name, found under "files", or by a
 * workspace path relative to the agent's folder; setting them starts a background load, and the
 * tests await the panel's tasks before reading its state. Saves report through two callbacks,
 * whose messages the fixture collects. Much of the checking is about not losing data: unsaved
 * text, byte order marks, line breaks and files that cannot be edited must all survive.
 */
#include "controllers/panes/agent_file_panel_controller.h"

#include "controllers/panes/agent_file_panel_rules.h"
#include "coro_test.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "services/config/app_paths.h"
#include "test_environment.h"
#include "wait.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using FileInputs = AgentFilePanelController::Inputs;

std::shared_ptr<Agent> makeFileAgent(const QString &id)
{
    return std::make_shared<Agent>(id, u"Agent "_s + id, Timestamp::fromMillisSinceEpoch(0, true));
}

// Each line is 99 equal letters and a line break, so byte offsets are line numbers times 100. The
// letter moves on from a to z with each line, which makes a text cut at a wrong line differ from
// the expected one.
QByteArray linesOfBytes(qint64 lines)
{
    QByteArray bytes;
    bytes.reserve(lines * 100);
    for (qint64 i = 0; i < lines; ++i) {
        bytes += QByteArray(99, char('a' + i % 26)) + '\n';
    }
    return bytes;
}

class AgentFilePanelControllerTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        agent = makeFileAgent(u"a1"_s);
        // The callbacks capture the fixture and append to its lists, so a test can check both what
        // was reported and that nothing was.
        panel = std::make_unique<AgentFilePanelController>(
            AppPaths::instance(), [this](const QString &m) { statuses.append(m); },
            [this](const QString &m) { errors.append(m); });
    }

    // Gives the panel new inputs and waits for the load they start.
    QCoro::Task<> open(QString fileName, QString workspacePath = {},
                       std::shared_ptr<KeptEdits> kept = nullptr, int refreshToken = 0)
    {
        // A changed refreshToken asks for a reload from disk; with the default of 0 a test
        // switches files without asking for one.
        panel->setInputs(FileInputs{agent, fileName, workspacePath, refreshToken, std::move(kept)});
        co_await panel->tasks().waitForAll();
    }

    // Returns the raw bytes, for tests where a byte order mark or a carriage return must not be
    // hidden by decoding.
    QByteArray bytesUnderAgents(const QString &relative) const
    {
        return FileIo::readBytes(underAgents(relative));
    }

    std::shared_ptr<Agent> agent;
    std::unique_ptr<AgentFilePanelController> panel;
    // Messages of successful saves go here and messages of failed ones into errors, both in the
    // order they came.
    QStringList statuses;
    QStringList errors;
};

CORO_TEST_F(AgentFilePanelControllerTest, JsonIsShownAndSavedIndentedAndOutcomesAreReported)
{
    putUnderAgents(u"a1/data/scalars/price.json"_s, u"{\"value\":12.5,\"unit\":\"EUR\"}"_s);
    co_await open(QString(), u"./data/scalars/price.json"_s);
    const QString indented = u"{\n  \"value\": 12.5,\n  \"unit\": \"EUR\"\n}"_s;
    EXPECT_EQ(panel->text(), indented);
    EXPECT_EQ(panel->title(), u"./data/scalars/price.json"_s);
    EXPECT_EQ(panel->subtitle(), u"Workspace file under ./data/scalars"_s);
    EXPECT_TRUE(panel->canSave());

    // Saving one-line JSON writes the indented form and shows it at once.
    panel->setText(u"{\"value\":13}"_s);
    // The save is started but not awaited yet, so the next check sees the text before the write is
    // known to be done. Awaiting it first would no longer show that the indented form appears at
    // once.
    QCoro::Task<> saving = panel->save();
    EXPECT_EQ(panel->text(), u"{\n  \"value\": 13\n}"_s);
    co_await std::move(saving);
    EXPECT_FALSE(panel->isSaving());
    EXPECT_EQ(readUnderAgents(u"a1/data/scalars/price.json"_s), u"{\n  \"value\": 13\n}"_s);
    EXPECT_EQ(statuses, QStringList{u"Saved ./data/scalars/price.json"_s});

    // Blank and broken JSON are written exactly as typed, in a user file with spaces, "#" and
    // non-ASCII letters in its name.
    co_await open(u"notes #2 für Ålice.json"_s);
    // The file does not exist yet, which counts as empty text and not as an error.
    EXPECT_EQ(panel->text(), QString());
    // Neither text parses as JSON, so there is no indented form to write, and the save must still
    // go through.
    for (const QString &typed : {u"  \n"_s, u"{\"a\": 1,, }"_s}) {
        panel->setText(typed);
        co_await panel->save();
        EXPECT_EQ(panel->text(), typed);
        EXPECT_EQ(readUnderAgents(u"a1/files/notes #2 für Ålice.json"_s), typed);
    }
    EXPECT_EQ(statuses.last(), u"Saved notes #2 für Ålice.json"_s);

    // A save into a folder that is a file fails, names the error and keeps the text.
    putUnderAgents(u"a1/files/blocked"_s, QByteArray("x"));
    co_await open(u"blocked/new.txt"_s);
    panel->setText(u"draft"_s);
    co_await panel->save();
    // Ends the test on a wrong count, since at(0) needs an entry. A plain gtest ASSERT uses a
    // return statement, which a coroutine cannot contain.
    CO_ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.at(0).startsWith(u"Failed to save blocked/new.txt: FileSystemException: "_s))
        << errors.at(0).toStdString();
    EXPECT_EQ(panel->text(), u"draft"_s);
    EXPECT_FALSE(panel->isSaving());
    // A failed save leaves the panel ready for another try.
    EXPECT_TRUE(panel->canSave());
}

CORO_TEST_F(AgentFilePanelControllerTest, HtmlSavesReloadThePreviewAndAnotherFileResetsTheMode)
{
    // The upper-case extension shows that HTML files are recognised regardless of case.
    putUnderAgents(u"a1/files/page.HTM"_s, u"<p>one</p>"_s);
    co_await open(u"page.HTM"_s);
    EXPECT_TRUE(panel->isHtml());
    EXPECT_EQ(panel->mode(), FilePreviewMode::preview);
    EXPECT_EQ(panel->previewPath(), underAgents(u"a1/files/page.HTM"_s));
    EXPECT_EQ(panel->agentFolder(), underAgents(u"a1"_s));
    panel->setMode(FilePreviewMode::source);
    panel->setText(u"<p>two</p>"_s);
    co_await panel->save();
    // The counter goes up by one with a saved HTML file. It is still 1 at the end of this test,
    // after a text file was saved.
    EXPECT_EQ(panel->previewReloadCounter(), 1);
    EXPECT_EQ(readUnderAgents(u"a1/files/page.HTM"_s), u"<p>two</p>"_s);
    // Other inputs keep the mode and the text; a new file resets the mode.
    panel->setInputs(FileInputs{agent, u"page.HTM"_s, QString(), 0, nullptr});
    EXPECT_EQ(panel->mode(), FilePreviewMode::source);
    // This file does not exist, yet it gets a preview path and the preview mode like an existing
    // one.
    co_await open(QString(), u"./files/other.html"_s);
    EXPECT_EQ(panel->mode(), FilePreviewMode::preview);
    EXPECT_EQ(panel->previewPath(), underAgents(u"a1/files/other.html"_s));

    co_await open(u"notes.txt"_s);
    EXPECT_FALSE(panel->isHtml());
    panel->setText(u"x"_s);
    co_await panel->save();
    EXPECT_EQ(panel->previewReloadCounter(), 1);
}

// The caller owns one KeptEdits per file and hands it in with the inputs. The panel fills it while
// the text differs from what was loaded or saved, and takes the text from it when the file is
// opened again.
CORO_TEST_F(AgentFilePanelControllerTest, UnsavedTextSurvivesASwitchUntilSavedOrRefreshed)
{
    putUnderAgents(u"a1/files/a.txt"_s, u"disk a"_s);
    putUnderAgents(u"a1/files/b.txt"_s, u"disk b"_s);
    auto keptA = std::make_shared<KeptEdits>();
    auto keptB = std::make_shared<KeptEdits>();
    co_await open(u"a.txt"_s, QString(), keptA);
    panel->setText(u"edited a"_s);
    EXPECT_EQ(keptA->texts(), QStringList{u"edited a"_s});
    co_await open(u"b.txt"_s, QString(), keptB);
    EXPECT_EQ(panel->text(), u"disk b"_s);
    // Loading a file is not an edit, so the entry of b.txt stays empty.
    EXPECT_FALSE(keptB->isFilled());
    co_await open(u"a.txt"_s, QString(), keptA);
    EXPECT_EQ(panel->text(), u"edited a"_s);
    // Typing back the loaded text empties the entry.
    panel->setText(u"disk a"_s);
    EXPECT_FALSE(keptA->isFilled());

    // A save clears the entry.
    panel->setText(u"saved a"_s);
    co_await panel->save();
    EXPECT_FALSE(keptA->isFilled());
    // Going to b.txt and back with an empty entry forces the text to come from disk, which proves
    // that the save reached the file.
    co_await open(u"b.txt"_s, QString(), keptB);
    co_await open(u"a.txt"_s, QString(), keptA);
    EXPECT_EQ(panel->text(), u"saved a"_s);

    // A new refresh token reloads from disk and drops the edits, while the user types.
    panel->setText(u"typing"_s);
    putUnderAgents(u"a1/files/a.txt"_s, u"written by a run"_s);
    // File and entry are the same as before and the token goes from 0 to 1, so the token alone
    // causes the reload.
    co_await open(u"a.txt"_s, QString(), keptA, 1);
    EXPECT_EQ(panel->text(), u"written by a run"_s);
    EXPECT_FALSE(keptA->isFilled());

    // A file deleted meanwhile opens empty.
    QFile::remove(underAgents(u"a1/files/a.txt"_s));
    // The token has to change again, to 2, for the panel to notice that the file is gone.
    co_await open(u"a.txt"_s, QString(), keptA, 2);
    EXPECT_EQ(panel->text(), QString());
    EXPECT_TRUE(panel->openError().isEmpty());
    EXPECT_TRUE(panel->canSave());
}

CORO_TEST_F(AgentFilePanelControllerTest, AnOlderReadNeverReachesTheNextFile)
{
    // The slow read of a large file starts first; the small file's read is the newest.
    putUnderAgents(u"a1/files/big.txt"_s, linesOfBytes(100000));
    putUnderAgents(u"a1/files/small.txt"_s, u"small"_s);
    // The two calls follow each other without an await, so the second one overtakes a read that is
    // still under way.
    panel->setInputs(FileInputs{agent, u"big.txt"_s, QString(), 0, nullptr});
    panel->setInputs(FileInputs{agent, u"small.txt"_s, QString(), 0, nullptr});
    co_await panel->tasks().waitForAll();
    EXPECT_EQ(panel->fileName(), u"small.txt"_s);
    EXPECT_EQ(panel->text(), u"small"_s);
    EXPECT_FALSE(panel->isLargeFile());

    // A read that ends after the controller is gone touches nothing.
    panel->setInputs(FileInputs{agent, u"big.txt"_s, QString(), 0, nullptr});
    // Destroys the controller with a read pending, so nothing below may use panel.
    panel.reset();
    const bool idle = co_await test::waitUntilAsync(
        [] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
    EXPECT_TRUE(idle);
    // Results posted to this thread are delivered here, within the test, so a callback that still
    // touched the destroyed controller would run now and not during a later test.
    QCoreApplication::processEvents();
}

// The "reports" folder is missing as well, so the save has to create the folder before the file.
// The bytes on disk show that no line break is added at the end.
CORO_TEST_F(AgentFilePanelControllerTest, AMissingFileOpensEmptyAndSaveCreatesIt)
{
    co_await open(QString(), u"./files/reports/new.md"_s);
    EXPECT_EQ(panel->text(), QString());
    EXPECT_TRUE(panel->canSave());
    panel->setText(u"# New"_s);
    co_await panel->save();
    EXPECT_EQ(bytesUnderAgents(u"a1/files/reports/new.md"_s), QByteArray("# New"));
    EXPECT_EQ(statuses, QStringList{u"Saved ./files/reports/new.md"_s});
}

CORO_TEST_F(AgentFilePanelControllerTest, OpeningAndSavingKeepsByteOrderMarkAndLineBreaks)
{
    const QByteArray withMark = "\xEF\xBB\xBF{\r\n  \"a\": 1\r\n}";
    putUnderAgents(u"a1/files/marked.json"_s, withMark);
    co_await open(u"marked.json"_s);
    // The editor sees neither the mark nor the carriage returns. Both are remembered from the load
    // and put back by the save, so saving an unchanged file gives the same bytes.
    EXPECT_EQ(panel->text(), u"{\n  \"a\": 1\n}"_s);
    co_await panel->save();
    EXPECT_EQ(bytesUnderAgents(u"a1/files/marked.json"_s), withMark);
    // Edits are written in the file's own form.
    panel->setText(u"{\n  \"a\": 2\n}"_s);
    co_await panel->save();
    EXPECT_EQ(bytesUnderAgents(u"a1/files/marked.json"_s),
              QByteArray("\xEF\xBB\xBF{\r\n  \"a\": 2\r\n}"));

    // Mixed line breaks take the one form the editor knows.
    putUnderAgents(u"a1/files/mixed.txt"_s, QByteArray("one\r\ntwo\nthree\rfour"));
    co_await open(u"mixed.txt"_s);
    EXPECT_EQ(panel->text(), u"one\ntwo\nthree\nfour"_s);
    co_await panel->save();
    EXPECT_EQ(bytesUnderAgents(u"a1/files/mixed.txt"_s), QByteArray("one\ntwo\nthree\nfour"));
}

CORO_TEST_F(AgentFilePanelControllerTest, FilesThatCannotBeEditedAreNeverWritten)
{
    // The lengths are given because both arrays contain zero bytes, at which a QByteArray built
    // from a plain C string would end. The third text needs none: its last byte, 0xE9, starts a
    // UTF-8 sequence that is never completed.
    const QByteArray png("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", 16);
    const QByteArray utf16("h\0i\0", 4);
    const QByteArray latin1("caf\xe9");
    putUnderAgents(u"a1/files/picture.png"_s, png);
    putUnderAgents(u"a1/files/utf16.txt"_s, utf16);
    putUnderAgents(u"a1/files/latin1.txt"_s, latin1);
    putUnderAgents(u"a1/files/page.html"_s, latin1);
    FileIo::ensureDirectory(underAgents(u"a1/files/folder"_s));
    // Each error is the start of the expected message, because what follows can be a full path or
    // a system text. A bare file name is shown with "./files/" in front, which is why the rooted
    // name appears with two slashes. Names and paths that leave the agent's folder are refused as
    // arguments.
    const struct
    {
        const char *name;
        QString fileName;
        QString workspacePath;
        QString error;
    } cases[] = {
        {"a picture", u"picture.png"_s, QString(),
         u"Cannot open ./files/picture.png: FormatException: Binary data in "_s},
        {"UTF-16 text", u"utf16.txt"_s, QString(),
         u"Cannot open ./files/utf16.txt: FormatException: Binary data in "_s},
        {"another encoding", QString(), u"./files/latin1.txt"_s,
         u"Cannot open ./files/latin1.txt: FormatException: Invalid UTF-8 data in "_s},
        {"an HTML file in another encoding", u"page.html"_s, QString(),
         u"Cannot open ./files/page.html: FormatException: Invalid UTF-8 data in "_s},
        {"a folder", u"folder"_s, QString(), u"Cannot open ./files/folder: "_s},
        {"a climbing name", u"../agent.json"_s, QString(),
         u"Cannot open ./files/../agent.json: Invalid argument(s): Invalid filename: ../agent.json"_s},
        {"a rooted name", u"/etc/hosts"_s, QString(),
         u"Cannot open ./files//etc/hosts: Invalid argument(s): Invalid filename: /etc/hosts"_s},
        {"a climbing path", QString(), u"./files/../../a2/agent.json"_s,
         u"Cannot open ./files/../../a2/agent.json: Invalid argument(s): Invalid workspace path: "
         "./files/../../a2/agent.json"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        co_await open(c.fileName, c.workspacePath, std::make_shared<KeptEdits>());
        EXPECT_TRUE(panel->openError().startsWith(c.error)) << panel->openError().toStdString();
        EXPECT_FALSE(panel->canSave());
        // Typing and saving are tried although canSave() is false. The save must do nothing and
        // stay silent: the checks after the loop expect no status, no error and unchanged bytes.
        panel->setText(u"replacement"_s);
        co_await panel->save();
    }
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(bytesUnderAgents(u"a1/files/picture.png"_s), png);
    EXPECT_EQ(bytesUnderAgents(u"a1/files/utf16.txt"_s), utf16);
    EXPECT_EQ(bytesUnderAgents(u"a1/files/latin1.txt"_s), latin1);
    EXPECT_EQ(bytesUnderAgents(u"a1/files/page.html"_s), latin1);
    // The preview of an unreadable HTML file still has its path.
    co_await open(u"page.html"_s);
    // The path does not depend on the text having been decoded.
    EXPECT_EQ(panel->previewPath(), underAgents(u"a1/files/page.html"_s));
}

CORO_TEST_F(AgentFilePanelControllerTest, ALargeFileOpensReadOnlyInParts)
{
    // 31458 lines of 100 bytes: a little over 3 MiB, 2621 whole lines to a part.
    const QByteArray large = linesOfBytes(31458);
    putUnderAgents(u"a1/logs/run.log"_s, large);
    auto kept = std::make_shared<KeptEdits>();
    co_await open(QString(), u"./logs/run.log"_s, kept);
    CO_ASSERT_TRUE(panel->isLargeFile());
    // Twelve parts of 2621 lines hold 31452 lines, and the remaining 6 lines make the thirteenth
    // part. The size is 3,145,800 bytes, shown as 3.0 MB.
    EXPECT_EQ(panel->partCount(), 13);
    EXPECT_EQ(panel->largeFileNoticeText(), u"Large file (3.0 MB): read-only, part 1 of 13."_s);
    EXPECT_EQ(panel->text(), QString::fromLatin1(large.left(2621 * 100)));
    EXPECT_FALSE(panel->canSave());
    EXPECT_EQ(panel->saveToolTip(), u"Files larger than 2 MB are read-only here."_s);
    // Parts are counted from 0 here and from 1 in the notice, so index 12 is "part 13 of 13".
    panel->showPart(12);
    EXPECT_EQ(panel->text(), QString::fromLatin1(large.mid(12 * 2621 * 100)));
    EXPECT_EQ(panel->largeFileNoticeText(), u"Large file (3.0 MB): read-only, part 13 of 13."_s);
    // An index past the end is ignored and the last part stays shown.
    panel->showPart(13);
    EXPECT_EQ(panel->partIndex(), 12);
    panel->setText(u"typed"_s);
    co_await panel->save();
    // Typed text must not enter the kept edits of a read-only file, or it would come back as
    // unsaved work on the next open.
    EXPECT_FALSE(kept->isFilled());
    EXPECT_EQ(bytesUnderAgents(u"a1/logs/run.log"_s), large);

    // Exactly the editable limit still opens for editing.
    const QByteArray limit =
        linesOfBytes(kEditableFileBytes / 100) + QByteArray(kEditableFileBytes % 100, 'z');
    putUnderAgents(u"a1/files/limit.txt"_s, limit);
    co_await open(u"limit.txt"_s);
    EXPECT_FALSE(panel->isLargeFile());
    EXPECT_TRUE(panel->canSave());
    EXPECT_EQ(panel->text().size(), kEditableFileBytes);
}

// Covers a file name without an agent, then an agent with names of nothing but spaces, which count
// as no file. Saving in that state returns without reporting anything, not even an error.
CORO_TEST_F(AgentFilePanelControllerTest, WithoutAgentOrFileNothingIsReadOrWritten)
{
    putUnderAgents(u"a1/files/a.txt"_s, u"a"_s);
    panel->setInputs(FileInputs{nullptr, u"a.txt"_s, QString(), 0, nullptr});
    co_await panel->tasks().waitForAll();
    EXPECT_FALSE(panel->hasFile() && panel->agent());
    EXPECT_FALSE(panel->canSave());
    co_await open(u"  "_s, u" "_s);
    EXPECT_FALSE(panel->hasFile());
    EXPECT_EQ(panel->text(), QString());
    EXPECT_FALSE(panel->isLoading());
    co_await panel->save();
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_TRUE(errors.isEmpty());
}

} // namespace
} // namespace tovrin
