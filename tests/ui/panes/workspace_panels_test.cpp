// The panels of the left work pane as the home screen builds them from the tabs' records.
#include "../home/chat_page_fixture.h"
#include "controllers/home/workspace_inputs.h"
#include "fake_model_server.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "platform/build_settings.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"
#include "ui/home/editor_panel.h"
#include "ui/home/plan_and_chat_workspace.h"
#include "ui/home/right_chat_pane.h"
#include "ui/home/workspace_view.h"
#include "ui/panes/instructions_panel.h"
#include "ui/panes/memory_panel.h"
#include "ui/panes/skill_panel.h"
#include "ui/run_console/chat_panel.h"
#include "ui/widgets/composer_field.h"
#include "ui/widgets/progress_button.h"
#include "wait.h"

#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

// Runs the panes inside the real home screen, with an agent store on disk, so that a test covers
// the way from a key press to the stored record. A test calls start() first and then reaches a
// pane through open(); one that needs a model server calls remakePageForModelAt() before start().
class WorkspacePanelsTest : public test_support::ChatPageFixture
{
protected:
    // Returns false when the sign-in fails or a wait runs out, so callers assert on it before they
    // touch the page.
    bool start()
    {
        if (!signInEarlier()) {
            return false;
        }
        auto agent = std::make_shared<Agent>(u"a1"_s, u"Researcher"_s, Timestamp::now());
        agent->alias = u"old-alias"_s;
        AgentService store(AppPaths::instance());
        // The agent is on disk before the window is shown and the wait for agentsLoaded() begins,
        // so the load can find it.
        QCoro::waitFor(store.saveAgents({agent}));
        m_window->show();
        // The second wait starts only after the first has succeeded. Waiting for a running count
        // of 0 lets the start-up tasks end before a test begins to edit.
        return waitUntil([&] { return m_page->state().agentsLoaded(); }, 30s)
               && waitUntil([&] { return m_page->state().tasks().runningCount() == 0; }, 30s);
    }

    // Opens the tab and returns its pane once it is the one shown.
    template <typename Pane> Pane *open(const QString &tabId)
    {
        m_page->state().openEditorTab(tabId);
        EditorPanel *left = m_page->workspaceView()->planAndChat()->leftWorkPane();
        Pane *pane = nullptr;
        waitUntil([&] {
            // The cast gives null for a pane of another type, so the wait goes on until the wanted
            // type is shown. On a timeout null is returned, which is why callers check the
            // pointer.
            pane = qobject_cast<Pane *>(left->content());
            return pane != nullptr;
        });
        return pane;
    }

    // Replaces the field's text as a person does: select all, then type.
    static void retype(QLineEdit *field, const QString &text)
    {
        field->selectAll();
        // Deletes the selection as a step of its own, so that an empty text also leaves the field
        // empty. Key events make QLineEdit emit textEdited, which setText() does not.
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    // Makes the program's services and the home screen again, so that the model gateway takes
    // the model server's address, which it reads when it is made.
    void remakePageForModelAt(const QString &baseUrl)
    {
        // The order matters. The address is set before anything reads it, the page goes before the
        // services it was built on, and the shared LlmService instance is dropped before new
        // services are made.
        platform::BuildSettings::current().openAiBaseUrl = baseUrl;
        delete m_page;
        m_services.reset();
        LlmService::resetInstance();
        m_services.emplace();
        m_page = new ChatPage(homeScreenServicesOf(*m_services), *m_themes, m_window);
        // The deleted page left the window's layout, so the new one has to be added again to be
        // shown with the window.
        m_window->layout()->addWidget(m_page);
    }

    // Reads the agent's record from disk, not from memory. A file that does not exist yet gives an
    // empty string, so a polling test just finds no match and tries again.
    static QString record()
    {
        return FileIo::readUtf8IfExists(AppPaths::instance().agentRecordPath(u"a1"_s))
            .value_or(QString());
    }
};

TEST_F(WorkspacePanelsTest, TheProfileSaveStoresTheAliasLowerCasedAndABlankOneKeepsIt)
{
    ASSERT_TRUE(start());
    InstructionsPanel *panel = open<InstructionsPanel>(u"instructions"_s);
    ASSERT_NE(panel, nullptr);

    // The capitals and the trailing blank are both part of the check: "Sales Bot " must be stored
    // as "sales bot".
    retype(panel->aliasField(), u"Sales Bot "_s);
    QTest::keyClicks(panel->profileEditor(), u"Answer in short sentences."_s);
    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    // The save runs in the background, so the record is read until the new alias appears.
    ASSERT_TRUE(waitUntil([&] { return record().contains(u"\"alias\":\"sales bot\""_s); }));
    EXPECT_TRUE(record().contains(u"Answer in short sentences."_s));
    // The record can be written before the save has finished, so the status message is read after
    // the pane can save again.
    ASSERT_TRUE(waitUntil([&] { return panel->controller().canSave(); }));
    EXPECT_EQ(m_page->state().appStatusMessage(), u"Agent profile saved."_s);

    // Three blanks count as no alias, and the record must then keep the one from the first save.
    retype(panel->aliasField(), u"   "_s);
    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return panel->controller().canSave(); }));
    EXPECT_TRUE(record().contains(u"\"alias\":\"sales bot\""_s));
}

TEST_F(WorkspacePanelsTest, MemoryAndSkillEditsSurviveASwitchToAnotherTab)
{
    ASSERT_TRUE(start());
    MemoryPanel *memory = open<MemoryPanel>(u"memory"_s);
    ASSERT_NE(memory, nullptr);
    // Waits for the load to end before editing, so the file's text cannot arrive late and
    // overwrite the edit.
    ASSERT_TRUE(waitUntil([&] { return memory->controller().canSave(); }));
    memory->freeformEditor()->setPlainText(u"- remember the quarterly numbers"_s);

    // Opening this tab replaces the memory pane, so the old memory pointer must not be used until
    // open() has given a new one.
    SkillPanel *skill = open<SkillPanel>(u"skill:summaries.md"_s);
    ASSERT_NE(skill, nullptr);
    ASSERT_TRUE(waitUntil([&] { return skill->controller().canSave(); }));
    skill->editor()->setPlainText(u"# Summaries\nKeep them short."_s);

    // Back to memory: a new pane over the kept edits.
    memory = open<MemoryPanel>(u"memory"_s);
    ASSERT_NE(memory, nullptr);
    // The text is compared after loading has ended, since that is when stale file content would
    // have replaced the unsaved edit.
    ASSERT_TRUE(waitUntil([&] { return !memory->controller().isLoading(); }));
    EXPECT_EQ(memory->freeformEditor()->toPlainText(), u"- remember the quarterly numbers"_s);
    skill = open<SkillPanel>(u"skill:summaries.md"_s);
    ASSERT_NE(skill, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !skill->controller().isLoading(); }));
    EXPECT_EQ(skill->editor()->toPlainText(), u"# Summaries\nKeep them short."_s);

    // A repaint of the home screen keeps the pane that shows, edits and all.
    m_page->state().setAppStatusMessage(u"tick"_s, ChatPageState::AppStatusTone::neutral);
    // Compares the pointers, because a rebuilt pane could show the same text and still have lost
    // its focus and cursor.
    EXPECT_EQ(m_page->workspaceView()->planAndChat()->leftWorkPane()->content(), skill);
}

TEST_F(WorkspacePanelsTest, ARunConsolePromptStreamsTheReplyThroughTheHomeScreen)
{
    // Declared first, so the server is still there for each request made during the test.
    test::FakeModelServer model;
    test::FakeModelServer::OpenAiTurn turn;
    turn.text = u"The orders rose by four percent."_s;
    // Slow enough that the run is seen running.
    turn.delay = 150ms;
    model.answerOpenAiTurns({turn});
    // Comes before start(), which shows the window and waits on the state of the page that exists
    // at that time.
    remakePageForModelAt(model.http().baseUrl());
    ASSERT_TRUE(start());

    ChatPanel *console = m_page->workspaceView()->planAndChat()->rightChatPane()->runConsole();
    ASSERT_NE(console, nullptr);
    QTest::keyClicks(console->composer(), u"How did the orders go?"_s);
    QTest::keyClick(console->composer(), Qt::Key_Return);

    const std::shared_ptr<Agent> agent = WorkspaceInputs::currentAgent(m_page->state());
    ASSERT_NE(agent, nullptr);
    // Seeing this label depends on the 150 ms delay set above: with an instant answer the run
    // could pass to "Completed" between two looks.
    ASSERT_TRUE(
        waitUntil([&] { return console->controller().statusChip().label == u"Running"_s; }));
    ASSERT_FALSE(agent->messages.isEmpty());
    // The prompt is in the agent's messages while the run is still going, before any reply has
    // ended.
    EXPECT_TRUE(agent->messages.first().isUser);
    EXPECT_EQ(agent->messages.first().text, u"How did the orders go?"_s);
    ASSERT_TRUE(
        waitUntil([&] { return console->controller().statusChip().label == u"Completed"_s; }, 30s));
    // Searches the whole list, so other messages around the reply do not matter, but the reply's
    // text must match in full. The isUser test keeps the prompt from counting as an answer.
    const bool replied =
        std::any_of(agent->messages.begin(), agent->messages.end(), [](const Message &message) {
            return !message.isUser && message.text == u"The orders rose by four percent."_s;
        });
    EXPECT_TRUE(replied);
    EXPECT_TRUE(console->composer()->toPlainText().isEmpty());
}

} // namespace
} // namespace tovrin::ui
