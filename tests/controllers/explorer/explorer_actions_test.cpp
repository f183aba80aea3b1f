/*
 * Tests the explorer's context menus: which entries each kind of row offers, how typed names are
 * checked, and what happens once an entry is chosen. An action goes through dispatch with the
 * entry's value and a target; it may ask through the prompts, then works on the real stores or the
 * sidebar state and reports through the callbacks in that state's inputs. Prompts and the file
 * manager are replaced by recorders, so a test sets the answers first, dispatches, and then
 * compares the log of calls. The rule tests need no fixture, since those functions are static.
 */
#include "controllers/explorer/explorer_actions.h"

#include "controllers/explorer/agent_sidebar_state.h"
#include "coro_test.h"
#include "models/exceptions.h"
#include "models/timestamp.h"
#include "services/agents/skill_service.h"
#include "services/config/app_paths.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "services/workspace/agent_table_service.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <deque>
#include <tuple>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Answers the dialogs from a script: each text answer is tried against the dialog's check in
// turn (a refused text keeps the dialog open, as the real one does); an empty script cancels.
class ScriptedPrompts final : public ExplorerPrompts
{
public:
    QCoro::Task<std::optional<QString>> askText(TextRequest request) override
    {
        // The request is kept so that tests can check the dialog's title and prefilled text, even
        // if it ends up cancelled.
        asked.append(request);
        while (!texts.empty()) {
            const QString text = texts.front();
            // Each answer is used up whether or not it is accepted. Answers left after an accepted
            // one stay queued for the next dialog.
            texts.pop_front();
            if (request.accepts(text)) {
                co_return text;
            }
            ++refused;
        }
        co_return std::nullopt;
    }
    QCoro::Task<bool> confirm(QString title, QString message, QString) override
    {
        // Recorded before answering, so the list also tells which actions asked at all.
        confirmed.append(title + u": "_s + message);
        co_return answerConfirm;
    }
    void copyText(const QString &text) override { copied.append(text); }

    std::deque<QString> texts;
    int refused = 0;
    bool answerConfirm = true;
    QList<TextRequest> asked;
    QStringList confirmed;
    QStringList copied;
};

// Records the paths it is asked to reveal; a path ending in "broken" fails as a missing file
// manager would.
class RevealRecorder final : public platform::ShellOpener
{
public:
    explicit RevealRecorder(QStringList *paths)
        : m_paths(paths)
    {
    }
    void openUrl(const QString &) override {}
    QCoro::Task<> revealPath(QString path) override
    {
        // Throws before the path is recorded, so a failed reveal leaves no entry. The co_return
        // below makes this a coroutine, so the error reaches the caller when the task is awaited.
        if (path.endsWith(u"broken"_s)) {
            throw StateError(u"no file manager"_s);
        }
        m_paths->append(path);
        co_return;
    }

private:
    // Not owned: the list belongs to the test and must outlive the recorder.
    QStringList *m_paths;
};

class ExplorerActionsTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        // Linux desktops keep the trash under XDG_DATA_HOME. Pointing it at a temporary folder
        // keeps deleted files out of the user's own trash and lets a test count them.
        setEnv("XDG_DATA_HOME", tempFolder(u"xdg"_s));
        state.emplace(AppPaths::instance());
        // The actions work on this very model and report through the callbacks of its inputs, so
        // the model is built first.
        actions.emplace(*state, prompts);
        writer = std::make_shared<Agent>(u"w"_s, u"Writer"_s, Timestamp::now());
        researcher = std::make_shared<Agent>(u"r"_s, u"Researcher"_s, Timestamp::now());
        researcher->folder = u"Research"_s;
        AgentSidebarInputs in;
        in.agents = {writer, researcher};
        in.selectedAgentId = u"w"_s;
        in.onStatus = [this](const QString &m) { calls.append(u"status "_s + m); };
        in.onError = [this](const QString &m) { calls.append(u"error "_s + m); };
        in.onSelectAgent = [this](const QString &id) { calls.append(u"select "_s + id); };
        in.onOpenEditorTab = [this](const QString &id) { calls.append(u"open "_s + id); };
        in.onCloseEditorTab = [this](const QString &id) { calls.append(u"close "_s + id); };
        // The folder callbacks only log. The agents keep their folders, so a rename or deletion
        // does not show in the grouping afterwards.
        in.onRenameFolder = [this](const QString &from, const QString &to) {
            calls.append(u"rename folder %1 %2"_s.arg(from, to));
        };
        in.onDeleteFolder = [this](const QString &name) {
            calls.append(u"delete folder "_s + name);
        };
        state->setInputs(in);
    }
    void TearDown() override
    {
        // Destroyed before the model it was built on.
        actions.reset();
        state.reset();
        TestEnvironment::TearDown();
    }

    // Targets always name agent w. The folder matters to the folder menu, and item is the file,
    // skill, page or data name the entry acts on.
    ExplorerMenuTarget target(ExplorerMenuKind kind, const QString &item = {},
                              const QString &folder = u"Agents"_s)
    {
        return {kind, u"w"_s, folder, item};
    }

    // Shared with the actions, so a test can load new answers between dispatches and read the
    // recordings afterwards.
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::optional<AgentSidebarState> state;
    std::optional<ExplorerActions> actions;
    std::shared_ptr<Agent> writer;
    std::shared_ptr<Agent> researcher;
    QStringList calls;
};

TEST(ExplorerMenuRulesTest, MenusListTheirEntriesInOrder)
{
    // Writes an entry as label|value|hint, with a leading dash for a divider before it and a
    // trailing |! if it is destructive. A destructive entry without a shortcut hint therefore ends
    // in "||!".
    auto summary = [](ExplorerMenuKind kind, const QString &folder = {}) {
        QStringList lines;
        for (const ExplorerMenuEntry &e : ExplorerMenuRules::entries(kind, folder)) {
            lines.append(u"%1%2|%3|%4%5"_s.arg(e.dividerBefore ? u"— "_s : QString(), e.label,
                                               e.value, e.hint,
                                               e.destructive ? u"|!"_s : QString()));
        }
        return lines.join(u"; "_s);
    };
    // The default folder offers no rename or delete, because agents from deleted folders fall back
    // to it.
    EXPECT_EQ(summary(ExplorerMenuKind::folder, u"Agents"_s), u"New Agent|new_agent|"_s);
    EXPECT_EQ(summary(ExplorerMenuKind::folder, u"Research"_s),
              u"New Agent|new_agent|; — Rename Folder|rename_folder|F2; "
              "Delete Folder|delete_folder||!"_s);
    EXPECT_EQ(summary(ExplorerMenuKind::agent),
              u"Rename Agent|rename|F2; — Reveal Agent Folder|reveal_in_file_explorer|; "
              "Reveal Logs Folder|reveal_logs|; Reveal Skills Folder|reveal_skills|; "
              "Copy Agent Path|copy_agent_path|; — Delete Agent|delete|Del|!"_s);
    EXPECT_EQ(summary(ExplorerMenuKind::skillsFolder), u"New Skill...|new_skill|"_s);
    EXPECT_EQ(summary(ExplorerMenuKind::skill),
              u"Open Skill|open_skill|; Rename Skill|rename_skill|F2; "
              "— Reveal in File Explorer|reveal_skill|; Copy Path|copy_skill_path|"_s);
    EXPECT_EQ(summary(ExplorerMenuKind::file),
              u"Reveal in File Explorer|reveal_file|; Copy Path|copy_file_path|; "
              "— Delete File|delete_file||!"_s);
    EXPECT_EQ(summary(ExplorerMenuKind::pagesFolder), u"New Page...|new_page|"_s);
    EXPECT_EQ(summary(ExplorerMenuKind::page), u"Delete Page|delete_page||!"_s);
    EXPECT_EQ(summary(ExplorerMenuKind::dataFolder),
              u"New Scalar...|new_scalar|; New Table...|new_table|"_s);
    EXPECT_EQ(summary(ExplorerMenuKind::scalar), u"Delete Scalar|delete_scalar||!"_s);
    EXPECT_EQ(summary(ExplorerMenuKind::table), u"Delete Table|delete_table||!"_s);
    EXPECT_EQ(summary(ExplorerMenuKind::logsFolder),
              u"Open Logs|open_logs|; Reveal in File Explorer|reveal_logs|; "
              "Copy Path|copy_logs_path|; — Clear Logs|clear_logs||!"_s);
}

TEST(ExplorerMenuRulesTest, NamesAreNormalisedAndChecked)
{
    // Both forms trim and lower-case the name, but data names join words with underscores and page
    // ids with hyphens.
    EXPECT_EQ(ExplorerMenuRules::normalizeDataName(u"  Support Tickets 2 "_s),
              u"support_tickets_2"_s);
    EXPECT_EQ(ExplorerMenuRules::normalizePageId(u" Daily Briefing "_s), u"daily-briefing"_s);
    EXPECT_EQ(ExplorerMenuRules::normalizeSkillTabName(u"notes"_s), u"notes.md"_s);
    // The extension is recognised in any case, so Notes.MD does not become Notes.MD.md, and the
    // prefill strips it in the same way.
    EXPECT_EQ(ExplorerMenuRules::normalizeSkillTabName(u"Notes.MD"_s), u"Notes.MD"_s);
    EXPECT_EQ(ExplorerMenuRules::skillRenamePrefill(u"Notes.MD"_s), u"Notes"_s);
    // The sentence about agents is left out for an empty folder, and the wording follows the count
    // for one and for several.
    EXPECT_EQ(ExplorerMenuRules::deleteFolderMessage(u"X"_s, 0), u"Delete X?"_s);
    EXPECT_EQ(ExplorerMenuRules::deleteFolderMessage(u"X"_s, 1),
              u"Delete X? 1 agent will move back to Agents."_s);
    EXPECT_EQ(ExplorerMenuRules::deleteFolderMessage(u"X"_s, 2),
              u"Delete X? 2 agents will move back to Agents."_s);
    EXPECT_EQ(ExplorerMenuRules::clearLogsMessage(0), u"No log items to clear."_s);
    EXPECT_EQ(ExplorerMenuRules::clearLogsMessage(1), u"Moved 1 log item to the recycle bin."_s);
    EXPECT_EQ(ExplorerMenuRules::clearLogsMessage(3), u"Moved 3 log items to the recycle bin."_s);

    const QStringList known = {u"Agents"_s, u"Drafts"_s, u"Research"_s};
    // Renaming Research: its own name passes in either case, so a change of case alone is
    // possible. Other known folders are refused whatever their case, as DRAFTS shows, and so is an
    // empty name.
    for (const auto &[name, accepted] :
         std::vector<std::pair<QString, bool>>{{u"research"_s, true},
                                               {u"Research"_s, true},
                                               {u"agents"_s, false},
                                               {u"Agents"_s, false},
                                               {u"DRAFTS"_s, false},
                                               {u""_s, false},
                                               {u"Archive"_s, true}}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(ExplorerMenuRules::acceptsFolderRename(u"Research"_s, name, known), accepted);
    }
    // Returns the message to show, or nullopt when the id can be used. The second argument holds
    // the ids already taken.
    EXPECT_EQ(ExplorerMenuRules::pageIdProblem(u"a/b"_s, {}),
              u"Page ID may use only letters, digits, \"_\" and \"-\"."_s);
    EXPECT_EQ(ExplorerMenuRules::pageIdProblem(u"home"_s, {u"home"_s}),
              u"Page \"home\" already exists."_s);
    EXPECT_EQ(ExplorerMenuRules::pageIdProblem(u"daily-briefing_2"_s, {u"home"_s}), std::nullopt);
}

CORO_TEST_F(ExplorerActionsTest, FolderRenameAndDeleteKeepTheExplorerStateInStep)
{
    // Gives the dialog a second folder to collide with: "drafts" below is refused because of it.
    state->addCreatedFolder(u"Drafts"_s);
    // The blank, the default folder's name and the taken name are refused in turn, which makes 3.
    // The last answer passes and is trimmed to "research".
    prompts->texts = {u"  "_s, u"agents"_s, u"drafts"_s, u" research "_s};
    co_await actions->dispatch(u"rename_folder"_s,
                               target(ExplorerMenuKind::folder, {}, u"Research"_s));
    EXPECT_EQ(prompts->refused, 3);
    EXPECT_EQ(prompts->asked.value(0).text, u"Research"_s);
    EXPECT_EQ(calls, QStringList{u"rename folder Research research"_s});

    calls.clear();
    prompts->texts = {u"Later"_s};
    co_await actions->dispatch(u"rename_folder"_s,
                               target(ExplorerMenuKind::folder, {}, u"Drafts"_s));
    // No agent carries the folder Drafts, so the new name has to be put into the state's own list
    // of created folders; the callback alone would not keep it.
    EXPECT_EQ(state->createdFolders(), QStringList{u"Later"_s});
    // The earlier rename was only logged, so the researcher is still in Research and the question
    // counts one agent.
    co_await actions->dispatch(u"delete_folder"_s,
                               target(ExplorerMenuKind::folder, {}, u"Research"_s));
    // The default folder is ignored even if the value is dispatched directly: no question is asked
    // and nothing is logged.
    co_await actions->dispatch(u"delete_folder"_s,
                               target(ExplorerMenuKind::folder, {}, u"Agents"_s));
    EXPECT_EQ(prompts->confirmed,
              QStringList{u"Delete Folder: Delete Research? 1 agent will move back to Agents."_s});
    EXPECT_EQ(calls, (QStringList{u"rename folder Drafts Later"_s, u"delete folder Research"_s}));
}

CORO_TEST_F(ExplorerActionsTest, NewItemsAreCreatedOpenedAndReported)
{
    // The blank is refused by the dialog. The second answer is normalised to support_tickets
    // before the table is created.
    prompts->texts = {u"  "_s, u"Support Tickets"_s};
    co_await actions->dispatch(u"new_table"_s, target(ExplorerMenuKind::dataFolder));
    prompts->texts = {u"Weekly Revenue"_s};
    co_await actions->dispatch(u"new_scalar"_s, target(ExplorerMenuKind::dataFolder));
    prompts->texts = {u"Daily Briefing"_s};
    co_await actions->dispatch(u"new_page"_s, target(ExplorerMenuKind::pagesFolder));
    // The same page again: the dialog accepts the text and the clash is reported as an error
    // afterwards, with no tab opened. The a/b id below takes the same path.
    prompts->texts = {u"Daily Briefing"_s};
    co_await actions->dispatch(u"new_page"_s, target(ExplorerMenuKind::pagesFolder));
    prompts->texts = {u"a/b"_s};
    co_await actions->dispatch(u"new_page"_s, target(ExplorerMenuKind::pagesFolder));
    prompts->texts = {u" Notes "_s};
    co_await actions->dispatch(u"new_skill"_s, target(ExplorerMenuKind::skillsFolder));
    // Normalising lower-cases the name but leaves the $ in place, so creating the table fails and
    // the error quotes bad$name.
    prompts->texts = {u"Bad$Name"_s};
    co_await actions->dispatch(u"new_table"_s, target(ExplorerMenuKind::dataFolder));
    EXPECT_EQ(prompts->asked.value(0).title, u"New Data Table for Writer"_s);

    // The dispatches log 2 + 2 + 3 + 1 + 1 + 3 + 1 = 13 lines: table, scalar, page, two page
    // errors, skill and the failed table. The slices below rely on that order.
    CO_ASSERT_TRUE(calls.size() >= 13);
    // Tables and scalars just select the agent and open the tab, while pages and skills also
    // report a status once they are open.
    EXPECT_EQ(
        calls.mid(0, 10),
        (QStringList{u"select w"_s, u"open workspace:data/tables/support_tickets.json"_s,
                     u"select w"_s, u"open workspace:data/scalars/weekly_revenue.json"_s,
                     u"select w"_s, u"open page::w::daily-briefing"_s,
                     u"status Created page \"daily-briefing\"."_s,
                     u"error Failed to create page: Page \"daily-briefing\" already exists."_s,
                     u"error Failed to create page: Page ID may use only letters, digits, "
                     "\"_\" and \"-\"."_s,
                     u"select w"_s}));
    EXPECT_EQ(calls.mid(10, 2),
              (QStringList{u"open skill:Notes.md"_s, u"status Created skill \"Notes\"."_s}));
    EXPECT_TRUE(calls.value(12).startsWith(u"error Could not create table \"bad$name\": "_s));
    // A new scalar is marked as pending in the sidebar state, so it has a row there before it is
    // defined.
    EXPECT_EQ(state->pendingScalars().value(u"w"_s), QSet<QString>{u"weekly_revenue"_s});
    const std::optional<AgentPage> page =
        co_await AgentPageService::instance().loadPage(u"w"_s, u"daily-briefing"_s);
    CO_ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(ExplorerActions::pageSkeleton().startsWith(u"<!DOCTYPE html>"_s));
    // A new page starts with a data script that holds an empty JSON object.
    EXPECT_TRUE(ExplorerActions::pageSkeleton().contains(u"id=\"__data__\">{}</script>"_s));
}

CORO_TEST_F(ExplorerActionsTest, DeletionsCloseTabsAndReport)
{
    // Three files but also three items: a.log, b.log and the folder old, which is moved as a whole
    // and counted once.
    putUnderAgents(u"w/logs/a.log"_s, QByteArray("a"));
    putUnderAgents(u"w/logs/b.log"_s, QByteArray("b"));
    putUnderAgents(u"w/logs/old/c.log"_s, QByteArray("c"));
    co_await AgentScalarService::instance().defineScalar(u"w"_s, u"price"_s, u"P"_s);
    // Marked pending as well as defined, to show that deleting a scalar clears the mark; otherwise
    // a row for it would linger.
    state->addPendingScalar(u"w"_s, u"price"_s);
    co_await actions->dispatch(u"delete_scalar"_s, target(ExplorerMenuKind::scalar, u"price"_s));
    co_await actions->dispatch(u"delete_file"_s, target(ExplorerMenuKind::file, u"gone.md"_s));
    co_await actions->dispatch(u"clear_logs"_s, target(ExplorerMenuKind::logsFolder));
    // The second run finds the folder empty and says so instead of reporting zero moved items.
    co_await actions->dispatch(u"clear_logs"_s, target(ExplorerMenuKind::logsFolder));
    EXPECT_EQ(calls,
              (QStringList{u"close workspace:data/scalars/price.json"_s,
                           u"status Moved \"price\" to the recycle bin."_s, u"close file:gone.md"_s,
                           u"status Moved \"gone.md\" to the recycle bin."_s,
                           u"status Moved 3 log items to the recycle bin."_s,
                           u"status No log items to clear."_s}));
    EXPECT_TRUE(state->pendingScalars().isEmpty());
    EXPECT_FALSE(QFile::exists(underAgents(u"w/data/scalars/price.json"_s)));
    // Price.json plus the three log items make 4. The file gone.md was never written, so it adds
    // nothing here.
    EXPECT_EQ(QDir(tempFolder(u"xdg"_s) + u"/Trash/files"_s)
                  .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                  .size(),
              4);
    // Index 2 is the first clearing of the logs, after the questions for the scalar and the file.
    EXPECT_EQ(prompts->confirmed.value(2),
              u"Clear Logs: Move all items in Writer's logs folder to the recycle bin?"_s);
}

CORO_TEST_F(ExplorerActionsTest, CopiesPathsAndIgnoresValuesAfterTheExplorerLeft)
{
    co_await actions->dispatch(u"copy_agent_path"_s, target(ExplorerMenuKind::agent));
    co_await actions->dispatch(u"copy_file_path"_s, target(ExplorerMenuKind::file, u"a/b.md"_s));
    // A path that climbs out of the agent's files folder is refused: nothing is copied and an
    // error is reported.
    co_await actions->dispatch(u"copy_file_path"_s, target(ExplorerMenuKind::file, u"../x"_s));
    EXPECT_EQ(prompts->copied, (QStringList{AppPaths::instance().agentRootPath(u"w"_s),
                                            underAgents(u"w/files/a/b.md"_s)}));
    CO_ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls.mid(0, 2),
              (QStringList{u"status Copied agent path"_s, u"status Copied file path"_s}));
    EXPECT_TRUE(calls[2].startsWith(u"error Failed to copy path: "_s));

    calls.clear();
    // Once the explorer is hidden, dispatch returns without opening a dialog, so the queued answer
    // is left unused.
    actions->setShown(false);
    prompts->texts = {u"orders"_s};
    co_await actions->dispatch(u"new_table"_s, target(ExplorerMenuKind::dataFolder));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(prompts->asked.isEmpty());
}

CORO_TEST_F(ExplorerActionsTest, RevealsThePathsOfEachMenu)
{
    QStringList revealed;
    // A separate set of actions with the recorder in place of the system's file manager. It shares
    // the fixture's state, so its errors still land in calls.
    ExplorerActions revealing(
        *state, prompts,
        std::make_unique<ExternalUrlService>(std::make_unique<RevealRecorder>(&revealed)));
    for (const auto &[value, kind, item] :
         std::vector<std::tuple<QString, ExplorerMenuKind, QString>>{
             {u"reveal_in_file_explorer"_s, ExplorerMenuKind::agent, {}},
             {u"reveal_logs"_s, ExplorerMenuKind::logsFolder, {}},
             {u"reveal_skills"_s, ExplorerMenuKind::agent, {}},
             {u"reveal_skill"_s, ExplorerMenuKind::skill, u"Notes.md"_s},
             {u"reveal_file"_s, ExplorerMenuKind::file, u"a/b.md"_s},
             {u"reveal_file"_s, ExplorerMenuKind::file, u"broken"_s},
             {u"reveal_file"_s, ExplorerMenuKind::file, u"../x"_s}}) {
        co_await revealing.dispatch(value, target(kind, item));
    }
    const QString root = AppPaths::instance().agentRootPath(u"w"_s);
    // Seven dispatches give five paths: "broken" fails inside the recorder, and "../x" is refused
    // before it gets there.
    EXPECT_EQ(revealed,
              (QStringList{root, underAgents(u"w/logs"_s), underAgents(u"w/skills"_s),
                           underAgents(u"w/skills/Notes.md"_s), underAgents(u"w/files/a/b.md"_s)}));
    SCOPED_TRACE(calls.join(u"\n"_s).toStdString());
    CO_ASSERT_EQ(calls.size(), 2);
    // The "Bad state: " part comes from the text of StateError, which is appended to the action's
    // own message.
    EXPECT_EQ(calls[0], u"error Failed to reveal path: Bad state: no file manager"_s);
    EXPECT_TRUE(calls[1].endsWith(u"Invalid filename: ../x"_s));
}

CORO_TEST_F(ExplorerActionsTest, RenamesSkillsAndReportsFailingStores)
{
    putUnderAgents(u"w/skills/Notes.MD"_s, QByteArray("# Notes\n"));
    // The blank is refused once, then the trimmed name is used. The prefill leaves out the
    // extension, and the renamed file ends in .md although the old one ended in .MD.
    prompts->texts = {u" "_s, u" Guide "_s};
    co_await actions->dispatch(u"rename_skill"_s, target(ExplorerMenuKind::skill, u"Notes.MD"_s));
    EXPECT_EQ(prompts->asked.value(0).text, u"Notes"_s);
    EXPECT_EQ(prompts->refused, 1);
    EXPECT_TRUE(QFile::exists(underAgents(u"w/skills/Guide.md"_s)));

    // A logs folder that is a file, and a skill that is no longer there.
    putUnderAgents(u"w/logs"_s, QByteArray("not a folder"));
    co_await actions->dispatch(u"clear_logs"_s, target(ExplorerMenuKind::logsFolder));
    prompts->texts = {u"Other"_s};
    // The dialog still opens and takes the answer; the missing skill shows up only when the rename
    // is carried out, and is then reported as an error.
    co_await actions->dispatch(u"rename_skill"_s, target(ExplorerMenuKind::skill, u"Gone.md"_s));
    SCOPED_TRACE(calls.join(u"\n"_s).toStdString());
    CO_ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0], u"status Renamed \"Notes.MD\" to \"Guide\"."_s);
    EXPECT_TRUE(calls[1].startsWith(u"error Failed to clear logs: "_s));
    EXPECT_EQ(calls[2],
              u"error Failed to rename skill: Exception: Skill \"Gone.md\" does not exist."_s);
    // The failed clearing must leave the file that stands in place of the logs folder where it
    // was.
    EXPECT_TRUE(QFileInfo(underAgents(u"w/logs"_s)).isFile());
}

} // namespace
} // namespace tovrin
