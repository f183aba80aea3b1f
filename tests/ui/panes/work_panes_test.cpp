/*
 * Drives the profile, memory and skill panes in a real active window with clicks and key presses,
 * and checks their texts, fonts, placeholders and save states. Each test first leaves out the
 * agent to see the placeholder, then sets one and edits. Saves of the profile pane go through
 * gatedSave(), which records the values in g_saved and then waits on the fixture's gate, so a test
 * can look at the pane in the middle of a save. Messages from the profile and skill panes collect
 * in the fixture's statuses and errors lists.
 */
#include "pane_test.h"
#include "services/config/app_paths.h"
#include "ui/panes/instructions_panel.h"
#include "ui/panes/memory_panel.h"
#include "ui/panes/skill_panel.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/progress_button.h"
#include "wait.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

// Lets the saves of a test finish when it says so.
class SaveGate final : public QObject
{
    Q_OBJECT

public:
    // Releases the saves that are waiting at this moment. A signal is not remembered, so a save
    // that starts later waits for the next call.
    void open() { Q_EMIT opened(); }

Q_SIGNALS:
    void opened();
};

// Global because gatedSave() is a free function and cannot reach the fixture. It is set in SetUp()
// and cleared in TearDown(), so a save may start only between the two.
SaveGate *g_gate = nullptr;
QList<InstructionsSaveValues> g_saved;

// Records the values before it suspends, so a test can read g_saved while the save is still under
// way.
QCoro::Task<> gatedSave(InstructionsSaveValues values)
{
    g_saved.append(values);
    co_await qCoro(g_gate, &SaveGate::opened);
}

std::shared_ptr<Agent> makeAgent(const QString &id, const QString &name)
{
    auto agent = std::make_shared<Agent>(id, name, Timestamp::fromMillisSinceEpoch(0, true));
    agent->alias = u"sales"_s;
    return agent;
}

class WorkPanesTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        g_gate = &gate;
        // The list outlives a single test, so without this the counts would include saves from an
        // earlier one.
        g_saved.clear();
    }
    void TearDown() override
    {
        // The base goes first, so g_gate still points to a live gate while it tears down. The gate
        // itself is a member and lasts until the fixture is destroyed.
        PaneTest::TearDown();
        g_gate = nullptr;
    }

    // Shows the pane in an active window, as Ctrl+S needs the focus inside it.
    static void showActive(QWidget *pane)
    {
        pane->resize(900, 600);
        pane->show();
        pane->activateWindow();
        // ASSERT_TRUE can stand here because the function returns void. On failure it leaves this
        // helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(pane));
    }

    SaveGate gate;
    QStringList statuses;
    QStringList errors;
};

TEST_F(WorkPanesTest, TheProfileEditorShowsItsFieldsAndSavesOnlyOnSave)
{
    auto *panel = new InstructionsPanel(
        gatedSave, [this](const QString &m) { statuses.append(m); },
        [this](const QString &m) { errors.append(m); });
    panel->setInputs(nullptr, nullptr);
    showActive(panel);
    EXPECT_TRUE(panel->placeholder()->isVisible());
    EXPECT_EQ(panel->placeholder()->text(), u"Select an agent to view its profile"_s);

    auto agent = makeAgent(u"a1"_s, u"Sales"_s);
    panel->setInputs(agent, nullptr);
    EXPECT_FALSE(panel->placeholder()->isVisible());
    EXPECT_EQ(panel->title()->text(), u"Agent Profile for Sales"_s);
    EXPECT_EQ(panel->aliasField()->text(), u"sales"_s);
    EXPECT_EQ(panel->aliasField()->width(), 260);
    EXPECT_EQ(panel->acceptsWorkBox()->text(), u"Accept incoming Work from other agents"_s);
    EXPECT_EQ(panel->companionBox()->text(), u"Expose Run Console to TovrinAI Brisko"_s);
    EXPECT_EQ(panel->companionNote()->text(), u"Read-only remote visibility for this agent."_s);
    EXPECT_EQ(panel->profileEditor()->placeholderText(), u"Enter agent profile here..."_s);
    // The agent was made without instructions, and the editor then holds this sentence as real
    // text. The placeholder checked above is a separate property.
    EXPECT_EQ(panel->profileEditor()->toPlainText(), u"No instructions set"_s);
    EXPECT_FALSE(QFontInfo(panel->profileEditor()->font()).fixedPitch());

    // The click changes the pane's draft alone: the agent keeps its old value and nothing is
    // saved. The new value shows up later in g_saved.at(0).
    panel->companionBox()->click();
    EXPECT_FALSE(agent->briskoAccessEnabled);
    EXPECT_TRUE(g_saved.isEmpty());

    panel->profileEditor()->setFocus();
    QTest::keyClick(panel->profileEditor(), Qt::Key_S, Qt::ControlModifier);
    // The save has already reached gatedSave() when keyClick() returns, so no wait is needed here.
    ASSERT_EQ(g_saved.size(), 1);
    EXPECT_TRUE(g_saved.at(0).briskoAccessEnabled);
    // The gate is still closed, so the save hangs and the button must be disabled with its ring
    // turning, which keeps a second save from starting.
    EXPECT_FALSE(panel->saveButton()->isEnabled());
    EXPECT_TRUE(panel->saveButton()->ring()->isVisible());
    gate.open();
    // The coroutine needs the event loop to finish after the gate opens, so the end of the save is
    // waited for and not read at once.
    EXPECT_TRUE(waitUntil([&] { return panel->saveButton()->isEnabled(); }));
    EXPECT_FALSE(panel->saveButton()->ring()->isVisible());
    EXPECT_EQ(statuses, QStringList{u"Agent profile saved."_s});
}

TEST_F(WorkPanesTest, TheMemoryPaneShowsBothFilesAndItsStatusLine)
{
    putUnderAgents(u"a1/memory/memory_key_value.json"_s, QByteArray("{\"k\":1}"));
    auto *panel = new MemoryPanel(AppPaths::instance());
    panel->setInputs(nullptr, nullptr);
    showActive(panel);
    EXPECT_EQ(panel->placeholder()->text(), u"Select an agent to view memory"_s);
    EXPECT_TRUE(panel->placeholder()->isVisible());

    panel->setInputs(makeAgent(u"a1"_s, u"Sales"_s), nullptr);
    EXPECT_EQ(panel->title()->text(), u"Memory for Sales"_s);
    // The file holds {"k":1} on one line; the pane lays it out again with an indent of two spaces.
    EXPECT_EQ(panel->keyValueEditor()->toPlainText(), u"{\n  \"k\": 1\n}"_s);
    EXPECT_TRUE(
        panel->keyValueEditor()->placeholderText().contains(u"\"repo_name\": \"quennel\""_s));
    EXPECT_TRUE(panel->freeformEditor()->placeholderText().startsWith(u"# Memory Notes\n\n"_s));
    EXPECT_TRUE(QFontInfo(panel->keyValueEditor()->font()).fixedPitch());
    EXPECT_FALSE(panel->statusLine()->isVisible());
    EXPECT_TRUE(panel->saveButton()->isEnabled());

    // An array is refused where an object is expected, so this Ctrl+S ends in an error on the
    // status line.
    panel->keyValueEditor()->setPlainText(u"[1, 2]"_s);
    panel->keyValueEditor()->setFocus();
    QTest::keyClick(panel->keyValueEditor(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return panel->statusLine()->isVisible(); }));
    EXPECT_TRUE(panel->statusLine()->text().startsWith(u"Invalid JSON: "_s));

    // F5 loads the file again and drops the refused edit. The text going from "[" back to "{"
    // shows that the reload has happened, and the error must go with it.
    QTest::keyClick(panel->keyValueEditor(), Qt::Key_F5);
    EXPECT_TRUE(
        waitUntil([&] { return panel->keyValueEditor()->toPlainText().startsWith(u"{"_s); }));
    EXPECT_FALSE(panel->statusLine()->isVisible());
}

TEST_F(WorkPanesTest, TheSkillPaneShowsItsPlaceholdersAndSavesWithCtrlS)
{
    auto *panel = new SkillPanel(
        AppPaths::instance(), [this](const QString &m) { statuses.append(m); },
        [this](const QString &m) { errors.append(m); });
    // A file name without an agent: the missing agent decides the placeholder. The next
    // setInputs() turns this round, with an agent and no file name.
    panel->setInputs(nullptr, u"one.md"_s, nullptr);
    showActive(panel);
    EXPECT_EQ(panel->placeholder()->text(), u"Select an agent to edit skills"_s);
    auto agent = makeAgent(u"a1"_s, u"Sales"_s);
    panel->setInputs(agent, QString(), nullptr);
    EXPECT_EQ(panel->placeholder()->text(), u"Select a skill file to edit"_s);

    panel->setInputs(agent, u"one.md"_s, nullptr);
    EXPECT_EQ(panel->title()->text(), u"one.md"_s);
    EXPECT_EQ(panel->editor()->placeholderText(), u"Write skill markdown here..."_s);
    EXPECT_TRUE(QFontInfo(panel->editor()->font()).fixedPitch());
    panel->editor()->setPlainText(u"not a skill"_s);
    panel->editor()->setFocus();
    QTest::keyClick(panel->editor(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
    EXPECT_TRUE(errors.at(0).startsWith(u"Failed to save one.md: "_s));
    // A failed save must not cost the user the typed text.
    EXPECT_EQ(panel->editor()->toPlainText(), u"not a skill"_s);
}

} // namespace
} // namespace tovrin::ui

#include "work_panes_test.moc"
